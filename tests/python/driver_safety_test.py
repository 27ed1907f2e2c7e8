"""quorvel_api's safety and timing additions against the simulated robot (QUORVEL_SIM names
quorvel_sim) on a loopback interface of its own: state freshness while the robot publishes,
vanishes and returns; waits that leave the interpreter to other threads; the block that
drives the robot; real-time scheduling read back from the control thread."""

import math
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

import quorvel_api
from pybind11_abseil import status

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
import stand_up  # noqa: E402  the example's stand-up phases

PERIOD_US = 2000
SIM_RATE_HZ = 500


def start_sim():
    return subprocess.Popen([os.environ["QUORVEL_SIM"], "--interface", "lo", "--duration", "60"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def stop_sim(sim):
    """Stops the simulation as Ctrl-C would and returns its output."""
    if sim.poll() is None:
        sim.send_signal(signal.SIGINT)
    output, _ = sim.communicate(timeout=20)
    return output


def sim_summary(output):
    """The trunk height, the fastest descent without stiffness and the gains of the held
    command, from the simulation's summary."""
    height = float(re.search(r"trunk height ([\d.]+) m", output).group(1))
    descent = float(re.search(r"fastest trunk descent without stiffness ([\d.]+) m/s", output).group(1))
    kp_low, kp_high, kd_low, kd_high = map(float, re.search(
        r"held command kp ([\d.]+) to ([\d.]+), kd ([\d.]+) to ([\d.]+)", output).groups())
    return height, descent, (kp_low, kp_high), (kd_low, kd_high)


def stand(driver):
    """Stands the robot up as the example does, and holds it."""
    stand_up.run_phases(driver, [("crouch", stand_up.leg_pose(stand_up.CROUCH_LEG), 1.0),
                                 ("stand", stand_up.leg_pose(stand_up.STAND_LEG), 2.0),
                                 ("hold", stand_up.leg_pose(stand_up.STAND_LEG), 0.3)], 60.0, 3.0, [])


def control_thread_id():
    """The kernel id of the driver's control thread, found by its name."""
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/comm") as comm:
            if comm.read().strip() == "quorvel.control":
                return int(task)
    return None


class Counter(threading.Thread):
    """Counts loop iterations in Python for as long as it runs."""

    def __init__(self):
        super().__init__(daemon=True)
        self.count = 0
        self.done = False

    def run(self):
        while not self.done:
            self.count += 1

    def count_during(self, seconds_or_call):
        start = self.count
        if callable(seconds_or_call):
            seconds_or_call()
        else:
            time.sleep(seconds_or_call)
        return self.count - start


class StateFreshnessTest(unittest.TestCase):
    def setUp(self):
        self.sims = []
        self.addCleanup(lambda: [stop_sim(sim) for sim in self.sims])
        self.driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        self.driver.initialize()

    def start_robot(self):
        self.sims.append(start_sim())

    def test_count_and_age_follow_the_robot_as_it_vanishes_and_returns(self):
        self.assertEqual(self.driver.state_count(), 0)
        self.assertIsNone(self.driver.state_age())
        self.start_robot()
        self.assertTrue(self.driver.wait_for_state(20.0), "no state from the simulation")
        time.sleep(0.5)
        count = self.driver.state_count()
        self.assertGreater(count, 0.5 * SIM_RATE_HZ * 0.5)
        self.assertLess(self.driver.state_age(), 0.1)

        stop_sim(self.sims[-1])  # the robot vanishes
        time.sleep(0.3)
        age = self.driver.state_age()
        self.assertGreaterEqual(age, 0.3)
        started = time.monotonic()
        self.assertFalse(self.driver.wait_for_state(0.2))
        self.assertGreaterEqual(time.monotonic() - started, 0.2)
        self.assertGreaterEqual(self.driver.state_age(), age + 0.2, "the age does not grow")
        stalled = self.driver.state_count()

        self.start_robot()  # and returns
        self.assertTrue(self.driver.wait_for_state(20.0))
        self.assertLess(self.driver.state_age(), 0.1)
        self.assertGreater(self.driver.state_count(), stalled)

        # While the robot publishes, a wait ends within about one of its periods.
        started = time.monotonic()
        for _ in range(20):
            self.assertTrue(self.driver.wait_for_state(1.0))
        self.assertLess((time.monotonic() - started) / 20, 10.0 / SIM_RATE_HZ)

    def test_another_thread_runs_while_one_waits(self):
        counter = Counter()
        counter.start()
        try:
            alone = counter.count_during(0.3)
            while_waiting = counter.count_during(lambda: self.driver.wait_for_state(0.3))
        finally:
            counter.done = True
            counter.join()
        # Holding the interpreter lock would leave it next to nothing; a busy machine takes
        # some of its share either way.
        self.assertGreater(while_waiting, 0.2 * alone, (alone, while_waiting))

    def test_bad_timeouts_raise_value_error(self):
        for timeout in (-1.0, -math.inf, math.nan):
            with self.subTest(timeout=timeout):
                with self.assertRaises(ValueError):
                    self.driver.wait_for_state(timeout)

    def test_a_signal_ends_a_wait(self):
        timer = threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT))
        timer.start()
        started = time.monotonic()
        with self.assertRaises(KeyboardInterrupt):
            self.driver.wait_for_state(10.0)
        self.assertLess(time.monotonic() - started, 5.0)
        timer.join()


class StopTest(unittest.TestCase):
    def test_a_long_period_stops_at_once(self):
        """stop_thread and del end the loop's sleep: three seconds are not waited for."""
        for stop in (lambda d: d.stop_thread(), lambda d: None):
            driver = quorvel_api.QuorvelDriver("lo", 3_000_000)
            driver.initialize()
            driver.initialize_thread()
            time.sleep(0.05)
            started = time.monotonic()
            stop(driver)
            del driver
            self.assertLess(time.monotonic() - started, 1.0)


class DrivingBlockTest(unittest.TestCase):
    def test_an_exception_in_the_block_damps_stops_and_propagates(self):
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_exit_damping(0.1)
        command = quorvel_api.MotorCommand()
        command.stiffness = [30.0] * 12
        started = None
        with self.assertRaisesRegex(RuntimeError, "^policy failed$"):
            with driver as entered:
                self.assertIs(entered, driver)
                self.assertIsNotNone(control_thread_id(), "the block did not start the thread")
                driver.update_command(command)
                time.sleep(0.05)
                started = time.monotonic()
                raise RuntimeError("policy failed")
        self.assertGreaterEqual(time.monotonic() - started, 0.1, "no exit damping")
        self.assertEqual(driver.loop_stats().watchdog_trips, 1, "the robot was not damped")
        self.assertIsNone(control_thread_id(), "the thread still runs")
        cycles = driver.loop_stats().cycles
        time.sleep(0.05)
        self.assertEqual(driver.loop_stats().cycles, cycles)

    def test_the_exit_damping_lets_other_threads_run(self):
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_exit_damping(0.3)
        counter = Counter()
        counter.start()
        driver.__enter__()
        try:
            alone = counter.count_during(0.3)
            while_damping = counter.count_during(lambda: driver.__exit__(None, None, None))
        finally:
            counter.done = True
            counter.join()
            driver.stop_thread()
        self.assertGreater(while_damping, 0.2 * alone, (alone, while_damping))

    def test_settings_refuse_negative_and_nan(self):
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        for bad in (-0.1, math.nan):
            for call in (lambda: driver.set_command_timeout(bad), lambda: driver.damp(bad),
                         lambda: driver.set_exit_damping(bad),
                         lambda: driver.set_command_timeout(1.0, damping=bad)):
                with self.subTest(value=bad):
                    with self.assertRaises(ValueError):
                        call()


class AgainstTheSimulationTest(unittest.TestCase):
    """A standing robot whose program stops commanding, or fails: it is laid down damped."""

    def setUp(self):
        self.sim = start_sim()
        self.addCleanup(stop_sim, self.sim)
        self.driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        self.driver.set_overrun_messages(False)

    def test_the_watchdog_lays_a_standing_robot_down_damped(self):
        # Long enough that a busy machine's hiccups while standing up do not reach it.
        self.driver.set_command_timeout(0.5, damping=2.0)
        with self.driver:
            self.assertTrue(self.driver.wait_for_state(20.0))
            stand(self.driver)
            self.assertEqual(self.driver.loop_stats().watchdog_trips, 0)
            time.sleep(2.5)  # the program stalls
            self.assertEqual(self.driver.loop_stats().watchdog_trips, 1)
            height, descent, kp, kd = sim_summary(stop_sim(self.sim))
        self.assertEqual(kp, (0.0, 0.0))
        self.assertEqual(kd, (2.0, 2.0))
        # A limp robot falls at about 1.5 m/s; a damped one settles.
        self.assertLess(descent, 1.0)
        self.assertLess(height, 0.2, "the robot did not settle towards lying")

    def test_an_exception_in_the_block_leaves_the_robot_damped(self):
        with self.assertRaisesRegex(ValueError, "^policy failed$"):
            with self.driver:
                self.assertTrue(self.driver.wait_for_state(20.0))
                stand(self.driver)
                raise ValueError("policy failed")
        self.assertIsNone(control_thread_id())
        height, _, kp, kd = sim_summary(stop_sim(self.sim))
        self.assertEqual(kp, (0.0, 0.0))
        self.assertEqual(kd, (2.0, 2.0))
        self.assertGreater(height, 0.0)


class RealtimeTest(unittest.TestCase):
    def test_the_control_thread_gets_what_was_asked(self):
        cpu = min(os.sched_getaffinity(0))
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_overrun_messages(False)
        try:
            driver.set_realtime(80, cpu)
        except status.StatusNotOk as refused:
            self.skipTest(f"this process may not: {refused.message}")
        with driver:
            thread = control_thread_id()
            self.assertEqual(os.sched_getscheduler(thread), os.SCHED_FIFO)
            self.assertEqual(os.sched_getparam(thread).sched_priority, 80)
            self.assertEqual(os.sched_getaffinity(thread), {cpu})
            with self.assertRaises(status.StatusNotOk) as caught:
                driver.set_realtime(100)
            self.assertEqual(caught.exception.code, status.StatusCode.INVALID_ARGUMENT)
            self.assertEqual(os.sched_getparam(thread).sched_priority, 80)

    def test_a_process_that_may_not_is_told_what_to_grant(self):
        """Without CAP_SYS_NICE and with an rtprio limit of 0, in a child interpreter."""
        script = ("import quorvel_api\n"
                  "from pybind11_abseil import status\n"
                  "driver = quorvel_api.QuorvelDriver('lo', 2000)\n"
                  "try:\n"
                  "    driver.set_realtime(80)\n"
                  "    print('granted')\n"
                  "except status.StatusNotOk as e:\n"
                  "    print(int(e.code), e.message)\n")

        def no_rtprio():
            import resource
            resource.setrlimit(resource.RLIMIT_RTPRIO, (0, 0))

        result = subprocess.run(["setpriv", "--bounding-set=-sys_nice", sys.executable, "-c", script],
                                capture_output=True, text=True, preexec_fn=no_rtprio, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(f"{int(status.StatusCode.PERMISSION_DENIED)} "),
                        result.stdout)
        self.assertIn("CAP_SYS_NICE", result.stdout)
        self.assertIn("rtprio", result.stdout)

if __name__ == "__main__":
    unittest.main()
