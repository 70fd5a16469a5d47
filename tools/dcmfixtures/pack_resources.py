#!/usr/bin/env python3
"""Packs the program's packaged archives.

    pack_resources.py <example folder> <out folder>

example.zip: every file of the example folder, under "example/".
js.zip: the page resources, one text file "js/readme.txt" (the pages of
this build render nothing of their own).
Entries carry a fixed date, so the archives are the same on every build.
Standard library only.
"""

import os
import sys
import zipfile

STAMP = (2024, 1, 1, 0, 0, 0)


def add(z, name, data):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    z.writestr(info, data)


def write_if_changed(path, build):
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        build(z)
    with open(tmp, "rb") as f:
        data = f.read()
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                os.remove(tmp)
                return
    os.replace(tmp, path)


def main():
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)

    def example(z):
        for name in sorted(os.listdir(source)):
            with open(os.path.join(source, name), "rb") as f:
                add(z, "example/" + name, f.read())

    def js(z):
        add(z, "js/readme.txt", b"Page resources of Fernwick.\n")

    write_if_changed(os.path.join(out, "example.zip"), example)
    write_if_changed(os.path.join(out, "js.zip"), js)


if __name__ == "__main__":
    main()
