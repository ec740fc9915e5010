#!/usr/bin/env python3
"""Writes the project's own corpus of property lists, for the test that
reads each file with the helper's reader and with libplist and for the
fuzz targets' seeds. Every file is made here, from nothing but this script.

usage: make_corpus.py FOLDER [KEY:SHAPE,...]

The files are the corners a reader gets wrong: XML a plist writer does not
write (character references, CDATA, comments in keys, unusual spacing,
hexadecimal integers, dates, large arrays and data), text that is not XML
at all (named "notxml-*": libplist reads past some of it), binary files
with every size of object reference and offset (1 to 8 bytes), objects that
refer to themselves or past the end, UIDs, edge integers, and files cut
short. Most of them hold schedules, so that the two readings are compared
job by job, not only as "read" or "not read"."""

import os
import struct
import sys

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
        '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n')


def write(name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def xml(body, head=HEAD, plist='<plist version="1.0">'):
    return head + plist + body + "</plist>\n"


def jobs_xml(entries, extra=""):
    """A schedule of (key XML, time XML, command XML) entries."""
    jobs = "".join("<key>%s</key><dict><key>time</key>%s"
                   "<key>command</key>%s</dict>" % e for e in entries)
    return xml("<dict><key>Jobs</key><dict>%s</dict>%s</dict>" %
               (jobs, extra))


# --- XML -------------------------------------------------------------------
XML_CASES = {
    "charref.plist": jobs_xml([
        ("copy&#169;", "<string>&#48; 2 * * *</string>",
         "<array><string>&#169;&#x1F600;&lt;&amp;&gt;</string></array>")]),
    "entities.plist": jobs_xml([
        ("a&amp;b&quot;&apos;", "<string>*/5 * * * *</string>",
         "<array><string>&lt;tag&gt;</string><string>&#x9;tab</string>"
         "</array>")], "<key>oci</key><dict><key>V&amp;W</key>"
                       "<string>&#10;line</string></dict>"),
    "cdata.plist": jobs_xml([
        ("<![CDATA[cd<ata>]]>", "<string><![CDATA[1 * * * *]]></string>",
         "<array><string><![CDATA[]]>x<![CDATA[&amp;]]></string></array>")]),
    "closing_space.plist": jobs_xml([
        ("spaced", "<string >5 4 * * *</string >",
         "<array ><string>--run</string ></array\n>")]),
    "comment_key.plist": jobs_xml([
        ("<!-- only a comment -->", "<string>* * * * *</string>",
         "<array><string>a<!-- x -->b</string></array>")]),
    "empty_key.plist": jobs_xml([
        ("", "<string>0 0 1 1 *</string>", "<array/>")]),
    "no_version.plist": jobs_xml([("v", "<string>* * * * *</string>",
                                   "<array><string>x</string></array>")])
    .replace('<plist version="1.0">', "<plist>"),
    "no_doctype.plist": jobs_xml([("d", "<string>1 2 3 4 5</string>",
                                   "<array><string>y</string></array>")])
    .replace(HEAD, '<?xml version="1.0"?>\n'),
    "whitespace.plist": jobs_xml([
        ("  spaced key  ", "<string>  1 2 * * *  </string>",
         "<array>\n  <string>\n a \n</string>\n</array>")]),
    "comments.plist": xml(
        "<!-- c --><dict><!-- c --><key>Jobs</key><!-- c --><dict><key>p"
        "</key><dict><key>time</key><string>* * * * *</string><key>command"
        "</key><array><string>z</string></array></dict></dict></dict>"),
    "pi_in_dict.plist": xml(
        "<dict><?pi x?><key>Jobs</key><dict><key>p</key><dict><key>time"
        "</key><string>* * * * *</string><key>command</key><array><string>"
        "z</string></array></dict></dict></dict>"),
    "kinds.plist": xml(
        "<dict><key>Jobs</key><dict><key>k</key><dict><key>time</key>"
        "<string>* * * * *</string><key>command</key><array><string>x"
        "</string></array><key>i</key><integer>0x1F</integer><key>n</key>"
        "<integer>-9223372036854775808</integer><key>u</key><integer>"
        "18446744073709551615</integer><key>r</key><real>-1.5e300</real>"
        "<key>b</key><true/><key>f</key><false/><key>d</key><date>"
        "2026-12-16T10:30:00Z</date><key>data</key><data>AAEC/w==</data>"
        "</dict></dict></dict>"),
    "wrong_kinds.plist": xml(
        "<dict><key>Jobs</key><dict><key>t</key><dict><key>time</key>"
        "<integer>5</integer><key>command</key><array><string>x</string>"
        "</array></dict><key>c</key><dict><key>time</key><string>* * * * *"
        "</string><key>command</key><string>not an array</string></dict>"
        "<key>a</key><array/></dict><key>oci</key><array/></dict>"),
    "duplicate_keys.plist": xml(
        "<dict><key>Jobs</key><dict><key>same</key><dict><key>time</key>"
        "<string>1 * * * *</string><key>time</key><string>2 * * * *"
        "</string><key>command</key><array><string>x</string></array>"
        "</dict><key>same</key><dict><key>time</key><string>3 * * * *"
        "</string><key>command</key><array/></dict></dict></dict>"),
    "root_array.plist": xml("<array><string>a</string><integer>1</integer>"
                            "</array>"),
    "root_string.plist": xml("<string>Jobs</string>"),
    "jobs_not_dict.plist": xml("<dict><key>Jobs</key><array><dict/></array>"
                               "</dict>"),
    "large_array.plist": xml(
        "<dict><key>Jobs</key><dict><key>many</key><dict><key>time</key>"
        "<string>* * * * *</string><key>command</key><array>" +
        "".join("<string>%d</string>" % i for i in range(4000)) +
        "</array></dict></dict></dict>"),
    "large_data.plist": xml(
        "<dict><key>blob</key><data>" + "QUJD" * 50000 + "</data>"
        "<key>Jobs</key><dict/></dict>"),
    "many_jobs.plist": jobs_xml([
        ("job %d" % i, "<string>%d %d * * *</string>" % (i % 60, i % 24),
         "<array><string>--n</string><string>%d</string></array>" % i)
        for i in range(300)]),
    "empty.plist": "",
    "declaration_only.plist": '<?xml version="1.0"?>\n',
    # Not XML: what a plist reader built on a lenient parser may take.
    "notxml-bang_in_key.plist": xml("<dict><key>a<!test>b</key><string>x"
                                    "</string></dict>"),
    "notxml-amp.plist": xml("<dict><key>a&amp</key><string>x</string>"
                            "</dict>"),
    "notxml-attribute_quote.plist": xml("<dict><key>a</key><string>x"
                                        "</string></dict>",
                                        plist='<plist Q=">'),
    "notxml-trailing_text.plist": xml("<dict><key>a</key><string>x</string>"
                                      "</dict>") + "trailing text\n",
    "notxml-doctype_quote.plist": xml(
        "<dict><key>a</key><string>x</string></dict>",
        head='<?xml version="1.0"?>\n<!DOCTYPE plist PUBLIC "-//Apple>\n'),
    "notxml-control.plist": xml("<dict><key>a\x01</key><string>x\x02"
                                "</string></dict>"),
    "notxml-unclosed.plist": HEAD + '<plist version="1.0"><dict><key>Jobs'
                             '</key><dict>',
    "notxml-mismatched.plist": xml("<dict><key>Jobs</key><dict></array>"
                                   "</dict>"),
}
for name, text in XML_CASES.items():
    write(name, text)


# --- binary ----------------------------------------------------------------
class Uid(int):
    pass


class Raw:
    """An object written as these bytes, as it stands."""

    def __init__(self, data):
        self.data = data


def flatten(value, objects):
    """Appends `value` and everything in it to `objects` (no sharing);
    returns its index. Containers hold the indexes of their members."""
    index = len(objects)
    objects.append(None)
    if isinstance(value, dict):
        keys = [flatten(k, objects) for k in value]
        values = [flatten(v, objects) for v in value.values()]
        objects[index] = ("dict", keys + values)
    elif isinstance(value, list):
        objects[index] = ("array", [flatten(v, objects) for v in value])
    else:
        objects[index] = ("scalar", value)
    return index


def length_marker(kind, count):
    if count < 15:
        return bytes([kind << 4 | count])
    return bytes([kind << 4 | 0xF]) + integer(count)


def integer(value):
    if value < 0:
        return b"\x13" + struct.pack(">q", value)
    for power, fmt in ((0, ">B"), (1, ">H"), (2, ">I")):
        if value < 1 << (8 << power):
            return bytes([0x10 | power]) + struct.pack(fmt, value)
    if value < 1 << 63:
        return b"\x13" + struct.pack(">q", value)
    return b"\x14" + struct.pack(">QQ", 0, value)


def scalar_bytes(value):
    if isinstance(value, Raw):
        return value.data
    if value is None:
        return b"\x00"
    if isinstance(value, bool):
        return b"\x09" if value else b"\x08"
    if isinstance(value, Uid):
        size = max(1, (int(value).bit_length() + 7) // 8)
        return bytes([0x80 | (size - 1)]) + int(value).to_bytes(size, "big")
    if isinstance(value, int):
        return integer(value)
    if isinstance(value, float):
        return b"\x23" + struct.pack(">d", value)
    if isinstance(value, bytes):
        return length_marker(4, len(value)) + value
    if all(ord(c) < 128 for c in value):
        return length_marker(5, len(value)) + value.encode("ascii")
    data = value.encode("utf-16-be")
    return length_marker(6, len(data) // 2) + data


def bplist(value, ref_size=1, offset_size=None, top=0, damage=None):
    objects = []
    flatten(value, objects)
    body = bytearray(b"bplist00")
    offsets = []
    for index, (kind, content) in enumerate(objects):
        offsets.append(len(body))
        if kind == "scalar":
            body += scalar_bytes(content)
            continue
        count = len(content) // 2 if kind == "dict" else len(content)
        body += length_marker(0xD if kind == "dict" else 0xA, count)
        for ref in content:
            if damage == "ref_past_end":
                ref = len(objects) + 5
            elif damage == "ref_to_self":
                ref = index
            body += ref.to_bytes(ref_size, "big")
    if offset_size is None:
        offset_size = max(1, (len(body).bit_length() + 7) // 8)
    table = len(body)
    for offset in offsets:
        body += offset.to_bytes(offset_size, "big")
    body += bytes(6) + bytes([offset_size, ref_size])
    body += struct.pack(">QQQ", len(objects), top, table)
    return bytes(body)


SCHEDULE = {"Jobs": {
    "nightly-backup": {"time": "30 2 * * 1-5",
                       "command": ["--backup", "main db"]},
    "\u00e9t\u00e9": {"time": "*/15 * * * *", "command": ["\u4e2d", ""]},
    "no-command": {"time": "* * * * *"},
}, "oci": {"LANG": "C.UTF-8", "PATH": "/usr/bin"}}

for size in range(1, 9):
    write("refs%d.bplist" % size, bplist(SCHEDULE, ref_size=size))
    write("offsets%d.bplist" % size, bplist(SCHEDULE, offset_size=size))
write("kinds.bplist", bplist({"Jobs": {"k": {
    "time": "* * * * *", "command": ["x"], "i": -1, "u": 2**64 - 1,
    "r": 3.25, "b": True, "n": None, "d": b"\x00\x01", "uid": Uid(7),
    "date": Raw(b"\x33" + struct.pack(">d", 0.0))}}}))
write("wrong_kinds.bplist", bplist({"Jobs": {
    "t": {"time": 5, "command": ["x"]},
    "c": {"time": "* * * * *", "command": "not an array"},
    "a": [], "u": {"time": Uid(1), "command": [Uid(2)]}}, "oci": [1]}))
write("uid_root.bplist", bplist(Uid(1)))
write("integer_root.bplist", bplist(-1))
write("big_data.bplist", bplist({"blob": bytes(range(256)) * 20,
                                 "Jobs": {}}))
write("long_strings.bplist", bplist({"Jobs": {"x" * 300: {
    "time": "* * * * *", "command": ["y" * 70000, "\u00e9" * 40]}}}))
write("ref_to_self.bplist", bplist(SCHEDULE, damage="ref_to_self"))
write("ref_past_end.bplist", bplist(SCHEDULE, damage="ref_past_end"))
write("top_past_end.bplist", bplist(SCHEDULE, top=99))
whole = bplist(SCHEDULE)
for cut in (0, 8, 9, 40, len(whole) - 33, len(whole) - 1):
    write("cut%d.bplist" % cut, whole[:cut])
write("cut_xml.plist", HEAD.encode() + b'<plist version="1.0"><dict><key>'
      b"Jobs</key><dict><key>a</key><dict><key>time</key><string>* *")


# --- The job keys asked for, each with values of every kind ---------------
KEY_VALUES = {
    "string": ["", "t", "\u00e9\u4e2d"],
    "array": [[], ["a", ""], ["a", 1]],
    "integer": [0, -1, 99, 100, 2**31, 2**63 - 1, -2**63, 2**64 - 1],
    "boolean": [True, False],
    "dictionary": [{}, {"A": "b", "C": ""}, {"A": 1, "B": "c"}],
    "other": [3.25, b"\x00\x01"],
}


def xml_value(value):
    if isinstance(value, bool):
        return "<true/>" if value else "<false/>"
    if isinstance(value, int):
        return "<integer>%d</integer>" % value
    if isinstance(value, float):
        return "<real>%r</real>" % value
    if isinstance(value, bytes):
        return "<data>AAE=</data>"
    if isinstance(value, str):
        return "<string>%s</string>" % value
    if isinstance(value, list):
        return "<array>%s</array>" % "".join(xml_value(v) for v in value)
    return "<dict>%s</dict>" % "".join(
        "<key>%s</key>%s" % (k, xml_value(v)) for k, v in value.items())


def key_schedule(name, value_xml):
    return xml("<dict><key>Jobs</key><dict><key>j</key><dict><key>time"
               "</key><string>* * * * *</string><key>command</key><array>"
               "<string>x</string></array><key>%s</key>%s</dict></dict>"
               "</dict>" % (name, value_xml))


if len(sys.argv) > 2 and sys.argv[2]:
    for item in sys.argv[2].split(","):
        name = item.split(":")[0]
        for kind, values in KEY_VALUES.items():
            for i, value in enumerate(values):
                stem = "keys-%s-%s%d" % (name, kind, i)
                write(stem + ".bplist", bplist({"Jobs": {"j": {
                    "time": "* * * * *", "command": ["x"], name: value}}}))
                write(stem + ".plist", key_schedule(name, xml_value(value)))
        for i, text in enumerate(["0x1F", "+5", " 7 ", "-0x10"]):
            write("keys-%s-written%d.plist" % (name, i),
                  key_schedule(name, "<integer>%s</integer>" % text))
