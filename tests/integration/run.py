#!/usr/bin/env python3
# Placeholder integration runner: lists no cases until the real runner lands.
import sys

if __name__ == "__main__":
    sys.exit(0)
