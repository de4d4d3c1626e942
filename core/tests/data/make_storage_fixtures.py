#!/usr/bin/env python3
"""Writes the crafted zip archives the storage tests and the unpack fuzzer start from.

evil.zip holds, beside two good entries, every kind of entry an unpack must refuse: a name that
climbs out with "..", absolute names, a backslash name and a symbolic link. song.zip is a small
song archive with riffs at several depths. Run from anywhere; the files land beside this script.
"""
import os
import stat
import zipfile

here = os.path.dirname(os.path.abspath(__file__))


def entry(name, mode=None):
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
    info.create_system = 3  # unix, so the mode bits below are read
    info.external_attr = ((mode if mode is not None else (stat.S_IFREG | 0o644)) << 16)
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


with zipfile.ZipFile(os.path.join(here, "evil.zip"), "w") as z:
    z.writestr(entry("good.txt"), b"good\n")
    z.writestr(entry("../escape.txt"), b"escaped\n")
    z.writestr(entry("sub/../../escape2.txt"), b"escaped\n")
    z.writestr(entry("/tmp/lutemill-absolute-escape.txt"), b"escaped\n")
    z.writestr(entry("..\\backslash-escape.txt"), b"escaped\n")
    z.writestr(entry("link", stat.S_IFLNK | 0o777), b"/etc/passwd")
    z.writestr(entry("link/through.txt"), b"through a link\n")
    z.writestr(entry("sub/ok.txt"), b"ok\n")

with zipfile.ZipFile(os.path.join(here, "song.zip"), "w") as z:
    z.writestr(entry("song.meta"), b'"name":"Test song"\n')
    z.writestr(entry("a.rif"), b"riff a\n")
    z.writestr(entry("riffs/B.RIF"), b"riff b\n")
    z.writestr(entry("riffs/deep/c.rif"), b"riff c\n")
    z.writestr(entry("riffs/deep/notes.txt"), b"not a riff\n")
    z.writestr(entry("empty.rif"), b"")
