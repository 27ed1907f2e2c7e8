"""The command samples on "lo" as a robot sees them, for the Python tests: WIRE_RECORDER
(tests/driver/peer/wire_recorder.cpp) prints each with the time its writer stamped on it."""

import os
import signal
import subprocess
import threading
import time
from typing import NamedTuple


class Sample(NamedTuple):
    written_ns: int  # system clock
    kp_max: float
    kd_min: float
    kd_max: float
    crc_ok: bool
    writer: int  # the sending writer's publication handle


def stiff(sample):
    return sample.kp_max > 0.0


class Wire:
    """Records from construction until close(); `writers` maps a writer's publication handle
    to its id (QuorvelDriver.controller_id())."""

    def __init__(self):
        self.process = subprocess.Popen([os.environ["WIRE_RECORDER"]], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the wire recorder did not start")
        self.samples = []
        self.writers = {}
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            fields = line.split()
            with self.lock:
                if fields[0] == "writer":
                    self.writers[int(fields[1])] = fields[2]
                else:
                    self.samples.append(Sample(int(fields[0]), float(fields[1]), float(fields[2]),
                                               float(fields[3]), fields[4] == "1", int(fields[5])))

    def close(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=20)
        self.reader.join(timeout=20)
        self.process.stdout.close()

    def after(self, written_ns, until_ns=None):
        with self.lock:
            return [s for s in self.samples
                    if s.written_ns > written_ns and (until_ns is None or s.written_ns <= until_ns)]

    def wait_until_seen(self, timeout=20.0):
        """Waits for a sample written after the call: the driver and the recorder have met."""
        since = time.time_ns()
        deadline = time.monotonic() + timeout
        while not self.after(since):
            if time.monotonic() > deadline:
                raise AssertionError("no command sample reached the wire recorder")
            time.sleep(0.01)
