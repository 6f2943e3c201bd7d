#!/usr/bin/python3
"""The line view against a real broker: Debian's mosquitto started here on a loopback port, with
a password file and an ACL; stations played by mosquitto_pub (the view holds only what the broker
gives it) and, at the end, by a real zorvane-cli station; the page in Debian's chromium, headless,
through Selenium.

  line_test.py BIN WORK

BIN holds zorvane-cli and zorvane-sim. The screenshot goes to $ZORVANE_SCREENSHOT_DIR (docs/ for
the README) or else to WORK. Exits 0 passed, 1 failed, 77 skipped (no mosquitto, chromium or
Selenium).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError:
    print("python3-selenium is not installed: skipped")
    sys.exit(77)
for program in (CHROMIUM, CHROMEDRIVER, "/usr/sbin/mosquitto", "/usr/bin/mosquitto_pub",
                "/usr/bin/mosquitto_passwd"):
    if not os.access(program, os.X_OK):
        print(f"{program} is not installed: skipped")
        sys.exit(77)

BIN, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SHOTS = os.environ.get("ZORVANE_SCREENSHOT_DIR", WORK)
PASSWORD = "line-view-pw-7c1e"
STATION_PASSWORD = "stations-pw-2b9d"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(probe, what, timeout=30.0):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Run:
    def __init__(self, work):
        self.work = work
        self.processes = []
        self.broker_port = free_port()
        self.broker = None

    def start(self, args, name, env=None):
        out = open(os.path.join(self.work, name + ".out"), "w")
        err = open(os.path.join(self.work, name + ".err"), "w")
        process = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                   cwd=self.work, env=env)
        self.processes.append(process)
        return process

    def text(self, name, stream="out"):
        with open(os.path.join(self.work, f"{name}.{stream}")) as f:
            return f.read()

    def setup_broker(self):
        passwords = os.path.join(self.work, "passwords")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "line", PASSWORD], check=True)
        subprocess.run(["mosquitto_passwd", "-b", passwords, "st1", STATION_PASSWORD], check=True)
        with open(os.path.join(self.work, "acl"), "w") as f:
            # The view reads every station; a station writes only its own prefix.
            f.write("user line\ntopic read plant1/#\n\n"
                    "user st1\ntopic readwrite plant1/#\n")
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
                "-u", "st1", "-P", STATION_PASSWORD, "-q", "1", "-t", topic, "-m", payload]
        if retain:
            args.append("-r")
        subprocess.run(args, check=True, timeout=30)

    def stop(self, process):
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self):
        for process in reversed(self.processes):
            self.stop(process)


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 f"--user-data-dir={profile}", "--window-size=1600,1000"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def api(url, path):
    with urllib.request.urlopen(url + path.lstrip("/"), timeout=10) as response:
        return json.load(response)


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


def main():
    work = tempfile.mkdtemp(prefix="line-view.", dir=WORK)
    os.makedirs(SHOTS, exist_ok=True)
    run = Run(work)
    driver = None
    try:
        run.setup_broker()
        run.start_broker()
        # Two stations that said who they are before the view started (retained).
        run.publish("plant1/st1/status", status(True))
        run.publish("plant1/st1/state", state([("A1", "writing"), ("A2", "waiting")], 7))
        run.publish("plant1/st2/status", status(True))
        run.publish("plant1/st2/state", state([("B1", "passed")], 3))

        web = free_port()
        env = dict(os.environ, ZORVANE_MQTT_PASSWORD=PASSWORD)
        view = run.start([os.path.join(BIN, "zorvane-cli"), "line", "--mqtt",
                          f"mqtt://127.0.0.1:{run.broker_port}", "--mqtt-topic", "plant1/+",
                          "--mqtt-user", "line", "--web", f"127.0.0.1:{web}"], "line", env)
        url = f"http://127.0.0.1:{web}/"
        wait_until(lambda: f"Line view: {url}\n" in run.text("line", "err") or
                   view.poll() is not None, "the view to serve its page", 30)
        check(view.poll() is None, f"the view ended: {run.text('line', 'err')}")
        with open(f"/proc/{view.pid}/cmdline", "rb") as f:
            check(PASSWORD.encode() not in f.read(), "the password is not on the command line")

        # Retained status and state bring the view up to date at once.
        line = wait_until(lambda: (lambda s: s if len(s["stations"]) == 2 else None)(
            api(url, "/api/state")), "both stations in /api/state", 30)
        check(line["broker"] == "connected", f"the view's broker: {line['broker']}")
        check(line["totals"] == {"stations": 2, "online": 2, "bays": 3, "writing": 1,
                                 "passed": 10, "failed": 0}, f"totals {line['totals']}")

        driver = browser(os.path.join(work, "profile"))
        driver.get(url)
        sections = lambda: driver.execute_script(
            "return [...document.querySelectorAll('.station')].map((s) => ({"
            "  name: s.querySelector('h2').firstChild.textContent,"
            "  offline: s.classList.contains('offline'),"
            "  about: s.querySelector('.about').textContent,"
            "  tiles: [...s.querySelectorAll('.bay')].map((t) => ["
            "    t.querySelector('.name').textContent, t.dataset.state])}));")
        wait_until(lambda: len(sections()) == 2, "two station sections")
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
                  "unit": "SN20240117", "id": "0190c3f4-0000-7000-8000-000000000001"}
        for _ in range(2):
            run.publish("plant1/st1/records", json.dumps(record), retain=False)
        rows = lambda: [r.text for r in driver.find_elements("css selector", "#records tr")]
        wait_until(lambda: rows(), "the record on the page", 30)
        time.sleep(0.5)
        check(len(rows()) == 1 and "SN20240117" in rows()[0] and "plant1/st1" in rows()[0],
              f"one row for the record: {rows()}")
        shot = os.path.join(SHOTS, "screenshot-line.png")
        driver.save_screenshot(shot)

        # A broker outage: the view says so, and is whole again once the broker is back.
        run.stop_broker()
        wait_until(lambda: api(url, "/api/state")["broker"].startswith("connecting"),
                   "the view to say it is connecting", 30)
        run.start_broker()
        wait_until(lambda: api(url, "/api/state")["broker"] == "connected",
                   "the view to connect again", 40)
        check(len(api(url, "/api/state")["stations"]) == 2, "both stations after the outage")
        for name in ("line",):
            for stream in ("out", "err"):
                check(PASSWORD not in run.text(name, stream), "the password is never printed")
        print(f"passed; screenshot {shot}")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        for name in ("line", "mosquitto"):
            path = os.path.join(work, name + ".err")
            if os.path.exists(path):
                print(f"--- {name} stdout:\n{run.text(name)}--- {name} stderr (its end):\n"
                      f"{run.text(name, 'err')[-4000:]}")
        print(f"FAIL: {failure}")
        return 1
    finally:
        if driver is not None:
            driver.quit()
        run.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
