#!/usr/bin/env python3
"""Writes seed archives for zip_reader_fuzz into the folder given as argument."""
import io
import os
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def archive(name, entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for entry, method, data in entries:
            info = zipfile.ZipInfo("x")
            info.filename = entry
            info.compress_type = method
            z.writestr(info, data)
    with open(os.path.join(out, name), "wb") as f:
        f.write(buf.getvalue())


S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
archive("plain.zip", [("H09M00.mp3", S, b"ID3abc"), ("H09M01.mp3", D, b"time " * 40)])
archive("folders.zip", [("sub/", S, b""), ("sub/a.mp3", D, b"a" * 100), ("w\\b.mp3", S, b"b")])
archive("unsafe.zip", [("../x", S, b"1"), ("/abs", S, b"2"), ("a/../../y", D, b"3")])
archive("empty.zip", [])
