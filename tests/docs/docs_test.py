"""The manual as a reader follows it.

    docs_test.py links TOP
        Every relative link of the README and of docs/ leads to a file that
        exists, and a link to a section (#name) to a heading of that file
        with that name, as GitHub names headings. A page of docs/ links only
        within docs/, since the archives and the -dev package ship that
        folder without the rest of the source. Every page of docs/ can be
        reached from the README.

    docs_test.py in-step TOP HEADER VOVIDI VOVIDI_SIM
        The reference and the LabVIEW page have each function the header
        declares, and the pages of vovidi and vovidi-sim name every option
        their --help lists.
"""
import re
import subprocess
import sys
from pathlib import Path

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```", re.M | re.S)
CODE = re.compile(r"`[^`\n]*`")
failures = []


def check(what, ok):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


def prose(text):
    """The text without its code, where a bracket is no link."""
    return CODE.sub("", FENCE.sub("", text))


def anchors(path):
    """The names GitHub gives the headings of a Markdown file."""
    names = set()
    seen = {}
    for line in FENCE.sub("", path.read_text()).splitlines():
        heading = re.match(r"#{1,6} +(.*?) *#* *$", line)
        if not heading:
            continue
        name = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
        count = seen.get(name, 0)
        seen[name] = count + 1
        names.add(name if count == 0 else "%s-%d" % (name, count))
    return names


def links(top):
    docs = top / "docs"
    pages = [top / "README.md"] + sorted(docs.glob("*.md"))
    reached = {top / "README.md"}
    linked_from = {page: set() for page in pages}
    for page in pages:
        for target in LINK.findall(prose(page.read_text())):
            if re.match(r"[a-z]+:", target):
                continue
            file_part, _, section = target.partition("#")
            where = (page.parent / file_part).resolve() if file_part else page
            name = "%s: %s" % (page.relative_to(top), target)
            check(name + " exists", where.exists())
            if page.parent == docs:
                check(name + " stays within docs/", where.parent == docs.resolve())
            if section and where.suffix == ".md" and where.exists():
                check(name + ": the section is there", section in anchors(where))
            if where in linked_from:
                linked_from[where].add(page)
    # Every page reachable from the README, through any page reached.
    grown = True
    while grown:
        grown = False
        for page, sources in linked_from.items():
            if page not in reached and sources & reached:
                reached.add(page)
                grown = True
    for page in pages:
        check("%s can be reached from the README" % page.relative_to(top),
              page in reached)


def options_of(program):
    text = subprocess.run([program, "--help"], capture_output=True,
                          text=True).stdout
    return re.findall(r"^ +(?:-[a-z], )?(--[a-z-]+)", text, flags=re.M)


def in_step(top, header, vovidi, sim):
    docs = top / "docs"
    functions = re.findall(r"VOVIDI_CALL +(Ser[A-Za-z]+)\(",
                           Path(header).read_text())
    check("the header declares nine functions", len(functions) == 9)
    reference = (docs / "reference.md").read_text()
    labview = (docs / "labview.md").read_text()
    handles = re.findall(
        r"VOVIDI_CALL +(Vdi[A-Za-z]+)\(",
        Path(header).with_name("VOVIDI01_instruments.h").read_text())
    check("the handle interface declares functions", len(handles) > 0)
    for function in functions + handles:
        check("the reference declares %s" % function,
              re.search(r"VOVIDI_CALL %s\(" % function, reference) is not None)
        check("the LabVIEW page sets up %s" % function,
              "| `%s` |" % function in labview)
    for program, page in ((vovidi, "command-line.md"), (sim, "simulator.md")):
        text = (docs / page).read_text()
        options = options_of(program)
        check("%s --help lists options" % Path(program).name, bool(options))
        for option in options:
            check("docs/%s names %s" % (page, option),
                  re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option),
                            text) is not None)


def main():
    command, top = sys.argv[1], Path(sys.argv[2]).resolve()
    if command == "links":
        links(top)
    else:
        in_step(top, *sys.argv[3:6])
    if failures:
        sys.exit("%d check(s) failed" % len(failures))
    print("all checks passed")


if __name__ == "__main__":
    main()
