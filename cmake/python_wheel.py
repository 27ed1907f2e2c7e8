"""Assembles the wheel of the quorvel-api distribution from the wheel format (a zip with a
dist-info folder holding WHEEL, METADATA and RECORD), with the standard library only: no
Python build backend is packaged for CPython 3.12 here.

    python3.12 python_wheel.py --version V --tag cp312-cp312-linux_x86_64 --out DIR
        --module MODULE.so --libraries LIBDIR SOURCE=PATH...

The module goes to the top of the wheel; the SDK libraries it needs (its DT_NEEDED entries
found in LIBDIR, and theirs) go to quorvel_api.libs/ under their SONAMEs; each SOURCE file
goes to PATH in the wheel. Writes DIR/quorvel_api-V-TAG.whl and prints its path.
"""

import argparse
import base64
import csv
import hashlib
import io
import os
import pathlib
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_dist_info import METADATA, TOP_LEVEL  # noqa: E402

DISTRIBUTION = "quorvel_api"
LIBRARY_DIR = "quorvel_api.libs"
# Entries get this time, so that one build gives the same bytes each time.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)
DT_NEEDED = 1
SHT_DYNAMIC = 6


def needed_libraries(path):
    """The DT_NEEDED names of a 64-bit little-endian ELF file."""
    data = pathlib.Path(path).read_bytes()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise SystemExit(f"{path}: not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = []
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != SHT_DYNAMIC:
            continue
        strings_offset = sections[link][4]
        for entry in range(offset, offset + size, entsize):
            tag, value = struct.unpack_from("<qQ", data, entry)
            if tag == DT_NEEDED:
                end = data.index(b"\0", strings_offset + value)
                names.append(data[strings_offset + value:end].decode())
    return names


def bundled_libraries(module, library_dir):
    """SONAME -> file for every library of library_dir that the module loads, directly or
    through another of them."""
    found, pending = {}, [module]
    while pending:
        for name in needed_libraries(pending.pop()):
            candidate = pathlib.Path(library_dir) / name
            if name not in found and candidate.exists():
                found[name] = candidate.resolve()
                pending.append(found[name])
    return found


def record_row(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [path, f"sha256={digest}", str(len(data))]


def add(wheel, path, data, executable=False):
    info = zipfile.ZipInfo(path, ZIP_TIME)
    info.external_attr = (0o755 if executable else 0o644) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    wheel.writestr(info, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--tag", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--libraries", required=True)
    parser.add_argument("files", nargs="*", metavar="SOURCE=PATH")
    args = parser.parse_args()

    dist_info = f"{DISTRIBUTION}-{args.version}.dist-info"
    contents = [(os.path.basename(args.module), pathlib.Path(args.module).read_bytes(), True)]
    libraries = bundled_libraries(args.module, args.libraries)
    if not libraries:
        raise SystemExit(f"{args.module} loads no library of {args.libraries}")
    for soname, source in sorted(libraries.items()):
        contents.append((f"{LIBRARY_DIR}/{soname}", source.read_bytes(), True))
    for pair in args.files:
        source, _, path = pair.partition("=")
        contents.append((path, pathlib.Path(source).read_bytes(), False))
    wheel_text = ("Wheel-Version: 1.0\nGenerator: quorvel-sdk python_wheel.py\n"
                  f"Root-Is-Purelib: false\nTag: {args.tag}\n")
    for name, text in (("METADATA", METADATA.format(version=args.version)), ("WHEEL", wheel_text),
                       ("top_level.txt", TOP_LEVEL)):
        contents.append((f"{dist_info}/{name}", text.encode(), False))

    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    writer.writerows(record_row(path, data) for path, data, _ in contents)
    writer.writerow([f"{dist_info}/RECORD", "", ""])

    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    wheel_path = out / f"{DISTRIBUTION}-{args.version}-{args.tag}.whl"
    partial = wheel_path.with_suffix(".whl.partial")
    with zipfile.ZipFile(partial, "w") as wheel:
        for path, data, executable in contents:
            add(wheel, path, data, executable)
        add(wheel, f"{dist_info}/RECORD", record.getvalue().encode())
    partial.replace(wheel_path)
    print(wheel_path)


if __name__ == "__main__":
    main()
