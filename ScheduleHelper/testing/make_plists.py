#!/usr/bin/env python3
"""Writes random schedules with plistlib, XML and binary, for tests that
read them with two readers and compare.

usage: make_plists.py FOLDER COUNT SEED [KEY:SHAPE,...]

The last argument names the job keys beyond time and command that the
reader reads (SHAPE string, array, integer, boolean or dictionary, a
dictionary of strings); each job holds each of them now and then, mostly of
its shape.

Every level holds random kinds; keys are unicode, empty or long; strings are
long or hold entities; integers are large and negative. XML files get some
strings as CDATA or character references. Files named "nul-*" hold NUL
bytes in their string values (binary only: XML cannot carry them; and
never in keys, which libplist does not survive).

Files named "enc-*" are XML in one of the single-byte encodings plistlib
reads beyond UTF-8 (KOI8-R, ISO-8859-2, windows-1251, ...), declared by one
of Python's names for it, with what the encoding lacks as character
references. libplist does not read them so: beside each, "<name>.ref" holds
what plistlib read from it as a binary list (none when plistlib read
nothing)."""

import datetime
import encodings
import encodings.aliases
import os
import pkgutil
import plistlib
import random
import re
import sys
import warnings
from xml.sax.saxutils import unescape

folder, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
plain_keys = [item.split(":") for item in
              (sys.argv[4].split(",") if len(sys.argv) > 4 and sys.argv[4]
               else [])]
rng = random.Random(seed)

ALPHABET = ("abcxyz ABC019*/-,=&<>'\"\t\n\r" + "\u00e9\u00fc\u4e2d\u0416" +
            "\U0001F600")


def text(nul=False, size=None):
    if size is None:
        size = rng.choice([0, 1, 3, 8, 20, 200])
        if rng.random() < 0.02:
            size = rng.randint(1000, 70000)
    chars = [rng.choice(ALPHABET) for _ in range(size)]
    if nul and chars and rng.random() < 0.5:
        chars[rng.randrange(len(chars))] = "\0"
    return "".join(chars)


def time_text():
    field = lambda: rng.choice(["*", "0", "5", "1-5", "*/15", "1,2", "x", ""])
    return " ".join(field() for _ in range(rng.choice([5, 5, 5, 3, 6])))


def scalar(nul=False):
    kind = rng.randrange(8)
    if kind == 0:
        return rng.choice([0, -1, 2**63 - 1, -2**63, 2**64 - 1, 123456789])
    if kind == 1:
        return rng.choice([0.5, -1e300, 3.25])
    if kind == 2:
        return rng.random() < 0.5
    if kind == 3:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(20)))
    if kind == 4:
        return datetime.datetime(2026, 1, 1, 12, 30)
    return text(nul)


def value(depth, nul=False):
    if depth > 3 or rng.random() < 0.6:
        return scalar(nul)
    if rng.random() < 0.5:
        return [value(depth + 1, nul) for _ in range(rng.randrange(4))]
    return {text(): value(depth + 1, nul) for _ in range(rng.randrange(4))}


def command(nul):
    roll = rng.random()
    if roll < 0.1:
        return value(2, nul)
    items = [text(nul) for _ in range(rng.randrange(5))]
    if roll < 0.25 and items:
        items[rng.randrange(len(items))] = value(2, nul)
    return items


def integer(nul):
    return rng.choice([0, 1, -1, 5, -20, 19, 99, 100, 123456789, 2**31,
                       2**63 - 1, -2**63, 2**64 - 1])


def names(nul):
    return {text(): text(nul) if rng.random() < 0.9 else value(2, nul)
            for _ in range(rng.randrange(5))}


SHAPES = {
    "string": lambda nul: text(nul),
    "array": command,
    "integer": integer,
    "boolean": lambda nul: rng.random() < 0.5,
    "dictionary": names,
}


def job(nul):
    roll = rng.random()
    if roll < 0.05:
        return value(2, nul)
    entry = {}
    if rng.random() < 0.9:
        entry["time"] = time_text() if rng.random() < 0.85 else value(2, nul)
    if rng.random() < 0.9:
        entry["command"] = command(nul)
    for name, shape in plain_keys:
        if rng.random() < 0.5:
            continue
        if rng.random() < 0.15:
            entry[name] = value(2, nul)
        else:
            entry[name] = SHAPES[shape](nul)
    for _ in range(rng.randrange(3)):
        entry[text()] = value(2, nul)
    return entry


def environment(nul):
    roll = rng.random()
    if roll < 0.1:
        return value(1, nul)
    oci = {}
    for _ in range(rng.randrange(5)):
        name = rng.choice(["PATH", "LANG", "HOME", "", "A=B", text()])
        oci[name] = text(nul) if rng.random() < 0.9 else value(2, nul)
    return oci


def schedule(nul):
    if rng.random() < 0.05:
        return value(0, nul)
    root = {}
    if rng.random() < 0.9:
        if rng.random() < 0.9:
            root["Jobs"] = {text(): job(nul)
                            for _ in range(rng.randrange(12))}
        else:
            root["Jobs"] = value(1, nul)
    if rng.random() < 0.5:
        root["oci"] = environment(nul)
    for _ in range(rng.randrange(3)):
        root[text()] = value(1, nul)
    return root


STRING = re.compile(r"<(string|key)>([^<]*)</\1>")


def dress_xml(data):
    """Writes some strings and keys as CDATA or character references."""
    def replace(match):
        tag, body = match.group(1), match.group(2)
        plain = unescape(body)
        roll = rng.random()
        if roll < 0.15 and "]]>" not in plain:
            body = "<![CDATA[" + plain + "]]>"
        elif roll < 0.3:
            body = "".join("&#%d;" % ord(c) if rng.random() < 0.3 else
                           ("&#x%x;" % ord(c) if c in "&<>" else c)
                           for c in plain)
        elif roll < 0.35:
            body = body + "<!-- a comment -->"
        return "<%s>%s</%s>" % (tag, body, tag)
    return STRING.sub(replace, data.decode("utf-8")).encode("utf-8")


def single_byte_codecs():
    """The codecs plistlib reads a file in by expat's unknown-encoding
    handler: each byte one character."""
    warnings.simplefilter("ignore", DeprecationWarning)  # unicode_escape
    found = []
    for module in sorted(m.name for m in pkgutil.iter_modules(
            encodings.__path__)):
        try:
            if len(bytes(range(256)).decode(module, "replace")) != 256:
                continue
            plistlib.loads(('<?xml version="1.0" encoding="%s"?><plist>'
                            '<dict/></plist>' % module).encode())
        except Exception:
            continue
        found.append(module)
    return found


CODECS = single_byte_codecs()
ALIASES = {}
for alias, codec in sorted(encodings.aliases.aliases.items()):
    ALIASES.setdefault(codec, []).append(alias)


def encoded(data):
    """`data` (plistlib's XML) in another encoding, and its file name part."""
    codec = rng.choice(CODECS)
    name = rng.choice([codec, codec.upper().replace("_", "-")] +
                      ALIASES.get(codec, []))
    text = data.decode("utf-8").replace('encoding="UTF-8"',
                                        'encoding="%s"' % name, 1)
    return text.encode(codec, "xmlcharrefreplace"), codec


os.makedirs(folder, exist_ok=True)
for i in range(count):
    binary = i % 2 == 1
    nul = binary and i % 8 == 1
    for attempt in range(20):
        try:
            data = plistlib.dumps(
                schedule(nul),
                fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML,
                sort_keys=rng.random() < 0.5)
            break
        except (ValueError, TypeError, OverflowError):
            continue  # a value this format cannot hold; draw again
    else:
        continue
    prefix = "nul-" if nul else ""
    reference = None
    if not binary and i % 4 == 2:
        data, codec = encoded(data)
        prefix = "enc-%s-" % codec
        try:
            reference = plistlib.dumps(plistlib.loads(data),
                                       fmt=plistlib.FMT_BINARY,
                                       sort_keys=False)
        except Exception:
            reference = b""
    elif not binary:
        data = dress_xml(data)
    name = "%s%03d.%s" % (prefix, i, "bplist" if binary else "plist")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    if reference is not None:
        with open(os.path.join(folder, name + ".ref"), "wb") as f:
            f.write(reference)
