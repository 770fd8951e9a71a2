#!/usr/bin/env bash
# Bunnymark: this engine against LÖVE 11.4 on the same scenario (N sprites of SW x SH pixels
# moved by the script every frame and drawn, window 800x600, vsync off), both under one
# virtual X display with Mesa's software GL, in one run. Prints ms/frame for each and the
# ratio (engine / LÖVE; below 1 is faster).
#   bench/bunnymark/run.sh [N...]     default 1000 10000 50000, at 26x37 and at 2x2 pixels
# Environment: FRAMES (default 200), SIZES (default "26x37 2x2"), LOVE_BUNNYMARK (the LÖVE
# side, default ../shared/bench/love-bunnymark next to the repository), ENGINE (default the
# release build, which this script makes).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
love_dir=${LOVE_BUNNYMARK:-$top/../shared/bench/love-bunnymark}
[ -f "$love_dir/main.lua" ] || { echo "bunnymark: LÖVE side not found in $love_dir (set LOVE_BUNNYMARK)"; exit 1; }
command -v love >/dev/null || { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q love; }
command -v xvfb-run >/dev/null || ./scripts/setup.sh
if [ -z "${ENGINE:-}" ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMOTH_SANITIZE=OFF -DQUILLMOTH_TESTS=OFF >/dev/null
  ninja -C build-release quillmoth >/dev/null
  ENGINE=$top/build-release/quillmoth
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r bench/bunnymark/game "$work/game"
mkdir -p "$work/game/data/pictures"
export FRAMES=${FRAMES:-200}
counts=${*:-1000 10000 50000}
# One display for both programs.
xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$ENGINE" "$love_dir" "$work" "$counts" "${SIZES:-26x37 2x2}" <<'INNER'
set -uo pipefail
engine=$1 love_dir=$2 work=$3 counts=$4 sizes=$5
export LIBGL_ALWAYS_SOFTWARE=1 ALSOFT_DRIVERS=null QUILLMOTH_NO_DIALOGS=1
printf '%-8s %-7s %14s %14s %8s\n' size bunnies "quillmoth ms" "LOVE ms" ratio
for size in $sizes; do
  export SW=${size%x*} SH=${size#*x}
  # The same picture as the LÖVE side draws: red, with green and blue ramps across it.
  python3 - "$SW" "$SH" "$work/game/data/pictures/bunny.png" <<'PY'
import struct, sys, zlib
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rows = b"".join(b"\0" + b"".join(bytes((255, x * 9 % 255, y * 7 % 255, 255)) for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
open(out, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
  for n in $counts; do
    ours=$(cd "$work/game" && BUNNIES=$n timeout 600 "$engine" 2>&1 | grep -o 'QUILLMOTH bunnies=.*' | sed 's/.*ms\/frame=//')
    theirs=$(BUNNIES=$n timeout 600 love "$love_dir" 2>&1 | grep '^LOVE' | sed 's/.*ms\/frame=//')
    ratio=$(python3 -c "import sys; a,b=sys.argv[1:]; print('%.2f' % (float(a)/float(b)) if a and b else 'n/a')" "${ours:-}" "${theirs:-}")
    printf '%-8s %-7s %14s %14s %8s\n' "$size" "$n" "${ours:-failed}" "${theirs:-failed}" "$ratio"
  done
done
INNER
