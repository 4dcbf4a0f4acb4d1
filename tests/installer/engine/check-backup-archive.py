#!/usr/bin/env python3
"""Reads the prepare action's backup archive with two readers that share no code with the
installer: Python's zipfile and Info-ZIP's unzip.

Runs SetupProductZorbActions.AnUpdateArchivesTheInstallationAndProfilesThenKeepsTheUsersFolders
of the engine suite under Wine with ZORB_BACKUP_ARCHIVES naming a fresh folder; the case copies
the archive it made there. Then checks the archive's name, that unzip tests it clean, and every
entry: its name (profiles first, the program after them, no cache file and nothing of the backup
folder), the UTF-8 flag, deflate, and its bytes (which also checks each CRC-32). Each file the
case wrote holds its own path relative to its folder and a line break; the program's Zorb.ini
holds its version, and its uninstaller and the uninstaller's package (which mark the folder as an
installation) are empty.

usage: check-backup-archive.py WINE ENGINE_TESTS_EXE
"""
import os
import re
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from host_check import case_output, expect, suite_arguments, unzip  # noqa: E402

CASE = "SetupProductZorbActions.AnUpdateArchivesTheInstallationAndProfilesThenKeepsTheUsersFolders"
NAME = re.compile(r"z Before install 6\.02 \[\d{4}\.\d{2}\.\d{2} \d{2}-\d{2}-\d{2}\]\.zip")
FLAG_UTF8 = 0x800
ZORB_INI = b"[System]\r\nVersion=5400\r\n"
PROFILE = ["Zorb.ini", "Playlists/Favourites.zpl"]
UNINSTALLER = ["Uninstall.exe", "Uninstall.dat"]
PROGRAM = UNINSTALLER + ["Zorb.ini", "Zorb.exe", "Readme.txt", "libVorbis.dll", "libwebp.dll", "Icons/Track.ico",
           "Skins/Classic.skin", "Plugins/Echo/Echo.ini", "Plugins/Winamp/in_zorb.dll",
           "Plugins/Waveform/Waveform.dll", "Presets/\u041a\u043e\u043d\u0446\u0435\u0440\u0442.eq",
           "System/libsoxr.dll", "System/Data/Genres.txt"]


def expected_bytes(name, relative):
    if name == "Program/Zorb.ini":
        return ZORB_INI
    if name in ("Program/" + n for n in UNINSTALLER):
        return b""
    return (relative.replace("/", "\\") + "\n").encode("utf-8")


def check(path):
    code, output = unzip("-tq", path)
    expect(code == 0, f"unzip -t says\n{output}")
    code, output = unzip("-Z1", path)
    listed = output.splitlines()
    with zipfile.ZipFile(path) as archive:
        names = [info.filename for info in archive.infolist()]
        expect(listed == names, f"unzip lists {listed}, zipfile {names}")
        profiles = [n for n in names if n.startswith("Profiles/bob/")]
        program = [n for n in names if n.startswith("Program/")]
        expect(names == profiles + program, f"profiles first, then the program: {names}")
        expect(sorted(profiles) == sorted("Profiles/bob/" + n for n in PROFILE), f"profile entries {profiles}")
        expect(sorted(program) == sorted("Program/" + n for n in PROGRAM), f"program entries {program}")
        for info in archive.infolist():
            expect(info.flag_bits & FLAG_UTF8, f"{info.filename} lacks the UTF-8 flag")
            expect(info.compress_type == zipfile.ZIP_DEFLATED, f"{info.filename} is not deflated")
            relative = info.filename.split("/", 2)[2] if info.filename.startswith("Profiles/") else info.filename[8:]
            content = archive.read(info)  # raises on a CRC mismatch
            expect(content == expected_bytes(info.filename, relative), f"{info.filename} holds {content!r}")


def main():
    wine, tests = suite_arguments(__doc__)
    with case_output(wine, tests, CASE, "ZORB_BACKUP_ARCHIVES", "zorb-backup-") as folder:
        archives = os.listdir(folder)
        expect(len(archives) == 1 and NAME.fullmatch(archives[0]), f"archives {archives}")
        check(os.path.join(folder, archives[0]))
        print(f"ok {archives[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
