// Text: three bitmap fonts, a paragraph wrapped to a frame in one of three alignments, inline
// palette colours and scaled text. Space (or the button) changes the alignment, Up and Down
// the paragraph's scale.

class TextScreen {
    name = "text";
    app = null; ui = null;
    scene = null; view = null;
    paragraph = null; frame = null; pulse = null; align_button = null;
    lines = null;  // every text object, held: a scene keeps no object alive by itself
    align = 0;    // index into ALIGNMENTS
    scale = 0.8;  // the paragraph's font scale
    time = 0.0;
    static ALIGNMENTS = [["l", "left"], ["c", "centre"], ["r", "right"]];
    static WRAP_X = 40;
    static WRAP_Y = 230;
    static WRAP_W = 440;

    constructor(owner, w, h) {
        app = owner;
        ui = ScreenUI("text");
        ui.back_button(app);
        align_button = ui.button("", WRAP_X + WRAP_W + 40, WRAP_Y, 200, 40, function() { this.next_alignment(); }.bindenv(this));
        ui.button("Bigger", WRAP_X + WRAP_W + 40, WRAP_Y + 50, 96, 40, function() { this.change_scale(0.1); }.bindenv(this));
        ui.button("Smaller", WRAP_X + WRAP_W + 144, WRAP_Y + 50, 96, 40, function() { this.change_scale(-0.1); }.bindenv(this));
        view = ::View2d();
        view.set_viewport_size(w, h);
        view.set_canvas_size(w, h);
        scene = ::Scene();
        scene.set_view(view);
        lines = [];

        text_at(40, 24, "demo", 1.0, "^1Fonts^0: DejaVu Sans, made into a bitmap font by make_font");
        text_at(40, 64, "serif", 1.0, "DejaVu Serif: The quick brown fox jumps over the lazy dog.");
        text_at(40, 104, "mono", 1.0, "DejaVu Sans Mono: 0123456789 {}[]() <=> +-*/");
        text_at(40, 150, "demo", 0.9, "^1Palette^0 colours inline: ^1amber ^2violet ^3green ^4red^0 and back to white.");
        pulse = text_at(40, 500, "serif", 1.0, "^3Scaled text");

        // The wrap frame: four lines around the paragraph's width.
        frame = [];
        local corners = [[WRAP_X - 8, WRAP_Y - 8], [WRAP_X + WRAP_W + 8, WRAP_Y - 8],
                         [WRAP_X + WRAP_W + 8, WRAP_Y + 250], [WRAP_X - 8, WRAP_Y + 250]];
        for (local i = 0; i < 4; i++) {
            local e = ::SceneObject();
            e.set_scene(scene);
            e.set_position(corners[i]);
            e.set_line(corners[(i + 1) % 4]);
            e.set_color([0.7, 0.75, 1.0, 0.5]);
            frame.append(e);
        }
        paragraph = text_at(WRAP_X, WRAP_Y, "demo", scale,
                            "A moth flies over the night meadow, from lantern to lantern. Words wrap at the "
                            + "frame's width and each line is aligned on its own; ^1colour codes^0 may stand "
                            + "between any two words, and a line feed\nstarts a new line.");
        paragraph.set_text_width(WRAP_W.tofloat());
        show_alignment();
    }

    function text_at(x, y, font, scale, text) {
        local t = ::SceneObject();
        t.set_scene(scene);
        t.set_font(font);
        t.set_font_scale(scale);
        t.set_position(x, y);
        t.set_text(text);
        lines.append(t);
        return t;
    }

    function show_alignment() {
        paragraph.set_text_align(ALIGNMENTS[align][0]);
        align_button.set_text("Alignment: " + ALIGNMENTS[align][1]);
    }
    function next_alignment() {
        align = (align + 1) % ALIGNMENTS.len();
        show_alignment();
        ::System.message("Text alignment: ", ALIGNMENTS[align][1]);
    }
    function change_scale(step) {
        scale = scale + step < 0.5 ? 0.5 : scale + step > 1.2 ? 1.2 : scale + step;
        paragraph.set_font_scale(scale);
        ::System.message(::System.format("Text scale ", scale));
    }

    function enter() {}
    function leave() {}
    function update(dt) {
        // The scaled line breathes between 0.8 and 2.0 times its size.
        time += dt;
        pulse.set_font_scale(1.4 + 0.6 * sin(time * 2.0));
        scene.update(dt);
    }
    function render() {
        app.backdrop.render_2d();
        scene.render_2d();
    }
    function key_down(key) {
        if (key == KEY_SPACE) next_alignment();
        else if (key == KEY_UP) change_scale(0.1);
        else if (key == KEY_DOWN) change_scale(-0.1);
        else return false;
        return true;
    }
    function key_up(key) { return false; }
}
