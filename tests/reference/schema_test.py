#!/usr/bin/python3
"""The JSON Schemas of docs/schemas/ against what the programs really print, send and serve: check
--json of both sample images; the records of passed, failed and refused writes to simulated
controllers; a station following a signed release through Debian's mosquitto (started here on a
loopback port) with its board on a web page, and the line view of it: the release file and its
retained message, the station's status, state and records messages, the board's, the line
view's and the archive's /api/state. Each schema must also refuse a document that breaks it, so
that a schema that takes anything fails here too.

  schema_test.py BIN WORK SCHEMAS

Exits 0 passed, 1 failed, 77 skipped (no mosquitto or python3-jsonschema).
"""
import copy
import json
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from page_test import Failure, Run, api, check, free_port, listening, wait_until  # noqa: E402

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: skipped")
    sys.exit(77)
for program in ("/usr/sbin/mosquitto", "/usr/bin/mosquitto_sub", "/usr/bin/mosquitto_pub"):
    if not os.access(program, os.X_OK):
        print(f"{program} is not installed: skipped")
        sys.exit(77)

BIN, WORK, SCHEMAS = (os.path.abspath(a) for a in sys.argv[1:4])
SAMPLES = os.path.join(HERE, "..", "..", "samples")
CLI = os.path.join(BIN, "zorvane-cli")
SIM = os.path.join(BIN, "zorvane-sim")
LINE = "line1"
STATION = "st1"
PREFIX = f"zorvane/{LINE}/station/{STATION}"
RELEASE_TOPIC = f"zorvane/{LINE}/release"
READY = "test/subscribed"
seen = {}  # schema name -> documents checked against it


def schema(name):
    with open(os.path.join(SCHEMAS, name + ".schema.json")) as f:
        document = json.load(f)
    jsonschema.Draft202012Validator.check_schema(document)
    return jsonschema.Draft202012Validator(document)


def valid(name, document, what):
    errors = sorted(schema(name).iter_errors(document), key=lambda e: list(e.path))
    check(not errors, f"{what} does not fit {name}.schema.json: " +
          "; ".join(f"{list(e.path)}: {e.message}" for e in errors[:3]) + f"\n{document}")
    seen.setdefault(name, []).append(document)


def json_lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def cli(*args, **kw):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120, cwd=WORK,
                          **kw)


def writes(run):
    """check --json and the records of a passed, a failed and a refused write."""
    for sample in ("program.bin", "firmware.bin"):
        result = cli("check", "--json", os.path.join(SAMPLES, sample))
        check(result.returncode == 0, f"check --json {sample}: {result.stderr}")
        valid("check", json.loads(result.stdout), f"check --json {sample}")

    report = os.path.join(WORK, "writes.jsonl")
    firmware = os.path.join(SAMPLES, "firmware.bin")
    result = cli("write", "--simulate", "-q", firmware, "--report", report, "--unit", "SN-1")
    check(result.returncode == 0, f"the simulated write: {result.stderr}")
    # A controller that hangs up after two blocks: a failed write's record.
    link = os.path.join(WORK, "hangup")
    run.start([SIM, "--link", link, "--hangup-after", "2", "--once"], "sim-hangup")
    wait_until(lambda: os.path.exists(link), "the simulator's link")
    result = cli("write", "--port", link, "-q", firmware, "--report", report)
    check(result.returncode == 5, f"the write to a controller that hangs up: exit "
          f"{result.returncode}, {result.stderr}")
    # An image that is not there: the record of a write refused before any port was opened.
    result = cli("write", "--simulate", "-q", os.path.join(WORK, "missing.bin"), "--report", report)
    check(result.returncode == 3, f"the write of a missing image: exit {result.returncode}")
    records = json_lines(report)
    check([r["exit"] for r in records] == [0, 5, 3], f"the writes' records: {records}")
    for record in records:
        valid("record", record, f"the record of a write with exit {record['exit']}")


def start_broker(run):
    port = free_port()
    conf = os.path.join(WORK, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"user root\nallow_anonymous true\nlog_dest stderr\n"
                f"listener {port} 127.0.0.1\n")
    run.start(["mosquitto", "-c", conf], "mosquitto")
    wait_until(lambda: listening(port), "the broker to listen", 30)
    return f"mqtt://127.0.0.1:{port}", port


def messages(run, name):
    """What mosquitto_sub -v printed: (topic, payload) per line (a release ends with a newline of
    its own, an empty line here)."""
    out = []
    for line in run.text(name).splitlines():
        if not line:
            continue
        topic, _, payload = line.partition(" ")
        out.append((topic, payload))
    return out


def served(run, command, name, says, what):
    """Starts a program that serves a page: the process, and the page's address once the program
    says it on stderr."""
    process = run.start(command, name)
    found = wait_until(lambda: re.search(says + r": (http://\S+)", run.text(name, "err")) or
                       process.poll() is not None, what, 30)
    check(process.poll() is None, f"the {name} ended: {run.text(name, 'err')}")
    address = found.group(1)
    return process, address if address.endswith("/") else address + "/"


def plant(run):
    url, port = start_broker(run)
    # Everything the station and the release publish, from before either does.
    run.start(["mosquitto_sub", "-V", "mqttv5", "-h", "127.0.0.1", "-p", str(port), "-q", "1",
               "-v", "-t", "zorvane/#", "-t", READY], "sub")
    # Subscribed once a retained message of its own reaches it.
    subprocess.run(["mosquitto_pub", "-V", "mqttv5", "-h", "127.0.0.1", "-p", str(port), "-q", "1",
                    "-r", "-t", READY, "-m", "1"], check=True, timeout=30)
    wait_until(lambda: os.path.exists(os.path.join(WORK, "sub.out")) and
               any(t == READY for t, _ in messages(run, "sub")), "the subscriber", 30)

    check(cli("release", "key", "-o", "line1.pem", "--public", "line1.pub.pem").returncode == 0,
          "release key")
    made = cli("release", "make", os.path.join(SAMPLES, "firmware.bin"), "--name", "fw-2.4.1",
               "--key", "line1.pem", "-o", "fw.release")
    check(made.returncode == 0, f"release make: {made.stderr}")
    with open(os.path.join(WORK, "fw.release")) as f:
        valid("release", json.load(f), "the release file")

    bays = {"A": os.path.join(WORK, "bay-a"), "B": os.path.join(WORK, "bay-b")}
    station = [CLI, "station", "--release", RELEASE_TOPIC, "--release-key", "line1.pub.pem",
               "--mqtt", url, "--mqtt-line", LINE, "--mqtt-user", STATION, "--report",
               "st1.jsonl", "--quiet", "--web", "127.0.0.1:0"]
    for bay, path in bays.items():
        station += ["--port", f"{bay}={path}"]
    st, board = served(run, station, "station", "Board", "the station's board")
    _, line = served(run, [CLI, "line", "--mqtt", url, "--mqtt-topic", f"zorvane/{LINE}/station/+",
                        "--web", "127.0.0.1:0"], "line", "Line view", "the line view's page")

    # Before the release: the state of a station that has none yet.
    valid("station-state", api(board, "/api/state"), "the board's state before a release")
    published = cli("release", "publish", "fw.release", "--mqtt", url, "--topic", RELEASE_TOPIC,
                    "--key", "line1.pub.pem")
    check(published.returncode == 0, f"release publish: {published.stderr}")
    wait_until(lambda: (api(board, "/api/state").get("release") or {}).get("name") == "fw-2.4.1",
               "the station to take the release", 60)
    for bay, path in bays.items():
        run.start([SIM, "--link", path, "--once"], f"sim-{bay}")
    wait_until(lambda: os.path.exists(os.path.join(WORK, "st1.jsonl")) and
               len(json_lines(os.path.join(WORK, "st1.jsonl"))) == 2, "both boards' records", 60)
    for record in json_lines(os.path.join(WORK, "st1.jsonl")):
        check(record["exit"] == 0 and record.get("release", {}).get("name") == "fw-2.4.1",
              f"a board written from the release: {record}")
        valid("record", record, "a station's record")
    valid("station-state", api(board, "/api/state"), "the board's state after two boards")
    shown = wait_until(lambda: (lambda s: s if s["totals"]["passed"] == 2 else None)(
        api(line, "/api/state")), "the line view to count both boards", 30)
    check(len(shown["stations"]) == 1 and shown["stations"][0]["station"] == PREFIX,
          f"the line view shows the station: {shown}")
    valid("line-state", shown, "the line view's state")
    wait_until(lambda: sum(1 for t, _ in messages(run, "sub") if t == f"{PREFIX}/records") == 2,
               "both records on the broker", 30)

    # The archive's counts, served before (and whether or not) its database answers.
    archive = run.start([CLI, "archive", "--mqtt", url, "--db",
                         f"host=127.0.0.1 port={free_port()} dbname=none connect_timeout=1",
                         "--web", "127.0.0.1:0"], "archive")
    counts = wait_until(lambda: re.search(r"Counts: (http://\S+)api/state", run.text("archive")) or
                        archive.poll() is not None, "the archive's counts page", 30)
    check(archive.poll() is None, f"the archive ended: {run.text('archive', 'err')}")
    valid("archive-state", api(counts.group(1), "/api/state"), "the archive's counts")
    run.stop(archive)

    run.stop(st)  # its last status: online false
    wait_until(lambda: any(t == f"{PREFIX}/status" and json.loads(p)["online"] is False
                           for t, p in messages(run, "sub")), "the station's offline status", 30)
    kinds = {}
    for topic, payload in messages(run, "sub"):
        if topic == READY:
            continue
        kind = {f"{PREFIX}/status": "status", f"{PREFIX}/state": "station-state",
                f"{PREFIX}/records": "record", RELEASE_TOPIC: "release"}.get(topic)
        check(kind is not None, f"a message on a topic of no schema: {topic}")
        kinds[kind] = kinds.get(kind, 0) + 1
        valid(kind, json.loads(payload), f"the message on {topic}")
    check(set(kinds) == {"status", "station-state", "record", "release"},
          f"every kind of message was seen: {kinds}")


def breaking(name, document, change):
    broken = copy.deepcopy(document)
    change(broken)
    check(not schema(name).is_valid(broken),
          f"{name}.schema.json takes a document it must refuse: {broken}")


def refusals():
    """Each schema refuses what no program sends: a key missing, one too many, a wrong type."""
    cases = {
        "check": [lambda d: d.pop("sha256"), lambda d: d.update(kind="bootloader")],
        "record": [lambda d: d.pop("id"), lambda d: d.update(exit="0"),
                   lambda d: d.update(extra=1)],
        "status": [lambda d: d.update(online="yes"), lambda d: d.pop("client")],
        "release": [lambda d: d.update(format="zorvane-release/2"),
                    lambda d: d["image"].pop("data")],
        "station-state": [lambda d: d["bays"][0].update(state="busy"),
                          lambda d: d.pop("bays")],
        "line-state": [lambda d: d["totals"].pop("online"),
                       lambda d: d["stations"][0].update(online=None)],
        "archive-state": [lambda d: d.update(stored=-1), lambda d: d.pop("running")],
    }
    for name, changes in cases.items():
        document = next(d for d in seen[name] if name != "station-state" or d["bays"])
        for change in changes:
            breaking(name, document, change)


def main():
    global WORK
    os.makedirs(WORK, exist_ok=True)
    WORK = tempfile.mkdtemp(prefix="schemas-", dir=WORK)
    run = Run(WORK)
    try:
        writes(run)
        plant(run)
        refusals()
    except (Failure, subprocess.TimeoutExpired, json.JSONDecodeError) as error:
        print(f"FAILED: {error}")
        run.close()
        run.show(["station", "line", "mosquitto", "sub"], tail=3000)
        return 1
    run.end(None)
    print("every document fits its schema: " +
          ", ".join(f"{name} {len(docs)}" for name, docs in sorted(seen.items())))
    return 0


sys.exit(main())
