"""A seeded, reproducible storm of random calls on quorvel_api from three threads at once,
against the simulated robot (QUORVEL_SIM) on a loopback interface of its own: every public
call of QuorvelDriver and the containers, in random order, with valid and invalid arguments,
lifecycle calls and with blocks included, on several drivers in one process.

Invariants: the process never crashes; every call returns or raises within a bound (a hang
ends the run with the seed and each thread's last calls); every failure is a documented
exception; no sample on the wire (WIRE_RECORDER) is stiff while its driver reports damping;
afterwards a fresh with block stands the robot up.

  STORM_SECONDS  how long the storm lasts (default 20)
  STORM_SEED     the seed (default 22); a run replays exactly the same calls per thread
                 (the threads' interleaving is the machine's)
"""

import bisect
import collections
import copy
import faulthandler
import math
import os
import pickle
import random
import signal
import subprocess
import sys
import threading
import time
import traceback
import unittest

import quorvel_api
from pybind11_abseil import status

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
import stand_up  # noqa: E402  the example's stand-up phases
from wire import Wire, stiff  # noqa: E402

SECONDS = float(os.environ.get("STORM_SECONDS", "20"))
SEED = int(os.environ.get("STORM_SEED", "22"))
THREADS = 3
PERIODS_US = (2000, 1000, 4000)  # one driver each
CALL_BOUND_S = 30.0  # a call that takes longer hangs
POLL_S = 0.003  # how often the storm's drivers' safety states are read
# A cycle stamps its sample before it records its decision: a poll that still reads
# damping may follow a stiff sample written this shortly before it.
DECISION_SLACK_NS = 5_000_000

GOOD_NUMBERS = (0.0, 0.5, 1.0, 2.0, 10.0, -0.5)
BAD_NUMBERS = (math.nan, math.inf, -math.inf, 1e300, -1e300, -1.0)
WRONG_TYPES = ("1.0", None, [1.0], object())


def number(rng, good=GOOD_NUMBERS):
    roll = rng.random()
    if roll < 0.6:
        return rng.choice(good)
    if roll < 0.9:
        return rng.choice(BAD_NUMBERS)
    return rng.choice(WRONG_TYPES)


def array(rng, length, good=GOOD_NUMBERS):
    roll = rng.random()
    if roll < 0.8:
        return [rng.choice(good) for _ in range(length)]
    if roll < 0.9:
        return [number(rng, good) for _ in range(length)]
    return [rng.choice(good) for _ in range(rng.choice((0, length - 1, length + 1)))]


def command(rng):
    made = quorvel_api.MotorCommand()
    for name in ("q_setpoint", "qd_setpoint", "torque_feedforward", "stiffness", "damping"):
        if rng.random() < 0.5:
            values = array(rng, 12, (0.0, 0.9, -1.8, 5.0, 30.0, -40.0))
            try:
                setattr(made, name, values)
            except TypeError:
                pass  # a wrong length or type: the attribute keeps its value
    return made


class Storm:
    """The calls, their arguments and what each may raise."""

    # Every failure the API documents.
    DOCUMENTED = (ValueError, TypeError, status.StatusNotOk)

    def __init__(self, drivers):
        self.drivers = drivers

    def calls(self):
        return [
            ("initialize", lambda d, r: d.initialize()),
            ("initialize_thread", lambda d, r: d.initialize_thread()),
            ("stop_thread", lambda d, r: d.stop_thread()),
            ("is_running", lambda d, r: d.is_running()),
            ("update_command", lambda d, r: d.update_command(command(r))),
            ("update_command(wrong type)", lambda d, r: d.update_command(r.choice(WRONG_TYPES))),
            ("get_low_state", lambda d, r: d.get_low_state().foot_force),
            ("get_imu_state", lambda d, r: d.get_imu_state().rpy),
            ("get_motor_state", lambda d, r: d.get_motor_state().q),
            ("state_count", lambda d, r: d.state_count()),
            ("state_age", lambda d, r: d.state_age()),
            ("wait_for_state", lambda d, r: d.wait_for_state(number(r, (0.0, 0.01, 0.05)))),
            ("set_direct_state_delivery", lambda d, r: d.set_direct_state_delivery(r.random() < 0.5)),
            ("loop_stats", lambda d, r: repr(d.loop_stats())),
            ("reset_loop_stats", lambda d, r: d.reset_loop_stats()),
            ("set_overrun_messages", lambda d, r: d.set_overrun_messages(False)),
            ("set_command_timeout", lambda d, r: d.set_command_timeout(
                number(r, (0.0, 0.004, 0.05, 0.3)), number(r, (2.0, 0.5, 100.0, 150.0)))),
            ("damp", lambda d, r: d.damp(number(r, (2.0, 5.0, 100.0)))),
            ("set_state_timeout", lambda d, r: d.set_state_timeout(
                number(r, (0.0, 0.05, 0.3)), number(r, (2.0, 7.0)))),
            ("estop", lambda d, r: d.estop(number(r, (2.0, 3.0)))),
            ("rearm", lambda d, r: d.rearm()),
            ("set_soft_start", lambda d, r: d.set_soft_start(number(r, (0.0, 0.05, 0.2)))),
            ("set_limits", lambda d, r: d.set_limits(
                **{name: r.choice((None, number(r, (0.1, 1.0, 20.0))))
                   for name in ("max_step", "max_velocity", "max_torque") if r.random() < 0.7})),
            ("safety_status", lambda d, r: repr(d.safety_status())),
            ("set_realtime", lambda d, r: d.set_realtime(
                r.choice((0, 0, 5, -1, 100)), r.choice((-1, 0, 1, -2, 4096)))),
            ("set_exit_damping", lambda d, r: d.set_exit_damping(
                number(r, (0.0, 0.01, 0.03)), number(r, (2.0, 4.0)),
                r.choice(("damp", "stop", "hold")))),
            ("with block", self.block),
        ]

    def container_calls(self):
        return [
            ("MotorState pickle", lambda r: pickle.loads(pickle.dumps(
                quorvel_api.MotorState(), r.randrange(0, 6)))),
            ("MotorState copies", lambda r: (copy.copy(quorvel_api.MotorState()),
                                              copy.deepcopy(quorvel_api.MotorState()))),
            ("MotorState __setstate__", lambda r: quorvel_api.MotorState().__setstate__(
                tuple(array(r, 12) for _ in range(r.choice((3, 4, 4, 5)))))),
            ("IMUState rpy", lambda r: setattr(quorvel_api.IMUState(), "rpy", array(r, 3))),
            ("LowState foot_force", lambda r: setattr(
                quorvel_api.LowState(), "foot_force", array(r, 4, (0, 1, -7, 32767)))),
            ("pickle a driver", lambda r: pickle.dumps(self.drivers[0], r.randrange(0, 6))),
            ("a short-lived driver", lambda r: self.short_lived(r)),
        ]

    # Containers may also raise what their spec says: RuntimeError for a state tuple of the
    # wrong length or items, OverflowError for an integer beyond 16 bits.
    CONTAINER_DOCUMENTED = DOCUMENTED + (RuntimeError, pickle.PicklingError, OverflowError)

    def block(self, driver, rng):
        with driver:
            for _ in range(rng.randrange(0, 4)):
                name, call = rng.choice(self.calls()[:-1])
                try:
                    call(driver, rng)
                except self.DOCUMENTED:
                    pass
            time.sleep(rng.choice((0.0, 0.005, 0.02)))

    @staticmethod
    def short_lived(rng):
        driver = quorvel_api.QuorvelDriver(rng.choice(("lo", "lo", "", "no_such_interface")),
                                           rng.choice((2000, 0, -1, 2**40, "2000")))
        if rng.random() < 0.3:
            driver.set_overrun_messages(False)
            driver.initialize()
            driver.initialize_thread()
        del driver


class Worker(threading.Thread):
    def __init__(self, index, storm, deadline, failures):
        super().__init__(name=f"storm-{index}", daemon=True)
        self.rng = random.Random(SEED * 1000 + index)
        self.storm = storm
        self.deadline = deadline
        self.failures = failures
        self.history = collections.deque(maxlen=30)
        self.current = None  # (call, started)
        self.count = 0

    def run(self):
        driver_calls = self.storm.calls()
        container_calls = self.storm.container_calls()
        while time.monotonic() < self.deadline and not self.failures:
            if self.rng.random() < 0.1:
                name, call = self.rng.choice(container_calls)
                run = lambda: call(self.rng)  # noqa: E731
                documented = Storm.CONTAINER_DOCUMENTED
            else:
                index = self.rng.randrange(len(self.storm.drivers))
                driver = self.storm.drivers[index]
                name, call = self.rng.choice(driver_calls)
                name = f"driver {index}: {name}"
                run = lambda: call(driver, self.rng)  # noqa: E731
                documented = Storm.DOCUMENTED
            self.history.append(name)
            self.current = (name, time.monotonic())
            try:
                run()
            except documented:
                pass
            except Exception:  # noqa: BLE001  an undocumented failure is a finding
                self.failures.append(f"{self.name} {name}: {traceback.format_exc()}")
            self.current = None
            self.count += 1


class SafetyPoller(threading.Thread):
    """Reads each driver's writer id, mode and trips every POLL_S seconds."""

    def __init__(self, drivers):
        super().__init__(name="storm-poller", daemon=True)
        self.drivers = drivers
        self.polls = [[] for _ in drivers]  # per driver: (ns, id, mode, trips)
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            for driver, polls in zip(self.drivers, self.polls):
                status_now = driver.safety_status()
                polls.append((time.time_ns(), driver.controller_id(), status_now.mode,
                              sum(status_now.trips.values())))
            time.sleep(POLL_S)


def stiff_while_damping(polls, wire):
    """Samples of a driver's writer that were stiff between two polls that both read
    damping with the same trips (so damping throughout); and how many such spans there
    were."""
    handles = {}
    for handle, writer_id in wire.writers.items():
        handles.setdefault(writer_id, set()).add(handle)
    samples = sorted(wire.samples)
    times = [sample.written_ns for sample in samples]
    found, spans = [], 0
    for (t1, id1, mode1, trips1), (t2, id2, mode2, trips2) in zip(polls, polls[1:]):
        if mode1 != "damping" or mode2 != "damping" or trips1 != trips2 or id1 != id2 or id1 is None:
            continue
        spans += 1
        ours = handles.get(id1, set())
        begin = bisect.bisect_right(times, t1)
        end = bisect.bisect_left(times, t2 - DECISION_SLACK_NS)
        found += [sample for sample in samples[begin:end] if sample.writer in ours and stiff(sample)]
    return found, spans


def native_stacks():
    """Every thread's native stack, where gdb is at hand: what a hang waits for."""
    try:
        subprocess.run(["gdb", "-p", str(os.getpid()), "-batch", "-ex", "thread apply all bt"],
                       stdout=sys.stderr, stderr=subprocess.DEVNULL, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        pass


def report(workers, why):
    lines = [f"{why} (STORM_SEED={SEED}, STORM_SECONDS={SECONDS})"]
    for worker in workers:
        lines.append(f"{worker.name}, {worker.count} calls, the last ones: " + " | ".join(worker.history))
    return "\n".join(lines)


class ApiStormTest(unittest.TestCase):
    def setUp(self):
        self.start_sim()
        self.addCleanup(self.stop_sim)

    def start_sim(self):
        self.sim = subprocess.Popen([os.environ["QUORVEL_SIM"], "--interface", "lo",
                                     "--duration", str(int(SECONDS) + 120)],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def stop_sim(self):
        if self.sim.poll() is None:
            self.sim.send_signal(signal.SIGINT)
        return self.sim.communicate(timeout=30)[0]

    def test_the_storm_keeps_every_promise(self):
        drivers = []
        for period in PERIODS_US:
            driver = quorvel_api.QuorvelDriver("lo", period)
            driver.set_overrun_messages(False)
            drivers.append(driver)
        storm = Storm(drivers)
        wire = Wire()
        self.addCleanup(lambda: wire.process.poll() is None and wire.close())
        poller = SafetyPoller(drivers)
        poller.start()
        failures = []
        deadline = time.monotonic() + SECONDS
        workers = [Worker(index, storm, deadline, failures) for index in range(THREADS)]
        for worker in workers:
            worker.start()
        while any(worker.is_alive() for worker in workers):
            for worker in workers:
                current = worker.current
                if current is not None and time.monotonic() - current[1] > CALL_BOUND_S:
                    sys.stderr.write(report(workers, f"{worker.name} hangs in {current[0]}") + "\n")
                    faulthandler.dump_traceback(all_threads=True)
                    native_stacks()
                    os._exit(1)
            time.sleep(0.2)
        poller.done.set()
        poller.join()
        self.assertEqual(failures, [], report(workers, "undocumented failures"))
        calls = sum(worker.count for worker in workers)
        wire.close()
        spans = 0
        for index, polls in enumerate(poller.polls):
            stiff_samples, checked = stiff_while_damping(polls, wire)
            spans += checked
            self.assertEqual(stiff_samples[:5], [], f"driver {index}: stiff while damping (seed {SEED})")
        print(f"storm: {calls} calls in {SECONDS:.0f} s, seed {SEED}; {len(wire.samples)} samples on the "
              f"wire, {spans} spans of damping checked", file=sys.stderr)
        # The storm's drivers go quiet: a loop left running would interleave its commands
        # with the fresh driver's below.
        for driver in drivers:
            try:
                driver.stop_thread()
            except status.StatusNotOk:
                pass  # never started
            self.assertFalse(driver.is_running())

        # A fresh block drives a fresh robot (the storm may have left the old one on its
        # back) as if nothing had happened in this process.
        self.stop_sim()
        self.start_sim()
        driver = quorvel_api.QuorvelDriver("lo", 2000)
        driver.set_overrun_messages(False)
        with driver:
            self.assertTrue(driver.wait_for_state(20.0))
            stand_up.run_phases(driver, [("crouch", stand_up.leg_pose(stand_up.CROUCH_LEG), 1.0),
                                         ("stand", stand_up.leg_pose(stand_up.STAND_LEG), 2.0),
                                         ("hold", stand_up.leg_pose(stand_up.STAND_LEG), 0.5)],
                                 60.0, 3.0, [])
            self.assertEqual(driver.safety_status().mode, "running")
            output = self.stop_sim()
        height = float(output.split("trunk height ")[1].split(" m")[0])
        self.assertGreater(height, 0.25, output)


if __name__ == "__main__":
    unittest.main()
