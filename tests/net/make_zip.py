#!/usr/bin/env python3
"""Writes a ZIP archive for the tests: make_zip.py OUT, then one line per instruction on stdin:
  entry <TAB> NAME <TAB> stored|deflated|bzip2 <TAB> HEXDATA   (the name is stored as written)
  corrupt <TAB> INDEX      flip the bytes in the middle of entry INDEX's compressed data
  truncate <TAB> BYTES     cut the archive to its first BYTES bytes
"""
import sys
import zipfile

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2}

out = sys.argv[1]
post = []
with zipfile.ZipFile(out, "w") as z:
    for line in sys.stdin.read().splitlines():
        f = line.split("\t")
        if f[0] == "entry":
            info = zipfile.ZipInfo("placeholder")
            info.filename = f[1]          # no normalisation: unsafe names go in as written
            info.compress_type = METHODS[f[2]]
            z.writestr(info, bytes.fromhex(f[3]))
        else:
            post.append(f)
    infos = z.infolist()

data = bytearray(open(out, "rb").read())
for f in post:
    if f[0] == "corrupt":
        info = infos[int(f[1])]
        start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
        mid = start + info.compress_size // 2
        for i in range(mid, min(mid + 8, start + info.compress_size)):
            data[i] ^= 0x5A
    elif f[0] == "truncate":
        data = data[:int(f[1])]
open(out, "wb").write(bytes(data))
