#!/usr/bin/env python3
"""The whole plant on this one PC: the broker on the settings the package ships
(packaging/mosquitto/), a PostgreSQL, three stations of two simulated bays each on one line,
the line view and the archive; a release made, signed, published and taken by every station,
a board written in every bay.

Usage: plant.py --bin DIR [--work DIR] [--once]
  --once: stop everything and exit 0 once every station is on the release and the archive
  holds every record; otherwise run until Ctrl-C.
"""
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from datetime import datetime, timedelta, timezone

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHIPPED = os.path.join(ROOT, "packaging", "mosquitto")
PG_BIN = "/usr/lib/postgresql/15/bin"
LINE = "line1"
STATIONS = ["station1", "station2", "station3"]
BAYS = ["A", "B"]
RELEASE_TOPIC = f"zorvane/{LINE}/release"
RELEASE_NAME = "fw-demo-1"
# Every client's password; the demo's own, on this PC only.
USERS = STATIONS + ["releases", "lineview", "archive", "mes"]


class PlantError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        if predicate():
            return
        time.sleep(0.1)
    raise PlantError(f"timed out after {timeout} s waiting for {what}")


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def broker_settings(conf, acl, port, ca, cert, key, passwords):
    """The shipped zorvane.conf with only its port and file paths changed for this PC."""
    paths = {"password_file": passwords, "acl_file": acl, "cafile": ca, "certfile": cert,
             "keyfile": key}
    out = []
    for line in conf.splitlines():
        word = line.split(" ", 1)[0]
        if word in paths:
            line = f"{word} {paths[word]}"
        elif word == "listener":
            line = f"listener {port} 127.0.0.1"
        out.append(line)
    return "\n".join(out) + "\n"


class Plant:
    def __init__(self, bin_dir, work):
        self.bin = bin_dir
        self.work = os.path.abspath(work)
        self.processes = []  # (name, Popen), stopped last first
        self.db_dir = None
        self.db_user = None
        self.port = None
        self.db_port = None
        self.line_url = None
        self.files = self.work  # what the broker's and the database's own users read
        self.own_files = False

    def path(self, *names):
        return os.path.join(self.work, *names)

    def file(self, *names):
        return os.path.join(self.files, *names)

    def choose_files(self):
        """As root, mosquitto and PostgreSQL run as users of their own, who may not enter the
        work folder (a clone in /root): their files then go into a folder of /tmp, removed at
        the end, as the tests do."""
        if os.geteuid() != 0:
            return
        for user in ("mosquitto", "postgres"):
            if subprocess.run(["test", "-x", self.work], user=user).returncode != 0:
                self.files = tempfile.mkdtemp(prefix="zorvane-plant-", dir="/tmp")
                os.chmod(self.files, 0o755)
                self.own_files = True
                return

    def cli(self, *args, **kw):
        return subprocess.run([os.path.join(self.bin, "zorvane-cli"), *args], check=True,
                              capture_output=True, text=True, **kw).stdout

    def start(self, name, args, **kw):
        log = open(self.path(name + ".log"), "w")
        # A session of its own: Ctrl-C reaches the demo alone, which stops the rest in order.
        process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        self.processes.append((name, process))
        return process

    def log(self, name):
        with open(self.path(name + ".log"), errors="replace") as f:
            return f.read()

    def alive(self, name):
        for n, process in self.processes:
            if n == name and process.poll() is not None:
                raise PlantError(f"{name} ended (exit {process.returncode}):\n{self.log(name)}")

    # The plant's CA and the broker's certificate, for localhost and 127.0.0.1.
    def make_ca(self):
        os.makedirs(self.file("ca"))
        script = (
            "set -e\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=zorvane-demo-ca -keyout ca.key -out ca.pem 2>/dev/null\n"
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj /CN=localhost -keyout broker.key -out broker.csr 2>/dev/null\n"
            "echo 'subjectAltName=DNS:localhost,IP:127.0.0.1' > broker.ext\n"
            "openssl x509 -req -in broker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile broker.ext -out broker.crt 2>/dev/null\n"
            # The broker drops to its own user when started as root; the demo's key is its.
            "chmod 644 broker.key\n")
        subprocess.run(["bash", "-c", script], cwd=self.file("ca"), check=True)

    def start_broker(self):
        passwords = self.file("mosquitto.passwd")
        for user in USERS:
            with open(self.path(user + ".password"), "w") as f:
                f.write(f"demo-{user}\n")
            os.chmod(self.path(user + ".password"), 0o600)
            subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if user == USERS[0] else []) +
                           [passwords, user, f"demo-{user}"], check=True)
        os.chmod(passwords, 0o644)
        with open(os.path.join(SHIPPED, "zorvane.conf")) as f:
            conf = f.read()
        acl = self.file("zorvane.acl")
        shutil.copyfile(os.path.join(SHIPPED, "zorvane.acl"), acl)
        self.port = free_port()
        with open(self.file("mosquitto.conf"), "w") as f:
            f.write(broker_settings(conf, acl, self.port, self.file("ca", "ca.pem"),
                                    self.file("ca", "broker.crt"), self.file("ca", "broker.key"),
                                    passwords))
        self.start("mosquitto", ["mosquitto", "-c", self.file("mosquitto.conf")])
        wait_for("the broker", lambda: listening(self.port) or self.alive("mosquitto"), 30)

    def mqtt(self, user):
        """A client's broker options: TLS by name, checked against the plant's CA."""
        return ["--mqtt", f"mqtts://localhost:{self.port}", "--mqtt-ca",
                self.file("ca", "ca.pem"), "--mqtt-user", user, "--mqtt-password-file",
                self.path(user + ".password")]

    # PostgreSQL refuses root: the cluster is the postgres user's then.
    def as_db_user(self):
        if os.geteuid() != 0:
            return {}
        user = pwd.getpwnam("postgres")
        return {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}

    def start_database(self):
        self.db_dir = self.file("db")
        os.makedirs(self.db_dir)
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(self.db_dir, user.pw_uid, user.pw_gid)
        subprocess.run([os.path.join(PG_BIN, "initdb"), "-D", self.file("db", "data"), "-U",
                        "postgres", "-A", "trust", "-E", "UTF8", "--no-sync"], check=True,
                       stdout=subprocess.DEVNULL, **self.as_db_user())
        self.db_port = free_port()
        subprocess.run([os.path.join(PG_BIN, "pg_ctl"), "-D", self.file("db", "data"), "-w",
                        "-l", self.file("db", "server.log"), "-o",
                        f"-p {self.db_port} -k {self.db_dir} -c listen_addresses=127.0.0.1 "
                        "-c fsync=off", "start"], check=True, stdout=subprocess.DEVNULL,
                       **self.as_db_user())

    def conninfo(self):
        return f"host=127.0.0.1 port={self.db_port} dbname=postgres user=postgres"

    def start_archive(self):
        self.start("archive", [os.path.join(self.bin, "zorvane-cli"), "archive",
                               *self.mqtt("archive"), "--db", self.conninfo()])
        # Subscribed before any station publishes: a first session has nothing kept.
        wait_for("the archive's broker link",
                 lambda: "Broker: connected" in self.log("archive") or self.alive("archive"), 30)

    def start_line_view(self):
        self.start("line", [os.path.join(self.bin, "zorvane-cli"), "line", *self.mqtt("lineview"),
                            "--mqtt-topic", f"zorvane/{LINE}/station/+", "--web",
                            "127.0.0.1:0"])

        def address():
            self.alive("line")
            found = re.search(r"Line view: (http://\S+)", self.log("line"))
            if found:
                self.line_url = found.group(1).rstrip("/") + "/"
            return found is not None

        wait_for("the line view's address", address, 30)

    def line_state(self):
        with urllib.request.urlopen(self.line_url + "api/state", timeout=5) as response:
            return json.load(response)

    def make_release(self):
        key, public = self.path("line1.pem"), self.path("line1.pub.pem")
        self.cli("release", "key", "-o", key, "--public", public)
        # Valid for a month from today: the demo never holds a release that has run out.
        until = (datetime.now(timezone.utc) + timedelta(days=30)).strftime("%Y-%m-%dT00:00:00Z")
        self.cli("release", "make", os.path.join(ROOT, "samples", "firmware.bin"), "--name",
                 RELEASE_NAME, "--key", key, "--valid-until", until, "-o",
                 self.path(RELEASE_NAME + ".release"))
        return public

    def start_stations(self, public):
        for station in STATIONS:
            args = [os.path.join(self.bin, "zorvane-cli"), "station", "--release", RELEASE_TOPIC,
                    "--release-key", public, *self.mqtt(station), "--mqtt-line", LINE,
                    "--report", self.path(station + ".jsonl"), "--quiet"]
            for bay in BAYS:
                args += ["--port", f"{bay}={self.path(station + '-' + bay)}"]
            self.start(station, args)
        for station in STATIONS:
            wait_for(f"{station}'s broker link",
                     lambda: "MQTT: connected" in self.log(station) or self.alive(station), 30)

    def publish_release(self):
        return self.cli("release", "publish", self.path(RELEASE_NAME + ".release"),
                        *self.mqtt("releases"), "--topic", RELEASE_TOPIC, "--key",
                        self.path("line1.pub.pem"))

    def plug_boards(self):
        """A controller in every bay; each pulls itself once written."""
        for station in STATIONS:
            for bay in BAYS:
                self.start(f"sim-{station}-{bay}",
                           [os.path.join(self.bin, "zorvane-sim"), "--link",
                            self.path(f"{station}-{bay}"), "--once"])

    def records(self, station):
        path = self.path(station + ".jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def archived(self):
        out = self.cli("records", "--db", self.conninfo(), "--json")
        return [json.loads(line) for line in out.splitlines() if line.strip()]

    def wait_done(self, timeout=90):
        boards = len(STATIONS) * len(BAYS)

        def written():
            for station in STATIONS:
                self.alive(station)
            return sum(len(self.records(s)) for s in STATIONS) >= boards

        wait_for("a board written in every bay", written, timeout)
        for station in STATIONS:
            for record in self.records(station):
                if record.get("exit") != 0 or \
                        (record.get("release") or {}).get("name") != RELEASE_NAME:
                    raise PlantError(f"{station} wrote {json.dumps(record)}")

        def on_release():
            stations = self.line_state().get("stations", [])
            names = [(s.get("release") or {}).get("name") for s in stations]
            return len(stations) == len(STATIONS) and names == [RELEASE_NAME] * len(STATIONS)

        wait_for("every station on the release in the line view", on_release, timeout)
        wait_for("every record in the archive", lambda: len(self.archived()) >= boards, timeout)
        ids = sorted(r["id"] for s in STATIONS for r in self.records(s))
        if sorted(r["id"] for r in self.archived()) != ids:
            raise PlantError("the archive holds other records than the stations wrote")

    def summary(self):
        return self.cli("records", "--db", self.conninfo(), "--summary", "--by", "station")

    def stop(self):
        # The clients first, while the broker is there to take their goodbyes; then the broker.
        clients = [(n, p) for n, p in reversed(self.processes) if n != "mosquitto"]
        broker = [(n, p) for n, p in self.processes if n == "mosquitto"]
        for group in (clients, broker):
            for name, process in group:
                if process.poll() is None:
                    # The stations and the views end on SIGINT as on Ctrl-C; the broker on
                    # SIGTERM.
                    process.send_signal(signal.SIGTERM if name == "mosquitto" else signal.SIGINT)
            for name, process in group:
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.db_dir and os.path.exists(self.file("db", "data", "postmaster.pid")):
            subprocess.run([os.path.join(PG_BIN, "pg_ctl"), "-D", self.file("db", "data"), "-m",
                            "fast", "-w", "stop"], stdout=subprocess.DEVNULL,
                           **self.as_db_user())
        if self.own_files:
            shutil.rmtree(self.files, ignore_errors=True)

    def run(self, once, on_broker=None, on_done=None, say=print):
        """on_broker(plant) runs once the broker is up, on_done(plant) once every board is
        written and archived, both before anything stops."""
        started = time.monotonic()
        try:
            self.choose_files()
            self.make_ca()
            say("Broker: the shipped settings (packaging/mosquitto/), TLS on localhost, "
                "a CA made for the demo")
            self.start_broker()
            if on_broker:
                on_broker(self)
            say("Database: PostgreSQL in " + self.file("db"))
            self.start_database()
            self.start_archive()
            self.start_line_view()
            say(f"Line view: {self.line_url}")
            public = self.make_release()
            say(f"Stations: {', '.join(STATIONS)} on {LINE}, bays {' and '.join(BAYS)} each, "
                f"following {RELEASE_TOPIC}")
            self.start_stations(public)
            say(self.publish_release().strip())
            self.plug_boards()
            self.wait_done()
            say(f"Every station took {RELEASE_NAME} and wrote its boards; the archive holds "
                f"every record ({time.monotonic() - started:.1f} s). "
                f"zorvane-cli records --db ... --summary --by station:")
            say(self.summary().rstrip())
            if on_done:
                on_done(self)
            if not once:
                say(f"Running; the line view is at {self.line_url}. Ctrl-C stops everything.")
                while True:
                    time.sleep(1)
                    for name, _ in self.processes:
                        if not name.startswith("sim-"):
                            self.alive(name)
        finally:
            self.stop()


def main():
    args = sys.argv[1:]
    once = "--once" in args
    bin_dir = args[args.index("--bin") + 1] if "--bin" in args else os.path.join(
        ROOT, "build", "linux", "bin")
    work = args[args.index("--work") + 1] if "--work" in args else os.path.join(
        ROOT, "build", "plant")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    def interrupted(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)  # even where it came in ignored (a background job)
    try:
        Plant(bin_dir, work).run(once, say=lambda text: print(text, flush=True))
    except KeyboardInterrupt:
        print("Stopped: everything the demo started has ended.")
    except (PlantError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", None)
        print(f"The plant failed: {error}" + (f"\n{detail}" if detail else ""), file=sys.stderr)
        print(f"Logs: {work}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
