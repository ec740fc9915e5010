#!/usr/bin/env python3
"""Writes xml_encoding_table.h: the single-byte encodings that Python's
plistlib reads, by every name Python knows them by, each built from one of
glibc's iconv tables and the bytes where Python's table differs from it.

usage: make_encoding_table.py > xml_encoding_table.h &&
       clang-format -i xml_encoding_table.h

plistlib hands expat an encoding it does not know itself by decoding the
256 byte values with the codec of that name: when that gives 256
characters, each byte is that character (U+FFFD: not allowed). This does
the same for every codec of Python's, keeps those a plist can be read in,
and finds the glibc table that differs from each in the fewest bytes."""

import codecs
import ctypes
import ctypes.util
import encodings
import encodings.aliases
import pkgutil
import plistlib
import subprocess
import sys
import warnings

warnings.simplefilter("ignore")
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
libc.iconv_close.argtypes = [ctypes.c_void_p]
FAILED = ctypes.c_size_t(-1).value


def glibc_map(name):
    """The map the reader builds from iconv table `name` (see
    xml_encodings.cc): each byte alone, then a flush; one character or -1."""
    cd = libc.iconv_open(b"UTF-32LE", name.encode())
    if cd is None or cd == FAILED:
        return None
    result = []
    for byte in range(256):
        libc.iconv(cd, None, None, None, None)
        inb = ctypes.create_string_buffer(bytes([byte]), 1)
        outb = ctypes.create_string_buffer(16)
        ip = ctypes.c_void_p(ctypes.addressof(inb))
        il = ctypes.c_size_t(1)
        op = ctypes.c_void_p(ctypes.addressof(outb))
        ol = ctypes.c_size_t(16)
        r = libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il),
                       ctypes.byref(op), ctypes.byref(ol))
        if r != FAILED:
            r = libc.iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol))
        if r == FAILED or 16 - ol.value != 4:
            result.append(-1)
        else:
            result.append(int.from_bytes(outb.raw[:4], "little"))
    libc.iconv_close(cd)
    return result


def python_map(codec):
    """plistlib's map for `codec`, or None when it reads no plist in it."""
    try:
        text = bytes(range(256)).decode(codec, "replace")
    except Exception:
        return None
    if len(text) != 256:
        return None
    doc = ('<?xml version="1.0" encoding="%s"?><plist version="1.0"><dict>'
           '<key>a</key><string>b</string></dict></plist>' % codec)
    try:
        plistlib.loads(doc.encode("ascii"))
    except Exception:
        return None
    return [-1 if c == "\ufffd" else ord(c) for c in text]


def squeeze(name):
    return "".join(c for c in name.lower() if c.isalnum())


def glibc_names():
    listing = subprocess.run(["iconv", "-l"], capture_output=True, text=True,
                             check=True).stdout
    names = [n.strip().rstrip("/") for n in listing.replace(",", "\n").split()]
    return sorted({n for n in names if n})


def main():
    codec_names = sorted(m.name for m in pkgutil.iter_modules(
        encodings.__path__))
    maps = {}
    for name in codec_names:
        found = python_map(name)
        if found is not None:
            maps[name] = found
    tables = {}
    for name in glibc_names():
        table = glibc_map(name)
        # Only tables where most bytes stand alone.
        if table is not None and sum(v >= 0 for v in table) >= 128:
            tables.setdefault(tuple(table), []).append(name)
    rows = []
    for codec, wanted in sorted(maps.items()):
        best = None
        for table, names in tables.items():
            diff = [(i, wanted[i]) for i in range(256) if wanted[i] != table[i]]
            for name in names:
                # Among equals, the name nearest Python's ("KOI8-R").
                rank = (len(diff), squeeze(name) != squeeze(codec),
                        not name.startswith("ISO-"), len(name), name)
                if best is None or rank < best[2]:
                    best = (name, diff, rank)
        if best is None or len(best[1]) > 128:
            sys.stderr.write("no glibc table near %s\n" % codec)
            continue
        rows.append((codec, best[0], best[1]))
    known = {codec for codec, _, _ in rows}
    aliases = sorted((alias, target) for alias, target in
                     encodings.aliases.aliases.items() if target in known)
    out = sys.stdout
    out.write("// Written by make_encoding_table.py (Python %s); do not edit.\n"
              % sys.version.split()[0])
    out.write("// The single-byte encodings plistlib reads: the glibc table "
              "each is built\n// from and the bytes that differ from it "
              "(-1: a byte not allowed).\n")
    out.write("#ifndef SCHEDULEHELPER_SCHEDULE_PLIST_XML_ENCODING_TABLE_H_\n"
              "#define SCHEDULEHELPER_SCHEDULE_PLIST_XML_ENCODING_TABLE_H_\n\n"
              "namespace sh {\n\n"
              "struct EncodingPatch {\n  unsigned char byte;\n  int code;\n};\n"
              "struct EncodingRow {\n  const char* name;   // Python's\n"
              "  const char* iconv;  // glibc's\n"
              "  const EncodingPatch* patches;\n  int patch_count;\n};\n"
              "struct EncodingAlias {\n  const char* alias;\n"
              "  const char* name;\n};\n\n")
    for codec, _, diff in rows:
        if diff:
            out.write("inline constexpr EncodingPatch kPatch_%s[] = {%s};\n" %
                      (codec, ", ".join("{0x%02X, %d}" % d for d in diff)))
    out.write("\n// By name, sorted.\ninline constexpr EncodingRow "
              "kEncodingRows[] = {\n")
    for codec, iconv_name, diff in rows:
        patches = ("kPatch_%s, %d" % (codec, len(diff))) if diff else \
            "nullptr, 0"
        out.write('    {"%s", "%s", %s},\n' % (codec, iconv_name, patches))
    out.write("};\n\n// Python's other names, sorted.\ninline constexpr "
              "EncodingAlias kEncodingAliases[] = {\n")
    for alias, target in aliases:
        out.write('    {"%s", "%s"},\n' % (alias, target))
    out.write("};\n\n}  // namespace sh\n\n"
              "#endif  // SCHEDULEHELPER_SCHEDULE_PLIST_XML_ENCODING_TABLE_H_\n")


main()
