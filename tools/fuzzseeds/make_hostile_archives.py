#!/usr/bin/env python3
"""Writes the hostile archive seeds of the archive and song fuzzers: entries whose declared size
lies about their data, and names that stand in an archive twice. No zip tool writes such archives,
so the headers are put together here byte by byte.

Run from the source root: tools/fuzzseeds/make_hostile_archives.py
"""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ARCHIVES = os.path.join(ROOT, "core", "tests", "fuzz", "archive_corpus")
SONGS = os.path.join(ROOT, "core", "tests", "fuzz", "song_corpus")

SONG_META = b'"song.name":"Seed"\n"song.tempo":120\n'


def deflated_zeros(size):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = []
    piece = bytes(1 << 20)
    left = size
    while left > 0:
        step = min(left, len(piece))
        out.append(z.compress(piece[:step]))
        left -= step
    out.append(z.flush())
    return b"".join(out)


def entry(name, data, declared=None, method=0, crc=None):
    if declared is None:
        declared = len(data)
    if crc is None:
        crc = zlib.crc32(data)
    return (name.encode(), data, declared, method, crc)


def zero_bomb(name, actual, declared):
    return entry(name, deflated_zeros(actual), declared, 8, zlib.crc32(bytes(declared)))


def archive(entries):
    out = bytearray()
    offsets = []
    for name, data, declared, method, crc in entries:
        offsets.append(len(out))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(data),
                           declared, len(name), 0)
        out += name + data
    directory = len(out)
    for (name, data, declared, method, crc), offset in zip(entries, offsets):
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 20, 20, 0, method, 0, 0x21,
                           crc, len(data), declared, len(name), 0, 0, 0, 0, 0o100644 << 16, offset)
        out += name
    size = len(out) - directory
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), size, directory, 0)
    return bytes(out)


def write(folder, leaf, entries):
    with open(os.path.join(folder, leaf), "wb") as f:
        f.write(archive(entries))


def main():
    # Stored within what deflate could need for the declared size: only the data gives it away.
    write(ARCHIVES, "lying-size.zip", [entry("good.txt", b"good\n"),
                                       zero_bomb("sub/quiet.bin", 1 << 20, 1024)])
    # Far more stored than the declared size could need: the directory gives it away.
    write(ARCHIVES, "lying-bomb.zip", [zero_bomb("bomb.bin", 8 << 20, 100)])
    write(ARCHIVES, "duplicate-name.zip", [entry("a.txt", b"first\n"), entry("a.txt", b"second\n"),
                                           entry("b/c.txt", b"slash\n"),
                                           entry("b\\c.txt", b"backslash\n")])
    write(SONGS, "lying-size.lms", [entry("song.sng", SONG_META),
                                    entry("riffs/riff1/riff1.rif", b'"riff1.title":"Verse"\n'),
                                    zero_bomb("riffs/riff1/take1.psi", 1 << 20, 1024)])
    write(SONGS, "duplicate-name.lms", [entry("song.sng", SONG_META),
                                        entry("song.sng", b'"song.name":"Other"\n'),
                                        entry("riffs/riff1/riff1.rif", b'"riff1.title":"Verse"\n')])


if __name__ == "__main__":
    main()
