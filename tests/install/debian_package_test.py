"""The Debian packages of `cpack -G DEB`: one per component (the shared libraries, the
development files, the simulated robot), each passing lintian without an error, with its
copyright, changelog and extended description, stripped and hardened binaries in the
multiarch folders, and no Python module. Installed with `apt-get install ./<package>.deb`
(as root, when none of them is installed yet), C++ programs built with gcc and with clang 14
against them alone link to the .so.0 libraries and drive the installed simulation on "lo";
`apt-get purge` then leaves nothing of them behind.

Environment: CPACK_COMMAND, CMAKE_COMMAND, QUORVEL_BUILD_DIR, QUORVEL_SOURCE_DIR,
QUORVEL_LIBDIR, QUORVEL_VERSION.
"""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

VERSION = os.environ.get("QUORVEL_VERSION", "")
LIBDIR = "usr/" + os.environ.get("QUORVEL_LIBDIR", "")
RUNTIME, DEV, SIM, TOOLS = "libquorvel-sdk0", "libquorvel-sdk-dev", "quorvel-sim", "quorvel-tools"
LIBRARIES = ["common", "ddscxx", "msg", "log", "dds", "robot", "driver", "recorder"]
# (package, Depends that must be there as regular expressions, Depends that must not)
DEPENDS = [
    (RUNTIME, [r"libc6", r"libstdc\+\+6", r"libgcc-s1", r"libddsc\d\w*", r"libabsl\d+"], [r"libmujoco.*", r".*-dev"]),
    (DEV, [re.escape(RUNTIME), r"cyclonedds-dev", r"libabsl-dev"], [r"libmujoco.*", r"rapidjson-dev"]),
    (SIM, [re.escape(RUNTIME), r"libmujoco[\d.]+", r"libddsc\d\w*"], [r".*-dev"]),
    (TOOLS, [re.escape(RUNTIME), r"libddsc\d\w*"], [r"libmujoco.*", r".*-dev"]),
]
CONTENTS = {
    RUNTIME: [f"{LIBDIR}/libquorvel_{name}.so.0" for name in LIBRARIES]
             + [f"{LIBDIR}/libquorvel_{name}.so.{VERSION}" for name in LIBRARIES],
    DEV: [f"{LIBDIR}/libquorvel_{name}.so" for name in LIBRARIES]
         + ["usr/include/quorvel/version.hpp", "usr/include/quorvel/driver/quorvel_driver.hpp",
            "usr/include/quorvel/robot/channel/channel_factory.hpp", "usr/include/quorvel/common/any.hpp",
            "usr/include/quorvel_kesh/msg/dds_/LowCmd_.hpp", "usr/include/quorvel_kesh/msg/dds_/LowCmd_.h",
            "usr/include/ddscxx/dds.hpp", f"{LIBDIR}/cmake/QuorvelSDK/QuorvelSDKConfig.cmake",
            f"{LIBDIR}/cmake/QuorvelSDK/QuorvelSDKConfigVersion.cmake",
            f"{LIBDIR}/cmake/QuorvelSDK/QuorvelSDKTargets.cmake", f"{LIBDIR}/pkgconfig/quorvel-sdk.pc",
            "usr/share/quorvel-sdk/examples/cpp/hold_pose.cpp"],
    TOOLS: ["usr/bin/quorvel_record", "usr/bin/quorvel_plot", "usr/share/man/man1/quorvel_record.1.gz",
            "usr/share/man/man1/quorvel_plot.1.gz"],
    SIM: ["usr/bin/quorvel_sim", "usr/share/quorvel-sdk/model/quadruped.xml", "usr/share/man/man1/quorvel_sim.1.gz",
          f"{LIBDIR}/cmake/QuorvelSDK/QuorvelSDKSimTargets.cmake"],
}
SIM_SUMMARY = re.compile(r"commands received (\d+), bad CRC (\d+)")

# Builds with the compiler given and no C++ standard of its own: the SDK's targets ask for
# C++17. Checks the version and that an unknown component fails.
CONSUMER_CMAKE = """
cmake_minimum_required(VERSION 3.25)
project(quorvel_consumer LANGUAGES CXX)
find_package(QuorvelSDK {version} EXACT CONFIG REQUIRED COMPONENTS driver robot)
if(NOT QuorvelSDK_VERSION STREQUAL "{version}")
  message(FATAL_ERROR "QuorvelSDK_VERSION is '${{QuorvelSDK_VERSION}}'")
endif()
find_package(QuorvelSDK CONFIG QUIET COMPONENTS no_such_component)
if(QuorvelSDK_FOUND)
  message(FATAL_ERROR "an unknown component was found")
endif()
add_executable(consumer consumer.cpp)
target_link_libraries(consumer PRIVATE QuorvelSDK::driver QuorvelSDK::robot)
"""
CONSUMER_SOURCE = """
#include <cstdio>
#include "quorvel/driver/quorvel_driver.hpp"
#include "quorvel/robot/channel/channel_publisher.hpp"
#include "quorvel/version.hpp"
#include "quorvel_kesh/msg/dds_/LowCmd_.hpp"

static_assert(QUORVEL_VERSION == QUORVEL_VERSION_MAJOR * 10000 + QUORVEL_VERSION_MINOR * 100 + QUORVEL_VERSION_PATCH);

int main(int argc, char** argv) {
  std::printf("version %s\\n", QUORVEL_VERSION_STRING);
  QuorvelDriver driver(argc > 1 ? argv[1] : "lo", 2000);
  driver.initialize();
  quorvel::robot::ChannelPublisher<quorvel_kesh::msg::dds_::LowCmd_> publisher("rt/consumer");
  publisher.InitChannel();
  std::printf("initialized\\n");
  return 0;
}
"""


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=280, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def package_names(field):
    """The package names of a relationship field such as Depends, without versions."""
    return [re.match(r"\s*([^\s(]+)", item).group(1) for item in field.split(",") if item.strip()]


def installed(package):
    status = subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", package],
                            capture_output=True, text=True).stdout
    return status == "install ok installed"


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="quorvel_deb_"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        run([os.environ["CPACK_COMMAND"], "-G", "DEB", "--config",
             os.path.join(os.environ["QUORVEL_BUILD_DIR"], "CPackConfig.cmake"), "-B", str(cls.work)])
        cls.packages = {}
        for deb in cls.work.glob("*.deb"):
            name = run(["dpkg-deb", "--field", str(deb), "Package"]).strip()
            cls.packages[name] = str(deb)
        cls.contents = {}
        for name, deb in cls.packages.items():
            unpacked = cls.work / "unpacked" / name
            unpacked.mkdir(parents=True)
            run(["dpkg-deb", "--extract", deb, str(unpacked)])
            cls.contents[name] = {str(path.relative_to(unpacked)) for path in unpacked.rglob("*")
                                  if not path.is_dir()}
        print("\n".join(f"{pathlib.Path(deb).name}: {os.path.getsize(deb)} bytes"
                        for deb in cls.packages.values()), file=sys.stderr)

    def field(self, package, name):
        return run(["dpkg-deb", "--field", self.packages[package], name]).strip()

    def test_cpack_makes_one_package_per_component(self):
        self.assertEqual(sorted(self.packages), sorted([RUNTIME, DEV, SIM, TOOLS]))
        for package, deb in self.packages.items():
            self.assertEqual(pathlib.Path(deb).name, f"{package}_{VERSION}_amd64.deb")

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--no-tag-display-limit", *self.packages.values()],
                                capture_output=True, text=True, timeout=280)
        print(result.stdout, result.stderr, file=sys.stderr)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [])
        self.assertNotIn(result.returncode, (1,) if errors else (1, 2), result.stderr)

    def test_control_fields(self):
        for package in self.packages:
            with self.subTest(package=package):
                self.assertEqual(self.field(package, "Version"), VERSION)
                self.assertEqual(self.field(package, "Architecture"), "amd64")
                self.assertEqual(self.field(package, "Source"), "quorvel-sdk")
                description = self.field(package, "Description").splitlines()
                self.assertGreaterEqual(len(description), 3, "no extended description")

    def test_depends_name_what_each_package_loads_and_only_the_simulation_needs_mujoco(self):
        for package, required, forbidden in DEPENDS:
            with self.subTest(package=package):
                depends = self.field(package, "Depends")
                names = package_names(depends)
                for expected in required:
                    self.assertTrue(any(re.fullmatch(expected, name) for name in names), f"{expected} in {names}")
                for name in names:
                    self.assertFalse(any(re.fullmatch(pattern, name) for pattern in forbidden), name)
                    if name != RUNTIME:
                        self.assertTrue(installed(name), f"{name} is no package of this machine")
                if package != RUNTIME:
                    self.assertIn(f"{RUNTIME} (= {VERSION})", depends)

    def test_contents_hold_each_component_with_its_documents_and_no_python_module(self):
        for package, expected in CONTENTS.items():
            with self.subTest(package=package):
                contents = self.contents[package]
                for path in expected + [f"usr/share/doc/{package}/copyright",
                                        f"usr/share/doc/{package}/changelog.gz"]:
                    self.assertIn(path, contents)
                for path in contents:
                    self.assertTrue(path.startswith("usr/"), path)
                    self.assertNotRegex(path, r"site-packages|dist-packages|\.pyi$|cpython|pybind11_abseil|\.a$",
                                        "the wheel serves Python; the libraries are shared")
                    self.assertNotRegex(path, r"_test\b|robot_peer|CMakeFiles|_bench", "a build product of ours")
                    self.assertNotRegex(path, r"^usr/lib/libquorvel", "outside the multiarch folder")

    def test_binaries_are_stripped_hardened_and_name_no_folder_of_the_build(self):
        for package in self.packages:
            root = self.work / "unpacked" / package
            for path in sorted(self.contents[package]):
                file = root / path
                if file.is_symlink() or file.read_bytes()[:4] != b"\x7fELF":
                    continue
                with self.subTest(binary=path):
                    self.assertIn(", stripped", run(["file", str(file)]))
                    dynamic = run(["readelf", "--dynamic", "--program-headers", "--wide", str(file)])
                    self.assertIn("GNU_RELRO", dynamic)
                    self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags: NOW")
                    data = file.read_bytes()
                    for tree in (os.environ["QUORVEL_SOURCE_DIR"], os.environ["QUORVEL_BUILD_DIR"]):
                        self.assertNotIn(tree.encode(), data)

    def test_each_package_protects_the_stack_of_its_code(self):
        # A library without a local array (the message types) calls no stack check: per
        # package, not per binary.
        for package in self.packages:
            root = self.work / "unpacked" / package
            imports = [run(["nm", "-D", "--undefined-only", str(root / path)]) for path in self.contents[package]
                       if not (root / path).is_symlink() and (root / path).read_bytes()[:4] == b"\x7fELF"]
            if imports:
                self.assertTrue(any("__stack_chk_fail" in text for text in imports), package)

    def test_headers_and_cmake_files_name_no_folder_of_the_build(self):
        root = self.work / "unpacked" / DEV
        for path in self.contents[DEV]:
            if path.endswith((".h", ".hpp", ".cmake", ".pc")):
                text = (root / path).read_text()
                for tree in (os.environ["QUORVEL_SOURCE_DIR"], os.environ["QUORVEL_BUILD_DIR"]):
                    self.assertNotIn(tree, text, path)

    @unittest.skipUnless(os.geteuid() == 0, "installing packages needs root")
    def test_installed_packages_build_consumers_with_gcc_and_clang_then_purge_leaves_nothing(self):
        ours = [RUNTIME, DEV, SIM, TOOLS]
        # quorvel-sdk: the single package of earlier versions, whose files these share.
        if any(installed(package) for package in ours + ["quorvel-sdk"]):
            self.skipTest("the SDK's packages are installed on this machine: left as they are")
        apt = ["apt-get", "-o", "DPkg::Lock::Timeout=240", "-y", "--no-install-recommends"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        self.addCleanup(subprocess.run, apt + ["purge", *ours], capture_output=True, env=env)
        install = run(apt + ["install", *(self.packages[package] for package in ours)], env=env)
        # Every dependency was on the machine already: purging ours restores it.
        new = re.search(r"NEW packages will be installed:\n((?:  .*\n)+)", install)
        self.assertEqual(sorted(new.group(1).split()) if new else [], sorted(ours), install)
        self.assertEqual(run(["dpkg", "--verify", *ours]), "")

        clean_env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": str(self.work)}
        source = self.work / "consumer"
        source.mkdir()
        (source / "CMakeLists.txt").write_text(CONSUMER_CMAKE.format(version=VERSION))
        (source / "consumer.cpp").write_text(CONSUMER_SOURCE)
        sim = subprocess.Popen(["/usr/bin/quorvel_sim", "--interface", "lo", "--duration", "60"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=clean_env)
        try:
            for compiler in ("g++", "clang++-14"):
                with self.subTest(compiler=compiler):
                    build = self.work / f"consumer-{compiler}"
                    run([os.environ["CMAKE_COMMAND"], "-S", str(source), "-B", str(build),
                         f"-DCMAKE_CXX_COMPILER={compiler}", "-DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON"],
                        env=clean_env)
                    run([os.environ["CMAKE_COMMAND"], "--build", str(build)], env=clean_env)
                    libraries = run(["ldd", str(build / "consumer")], env=clean_env)
                    for name in ("driver", "robot"):
                        # /lib is /usr/lib on a merged /usr.
                        self.assertRegex(libraries, rf"libquorvel_{name}\.so\.0 => (/usr)?/lib/x86_64-linux-gnu/"
                                                    rf"libquorvel_{name}\.so\.0 ")
                    self.assertEqual(run([str(build / "consumer"), "lo"], env=clean_env),
                                     f"version {VERSION}\ninitialized\n")
                    example = self.work / f"hold_pose-{compiler}"
                    run([os.environ["CMAKE_COMMAND"], "-S", "/usr/share/quorvel-sdk/examples/cpp", "-B", str(example),
                         f"-DCMAKE_CXX_COMPILER={compiler}"], env=clean_env)
                    run([os.environ["CMAKE_COMMAND"], "--build", str(example)], env=clean_env)
                    held = run([str(example / "hold_pose"), "lo", "1"], env=clean_env)
                    self.assertIn("foot force", held)
            recording = self.work / "recording.mcap"
            recorded = run(["/usr/bin/quorvel_record", "--interface", "lo", "--output", str(recording),
                            "--duration", "1"], env=clean_env)
            self.assertIn("rt/lowstate", recorded)
            self.assertGreater(recording.stat().st_size, 0)
        finally:
            sim.send_signal(signal.SIGINT)
            sim_output, _ = sim.communicate(timeout=30)
        received, bad_crc = map(int, SIM_SUMMARY.search(sim_output).groups())
        self.assertGreater(received, 0, sim_output)
        self.assertEqual(bad_crc, 0, sim_output)

        files = run(["dpkg", "--listfiles", *ours]).splitlines()
        run(apt + ["purge", *ours], env=env)
        for package in ours:
            self.assertFalse(installed(package), package)
        left = [path for path in files if os.path.lexists(path) and not os.path.isdir(path)]
        self.assertEqual(left, [])
        for folder in ("/usr/include/quorvel", "/usr/share/quorvel-sdk", f"/{LIBDIR}/cmake/QuorvelSDK",
                       *(f"/usr/share/doc/{package}" for package in ours)):
            self.assertFalse(os.path.exists(folder), folder)


if __name__ == "__main__":
    unittest.main()
