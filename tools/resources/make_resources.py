#!/usr/bin/env python3
"""Builds the program's resources folder: the skin folders (one per window width the panels are
drawn for, by make_skins.py) and the archive "main.dat" with the three private fonts.

The fonts are free fonts of the system renamed to the families the views ask for ("AauxMedium",
"AauxBold", "Comsat NavyUnit"): only the naming table changes, the glyphs stay as they are.
The archive's bytes depend only on the input fonts (fixed entry times), so a rebuild that
changes nothing leaves the file as it was.

usage: make_resources.py OUTPUT_FOLDER MEDIUM_TTF BOLD_TTF LABEL_TTF
"""

import os
import struct
import sys
import zipfile

import make_pictures
import make_skins

# (entry in main.dat, family, style) in the order the program loads them.
FONTS = (
    ("fonts/COMSAT NAVY/comsat_navy_unit.ttf", "Comsat NavyUnit", "Regular"),
    ("fonts/AAUX/aaux_md.ttf", "AauxMedium", "Regular"),
    ("fonts/AAUX/aaux_bd.ttf", "AauxBold", "Regular"),
)


def table_checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def naming_table(family, style):
    """A format-0 naming table with family, style, unique, full, version and PostScript names,
    for the Unicode Windows platform (UTF-16BE, US English) and the Macintosh Roman one."""
    full = family + ("" if style == "Regular" else " " + style)
    names = {
        1: family,
        2: style,
        3: full + " (Lutemill)",
        4: full,
        5: "Version 1.0",
        6: full.replace(" ", ""),
    }
    records, strings = [], b""
    for platform, encoding, language, codec in ((1, 0, 0, "mac_roman"), (3, 1, 0x409, "utf-16-be")):
        for name_id, text in sorted(names.items()):
            raw = text.encode(codec)
            records.append((platform, encoding, language, name_id, len(raw), len(strings)))
            strings += raw
    header = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    return header + b"".join(struct.pack(">6H", *r) for r in records) + strings


def renamed_font(data, family, style):
    """The font with its naming table replaced; the table directory, the checksums and the
    head table's checksum adjustment are written anew."""
    tag, count = struct.unpack(">IH", data[:6])
    if tag not in (0x00010000, 0x4F54544F, 0x74727565) or count == 0:
        raise ValueError("not a TrueType or OpenType font")
    tables = {}
    for i in range(count):
        name, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[name] = data[offset:offset + length]
    for needed in (b"head", b"cmap", b"name"):
        if needed not in tables:
            raise ValueError("font without a %s table" % needed.decode())
    tables[b"name"] = naming_table(family, style)
    head = bytearray(tables[b"head"])
    head[8:12] = b"\0\0\0\0"
    tables[b"head"] = bytes(head)

    count = len(tables)
    power = 1
    while power * 2 <= count:
        power *= 2
    search = power * 16
    out = struct.pack(">IHHHH", tag, count, search, power.bit_length() - 1, count * 16 - search)
    offset = 12 + 16 * count
    directory, body = b"", b""
    for name in sorted(tables):
        table = tables[name]
        directory += struct.pack(">4sIII", name, table_checksum(table), offset + len(body),
                                 len(table))
        body += table + b"\0" * (-len(table) % 4)
    font = bytearray(out + directory + body)
    head_offset = struct.unpack(">I", directory[16 * sorted(tables).index(b"head") + 8:][:4])[0]
    adjustment = (0xB1B0AFBA - table_checksum(bytes(font))) & 0xFFFFFFFF
    font[head_offset + 8:head_offset + 12] = struct.pack(">I", adjustment)
    return bytes(font)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    out, sources = argv[1], (argv[4], argv[2], argv[3])
    os.makedirs(out, exist_ok=True)
    # The panels of each width, captioned in the bold font.
    make_skins.make_skins(out, argv[3])
    # The join buttons' background and the stock layer icons.
    make_pictures.make_pictures(out, argv[3])
    archive = os.path.join(out, "main.dat.partial")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for (entry, family, style), source in zip(FONTS, sources):
            with open(source, "rb") as f:
                font = renamed_font(f.read(), family, style)
            info = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, font)
        # Pictures the screens read from the archive (the riff list's colour grid, say).
        for entry in sorted(make_skins.MAIN_DAT_ENTRIES):
            info = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, make_skins.MAIN_DAT_ENTRIES[entry]())
    with open(archive, "rb") as f:
        data = f.read()
    os.remove(archive)
    make_skins.write_if_changed(os.path.join(out, "main.dat"), data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
