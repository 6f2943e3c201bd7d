#!/usr/bin/python3
"""pages_test.py BIN REFERENCE: the command pages of docs/reference/ against the programs' own
--help, so that the reference (and the man pages made from it) cannot drift from the programs:
every command has its page, every option its help lists is on it, and every page converts into a
man page whose sections the man readers find."""
import gzip
import os
import re
import subprocess
import sys
import tempfile

BIN, REFERENCE = (os.path.abspath(a) for a in sys.argv[1:3])
MD2MAN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                      "md2man")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def help_of(*args):
    return subprocess.run(list(args) + ["--help"], capture_output=True, text=True, timeout=30,
                          check=True).stdout


def subcommands(text):
    block = re.search(r"^Subcommands:\n((?:  .*\n)+)", text, re.M)
    return re.findall(r"^  (\S+)", block.group(1), re.M) if block else []


def options(text):
    return set(re.findall(r"^  (?:-\w,)?(--[\w-]+)", text, re.M))


def page(name):
    path = os.path.join(REFERENCE, name + ".md")
    check(os.path.exists(path), f"{name} has no page in docs/reference/")
    if not os.path.exists(path):
        return None, ""
    with open(path) as f:
        return path, f.read()


def has_options(name, text, wanted):
    """Each option an item of the page's Options section (a mention elsewhere is no description)."""
    section = re.search(r"^## Options\n(.*?)(?=^## )", text, re.M | re.S)
    items = section.group(1) if section else ""
    for option in sorted(wanted):
        check(re.search(r"^- (?:`-\w`, )?`" + re.escape(option) + r"[ `]", items, re.M) is not None,
              f"{name}.md does not describe {option} in its Options")


cli = os.path.join(BIN, "zorvane-cli")
top = help_of(cli)
pages = []
path, text = page("zorvane-cli")
pages.append(path)
has_options("zorvane-cli", text, options(top))
for sub in subcommands(top):
    name = f"zorvane-cli-{sub}"
    path, text = page(name)
    pages.append(path)
    sub_help = help_of(cli, sub)
    wanted = options(sub_help)
    check(f"### zorvane-cli {sub}" in open(pages[0]).read(),
          f"zorvane-cli.md lists no command {sub}")
    for subsub in subcommands(sub_help):
        check(f"### zorvane-cli {sub} {subsub}" in text, f"{name}.md has no {subsub}")
        wanted |= options(help_of(cli, sub, subsub))
    has_options(name, text, wanted)
# No page of a command that is no more: each would become a man page of nothing.
commands = {f"zorvane-cli-{sub}.md" for sub in subcommands(top)} | {"zorvane-cli.md",
                                                                    "zorvane-sim.md"}
for stale in sorted(set(n for n in os.listdir(REFERENCE) if n.startswith("zorvane-")) - commands):
    check(False, f"{stale} is the page of no command")
path, text = page("zorvane-sim")
pages.append(path)
has_options("zorvane-sim", text, options(help_of(os.path.join(BIN, "zorvane-sim"))))

with tempfile.TemporaryDirectory() as work:
    for path in filter(None, pages):
        name = os.path.basename(path)[:-3]
        out = os.path.join(work, name + ".1.gz")
        result = subprocess.run([sys.executable, MD2MAN, path, out, "0"], capture_output=True,
                                text=True, timeout=30)
        check(result.returncode == 0, f"md2man {name}.md: {result.stderr}")
        if result.returncode:
            continue
        roff = gzip.decompress(open(out, "rb").read()).decode()
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"):
            check(f"\n.SH {heading}\n" in roff, f"{name}.1 has no {heading}")
        check(re.search(rf"^{re.escape(name)} \\- [a-z]", roff, re.M) is not None,
              f"{name}.1's NAME line")
        # groff's own warnings, as lintian asks man for them.
        shown = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", out],
                               capture_output=True, text=True, timeout=30,
                               env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        check(shown.returncode == 0 and not shown.stderr.strip(),
              f"{name}.1 as man renders it: {shown.stderr.strip()}")

sys.exit(1 if failures else 0)
