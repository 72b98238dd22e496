"""Writes the capability block that the projector peer sends for a --projector SPEC, so that the
engine's caller can hand the engine the same capabilities the peer declares.

    /usr/bin/python3 peer_block.py OUTPUT SPEC
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))

from peerlib import capability, config  # noqa: E402


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 1
    pj = config.load(None, [argv[2]], 3620, 3621)[0]
    with open(argv[1], "wb") as f:
        f.write(capability.block(pj))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
