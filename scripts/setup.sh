#!/usr/bin/env bash
# Installs the build and test dependencies of the engine on Debian 12 and fetches the
# Squirrel 3.1 sources (Debian's source package, checksum verified, Debian patches applied,
# then our own patches from scripts/patches) into build/deps/squirrel3. Safe to run again:
# finished steps are skipped, and sources prepared with another set of patches are prepared
# anew.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/build/deps"

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libsdl2-dev libglew-dev libgl-dev libgl1-mesa-dri libopenal-dev libsndfile1-dev
  sox vorbis-tools sound-theme-freedesktop
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libtinyxml-dev libgtest-dev libfreetype-dev fonts-dejavu-core
  xvfb xauth xdotool x11-xkb-utils libx11-dev python3 python3-collada python3-numpy dpkg-dev patch ca-certificates
)

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

sq_sha=51942b8638a97b673e34ecf3ca50304996fa99bbdbfa7fe93d9744e6769b2f95
sq_dir="$deps/squirrel3"
# Our patches, applied in this order after Debian's. The marker written into .prepared names
# them with their checksums, so changing, adding or removing one prepares the sources anew.
our_patches=(squirrel-call-depth.patch)
marker="squirrel3 3.1 debian"
for p in "${our_patches[@]}"; do
  marker+=" $p:$(sha256sum "$top/scripts/patches/$p" | cut -c1-16)"
done
if [ -f "$sq_dir/.prepared" ] && [ "$(cat "$sq_dir/.prepared")" = "$marker" ]; then
  exit 0
fi

mkdir -p "$deps/apt"
cd "$deps/apt"

# The Debian mirror is read from this machine's own apt configuration.
mirror=$( { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null || true; } \
  | grep -Eo 'https?://[^ ]+/debian/?( |$)' | grep -v security | head -n 1 | tr -d ' ' || true)
if [ -z "$mirror" ]; then
  echo "setup: no Debian mirror found in the apt configuration" >&2
  exit 1
fi
mirror=${mirror%/}

if [ ! -f squirrel3_3.1.orig.tar.gz ] || ! ls squirrel3_3.1-*.debian.tar.* >/dev/null 2>&1; then
  root="$deps/apt/root"
  mkdir -p "$root/etc/apt/sources.list.d" "$root/etc/apt/preferences.d" "$root/var/lib/apt/lists/partial" \
           "$root/var/cache/apt/archives/partial" "$root/var/lib/dpkg"
  touch "$root/var/lib/dpkg/status"
  echo "deb-src [trusted=yes] $mirror trixie main" > "$root/etc/apt/sources.list"
  aptopts=(-o Dir::Etc="$root/etc/apt" -o Dir::Etc::sourcelist="$root/etc/apt/sources.list"
           -o Dir::Etc::sourceparts="$root/etc/apt/sources.list.d" -o Dir::State="$root/var/lib/apt"
           -o Dir::State::status="$root/var/lib/dpkg/status" -o Dir::Cache="$root/var/cache/apt"
           -o Acquire::Languages=none -o APT::Sandbox::User=root)
  apt-get "${aptopts[@]}" update -qq || true
  apt-get "${aptopts[@]}" source --download-only squirrel3 || true
fi

[ -f squirrel3_3.1.orig.tar.gz ] || { echo "setup: squirrel3_3.1.orig.tar.gz was not downloaded" >&2; exit 1; }
echo "$sq_sha  squirrel3_3.1.orig.tar.gz" | sha256sum -c --quiet - || { echo "setup: checksum mismatch for squirrel3_3.1.orig.tar.gz" >&2; exit 1; }
debtar=$(ls squirrel3_3.1-*.debian.tar.* | sort -V | tail -n 1)

rm -rf "$sq_dir" "$deps/unpack"
mkdir -p "$deps/unpack"
tar -xzf squirrel3_3.1.orig.tar.gz -C "$deps/unpack"
src=$(find "$deps/unpack" -mindepth 1 -maxdepth 1 -type d | head -n 1)
tar -xf "$debtar" -C "$src"
if [ -f "$src/debian/patches/series" ]; then
  while read -r patch rest; do
    case "$patch" in ''|'#'*) continue ;; esac
    opt=-p1
    case "$rest" in -p*) opt=$rest ;; esac
    echo "setup: applying $patch"
    patch -s -d "$src" "$opt" < "$src/debian/patches/$patch"
  done < "$src/debian/patches/series"
fi
for p in "${our_patches[@]}"; do
  echo "setup: applying $p"
  patch -s -d "$src" -p1 < "$top/scripts/patches/$p"
done
mv "$src" "$sq_dir"
rm -rf "$deps/unpack"
echo "$marker" > "$sq_dir/.prepared"
echo "setup: squirrel sources ready in $sq_dir"
