"""Every example a user copies from the README and docs/ runs as written,
against the simulated instrument, and prints what the page shows after it.

    examples_test.py TOP BIN

BIN is the build's folder of programs and libraries (build/linux/bin): it
comes first on PATH, the Python package is found from the source's
wrappers/python (as after `pip install .`) with VOVIDI01_LIBRARY naming
BIN's library (as the Python page's line against a build does), and C is
compiled against include/, after both headers, and linked to BIN's
library.

Each page's blocks run in order in a scratch folder of their own, which
holds the example device files (examples/, as the simulator's page has the
user open them from that folder) and every file the page shows to save.
What a block is, when the language tag alone does not say, is a comment on
the line before it:

    <!-- file: NAME -->      the block is a file the user saves as NAME; a
                             NAME of examples/ must be that file, byte for
                             byte
    <!-- output -->          the block is what the block before it prints
    <!-- not run: REASON --> the block cannot run here, for REASON

A shell line is not run where a rule of LINE_RULES says why; every block
and line not run is listed with its reason.
"""
import ast
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

TOP = Path(sys.argv[1]).resolve()
BIN = Path(sys.argv[2]).resolve()
SECONDS = 60  # for any one block, the logger's run included

# Languages whose blocks are never run here, with the reason.
NOT_RUN_LANGUAGES = {
    "": "text shown, not a command",
    "yaml": "a device file shown, not saved",
    "vba": "VBA, built by the wrapper tests",
    "vb": "VB.NET, built by the wrapper tests",
    "cs": "C#, built by the wrapper tests",
    "csharp": "C#, built by the wrapper tests",
    "powershell": "PowerShell, Windows only",
    "pascal": "Pascal, built by the wrapper tests",
}
# Shell lines that cannot run here, whatever block holds them.
LINE_RULES = [
    (r"^make\b", "a make target"),
    (r"^sudo\b", "installs into the system"),
    (r"^(cd \S+ && )?pip install\b", "installs a package"),
    (r"^wine\b|\.exe\b", "a Windows program"),
    (r"\bCOM\d+\b|/dev/tty(S|USB|ACM)\d+", "needs a real instrument"),
]
MARKER = re.compile(r"<!--\s*(file|output|not run)\s*(?::\s*(.*?))?\s*-->$")
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)

ran, skipped, failures = [], [], []


def blocks_of(page):
    """Each fenced block: (line, language, text, marker, marker value)."""
    text = page.read_text()
    found = []
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        before = text[:match.start()].rstrip("\n").rsplit("\n", 1)[-1].strip()
        marker = MARKER.match(before)
        if before.startswith("<!--") and not marker:
            failures.append("%s:%d: unknown marker %s" % (page.relative_to(TOP), line, before))
        found.append((line, match.group(1), match.group(2),
                      marker.group(1) if marker else None,
                      marker.group(2) if marker else None))
    return found


def shell_lines(text):
    """The block's commands, a line each with its continuations joined and
    its trailing comment kept."""
    lines, pending = [], ""
    for raw in text.splitlines():
        if raw.endswith("\\"):
            pending += raw[:-1] + " "
            continue
        lines.append(pending + raw)
        pending = ""
    return [line for line in lines
            if line.strip() and not line.lstrip().startswith("#")]


CHECK = """def _shows(value, expected, line):
    if value != expected:
        raise SystemExit("line %d gives %r, the page shows %r"
                         % (line, value, expected))
"""


def checked_python(source):
    """The block with each expression statement whose line ends in a comment
    that is a Python literal (`meter.query("*IDN?")  # 'VOVIDI,...'`) made
    into a check that the expression gives that value."""
    tree = ast.parse(source)
    lines = source.splitlines()
    for statement in ast.walk(tree):
        body = getattr(statement, "body", None)
        if not isinstance(body, list):
            continue
        for index, node in enumerate(body):
            if not isinstance(node, ast.Expr):
                continue
            comment = lines[node.end_lineno - 1][node.end_col_offset:].strip()
            if not comment.startswith("#"):
                continue
            try:
                expected = ast.literal_eval(comment[1:].strip())
            except (ValueError, SyntaxError):
                continue  # prose, not a value
            call = ast.Call(ast.Name("_shows", ast.Load()),
                            [node.value, ast.Constant(expected),
                             ast.Constant(node.lineno)], [])
            body[index] = ast.copy_location(ast.Expr(call), node)
    return CHECK + ast.unparse(ast.fix_missing_locations(tree)) + "\n"


def python_for(source):
    """The first python3 on PATH that imports what the block imports, or
    None with the module none has."""
    modules = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            modules |= {alias.name.split(".")[0] for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.module:
            modules.add(node.module.split(".")[0])
    seen = set()
    for folder in os.environ["PATH"].split(os.pathsep):
        candidate = Path(folder) / "python3"
        if not candidate.is_file() or candidate.resolve() in seen:
            continue
        seen.add(candidate.resolve())
        probe = subprocess.run(
            [str(candidate), "-c", "import " + ", ".join(sorted(modules) or ["sys"])],
            env=environment(), capture_output=True)
        if probe.returncode == 0:
            return str(candidate), None
    return None, ", ".join(sorted(modules))


def environment():
    env = dict(os.environ)
    env["PATH"] = str(BIN) + os.pathsep + env["PATH"]
    env["PYTHONPATH"] = str(TOP / "wrappers/python")
    env["VOVIDI01_LIBRARY"] = str(BIN / "libVOVIDI01.so.1")
    env.pop("VOVIDI01_TRACE", None)
    return env


def run(command, folder):
    """Runs a command in a session of its own, ended with whatever it left
    running (a simulator started with &); its exit status and output. The
    output goes to files, which what is left running cannot hold open."""
    with tempfile.TemporaryFile("w+") as out, \
            tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen(command, cwd=folder, env=environment(),
                                   stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL, text=True,
                                   start_new_session=True)
        try:
            status = process.wait(timeout=SECONDS)
        except subprocess.TimeoutExpired:
            status = None
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        out.seek(0)
        err.seek(0)
        text = err.read()
        if status is None:
            text += "\n(stopped after %d s)" % SECONDS
        return status, out.read(), text


def c_program(text, folder, where):
    """A program is built and run with `sim:` as its port; a fragment
    (declarations, or statements that open a named port) is only built,
    at file scope or in a function of its own."""
    declarations = all(re.match(r"^\w[\w\s*]*\(.*\);\s*$", line)
                       for line in text.splitlines() if line.strip())
    # Declarations after the headers' must agree with them.
    headers = '#include "VOVIDI01.h"\n#include "VOVIDI01_instruments.h"\n'
    if "main(" in text or declarations:
        source = headers + text
    else:
        source = headers + "int main(void) {\n" + text + "\n  return 0;\n}\n"
    (folder / "block.c").write_text(source)
    built = subprocess.run(
        ["cc", "-std=c99", "-Wall", "-Werror", "-I", str(TOP / "include"),
         "block.c", *(["-c"] if declarations else
                      ["-L", str(BIN), "-lVOVIDI01", "-Wl,-rpath," + str(BIN)]),
         "-o", "block"], cwd=folder, capture_output=True, text=True)
    if built.returncode != 0:
        return built.returncode, built.stdout, built.stderr
    if "main(" not in text:
        skipped.append((where, "run: a fragment, built only"))
        return 0, "", ""
    return run(["./block", "sim:"], folder)


def run_page(page, folder):
    blocks = blocks_of(page)
    for line, language, text, marker, value in blocks:
        if marker == "file":
            target = folder / value
            shipped = TOP / "examples" / value
            if shipped.exists() and shipped.read_text() != text:
                failures.append("%s:%d: the block differs from examples/%s"
                                % (page.relative_to(TOP), line, value))
            target.write_text(text)
    for index, (line, language, text, marker, value) in enumerate(blocks):
        where = "%s:%d" % (page.relative_to(TOP), line)
        if marker == "file":
            skipped.append((where, "saved as " + value))
            continue
        if marker == "output":
            continue  # read with the block before it
        if marker == "not run":
            skipped.append((where, value))
            continue
        if language in NOT_RUN_LANGUAGES:
            skipped.append((where, NOT_RUN_LANGUAGES[language]))
            continue
        if language == "sh":
            script = []
            for command in shell_lines(text):
                rule = next((reason for pattern, reason in LINE_RULES
                             if re.search(pattern, command.strip())), None)
                if rule:
                    skipped.append((where, "%s: %s" % (command.split("#")[0].strip(), rule)))
                else:
                    script.append(command)
            if not script:
                continue
            status, out, err = run(["bash", "-e", "-o", "pipefail", "-c",
                                    "\n".join(script)], folder)
        elif language == "python":
            python, missing = python_for(text)
            if not python:
                skipped.append((where, "needs %s, which no python3 on PATH has" % missing))
                continue
            (folder / "block.py").write_text(checked_python(text))
            status, out, err = run([python, "block.py"], folder)
        elif language == "c":
            status, out, err = c_program(text, folder, where)
        else:
            failures.append("%s: no rule for a ```%s block" % (where, language))
            continue
        ran.append(where + " " + language)
        if status != 0:
            failures.append("%s: exit status %s\n%s%s" % (where, status, out, err))
            continue
        following = blocks[index + 1] if index + 1 < len(blocks) else None
        if following and following[3] == "output":
            shown = [l.rstrip() for l in following[2].splitlines()]
            printed = [l.rstrip() for l in out.splitlines()]
            if shown != printed:
                failures.append("%s: prints\n%s\nwhere the page shows\n%s"
                                % (where, "\n".join(printed), "\n".join(shown)))


def main():
    pages = [TOP / "README.md"] + sorted((TOP / "docs").glob("*.md"))
    for page in pages:
        with tempfile.TemporaryDirectory(prefix="vovidi-docs-") as scratch:
            folder = Path(scratch)
            for example in (TOP / "examples").iterdir():
                shutil.copy(example, folder / example.name)
            (folder / "build").mkdir()
            (folder / "build/linux").symlink_to(BIN.parent)
            run_page(page, folder)
    for where in ran:
        print("ran     " + where)
    for where, reason in skipped:
        print("skipped %s: %s" % (where, reason))
    for failure in failures:
        print("FAILED  " + failure)
    print("%d run, %d skipped, %d failed" % (len(ran), len(skipped), len(failures)))
    return 1 if failures or not ran else 0


if __name__ == "__main__":
    sys.exit(main())

