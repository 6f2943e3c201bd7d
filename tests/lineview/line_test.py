#!/usr/bin/python3
"""The line view against a real broker: Debian's mosquitto started here on a loopback port, with
a password file and an ACL; stations played by mosquitto_pub (the view holds only what the broker
gives it, odd messages of every kind too) and, at the end, by real zorvane-cli stations writing
simulated controllers, for the screenshot; the page in Debian's chromium, headless, through
Selenium.

  line_test.py BIN WORK    (page_test.folders: the programs, the work and screenshot folders)

Exits 0 passed, 1 failed, 77 skipped (no mosquitto, chromium or Selenium).
"""
import http.client
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The helpers shared with the other page test; no bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from page_test import (Failure, Run, api, browser, check, folders, free_port,  # noqa: E402
                       listening, skip_without, wait_until)

skip_without("/usr/sbin/mosquitto", "/usr/bin/mosquitto_pub", "/usr/bin/mosquitto_passwd")

BIN, WORK, SHOTS = folders()
PASSWORD = "line-view-pw-7c1e"
STATION_PASSWORD = "stations-pw-2b9d"




class LineRun(Run):
    """The broker, the view and the stations, run in the test's folder."""

    def __init__(self, work):
        super().__init__(work)
        self.broker_port = free_port()
        self.broker = None

    def setup_broker(self):
        passwords = os.path.join(self.work, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "line", PASSWORD], check=True)
        subprocess.run(["mosquitto_passwd", "-b", passwords, "st1", STATION_PASSWORD], check=True)
        with open(os.path.join(self.work, "acl"), "w") as f:
            # The view reads every station; a station writes only its own prefix.
            f.write("user line\ntopic read plant1/#\ntopic read zorvane/#\n\n"
                    "user st1\ntopic readwrite plant1/#\ntopic readwrite zorvane/#\n")
        with open(os.path.join(self.work, "mosquitto.conf"), "w") as f:
            f.write(f"user root\nper_listener_settings false\nallow_anonymous false\n"
                    f"password_file {passwords}\nacl_file {os.path.join(self.work, 'acl')}\n"
                    f"persistence true\npersistence_location {self.work}/\n"
                    f"log_dest stderr\nlistener {self.broker_port} 127.0.0.1\n")

    def start_broker(self):
        self.broker = self.start(["mosquitto", "-c", os.path.join(self.work, "mosquitto.conf")],
                                 "mosquitto")
        wait_until(lambda: listening(self.broker_port), "the broker to listen", 30)

    def stop_broker(self):
        self.broker.send_signal(signal.SIGTERM)
        self.broker.wait(timeout=10)

    def publish(self, topic, payload, retain=True):
        args = ["mosquitto_pub", "-V", "mqttv5", "-h", "127.0.0.1", "-p", str(self.broker_port),
                "-u", "st1", "-P", STATION_PASSWORD, "-q", "1", "-t", topic]
        if len(payload) > 100000:
            path = os.path.join(self.work, "payload")
            with open(path, "w") as f:
                f.write(payload)
            args += ["-f", path]
        elif payload:
            args += ["-m", payload]
        else:
            args.append("-n")
        if retain:
            args.append("-r")
        subprocess.run(args, check=True, timeout=30)


def status(online):
    return json.dumps({"online": online, "host": "pc-st", "since": "2025-06-02T08:00:00.000Z",
                       "version": "1.0.0.1"})


def state(bays, passed):
    return json.dumps({
        "image": {"path": "plc-firmware-2.4.1.bin", "sha256": "eca2149d7e4e402666f522f5419cb2f3"
                  "dae7659e19b1b0fc26e49af01c23ed7e", "kind": "firmware", "bytes": 3280,
                  "blocks": 13},
        "started": "2025-06-02T08:00:00.000Z", "passed": passed, "failed": 0,
        "bays": [{"port": f"/dev/ttyUSB{i}", "bay": name, "state": st, "block": 5 if st ==
                  "writing" else 0, "blocks": 13, "status": "", "passed": 0, "failed": 0,
                  "since": "2025-06-02T08:00:00.000Z"} for i, (name, st) in enumerate(bays)]})


class Events:
    """The view's /api/events as it comes, (event, data) in order, read by a thread of its own."""

    def __init__(self, web):
        self.list = []
        self.connection = http.client.HTTPConnection("127.0.0.1", web, timeout=60)
        self.connection.request("GET", "/api/events")
        self.response = self.connection.getresponse()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        event = None
        try:
            for raw in self.response:
                line = raw.decode().rstrip("\n")
                if line.startswith("event: "):
                    event = line[len("event: "):]
                elif line.startswith("data: "):
                    self.list.append((event, json.loads(line[len("data: "):])))
        except Exception:  # noqa: BLE001  the stream was closed under the reader
            return

    def close(self):
        self.connection.close()


def start_view(run, name, web, topic="plant1/+"):
    env = dict(os.environ, ZORVANE_MQTT_PASSWORD=PASSWORD)
    view = run.start([os.path.join(BIN, "zorvane-cli"), "line", "--mqtt",
                      f"mqtt://127.0.0.1:{run.broker_port}", "--mqtt-topic", topic,
                      "--mqtt-user", "line", "--web", f"127.0.0.1:{web}"], name, env=env)
    url = f"http://127.0.0.1:{web}/"
    wait_until(lambda: f"Line view: {url}\n" in run.text(name, "err") or
               view.poll() is not None, "the view to serve its page", 30)
    check(view.poll() is None, f"the view ended: {run.text(name, 'err')}")
    return view, url


# Retained messages that no station sends, each under a station of its own: the view ignores each
# for that station (said once, shown on its section) and goes on with the others.
ODD = {
    "plant1/bad1/status": ('{"online":"yes"}', '"online" is not true or false'),
    "plant1/bad2/status": ('{"online":null}', '"online" is not true or false'),
    "plant1/bad3/state": ('{"bays":[{"port":"COM3","state":5}]}', 'bay 1: "state" is not text'),
    "plant1/bad4/state": ("[" * 100000 + "]" * 100000, "nested deeper than 32 levels"),
    "plant1/bad5/state": ('{"bays":[],"labels":"' + "x" * (20 * 1024 * 1024) + '"}',
                          "larger than 1 MiB"),
}


def sections_of(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('.station')].map((s) => ({"
        "  name: s.querySelector('h2').firstChild.textContent,"
        "  offline: s.classList.contains('offline'),"
        "  about: s.querySelector('.about') ? s.querySelector('.about').textContent : '',"
        "  problem: s.querySelector('.problem') ? s.querySelector('.problem').textContent : '',"
        "  tiles: [...s.querySelectorAll('.bay')].map((t) => ["
        "    t.querySelector('.name').textContent, t.dataset.state])}));")


def odd_messages(run, driver, work):
    """Odd messages of every kind, retained before the view starts and sent while it runs."""
    for topic, (payload, _) in ODD.items():
        run.publish(topic, payload)
    # What the view passes on as the station sent it, which the page draws as far as it can: an
    # image with no sha256, a null bay, a record whose sha256 is a number.
    run.publish("plant1/odd/status", status(True))
    run.publish("plant1/odd/state", json.dumps({
        "image": {"path": "fw.bin", "kind": "firmware"}, "passed": 1, "failed": 0,
        "bays": [None, {"port": "COM4", "bay": 7, "state": "writing", "block": "x"}]}))
    web = free_port()
    view, url = start_view(run, "odd", web)
    line = wait_until(lambda: (lambda s: s if len(s["stations"]) == 8 and s["totals"]["bays"] == 5
                               and s["totals"]["online"] == 3 else None)(api(url, "/api/state")),
                      "every station's status and state", 60)
    by_name = {s["station"]: s for s in line["stations"]}
    for topic, (_, why) in ODD.items():
        station, kind = topic.rsplit("/", 1)
        problem = by_name[station]["problem"] or ""
        check(problem.startswith(f"{kind} ignored: {why}"), f"{station}'s problem: {problem!r}")
        check(by_name[station]["state"] is None, f"{station} keeps no state: {by_name[station]}")
    check(by_name["plant1/st1"]["problem"] is None and len(by_name["plant1/st1"]["state"]["bays"])
          == 2, f"the good stations are whole: {by_name['plant1/st1']}")
    check(line["totals"]["online"] == 3 and line["totals"]["writing"] == 2,
          f"the totals count what fits: {line['totals']}")

    driver.get(url)
    wait_until(lambda: len(sections_of(driver)) == 8, "every station's section on the page")
    shown = {s["name"]: s for s in sections_of(driver)}
    for topic, (_, why) in ODD.items():
        station = topic.rsplit("/", 1)[0]
        check(why in shown[station]["problem"], f"{station} on the page: {shown[station]}")
    check(shown["plant1/odd"]["tiles"] == [["", "waiting"], ["7", "writing"]],
          f"the odd station as drawn: {shown['plant1/odd']}")
    check("fw.bin (firmware)" in shown["plant1/odd"]["about"], f"{shown['plant1/odd']}")
    check(shown["plant1/st1"]["tiles"] == [["A1", "writing"], ["A2", "waiting"]],
          f"station 1 as drawn: {shown['plant1/st1']}")

    # While it runs: a record nested 100,000 deep, and one whose sha256 is a number; the page
    # still follows what comes after.
    run.publish("plant1/st2/records", '{"time":"2025-06-02T08:14:03.512Z","status":"x","a":' +
                "{" * 100000 + "}" * 100000 + "}", retain=False)
    record = {"time": "2025-06-02T08:14:03.512Z", "host": "pc-st", "port": "COM4", "bay": 7,
              "status": "Updating firmware...Done", "exit": 0, "seconds": "20.4", "sha256": 5,
              "unit": "SN-ODD", "id": "0190c3f4-0000-7000-8000-00000000000a"}
    run.publish("plant1/odd/records", json.dumps(record), retain=False)
    rows = lambda: driver.execute_script(
        "return [...document.querySelectorAll('#records tr')].map((r) => r.textContent);")
    wait_until(lambda: any("SN-ODD" in r for r in rows()), "the odd record on the page", 30)
    run.publish("plant1/st2/status", status(False))
    wait_until(lambda: [s for s in sections_of(driver) if s["name"] == "plant1/st2" and
                        s["offline"]], "station 2 shown offline after the odd data", 30)
    wait_until(lambda: "records ignored: nested deeper" in ([
        s for s in api(url, "/api/state")["stations"] if s["station"] == "plant1/st2"][0]["problem"]
        or ""),
               "the deep record shown on station 2's section", 30)
    check(driver.execute_script("return window.__errors || []") == [], "no script error")

    # The view lives through all of it, saying each once, however often the broker delivers it.
    run.stop_broker()
    run.start_broker()
    wait_until(lambda: api(url, "/api/state")["broker"] == "connected", "the view again", 40)
    time.sleep(1.0)
    check(view.poll() is None, f"the view ended: {run.text('odd', 'err')[-2000:]}")
    said = run.text("odd", "err")
    for topic, (_, why) in ODD.items():
        check(said.count(f"Line view: {topic} ignored: {why}") == 1, f"{topic} said once: {said}")
    check(said.count("plant1/st2/records ignored: nested deeper") == 1, f"the record: {said}")
    run.publish("plant1/st2/status", status(True))
    run.stop(view)
    check(view.returncode == 0, f"the view's exit code {view.returncode}")


def release_state(name, sequence):
    """A station's state following plant1/release, with the release NAME taken (None: waiting)."""
    given = json.loads(state([("R1", "waiting")], 1))
    given["release"] = {"topic": "plant1/release", "name": name,
                        "sequence": sequence if name else None,
                        "sha256": "ab" * 32 if name else None,
                        "since": "2025-06-02T08:10:00.000Z" if name else None, "refused": None}
    return json.dumps(given)


def releases_on_the_page(run, driver):
    """Each station's release and the stations behind the newest one on the line: online and
    offline ones (their last known release), one waiting for its first, one writing an image file;
    then a newer release taken by one station puts the others behind."""
    stations = {"plant1/rel1": ("fw-2.4.1", 7, True), "plant1/rel2": ("fw-2.4.0", 6, True),
                "plant1/rel3": ("fw-2.4.0", 6, False), "plant1/rel4": (None, 0, True)}
    for prefix, (name, sequence, online) in stations.items():
        run.publish(prefix + "/status", status(online))
        run.publish(prefix + "/state", release_state(name, sequence))
    view, url = start_view(run, "releases", free_port())
    wait_until(lambda: len([s for s in api(url, "/api/state")["stations"]
                            if s["release"] and s["state"]]) == 4, "the release stations", 30)
    driver.get(url)
    behind = lambda: driver.execute_script(
        "const shown = {};"
        "for (const s of document.querySelectorAll('.station'))"
        "  shown[s.dataset.station] = [s.querySelector('.behind') ?"
        "    s.querySelector('.behind').textContent : '', s.querySelector('.about').textContent];"
        "return shown;")
    wait_until(lambda: len(behind()) == 6 and behind()["plant1/rel2"][0], "the page's releases")
    shown = behind()
    check({k: v[0] for k, v in shown.items()} == {
        "plant1/rel1": "", "plant1/rel2": "behind: fw-2.4.0", "plant1/rel3": "behind: fw-2.4.0",
        "plant1/rel4": "behind: no release", "plant1/st1": "", "plant1/st2": ""},
          f"the stations behind: {shown}")
    check("release fw-2.4.1 since" in shown["plant1/rel1"][1], f"rel1: {shown['plant1/rel1']}")
    check("offline" in shown["plant1/rel3"][1] and "release fw-2.4.0 since" in
          shown["plant1/rel3"][1], f"the offline station's last release: {shown['plant1/rel3']}")
    check("waiting for a release on plant1/release" in shown["plant1/rel4"][1],
          f"rel4: {shown['plant1/rel4']}")
    check("release" not in shown["plant1/st1"][1] and "plc-firmware-2.4.1.bin" in
          shown["plant1/st1"][1], f"a station without releases: {shown['plant1/st1']}")
    check(driver.find_element("id", "releases").text == "· newest release fw-2.4.1",
          f"the header: {driver.find_element('id', 'releases').text!r}")

    # rel2 takes a newer release: the others are behind it, though none of them sent anything.
    run.publish("plant1/rel2/state", release_state("fw-2.4.2", 8))
    wait_until(lambda: behind()["plant1/rel1"][0] == "behind: fw-2.4.1", "rel1 behind", 30)
    shown = behind()
    check([shown[f"plant1/rel{i}"][0] for i in (1, 2, 3)] ==
          ["behind: fw-2.4.1", "", "behind: fw-2.4.0"], f"after the newer release: {shown}")
    check(driver.find_element("id", "releases").text == "· newest release fw-2.4.2",
          "the header names the newer release")
    check(driver.execute_script("return window.__errors") == [], "no script error")
    run.stop(view)
    for prefix in stations:
        run.publish(prefix + "/status", "")
        run.publish(prefix + "/state", "")


def only_changes_sent(run, url, web):
    """After the whole line once, a page gets the stations that changed and no more."""
    events = Events(web)
    try:
        # The whole line first, as it was at the view's last edition; then what changed.
        wait_until(lambda: events.list, "the first event")
        check(events.list[0][0] == "state", f"the whole line first: {events.list[0]}")
        names = lambda: {s["station"] for e, d in list(events.list)
                         if e in ("state", "changes") for s in d["stations"]}
        wait_until(lambda: len(names()) == 2, "both stations on the stream")
        time.sleep(0.5)
        count = len(events.list)
        run.publish("plant1/st2/state", state([("B1", "writing")], 3))
        changes = wait_until(lambda: [d for e, d in events.list[count:] if e == "changes" and
                                      d["stations"]], "the change", 30)
        check([s["station"] for s in changes[0]["stations"]] == ["plant1/st2"] and
              changes[0]["totals"]["writing"] == 2, f"only station 2 sent: {changes[0]}")
        check(all(e != "state" for e, _ in events.list[1:]), "the whole line sent once")
    finally:
        events.close()


def filter_with_control_characters(run):
    for topic in ("plant1/\x01/+", "plant1/st\x1b[2J/+", "plant1/\x7f/+"):
        try:
            result = subprocess.run([os.path.join(BIN, "zorvane-cli"), "line", "--mqtt",
                                     f"mqtt://127.0.0.1:{run.broker_port}", "--mqtt-topic", topic,
                                     "--web", "127.0.0.1:0"], capture_output=True, timeout=30,
                                    stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired as ran:
            raise Failure(f"filter {topic!r} taken, the view ran on: {ran.stderr!r}") from None
        check(result.returncode == 1 and b"control character" in result.stderr,
              f"filter {topic!r}: exit {result.returncode}, {result.stderr!r}")


def real_stations(run, work):
    """Two zorvane-cli stations writing simulated controllers through the broker, for the
    screenshot: each passed board and its record as the stations sent them, a bay writing."""
    content = os.path.join(work, "content.bin")
    with open(content, "wb") as f:
        f.write(os.urandom(6000))
    # Named as in the folder the stations run in (Run.start's), as a station's page shows them.
    image = "plc-firmware-2.4.1.bin"
    subprocess.run([os.path.join(BIN, "zorvane-cli"), "pack", "--firmware", content, "-o",
                    os.path.join(work, image)], check=True, capture_output=True)
    # The stations' bay locks in this run's own folder, beside any other run's stations.
    cli = lambda *args: subprocess.run([os.path.join(BIN, "zorvane-cli"), *args], cwd=work,
                                       check=True, capture_output=True)
    cli("release", "key", "-o", "line.pem", "--public", "line.pub")
    cli("release", "make", image, "--name", "fw-2.4.1", "--key", "line.pem", "--sequence", "1",
        "--unit-field", "serial@0x110:4:u32le", "-o", "fw-2.4.1.release")
    with open(os.path.join(work, "fw-2.4.1.release")) as f:
        run.publish("zorvane/line1/release", f.read())
    env = dict(os.environ, ZORVANE_MQTT_PASSWORD=STATION_PASSWORD, ZORVANE_LOCK_DIR=work)
    links = {bay: f"ttyUSB{i}" for i, bay in enumerate(("A1", "A2", "B1"))}
    for name, bays in (("press1", ("A1", "A2")), ("press2", ("B1",))):
        # press2 follows a release that gives each unit a serial number of its range.
        follows = ["--release", "zorvane/line1/release", "--release-key", "line.pub",
                   "--unit-value", "serial=range:20240001-20240003"]
        args = [os.path.join(BIN, "zorvane-cli"), "station",
                *(follows if name == "press2" else [image]), "--quiet", "--settle", "200",
                "--report", os.path.join(work, name + ".jsonl"), "--mqtt",
                f"mqtt://127.0.0.1:{run.broker_port}", "--mqtt-topic", "zorvane/line1/station/" + name,
                "--mqtt-user", "st1"]
        for bay in bays:
            args += ["--port", f"{bay}={links[bay]}"]
        run.start(args, name, env=env)

    def plug(bay, *flags):
        run.start([os.path.join(BIN, "zorvane-sim"), "--link", links[bay], "--once", *flags],
                  "sim-" + bay)
    return plug


def main():
    work = tempfile.mkdtemp(prefix="line-view.", dir=WORK)
    os.makedirs(SHOTS, exist_ok=True)
    run = LineRun(work)
    driver = None
    try:
        run.setup_broker()
        run.start_broker()
        filter_with_control_characters(run)
        # Two stations that said who they are before the view started (retained).
        run.publish("plant1/st1/status", status(True))
        run.publish("plant1/st1/state", state([("A1", "writing"), ("A2", "waiting")], 7))
        run.publish("plant1/st2/status", status(True))
        run.publish("plant1/st2/state", state([("B1", "passed")], 3))

        driver = browser(os.path.join(work, "profile"), 1600, 1000)
        # Any uncaught error of the page's script is kept for the test to see.
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source":
                               "window.__errors = []; window.addEventListener('error', "
                               "(e) => window.__errors.push(String(e.message)));"})
        odd_messages(run, driver, work)
        for topic in [*ODD, "plant1/odd/status", "plant1/odd/state"]:
            run.publish(topic, "")
        releases_on_the_page(run, driver)

        web = free_port()
        view, url = start_view(run, "line", web)
        with open(f"/proc/{view.pid}/cmdline", "rb") as f:
            check(PASSWORD.encode() not in f.read(), "the password is not on the command line")

        # Retained status and state bring the view up to date at once (a station's status and
        # state are two messages: wait for both stations' states, not only their names).
        line = wait_until(lambda: (lambda s: s if len(s["stations"]) == 2 and
                                   s["totals"]["bays"] == 3 else None)(
            api(url, "/api/state")), "both stations and their bays in /api/state", 30)
        check(line["broker"] == "connected", f"the view's broker: {line['broker']}")
        check(line["totals"] == {"stations": 2, "online": 2, "bays": 3, "writing": 1,
                                 "passed": 10, "failed": 0}, f"totals {line['totals']}")
        only_changes_sent(run, url, web)
        run.publish("plant1/st2/state", state([("B1", "passed")], 3))

        driver.get(url)
        sections = lambda: sections_of(driver)
        wait_until(lambda: len(sections()) == 2 and sections()[1]["tiles"] == [["B1", "passed"]],
                   "two station sections")
        st1, st2 = sections()
        check(st1["name"] == "plant1/st1" and st1["tiles"] == [["A1", "writing"], ["A2", "waiting"]],
              f"station 1 as drawn: {st1}")
        check(st2["tiles"] == [["B1", "passed"]] and not st2["offline"], f"station 2: {st2}")
        check(driver.find_element("id", "passed").text == "10", "the line's passed count")

        # Station 2 goes offline (its last will), then comes back.
        run.publish("plant1/st2/status", status(False))
        wait_until(lambda: sections()[1]["offline"], "station 2 shown offline", 30)
        check("offline since" in sections()[1]["about"], f"since when: {sections()[1]['about']}")
        check(driver.find_element("id", "online").text == "1", "one station online")
        run.publish("plant1/st2/status", status(True))
        wait_until(lambda: not sections()[1]["offline"], "station 2 back online", 30)

        # Records: one delivered twice (QoS 1 is at least once) shows once.
        record = {"time": "2025-06-02T08:14:03.512Z", "host": "pc-st", "port": "/dev/ttyUSB0",
                  "status": "Updating firmware...Done", "exit": 0, "seconds": 20.4, "bay": "A1",
                  "unit": "SN20240117", "id": "0190c3f4-0000-7000-8000-000000000001",
                  "values": {"serial": "20240001", "mac": "02:00:5E:10:00:2A"}}
        for _ in range(2):
            run.publish("plant1/st1/records", json.dumps(record), retain=False)
        rows = lambda: [r.text for r in driver.find_elements("css selector", "#records tr")]
        wait_until(lambda: rows(), "the record on the page", 30)
        time.sleep(0.5)
        check(len(rows()) == 1 and "SN20240117" in rows()[0] and "plant1/st1" in rows()[0],
              f"one row for the record: {rows()}")
        check("serial 20240001" in rows()[0] and "mac 02:00:5E:10:00:2A" in rows()[0],
              f"the unit's values in its row: {rows()}")

        # A broker outage: the view says so, and is whole again once the broker is back.
        run.stop_broker()
        wait_until(lambda: api(url, "/api/state")["broker"].startswith("connecting"),
                   "the view to say it is connecting", 30)
        run.start_broker()
        wait_until(lambda: api(url, "/api/state")["broker"] == "connected",
                   "the view to connect again", 40)
        check(len(api(url, "/api/state")["stations"]) == 2, "both stations after the outage")
        check(driver.execute_script("return window.__errors") == [], "no script error")
        run.stop(view)

        # The screenshot: real stations only, on a view started afresh.
        for topic in ("plant1/st1/status", "plant1/st1/state", "plant1/st2/status",
                      "plant1/st2/state"):
            run.publish(topic, "")
        plug = real_stations(run, work)
        # The plant's own scheme, as the manual shows it.
        view, url = start_view(run, "shot", free_port(), "zorvane/line1/station/+")
        stations = lambda: {s["station"]: s for s in api(url, "/api/state")["stations"]}
        wait_until(lambda: len(stations()) == 2 and all(
            s["online"] and s["state"] for s in stations().values()), "the real stations", 60)
        plug("A1")
        plug("B1")
        wait_until(lambda: len(api(url, "/api/records")) == 2, "two boards written", 120)
        plug("A2", "--pace", "4800")
        writing = lambda: [b for b in stations()["zorvane/line1/station/press1"]["state"]["bays"]
                           if b["state"] == "writing" and b.get("block", 0) >= 8]
        wait_until(writing, "bay A2 writing", 60)
        driver.get(url)
        wait_until(lambda: len(sections()) == 2 and len(rows()) == 2 and any(
            t[1] == "writing" for t in sections()[0]["tiles"]), "the page of the real line", 30)
        # The records and each station's next state are separate messages: wait for the counts.
        line = wait_until(lambda: (lambda s: s if s["totals"]["passed"] == 2 else None)(
            api(url, "/api/state")), "both passed boards counted", 30)
        check(line["totals"]["writing"] == 1, f"the real line's totals: {line['totals']}")
        # press2's unit: its value in the records, the values its station has left.
        wait_until(lambda: any("serial 20240001" in r for r in rows()), "the unit's value", 30)
        press2 = lambda: [s for s in sections() if s["name"] == "zorvane/line1/station/press2"]
        wait_until(lambda: "values left: serial 2" in press2()[0]["about"], "press2's values left",
                   30)
        check("serial 20240001" in [r for r in rows() if "press2" in r][0],
              f"press2's record: {rows()}")
        shot = os.path.join(SHOTS, "screenshot-line.png")
        driver.save_screenshot(shot)

        for name in ("line", "odd", "shot"):
            for stream in ("out", "err"):
                check(PASSWORD not in run.text(name, stream), "the password is never printed")
        print(f"passed; screenshot {shot}")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        run.show(("odd", "releases", "line", "shot", "press1", "press2", "mosquitto"), tail=4000)
        print(f"FAIL: {failure}")
        return 1
    finally:
        run.end(driver)

if __name__ == "__main__":
    sys.exit(main())
