#!/usr/bin/python3
"""Prints the file version of a PE file's version resource (VS_FIXEDFILEINFO) as a.b.c.d."""
import struct
import sys

SIGNATURE = struct.pack("<I", 0xFEEF04BD)

data = open(sys.argv[1], "rb").read()
at = data.find(SIGNATURE)
if at < 0:
    sys.exit("pe_version: no version resource in " + sys.argv[1])
# dwSignature, dwStrucVersion, dwFileVersionMS, dwFileVersionLS
_, _, high, low = struct.unpack_from("<4I", data, at)
print("%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF))
