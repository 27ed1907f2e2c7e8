"""docs/reference.md against the sources it describes, so that it cannot drift: the joint
picture is what docs/figures/draw_model.py draws from the committed model; the joint order
and limit tables hold the model's joints, ranges and torque limits; every field of the
type stub's classes has its row; every picture it shows exists and the README links it.

Standard library only: runs under any Python 3, without the build.
"""

import ast
import math
import os
import re
import runpy
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
REFERENCE = os.path.join(SOURCE, "docs", "reference.md")
MODEL = os.path.join(SOURCE, "sim", "model", "quadruped.xml")
STUB = os.path.join(SOURCE, "driver", "python", "quorvel_api.pyi")
README = os.path.join(SOURCE, "README.md")

# The class of the stub whose fields each heading of the reference describes.
CLASS_HEADINGS = {
    "MotorCommand": "### `MotorCommand`",
    "MotorState": "### `MotorState`",
    "IMUState": "### `IMUState`",
    "LowState": "### `LowState`",
    "LoopStats": "### `QuorvelDriver.LoopStats`",
    "SafetyStatus": "### `QuorvelDriver.SafetyStatus`",
}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def section(text, heading):
    """The lines after `heading` up to the next heading of the same or a higher level."""
    level = len(heading) - len(heading.lstrip("#"))
    start = text.index(heading)
    following = re.compile(r"^#{1,%d} " % level, re.MULTILINE)
    end = following.search(text, start + len(heading))
    return text[start:end.start() if end else len(text)]


def table_rows(text):
    """The cells of every row of the markdown tables in `text`, header and rule left out."""
    rows = []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if not line.startswith("|") or set(line.replace("|", "").strip()) <= set("-: "):
            continue
        if i + 1 < len(lines) and set(lines[i + 1].replace("|", "").strip()) <= set("-: ") and lines[i + 1]:
            continue  # the header
        rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows


def number_range(cell):
    """(low, high) from "a to b"."""
    low, high = re.match(r"(-?[\d.]+) to (-?[\d.]+)", cell).groups()
    return float(low), float(high)


class ModelJoints:
    def __init__(self):
        root = ET.parse(MODEL).getroot()
        ranges = {d.get("class"): d.find("joint").get("range") for d in root.iter("default")
                  if d.get("class") and d.find("joint") is not None and d.find("joint").get("range")}
        self.names, self.ranges = [], {}
        for joint in root.find("worldbody").iter("joint"):
            self.names.append(joint.get("name"))
            self.ranges[joint.get("name")] = tuple(map(float, (joint.get("range") or ranges[joint.get("class")]).split()))
        self.torques = {m.get("joint"): tuple(map(float, m.get("ctrlrange").split())) for m in root.iter("motor")}


class ReferenceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reference = read(REFERENCE)
        cls.model = ModelJoints()

    def test_the_joint_picture_is_what_the_script_draws_from_the_model(self):
        draw = runpy.run_path(os.path.join(SOURCE, "docs", "figures", "draw_model.py"))["draw"]
        committed = read(os.path.join(SOURCE, "docs", "figures", "quadruped_joints.svg"))
        self.assertEqual(draw(MODEL), committed,
                         "the model changed: run python3 docs/figures/draw_model.py and commit the picture")

    def test_the_joint_order_is_the_models(self):
        rows = table_rows(section(self.reference, "## Joint order"))
        self.assertEqual([int(row[0]) for row in rows], list(range(12)))
        self.assertEqual([row[1] for row in rows], self.model.names)
        for index, name, leg, joint in rows:
            self.assertEqual(name.lower().replace("_", " "), f"{leg} {joint}", name)

    def test_the_limit_table_is_the_models_joint_ranges_and_motor_limits(self):
        rows = table_rows(section(self.reference, "## Joint limits"))
        covered = []
        for joints, indices, position, degrees, velocity, torque in rows:
            for index in map(int, indices.split(", ")):
                name = self.model.names[index]
                covered.append(index)
                for got, expected in zip(number_range(position), self.model.ranges[name]):
                    self.assertAlmostEqual(got, expected, places=6, msg=f"{name} position")
                for got, expected in zip(number_range(degrees), self.model.ranges[name]):
                    self.assertAlmostEqual(got, math.degrees(expected), delta=0.01, msg=f"{name} degrees")
                for got, expected in zip(number_range(torque), self.model.torques[name]):
                    self.assertAlmostEqual(got, expected, places=6, msg=f"{name} torque")
                self.assertEqual(number_range(velocity), (-10.0, 10.0), name)
        self.assertEqual(sorted(covered), list(range(12)))

    def test_every_field_of_the_classes_has_its_row(self):
        stub = ast.parse(read(STUB))
        classes = {node.name: node for node in ast.walk(stub) if isinstance(node, ast.ClassDef)}
        for class_name, heading in CLASS_HEADINGS.items():
            fields = set()
            for item in classes[class_name].body:
                if isinstance(item, ast.AnnAssign):
                    fields.add(item.target.id)
                elif isinstance(item, ast.FunctionDef) and any(
                        isinstance(d, ast.Name) and d.id == "property" for d in item.decorator_list):
                    fields.add(item.name)
            described = set()
            for row in table_rows(section(self.reference, heading)):
                described.update(re.findall(r"`(\w+)`", row[0]))
            self.assertEqual(described, fields, class_name)

    def test_the_pictures_exist_and_the_readme_links_the_reference(self):
        pictures = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", self.reference)
        self.assertEqual(len(pictures), 2)
        for picture in pictures:
            path = os.path.join(SOURCE, "docs", picture)
            self.assertTrue(os.path.isfile(path), picture)
            ET.parse(path)  # well-formed SVG
        self.assertTrue("(docs/reference.md)" in read(README), "README.md does not link docs/reference.md")


if __name__ == "__main__":
    unittest.main()
