#!/usr/bin/env python3
"""Turns the plain licence agreement into the RTF the Windows wizard's licence page shows, laid
out as the Linux wizard shows it: the first paragraph as the centred title, each "N. Heading"
line in bold, and each paragraph's lines joined so that the view wraps them. The document ends
with a NUL, so that the page can hand the resource to the view as one string.

usage: make_license_rtf.py license.txt OUTPUT.rtf
"""

import re
import sys

HEADING = re.compile(r"^\d+\.\s")


def escaped(text):
    """RTF text: its control characters escaped, everything beyond ASCII as a Unicode escape
    (with no stand-in character for readers that know none)."""
    out = []
    for char in text:
        if char in "\\{}":
            out.append("\\" + char)
        elif ord(char) < 0x80:
            out.append(char)
        else:
            units = char.encode("utf-16-le")
            for start in range(0, len(units), 2):
                value = int.from_bytes(units[start:start + 2], "little")
                out.append(f"\\u{value - 0x10000 if value > 0x7FFF else value}?")
    return "".join(out)


def joined(lines):
    return escaped(" ".join(line.strip() for line in lines))


def paragraph(lines, title):
    if title:
        return r"\pard\qc\sa120\b " + joined(lines) + r"\b0\par" + "\n"
    if HEADING.match(lines[0]):
        body = joined(lines[1:])
        return (r"\pard\sa120\b " + joined(lines[:1]) + r"\b0" +
                (r"\line " + body if body else "") + r"\par" + "\n")
    return r"\pard\sa120 " + joined(lines) + r"\par" + "\n"


def blocks(text):
    block = []
    for line in text.splitlines():
        if line.strip():
            block.append(line)
        elif block:
            yield block
            block = []
    if block:
        yield block


def license_rtf(text):
    body = "".join(paragraph(block, index == 0) for index, block in enumerate(blocks(text)))
    return (r"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss MS Shell Dlg;}}" + "\n" +
            r"\uc1\f0\fs16" + "\n" + body + "}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    text = open(sys.argv[1], encoding="utf-8").read()
    with open(sys.argv[2], "wb") as output:
        output.write(license_rtf(text).encode("ascii") + b"\0")


if __name__ == "__main__":
    main()
