"""quorvel_api's flight recorder against the simulated robot (QUORVEL_SIM) on a loopback
interface of its own. Every file is read by the reference MCAP reader and IDL decoder
(READ_MCAP under NODE with the npm packages of NODE_MODULES), never by our own reader: the
counts against what the robot and the driver counted, every message decoded with its
stored schema, each command's CRC over its decoded image; a recording across a restart of
the loop; the file finished by the interpreter's exit; bad paths; a disk that fills
(SMALL_DISK, a tmpfs of its own) while the loop goes on."""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import quorvel_api

PERIOD_US = 2000


def read_recording(path, *options):
    """What the reference reader makes of the file."""
    result = subprocess.run([os.environ["NODE"], os.environ["READ_MCAP"], "--modules", os.environ["NODE_MODULES"],
                             *options, path], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"the reference reader failed: {result.stderr}")
    return json.loads(result.stdout)


def start_sim():
    return subprocess.Popen([os.environ["QUORVEL_SIM"], "--interface", "lo", "--duration", "60"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def stop_sim(sim):
    if sim.poll() is None:
        sim.send_signal(signal.SIGINT)
    return sim.communicate(timeout=30)[0]


class RecordingTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "run.mcap")

    def check_sound(self, recording):
        self.assertTrue(recording["complete"], recording["errors"])
        self.assertEqual(recording["errors"], [])
        self.assertEqual(sorted(schema["name"] for schema in recording["schemas"]),
                         ["quorvel_kesh::msg::dds_::LowCmd_", "quorvel_kesh::msg::dds_::LowState_"])
        self.assertEqual(recording["topics"]["rt/lowcmd"]["crcMismatches"], 0)

    def test_a_run_against_the_robot_is_recorded_whole(self):
        sim = start_sim()
        self.addCleanup(stop_sim, sim)
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_overrun_messages(False)
        driver.initialize()
        self.assertIsNone(driver.recording_stats())
        driver.start_recording(self.path)
        with self.assertRaises(ValueError):
            driver.start_recording(os.path.join(self.folder.name, "second.mcap"))
        command = quorvel_api.MotorCommand()
        command.stiffness = [20.0] * 12
        command.damping = [1.0] * 12
        driver.update_command(command)
        driver.initialize_thread()
        self.assertTrue(driver.wait_for_state(20.0))
        time.sleep(1.0)
        driver.stop_thread()  # the recording goes on across a restart of the loop
        time.sleep(0.2)
        driver.initialize_thread()
        time.sleep(1.0)
        self.assertGreater(driver.recording_stats().commands, 0)
        driver.stop_thread()
        time.sleep(0.3)  # the last commands reach the robot
        output = stop_sim(sim)
        stats = driver.stop_recording()
        self.assertIsNone(driver.recording_stats())
        with self.assertRaises(ValueError):
            driver.stop_recording()

        received = int(re.search(r"commands received (\d+)", output).group(1))
        self.assertEqual(stats.dropped, 0)
        self.assertIsNone(stats.error)
        recording = read_recording(self.path)
        self.check_sound(recording)
        self.assertEqual(recording["topics"]["rt/lowcmd"]["count"], stats.commands)
        self.assertEqual(recording["topics"]["rt/lowstate"]["count"], stats.states)
        # The robot took what was recorded (bar a sample lost on the way, which a busy
        # machine's best-effort delivery may cost).
        self.assertGreaterEqual(stats.commands, received)
        self.assertGreaterEqual(received, 0.99 * stats.commands)
        self.assertEqual(stats.states, driver.state_count())
        self.assertEqual(stats.bytes, os.path.getsize(self.path))
        # The gap of the restart shows in the commands' times.
        times = [int(message[0]) for message in recording["topics"]["rt/lowcmd"]["messages"]]
        self.assertGreater(max(b - a for a, b in zip(times, times[1:])), 150e6)

    def test_the_interpreters_exit_finishes_the_file(self):
        script = ("import quorvel_api, sys\n"
                  "driver = quorvel_api.QuorvelDriver('lo', 2000)\n"
                  "driver.set_overrun_messages(False)\n"
                  "driver.initialize()\n"
                  "driver.start_recording(sys.argv[1], compression='none')\n"
                  "driver.initialize_thread()\n"
                  "import time; time.sleep(0.5)\n"
                  "KEEP = driver  # alive until the interpreter ends\n")
        subprocess.run([sys.executable, "-c", script, self.path], check=True, timeout=60)
        recording = read_recording(self.path)
        self.check_sound(recording)
        self.assertGreater(recording["topics"]["rt/lowcmd"]["count"], 100)

    def test_a_path_that_cannot_be_made_raises_os_error_naming_it(self):
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        for path in (os.path.join(self.folder.name, "no", "such", "folder.mcap"), self.folder.name):
            with self.subTest(path=path):
                with self.assertRaises(OSError) as raised:
                    driver.start_recording(path)
                self.assertIn(path, str(raised.exception))
                self.assertIsNone(driver.recording_stats())
        with self.assertRaises(ValueError):
            driver.start_recording(self.path, compression="lz4")

    @unittest.skipUnless(os.environ.get("SMALL_DISK"), "no small disk")
    def test_a_full_disk_ends_the_recording_while_the_loop_goes_on(self):
        script = ("import json, os, time, quorvel_api\n"
                  "driver = quorvel_api.QuorvelDriver('lo', 250)\n"
                  "driver.set_overrun_messages(False)\n"
                  "driver.initialize()\n"
                  "driver.start_recording(os.path.join(os.environ['QUORVEL_SMALL_DISK'], 'run.mcap'), 'none')\n"
                  "driver.initialize_thread()\n"
                  "deadline = time.monotonic() + 20\n"
                  "while driver.recording_stats().error is None and time.monotonic() < deadline:\n"
                  "    time.sleep(0.05)\n"
                  "before = driver.loop_stats().cycles\n"
                  "time.sleep(0.5)\n"
                  "after = driver.loop_stats().cycles\n"
                  "stats = driver.stop_recording()\n"
                  "print(json.dumps(dict(error=stats.error, dropped=stats.dropped, cycles=after - before)))\n")
        result = subprocess.run([os.environ["SMALL_DISK"], "256", sys.executable, "-c", script],
                                capture_output=True, text=True, timeout=120)
        if result.returncode == 77:
            self.skipTest(result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout.strip().splitlines()[-1])
        self.assertIsNotNone(report["error"], report)
        self.assertIn("No space left on device", report["error"])
        self.assertGreater(report["dropped"], 0)
        self.assertGreater(report["cycles"], 1000, "the loop stopped with the recording")


if __name__ == "__main__":
    unittest.main()
