#!/usr/bin/env python3
"""Builds the stub's compressed message table and password dialog template.

Reads core/messages.txt (texts and dialog layouts) and writes a C++ file with
the offset table, the raw-deflate block of the texts followed by the main
dialog template, and the raw-deflate block of the password template, as
declared in core/messages.h.

    gen_messages.py OUT.cpp [--source core/messages.txt] [--dump DIR]

"@VERSION@" in a text becomes the version in the VERSION file.
--dump also writes the inflated blocks (messages.bin, password.bin) for
inspection. The blocks never hold a ZIP record signature: the stub must not
find one in its own image.
"""
import argparse
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

MESSAGE_COUNT = 62          # offset-table entries: ids 0..61, the template at 52
TEMPLATE_ID = 52
TABLE_ALLOCATION = 5619     # the loader's block; guard bytes at 5617, 5618
GUARD_INDEX = 5617
MAIN_TEMPLATE_COPY = 1024   # start-up copies this much from entry 52
PASSWORD_ALLOCATION = 600
OEM_CODEC = "cp437"

PREDEFINED_CLASSES = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82,
                      "LISTBOX": 0x83, "SCROLLBAR": 0x84, "COMBOBOX": 0x85}
DS_SETFONT = 0x40
ZIP_SIGNATURES = [b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK00", b"PK\x07\x08"]


class SourceError(Exception):
    pass


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text):
                raise SourceError(f"{where}: lone backslash at the end")
            n = text[i + 1]
            if n == "n":
                out.append("\n")
            elif n == "\\":
                out.append("\\")
            elif n == '"':
                out.append('"')
            else:
                raise SourceError(f"{where}: unknown escape \\{n}")
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def quoted(token, where):
    if len(token) < 2 or token[0] != '"' or token[-1] != '"':
        raise SourceError(f"{where}: expected a quoted text, found {token!r}")
    return unescape(token[1:-1], where)


def number(token, where):
    try:
        return int(token, 0)
    except ValueError:
        raise SourceError(f"{where}: expected a number, found {token!r}") from None


def split_line(line, where):
    lexer = shlex.shlex(line, posix=False)
    lexer.whitespace_split = True
    lexer.escape = ""
    try:
        return list(lexer)
    except ValueError as e:
        raise SourceError(f"{where}: {e}") from None


def parse_source(path):
    """Returns (messages: dict id -> text, dialogs: dict name -> dict)."""
    messages = {}
    dialogs = {}
    section = None
    last_id = None
    dialog = None
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    for number_, raw in enumerate(lines, 1):
        where = f"{path}:{number_}"
        line = raw.rstrip()
        if not line or line.lstrip().startswith("#"):
            last_id = None
            continue
        if line.startswith("["):
            if not line.endswith("]"):
                raise SourceError(f"{where}: bad section line")
            words = line[1:-1].split()
            last_id = None
            if words == ["messages"]:
                section = "messages"
            elif len(words) == 2 and words[0] == "dialog":
                section = "dialog"
                if words[1] in dialogs:
                    raise SourceError(f"{where}: dialog {words[1]} given twice")
                dialog = {"name": words[1], "items": []}
                dialogs[words[1]] = dialog
            else:
                raise SourceError(f"{where}: unknown section {line}")
            continue
        if section == "messages":
            if line[0] in " \t":
                if last_id is None:
                    raise SourceError(f"{where}: continuation without a message")
                messages[last_id] += " " + unescape(line.strip(), where)
                continue
            head, _, rest = line.partition(" ")
            ident = number(head, where)
            if not 0 <= ident < MESSAGE_COUNT or ident == TEMPLATE_ID:
                raise SourceError(f"{where}: message id {ident} outside 0..51 and 53..61")
            if ident in messages:
                raise SourceError(f"{where}: message {ident} given twice")
            messages[ident] = unescape(rest.strip(), where)
            last_id = ident
        elif section == "dialog":
            words = split_line(line, where)
            key, args = words[0], words[1:]
            if key == "style" and len(args) == 1:
                dialog["style"] = number(args[0], where)
            elif key == "rect" and len(args) == 4:
                dialog["rect"] = [number(a, where) for a in args]
            elif key == "title" and len(args) == 1:
                dialog["title"] = quoted(args[0], where)
            elif key == "font" and len(args) == 2:
                dialog["font"] = (number(args[0], where), quoted(args[1], where))
            elif key == "item" and len(args) == 8:
                ident = number(args[0], where)
                cls = args[1]
                cls = quoted(cls, where) if cls.startswith('"') else cls.upper()
                if not args[1].startswith('"') and cls not in PREDEFINED_CLASSES:
                    raise SourceError(f"{where}: unknown predefined class {cls}")
                dialog["items"].append({
                    "id": ident, "class": cls, "predefined": not args[1].startswith('"'),
                    "text": quoted(args[2], where), "style": number(args[3], where),
                    "rect": [number(a, where) for a in args[4:8]]})
            else:
                raise SourceError(f"{where}: cannot read {line.strip()!r}")
        else:
            raise SourceError(f"{where}: text outside a section")
    for name, d in dialogs.items():
        for key in ("style", "rect", "title"):
            if key not in d:
                raise SourceError(f"{path}: dialog {name} lacks {key}")
        if (d["style"] & DS_SETFONT) and "font" not in d:
            raise SourceError(f"{path}: dialog {name} has DS_SETFONT but no font")
    return messages, dialogs


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def build_template(d):
    """A standard (non-extended) dialog template, items DWORD-aligned."""
    out = bytearray()
    x, y, cx, cy = d["rect"]
    out += struct.pack("<IIHhhhh", d["style"], 0, len(d["items"]), x, y, cx, cy)
    out += b"\0\0"          # no menu
    out += b"\0\0"          # the standard dialog class
    out += utf16z(d["title"])
    if d["style"] & DS_SETFONT:
        size, face = d["font"]
        out += struct.pack("<H", size) + utf16z(face)
    for item in d["items"]:
        while len(out) % 4:
            out += b"\0"
        x, y, cx, cy = item["rect"]
        out += struct.pack("<IIhhhhH", item["style"], 0, x, y, cx, cy, item["id"])
        if item["predefined"]:
            out += struct.pack("<HH", 0xFFFF, PREDEFINED_CLASSES[item["class"]])
        else:
            out += utf16z(item["class"])
        out += utf16z(item["text"])
        out += b"\0\0"      # no creation data
    return bytes(out)


def build_table(messages, main_template):
    texts = bytearray()
    offsets = []
    for ident in range(TEMPLATE_ID):
        offsets.append(len(texts))
        text = messages.get(ident, "")
        if "\0" in text:
            raise SourceError(f"message {ident} holds a NUL")
        texts += text.encode(OEM_CODEC) + b"\0"
    offsets.append(len(texts))
    if offsets[TEMPLATE_ID] + MAIN_TEMPLATE_COPY > TABLE_ALLOCATION:
        raise SourceError("the texts are too long: the template copy would leave the table block")
    # Ids after the template's follow it (ASCII: the OEM conversion at
    # start-up covers the texts before the template only).
    block = bytes(texts) + main_template
    for ident in range(TEMPLATE_ID + 1, MESSAGE_COUNT):
        offsets.append(len(block))
        text = messages.get(ident, "")
        if "\0" in text or not text.isascii():
            raise SourceError(f"message {ident} holds a NUL or is not ASCII")
        block += text.encode("ascii") + b"\0"
    if len(block) > GUARD_INDEX:
        raise SourceError("the table does not fit in front of the guard bytes")
    return offsets, block


def has_signature(data):
    return any(sig in data for sig in ZIP_SIGNATURES)


def zopfli_raw(data):
    """The stronger encoder's raw deflate of `data`, or None without it."""
    tool = shutil.which("zopfli")
    if not tool:
        return None
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "table")
        with open(path, "wb") as f:
            f.write(data)
        done = subprocess.run([tool, "--deflate", "--i1000", "-c", path], capture_output=True)
    return done.stdout if done.returncode == 0 and done.stdout else None


def deflate_raw(data):
    """Raw deflate (no wrapper) holding no ZIP signature; smallest first."""
    candidates = []
    stronger = zopfli_raw(data)
    if stronger:
        candidates.append(stronger)
    for level in (9, 8, 7, 6):
        for mem in (9, 8):
            for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED):
                c = zlib.compressobj(level, zlib.DEFLATED, -15, mem, strategy)
                candidates.append(c.compress(data) + c.flush())
    candidates.sort(key=len)
    for packed in candidates:
        if has_signature(packed):
            continue
        d = zlib.decompressobj(-15)
        if d.decompress(packed) + d.flush() != data or not d.eof:
            raise SourceError("deflate round trip failed")
        return packed
    raise SourceError("every compressed form holds a ZIP signature")


def c_bytes(data, indent="    "):
    lines = []
    for i in range(0, len(data), 16):
        lines.append(indent + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def render(offsets, table_packed, table_size, password_packed, password_size, source_name):
    offs = ",".join(("\n    " if i % 10 == 0 else " ") + str(o) for i, o in enumerate(offsets))
    return f"""// Generated by tools/gen_messages.py from {source_name}; do not edit.
// The offset table, the compressed message table (texts and the main dialog
// template) and the compressed password dialog template.
#include "core/messages.h"

const uint16_t g_MessageOffsets[kMessageCount] = {{{offs}
}};

const uint8_t g_MessageTableBlock[] = {{
{c_bytes(table_packed)}
}};
const uint32_t g_MessageTableBlockSize = {len(table_packed)};
const uint32_t g_MessageTableInflatedSize = {table_size};

const uint8_t g_PasswordTemplateBlock[] = {{
{c_bytes(password_packed)}
}};
const uint32_t g_PasswordTemplateBlockSize = {len(password_packed)};
const uint32_t g_PasswordTemplateInflatedSize = {password_size};
"""


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--source", default=os.path.join(here, "..", "core", "messages.txt"))
    parser.add_argument("--dump", metavar="DIR")
    parser.add_argument("--version-file", default=os.path.join(here, "..", "VERSION"))
    args = parser.parse_args(argv)
    try:
        messages, dialogs = parse_source(args.source)
        # "@VERSION@" in a text stands for the product's version (the VERSION file).
        with open(args.version_file, encoding="ascii") as f:
            version = f.read().strip()
        messages = {k: v.replace("@VERSION@", version) for k, v in messages.items()}
        for name in ("MainDialogTemplate", "PasswordDialogTemplate"):
            if name not in dialogs:
                raise SourceError(f"{args.source}: dialog {name} missing")
        main_template = build_template(dialogs["MainDialogTemplate"])
        password_template = build_template(dialogs["PasswordDialogTemplate"])
        if len(password_template) > PASSWORD_ALLOCATION:
            raise SourceError("the password template does not fit its buffer")
        offsets, table = build_table(messages, main_template)
        table_packed = deflate_raw(table)
        password_packed = deflate_raw(password_template)
    except SourceError as e:
        print(f"gen_messages: {e}", file=sys.stderr)
        return 1
    text = render(offsets, table_packed, len(table), password_packed, len(password_template),
                  "core/messages.txt")
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, args.output)
    if args.dump:
        os.makedirs(args.dump, exist_ok=True)
        with open(os.path.join(args.dump, "messages.bin"), "wb") as f:
            f.write(table)
        with open(os.path.join(args.dump, "password.bin"), "wb") as f:
            f.write(password_template)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
