"""Writes the dist-info folder of the quorvel-api distribution into a site-packages folder
that `cmake --install` has just filled, so that pip shows the package and uninstalls it.

    python3.12 python_dist_info.py SITE_DIR VERSION FILE...

Each FILE is an installed file, relative to SITE_DIR. RECORD lists them, with their hashes,
and the dist-info files themselves.
"""

import base64
import csv
import hashlib
import pathlib
import shutil
import sys

METADATA = """\
Metadata-Version: 2.1
Name: quorvel-api
Version: {version}
Summary: Drives the twelve leg motors of the Quorvel quadruped over DDS
Requires-Python: ==3.12.*
Description-Content-Type: text/plain

The Python module quorvel_api drives the twelve leg motors of the Quorvel quadruped over DDS:
a control thread of the driver publishes the clamped joint commands once per control period,
and the newest motor, IMU and foot-force state is read back. It loads the DDS library
(CycloneDDS 0.10) and Abseil of the system: on Debian 12, the packages libddsc0debian and
libabsl20220623.
"""
TOP_LEVEL = "pybind11_abseil\nquorvel_api\n"


def record_row(site_dir, relative_path):
    data = (site_dir / relative_path).read_bytes()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [relative_path, f"sha256={digest}", str(len(data))]


def main(site_dir, version, installed_files):
    site_dir = pathlib.Path(site_dir)
    dist_info_name = f"quorvel_api-{version}.dist-info"
    # Another version's record describes files that this installation has just replaced.
    for stale in site_dir.glob("quorvel_api-*.dist-info"):
        if stale.is_dir() and stale.name != dist_info_name:
            shutil.rmtree(stale)
    dist_info = site_dir / dist_info_name
    dist_info.mkdir(exist_ok=True)
    contents = {"METADATA": METADATA.format(version=version), "INSTALLER": "cmake\n",
                "top_level.txt": TOP_LEVEL}
    for name, text in contents.items():
        (dist_info / name).write_text(text)
    listed = list(installed_files) + [f"{dist_info_name}/{name}" for name in contents]
    with open(dist_info / "RECORD", "w", newline="") as record:
        writer = csv.writer(record, lineterminator="\n")
        writer.writerows(record_row(site_dir, path) for path in listed)
        writer.writerow([f"{dist_info_name}/RECORD", "", ""])


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
