"""The SDK's shared libraries and the Python module as the build makes them: each library
named by its SONAME lib<name>.so.0 with a versioned file behind it, exporting the SDK's
namespaces only (no code of the standard library, Abseil, RapidJSON or pybind11 that another
library could take for its own); each singleton's Instance() in exactly one library; and the
module exporting its init function alone, so that it defines none of the SDK's singletons.

Environment: QUORVEL_LIBRARY_DIR (the build's libraries), QUORVEL_MODULE (quorvel_api),
QUORVEL_VERSION.
"""

import os
import pathlib
import re
import subprocess
import unittest

LIBRARIES = ["common", "ddscxx", "msg", "log", "dds", "robot", "driver", "recorder"]
# Mangled names in the namespaces of other libraries whose template code gets compiled into
# ours (std, __gnu_cxx, absl, rapidjson, pybind11), with their vtables, typeinfo and guards.
FOREIGN = re.compile(r"^_Z(?:T[VIST]|GVZ?)?N?[KRO]*(?:St|9__gnu_cxx|4absl|9rapidjson|8pybind11)")
# Public entry points each library must export, by its own name.
EXPORTED = {
    "common": ["quorvel::common::OsHelper::Instance()", "typeinfo for quorvel::common::Exception",
               "vtable for quorvel::common::CommonException"],
    "ddscxx": ["typeinfo for dds::core::Error"],
    "msg": ["quorvel_kesh_msg_dds__LowCmd__desc"],
    "log": ["quorvel::common::LogInitor::Instance()"],
    "dds": ["quorvel::common::DdsFactoryModel::DdsFactoryModel()"],
    "robot": ["quorvel::robot::ChannelFactory::Instance()"],
    "driver": ["QuorvelDriver::initialize()", "quorvel::containers::MotorID[abi:cxx11]"],
    "recorder": ["quorvel::recorder::Recorder::Finish()"],
}
SINGLETONS = ["quorvel::robot::ChannelFactory::Instance()", "quorvel::common::LogInitor::Instance()",
              "quorvel::common::OsHelper::Instance()", "quorvel::common::FileSystemHelper::Instance()"]


def dynamic_symbols(path, defined=True, demangle=True):
    option = "--defined-only" if defined else "--undefined-only"
    output = subprocess.run(["nm", "-D", "-C" if demangle else "--no-demangle", option, str(path)],
                            capture_output=True, text=True, check=True).stdout
    return [re.match(r"^[0-9a-f ]{16} \S (.*)$", line).group(1) for line in output.splitlines() if line.strip()]


class SharedLibrariesTest(unittest.TestCase):
    library_dir = pathlib.Path(os.environ.get("QUORVEL_LIBRARY_DIR", "."))

    def library(self, name):
        return self.library_dir / f"libquorvel_{name}.so.0"

    def test_each_library_has_a_soname_and_a_versioned_file(self):
        for name in LIBRARIES:
            with self.subTest(library=name):
                dynamic = subprocess.run(["readelf", "-d", str(self.library(name))], capture_output=True,
                                         text=True, check=True).stdout
                self.assertIn(f"Library soname: [libquorvel_{name}.so.0]", dynamic)
                self.assertEqual(self.library(name).resolve().name,
                                 f"libquorvel_{name}.so.{os.environ['QUORVEL_VERSION']}")

    def test_libraries_export_their_public_api_and_nothing_foreign(self):
        for name in LIBRARIES:
            with self.subTest(library=name):
                symbols = dynamic_symbols(self.library(name))
                for expected in EXPORTED[name]:
                    self.assertTrue(expected in symbols, f"libquorvel_{name} lacks {expected}")
                foreign = [symbol for symbol in dynamic_symbols(self.library(name), demangle=False)
                           if FOREIGN.match(symbol)]
                self.assertEqual(foreign, [], f"libquorvel_{name} exports others' code")

    def test_each_singleton_lives_in_one_library(self):
        defined = {name: set(dynamic_symbols(self.library(name))) for name in LIBRARIES}
        for singleton in SINGLETONS:
            owners = [name for name, symbols in defined.items() if singleton in symbols]
            self.assertEqual(len(owners), 1, f"{singleton} in {owners}")

    def test_the_module_exports_its_init_function_only_and_imports_the_driver(self):
        module = os.environ["QUORVEL_MODULE"]
        self.assertEqual(dynamic_symbols(module), ["PyInit_quorvel_api"])
        self.assertTrue("QuorvelDriver::initialize()" in dynamic_symbols(module, defined=False))
        needed = subprocess.run(["readelf", "-d", module], capture_output=True, text=True, check=True).stdout
        self.assertIn("Shared library: [libquorvel_driver.so.0]", needed)


if __name__ == "__main__":
    unittest.main()
