#!/usr/bin/env python3
"""Stands the quadruped up with quorvel_api: against quorvel_sim or the robot, unchanged.

From wherever the robot lies, the joint targets move to a crouch, then to the standing
pose, with moderate gains; the pose is held, then the trunk height (from the IMU, the
joint angles and the feet on the ground), every joint's error and the control loop's
statistics are printed, and a verdict: the robot stood when its trunk height lies in the
standing band of the simulated robot's model, 0.250 to 0.330 m. The joint trajectories
and the trunk height go to stand_up.csv and, when gnuplot is installed, to stand_up.png.
The robot keeps standing afterwards unless --exit-damping-s asks the driver to lay it
down, damped, when the program ends.

Exit status: 0 when the robot stood; 1 when it did not, when no state came from it, or
when DDS could not start on the interface (the message alone, without a traceback).

    python3.12 examples/stand_up.py --interface lo --output-dir /tmp/stand_up
"""

import argparse
import csv
import math
import os
import shutil
import subprocess
import sys
import time

import quorvel_api

JOINT_NAMES = [
    "Front_Right_Abduction", "Front_Right_Hip", "Front_Right_Knee",
    "Front_Left_Abduction", "Front_Left_Hip", "Front_Left_Knee",
    "Hind_Right_Abduction", "Hind_Right_Hip", "Hind_Right_Knee",
    "Hind_Left_Abduction", "Hind_Left_Hip", "Hind_Left_Knee",
]
CROUCH_LEG = (0.0, 1.2, -2.6)   # abduction, hip, knee (rad)
STAND_LEG = (0.0, 0.9, -1.8)
CONTROL_RATE_HZ = 500.0

# The leg geometry of the simulated robot's model (sim/model/quadruped.xml), metres:
# hip joints at (+-0.19, +-0.05, 0) of the trunk, the thigh 0.07 outside the abduction
# axis, thigh and calf 0.22 long, feet of radius 0.02.
HIP_X, HIP_Y, THIGH_OFFSET, THIGH, CALF, FOOT_RADIUS = 0.19, 0.05, 0.07, 0.22, 0.22, 0.02
FOOT_CONTACT_N = 5  # foot force that counts as standing on that foot
# The trunk heights that count as standing (metres): the band of the simulated robot's
# model, which its summary prints as "standing band 0.250 to 0.330 m".
STANDING_BAND_M = (0.250, 0.330)


def leg_pose(leg):
    return [leg[joint % 3] for joint in range(12)]


def smoothstep(s):
    return 0.5 - 0.5 * math.cos(math.pi * min(max(s, 0.0), 1.0))


def foot_in_trunk(leg, q):
    """Foot centre of leg 0..3 in the trunk frame, from its three joint angles."""
    abduction, hip, knee = q[3 * leg:3 * leg + 3]
    front, left = leg < 2, leg % 2 == 1
    side = 1.0 if left else -1.0
    # In the thigh frame (after the hip rotation about y): thigh then calf, both along -z.
    x = -THIGH * math.sin(hip) - CALF * math.sin(hip + knee)
    z = -THIGH * math.cos(hip) - CALF * math.cos(hip + knee)
    y = side * THIGH_OFFSET
    # The abduction turns the leg about x.
    y, z = y * math.cos(abduction) - z * math.sin(abduction), y * math.sin(abduction) + z * math.cos(abduction)
    return ((HIP_X if front else -HIP_X) + x, side * HIP_Y + y, z)


def rotate(quaternion, v):
    """Rotates v by the unit quaternion (w, x, y, z)."""
    w, x, y, z = quaternion
    vx, vy, vz = v
    # v + 2w(u x v) + 2 u x (u x v), with u the quaternion's vector part.
    cx, cy, cz = y * vz - z * vy, z * vx - x * vz, x * vy - y * vx
    return (vx + 2 * (w * cx + y * cz - z * cy),
            vy + 2 * (w * cy + z * cx - x * cz),
            vz + 2 * (w * cz + x * cy - y * cx))


def trunk_height(imu, motors, low_state):
    """Height of the trunk's centre over the floor from the feet on the ground, or None."""
    heights = [-rotate(imu.quaternion, foot_in_trunk(leg, motors.q))[2] + FOOT_RADIUS
               for leg in range(4) if low_state.foot_force[leg] > FOOT_CONTACT_N]
    return sum(heights) / len(heights) if heights else None


def run_phases(driver, phases, kp, kd, rows):
    """Moves the targets through (name, end pose, seconds) phases at CONTROL_RATE_HZ."""
    command = quorvel_api.MotorCommand()
    command.stiffness = [kp] * 12
    command.damping = [kd] * 12
    period = 1.0 / CONTROL_RATE_HZ
    t0 = time.monotonic()
    next_tick = t0
    start = list(driver.get_motor_state().q)
    for name, end, seconds in phases:
        phase_start = time.monotonic()
        while True:
            s = (time.monotonic() - phase_start) / seconds if seconds > 0 else 1.0
            target = [a + smoothstep(s) * (b - a) for a, b in zip(start, end)]
            command.q_setpoint = target
            driver.update_command(command)
            motors = driver.get_motor_state()
            height = trunk_height(driver.get_imu_state(), motors, driver.get_low_state())
            rows.append([round(time.monotonic() - t0, 4), name]
                        + [round(v, 5) for v in target + list(motors.q)]
                        + ["" if height is None else round(height, 5)])
            if s >= 1.0:
                break
            next_tick += period
            time.sleep(max(0.0, next_tick - time.monotonic()))
        start = end


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["time_s", "phase"] + [f"{n}_target" for n in JOINT_NAMES] + [f"{n}_q" for n in JOINT_NAMES]
                        + ["trunk_height_m"])
        writer.writerows(rows)


def write_plot(csv_path, png_path):
    """Plots target and measured angle of every joint, one panel per leg, and below them the
    trunk height against the standing band; False without gnuplot."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        return False
    panels = []
    # Four leg panels in two rows over the upper 70 % of the picture.
    for leg, title in enumerate(["front right", "front left", "hind right", "hind left"]):
        plots = []
        for j, joint in enumerate(["abduction", "hip", "knee"]):
            column = 3 + 3 * leg + j  # gnuplot counts columns from 1; time is 1, phase 2
            plots.append(f"'{csv_path}' using 1:{column + 12} with lines lw 2 lc {j + 1} title '{joint}'")
            plots.append(f"'{csv_path}' using 1:{column} with lines dt 2 lc {j + 1} notitle")
        panels.append(f"set origin {0.5 * (leg % 2)},{0.65 - 0.325 * (leg // 2)}\nset size 0.5,0.325\n"
                      f"set title '{title} leg (dashed: target)'\nplot " + ", ".join(plots))
    low, high = STANDING_BAND_M
    height_column = 3 + 24
    panels.append("\n".join([
        "set origin 0,0", "set size 1,0.325",
        "set title 'trunk height from the state (feet on the ground, joint angles, IMU)'",
        "set ylabel 'height (m)'", "set yrange [0:0.4]", "set key right bottom",
        f"set object 1 rect from graph 0, first {low} to graph 1, first {high} "
        "fc rgb '#2e8b57' fs transparent solid 0.15 noborder",
        f"plot '{csv_path}' using 1:{height_column} with lines lw 2 lc rgb 'black' title 'trunk height', "
        f"{low} with lines dt 2 lc rgb '#2e8b57' title 'standing band {low:.3f} to {high:.3f} m', "
        f"{high} with lines dt 2 lc rgb '#2e8b57' notitle",
    ]))
    script = "\n".join([
        "set terminal pngcairo size 1200,1100",
        f"set output '{png_path}'",
        "set datafile separator ','",
        "set datafile missing ''",
        "set key autotitle columnhead",
        "set xlabel 'time (s)'", "set ylabel 'angle (rad)'", "set grid", "set key right center",
        "set autoscale xfix",
        "set multiplot title 'quadruped stand-up: joint angles and trunk height'",
        *panels,
        "unset multiplot",
    ])
    subprocess.run([gnuplot], input=script, text=True, check=True)
    return True


def stand_up(args, rows):
    """Returns the trunk height, the joint angles and the loop statistics, or None."""
    driver = quorvel_api.QuorvelDriver(args.interface, args.period_us)
    driver.set_overrun_messages(False)  # counted in loop_stats() instead
    # Left normally, the block stops the control thread and the robot keeps the last command
    # (it stands), unless --exit-damping-s asks for damping; left by an exception, it always
    # damps before it stops.
    driver.set_exit_damping(args.exit_damping_s, on_success="damp" if args.exit_damping_s > 0 else "stop")
    # A wrong interface name fails here, before the block: the message names the interface
    # and those that exist, and is all a user needs to see.
    try:
        driver.initialize()
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return None
    if args.record:
        # Every command sent and every state received, for viewers and quorvel_plot.
        driver.start_recording(args.record)
    with driver:
        if not driver.wait_for_state(args.wait_s):
            print(f"stand_up: no state from the robot on interface {args.interface} within "
                  f"{args.wait_s} s (is quorvel_sim running?)", file=sys.stderr)
            return None
        run_phases(driver, [("crouch", leg_pose(CROUCH_LEG), args.crouch_s),
                            ("stand", leg_pose(STAND_LEG), args.stand_s),
                            ("hold", leg_pose(STAND_LEG), args.hold_s)], args.kp, args.kd, rows)
        result = (trunk_height(driver.get_imu_state(), driver.get_motor_state(), driver.get_low_state()),
                  list(driver.get_motor_state().q), driver.loop_stats())
    if args.record:
        recorded = driver.stop_recording()
        print(f"recording: {args.record} ({recorded.commands} commands, {recorded.states} states, "
              f"{recorded.dropped} dropped)")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--interface", default="lo", help="network interface of the robot (default lo)")
    parser.add_argument("--period-us", type=int, default=2000,
                        help="driver control period in microseconds (default 2000: the robot's 500 Hz)")
    parser.add_argument("--output-dir", default=".", help="where stand_up.csv and stand_up.png go")
    parser.add_argument("--kp", type=float, default=60.0, help="stiffness, Nm/rad")
    parser.add_argument("--kd", type=float, default=3.0, help="damping, Nm s/rad")
    parser.add_argument("--crouch-s", type=float, default=1.0)
    parser.add_argument("--stand-s", type=float, default=2.0)
    parser.add_argument("--hold-s", type=float, default=1.5)
    parser.add_argument("--wait-s", type=float, default=10.0, help="how long to wait for the robot's state")
    parser.add_argument("--record", metavar="FILE",
                        help="record every command and state sample into the MCAP file FILE")
    parser.add_argument("--exit-damping-s", type=float, default=0.0,
                        help="seconds of damping when the program ends, laying the robot down "
                             "(default 0: it keeps standing)")
    args = parser.parse_args()

    os.makedirs(args.output_dir, exist_ok=True)
    csv_path = os.path.join(args.output_dir, "stand_up.csv")
    png_path = os.path.join(args.output_dir, "stand_up.png")
    rows = []
    result = stand_up(args, rows)
    if result is None:
        return 1
    height, q, loop = result

    targets = leg_pose(STAND_LEG)
    errors = [t - m for t, m in zip(targets, q)]
    for name, error in zip(JOINT_NAMES, errors):
        print(f"  {name:<22} error {error:+.4f} rad")
    print(f"largest joint error: {max(abs(e) for e in errors):.4f} rad")
    print(f"control loop: {loop.cycles} cycles, {loop.overruns} overruns, wake-up lateness "
          f"median {loop.late_median_us:.0f} us, p99 {loop.late_p99_us:.0f} us, "
          f"max {loop.late_max_us:.0f} us")
    write_csv(csv_path, rows)
    print(f"joint trajectories and trunk height: {csv_path}")
    if write_plot(csv_path, png_path):
        print(f"plot: {png_path}")
    else:
        print("plot: skipped, gnuplot is not installed")

    low, high = STANDING_BAND_M
    if height is None:
        print(f"FAIL: the robot did not stand: no foot is on the ground (standing band {low:.3f} to {high:.3f} m)")
        return 1
    print(f"trunk height: {height:.3f} m")
    if low <= height <= high:
        print(f"PASS: the robot stands: trunk height {height:.3f} m within the standing band {low:.3f} to {high:.3f} m")
        return 0
    side = "below" if height < low else "above"
    print(f"FAIL: the robot did not stand: trunk height {height:.3f} m {side} the standing band "
          f"{low:.3f} to {high:.3f} m")
    return 1


if __name__ == "__main__":
    sys.exit(main())
