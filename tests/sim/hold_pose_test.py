"""The C++ example hold_pose against the simulated robot: it raises the robot into the
standing pose, holds it while printing its state, says PASS and exits 0, and leaves the
robot damped (the simulation holds the damping command at the end); without a robot it
says so and fails; on an interface that does not exist it prints the DDS error alone.

Needs QUORVEL_SIM and HOLD_POSE (the two programs); any Python 3. All DDS traffic stays
on "lo".
"""

import os
import re
import signal
import subprocess
import sys
import unittest

STATE_LINE = re.compile(r"^t +[\d.]+ s  q \[rad\]:(?: +-?[\d.]+){12}  rpy .* foot force:(?: -?\d+){4}$",
                        re.MULTILINE)
HEIGHT = re.compile(r"trunk height ([\d.]+) m, standing band ([\d.]+) to ([\d.]+) m")
HELD = re.compile(r"held command kp ([\d.]+) to ([\d.]+), kd ([\d.]+) to ([\d.]+)")
SUMMARY = re.compile(r"commands received (\d+), bad CRC (\d+)")
HOLD_SECONDS = 2
STANDING_POSE = [0.0, 0.9, -1.8] * 4  # abduction, hip, knee (rad) of each leg


def run(arguments, timeout=60):
    return subprocess.run([os.environ["HOLD_POSE"], *arguments], capture_output=True, text=True, timeout=timeout)


class HoldPoseAgainstTheSimulationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sim = subprocess.Popen([os.environ["QUORVEL_SIM"], "--interface", "lo", "--duration", "60"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            cls.example = run(["lo", str(HOLD_SECONDS)])
        finally:
            sim.send_signal(signal.SIGINT)
            cls.sim_output, _ = sim.communicate(timeout=20)
        cls.sim_returncode = sim.returncode
        print(cls.example.stdout, cls.example.stderr, cls.sim_output, sep="\n", file=sys.stderr)

    def test_the_example_holds_the_standing_pose_and_says_so(self):
        self.assertEqual(self.example.returncode, 0, self.example.stdout + self.example.stderr)
        self.assertRegex(self.example.stdout, rf"(?m)^PASS: held the standing pose for {HOLD_SECONDS} s: ")
        # Twice a second through the ramp (1.5 s) and the hold.
        self.assertGreaterEqual(len(STATE_LINE.findall(self.example.stdout)), 2 * HOLD_SECONDS + 2,
                                self.example.stdout)

    def test_the_robot_stood_and_ends_damped(self):
        self.assertEqual(self.sim_returncode, 0, self.sim_output)
        received, bad_crc = map(int, SUMMARY.search(self.sim_output).groups())
        self.assertGreater(received, 0)
        self.assertEqual(bad_crc, 0)
        # The last command the robot holds is the driver's damping command: kp 0, kd 2.
        self.assertEqual(tuple(map(float, HELD.search(self.sim_output).groups())), (0.0, 0.0, 2.0, 2.0))

    def test_the_last_state_printed_is_the_standing_pose_on_four_feet(self):
        last = STATE_LINE.findall(self.example.stdout)[-1]
        angles = [float(v) for v in re.search(r"q \[rad\]:(.*)  rpy", last).group(1).split()]
        for joint, (angle, standing) in enumerate(zip(angles, STANDING_POSE)):
            self.assertAlmostEqual(angle, standing, delta=0.1, msg=f"joint {joint}: {last}")
        forces = [int(v) for v in last.split("foot force:")[1].split()]
        self.assertTrue(all(force > 5 for force in forces), last)


class HoldPoseFailuresTest(unittest.TestCase):
    def test_without_a_robot_it_says_so_and_fails(self):
        example = run(["lo", "1"])
        self.assertEqual(example.returncode, 1, example.stdout + example.stderr)
        self.assertRegex(example.stderr, r"no state from the robot on interface lo within")

    def test_an_interface_that_does_not_exist_prints_the_dds_error_alone(self):
        example = run(["qv-no-such-if", "1"])
        self.assertEqual(example.returncode, 1, example.stderr)
        self.assertRegex(example.stderr, r'(?m)^Catch dds::core exception\. Class:::dds::core::Error, '
                                         r'Message:Error: network interface "qv-no-such-if" does not exist; '
                                         r'the interfaces here: .*\blo\b')

    def test_bad_arguments_print_the_usage(self):
        for arguments in (["lo", "0"], ["lo", "x"], ["lo", "1", "extra"]):
            example = run(arguments)
            self.assertEqual(example.returncode, 2, arguments)
            self.assertIn("usage: hold_pose", example.stderr)


if __name__ == "__main__":
    unittest.main()
