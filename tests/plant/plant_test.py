#!/usr/bin/env python3
"""plant_test.py BIN WORK: scripts/demo --plant --once, which must end with exit 0 and leave
nothing running; then the same plant on one mosquitto that runs the shipped zorvane.conf and
zorvane.acl (only its port and file paths changed), with every role checked.

Every role does its job: the stations publish status, state and records and take a release that
the releasing user publishes; the line view shows every station on it; the archive stores every
record; the MES user reads them. Every right a role must not have is refused: a station
publishing as another or on a release topic, or reading another's topics; the line view, the
archive, the MES user and the releasing user publishing where they may not. A message larger
than the broker's packet limit is refused. At the end nothing the plant started runs any more.
Exits 0 passed, 1 failed, 77 skipped (no mosquitto or PostgreSQL).
"""
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing of the test lands in the repository
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts", "lib"))
import plant  # noqa: E402

BIN, WORK = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def client(p, program, user, *args):
    return [program, "-V", "mqttv5", "-h", "localhost", "-p", str(p.port), "--cafile",
            p.file("ca", "ca.pem"), "-u", user, "-P", f"demo-{user}", *args]


def publish(p, user, topic, *payload):
    """True when the broker took the message, False when it refused it."""
    result = subprocess.run(client(p, "mosquitto_pub", user, "-q", "1", "-t", topic,
                                   *(payload or ("-m", "{}"))),
                            capture_output=True, text=True, timeout=60)
    refused = "Not authorized" in result.stderr or "not authorised" in result.stderr.lower()
    if result.returncode != 0 and not refused:
        return None  # neither: the connection failed, the packet was too large...
    return not refused


def received(p, user, topic, seconds=2):
    """The retained messages user receives on topic within seconds."""
    result = subprocess.run(client(p, "mosquitto_sub", user, "-t", topic, "-v", "-W",
                                   str(seconds), "--retained-only"),
                            capture_output=True, text=True, timeout=60)
    return result.stdout.splitlines()


def varint(n):
    out = b""
    while True:
        n, byte = n >> 7, n & 0x7F
        out += bytes([byte | (0x80 if n else 0)])
        if not n:
            return out


def text(t):
    return len(t.encode()).to_bytes(2, "big") + t.encode()


def read_packet(sock):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    kind = exactly(1)[0]
    length, shift = 0, 0
    while True:
        byte = exactly(1)[0]
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return kind, exactly(length)


def connack_maximum_packet_size(body):
    """Property 0x27 of an MQTT 5 CONNACK, None when absent."""
    at, length, shift = 2, 0, 0
    while True:
        byte = body[at]
        at += 1
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    end = at + length
    sizes = {0x11: 4, 0x21: 2, 0x22: 2, 0x24: 1, 0x25: 1, 0x27: 4, 0x28: 1, 0x29: 1, 0x2A: 1,
             0x13: 2}
    while at < end:
        prop = body[at]
        at += 1
        if prop == 0x27:
            return int.from_bytes(body[at:at + 4], "big")
        if prop in sizes:
            at += sizes[prop]
        elif prop == 0x26:  # a user property: two strings
            for _ in range(2):
                at += 2 + int.from_bytes(body[at:at + 2], "big")
        else:  # a string or binary
            at += 2 + int.from_bytes(body[at:at + 2], "big")
    return None


def oversize_publish(p, user, topic, size):
    """A client of our own that ignores the announced limit (libmosquitto's clients drop such a
    message without a word): the limit the broker announced, and what became of a QoS 1 PUBLISH
    of size bytes: "taken", or how the broker refused it."""
    context = ssl.create_default_context(cafile=p.file("ca", "ca.pem"))
    with socket.create_connection(("127.0.0.1", p.port), timeout=30) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as sock:
            body = (text("MQTT") + bytes([5, 0xC2, 0, 60, 0]) + text("plant-test-oversize") +
                    text(user) + text(f"demo-{user}"))
            sock.sendall(b"\x10" + varint(len(body)) + body)
            kind, connack = read_packet(sock)
            limit = connack_maximum_packet_size(connack) if kind == 0x20 else None
            variable = text(topic) + b"\x00\x01" + b"\x00"
            try:
                sock.sendall(b"\x32" + varint(len(variable) + size) + variable)
                chunk = b"x" * 65536
                for _ in range(0, size, len(chunk)):
                    sock.sendall(chunk[:min(len(chunk), size)])
                    size -= len(chunk)
                kind, answer = read_packet(sock)
            except (ConnectionError, ssl.SSLError, OSError) as error:
                return limit, f"connection closed ({error})"
            if kind == 0x40 and (len(answer) < 3 or answer[2] < 0x80):
                return limit, "taken"
            return limit, f"answered {kind:#x} {answer[:3].hex()}"


mes = {}


def on_broker(p):
    # The MES subscribes before anything is written: records are not retained.
    mes["out"] = open(p.path("mes.out"), "w")
    mes["process"] = subprocess.Popen(
        client(p, "mosquitto_sub", "mes", "-t", "zorvane/+/station/+/records", "-v", "-q", "1"),
        stdout=mes["out"], stderr=subprocess.STDOUT)
    p.processes.append(("mes", mes["process"]))


def on_done(p):
    s1, s2 = plant.STATIONS[0], plant.STATIONS[1]
    mine = f"zorvane/{plant.LINE}/station/{s1}"
    other = f"zorvane/{plant.LINE}/station/{s2}"
    release = plant.RELEASE_TOPIC

    # Each station's retained status and state, as the line view reads them.
    for station in plant.STATIONS:
        prefix = f"zorvane/{plant.LINE}/station/{station}"
        got = received(p, "lineview", prefix + "/+")
        topics = sorted(line.split(" ", 1)[0] for line in got)
        check(topics == [prefix + "/state", prefix + "/status"], f"{station}'s retained: {topics}")
        status = json.loads(got[[t.split(" ", 1)[0] for t in got].index(prefix + "/status")]
                            .split(" ", 1)[1])
        check(status.get("online") is True, f"{station}'s status: {status}")

    # The line view shows every station on the release.
    stations = p.line_state()["stations"]
    check(len(stations) == 3 and all((s.get("release") or {}).get("name") == plant.RELEASE_NAME
                                     for s in stations), "the line view's stations")

    # The MES user read every record the stations wrote.
    wanted = sorted(r["id"] for s in plant.STATIONS for r in p.records(s))
    plant.wait_for("the MES's records", lambda: len(open(p.path("mes.out")).readlines())
                   >= len(wanted), 30)
    got = sorted(json.loads(line.split(" ", 1)[1])["id"]
                 for line in open(p.path("mes.out")).read().splitlines())
    check(got == wanted, f"the MES read {len(got)} records, the stations wrote {len(wanted)}")

    # What a role may do, so that a refusal below is the ACL's and not a broken client.
    cases = [
        (s1, mine + "/status", True),
        ("releases", "zorvane/line2/release", True),
        # A station: never as another, nor a release, nor elsewhere.
        (s1, other + "/records", False),
        (s1, other + "/status", False),
        (s1, f"zorvane/line2/station/{s2}/state", False),
        (s1, release, False),
        (s1, "zorvane/line2/release", False),
        (s1, "anything/else", False),
        # The readers write nothing, not even under their own user name.
        ("lineview", mine + "/status", False),
        ("lineview", f"zorvane/{plant.LINE}/station/lineview/status", False),
        ("archive", mine + "/records", False),
        ("archive", f"zorvane/{plant.LINE}/station/archive/records", False),
        ("archive", release, False),
        ("mes", mine + "/records", False),
        ("mes", f"zorvane/{plant.LINE}/station/mes/records", False),
        ("mes", release, False),
        # The releasing user: releases only.
        ("releases", mine + "/records", False),
        ("releases", f"zorvane/{plant.LINE}/station/releases/records", False),
    ]
    for user, topic, allowed in cases:
        got = publish(p, user, topic)
        check(got == allowed, f"{user} publishing on {topic}: "
              f"{ {True: 'taken', False: 'refused', None: 'failed'}[got]}, "
              f"not {'taken' if allowed else 'refused'}")

    # A station reads no other station's topics; the line view reads them all.
    check(received(p, s1, other + "/status") == [], f"{s1} read {s2}'s status")
    check(len(received(p, "lineview", other + "/status")) == 1, f"the line view read {s2}")

    # The broker's packet limit: announced to every client, and a packet past it is refused.
    limit, answer = oversize_publish(p, s1, mine + "/records", 2 * 1024 * 1024 + 1)
    check(limit == 2 * 1024 * 1024, f"the broker announced a maximum packet size of {limit}")
    check(answer != "taken", f"a packet over 2 MiB: {answer}")
    # A message over 1 MiB is refused to its publisher when it is published (0x95), so it never
    # waits at the broker for an archive that sets it aside.
    _, answer = oversize_publish(p, s1, mine + "/records", 1024 * 1024 + 1)
    check(answer.endswith("95"), f"a message over 1 MiB: {answer}")
    check(publish(p, s1, mine + "/records") is True, "the station publishes after that")


def leftovers(work):
    """Processes, not yet reaped zombies aside, whose command line names the work folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if work in command and int(pid) != os.getpid():
            found.append(f"{pid}: {command}")
    return found


def main():
    for program in ("mosquitto", "mosquitto_pub", "openssl"):
        if shutil.which(program) is None:
            print(f"skipped: no {program}")
            return 77
    if not os.path.exists(os.path.join(plant.PG_BIN, "initdb")):
        print("skipped: no PostgreSQL 15")
        return 77
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(prefix="plant-", dir=WORK)
    os.chmod(work, 0o755)  # for the broker's and the database's own users, where they may enter

    # The demo as scripts/demo --plant --once runs it, after its build.
    demo = os.path.join(work, "demo")
    result = subprocess.run([sys.executable, os.path.join(os.path.dirname(plant.__file__),
                                                          "plant.py"),
                             "--bin", BIN, "--work", demo, "--once"],
                            capture_output=True, text=True, timeout=240)
    check(result.returncode == 0, f"the demo exited {result.returncode}: {result.stderr}")
    check("the archive holds every record" in result.stdout, "the demo's end:\n" + result.stdout)
    check(re.search(r"^all +6 +6 +0 ", result.stdout, re.M) is not None,
          "records --db on the demo's boards:\n" + result.stdout)
    files = re.search(r"^Database: PostgreSQL in (\S+)/db$", result.stdout, re.M)
    left = leftovers(demo) + (leftovers(files.group(1)) if files else [])
    check(left == [], "the demo left running: " + "; ".join(left))
    p = plant.Plant(BIN, work)
    try:
        p.run(once=True, on_broker=on_broker, on_done=on_done, say=print)
    except (plant.PlantError, subprocess.CalledProcessError) as error:
        check(False, f"the plant: {error} {getattr(error, 'stderr', '') or ''}")
    left = leftovers(work) + (leftovers(p.files) if p.files != work else [])
    check(left == [], "still running: " + "; ".join(left))
    check(all(process.poll() is not None for _, process in p.processes),
          "a process the plant started has not ended")
    if failures:
        print(f"Logs: {work}", file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
