"""quorvel_api's safety and timing additions against the simulated robot (QUORVEL_SIM names
quorvel_sim) on a loopback interface of its own, with every command sample recorded as the
robot sees it (WIRE_RECORDER): state freshness while the robot publishes, vanishes and
returns; waits that leave the interpreter to other threads; the block that drives the robot;
a damping that only a new command ends; lifecycle calls from other threads; an output that
takes nothing; real-time scheduling read back from the control thread."""

import faulthandler
import json
import math
import os
import random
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
from wire import Wire, stiff  # noqa: E402

PERIOD_US = 2000
SIM_RATE_HZ = 500


def start_sim(*options):
    return subprocess.Popen([os.environ["QUORVEL_SIM"], "--interface", "lo", "--duration", "60", *options],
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


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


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
        self.addCleanup(delattr, self, "driver")  # its writer goes with the test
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
        self.addCleanup(delattr, self, "driver")  # its writer goes with the test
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


class SafetyHoldsTest(unittest.TestCase):
    """Against the simulated robot and the wire: what damps stays damped."""

    def setUp(self):
        self.sim = start_sim()
        self.addCleanup(stop_sim, self.sim)
        self.driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        self.addCleanup(delattr, self, "driver")  # its writer goes with the test
        self.driver.set_overrun_messages(False)
        self.driver.initialize()
        self.wire = Wire()
        self.addCleanup(self.wire.close)

    def test_only_a_new_command_brings_a_stiff_command_back(self):
        """A robot laid down by the watchdog stays down through a new timeout, the watchdog
        turned off and a restart of the loop."""
        self.driver.set_command_timeout(0.3, damping=2.0)
        with self.driver:
            self.assertTrue(self.driver.wait_for_state(20.0))
            self.wire.wait_until_seen()
            stand(self.driver)
            self.assertTrue(wait_until(lambda: self.driver.safety_status().mode == "damping"))
            tripped_ns = time.time_ns() + 2 * PERIOD_US * 1000
            for undo in (lambda: self.driver.set_command_timeout(5.0),
                         lambda: self.driver.set_command_timeout(0),
                         lambda: (self.driver.stop_thread(), self.driver.initialize_thread())):
                undo()
                time.sleep(0.3)
                self.assertEqual(self.driver.safety_status().mode, "damping")
            status = self.driver.safety_status()
            self.assertEqual(status.cause, "command_timeout")
            self.assertEqual(status.trips["command_timeout"], 1)
            height, _, kp, _ = sim_summary(stop_sim(self.sim))
        after = self.wire.after(tripped_ns)
        self.assertGreater(len(after), 100)
        self.assertEqual([s for s in after if stiff(s)], [], "a stale stiff command came back")
        self.assertEqual(kp, (0.0, 0.0))
        self.assertLess(height, 0.2, "the robot got up again")

    def test_a_commanding_thread_cannot_defeat_the_exit_damping(self):
        self.driver.set_exit_damping(0.3, damping=2.0)
        hold = quorvel_api.MotorCommand()
        hold.q_setpoint = stand_up.leg_pose(stand_up.STAND_LEG)
        hold.stiffness = [60.0] * 12
        hold.damping = [3.0] * 12
        done = threading.Event()

        def worker():
            while not done.is_set():
                self.driver.update_command(hold)
                time.sleep(0.002)

        commanding = threading.Thread(target=worker)
        with self.driver:
            self.assertTrue(self.driver.wait_for_state(20.0))
            self.wire.wait_until_seen()
            stand(self.driver)
            commanding.start()
            time.sleep(0.1)
            exit_began = time.time_ns()
        exit_ended = time.time_ns()
        done.set()
        commanding.join()
        self.assertTrue(self.wire.after(exit_began, exit_ended), "the worker never commanded")
        time.sleep(0.1)
        during = self.wire.after(exit_began + 2 * PERIOD_US * 1000, exit_ended)
        self.assertEqual([s for s in during if stiff(s)], [], "stiff samples during the exit")
        self.assertGreater(len(during), 0.3 / (PERIOD_US / 1e6) / 2, "too few damping cycles")
        last = self.wire.after(exit_began)[-1]
        self.assertEqual((last.kp_max, last.kd_min, last.kd_max), (0.0, 2.0, 2.0),
                         "the last sample is not the damping command")
        _, _, kp, kd = sim_summary(stop_sim(self.sim))
        self.assertEqual((kp, kd), ((0.0, 0.0), (2.0, 2.0)))


class StaleStateTest(unittest.TestCase):
    """The robot falls silent while a policy that ignores wait_for_state's False keeps
    commanding: the driver damps, and only a command after the state is back ends it."""

    TIMEOUT_S = 0.1

    def test_silence_damps_within_the_timeout_and_a_command_after_it_ends_it(self):
        sim = start_sim("--silence", "3:1.5")
        self.addCleanup(stop_sim, sim)
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_overrun_messages(False)
        driver.initialize()
        wire = Wire()
        self.addCleanup(wire.close)
        driver.set_state_timeout(self.TIMEOUT_S)
        command = quorvel_api.MotorCommand()
        command.stiffness = [20.0] * 12
        command.damping = [1.0] * 12
        arrivals = []  # (wall-clock ns, state count) whenever the count grew
        with driver:
            self.assertTrue(driver.wait_for_state(20.0))
            wire.wait_until_seen()
            deadline = time.monotonic() + 8.0
            while time.monotonic() < deadline:
                driver.wait_for_state(0.01)  # its False is ignored, as a careless policy does
                driver.update_command(command)
                count = driver.state_count()
                if not arrivals or count > arrivals[-1][1]:
                    arrivals.append((time.time_ns(), count))
                if driver.safety_status().mode == "damping":
                    self.assertEqual(driver.safety_status().cause, "state_timeout")
        gaps = [(a[0], b[0]) for a, b in zip(arrivals, arrivals[1:]) if b[0] - a[0] > 1e9]
        self.assertEqual(len(gaps), 1, "the silence was not seen once")
        silent_from, resumed_at = gaps[0]
        damped = [s for s in wire.after(silent_from) if not stiff(s)]
        self.assertTrue(damped, "no damping during the silence")
        delay = (damped[0].written_ns - silent_from) / 1e9
        # The arrival is seen within one wait (10 ms); a busy machine adds its share.
        self.assertLess(delay, self.TIMEOUT_S + PERIOD_US / 1e6 + 0.06, delay)
        self.assertGreater(delay, self.TIMEOUT_S - 0.02, delay)
        during = wire.after(damped[0].written_ns, resumed_at)
        self.assertEqual([s for s in during if stiff(s)], [], "stiff while the state was stale")
        back = [s for s in wire.after(resumed_at) if stiff(s)]
        self.assertTrue(back, "the commands never resumed")
        self.assertLess((back[0].written_ns - resumed_at) / 1e9, 0.2)
        self.assertEqual(driver.safety_status().trips["state_timeout"], 1)


class LifecycleFromAnyThreadTest(unittest.TestCase):
    def test_a_stop_button_during_the_exit_never_hangs(self):
        """stop_thread and set_realtime from a second thread while blocks exit, pressed at
        random moments around the exit; also with no exit damping."""
        faulthandler.dump_traceback_later(120, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)
        moments = random.Random(19)
        errors = []

        def press(driver, round_number, delay):
            time.sleep(delay)
            try:
                if round_number % 2:
                    driver.stop_thread()
                else:
                    driver.set_realtime(0)
            except Exception as error:  # noqa: BLE001  every failure is a finding
                errors.append((round_number, repr(error)))

        for exit_s in (0.005, 0.0):
            driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
            driver.set_exit_damping(exit_s)
            driver.set_overrun_messages(False)
            for round_number in range(150):
                with driver:
                    button = threading.Thread(target=press, args=(
                        driver, round_number, moments.uniform(0, 0.01)))
                    button.start()
                button.join(timeout=30)
                self.assertFalse(button.is_alive(), f"round {round_number} hangs")
                self.assertFalse(driver.is_running())
        self.assertEqual(errors, [])

    def test_only_the_outermost_block_stops_the_loop(self):
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_exit_damping(0.01)
        self.assertFalse(driver.is_running())
        with driver:
            with driver:
                self.assertTrue(driver.is_running())
            self.assertTrue(driver.is_running(), "the inner block stopped the loop")
        self.assertFalse(driver.is_running())
        self.assertEqual(driver.safety_status().mode, "stopped")

    def test_a_block_left_normally_may_stop_without_damping(self):
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_exit_damping(0.05, on_success="stop")
        with driver:
            pass
        self.assertIsNone(driver.safety_status().cause)
        with self.assertRaises(KeyError):
            with driver:
                raise KeyError("policy failed")
        status = driver.safety_status()
        self.assertEqual((status.mode, status.cause, status.trips["exit"]), ("stopped", "exit", 1))


CHILD_WITH_TWO_LOOPS = """
import json, sys, time, quorvel_api
command = quorvel_api.MotorCommand()
command.stiffness = [30.0] * 12
flooding = quorvel_api.QuorvelDriver("lo", 0)   # every cycle overruns and prints its line
paced = quorvel_api.QuorvelDriver("lo", 2000)
for driver in (flooding, paced):
    driver.initialize()
    driver.set_command_timeout(0.2)
    driver.update_command(command)
    driver.initialize_thread()
time.sleep(0.5)
before = [driver.loop_stats().cycles for driver in (flooding, paced)]
started = time.monotonic()
time.sleep(1.0)
elapsed = time.monotonic() - started
stats = [driver.loop_stats() for driver in (flooding, paced)]
stopping = time.monotonic()
for driver in (flooding, paced):
    driver.stop_thread()
print(json.dumps(dict(flooding_cycles=stats[0].cycles - before[0], paced_cycles=stats[1].cycles - before[1],
                      elapsed=elapsed, trips=[s.watchdog_trips for s in stats],
                      dropped=stats[0].overrun_lines_dropped, stop_s=time.monotonic() - stopping)),
      file=sys.stderr)
"""


class AnOutputThatTakesNothingTest(unittest.TestCase):
    """Standard output is a pipe nobody reads, or a terminal paused with Ctrl-S: the loops
    keep their pace and their watchdogs act."""

    def run_child(self, stdout):
        child = subprocess.Popen([sys.executable, "-c", CHILD_WITH_TWO_LOOPS], stdout=stdout,
                                 stderr=subprocess.PIPE, text=True)
        return child

    def check(self, child):
        self.assertEqual(child.wait(timeout=60), 0)
        with child.stderr:
            report = json.loads(child.stderr.read().strip().splitlines()[-1])
        self.assertGreater(report["flooding_cycles"], 10000, report)
        self.assertGreater(report["paced_cycles"], 0.5 * report["elapsed"] / 0.002, report)
        self.assertEqual(report["trips"], [1, 1], report)
        self.assertGreater(report["dropped"], 0, report)
        self.assertLess(report["stop_s"], 2.0, report)

    def test_a_pipe_nobody_reads(self):
        reader, writer = os.pipe()
        try:
            child = self.run_child(writer)
            os.close(writer)
            writer = None
            self.check(child)
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)

    def test_a_paused_terminal(self):
        controller, terminal = os.openpty()
        try:
            os.write(controller, b"\x13")  # Ctrl-S: the terminal stops its output
            child = self.run_child(terminal)
            self.check(child)
        finally:
            os.close(terminal)
            os.close(controller)


class LatchedStopTest(unittest.TestCase):
    def test_a_stop_holds_through_commands_until_rearm_and_a_new_command(self):
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_overrun_messages(False)
        command = quorvel_api.MotorCommand()
        command.stiffness = [30.0] * 12
        with driver:
            driver.update_command(command)
            driver.estop()
            self.assertTrue(wait_until(lambda: driver.safety_status().mode == "damping"))
            driver.update_command(command)
            time.sleep(0.05)
            status = driver.safety_status()
            self.assertEqual((status.mode, status.cause, status.estopped), ("damping", "estop", True))
            driver.rearm()
            time.sleep(0.05)
            status = driver.safety_status()
            self.assertEqual((status.mode, status.estopped), ("damping", False))
            driver.update_command(command)
            self.assertTrue(wait_until(lambda: driver.safety_status().mode == "running"))
        self.assertEqual(driver.safety_status().trips["estop"], 1)


LOCK_MEMORY = """
import quorvel_api
from pybind11_abseil import status
driver = quorvel_api.QuorvelDriver("lo", 2000)
try:
    driver.set_realtime(0, lock_memory=True)
except status.StatusNotOk as refused:
    print(int(refused.code), refused.message)
else:
    print("locked", [line.split()[1] for line in open("/proc/self/status") if line.startswith("VmLck")][0])
"""


@unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""),
                 "the address sanitizer's shadow memory cannot be locked")
class LockMemoryTest(unittest.TestCase):
    def run_child(self, preexec_fn=None, prefix=()):
        result = subprocess.run([*prefix, sys.executable, "-c", LOCK_MEMORY], capture_output=True,
                                text=True, preexec_fn=preexec_fn, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def test_the_memory_is_locked(self):
        output = self.run_child()
        if not output.startswith("locked"):
            self.skipTest(f"this process may not: {output}")
        self.assertGreater(int(output.split()[1]), 0, output)

    def test_a_process_that_may_not_is_told_what_to_grant(self):
        def no_memlock():
            import resource
            resource.setrlimit(resource.RLIMIT_MEMLOCK, (0, 0))

        output = self.run_child(no_memlock, ("setpriv", "--bounding-set=-ipc_lock", "--inh-caps=-ipc_lock"))
        self.assertTrue(output.startswith(f"{int(status.StatusCode.PERMISSION_DENIED)} "), output)
        self.assertIn("CAP_IPC_LOCK", output)
        self.assertIn("memlock", output)


FIRST_CONTROLLER = """
import sys, time, quorvel_api
driver = quorvel_api.QuorvelDriver("lo", 2000)
driver.set_overrun_messages(False)
driver.initialize()
driver.initialize_thread()
print(driver.controller_id(), flush=True)
sys.stdin.read()  # until the test closes it
driver.stop_thread()
"""


class WhoElseIsOnTheWireTest(unittest.TestCase):
    def test_a_second_controller_in_exclusive_mode_names_the_first(self):
        first = subprocess.Popen([sys.executable, "-c", FIRST_CONTROLLER], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(first.wait, 30)
        self.addCleanup(first.stdin.close)
        first_id = first.stdout.readline().strip()
        first.stdout.close()
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_exclusive(True)
        driver.initialize()
        self.assertTrue(wait_until(lambda: first_id in [w.id for w in driver.controllers()]))
        self.assertEqual([w.id for w in driver.controllers()], [first_id], "a writer of another test is left")
        other = driver.controllers()[0]
        self.assertEqual((other.pid, other.process), (first.pid, os.path.basename(sys.executable)))
        self.assertEqual(other.host, os.uname().nodename)
        with self.assertRaises(status.StatusNotOk) as refused:
            driver.initialize_thread()
        self.assertEqual(refused.exception.code, status.StatusCode.FAILED_PRECONDITION)
        self.assertIn(f"pid {first.pid}", refused.exception.message)
        self.assertIn(os.uname().nodename, refused.exception.message)
        self.assertFalse(driver.is_running())

    def test_under_the_source_lock_every_state_comes_from_one_robot(self):
        """Two simulated robots send their test patterns, whose numbers run apart: a mix of
        their samples would make the numbers jump back."""
        sims = [start_sim("--test-pattern")]
        time.sleep(1.0)  # the second robot's numbers start lower
        sims.append(start_sim("--test-pattern"))
        for sim in sims:
            self.addCleanup(stop_sim, sim)
        for lock in (False, True):
            with self.subTest(lock=lock):
                driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
                driver.set_state_source_lock(lock)
                driver.initialize()
                self.assertTrue(wait_until(lambda: len(driver.state_sources()) == 2, 20.0))
                numbers = []
                deadline = time.monotonic() + 1.0
                while time.monotonic() < deadline:
                    if driver.wait_for_state(0.1):
                        numbers.append(driver.get_motor_state().q[0])
                backwards = sum(1 for a, b in zip(numbers, numbers[1:]) if b < a)
                self.assertGreater(len(numbers), 100)
                if lock:
                    self.assertEqual(backwards, 0, "a mix of the two robots' samples")
                    self.assertGreater(driver.safety_status().states_refused, 100)
                else:
                    self.assertGreater(backwards, 10, "the two robots did not mix without the lock")


class RejectedValuesTest(unittest.TestCase):
    def test_values_that_cannot_be_safe_raise_value_error(self):
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        cases = [
            ("timeout below two periods", lambda: driver.set_command_timeout(0.001)),
            ("limp damping", lambda: driver.set_command_timeout(1.0, damping=0.0)),
            ("infinite damping", lambda: driver.set_command_timeout(1.0, damping=math.inf)),
            ("huge damping", lambda: driver.set_command_timeout(1.0, damping=1e300)),
            ("damp(0)", lambda: driver.damp(0)),
            ("damp(inf)", lambda: driver.damp(math.inf)),
            ("endless exit", lambda: driver.set_exit_damping(math.inf)),
            # finite, but as endless (the API storm's seed 1 hung in such an exit)
            ("huge exit", lambda: driver.set_exit_damping(1e300)),
            ("limp exit", lambda: driver.set_exit_damping(0.5, 0)),
            ("unknown exit policy", lambda: driver.set_exit_damping(0.5, on_success="hold")),
            ("state timeout below two periods", lambda: driver.set_state_timeout(0.003)),
            ("limp stop", lambda: driver.estop(0)),
            ("endless soft start", lambda: driver.set_soft_start(math.inf)),
            ("zero step", lambda: driver.set_limits(max_step=0)),
            ("infinite velocity bound", lambda: driver.set_limits(max_velocity=math.inf)),
            ("NaN torque bound", lambda: driver.set_limits(max_torque=math.nan)),
        ]
        for what, call in cases:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    call()
        with self.assertRaisesRegex(ValueError, "4000 us"):
            driver.set_command_timeout(0.001)
        with self.assertRaises(TypeError):
            driver.set_exit_damping("0.5")
        with self.assertRaises(TypeError):
            driver.set_limits(max_step="0.1")
        self.assertEqual(set(driver.safety_status().trips.values()), {0})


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

    def test_the_cpu_is_one_the_process_may_use_not_the_calling_thread(self):
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 2:
            self.skipTest("one processor")
        saved = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {cpus[0]})  # this thread only
        self.addCleanup(os.sched_setaffinity, 0, saved)
        driver = quorvel_api.QuorvelDriver("lo", PERIOD_US)
        driver.set_overrun_messages(False)
        driver.set_realtime(0, cpus[1])
        with driver:
            self.assertEqual(os.sched_getaffinity(control_thread_id()), {cpus[1]})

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
