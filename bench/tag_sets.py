"""Tag sets of the line benchmark: the reference set (bench/reference_tags.csv), subsets of it
and a 500-tag set, and the one-request-per-tag list that a simple master polls."""

import csv
import os

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "reference_tags.csv")

FUNCTION_OF_AREA = {"0x": 1, "1x": 2, "3x": 4, "4x": 3}
WIDE_TYPES = {"long", "float"}

# Beyond the reference set, up to 500 tags, inside torvane-sim's default map.
EXTRA_FOR_500 = (
    [(f"status_{n}", f"4x{n}", "ushort") for n in range(301, 501)]
    + [(f"analog_{n}", f"3x{n}", "short") for n in range(21, 101)]
    + [(f"coil_{n}", f"0x{n}", "bit") for n in range(33, 101)]
    + [(f"input_{n}", f"1x{n}", "bit") for n in range(17, 57)]
)


def read_tags(path):
    """[(name, station, address, type)] of a tag file."""
    tags = []
    with open(path, newline="") as f:
        for row in csv.reader(line for line in f if not line.startswith("#")):
            if not row or row[0].strip() == "name":
                continue
            tags.append(tuple(field.strip() for field in row[:4]))
    return tags


def write_tags(path, tags):
    with open(path, "w", newline="") as f:
        f.write("name,station,address,type\n")
        for tag in tags:
            f.write(",".join(tag) + "\n")


def tag_set(count):
    """`count` tags: an even spread over the reference set, or the reference set and more."""
    reference = read_tags(REFERENCE)
    if count <= len(reference):
        return [reference[i * len(reference) // count] for i in range(count)]
    extra = [(name, "1", address, kind) for name, address, kind in EXTRA_FOR_500]
    if count > len(reference) + len(extra):
        raise ValueError(f"no tag set of {count} tags")
    return reference + extra[: count - len(reference)]


def per_tag_requests(tags):
    """One read request per tag: (function, first wire address, quantity)."""
    requests = []
    for _name, _station, address, kind in tags:
        area, number = address[:2].lower(), int(address[2:])
        quantity = 2 if kind in WIDE_TYPES and area in ("3x", "4x") else 1
        requests.append((FUNCTION_OF_AREA[area], number - 1, quantity))
    return requests


def write_requests(path, requests):
    with open(path, "w") as f:
        f.write("# function first quantity\n")
        for function, first, quantity in requests:
            f.write(f"{function} {first} {quantity}\n")
