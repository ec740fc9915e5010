#!/usr/bin/env python3
"""Rewrites a .deb so that its data archive holds no entry for shared
top-level folders such as ./opt/: the package then does not own them, and
dpkg neither claims nor tries to remove them. Everything else, byte for
byte and in order, stays as cpack wrote it.

Usage: deb_without_shared_dirs.py PACKAGE.deb FOLDER...  (e.g. ./opt/)
"""
import io
import sys
import tarfile

AR_MAGIC = b"!<arch>\n"


def read_ar(data):
    assert data.startswith(AR_MAGIC), "not an ar archive"
    members, at = [], len(AR_MAGIC)
    while at < len(data):
        header = data[at:at + 60]
        name = header[:16].decode().rstrip().rstrip("/")
        size = int(header[48:58].decode())
        members.append((name, header, data[at + 60:at + 60 + size]))
        at += 60 + size + (size % 2)
    return members


def write_ar(members):
    out = bytearray(AR_MAGIC)
    for name, header, body in members:
        out += header[:48] + str(len(body)).ljust(10).encode() + b"`\n" + body
        if len(body) % 2:
            out += b"\n"
    return bytes(out)


def without(data_tar, name, dropped):
    mode = {"data.tar.gz": "gz", "data.tar.xz": "xz", "data.tar": ""}[name]
    source = tarfile.open(fileobj=io.BytesIO(data_tar), mode="r:" + mode)
    target_bytes = io.BytesIO()
    target = tarfile.open(fileobj=target_bytes, mode="w:" + mode,
                          format=source.format)
    for member in source.getmembers():
        if member.name in dropped:
            continue
        target.addfile(member, source.extractfile(member)
                       if member.isfile() else None)
    target.close()
    return target_bytes.getvalue()


def main():
    path = sys.argv[1]
    dropped = {name.rstrip("/") for name in sys.argv[2:]}
    with open(path, "rb") as f:
        members = read_ar(f.read())
    members = [(n, h, without(b, n, dropped) if n.startswith("data.tar") else b)
               for n, h, b in members]
    with open(path, "wb") as f:
        f.write(write_ar(members))


if __name__ == "__main__":
    main()
