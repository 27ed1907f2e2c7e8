#!/usr/bin/env python3
"""Draws the simulated robot's model with its joints numbered, as an SVG picture.

Everything comes from the model file: the bodies, their joints and axes, the geometry of
trunk, links and feet, and the standing pose the model names. The picture shows the robot
standing in an oblique view with the driver's joint indices, a side view and a front view
with the direction in which each kind of joint turns for a positive angle, and the trunk
frame.

    python3 docs/figures/draw_model.py [MODEL [OUTPUT]]
    (defaults: sim/model/quadruped.xml, docs/figures/quadruped_joints.svg)

Standard library only, so that any Python 3 redraws it. tests/docs/ checks that the
committed picture is what this script draws from the committed model.
"""

import math
import os
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DEFAULT_MODEL = os.path.join(ROOT, "sim", "model", "quadruped.xml")
DEFAULT_OUTPUT = os.path.join(ROOT, "docs", "figures", "quadruped_joints.svg")

# The driver's joint order (its joint map): index = 3 * leg + joint.
LEGS = ["Front_Right", "Front_Left", "Hind_Right", "Hind_Left"]
JOINTS = ["Abduction", "Hip", "Knee"]
JOINT_NAMES = [f"{leg}_{joint}" for leg in LEGS for joint in JOINTS]
JOINT_COLOURS = {"Abduction": "#8e44ad", "Hip": "#16a085", "Knee": "#2e86c1"}

# --- small vector algebra ----------------------------------------------------------------


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def scale(a, s):
    return tuple(x * s for x in a)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def normalised(a):
    return scale(a, 1.0 / math.sqrt(dot(a, a)))


def mat_vec(m, v):
    return tuple(dot(row, v) for row in m)


def mat_mul(a, b):
    return tuple(tuple(sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)) for i in range(3))


IDENTITY = ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))


def axis_rotation(axis, angle):
    """Rotation by `angle` about the unit vector `axis` (right-hand rule)."""
    x, y, z = normalised(axis)
    c, s, t = math.cos(angle), math.sin(angle), 1 - math.cos(angle)
    return ((t * x * x + c, t * x * y - s * z, t * x * z + s * y),
            (t * x * y + s * z, t * y * y + c, t * y * z - s * x),
            (t * x * z - s * y, t * y * z + s * x, t * z * z + c))


def quat_rotation(q):
    w, x, y, z = q
    n = math.sqrt(w * w + x * x + y * y + z * z)
    w, x, y, z = w / n, x / n, y / n, z / n
    return ((1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)),
            (2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)),
            (2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)))


def numbers(text, default=None):
    return tuple(float(v) for v in text.split()) if text is not None else default


# --- the model ----------------------------------------------------------------------------


class Model:
    """Bodies, joints and geoms of an MJCF file, enough for a picture."""

    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        self.defaults = {}
        top = self.root.find("default")
        self._read_defaults(top, {}, None)
        custom = {n.get("name"): numbers(n.get("data")) for n in self.root.iter("numeric")}
        self.standing_pose = custom["standing_pose"]
        self.standing_band = custom["standing_height_band"]
        self.trunk = self.root.find("worldbody").find("body")

    def _read_defaults(self, element, inherited, name):
        settings = {kind: dict(values) for kind, values in inherited.items()}
        for child in element:
            if child.tag != "default":
                settings.setdefault(child.tag, {}).update(child.attrib)
        self.defaults[name] = settings
        for child in element.findall("default"):
            self._read_defaults(child, settings, child.get("class"))

    def attribute(self, element, key, default=None):
        if key in element.attrib:
            return element.get(key)
        return self.defaults.get(element.get("class"), {}).get(element.tag, {}).get(key, default)

    def pose(self, q_by_name, trunk_position):
        """World frames of every joint and geom for the joint angles `q_by_name`."""
        joints, geoms = {}, []

        def walk(body, position, rotation):
            position = add(position, mat_vec(rotation, numbers(body.get("pos"), (0, 0, 0))))
            if body.get("quat"):
                rotation = mat_mul(rotation, quat_rotation(numbers(body.get("quat"))))
            for joint in body.findall("joint"):
                axis_local = numbers(self.attribute(joint, "axis"), (0, 0, 1))
                joints[joint.get("name")] = (position, normalised(mat_vec(rotation, axis_local)),
                                             numbers(self.attribute(joint, "range")))
                rotation = mat_mul(rotation, axis_rotation(axis_local, q_by_name.get(joint.get("name"), 0.0)))
            for geom in body.findall("geom"):
                geoms.append(self._geom(geom, position, rotation, body.get("name")))
            for child in body.findall("body"):
                walk(child, position, rotation)

        walk_trunk = ET.Element("body", dict(self.trunk.attrib, pos=" ".join(map(str, trunk_position))))
        walk_trunk.extend(list(self.trunk))
        walk(walk_trunk, (0.0, 0.0, 0.0), IDENTITY)
        return joints, geoms

    def _geom(self, geom, position, rotation, body):
        kind = self.attribute(geom, "type", "sphere")
        size = numbers(self.attribute(geom, "size"))
        local = numbers(geom.get("pos"), (0, 0, 0))
        frame = rotation
        if geom.get("quat"):
            frame = mat_mul(rotation, quat_rotation(numbers(geom.get("quat"))))
        entry = {"type": kind, "size": size, "body": body, "name": geom.get("name"),
                 "centre": add(position, mat_vec(rotation, local)), "frame": frame}
        if geom.get("fromto"):
            ends = numbers(geom.get("fromto"))
            entry["from"] = add(position, mat_vec(rotation, ends[:3]))
            entry["to"] = add(position, mat_vec(rotation, ends[3:]))
        return entry


def standing_angles(model):
    return {name: model.standing_pose[index % 3] for index, name in enumerate(JOINT_NAMES)}


def standing_trunk_height(model, angles):
    """The trunk height at which the lowest foot touches the floor."""
    _, geoms = model.pose(angles, (0.0, 0.0, 0.0))
    return max(-(g["centre"][2] - g["size"][0]) for g in geoms if g["type"] == "sphere")


# --- drawing ------------------------------------------------------------------------------


class View:
    """An orthographic camera looking along `direction`, with `up` upwards in the picture;
    world metres to picture pixels, y growing downwards."""

    def __init__(self, direction, up, pixels_per_metre, origin):
        self.forward = normalised(direction)
        self.right = normalised(cross(self.forward, up))
        self.up = cross(self.right, self.forward)
        self.ppm = pixels_per_metre
        self.origin = origin

    def point(self, p):
        return (self.origin[0] + self.ppm * dot(p, self.right), self.origin[1] - self.ppm * dot(p, self.up))

    def depth(self, p):
        return dot(p, self.forward)


def fmt(value):
    return f"{value:.1f}".rstrip("0").rstrip(".")


def polyline(points):
    return " ".join(f"{fmt(x)},{fmt(y)}" for x, y in points)


class Picture:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.items = []

    def add(self, text):
        self.items.append(text)

    def text(self, x, y, content, size=13, anchor="start", weight="normal", colour="#222", style=""):
        self.add(f'<text x="{fmt(x)}" y="{fmt(y)}" font-size="{size}" text-anchor="{anchor}" '
                 f'font-weight="{weight}" fill="{colour}"{style}>{content}</text>')

    def arrow(self, points, colour, width=1.8, dashed=False):
        dash = ' stroke-dasharray="5,4"' if dashed else ""
        self.add(f'<polyline points="{polyline(points)}" fill="none" stroke="{colour}" stroke-width="{width}"'
                 f'{dash} marker-end="url(#head-{colour[1:]})"/>')

    def svg(self, colours):
        markers = "".join(
            f'<marker id="head-{c[1:]}" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="7" markerHeight="7" '
            f'orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" fill="{c}"/></marker>' for c in colours)
        body = "\n".join(self.items)
        return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{self.width}" height="{self.height}" '
                f'viewBox="0 0 {self.width} {self.height}" font-family="DejaVu Sans, Arial, sans-serif">\n'
                f'<defs>{markers}</defs>\n<rect width="100%" height="100%" fill="white"/>\n{body}\n</svg>\n')


def box_faces(geom):
    """The six faces of a box geom as lists of world points, with their outward normals."""
    hx, hy, hz = geom["size"]
    frame, centre = geom["frame"], geom["centre"]
    faces = []
    for axis in range(3):
        for sign in (1, -1):
            normal_local = [0.0, 0.0, 0.0]
            normal_local[axis] = sign
            u_axis, v_axis = [a for a in range(3) if a != axis]
            corners = []
            for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                local = [0.0, 0.0, 0.0]
                local[axis] = sign * (hx, hy, hz)[axis]
                local[u_axis] = su * (hx, hy, hz)[u_axis]
                local[v_axis] = sv * (hx, hy, hz)[v_axis]
                corners.append(add(centre, mat_vec(frame, local)))
            faces.append((corners, mat_vec(frame, tuple(normal_local))))
    return faces


def draw_robot(picture, view, geoms, extra=()):
    """Paints the geoms back to front; `extra` are (depth, svg text) items sorted in."""
    items = list(extra)
    for geom in geoms:
        if geom["type"] == "plane":
            continue
        if geom["type"] == "box":
            for corners, normal in box_faces(geom):
                if dot(normal, view.forward) >= 0:  # faces away from the camera
                    continue
                shade = 0.78 + 0.18 * dot(normal, normalised((0.3, -0.4, 1.0)))
                grey = int(150 * shade + 40)
                depth = view.depth(scale(tuple(map(sum, zip(*corners))), 0.25))
                items.append((depth, f'<polygon points="{polyline(map(view.point, corners))}" '
                                     f'fill="rgb({grey},{grey + 8},{grey + 18})" stroke="#34495e" stroke-width="1.2"/>'))
        elif geom["type"] == "capsule":
            width = 2 * geom["size"][0] * view.ppm
            a, b = view.point(geom["from"]), view.point(geom["to"])
            depth = view.depth(scale(add(geom["from"], geom["to"]), 0.5))
            items.append((depth, f'<line x1="{fmt(a[0])}" y1="{fmt(a[1])}" x2="{fmt(b[0])}" y2="{fmt(b[1])}" '
                                 f'stroke="#5d6d7e" stroke-width="{fmt(width)}" stroke-linecap="round"/>'
                                 f'<line x1="{fmt(a[0])}" y1="{fmt(a[1])}" x2="{fmt(b[0])}" y2="{fmt(b[1])}" '
                                 f'stroke="#aab7c4" stroke-width="{fmt(max(width - 5, 1))}" stroke-linecap="round"/>'))
        elif geom["type"] == "cylinder":
            radius, half = geom["size"][:2]
            axis = mat_vec(geom["frame"], (0, 0, 1))
            u = normalised(cross(axis, (0, 0, 1)) if abs(axis[2]) < 0.9 else cross(axis, (1, 0, 0)))
            v = cross(axis, u)
            outline = []
            for end in (1, -1):
                for k in range(24):
                    t = 2 * math.pi * k / 24
                    outline.append(add(add(geom["centre"], scale(axis, end * half)),
                                       add(scale(u, radius * math.cos(t)), scale(v, radius * math.sin(t)))))
            hull = convex_hull([view.point(p) for p in outline])
            items.append((view.depth(geom["centre"]), f'<polygon points="{polyline(hull)}" fill="#7f8c8d" '
                                                     f'stroke="#34495e" stroke-width="1"/>'))
        elif geom["type"] == "sphere":
            c = view.point(geom["centre"])
            items.append((view.depth(geom["centre"]), f'<circle cx="{fmt(c[0])}" cy="{fmt(c[1])}" '
                                                      f'r="{fmt(geom["size"][0] * view.ppm)}" fill="#1c2833"/>'))
    for _, text in sorted(items, key=lambda item: -item[0]):
        picture.add(text)


def convex_hull(points):
    points = sorted(set(points))
    if len(points) < 3:
        return points

    def turn(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])

    lower, upper = [], []
    for p in points:
        while len(lower) >= 2 and turn(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(points):
        while len(upper) >= 2 and turn(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


def rotation_arc(view, centre, axis, start, angle, radius, steps=28):
    """Picture points of an arc about `axis` through `centre`, beginning in direction
    `start` and turning by `angle` (right-hand rule)."""
    direction = normalised(sub(start, scale(axis, dot(start, axis))))
    return [view.point(add(centre, scale(mat_vec(axis_rotation(axis, angle * k / steps), direction), radius)))
            for k in range(steps + 1)]


def floor_grid(picture, view, centre, half, step, clip):
    """Floor lines around `centre`, kept inside the picture rectangle `clip`."""
    left, top, right, bottom = clip
    lines = [f'<clipPath id="floor-clip"><rect x="{left}" y="{top}" width="{right - left}" '
             f'height="{bottom - top}"/></clipPath><g clip-path="url(#floor-clip)">']
    n = int(half / step)
    for k in range(-n, n + 1):
        for a, b in (((centre[0] + k * step, centre[1] - half, 0), (centre[0] + k * step, centre[1] + half, 0)),
                     ((centre[0] - half, centre[1] + k * step, 0), (centre[0] + half, centre[1] + k * step, 0))):
            p, q = view.point(a), view.point(b)
            lines.append(f'<line x1="{fmt(p[0])}" y1="{fmt(p[1])}" x2="{fmt(q[0])}" y2="{fmt(q[1])}" '
                         f'stroke="#d5dbdb" stroke-width="1"/>')
    picture.add("\n".join(lines) + "</g>")


def joint_marker(picture, point, index, colour):
    x, y = point
    picture.add(f'<circle cx="{fmt(x)}" cy="{fmt(y)}" r="11" fill="{colour}" stroke="white" stroke-width="2"/>')
    picture.text(x, y + 4.5, str(index), size=12, anchor="middle", weight="bold", colour="white")


def frame_axes(picture, view, origin, length, labels=("x", "y", "z")):
    colours = ("#c0392b", "#27ae60", "#2471a3")
    for axis, (label, colour) in enumerate(zip(labels, colours)):
        tip = list(origin)
        tip[axis] += length
        a, b = view.point(origin), view.point(tuple(tip))
        if math.hypot(b[0] - a[0], b[1] - a[1]) < 1.0:
            # Along the line of sight: into the picture (a cross) or out of it (a dot).
            away = view.depth(tuple(tip)) > view.depth(origin)
            mark = (f'<path d="M{fmt(a[0] - 4.5)},{fmt(a[1] - 4.5)} l9,9 m0,-9 l-9,9" stroke="{colour}" '
                    f'stroke-width="2"/>' if away else
                    f'<circle cx="{fmt(a[0])}" cy="{fmt(a[1])}" r="2.5" fill="{colour}"/>')
            picture.add(f'<circle cx="{fmt(a[0])}" cy="{fmt(a[1])}" r="8" fill="white" stroke="{colour}" '
                        f'stroke-width="2"/>' + mark)
            picture.text(a[0] - 13, a[1] + 5, label, size=14, anchor="end", weight="bold", colour=colour)
            continue
        picture.arrow([a, b], colour, width=2.5)
        d = normalised((b[0] - a[0], b[1] - a[1], 0.0))
        picture.text(b[0] + 12 * d[0], b[1] + 12 * d[1] + 5, label, size=14, anchor="middle", weight="bold",
                     colour=colour)


def fit(view, points, box):
    """Moves the view's origin so that the picture points of `points` sit centred in `box`
    (left, top, right, bottom)."""
    view.origin = (0.0, 0.0)
    projected = [view.point(p) for p in points]
    xs, ys = [p[0] for p in projected], [p[1] for p in projected]
    view.origin = ((box[0] + box[2]) / 2 - (min(xs) + max(xs)) / 2, (box[1] + box[3]) / 2 - (min(ys) + max(ys)) / 2)


def geom_points(geoms):
    points = []
    for g in geoms:
        if g["type"] == "box":
            points.extend(c for corners, _ in box_faces(g) for c in corners)
        elif "from" in g:
            points.extend((g["from"], g["to"]))
        elif g["type"] != "plane":
            points.append(g["centre"])
    return points


def label_near_arc(picture, arc, text, colour, offset, at=0.5):
    x, y = arc[round(at * (len(arc) - 1))]
    picture.text(x + offset[0], y + offset[1], text, size=13, colour=colour, weight="bold",
                 anchor="end" if offset[0] < 0 else "start")


def draw(model_path):
    model = Model(model_path)
    angles = standing_angles(model)
    height = standing_trunk_height(model, angles)
    joints, geoms = model.pose(angles, (0.0, 0.0, height))
    picture = Picture(1180, 920)
    stand = model.standing_pose

    picture.text(20, 30, "The joints of the simulated robot (sim/model/quadruped.xml), numbered as the driver "
                 "numbers them", size=17, weight="bold")
    picture.text(20, 52, f"Standing pose per leg (abduction, hip, knee): {', '.join(fmt(v) for v in stand)} rad; "
                 f"trunk height {height:.3f} m with the feet on the floor. The index is that of every "
                 f"12-element array and of MotorID.", size=13, colour="#444")

    # Oblique view from the front right, from above: all four legs show.
    oblique = View(direction=(-0.5, 0.62, -0.62), up=(0, 0, 1), pixels_per_metre=900, origin=(0, 0))
    fit(oblique, geom_points(geoms), (30, 80, 720, 560))
    floor_grid(picture, oblique, (0.0, 0.0), 0.5, 0.1, (10, 70, 750, 580))
    draw_robot(picture, oblique, geoms)
    frame_axes(picture, oblique, (0.0, 0.0, height + 0.05), 0.13)
    for index, name in enumerate(JOINT_NAMES):
        joint_marker(picture, oblique.point(joints[name][0]), index, JOINT_COLOURS[name.rsplit("_", 1)[1]])
    for label, at in (("front", (0.36, 0.0, height)), ("hind", (-0.36, 0.0, height))):
        x, y = oblique.point(at)
        picture.text(x, y, label, size=15, anchor="middle", weight="bold", colour="#555")

    # The joint table, with each joint's range from the model.
    x0, y0 = 770, 96
    picture.text(x0, y0, "index, joint name, range", size=14, weight="bold")
    for index, name in enumerate(JOINT_NAMES):
        y = y0 + 26 + 23 * index + (8 if index >= 6 else 0)
        joint_marker(picture, (x0 + 12, y - 4), index, JOINT_COLOURS[name.rsplit("_", 1)[1]])
        low, high = joints[name][2]
        picture.text(x0 + 32, y, name, size=13)
        picture.text(x0 + 250, y, f"{low:.4g} to {high:.4g} rad", size=12, colour="#555")

    # Side view from the right (x to the right, z up): the right legs, hip and knee signs.
    side_geoms = [g for g in geoms if "Left" not in (g["body"] or "")]
    side = View(direction=(0, 1, 0), up=(0, 0, 1), pixels_per_metre=520, origin=(0, 0))
    fit(side, geom_points(side_geoms), (40, 630, 540, 800))
    # Front view (y to the right: the robot's left on the picture's right): the front legs.
    front_geoms = [g for g in geoms if "Hind" not in (g["body"] or "")]
    front = View(direction=(-1, 0, 0), up=(0, 0, 1), pixels_per_metre=520, origin=(0, 0))
    fit(front, geom_points(front_geoms), (640, 630, 1000, 800))
    for view, title, box in ((side, "side view from the right: hip and knee", (20, 560)),
                             (front, "front view: abduction", (620, 1160))):
        y = view.point((0, 0, 0))[1]
        picture.add(f'<line x1="{box[0] + 20}" y1="{fmt(y)}" x2="{box[1] - 20}" y2="{fmt(y)}" stroke="#95a5a6" '
                    f'stroke-width="2"/>')
        picture.text((box[0] + box[1]) / 2, 604, title, size=14, anchor="middle", weight="bold")
    draw_robot(picture, side, side_geoms)
    draw_robot(picture, front, front_geoms)

    # The front right leg's hip and knee: the angle from q = 0 (dashed), positive sense shown.
    hip_at, hip_axis, _ = joints["Front_Right_Hip"]
    knee_at, knee_axis, _ = joints["Front_Right_Knee"]
    straight_down = (0.0, 0.0, -1.0)
    thigh = normalised(sub(knee_at, hip_at))
    for at, direction, length, colour in ((hip_at, straight_down, 0.2, "#16a085"),
                                          (knee_at, thigh, 0.15, "#2e86c1")):
        a, b = side.point(at), side.point(add(at, scale(direction, length)))
        picture.add(f'<line x1="{fmt(a[0])}" y1="{fmt(a[1])}" x2="{fmt(b[0])}" y2="{fmt(b[1])}" '
                    f'stroke="{colour}" stroke-width="1.5" stroke-dasharray="5,4"/>')
    hip_arc = rotation_arc(side, hip_at, hip_axis, straight_down, stand[1], 0.12)
    knee_arc = rotation_arc(side, knee_at, knee_axis, thigh, stand[2], 0.07)
    picture.arrow(hip_arc, "#16a085")
    picture.arrow(knee_arc, "#2e86c1")
    label_near_arc(picture, hip_arc, f"hip q = {fmt(stand[1])}", "#16a085", (14, 4), at=0.0)
    label_near_arc(picture, knee_arc, f"knee q = {fmt(stand[2])}", "#2e86c1", (-8, 6), at=0.0)
    joint_marker(picture, side.point(hip_at), 1, JOINT_COLOURS["Hip"])
    joint_marker(picture, side.point(knee_at), 2, JOINT_COLOURS["Knee"])
    frame_axes(picture, side, (-0.36, 0.0, 0.03), 0.07)

    # Abduction of both front legs: a positive angle swings the foot towards +y.
    for name, index in (("Front_Right_Abduction", 0), ("Front_Left_Abduction", 3)):
        at, axis, _ = joints[name]
        arc = rotation_arc(front, at, axis, straight_down, 0.6, 0.2)
        picture.arrow(arc, "#8e44ad")
        joint_marker(picture, front.point(at), index, JOINT_COLOURS["Abduction"])
    label_near_arc(picture, arc, "abduction q > 0", "#8e44ad", (14, 5), at=1.0)
    frame_axes(picture, front, (0.0, -0.32, 0.03), 0.07)

    notes = [
        "Angles count positive by the right-hand rule about each joint's axis, and the axes are the same for all "
        "four legs: abduction about +x, hip and knee",
        "about +y of the trunk frame (x forward, y left, z up; the IMU's frame). At q = 0 a leg hangs straight "
        "down (dashed). A positive hip angle swings the",
        "thigh backwards; the knee's range lies wholly below 0, so the calf folds forwards. A positive abduction "
        "swings the foot towards +y: inwards for",
        "the right legs (0, 6), outwards for the left legs (3, 9).",
    ]
    for line, text in enumerate(notes):
        picture.text(20, 844 + 18 * line, text, size=12.5, colour="#333")
    return picture.svg(["#c0392b", "#27ae60", "#2471a3", "#8e44ad", "#16a085", "#2e86c1"])


def main():
    model = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_MODEL
    output = sys.argv[2] if len(sys.argv) > 2 else DEFAULT_OUTPUT
    with open(output, "w") as f:
        f.write(draw(model))
    return 0


if __name__ == "__main__":
    sys.exit(main())
