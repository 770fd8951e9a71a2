#!/usr/bin/env python3
"""Makes the demo's fonts with make_font from the DejaVu fonts (Debian package
fonts-dejavu-core): demo.fnt (Sans, 22 px), serif.fnt (Serif, 22 px) and mono.fnt (Sans Mono,
18 px), each a page PNG and its font description, in games/demo/data/fonts (or the folder given).
A font that is there already is kept.

    tools/demo_assets/make_demo_fonts.py MAKE_FONT [OUTPUT_DIR]"""
import os
import subprocess
import sys

DEJAVU = "/usr/share/fonts/truetype/dejavu"
FONTS = [("demo.fnt", "DejaVuSans.ttf", 22), ("serif.fnt", "DejaVuSerif.ttf", 22), ("mono.fnt", "DejaVuSansMono.ttf", 18)]


def make_fonts(make_font, out):
    os.makedirs(out, exist_ok=True)
    for name, source, size in FONTS:
        target = os.path.join(out, name)
        if not os.path.exists(target):
            subprocess.run([make_font, os.path.join(DEJAVU, source), str(size), target], check=True,
                           stdout=subprocess.DEVNULL)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    make_fonts(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "games", "demo", "data", "fonts"))


if __name__ == "__main__":
    main()
