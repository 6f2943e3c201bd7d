#!/usr/bin/python3
"""The board in a real browser: Debian's chromium, headless, driven through Selenium, on a running
zorvane-cli station with two bays whose boards are zorvane-sim processes (a link appears: a board
is plugged; it goes: pulled); a station following signed releases on Debian's mosquitto; then
stations of 16 and 24 bays on a 1920x1080 screen, every tile in sight.

  browser_test.py BIN WORK    (page_test.folders: the programs, the work and screenshot folders)

Exits 0 passed, 1 failed, 77 skipped (no chromium, Selenium or mosquitto).
"""
import os
import signal
import subprocess
import sys
import tempfile

# The helpers shared with the other page test; no bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from page_test import (Failure, Run, api, browser, check, folders, free_port,  # noqa: E402
                       listening, skip_without, wait_until)

skip_without("/usr/sbin/mosquitto")

BIN, WORK, SHOTS = folders()

# Every change of a tile as the page draws it, so that states shorter than a poll are seen too.
WATCH_TILES = """
window.seenTiles = [];
const note = () => {
  for (const tile of document.querySelectorAll('.bay')) {
    const port = tile.querySelector('.port').textContent;
    const entry = {port, state: tile.dataset.state,
                   width: tile.querySelector('.bar').style.width,
                   detail: tile.querySelector('.detail').textContent};
    const last = window.seenTiles.filter((e) => e.port === port).pop();
    if (!last || last.state !== entry.state || last.width !== entry.width ||
        last.detail !== entry.detail) window.seenTiles.push(entry);
  }
};
new MutationObserver(note).observe(document.getElementById('bays'),
    {subtree: true, childList: true, attributes: true, characterData: true});
note();
"""


class BoardRun(Run):
    """The station and its boards, run in the test's folder."""

    def plug(self, link, name, *flags):
        """A board on a bay: a simulator whose link is the bay's port."""
        sim = self.start([os.path.join(BIN, "zorvane-sim"), "--link", link, "--out",
                          os.path.join(self.work, name + ".bin"), *flags], name)
        wait_until(lambda: os.path.lexists(os.path.join(self.work, link)), f"{link} to appear", 10)
        return sim

    def station(self, image, bays, port, name, settle=200, extra=(), stdin=subprocess.DEVNULL):
        """image: None for a station that follows releases (in extra)."""
        args = [os.path.join(BIN, "zorvane-cli"), "station", *([image] if image else []),
                "--settle", str(settle), "--web",
                f"127.0.0.1:{port}", "--report", os.path.join(self.work, "records.jsonl"),
                "--quiet", *extra]
        for bay in bays:
            args += ["--port", bay]
        process = self.start(args, name, stdin)
        url = f"http://127.0.0.1:{port}/"
        wait_until(lambda: f"Board: {url}\n" in self.text(name, "err") or process.poll() is not None,
                   "the station to serve its board", 10)
        check(process.poll() is None, f"the station ended: {self.text(name, 'err')}")
        return process, url


# Each tile's box, the box of its state word and the sizes of its name and state word, in CSS
# pixels, with the window's inner size.
MEASURE_TILES = """
const px = (node) => parseFloat(getComputedStyle(node).fontSize);
return {width: window.innerWidth, height: window.innerHeight,
        tiles: [...document.querySelectorAll('.bay')].map((t) => {
          const box = t.getBoundingClientRect(), word = t.querySelector('.state');
          const range = document.createRange();
          range.selectNodeContents(word);
          const text = range.getBoundingClientRect();
          return {name: t.querySelector('.name').textContent, left: box.left, top: box.top,
                  right: box.right, bottom: box.bottom, textRight: text.right,
                  textBottom: text.bottom, nameSize: px(t.querySelector('.name')),
                  stateSize: px(word)};
        })};
"""


def all_bays_in_sight(run, driver, image, count, shots):
    """A station of count named bays (no board on any) on a 1920x1080 screen: every tile inside the
    window, its state word inside the tile, the words large enough to read from across the floor."""
    bays = [f"B{i}=serial/by-path/pci-0000:00:14.0-usb-0:{i}:1.0-port0" for i in range(1, count + 1)]
    name = f"station{count}"
    station, url = run.station(image, bays, free_port(), name)
    driver.get(url)
    wait_until(lambda: len(driver.find_elements("css selector", ".bay")) == count, f"{count} tiles")
    seen = driver.execute_script(MEASURE_TILES)
    check((seen["width"], seen["height"]) == (1920, 1080), f"the window is {seen['width']}x{seen['height']}")
    for tile in seen["tiles"]:
        check(tile["left"] >= 0 and tile["top"] >= 0 and tile["right"] <= seen["width"] and
              tile["bottom"] <= seen["height"], f"{count} bays: {tile['name']} is out of sight: {tile}")
        check(tile["textRight"] <= tile["right"] and tile["textBottom"] <= tile["bottom"],
              f"{count} bays: {tile['name']}'s state word leaves its tile: {tile}")
        # About 1 cm on a 24-inch screen, 2 cm on a line's 43-inch one.
        check(tile["stateSize"] >= 36 and tile["nameSize"] >= 30,
              f"{count} bays: {tile['name']}'s words are too small to read from 3 m: {tile}")
    check([t["name"] for t in seen["tiles"]] == [f"B{i}" for i in range(1, count + 1)],
          f"{count} bays: the tiles are named by their bays")
    driver.save_screenshot(os.path.join(shots, f"screenshot-board-{count}.png"))
    run.stop(station)


def release_station(run, driver, image):
    """A station following signed releases on Debian's mosquitto: the page names the release the
    station writes and since when, then the next one published, whose serial number field takes
    the one value of the station's range: the page says what is left and the unit's value."""
    broker = free_port()
    config = os.path.join(run.work, "mosquitto.conf")
    with open(config, "w") as f:
        f.write(f"per_listener_settings false\nallow_anonymous true\nlog_dest stderr\n"
                f"listener {broker} 127.0.0.1\n" + ("user root\n" if os.geteuid() == 0 else ""))
    run.start(["/usr/sbin/mosquitto", "-c", config], "mosquitto")
    wait_until(lambda: listening(broker), "the broker to listen", 30)
    cli = lambda *args: subprocess.run([os.path.join(BIN, "zorvane-cli"), *args], cwd=run.work,
                                       check=True, capture_output=True)
    cli("release", "key", "-o", "line.pem", "--public", "line.pub")
    for name, sequence, fields in (("fw-2.4.1", "1", []),
                                   ("fw-2.4.2", "2", ["--unit-field", "serial@0x200:4:u32le"])):
        cli("release", "make", image, "--name", name, "--key", "line.pem", "--sequence", sequence,
            *fields, "-o", name + ".release")
    mqtt = f"mqtt://127.0.0.1:{broker}"
    publish = lambda name: cli("release", "publish", name + ".release", "--mqtt", mqtt, "--topic",
                               "plant1/release")
    publish("fw-2.4.1")
    # A bay of its own: no simulator of the earlier stations can still be on it.
    bay = "serial/by-path/pci-0000:00:14.0-usb-0:9:1.0-port0"
    station, url = run.station(None, [bay], free_port(), "releases", extra=[
        "--release", "plant1/release", "--release-key", "line.pub", "--mqtt", mqtt,
        "--mqtt-topic", "plant1/st1", "--unit-value", "serial=range:20240001-20240001"])
    driver.get(url)
    by_id = lambda id_: driver.find_element("id", id_).text
    wait_until(lambda: by_id("image-path") == "release fw-2.4.1", "the release on the page")
    since = api(url, "/api/state")["release"]["since"]
    check(by_id("release-since").startswith("since ") and
          driver.execute_script(f"return new Date({since!r}).toLocaleString([], {{hour12: false}})")
          == by_id("release-since")[len("since "):], f"since when: {by_id('release-since')!r}")
    publish("fw-2.4.2")
    wait_until(lambda: by_id("image-path") == "release fw-2.4.2", "the next release on the page")
    check(api(url, "/api/state")["release"]["since"] >= since, "the new release's since")
    check(by_id("release-since").startswith("since "), "since when, for the next release")
    values = lambda: driver.execute_script(
        "const v = document.getElementById('values');"
        "return [v.hidden, v.textContent, v.classList.contains('out')];")
    check(values() == [False, "Values left: serial 1", False], f"the values left: {values()}")
    run.plug(bay, "r1")
    wait_until(lambda: values()[1] == "Values left: serial 0", "the range spent on the page")
    check(values()[2], "a range run out is marked")
    wait_until(lambda: "serial 20240001" in driver.find_element("id", "records").text,
               "the unit's serial number in the last records")
    run.stop(station)


def main():
    work = tempfile.mkdtemp(prefix="board-browser.", dir=WORK)
    # The stations' bay locks in this run's own folder, beside any other run of this test.
    os.environ["ZORVANE_LOCK_DIR"] = work
    os.makedirs(SHOTS, exist_ok=True)
    run = BoardRun(work)
    driver = None
    try:
        # Names as a line would have them: the fixtures' sockets by their USB path (relative to
        # the work folder, where the station and the simulators run).
        content = os.path.join(work, "content.bin")
        with open(content, "wb") as f:
            f.write(os.urandom(10000))
        image = "plc-firmware-2.4.1.bin"
        subprocess.run([os.path.join(BIN, "zorvane-cli"), "pack", "--firmware", content, "-o",
                        os.path.join(work, image)], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, image), "rb") as f:
            image_bytes = f.read()
        os.makedirs(os.path.join(work, "serial", "by-path"))
        bay_a, bay_b = (f"serial/by-path/pci-0000:00:14.0-usb-0:{i}:1.0-port0" for i in (1, 2))
        port = free_port()
        # Bay A has a name, bay B is named by its port. A settle time long enough that the page
        # surely sees the board found before it is written.
        station, url = run.station(image, ["A=" + bay_a, bay_b], port, "station", settle=1000)

        driver = browser(os.path.join(work, "profile"), 1400, 900)
        driver.get(url)
        by_id = lambda id_: driver.find_element("id", id_).text
        tile = lambda port_: driver.execute_script(
            "for (const t of document.querySelectorAll('.bay'))"
            "  if (t.querySelector('.port').textContent === arguments[0])"
            "    return {state: t.dataset.state, text: t.innerText,"
            "            detail: t.querySelector('.detail').textContent};"
            "return null;", port_)
        wait_until(lambda: (tile(bay_a) or {}).get("state") == "waiting" and
                   (tile(bay_b) or {}).get("state") == "waiting", "two waiting tiles")
        check("WAITING" in tile(bay_a)["text"], "the state is a word on the tile")
        names = driver.execute_script(
            "return [...document.querySelectorAll('.bay')].map((t) => [t.querySelector('.name')"
            ".textContent, t.querySelector('.port').offsetParent !== null]);")
        check(names == [["A", True], [bay_b, False]],
              f"the tiles' names, and the port under a name only: {names}")
        check(by_id("image-sha256") == api(url, "/api/state")["image"]["sha256"],
              "the page shows the image's SHA-256")
        driver.execute_script(WATCH_TILES)

        # A board on bay A, paced like a real line so that the bar is seen to move, and left on
        # the fixture: waiting -> settling (board found) -> writing -> passed.
        sim_a = run.plug(bay_a, "a1", "--pace", "38400")
        wait_until(lambda: tile(bay_a)["state"] == "passed", "bay A to pass")
        seen = [e for e in driver.execute_script("return window.seenTiles") if e["port"] == bay_a]
        states = [e["state"] for i, e in enumerate(seen) if i == 0 or seen[i - 1]["state"] != e["state"]]
        check(states == ["waiting", "settling", "writing", "passed"], f"bay A went {states}")
        check(any(e["state"] == "settling" and e["detail"] == "board found" for e in seen),
              "a settling tile says the board is found")
        widths = [float(e["width"].rstrip("%")) for e in seen if e["state"] == "writing"]
        check(len(set(widths)) >= 5 and widths == sorted(widths) and widths[-1] >= 75,
              f"the bar moved forward: {widths}")
        check("Updating firmware...Done" in tile(bay_a)["text"], "bay A's tile says Done")
        check(by_id("passed") == "1" and by_id("failed") == "0",
              f"counts on the page: passed {by_id('passed')}, failed {by_id('failed')}")
        wait_until(lambda: os.path.exists(os.path.join(work, "a1.bin")), "bay A's image")
        with open(os.path.join(work, "a1.bin"), "rb") as f:
            check(f.read() == image_bytes, "bay A's controller got the image")

        # A silent controller on bay B: its tile ends failed, with the station's reason.
        run.plug(bay_b, "b1", "--no-ack")
        wait_until(lambda: tile(bay_b)["state"] == "failed", "bay B to fail")
        reason = api(url, "/api/state")["bays"][1]["status"]
        check("Error" in reason, f"bay B's reason: {reason}")
        check(tile(bay_b)["detail"] == reason, f"bay B's tile shows {tile(bay_b)['detail']!r}")
        check(f"{bay_b}: failed: {reason}\n" in run.text("station"),
              "the page's reason is the station's")
        check(by_id("passed") == "1" and by_id("failed") == "1", "counts after bay B failed")

        # Bay A's board taken off, the next one put on; the screenshot mid-write.
        run.stop(sim_a)
        wait_until(lambda: tile(bay_a)["state"] == "waiting", "bay A to wait again")
        check(tile(bay_a)["detail"] == "last: Updating firmware...Done", "bay A's last result")
        run.plug(bay_a, "a2", "--pace", "38400", "--once")
        wait_until(lambda: driver.execute_script(
            "const b = [...document.querySelectorAll('.bay')].find("
            "  (t) => t.querySelector('.port').textContent === arguments[0]);"
            "return b.dataset.state === 'writing' && parseFloat(b.querySelector('.bar').style.width) >= 40;",
            bay_a), "bay A's second board half written")
        shot = os.path.join(SHOTS, "screenshot-board.png")
        driver.save_screenshot(shot)
        check(not driver.find_element("id", "stopping").is_displayed(), "stopping before Ctrl-C")

        # Ctrl-C mid-write: the page says that the station stops and takes no new board, the
        # write in progress finishes.
        station.send_signal(signal.SIGINT)
        wait_until(lambda: driver.find_element("id", "stopping").is_displayed(),
                   "the page to say the station is stopping", 10)
        check(tile(bay_a)["state"] == "writing", "bay A still writing while the station stops")
        wait_until(lambda: by_id("passed") == "2", "the second pass counted")
        check(by_id("failed") == "1", "still one failed")
        rows = driver.find_elements("css selector", "#records tr")
        check(len(rows) == 3, f"three records on the page, not {len(rows)}")
        check("Updating firmware...Done" in rows[0].text and "Error" in rows[1].text,
              "the records, newest first")
        check(rows[0].text.split()[1] == "A" and bay_b in rows[1].text,
              "the records name their bays")
        check(by_id("rate").isdigit(), "boards per hour is a number")

        # The station ends by itself once the write is done; the page says it lost it, then
        # follows the new one by itself.
        station.wait(timeout=20)
        wait_until(lambda: driver.find_element("id", "connection").is_displayed(),
                   "the page to say the station is gone", 10)
        run.close()
        station, _ = run.station(image, [bay_a, bay_b], port, "station2")
        wait_until(lambda: not driver.find_element("id", "connection").is_displayed() and
                   by_id("passed") == "0", "the page to follow the restarted station", 15)
        check(not driver.find_element("id", "stopping").is_displayed(),
              "the restarted station is not stopping")
        run.stop(station)

        # A station that waits for scanned labels: a board that no label names asks for one, a
        # label the pattern refuses is shown, the next one names the unit on the tile and in the
        # records.
        station, _ = run.station(image, ["A=" + bay_a, bay_b], port, "station3",
                                 extra=["--unit", "scan", "--unit-pattern", "SN[0-9]{4}"],
                                 stdin=subprocess.PIPE)
        run.plug(bay_a, "a3")
        wait_until(lambda: (tile(bay_a) or {}).get("state") == "scan", "bay A to ask for a label")
        check("SCAN LABEL" in tile(bay_a)["text"], f"bay A's tile: {tile(bay_a)['text']!r}")
        scan = lambda label: (station.stdin.write(label.encode() + b"\n"), station.stdin.flush())
        scan("XX12")
        wait_until(lambda: driver.find_element("id", "notice").is_displayed(), "the refused scan")
        check("Label XX12 refused: it does not match --unit-pattern" in by_id("notice"),
              f"the page's notice: {by_id('notice')!r}")
        scan("SN0001")
        wait_until(lambda: tile(bay_a)["state"] == "passed", "bay A's unit to pass")
        check(tile(bay_a)["detail"].startswith("unit SN0001"), f"bay A's tile: {tile(bay_a)['detail']!r}")
        rows = driver.find_elements("css selector", "#records tr")
        check("SN0001" in rows[0].text, f"the newest record names its unit: {rows[0].text!r}")
        run.stop(station)

        release_station(run, driver, image)

        # Every bay on one screen.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1920, "height": 1080, "deviceScaleFactor": 1,
                                "mobile": False})
        for count in (16, 24):
            all_bays_in_sight(run, driver, image, count, SHOTS)
        print(f"passed; screenshot {shot}")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}")
        run.show(("station", "station2", "station3", "releases", "station16", "station24"))
        return 1
    finally:
        run.end(driver)

if __name__ == "__main__":
    sys.exit(main())
