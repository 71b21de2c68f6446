"""Writes the raw type library held as resource TYPELIB 1 of a PE file (such as the system's
stdole2.tlb) to a file that the IDL compiler can import."""

import struct
import sys


def resource_entries(data, base, directory):
    named, numbered = struct.unpack_from("<HH", data, directory + 12)
    for i in range(named + numbered):
        name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
        if name & 0x80000000:
            offset = base + (name & 0x7FFFFFFF)
            (length,) = struct.unpack_from("<H", data, offset)
            key = data[offset + 2 : offset + 2 + 2 * length].decode("utf-16-le")
        else:
            key = name
        yield key, target


def find(data, base, directory, key):
    for name, target in resource_entries(data, base, directory):
        if name == key or key is None:
            return target
    raise SystemExit(f"resource {key} not found")


def main(source, destination):
    data = open(source, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]

    def file_offset(rva):
        table = optional + optional_size
        for i in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if address <= rva < address + max(size, 1):
                return raw + rva - address
        raise SystemExit(f"address {rva:#x} outside the sections")

    base = file_offset(resource_rva)
    by_type = find(data, base, base, "TYPELIB") & 0x7FFFFFFF
    by_id = find(data, base, base + by_type, 1) & 0x7FFFFFFF
    leaf = find(data, base, base + by_id, None)
    rva, size = struct.unpack_from("<II", data, base + leaf)
    start = file_offset(rva)
    with open(destination, "wb") as out:
        out.write(data[start : start + size])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
