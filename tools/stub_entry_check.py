#!/usr/bin/env python3
"""Records the stub's entry point in its own StubConfig (EntryPointCheck).

    stub_entry_check.py STUB.exe

Run after every link of the stub. With it, a stub that has not been through
the builder passes the entry-point check and reports itself as an incomplete
self-extractor (CompleteMarker 0) instead of as a damaged file.
"""
import struct
import sys

SIGNATURE = b"KVT\x01sfx\x02"
ENTRY_POINT_CHECK = 54      # offset of EntryPointCheck in StubConfig


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[0]
    with open(path, "rb") as f:
        image = bytearray(f.read())
    lfanew = struct.unpack_from("<I", image, 0x3C)[0]
    if image[lfanew:lfanew + 4] != b"PE\0\0":
        print(f"{path}: not a PE file", file=sys.stderr)
        return 1
    entry = struct.unpack_from("<I", image, lfanew + 40)[0]
    found = image.find(SIGNATURE)
    if found < 0 or image.find(SIGNATURE, found + 1) >= 0:
        print(f"{path}: the configuration signature must occur exactly once", file=sys.stderr)
        return 1
    struct.pack_into("<I", image, found + ENTRY_POINT_CHECK, entry)
    with open(path, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
