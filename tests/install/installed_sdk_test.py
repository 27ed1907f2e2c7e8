"""The SDK as a user installs it: `cmake --install` of the build into a temporary root
(DESTDIR) for the prefix /opt/quorvel-sdk, so that every installed file is used from a
place other than the one it was installed for (a moved prefix). The C++ example is built
from its installed copy against that prefix alone, linked to its shared libraries, and
drives the installed quorvel_sim on "lo"; the Python package, installed below the prefix,
is imported from its installed folder with a clean environment, drives the simulation too,
and pip shows and uninstalls it. No installed file names the source or build folder.

Environment: CMAKE_COMMAND, QUORVEL_BUILD_DIR, QUORVEL_SOURCE_DIR, and as configured
QUORVEL_PYTHON_INSTALL_DIR, QUORVEL_LIBDIR, QUORVEL_VERSION, QUORVEL_SHARED_LIBS (1: shared
libraries, 0: static ones).
"""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

NOMINAL_PREFIX = "/opt/quorvel-sdk"
SIM_SUMMARY = re.compile(r"commands received (\d+), bad CRC (\d+)")
STATE_LINE = re.compile(r"^t +[\d.]+ s  q \[rad\]:(?: +-?[\d.]+){12}  rpy .* foot force:(?: -?\d+){4}$",
                        re.MULTILINE)
CLEAN_PATH = "/usr/local/bin:/usr/bin:/bin"
CONSUMER_FLAGS = "-Wall -Wextra -Wpedantic -Werror"

# Drives the simulation from Python: holds the pose the robot is in.
PYTHON_DRIVER = """
import sys, time
import quorvel_api
print("module:", quorvel_api.__file__)
driver = quorvel_api.QuorvelDriver("lo", 2000)
driver.initialize()
deadline = time.monotonic() + 5
while not any(driver.get_imu_state().quaternion):
    if time.monotonic() > deadline:
        sys.exit("no state from the simulation")
    time.sleep(0.01)
command = quorvel_api.MotorCommand()
command.q_setpoint = driver.get_motor_state().q
command.stiffness = [40.0] * 12
command.damping = [2.0] * 12
driver.update_command(command)
driver.initialize_thread()
time.sleep(1)
driver.stop_thread()
print("foot force:", driver.get_low_state().foot_force)
"""


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=240, **kwargs)


class InstalledSdkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build_dir = os.environ["QUORVEL_BUILD_DIR"]
        cls.source_dir = os.environ["QUORVEL_SOURCE_DIR"]
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="quorvel_install_"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        root = cls.work / "root"
        cls.prefix = root / NOMINAL_PREFIX.lstrip("/")
        cls.libdir = cls.prefix / os.environ["QUORVEL_LIBDIR"]
        python_dir = os.environ["QUORVEL_PYTHON_INSTALL_DIR"]
        if not os.path.isabs(python_dir):
            python_dir = os.path.join(NOMINAL_PREFIX, python_dir)
        cls.site_dir = root / python_dir.lstrip("/")
        cls.clean_env = {"PATH": CLEAN_PATH, "HOME": str(cls.work), "PIP_DISABLE_PIP_VERSION_CHECK": "1"}

        install = run([os.environ["CMAKE_COMMAND"], "--install", cls.build_dir, "--prefix", NOMINAL_PREFIX],
                      env=dict(os.environ, DESTDIR=str(root)))
        if install.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + install.stdout + install.stderr)
        cls.example_build = cls.work / "hold_pose_build"
        cls.configure = run(
            [os.environ["CMAKE_COMMAND"], "-S", str(cls.prefix / "share/quorvel-sdk/examples/cpp"), "-B", str(cls.example_build),
             f"-DCMAKE_PREFIX_PATH={cls.prefix}", "-DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON",
             "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", f"-DCMAKE_CXX_FLAGS={CONSUMER_FLAGS}"],
            env=cls.clean_env)
        cls.build = run([os.environ["CMAKE_COMMAND"], "--build", str(cls.example_build)], env=cls.clean_env)

    def run_against_sim(self, command, env):
        """Runs `command` while the installed quorvel_sim plays the robot; returns the
        command's result and the simulation's output."""
        sim = subprocess.Popen([str(self.prefix / "bin/quorvel_sim"), "--interface", "lo", "--duration", "60"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=self.clean_env)
        try:
            client = run(command, env=env, cwd=self.work)
        finally:
            sim.send_signal(signal.SIGINT)
            sim_output, _ = sim.communicate(timeout=30)
        print(client.stdout, client.stderr, sim_output, sep="\n", file=sys.stderr)
        self.assertEqual(sim.returncode, 0, sim_output)
        return client, sim_output

    def assert_commands_passed_the_crc_check(self, sim_output):
        received, bad_crc = map(int, SIM_SUMMARY.search(sim_output).groups())
        self.assertGreater(received, 0, "the simulation received no command")
        self.assertEqual(bad_crc, 0, "the simulation refused the commands' CRC")

    def assert_names_no_tree_of_ours(self, text, what):
        for tree in (self.source_dir, self.build_dir):
            self.assertNotIn(tree, text, f"{what} names {tree}")

    def test_the_python_package_lies_below_the_prefix_unless_configured_elsewhere(self):
        if not os.path.isabs(os.environ["QUORVEL_PYTHON_INSTALL_DIR"]):
            self.assertTrue(str(self.site_dir).startswith(str(self.prefix) + "/"), self.site_dir)
        self.assertTrue(list(self.site_dir.glob("quorvel_api.cpython-312-*.so")), self.site_dir)

    def test_no_installed_file_names_the_source_or_build_folder(self):
        for path in (self.work / "root").rglob("*"):
            if path.is_file() and not path.is_symlink():
                data = path.read_bytes()
                for tree in (self.source_dir, self.build_dir):
                    self.assertNotIn(tree.encode(), data, f"{path} names {tree}")

    def test_installed_cmake_and_pkg_config_files_hold_no_absolute_path_of_ours(self):
        files = list((self.libdir / "cmake/QuorvelSDK").iterdir())
        files.append(self.libdir / "pkgconfig/quorvel-sdk.pc")
        self.assertIn(self.libdir / "cmake/QuorvelSDK/QuorvelSDKConfig.cmake", files)
        for path in files:
            text = path.read_text()
            self.assert_names_no_tree_of_ours(text, path.name)
            # The prefix it was installed for is not where it is used: nothing may name it.
            self.assertNotIn(NOMINAL_PREFIX, text, path.name)

    def test_the_cpp_example_builds_against_the_installed_prefix_alone(self):
        self.assertEqual(self.configure.returncode, 0, self.configure.stdout + self.configure.stderr)
        self.assertEqual(self.build.returncode, 0, self.build.stdout + self.build.stderr)
        cache = (self.example_build / "CMakeCache.txt").read_text()
        self.assertIn(f"QuorvelSDK_DIR:PATH={self.libdir}/cmake/QuorvelSDK", cache)
        compile_commands = json.loads((self.example_build / "compile_commands.json").read_text())
        self.assertIn(f"{self.prefix}/include", compile_commands[0]["command"])
        link = (self.example_build / "CMakeFiles/hold_pose.dir/link.txt").read_text()
        dynamic = run(["readelf", "--dynamic", str(self.example_build / "hold_pose")]).stdout
        if os.environ["QUORVEL_SHARED_LIBS"] == "1":
            self.assertIn(f"{self.libdir}/libquorvel_driver.so", link)
            self.assertIn("Shared library: [libquorvel_driver.so.0]", dynamic)
        else:
            self.assertIn(f"{self.libdir}/libquorvel_driver.a", link)
            self.assertNotIn("libquorvel_", dynamic)
        for text, what in ((json.dumps(compile_commands), "the compile command"), (link, "the link command")):
            self.assert_names_no_tree_of_ours(text, what)

    def test_the_pkg_config_file_compiles_and_links_the_example(self):
        flags = run(["pkg-config", "--cflags", "--libs", "quorvel-sdk"],
                    env=dict(self.clean_env, PKG_CONFIG_PATH=str(self.libdir / "pkgconfig")))
        self.assertEqual(flags.returncode, 0, flags.stderr)
        self.assertIn(f"-I{self.libdir}/pkgconfig/", flags.stdout)
        compile_and_link = run(["c++", "-std=c++17", *CONSUMER_FLAGS.split(),
                                str(self.prefix / "share/quorvel-sdk/examples/cpp/hold_pose.cpp"),
                                "-o", str(self.work / "hold_pose_pkg_config"), *flags.stdout.split()],
                               env=self.clean_env)
        self.assertEqual(compile_and_link.returncode, 0, compile_and_link.stderr)

    def test_the_installed_sim_loads_the_installed_model(self):
        usage = run([str(self.prefix / "bin/quorvel_sim"), "--help"], env=self.clean_env)
        self.assertEqual(usage.returncode, 0, usage.stderr)
        self.assertIn(f"the model {self.prefix}/share/quorvel-sdk/model/quadruped.xml.", usage.stdout)

    def test_the_cpp_example_holds_the_simulated_robot_and_prints_its_state(self):
        self.assertEqual(self.build.returncode, 0, self.build.stdout + self.build.stderr)
        example, sim_output = self.run_against_sim([str(self.example_build / "hold_pose"), "lo", "1"],
                                                   self.clean_env)
        self.assertEqual(example.returncode, 0, example.stdout + example.stderr)
        self.assertRegex(example.stdout, r"(?m)^PASS: held the standing pose for 1 s")
        self.assertGreaterEqual(len(STATE_LINE.findall(example.stdout)), 2, example.stdout)
        self.assert_commands_passed_the_crc_check(sim_output)

    def test_python_imports_the_installed_module_and_drives_the_simulated_robot(self):
        env = dict(self.clean_env, PYTHONPATH=str(self.site_dir), PYTHONNOUSERSITE="1")
        driver, sim_output = self.run_against_sim([sys.executable, "-c", PYTHON_DRIVER], env)
        self.assertEqual(driver.returncode, 0, driver.stderr)
        self.assertIn(f"module: {self.site_dir}/quorvel_api.", driver.stdout)
        self.assertRegex(driver.stdout, r"foot force: \[\d+, \d+, \d+, \d+\]")
        self.assert_commands_passed_the_crc_check(sim_output)

    def test_pip_shows_the_python_package_and_uninstalls_every_file_of_it(self):
        env = dict(self.clean_env, PYTHONPATH=str(self.site_dir), PYTHONNOUSERSITE="1")
        show = run([sys.executable, "-m", "pip", "show", "--files", "quorvel-api"], env=env)
        self.assertEqual(show.returncode, 0, show.stderr)
        self.assertIn("Name: quorvel-api\n", show.stdout)
        self.assertIn(f"Version: {os.environ['QUORVEL_VERSION']}\n", show.stdout)
        self.assertIn(f"Location: {self.site_dir}\n", show.stdout)
        for listed in ("quorvel_api.cpython-312", "pybind11_abseil/status.py", "quorvel_api-stubs/__init__.pyi",
                       "quorvel_api-stubs/py.typed"):
            self.assertIn(listed, show.stdout)

        # pip uninstalls only inside the environment it serves: a copy in a fresh virtual
        # environment, beside a file of another package that must stay.
        venv = self.work / "venv"
        created = run([sys.executable, "-m", "venv", "--without-pip", str(venv)])
        self.assertEqual(created.returncode, 0, created.stderr)
        venv_site = venv / "lib/python3.12/site-packages"
        shutil.copytree(self.site_dir, venv_site, dirs_exist_ok=True)
        (venv_site / "bystander.py").write_text("")
        venv_python = str(venv / "bin/python")
        # The copy is away from the prefix's libraries: the loader is told where they are.
        imported = run([venv_python, "-c", "import quorvel_api, pybind11_abseil.status"],
                       env=dict(self.clean_env, LD_LIBRARY_PATH=str(self.libdir)))
        self.assertEqual(imported.returncode, 0, imported.stderr)  # leaves __pycache__ behind
        uninstall = run([sys.executable, "-m", "pip", "--python", venv_python, "uninstall", "--yes", "quorvel-api"],
                        env=self.clean_env)
        self.assertEqual(uninstall.returncode, 0, uninstall.stdout + uninstall.stderr)
        left = sorted(str(path.relative_to(venv_site)) for path in venv_site.rglob("*"))
        self.assertEqual(left, ["bystander.py"])


if __name__ == "__main__":
    unittest.main()
