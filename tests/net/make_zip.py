#!/usr/bin/env python3
"""Writes a ZIP archive for the tests: make_zip.py OUT, then one line per instruction on stdin:
  entry <TAB> NAME <TAB> stored|deflated|bzip2 <TAB> HEXDATA [<TAB> MODE]
                           the name is stored as written; MODE (octal, type bits included, as
                           120777 for a symbolic link) is recorded as a Unix archiver does
  corrupt <TAB> INDEX      flip the bytes in the middle of entry INDEX's compressed data
  truncate <TAB> BYTES     cut the archive to its first BYTES bytes
  many <TAB> COUNT         COUNT stored entries of 4 bytes named after the minutes of the day
                           in turn (H00M00.mp3 ... H23M59.mp3, then again)
  bomb <TAB> NAME <TAB> MB [<TAB> zip64|lie]
                           a deflated entry of MB MiB of zeros (a few KB per GiB in the archive);
                           zip64 writes its sizes in a zip64 extra field, lie claims 1 MiB
                           inflated. Past 64 MiB (and with lie) its CRC is left 0: a reader
                           that checks it has already written the whole entry.
"""
import struct
import sys
import warnings
import zipfile
import zlib

# "many" repeats names on purpose.
warnings.simplefilter("ignore")

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2}


def zero_blocks(mb):
    """Raw deflate data for mb MiB of zeros: one fully flushed block per MiB, all alike."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    block = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    assert again == block
    return block * mb + c.flush()


def append_bomb(out, name, mb, zip64, lie=False):
    """Adds the entry to the end of a finished archive, rewriting its central directory."""
    data = bytearray(open(out, "rb").read())
    eocd = data.rfind(b"PK\x05\x06")
    count, cd_size, cd_offset = struct.unpack("<HII", data[eocd + 10:eocd + 20])
    central = bytes(data[cd_offset:cd_offset + cd_size])
    body = data[:cd_offset]
    raw = zero_blocks(mb)
    size = 1 << 20 if lie else mb << 20
    crc = 0
    if mb <= 64 and not lie:
        for _ in range(mb):
            crc = zlib.crc32(bytes(1 << 20), crc)
    name_b = name.encode()
    small = 0xFFFFFFFF if zip64 else size
    comp = 0xFFFFFFFF if zip64 else len(raw)
    extra = struct.pack("<HHQQ", 1, 16, size, len(raw)) if zip64 else b""
    version = 45 if zip64 else 20
    offset = len(body)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0, 8, 0, 0x21, crc, comp, small,
                        len(name_b), len(extra)) + name_b + extra
    body += local + raw
    entry = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, version, 0, 8, 0, 0x21, crc, comp,
                        small, len(name_b), len(extra), 0, 0, 0, 0, offset) + name_b + extra
    central += entry
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count + 1, count + 1, len(central), len(body), 0)
    open(out, "wb").write(bytes(body) + central + end)


out = sys.argv[1]
post = []
bombs = []
with zipfile.ZipFile(out, "w") as z:
    for line in sys.stdin.read().splitlines():
        f = line.split("\t")
        if f[0] == "entry":
            info = zipfile.ZipInfo("placeholder")
            info.filename = f[1]          # no normalisation: unsafe names go in as written
            info.compress_type = METHODS[f[2]]
            if len(f) > 4:
                info.create_system = 3
                info.external_attr = int(f[4], 8) << 16
            z.writestr(info, bytes.fromhex(f[3]))
        elif f[0] == "many":
            for i in range(int(f[1])):
                z.writestr("H%02dM%02d.mp3" % (i // 60 % 24, i % 60), b"many")
        elif f[0] == "bomb":
            bombs.append(f)
        else:
            post.append(f)
    infos = z.infolist()
for f in bombs:
    append_bomb(out, f[1], int(f[2]), len(f) > 3 and f[3] == "zip64", len(f) > 3 and f[3] == "lie")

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
