#!/usr/bin/python3
"""Projector peer: see README.md. Run with /usr/bin/python3 (Debian's Pillow, cryptography, lzo)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from peerlib.main import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
