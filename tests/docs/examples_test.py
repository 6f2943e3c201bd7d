"""Runs every shell example of README.md and docs/**/*.md as written and checks what it shows.

Usage: examples_test.py BIN SOURCE_DIR [FILE...]   (FILE: only those pages, for a quick look)

What is an example, and how a page marks one (docs/internals.md says the same for writers):

- Every fenced block has an info string. `sh` and `console` blocks are examples; all others
  (`text`, `toml`, `yaml`, `json`, ...) are texts. A block without one is an error, so that a
  command never slips through as text; so is a block whose first line starts with `$ ` that is
  not `console`.
- `console`: each `$ ` line is a command (a line ending in `\\` goes on to the next), the lines up
  to the next `$ ` its output, stdout and stderr as a terminal shows them. The commands run in one
  bash in turn, so `$ echo $?` shows the previous command's exit code; the last must exit 0.
- `sh`: one bash script (`set -e`) that must exit 0. When the next block has the comment
  `<!-- example: output -->` before it, that block is the script's output.
- A comment `<!-- example: WORD ... -->` on the line before a block says how to check it:
    output             the block is the output of the `sh` block before it
    loose              compare the output with numbers and hex strings masked, runs of spaces
                       as one and the lines in any order (times, progress, the order of parallel
                       writers); what `$ echo $?` shows is compared as it stands
  A line `...` alone in a shown output (not loose) stands for any lines there.
    sim PATH[=OPTS]    start zorvane-sim for the device PATH (OPTS: its options, joined by `,`)
                       and give the command its link instead; the output shows PATH again
    fixture FILE       copy tests/docs/fixtures/FILE into the folder first
    continues          run in the folder of the page's previous example that ran
    makes FILE...      the example must leave each FILE in its folder
    broker             a loopback mosquitto (anonymous, one per run) stands in for the plant's
                       broker: each mqtt:// or mqtts:// URL of the example is its address
    database           a loopback PostgreSQL (initdb into a temporary folder, one per run) stands
                       in for the plant's database: each `--db CONNINFO` of the example is its own
    archived PREFIX=FILE  (with broker and database) before the example, the records of
                       tests/docs/fixtures/FILE go into the loopback archive as the station PREFIX
                       publishes them: through the broker and `zorvane-cli archive`
    file PATH          an owner-only file (a password) in the folder stands in for PATH
    swap OLD=NEW       OLD on the example's lines is given as NEW (a fixed port, say)
    stop-after SECS    the example runs until stopped (a station, a view, the archive): it gets
                       Ctrl-C (SIGINT) once SECS seconds have passed and the files it `makes` are
                       there, and must then exit 0
    settings FILE      (a toml block) the station's settings file: written to FILE and read
                       with `zorvane-cli station --config FILE --print-config`, which must take it
    not-run: REASON    cannot run here (a real device, systemd as PID 1, a Windows PC, the plant's
                       own hosts): each zorvane-cli command in it must name a subcommand whose
                       --help lists every --option it gives, and a station's command line
                       (without --config) must read with --print-config
    skip: REASON       not checked at all: another program's command, a run of minutes
  An unknown word fails the test, so a misspelt mark never hides an example.

Each example runs in a temporary folder of its own holding a copy of samples/ and of
samples/firmware.bin as firmware.bin (the image most examples name), with BIN first on PATH.
"""
import glob
import os
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from page_test import Failure, free_port, listening, wait_until  # noqa: E402

TIMEOUT = 60  # cuts off a hung example only
PG_BIN = "/usr/lib/postgresql/15/bin"
MARK = re.compile(r"^<!--\s*example:\s*(.*?)\s*-->\s*$")


def blocks(path):
    """Every fenced block of a page: (line, info, body lines, marks of the comment before it)."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, i = [], 0
    while i < len(lines):
        if lines[i].startswith("```"):
            info, start = lines[i][3:].strip(), i
            end = next(k for k in range(i + 1, len(lines)) if lines[k].startswith("```"))
            mark = MARK.match(lines[start - 1]) if start > 0 else None
            found.append((start + 1, info, lines[start + 1:end], parse_mark(mark.group(1)) if mark else {}))
            i = end + 1
        else:
            m = MARK.match(lines[i])
            if m and not (i + 1 < len(lines) and lines[i + 1].startswith("```")):
                raise Failure(f"{path}:{i + 1}: an example comment must stand right before its block")
            i += 1
    return found


def parse_mark(text):
    marks, words = {}, text.split()
    while words:
        word = words.pop(0)
        if word in ("output", "loose", "continues", "broker", "database"):
            marks[word] = True
        elif word in ("not-run:", "skip:"):
            if not words:
                raise Failure(f"'{word}' needs a reason")
            marks[word[:-1]] = " ".join(words)
            words = []
        elif word in ("sim", "fixture", "makes", "settings", "file", "swap", "stop-after", "archived"):
            values = []
            while words and not re.fullmatch(r"[a-z-]+:?", words[0]):
                values.append(words.pop(0))
            if not values:
                raise Failure(f"'{word}' needs a value")
            marks.setdefault(word, []).extend(values)
        else:
            raise Failure(f"unknown example mark '{word}'")
    return marks


def session(body):
    """A console block's commands, each with the output lines shown after it."""
    steps = []
    lines = list(body)
    while lines:
        line = lines.pop(0)
        if not line.startswith("$ "):
            if not steps:
                raise Failure("a console block starts with its first command")
            steps[-1][1].append(line)
            continue
        command = line[2:]
        while command.endswith("\\") and lines:
            command += "\n" + lines.pop(0)
        steps.append((command, []))
    return steps


def masked(lines):
    def mask(line):
        line = re.sub(r"\b[0-9a-f]{8,}\b", "H", line)  # keys, ids, digests
        return re.sub(r"\s+", " ", re.sub(r"\d+(\.\d+)?", "N", line)).strip()
    return sorted(mask(l) for l in lines if l.strip())


def compare(shown, got, loose, what):
    got = [l.rstrip() for l in got]
    while got and not got[-1]:
        got.pop()
    shown = [l.rstrip() for l in shown]
    if "..." in shown and not loose:
        # A line "..." in the shown output stands for any lines there.
        pattern = "".join(r"(?:[^\n]*\n)*?" if l == "..." else re.escape(l) + r"\n" for l in shown)
        differs = re.fullmatch(pattern, "".join(l + "\n" for l in got)) is None
    else:
        differs = (masked(shown) != masked(got)) if loose else (shown != got)
    if differs:
        raise Failure(f"{what}: the output differs\n--- shown\n" + "\n".join(shown) +
                      "\n--- got\n" + "\n".join(got))


class Runner:
    def __init__(self, bin_dir, source):
        self.bin, self.source = bin_dir, source
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], LC_ALL="C.UTF-8",
                        TZ="UTC")
        self.env.pop("ZORVANE_MQTT_PASSWORD", None)
        self.help = {}
        self.broker = None
        self.db = None

    def broker_url(self, top):
        """The loopback broker, started at its first use and kept for the run."""
        if self.broker is None:
            port = free_port()
            conf = os.path.join(top, "mosquitto.conf")
            with open(conf, "w") as file:
                file.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                           f"user {pwd.getpwuid(os.getuid()).pw_name}\n")
            process = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", conf],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            until = time.monotonic() + 20
            while not listening(port):
                if time.monotonic() > until or process.poll() is not None:
                    raise Failure("the loopback broker did not start")
                time.sleep(0.05)
            self.broker = (process, f"mqtt://127.0.0.1:{port}")
        return self.broker[1]

    def database(self):
        """The loopback PostgreSQL, made at its first use and kept for the run. PostgreSQL refuses
        root, so as root the cluster is the postgres user's, in a folder that user may enter."""
        if self.db is None:
            as_user = {}
            folder = tempfile.mkdtemp(prefix="zorvane-docs-db-", dir="/tmp")
            os.chmod(folder, 0o755)
            if os.geteuid() == 0:
                user = pwd.getpwnam("postgres")
                os.chown(folder, user.pw_uid, user.pw_gid)
                as_user = {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}
            self.db = {"folder": folder, "as": as_user, "port": free_port()}
            data = os.path.join(folder, "data")
            for args in (["initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-sync"],
                         ["pg_ctl", "-D", data, "-w", "-l", os.path.join(folder, "server.log"), "-o",
                          f"-p {self.db['port']} -k {folder} -c listen_addresses=127.0.0.1 -c fsync=off",
                          "start"]):
                done = subprocess.run([os.path.join(PG_BIN, args[0])] + args[1:], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, **as_user)
                if done.returncode != 0:
                    raise Failure(f"the loopback database did not start: {done.stdout.decode()}")
        return f"host=127.0.0.1 port={self.db['port']} dbname=postgres user=postgres"

    def archive(self, mark, broker, db, folder):
        """The fixture's records into the loopback archive, published as the station would."""
        prefix, _, name = mark.partition("=")
        lines = open(os.path.join(self.source, "tests", "docs", "fixtures", name)).read().split("\n")
        lines = [l for l in lines if l]
        log = open(os.path.join(folder, "archive.log"), "w+")
        archive = subprocess.Popen([os.path.join(self.bin, "zorvane-cli"), "archive", "--mqtt", broker, "--db", db,
                                    "--archive-id", "docs-" + os.path.basename(folder)], env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: "Broker: connected" in open(log.name).read() or archive.poll() is not None,
                       "the archive to connect", TIMEOUT)
            host, port = broker[len("mqtt://"):].split(":")
            for line in lines:
                subprocess.run(["mosquitto_pub", "-V", "mqttv5", "-h", host, "-p", port, "-q", "1",
                                "-t", prefix + "/records", "-m", line], check=True)
            stored = lambda: subprocess.run([os.path.join(self.bin, "zorvane-cli"), "records", "--db", db,
                                             "--station", prefix, "--json"], env=self.env,
                                            capture_output=True, text=True).stdout.count("\n") >= len(lines)
            wait_until(lambda: stored() or archive.poll() is not None, f"the archive to store {name}",
                       TIMEOUT)
        finally:
            archive.send_signal(signal.SIGINT)
            archive.wait(timeout=TIMEOUT)
        if not stored():
            raise Failure(f"the archive did not store {name}: {open(log.name).read()}")

    def close(self):
        if self.broker:
            self.broker[0].terminate()
            self.broker[0].wait()
        if self.db:
            subprocess.run([os.path.join(PG_BIN, "pg_ctl"), "-D", os.path.join(self.db["folder"], "data"),
                            "-m", "fast", "-w", "stop"], stdout=subprocess.DEVNULL, **self.db["as"])
            shutil.rmtree(self.db["folder"], ignore_errors=True)

    def folder(self, top, marks, previous):
        if marks.get("continues"):
            if previous is None:
                raise Failure("'continues' with no example before it on the page")
            return previous
        folder = tempfile.mkdtemp(dir=top)
        shutil.copytree(os.path.join(self.source, "samples"), os.path.join(folder, "samples"))
        shutil.copy(os.path.join(self.source, "samples", "firmware.bin"), folder)
        for name in marks.get("fixture", []):
            shutil.copy(os.path.join(self.source, "tests", "docs", "fixtures", name), folder)
        return folder

    def adaptations(self, top, folder, marks):
        """What the example's lines are given instead of what only a plant has."""
        swaps = {}
        for mark in marks.get("swap", []):
            old, _, new = mark.partition("=")
            swaps[old] = new
        for path in marks.get("file", []):
            here = os.path.join(folder, "file-" + os.path.basename(path))
            with open(here, "w") as file:
                file.write("secret\n")
            os.chmod(here, 0o600)
            swaps[path] = here
        return swaps

    def simulators(self, folder, marks):
        """Starts a zorvane-sim per `sim` device; returns them and the device-to-link map."""
        started, links = [], {}
        for mark in marks.get("sim", []):
            device, _, options = mark.partition("=")
            link = os.path.join(folder, "sim-" + os.path.basename(device))
            sim = subprocess.Popen([os.path.join(self.bin, "zorvane-sim"), "--link", link] +
                                   [o for o in options.split(",") if o], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
            started.append(sim)
            until = time.monotonic() + 20
            while not os.path.exists(link):
                if time.monotonic() > until or sim.poll() is not None:
                    raise Failure(f"the simulator for {device} did not start")
                time.sleep(0.02)
            links[device] = link
        return started, links

    def run(self, script, folder, stop_after=None, made=()):
        """Runs script in bash; with stop_after, its processes get SIGINT once that many seconds
        have passed and the files made are there (a busy machine may take longer for them)."""
        with tempfile.TemporaryFile() as out:
            process = subprocess.Popen(["bash", "-c", script], cwd=folder, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            try:
                if stop_after is not None:
                    until = time.monotonic() + TIMEOUT
                    try:
                        process.wait(timeout=stop_after)
                        raise Failure(f"ended (exit {process.returncode}) before it was stopped")
                    except subprocess.TimeoutExpired:
                        pass
                    while not all(os.path.exists(os.path.join(folder, f)) for f in made):
                        if time.monotonic() > until or process.poll() is not None:
                            break
                        time.sleep(0.1)
                    os.killpg(process.pid, signal.SIGINT)
                process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                raise Failure(f"still running after {TIMEOUT} s")
            out.seek(0)
            return process.returncode, out.read().decode("utf-8", "replace")

    def example(self, info, body, marks, output, folder, top):
        started, links = self.simulators(folder, marks)
        swaps = dict(links, **self.adaptations(top, folder, marks))
        broker = self.broker_url(top) if marks.get("broker") else None
        db = self.database() if marks.get("database") else None
        for mark in marks.get("archived", []):
            if not (broker and db):
                raise Failure("'archived' needs 'broker' and 'database'")
            self.archive(mark, broker, db, folder)

        def swap(text):
            text = replace_all(text, swaps)
            if db:
                text = re.sub(r"--db (\"[^\"]*\"|'[^']*'|\S+)", lambda m: "--db " + shlex.quote(db), text)
            return re.sub(r"mqtts?://[^\s'\"]+", broker, text) if broker else text
        back = lambda text: replace_all(text, {v: k for k, v in links.items()})
        self.stop_after = float(marks["stop-after"][0]) if "stop-after" in marks else None
        try:
            if info == "console":
                steps = session(body)
                # The marker between two commands must not hide the first one's exit code.
                script = "__rc=0\n"
                for n, (command, _) in enumerate(steps):
                    script += f"echo @@step{n}\n(exit $__rc)\n{swap(command)}\n__rc=$?\n"
                script += "exit $__rc\n"
                code, text = self.run(script, folder, self.stop_after, marks.get("makes", []))
                parts = re.split(r"^@@step\d+\n", back(text), flags=re.M)[1:]
                if len(parts) != len(steps):
                    raise Failure("the commands ended early:\n" + text)
                for (command, shown), got in zip(steps, parts):
                    # An exit code shown is compared as it stands, loose or not.
                    loose = marks.get("loose") and command.strip() != "echo $?"
                    compare(shown, got.split("\n"), loose, command.split("\n")[0])
                if code != 0 and not steps[-1][0].startswith("echo $?"):
                    raise Failure(f"the last command exited {code}")
            else:
                code, text = self.run("set -e\n" + swap("\n".join(body)), folder, self.stop_after,
                                      marks.get("makes", []))
                if code != 0:
                    raise Failure(f"exited {code}:\n{text}")
                if output is not None:
                    compare(output[2], back(text).split("\n"), output[3].get("loose"), "the script")
        finally:
            for sim in started:
                if sim.poll() is None:
                    sim.terminate()
                sim.wait()
        for name in marks.get("makes", []):
            if not os.path.exists(os.path.join(folder, name)):
                raise Failure(f"{name} was not made")

    def options_of(self, subcommand):
        if subcommand not in self.help:
            code, text = self.run(f"zorvane-cli {subcommand} --help", self.bin)
            if code != 0:
                raise Failure(f"zorvane-cli {subcommand} is no subcommand here (exit {code})")
            self.help[subcommand] = set(re.findall(r"--[a-z0-9][a-z0-9-]*", text))
        return self.help[subcommand]

    def settings(self, body, name, folder):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
            file.write("\n".join(body) + "\n")
        code, out = self.run(f"zorvane-cli station --config {shlex.quote(name)} --print-config", folder)
        if code != 0:
            raise Failure(f"the settings file does not read (exit {code}): {out}")

    def dry(self, body, folder):
        """A not-run example: its zorvane-cli commands' options, and a station's settings."""
        text = "\n".join(l[2:] if l.startswith("$ ") else l for l in body).replace("\\\n", " ")
        for line in text.split("\n"):
            line = re.split(r" #| [<>|] ", line)[0]
            at = line.find("zorvane-cli ")
            if at < 0:
                continue
            try:
                words = shlex.split(line[at:].replace("$(", "(").replace("...", "x"))
            except ValueError as e:
                raise Failure(f"{line}: {e}")
            subcommand = words[1]
            if subcommand == "release" and len(words) > 2:
                subcommand, words = "release " + words[2], [words[0], "release " + words[2]] + words[3:]
            if subcommand == "service":  # Windows alone: its words are checked by Windows' tests
                continue
            for option in [w.split("=")[0] for w in words[2:] if w.startswith("--")]:
                if option not in self.options_of(subcommand):
                    raise Failure(f"zorvane-cli {subcommand} has no option {option}")
            if subcommand == "station" and "--config" not in words:
                # Devices need not be there: --print-config reads the settings and touches no bay.
                words = [w.strip("[]") for w in words if w not in ("-q", "--quiet")]
                code, out = self.run(shlex.join(words + ["--print-config"]), folder)
                if code != 0:
                    raise Failure(f"{line.strip()}: --print-config exited {code}: {out}")



def replace_all(text, mapping):
    for old, new in sorted(mapping.items(), key=lambda kv: -len(kv[0])):
        text = text.replace(old, new)
    return text


def main():
    bin_dir, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pages = sys.argv[3:] or [os.path.join(source, "README.md")] + sorted(
        glob.glob(os.path.join(source, "docs", "**", "*.md"), recursive=True))
    runner, failures, counts = Runner(bin_dir, source), [], {"run": 0, "not-run": 0, "skip": 0}
    with tempfile.TemporaryDirectory(prefix="zorvane-docs-") as top:
        for page in pages:
            name = os.path.relpath(page, source)
            try:
                found = blocks(page)
            except Failure as e:
                failures.append(f"{name}: {e}")
                continue
            previous = None
            for k, (line, info, body, marks) in enumerate(found):
                where = f"{name}:{line}"
                try:
                    if not info:
                        raise Failure("a block needs an info string (sh, console, text, toml, ...)")
                    if body and body[0].startswith("$ ") and info != "console":
                        raise Failure("a block of $ commands is a console block")
                    if info == "toml" and "settings" in marks:
                        runner.settings(body, marks["settings"][0], runner.folder(top, {}, None))
                        counts["not-run"] += 1
                        continue
                    if info not in ("sh", "console"):
                        if marks and not marks.get("output"):
                            raise Failure("only an example or its output takes an example comment")
                        continue
                    if "skip" in marks:
                        counts["skip"] += 1
                        continue
                    folder = runner.folder(top, marks, previous)
                    if "not-run" in marks:
                        runner.dry(body, folder)
                        counts["not-run"] += 1
                        continue
                    previous = folder
                    output = None
                    if info == "sh" and k + 1 < len(found) and found[k + 1][3].get("output"):
                        output = found[k + 1]
                    runner.example(info, body, marks, output, folder, top)
                    counts["run"] += 1
                except Failure as e:
                    failures.append(f"{where}: {e}")
                except (OSError, subprocess.SubprocessError) as e:
                    failures.append(f"{where}: {e}")
        runner.close()
    for failure in failures:
        print("FAILED " + failure)
    print(f"{counts['run']} examples run, {counts['not-run']} checked without running, "
          f"{counts['skip']} skipped; {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
