#!/usr/bin/env python3
"""Zips the page's folder reproducibly: web-zip.py FOLDER ZIP [TOP]

Entries are sorted, each file's time is SOURCE_DATE_EPOCH (or the last commit's time, or
1980-01-01 outside a git tree), permissions are fixed, so the same page makes the same bytes.
TOP, when given, is the folder the entries unpack into.
"""
import os
import subprocess
import sys
import time
import zipfile

# The earliest time a zip entry can hold.
ZIP_EPOCH = 315532800


def build_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        try:
            epoch = subprocess.run(["git", "log", "-1", "--format=%ct"], check=True,
                                   capture_output=True, text=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            epoch = ""
    seconds = int(epoch) if epoch.isdigit() else ZIP_EPOCH
    return time.gmtime(max(seconds, ZIP_EPOCH))[:6]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[0])
    folder, archive = sys.argv[1], sys.argv[2]
    top = sys.argv[3].strip("/") + "/" if len(sys.argv) == 4 else ""
    stamp = build_time()
    names = sorted(name for name in os.listdir(folder)
                   if os.path.isfile(os.path.join(folder, name)))
    partial = archive + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as zip_file:
        for name in names:
            entry = zipfile.ZipInfo(top + name, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the permissions below are read
            entry.external_attr = 0o100644 << 16
            with open(os.path.join(folder, name), "rb") as source:
                zip_file.writestr(entry, source.read())
    os.replace(partial, archive)


if __name__ == "__main__":
    main()
