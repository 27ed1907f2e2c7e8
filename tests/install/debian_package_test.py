"""The Debian package of `cpack -G DEB`: its control fields, a Depends that names only
runtime packages (those a robot computer installs from apt, no development package), and
contents that hold the SDK under /usr and the Python package in its configured folder,
with nothing else.

Environment: CPACK_COMMAND, QUORVEL_BUILD_DIR, and as configured QUORVEL_PYTHON_INSTALL_DIR,
QUORVEL_LIBDIR, QUORVEL_VERSION.
"""

import csv
import os
import pathlib
import re
import shutil
import subprocess
import sysconfig
import tempfile
import unittest

PREFIX = "usr"
LIBRARIES = ["common", "ddscxx", "msg", "recorder", "log", "dds", "robot", "driver"]
# The shared libraries that quorvel_sim, the recorder's programs and the Python module load,
# by the Debian package that ships each: glibc, the C++ runtime, the DDS C library, Abseil,
# MuJoCo, zstd.
RUNTIME_PACKAGES = [r"libc6", r"libstdc\+\+6", r"libgcc-s1", r"libddsc\d\w*", r"libabsl\d+", r"libmujoco[\d.]+",
                    r"libzstd1"]


def run(command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=240)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def package_names(field):
    """The package names of a relationship field such as Depends, without versions."""
    return [re.match(r"\s*([^\s(]+)", item).group(1) for item in field.split(",") if item.strip()]


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = pathlib.Path(tempfile.mkdtemp(prefix="quorvel_deb_"))
        cls.addClassCleanup(shutil.rmtree, work, ignore_errors=True)
        run([os.environ["CPACK_COMMAND"], "-G", "DEB", "--config",
             os.path.join(os.environ["QUORVEL_BUILD_DIR"], "CPackConfig.cmake"), "-B", str(work)])
        packages = list(work.glob("*.deb"))
        if len(packages) != 1:
            raise AssertionError(f"cpack made {packages}, not one package")
        cls.package = str(packages[0])
        cls.contents = {line.split()[-1].removeprefix("./") for line in
                        run(["dpkg-deb", "--contents", cls.package]).splitlines()}
        cls.unpacked = work / "unpacked"
        run(["dpkg-deb", "--extract", cls.package, str(cls.unpacked)])
        python_dir = os.environ["QUORVEL_PYTHON_INSTALL_DIR"]
        cls.python_dir = os.path.join(PREFIX, python_dir) if not os.path.isabs(python_dir) else python_dir.lstrip("/")
        cls.libdir = f"{PREFIX}/{os.environ['QUORVEL_LIBDIR']}"

    def field(self, name):
        return run(["dpkg-deb", "--field", self.package, name]).strip()

    def test_control_fields_name_the_sdk(self):
        self.assertEqual(self.field("Package"), "quorvel-sdk")
        self.assertEqual(self.field("Version"), os.environ["QUORVEL_VERSION"])
        self.assertEqual(self.field("Architecture"), run(["dpkg", "--print-architecture"]).strip())

    def test_depends_names_the_runtime_packages_and_no_development_package(self):
        depends = package_names(self.field("Depends"))
        for expected in RUNTIME_PACKAGES:
            self.assertTrue(any(re.fullmatch(expected, name) for name in depends), f"{expected} in {depends}")
        for name in depends:
            self.assertFalse(name.endswith("-dev"), f"Depends names the development package {name}")
            installed = subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", name],
                                       capture_output=True, text=True)
            self.assertEqual(installed.stdout, "install ok installed", f"{name} is no package of this machine")
        # What find_package(QuorvelSDK) needs for C++ is recommended, without versions.
        self.assertEqual(package_names(self.field("Recommends")),
                         ["cyclonedds-dev", "libabsl-dev", "rapidjson-dev", "libzstd-dev"])
        self.assertNotIn("(", self.field("Recommends"))

    def test_contents_hold_the_sdk_the_simulation_the_examples_and_the_python_package(self):
        expected = [f"{PREFIX}/bin/quorvel_sim",
                    f"{PREFIX}/bin/quorvel_record",
                    f"{PREFIX}/bin/quorvel_plot",
                    f"{PREFIX}/include/quorvel/recorder/recorder.hpp",
                    f"{PREFIX}/share/quorvel-sdk/model/quadruped.xml",
                    f"{PREFIX}/include/quorvel/driver/quorvel_driver.hpp",
                    f"{PREFIX}/include/quorvel/robot/channel/channel_factory.hpp",
                    f"{PREFIX}/include/quorvel/common/dds/dds_entity.hpp",
                    f"{PREFIX}/include/quorvel/common/log/log_decl.hpp",
                    f"{PREFIX}/include/quorvel/common/any.hpp",
                    f"{PREFIX}/include/quorvel_kesh/msg/dds_/LowCmd_.hpp",
                    f"{PREFIX}/include/quorvel_kesh/msg/dds_/LowCmd_.h",
                    f"{PREFIX}/include/ddscxx/dds.hpp",
                    f"{self.libdir}/cmake/QuorvelSDK/QuorvelSDKConfig.cmake",
                    f"{self.libdir}/cmake/QuorvelSDK/QuorvelSDKConfigVersion.cmake",
                    f"{self.libdir}/cmake/QuorvelSDK/QuorvelSDKTargets.cmake",
                    f"{self.libdir}/pkgconfig/quorvel-sdk.pc",
                    f"{PREFIX}/share/quorvel-sdk/examples/stand_up.py",
                    f"{PREFIX}/share/quorvel-sdk/examples/dds_parameter.json",
                    f"{PREFIX}/share/quorvel-sdk/examples/cpp/CMakeLists.txt",
                    f"{PREFIX}/share/quorvel-sdk/examples/cpp/hold_pose.cpp"]
        expected += [f"{self.libdir}/libquorvel_{name}.a" for name in LIBRARIES]
        expected += [f"{self.python_dir}/{name}" for name in self.python_files()]
        for path in expected:
            self.assertIn(path, self.contents)
        for path in self.contents:
            if path and not path.endswith("/"):
                self.assertTrue(path.startswith((PREFIX + "/", self.python_dir + "/")), f"{path} is out of place")
                self.assertNotRegex(path, r"_test\b|robot_peer|CMakeFiles|_bench", "a build product of ours")

    def test_the_python_record_lists_every_python_file_of_the_package(self):
        python_dir = self.unpacked / self.python_dir
        with open(python_dir / f"quorvel_api-{os.environ['QUORVEL_VERSION']}.dist-info/RECORD") as record:
            recorded = sorted(row[0] for row in csv.reader(record))
        shipped = sorted(str(path.relative_to(python_dir)) for path in python_dir.rglob("*") if path.is_file())
        self.assertEqual(recorded, shipped)

    @staticmethod
    def python_files():
        dist_info = f"quorvel_api-{os.environ['QUORVEL_VERSION']}.dist-info"
        return ["quorvel_api" + sysconfig.get_config_var("EXT_SUFFIX"),
                "pybind11_abseil/__init__.py", "pybind11_abseil/status.py",
                "quorvel_api-stubs/__init__.pyi", "quorvel_api-stubs/py.typed",
                f"{dist_info}/METADATA", f"{dist_info}/RECORD", f"{dist_info}/INSTALLER", f"{dist_info}/top_level.txt"]


if __name__ == "__main__":
    unittest.main()
