#!/usr/bin/env python3
"""Checks the ZIP writer's archives with two readers that share no code with it: Python's zipfile
and Info-ZIP's unzip.

Runs PlatformZip.WritesTheArchivesTheHostReaderChecks of the platform suite under Wine with
ZORB_ZIP_ARCHIVES naming a fresh folder, then reads every archive it wrote: names, UTF-8 flag,
method, every entry's bytes (which also checks each CRC-32) and the end records; unzip tests
each archive and lists the names as a user would see them.

usage: check-zip-archives.py WINE PLATFORM_TESTS_EXE
"""
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from host_check import case_output, expect, suite_arguments, unzip  # noqa: E402

CASE = "PlatformZip.WritesTheArchivesTheHostReaderChecks"
FLAG_UTF8 = 0x800
END = b"PK\x05\x06"
ZIP64_END = b"PK\x06\x06"
ZIP64_LOCATOR = b"PK\x06\x07"


def repeated(name, count):
    return (name + "\n").encode("utf-8") * count


def noise(size):
    state, out = 2463534242, bytearray(size)
    for i in range(size):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out[i] = state & 0xFF
    return bytes(out)


def text_entry(name, count):
    return name, repeated(name, count)


def end_records(path):
    """The end record's fields and, when present, the ZIP64 end record's (the writer adds no comment)."""
    with open(path, "rb") as f:
        data = f.read()
    expect(data[-22:-18] == END, f"{path}: no end record in the last 22 bytes")
    _, _, disk_count, total, cd_size, cd_offset, _ = struct.unpack("<HHHHIIH", data[-18:])
    end = {"count": total, "disk_count": disk_count, "cd_size": cd_size, "cd_offset": cd_offset}
    if data[-42:-38] != ZIP64_LOCATOR:
        return end, None
    _, zip64_end_offset, disks = struct.unpack("<IQI", data[-38:-22])
    expect(disks == 1, f"{path}: ZIP64 locator counts {disks} disks")
    record = data[zip64_end_offset:zip64_end_offset + 56]
    expect(record[:4] == ZIP64_END, f"{path}: the ZIP64 locator does not point at the ZIP64 end record")
    size, _, needed, _, _, disk_count64, total64, cd_size64, cd_offset64 = struct.unpack("<QHHIIQQQQ", record[4:])
    expect(size == 44 and needed == 45, f"{path}: ZIP64 end record size {size}, version {needed}")
    return end, {"count": total64, "disk_count": disk_count64, "cd_size": cd_size64, "cd_offset": cd_offset64}


def check_entries(path, expected):
    if expected:
        code, output = unzip("-tq", path)
        expect(code == 0, f"{path}: unzip -t says\n{output}")
        code, output = unzip("-Z1", path)
        listed = output.splitlines()
        expect(listed == [name for name, _ in expected], f"{path}: unzip lists {listed[:8]}...")
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        names = [info.filename for info in infos]
        expect(names == [name for name, _ in expected], f"{path}: names {names[:8]}...")
        for info, (name, data) in zip(infos, expected):
            expect(info.flag_bits & FLAG_UTF8, f"{path}: {name} lacks the UTF-8 flag")
            expect(info.compress_type == zipfile.ZIP_DEFLATED, f"{path}: {name} is not deflated")
            expect(info.date_time[0] >= 2020, f"{path}: {name} dated {info.date_time}")
            content = archive.read(info)  # raises on a CRC mismatch
            expect(content == data, f"{path}: {name} holds {len(content)} other bytes")
        return {info.filename: info for info in infos}


def check_names(folder):
    path = os.path.join(folder, "names.zip")
    check_entries(path, [
        text_entry("Program/Zorb.exe", 2000),
        text_entry("Profiles/J\u00fcrgen/Zorb.ini", 50),
        text_entry("Program/Skins/\u041d\u043e\u0447\u044c.skin", 10),
        text_entry("Program/\u65e5\u672c/\U0001f3b5 Notes.txt", 3),
        ("Program/empty.dat", b""),
        ("Program/noise.bin", noise(700000)),
    ])
    _, zip64 = end_records(path)
    expect(zip64 is None, f"{path}: ZIP64 records in a small archive")


def check_many(folder):
    path = os.path.join(folder, "many.zip")
    count = 65540
    check_entries(path, [(f"Program/many/{i:05d}.txt", f"{i}\n".encode()) for i in range(count)])
    end, zip64 = end_records(path)
    expect(end["count"] == 0xFFFF, f"{path}: end record counts {end['count']}")
    expect(zip64 is not None and zip64["count"] == count and zip64["disk_count"] == count,
           f"{path}: ZIP64 end record {zip64}")


def check_zip64(folder):
    path = os.path.join(folder, "zip64.zip")
    infos = check_entries(path, [text_entry("small.txt", 1), ("big.bin", noise(5000)), text_entry("after.txt", 3)])
    expect(infos["small.txt"].extract_version == 20, f"{path}: small.txt needs version {infos['small.txt'].extract_version}")
    expect(infos["big.bin"].extract_version == 45, f"{path}: big.bin needs version {infos['big.bin'].extract_version}")
    # Under the lowered limit only these fields leave their headers for the ZIP64 extra field.
    big, after = infos["big.bin"], infos["after.txt"]
    expect(infos["small.txt"].extra == b"", f"{path}: small.txt has an extra field")
    expect(big.extra == struct.pack("<HHQQ", 1, 16, 5000, big.compress_size), f"{path}: big.bin extra {big.extra}")
    expect(after.header_offset > 5000 and after.extra == struct.pack("<HHQ", 1, 8, after.header_offset),
           f"{path}: after.txt at {after.header_offset}, extra {after.extra}")
    end, zip64 = end_records(path)
    expect(end["cd_offset"] == 0xFFFFFFFF and end["count"] == 3, f"{path}: end record {end}")
    expect(zip64 is not None and zip64["cd_offset"] > 5000 and zip64["count"] == 3, f"{path}: ZIP64 end record {zip64}")


def check_recovered(folder):
    check_entries(os.path.join(folder, "recovered.zip"), [text_entry("first.txt", 5), text_entry("last.txt", 5)])


def check_empty(folder):
    path = os.path.join(folder, "empty.zip")
    check_entries(path, [])
    expect(os.path.getsize(path) == 22, f"{path}: {os.path.getsize(path)} bytes")


def main():
    wine, tests = suite_arguments(__doc__)
    with case_output(wine, tests, CASE, "ZORB_ZIP_ARCHIVES", "zorb-zip-") as folder:
        for check in (check_names, check_many, check_zip64, check_recovered, check_empty):
            check(folder)
            print(f"ok {check.__name__[6:]}.zip")
    return 0


if __name__ == "__main__":
    sys.exit(main())
