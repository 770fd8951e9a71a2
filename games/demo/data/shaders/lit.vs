// Lit, textured meshes: the engine supplies the matrices and the light by name.
attribute vec3 position;
attribute vec3 normal;
attribute vec2 uv;
uniform vec4 wvp[4];
uniform vec4 world[4];
varying vec3 v_normal;
varying vec2 v_uv;
void main() {
    mat4 to_world = mat4(world[0], world[1], world[2], world[3]);
    v_normal = (to_world * vec4(normal, 0.0)).xyz;
    v_uv = uv;
    gl_Position = mat4(wvp[0], wvp[1], wvp[2], wvp[3]) * vec4(position, 1.0);
}
