"""What the browser tests of the station's board and of the line view share: waiting for a
condition, a free loopback port, whether a port listens, the programs a test runs in its folder,
the page's JSON, and Debian's chromium driven through Selenium (or the test skipped without it)."""
import importlib.util
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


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
        time.sleep(0.02)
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


def skip_without(*programs):
    """Exits 77 (skipped) unless Selenium, chromium, its driver and programs are all here."""
    if importlib.util.find_spec("selenium") is None:
        print("python3-selenium is not installed: skipped")
        sys.exit(77)
    for program in (CHROMIUM, CHROMEDRIVER, *programs):
        if not os.access(program, os.X_OK):
            print(f"{program} is not installed: skipped")
            sys.exit(77)


def browser(profile, width, height):
    """Headless chromium with a profile of its own, its window width x height."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 f"--user-data-dir={profile}", f"--window-size={width},{height}"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def api(url, path):
    """The JSON the page's server answers at path."""
    try:
        with urllib.request.urlopen(url + path.lstrip("/"), timeout=10) as response:
            return json.load(response)
    except OSError as error:
        raise Failure(f"the page's server did not answer {path}: {error}") from None


class Run:
    """The programs a test runs in its folder, each one's output in NAME.out and NAME.err there,
    all stopped at the end."""

    def __init__(self, work):
        self.work = work
        self.processes = []

    def start(self, args, name, stdin=subprocess.DEVNULL, env=None):
        out = open(os.path.join(self.work, name + ".out"), "w")
        err = open(os.path.join(self.work, name + ".err"), "w")
        process = subprocess.Popen(args, stdout=out, stderr=err, stdin=stdin, cwd=self.work,
                                   env=env)
        self.processes.append(process)
        return process

    def text(self, name, stream="out"):
        with open(os.path.join(self.work, f"{name}.{stream}")) as f:
            return f.read()

    def stop(self, process):
        """SIGINT, as Ctrl-C; killed when it has not ended 20 s later."""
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

    def show(self, names, tail=None):
        """What each of names that ran printed, for a failure; only its last tail characters when
        tail is given."""
        for name in names:
            if os.path.exists(os.path.join(self.work, name + ".err")):
                out, err = self.text(name), self.text(name, "err")
                if tail:
                    out, err = out[-tail:], err[-tail:]
                print(f"--- {name} stdout:\n{out}--- {name} stderr:\n{err}")

    def end(self, driver):
        """The browser (when there is one) and every program stopped, the folder removed."""
        if driver is not None:
            driver.quit()
        self.close()
        shutil.rmtree(self.work, ignore_errors=True)


def folders():
    """BIN (where zorvane-cli and zorvane-sim are) and WORK from the command line, and where the
    screenshots go: $ZORVANE_SCREENSHOT_DIR (docs/ for the README) or else WORK."""
    bin_dir, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    return bin_dir, work, os.environ.get("ZORVANE_SCREENSHOT_DIR", work)
