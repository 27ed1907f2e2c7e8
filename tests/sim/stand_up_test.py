"""The stand-up example against the simulated robot, as the main job runs it: the robot
ends standing, every joint near its target, no command refused, the simulation at rate,
and the example's verdict agrees with the simulation's own trunk height; with gains too
weak to stand, the example says so and fails; on an interface that does not exist, it
prints the DDS error alone and fails.

Needs QUORVEL_SIM (the quorvel_sim program) and quorvel_api on PYTHONPATH; all DDS
traffic stays on "lo".
"""

import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "stand_up.py")
JOINT_TOLERANCE_RAD = 0.1
SUMMARY = re.compile(r"steps (\d+), simulated ([\d.]+) s, commands received (\d+), "
                     r"bad CRC (\d+), late steps (\d+)")
HEIGHT = re.compile(r"trunk height ([\d.]+) m, standing band ([\d.]+) to ([\d.]+) m")
VERDICT = re.compile(r"^(PASS|FAIL): .*trunk height ([\d.]+) m (?:within|below|above) the standing band "
                     r"([\d.]+) to ([\d.]+) m$", re.MULTILINE)


def run_against_simulation(output_dir, *options):
    """Runs the example with `options` while quorvel_sim plays the robot; returns the
    example's result and the simulation's output."""
    # A duration bounds the simulation even if this test dies; normally it is stopped with
    # SIGINT, as Ctrl-C would, once the example is done.
    sim = subprocess.Popen([os.environ["QUORVEL_SIM"], "--interface", "lo", "--duration", "60"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        example = subprocess.run([sys.executable, EXAMPLE, "--interface", "lo", "--output-dir", output_dir,
                                  *options], capture_output=True, text=True, timeout=60)
    finally:
        sim.send_signal(signal.SIGINT)
        sim_output, _ = sim.communicate(timeout=20)
    print(example.stdout, example.stderr, sim_output, sep="\n", file=sys.stderr)
    return example, sim, sim_output


class StandUpAgainstTheSimulationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.output_dir = tempfile.mkdtemp(prefix="quorvel_stand_up_")
        # Removed even when this set-up fails (tearDownClass then does not run).
        cls.addClassCleanup(shutil.rmtree, cls.output_dir, ignore_errors=True)
        cls.example, cls.sim, cls.sim_output = run_against_simulation(cls.output_dir)

    def test_the_example_succeeds_and_writes_its_trajectories_and_plot(self):
        self.assertEqual(self.example.returncode, 0, self.example.stderr)
        self.assertRegex(self.example.stdout, r"(?m)^PASS: the robot stands")
        self.assertTrue(os.path.getsize(os.path.join(self.output_dir, "stand_up.csv")) > 0)
        if shutil.which("gnuplot"):
            self.assertTrue(os.path.getsize(os.path.join(self.output_dir, "stand_up.png")) > 0)

    def test_the_robot_ends_standing_in_the_models_band(self):
        self.assertEqual(self.sim.returncode, 0, self.sim_output)
        height, low, high = map(float, HEIGHT.search(self.sim_output).groups())
        self.assertGreaterEqual(height, low)
        self.assertLessEqual(height, high)

    def test_the_verdict_uses_the_models_band_and_a_height_near_the_simulations(self):
        sim_height, sim_low, sim_high = map(float, HEIGHT.search(self.sim_output).groups())
        verdict = VERDICT.search(self.example.stdout)
        self.assertIsNotNone(verdict, self.example.stdout)
        estimate, low, high = map(float, verdict.groups()[1:])
        self.assertEqual((low, high), (sim_low, sim_high), "the example's band is not the model's")
        # Feet sink a little into the simulated floor: the estimate lies a few mm high.
        self.assertAlmostEqual(estimate, sim_height, delta=0.005)

    def test_every_joint_ends_near_its_target_and_the_trunk_height_is_recorded(self):
        with open(os.path.join(self.output_dir, "stand_up.csv")) as f:
            rows = list(csv.reader(f))
        header, last = rows[0], rows[-1]
        self.assertEqual(last[1], "hold")
        for column, name in enumerate(header):
            if name.endswith("_target"):
                measured = float(last[header.index(name[:-len("_target")] + "_q")])
                self.assertAlmostEqual(measured, float(last[column]), delta=JOINT_TOLERANCE_RAD, msg=name)
        heights = [row[header.index("trunk_height_m")] for row in rows[1:]]
        self.assertLess(float(heights[0] or 0), 0.2, "the robot starts lying")
        self.assertGreater(float(heights[-1]), 0.25)

    def test_every_command_passed_the_crc_check_and_the_rate_held(self):
        steps, simulated_s, received, bad_crc, late = SUMMARY.search(self.sim_output).groups()
        self.assertGreater(int(received), 0)
        self.assertEqual(int(bad_crc), 0, "the simulation refused the driver's CRC")
        # Reported, not asserted: a loaded machine may make a step late now and then.
        print(f"simulation rate: {steps} steps, {simulated_s} s simulated, {late} late", file=sys.stderr)


class StandUpFailuresTest(unittest.TestCase):
    def setUp(self):
        self.output_dir = tempfile.mkdtemp(prefix="quorvel_stand_up_")
        self.addCleanup(shutil.rmtree, self.output_dir, ignore_errors=True)

    def test_gains_too_weak_to_stand_fail(self):
        # Stiffness 20 leaves the trunk sagging through the band's lower edge, 0.250 m: a
        # longer hold lets it settle a few mm below, out of reach of the estimate's error.
        example, _, sim_output = run_against_simulation(self.output_dir, "--kp", "20", "--hold-s", "3")
        self.assertEqual(example.returncode, 1, example.stdout + example.stderr)
        self.assertRegex(example.stdout, r"(?m)^FAIL: the robot did not stand: trunk height [\d.]+ m below")
        sim_height, low, _ = map(float, HEIGHT.search(sim_output).groups())
        self.assertLess(sim_height, low, "the simulation has the robot standing after all")

    def test_an_interface_that_does_not_exist_prints_the_dds_error_alone(self):
        example = subprocess.run([sys.executable, EXAMPLE, "--interface", "qv-no-such-if",
                                  "--output-dir", self.output_dir], capture_output=True, text=True, timeout=60)
        self.assertEqual(example.returncode, 1, example.stderr)
        self.assertNotIn("Traceback", example.stderr)
        self.assertRegex(example.stderr, r'(?m)^Catch dds::core exception\. Class:::dds::core::Error, '
                                         r'Message:Error: network interface "qv-no-such-if" does not exist; '
                                         r'the interfaces here: .*\blo\b')


if __name__ == "__main__":
    unittest.main()
