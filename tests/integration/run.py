#!/usr/bin/env python3
"""Integration tests: each case builds a small game folder, runs the real engine in it under a
virtual X display and checks the exit code, the log and the files written.

    run.py --list                      names of all cases
    run.py --engine E --sqcompile S --close-window C --virtual-pad V CASE
The engine must run with a display: CTest starts this script under xvfb-run.
"""
import argparse
import glob
import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CASES, Failure, Game  # noqa: E402

for path in sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases_*.py"))):
    importlib.import_module(os.path.splitext(os.path.basename(path))[0])


class Tool:
    def __init__(self, args):
        self.engine = args.engine
        self.sqcompile = args.sqcompile
        self.close_window = args.close_window
        self.make_font = args.make_font
        self.virtual_pad = args.virtual_pad
        self.games = []

    def game(self, **kw):
        g = Game(self, **kw)
        self.games.append(g)
        return g


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--engine")
    ap.add_argument("--sqcompile")
    ap.add_argument("--close-window")
    ap.add_argument("--make-font")
    ap.add_argument("--virtual-pad", help="the LD_PRELOAD library that plays a virtual game controller")
    ap.add_argument("--keep", action="store_true", help="keep the game folders")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    failed = 0
    for name in args.cases or list(CASES):
        tool = Tool(args)
        try:
            CASES[name](tool)
            print(f"PASS {name}")
        except Failure as e:
            failed += 1
            print(f"FAIL {name}: {e}")
            for g in tool.games:
                print(f"  game folder: {g.dir}")
        finally:
            if not args.keep and not failed:
                for g in tool.games:
                    g.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
