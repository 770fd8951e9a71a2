#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the engine and runs the demo game. Without a
# display the demo runs for a few seconds on a virtual one and quits by itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./scripts/setup.sh
# The demo has its own release build directory, apart from the sanitizer build of the tests.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMOTH_SANITIZE=OFF -DQUILLMOTH_TESTS=OFF
ninja -C build-release quillmoth make_font
# The demo's sounds are made by a script, not stored.
[ -f games/demo/data/sounds/crickets.wav ] || python3 tools/demo_assets/make_demo_sounds.py
# So are its fonts, from DejaVu (Debian package fonts-dejavu-core).
python3 tools/demo_assets/make_demo_fonts.py build-release/make_font
cd games/demo
if [ -n "${DISPLAY:-}" ]; then
  exec ../../build-release/quillmoth
fi
echo "run-demo: no display; running the demo on a virtual display for 10 seconds"
QUILLMOTH_DEMO_SECONDS=${QUILLMOTH_DEMO_SECONDS:-10} exec xvfb-run -a -s "-screen 0 1024x768x24" ../../build-release/quillmoth
