#!/usr/bin/env python3
"""Renders the committed memory picture as a code forge shows it (rsvg-convert, 900 px wide) and
fails on a blank render, or on an SVG whose text lacks the name of a slot or a block that the
text picture beside it shows.

    check_svg_render.py --svg docs/memory.svg --text docs/memory.txt --png OUT.png
"""

import argparse
import html
import re
import struct
import subprocess
import sys
import zlib

WIDTH = 900


def pixels(png):
    """Rows of pixels, each `size` bytes, from an 8-bit RGB or RGBA non-interlaced PNG (what
    rsvg-convert writes); returns (width, height, size, rows)."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, chunks, header = 8, b"", None
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"a PNG of depth {depth}, colour type {colour}: not 8-bit RGB(A)")
    size = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(chunks), width * size
    previous, rows = bytearray(stride), []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - size] if x >= size else 0
            up = previous[x]
            corner = previous[x - size] if x >= size else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - corner
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                              (abs(guess - corner), 2, corner))[2]
                line[x] = (line[x] + nearest) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, size, rows


def expected_names(text):
    """The locals of the program's frames and the blocks, as the text picture names them."""
    names = set(re.findall(r"^    SP[-+]\d+\s+0x[0-9a-f]+\s+\d+ B  ([A-Za-z_]\w*)  ", text, re.M))
    names |= set(re.findall(r"^  (block \d+)  ", text, re.M))
    names |= {part for part in re.findall(r"^      \+\d+\s+\d+ B  (\S+)$", text, re.M)}
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--svg", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("--png", required=True)
    options = parser.parse_args()
    rendered = subprocess.run(["rsvg-convert", "-w", str(WIDTH), "-b", "white", "-o",
                               options.png, options.svg], capture_output=True, text=True,
                              check=False)
    if rendered.returncode != 0:
        print(f"rsvg-convert could not render {options.svg}: {rendered.stderr.strip()}")
        return 1
    with open(options.png, "rb") as file:
        try:
            width, height, size, rows = pixels(file.read())
        except (ValueError, zlib.error, struct.error) as problem:
            print(f"{options.png}, rendered from {options.svg}, cannot be read: {problem}")
            return 1
    background = rows[0][:size]
    inked = sum(1 for row in rows for x in range(0, len(row), size)
                if row[x:x + size] != background)
    share = inked / (width * height)
    print(f"{options.svg}: {width}x{height} px at {WIDTH} px wide, {share:.1%} of it drawn")
    failures = []
    if share < 0.02:
        failures.append(f"the render is blank: {share:.2%} of its pixels differ from the "
                        "background")
    with open(options.svg, encoding="utf-8") as file:
        svg_text = " ".join(html.unescape(t) for t in re.findall(r"<text[^>]*>([^<]*)</text>",
                                                                  file.read()))
    with open(options.text, encoding="utf-8") as file:
        names = expected_names(file.read())
    if not names:
        failures.append(f"{options.text} names no slot and no block")
    missing = sorted(name for name in names if name not in svg_text)
    if missing:
        failures.append(f"the SVG's text lacks {', '.join(missing)}")
    for failure in failures:
        print(failure)
    if not failures:
        print(f"the SVG names every slot and block of the text picture: {', '.join(sorted(names))}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
