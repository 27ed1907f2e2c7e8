"""The wheel of `cmake --build <build> --target wheel` as a Python user installs it: its
contents and metadata, pip's install into a fresh virtual environment of the CPython 3.12
(pip checks the RECORD's hashes), the module imported from another folder with nothing of
the build on any path, driving the simulated robot on "lo", and `pip uninstall` removing
every file it installed.

Environment: CMAKE_COMMAND, QUORVEL_BUILD_DIR, QUORVEL_SOURCE_DIR, QUORVEL_VERSION,
QUORVEL_SIM (the simulation of the build).
"""

import base64
import csv
import hashlib
import io
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

VERSION = os.environ.get("QUORVEL_VERSION", "")
WHEEL_NAME = f"quorvel_api-{VERSION}-cp312-cp312-linux_x86_64.whl"
DIST_INFO = f"quorvel_api-{VERSION}.dist-info"
SDK_LIBRARIES = ["common", "ddscxx", "msg", "log", "dds", "robot", "driver", "recorder"]
CLEAN_ENV = {"PATH": "/usr/local/bin:/usr/bin:/bin", "PIP_DISABLE_PIP_VERSION_CHECK": "1",
             "PYTHONNOUSERSITE": "1", "PYTHONDONTWRITEBYTECODE": "1"}

# Holds the pose the robot is in for a second, as a user's program would.
DRIVE = """
import sys, time
import quorvel_api
print("module:", quorvel_api.__file__)
print("version:", quorvel_api.__version__)
driver = quorvel_api.QuorvelDriver("lo", 2000)
driver.initialize()
if not driver.wait_for_state(5.0):
    sys.exit("no state from the simulation")
command = quorvel_api.MotorCommand()
command.q_setpoint = driver.get_motor_state().q
command.stiffness = [40.0] * 12
command.damping = [2.0] * 12
driver.update_command(command)
driver.initialize_thread()
time.sleep(1)
driver.stop_thread()
print("state samples:", driver.state_count())
"""
SIM_SUMMARY = re.compile(r"commands received (\d+), bad CRC (\d+)")


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=240, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


class WheelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build_dir = pathlib.Path(os.environ["QUORVEL_BUILD_DIR"])
        run([os.environ["CMAKE_COMMAND"], "--build", str(build_dir), "--target", "wheel"])
        cls.wheel = build_dir / "dist" / WHEEL_NAME
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="quorvel_wheel_"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        with zipfile.ZipFile(cls.wheel) as wheel:
            cls.entries = {name: wheel.read(name) for name in wheel.namelist()}
            cls.modes = {info.filename: info.external_attr >> 16 for info in wheel.infolist()}
        # A virtual environment of the interpreter the tests run on, with its own pip.
        cls.venv = cls.work / "venv"
        run([sys.executable, "-m", "venv", str(cls.venv)], env=CLEAN_ENV)
        cls.python = str(cls.venv / "bin/python")
        cls.site = pathlib.Path(run([cls.python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                                    env=CLEAN_ENV).strip())
        cls.before = cls.files_below(cls.venv)
        cls.install = subprocess.run([cls.python, "-m", "pip", "install", "--no-index", str(cls.wheel)],
                                     capture_output=True, text=True, env=CLEAN_ENV, timeout=240)

    @staticmethod
    def files_below(folder):
        return {str(path.relative_to(folder)) for path in folder.rglob("*") if not path.is_dir()}

    def test_the_wheel_holds_the_module_its_libraries_our_status_package_and_the_stub(self):
        expected = {f"quorvel_api.cpython-312-x86_64-linux-gnu.so",
                    "pybind11_abseil/__init__.py", "pybind11_abseil/status.py",
                    "quorvel_api-stubs/__init__.pyi", "quorvel_api-stubs/py.typed",
                    f"{DIST_INFO}/METADATA", f"{DIST_INFO}/WHEEL", f"{DIST_INFO}/RECORD",
                    f"{DIST_INFO}/top_level.txt"}
        expected |= {f"quorvel_api.libs/libquorvel_{name}.so.0" for name in SDK_LIBRARIES}
        self.assertEqual(set(self.entries), expected)
        for name, mode in self.modes.items():
            self.assertEqual(mode, 0o755 if name.endswith((".so", ".so.0")) else 0o644, name)

    def test_wheel_and_metadata_name_the_distribution_version_and_tag(self):
        wheel = self.entries[f"{DIST_INFO}/WHEEL"].decode()
        self.assertIn("Wheel-Version: 1.0\n", wheel)
        self.assertIn("Root-Is-Purelib: false\n", wheel)
        self.assertIn("Tag: cp312-cp312-linux_x86_64\n", wheel)
        metadata = self.entries[f"{DIST_INFO}/METADATA"].decode()
        for line in ("Metadata-Version: 2.1", "Name: quorvel-api", f"Version: {VERSION}",
                     "Requires-Python: ==3.12.*"):
            self.assertIn(line + "\n", metadata)

    def test_record_lists_every_other_file_with_its_hash_and_size(self):
        rows = list(csv.reader(io.StringIO(self.entries[f"{DIST_INFO}/RECORD"].decode())))
        self.assertEqual(sorted(row[0] for row in rows), sorted(self.entries))
        for path, hash_text, size in rows:
            if path == f"{DIST_INFO}/RECORD":
                self.assertEqual((hash_text, size), ("", ""))
            else:
                self.assertEqual(hash_text, digest(self.entries[path]), path)
                self.assertEqual(int(size), len(self.entries[path]), path)

    def test_the_binaries_find_each_other_inside_the_wheel_only(self):
        for name, data in self.entries.items():
            if not name.endswith((".so", ".so.0")):
                continue
            path = self.work / "elf" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            dynamic = run(["readelf", "-d", str(path)])
            runpath = re.search(r"\((?:RUNPATH|RPATH)\).*\[(.*)\]", dynamic).group(1)
            self.assertEqual(runpath, "$ORIGIN/quorvel_api.libs" if name.endswith(".so") else "$ORIGIN", name)
            for tree in (os.environ["QUORVEL_BUILD_DIR"], os.environ["QUORVEL_SOURCE_DIR"]):
                self.assertNotIn(tree.encode(), data, f"{name} names {tree}")

    def test_pip_installs_the_wheel_into_a_fresh_environment(self):
        self.assertEqual(self.install.returncode, 0, self.install.stdout + self.install.stderr)
        show = run([self.python, "-m", "pip", "show", "quorvel-api"], env=CLEAN_ENV)
        self.assertIn(f"Version: {VERSION}\n", show)

    def test_the_installed_module_drives_the_simulated_robot_from_another_folder(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        folder = self.work / "elsewhere"
        folder.mkdir(exist_ok=True)
        sim = subprocess.Popen([os.environ["QUORVEL_SIM"], "--interface", "lo", "--duration", "60"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            driver = subprocess.run([self.python, "-c", DRIVE], capture_output=True, text=True,
                                    env=CLEAN_ENV, cwd=folder, timeout=120)
        finally:
            sim.send_signal(signal.SIGINT)
            sim_output, _ = sim.communicate(timeout=30)
        self.assertEqual(driver.returncode, 0, driver.stdout + driver.stderr)
        self.assertIn(f"module: {self.site}/quorvel_api.cpython-312-x86_64-linux-gnu.so\n", driver.stdout)
        self.assertIn(f"version: {VERSION}\n", driver.stdout)
        self.assertRegex(driver.stdout, r"state samples: [1-9]\d*")
        received, bad_crc = map(int, SIM_SUMMARY.search(sim_output).groups())
        self.assertGreater(received, 0, sim_output)
        self.assertEqual(bad_crc, 0, sim_output)

    def test_the_module_loads_the_wheels_libraries(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        maps = run([self.python, "-c", "import quorvel_api; print(open('/proc/self/maps').read())"],
                   env=CLEAN_ENV, cwd=self.work)
        loaded = set(re.findall(r"(/\S*libquorvel_\w+\.so[.\d]*)$", maps, re.MULTILINE))
        self.assertEqual(loaded, {f"{self.site}/quorvel_api.libs/libquorvel_{name}.so.0" for name in SDK_LIBRARIES})

    def test_z_pip_uninstall_removes_every_file_it_installed(self):
        # Runs last (by name): the other cases use the installed package.
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        run([self.python, "-c", "import quorvel_api, pybind11_abseil.status"],
            env=dict(CLEAN_ENV, PYTHONDONTWRITEBYTECODE=""), cwd=self.work)  # leaves __pycache__
        run([self.python, "-m", "pip", "uninstall", "--yes", "quorvel-api"], env=CLEAN_ENV)
        after = self.files_below(self.venv)
        self.assertEqual(sorted(after - self.before), [])
        self.assertEqual(sorted(self.before - after), [])


if __name__ == "__main__":
    unittest.main()
