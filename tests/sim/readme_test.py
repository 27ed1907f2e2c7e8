"""The README's Python code against the simulated robot, as a reader runs it, so that it
cannot drift from the module: every ```python block, and every Python program that a
shell block feeds to an interpreter through a here-document (`python3.12 - <<'PY'`),
runs in a fresh interpreter while quorvel_sim plays the robot on "lo", and must end with
exit status 0 and no traceback.

The blocks are found by their fences, wherever they stand in the README. A function that
the README leaves to the reader (a name beginning with `my_`, such as `my_policy`) gets a
stub from STUBS; a block preceded by the line `<!-- readme-test: skip -->` is not run.

Needs QUORVEL_SIM and quorvel_api on PYTHONPATH; all DDS traffic stays on "lo".
"""

import os
import re
import signal
import subprocess
import sys
import unittest

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
SKIP_MARK = "<!-- readme-test: skip -->"
FENCE = re.compile(r"^```(?P<language>[\w+-]*)[ \t]*\n(?P<code>.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)
# A here-document fed to a Python interpreter's standard input: python3.12 - <<'PY' ... PY
HEREDOC = re.compile(r"python[\d.]*\"?\s+-\s+<<-?\s*(['\"]?)(?P<end>\w+)\1[^\n]*\n(?P<code>.*?)^(?P=end)$",
                     re.MULTILINE | re.DOTALL)
READER_FUNCTION = re.compile(r"\b(my_\w+)\s*\(")

# Stand-ins for what the README leaves to its reader.
STUBS = {
    # A policy that keeps the default command: the standing set-points without stiffness.
    "my_policy": "def my_policy(motor_state):\n    return quorvel_api.MotorCommand()\n",
}


def python_blocks(text):
    """(line of its first line, code) of every Python program of the README, in order."""
    blocks = []
    for fence in FENCE.finditer(text):
        line = text.count("\n", 0, fence.start("code")) + 1
        before = text[:fence.start()].rstrip("\n").rsplit("\n", 1)[-1]
        if before.strip() == SKIP_MARK:
            continue
        language, code = fence.group("language").lower(), fence.group("code")
        if language in ("python", "py", "python3"):
            blocks.append((line, code))
        elif language in ("sh", "bash", "shell", "console"):
            for heredoc in HEREDOC.finditer(code):
                blocks.append((line + code.count("\n", 0, heredoc.start("code")), heredoc.group("code")))
    return blocks


def with_stubs(code):
    """`code` after the stubs of the reader's functions it calls but does not define.
    Raises KeyError naming a function that has no stub."""
    needed = [name for name in dict.fromkeys(READER_FUNCTION.findall(code))
              if not re.search(rf"^\s*def {name}\b", code, re.MULTILINE)]
    if not needed:
        return code
    missing = [name for name in needed if name not in STUBS]
    if missing:
        raise KeyError(f"the README calls {', '.join(missing)}: add a stub to STUBS in {__file__}")
    # After the block's imports, which the stubs may use.
    lines = code.split("\n")
    last_import = max((i for i, line in enumerate(lines) if re.match(r"(import|from) \w", line)), default=-1)
    stubs = "".join(STUBS[name] for name in needed)
    return "\n".join(lines[:last_import + 1] + [stubs] + lines[last_import + 1:])


class ReadmeExtractionTest(unittest.TestCase):
    """The extraction itself, on a README of known content."""

    def test_finds_fenced_and_fed_programs_and_honours_the_skip_mark(self):
        text = "\n".join([
            "# Title", "", "```python", "print(1)", "```", "",
            "```sh", "cmake --build build", "PYTHONPATH=x \"$(pyenv prefix)/bin/python3.12\" - <<'PY'",
            "print(2)", "PY", "echo done", "```", "",
            SKIP_MARK, "```python", "print(3)", "```", "",
            "```json", "{\"a\": 1}", "```", "",
            "```python", "my_policy(state)", "```",
        ])
        self.assertEqual(python_blocks(text), [(4, "print(1)\n"), (10, "print(2)\n"), (25, "my_policy(state)\n")])

    def test_stubs_go_after_the_imports_and_unknown_functions_are_named(self):
        code = "import quorvel_api\nx = my_policy(1)\n"
        self.assertEqual(with_stubs(code), "import quorvel_api\n" + STUBS["my_policy"] + "\nx = my_policy(1)\n")
        self.assertEqual(with_stubs("def my_policy(s):\n    return s\nmy_policy(1)\n"),
                         "def my_policy(s):\n    return s\nmy_policy(1)\n")
        with self.assertRaisesRegex(KeyError, "my_gait"):
            with_stubs("my_gait(1)\n")


class ReadmeAgainstTheSimulationTest(unittest.TestCase):
    def test_every_python_block_runs_against_the_simulated_robot(self):
        with open(README, encoding="utf-8") as f:
            blocks = python_blocks(f.read())
        self.assertGreaterEqual(len(blocks), 2, "the README's Python blocks were not found")
        for line, code in blocks:
            with self.subTest(readme_line=line):
                program = with_stubs(code)
                sim = subprocess.Popen([os.environ["QUORVEL_SIM"], "--interface", "lo", "--duration", "60"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                try:
                    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                                         timeout=60)
                finally:
                    sim.send_signal(signal.SIGINT)
                    sim_output, _ = sim.communicate(timeout=20)
                print(f"--- README line {line}:", run.stdout, run.stderr, sim_output, sep="\n", file=sys.stderr)
                self.assertEqual(run.returncode, 0, f"README line {line}:\n{run.stderr}")
                self.assertNotIn("Traceback", run.stderr)


if __name__ == "__main__":
    unittest.main()
