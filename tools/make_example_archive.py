#!/usr/bin/env python3
"""Writes examples/demo.dat, the small archive the README's first command extracts."""
import struct
import sys
from pathlib import Path

MEMBERS = [
    ("readme.txt", b"This file came out of demo.dat.\r\n"),
    ("logo.bmp", b"BM" + bytes(range(64))),
    ("credits.txt", b"Made with kel_unpack's own tools.\r\n"),
    ("empty.txt", b""),
    ("sound.wav", b"RIFF" + struct.pack("<I", 4) + b"WAVE"),
]


def archive(members):
    directory = b"".join(name.encode() + b"\0" + struct.pack("<i", len(data)) for name, data in members)
    return b"VXBG" + struct.pack("<i", len(directory)) + directory + b"".join(d for _, d in members)


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "examples" / "demo.dat")
    out.write_bytes(archive(MEMBERS))
