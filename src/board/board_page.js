// The board's page: follows the station's event stream and redraws what changed. Everything the
// station sends is set as text, never as markup.
"use strict";

(() => {
  const byId = (id) => document.getElementById(id);
  const tiles = new Map();        // port -> the tile's elements
  const lastResultAt = new Map(); // port -> when its last write ended, as seen from here
  let state = null;
  let records = [];

  const clock = (time) => {
    const date = new Date(time);
    return Number.isNaN(date.getTime()) ? "" : date.toLocaleTimeString([], { hour12: false });
  };

  const element = (tag, className, parent) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (parent) parent.appendChild(node);
    return node;
  };

  const tileFor = (port) => {
    let tile = tiles.get(port);
    if (!tile) {
      const root = element("section", "bay");
      const top = element("div", "top", root);
      tile = {
        root,
        name: element("div", "name", top),
        tally: element("div", "tally", top),
        state: element("div", "state", root),
        progress: element("div", "progress", root),
        detail: element("div", "detail", root),
      };
      const foot = element("div", "foot", root);
      tile.port = element("div", "port", foot);
      tile.when = element("div", "when", foot);
      tile.bar = element("div", "bar", tile.progress);
      tile.progress.setAttribute("role", "progressbar");
      tile.port.textContent = port;
      tile.port.title = port;
      tiles.set(port, tile);
    }
    return tile;
  };

  // Columns and rows for the bay count in the space the window leaves them: the ones that give
  // the state word, sized from the tile's content box (board.css), its largest size.
  const layoutBays = () => {
    const area = byId("bays");
    const count = Math.max(1, area.children.length);
    document.body.classList.toggle("many", count > 8);
    const gap = parseFloat(getComputedStyle(area).rowGap) || 0;
    let edgeX = 0;
    let edgeY = 0;
    if (area.firstElementChild) {
      const tile = getComputedStyle(area.firstElementChild);
      const sum = (...names) => names.reduce((total, name) => total + (parseFloat(tile[name]) || 0), 0);
      edgeX = sum("paddingLeft", "paddingRight", "borderLeftWidth", "borderRightWidth");
      edgeY = sum("paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth");
    }
    let best = { columns: 1, rows: count, size: -1 };
    for (let columns = 1; columns <= count; columns++) {
      const rows = Math.ceil(count / columns);
      const width = (area.clientWidth - gap * (columns - 1)) / columns - edgeX;
      const height = (area.clientHeight - gap * (rows - 1)) / rows - edgeY;
      const size = Math.min(0.3 * height, 0.15 * width);
      if (size > best.size) best = { columns, rows, size };
    }
    area.style.setProperty("--columns", String(best.columns));
    area.style.setProperty("--rows", String(best.rows));
  };

  // The newest record of a port, for the time of a result that happened before the page opened.
  const lastRecordOf = (port) => {
    for (let i = records.length - 1; i >= 0; i--) {
      if (records[i].port === port) return records[i];
    }
    return null;
  };

  const drawBay = (bay) => {
    const tile = tileFor(bay.port);
    tile.root.dataset.state = bay.state;
    tile.name.textContent = bay.bay;
    tile.root.classList.toggle("unnamed", bay.bay === bay.port);
    tile.state.textContent = bay.state === "scan" ? "scan label" : bay.state;
    const writing = bay.state === "writing";
    tile.progress.hidden = !writing;
    const percent = bay.blocks > 0 ? Math.min(100, (100 * bay.block) / bay.blocks) : 0;
    tile.bar.style.width = (writing ? percent : 0) + "%";
    tile.progress.setAttribute("aria-valuenow", String(Math.round(percent)));
    if (bay.state === "passed" || bay.state === "failed") {
      lastResultAt.set(bay.port, bay.since);
    }
    if (writing) {
      tile.detail.textContent = `block ${bay.block} of ${bay.blocks}`;
      tile.when.textContent = `since ${clock(bay.since)}`;
    } else if (bay.state === "settling") {
      tile.detail.textContent = "board found";
      tile.when.textContent = `since ${clock(bay.since)}`;
    } else if (bay.state === "scan") {
      tile.detail.textContent = "board found: scan its label";
      tile.when.textContent = `since ${clock(bay.since)}`;
    } else if (bay.state === "waiting") {
      tile.detail.textContent = bay.status ? `last: ${bay.status}` : "no board";
      let at = lastResultAt.get(bay.port);
      const record = lastRecordOf(bay.port);
      if (!at && record) at = Date.parse(record.time) + 1000 * record.seconds;
      tile.when.textContent = at ? `last result at ${clock(at)}` : `since ${clock(bay.since)}`;
    } else {
      tile.detail.textContent = bay.status;
      tile.when.textContent = `at ${clock(bay.since)}`;
    }
    // The unit the board on the bay is or was written for.
    if (bay.unit && bay.state !== "waiting") tile.detail.textContent = `unit ${bay.unit} · ${tile.detail.textContent}`;
    tile.tally.textContent = `${bay.passed} passed · ${bay.failed} failed`;
    return tile.root;
  };

  const drawRate = () => {
    if (!state) return;
    // Boards per hour since the station started; the first minute counts as a whole minute, so
    // a first board does not show as thousands an hour.
    const elapsed = Math.max(Date.now() - Date.parse(state.started), 60000);
    const boards = state.passed + state.failed;
    byId("rate").textContent = String(Math.round((boards * 3600000) / elapsed));
  };

  const drawState = (next) => {
    state = next;
    byId("passed").textContent = String(state.passed);
    byId("failed").textContent = String(state.failed);
    byId("started").textContent = new Date(state.started).toLocaleString([], { hour12: false });
    const image = state.image;
    // A station that follows releases: the release (its image has no file of its own) and since
    // when it writes it, or that it waits for one.
    const release = state.release;
    const since = byId("release-since");
    since.hidden = !release?.name;
    since.textContent = release?.name
      ? `since ${new Date(release.since).toLocaleString([], { hour12: false })}`
      : "";
    byId("image-path").textContent = !release ? image.path
      : release.name ? `release ${release.name}`
      : `waiting for a release on ${release.topic}`;
    byId("image-kind").textContent = image.kind;
    byId("image-bytes").textContent = `${image.bytes.toLocaleString("en")} bytes`;
    byId("image-blocks").textContent = `${image.blocks} blocks`;
    byId("image-sha256").textContent = image.sha256;
    // What each counted source of unit values (a range, a list) has left; a label has no count.
    const values = byId("values");
    const counted = (state.values ?? []).filter((v) => typeof v.left === "number");
    values.hidden = counted.length === 0;
    values.textContent = counted.length
      ? `Values left: ${counted.map((v) => `${v.name} ${v.left.toLocaleString("en")}`).join(", ")}`
      : "";
    values.classList.toggle("out", counted.some((v) => v.left === 0));
    byId("stopping").hidden = !state.stopping;
    // A refused scan (and the labels that wait for boards): only a station with --unit scan has them.
    const notice = byId("notice");
    notice.hidden = !state.notice;
    notice.textContent = state.notice ? `${clock(state.notice.time)} ${state.notice.text}` : "";
    // A scanner on a port of its own (--scanner) that is not connected: scans go nowhere.
    const scanner = byId("scanner");
    scanner.hidden = !state.scanner || state.scanner.connected;
    scanner.textContent = scanner.hidden
      ? ""
      : `Scanner ${state.scanner.port} not connected: scans are not read until it is.`;
    const labels = byId("labels");
    const waiting = state.labels ?? [];
    labels.hidden = waiting.length === 0;
    labels.textContent = waiting.length ? `Scanned, waiting for a board: ${waiting.join(", ")}` : "";
    const bays = byId("bays");
    const shown = state.bays.map(drawBay);
    for (const [port, tile] of tiles) {
      if (!shown.includes(tile.root)) tiles.delete(port);
    }
    const count = bays.children.length;
    bays.replaceChildren(...shown);
    if (shown.length !== count) layoutBays();
    drawRate();
  };

  const drawRecords = (list) => {
    records = list;
    const rows = [];
    for (const record of [...list].reverse()) {
      const row = element("tr", record.exit === 0 ? "passed" : "failed");
      const cell = (text, className) => {
        element("td", className, row).textContent = text;
      };
      cell(clock(record.time));
      cell(record.bay ?? record.port);
      // The unit's label, then each value its image got.
      const values = record.values && typeof record.values === "object"
        ? Object.entries(record.values).map(([name, value]) => `${name} ${value}`)
        : [];
      cell([record.unit ?? "", ...values].filter((t) => t).join(" · "));
      cell(record.status, "result");
      cell(record.blocks === null ? `${record.acknowledged}` : `${record.acknowledged}/${record.blocks}`);
      cell(record.seconds.toFixed(1));
      cell(record.sha256 ? record.sha256.slice(0, 16) + "…" : "", "hash");
      rows.push(row);
    }
    byId("records").replaceChildren(...rows);
    if (list.length > 0) byId("host").textContent = `· ${list[list.length - 1].host}`;
    if (state) state.bays.forEach(drawBay);
  };

  window.addEventListener("resize", layoutBays);
  setInterval(drawRate, 10000);
  followEvents({ state: drawState, records: drawRecords });
})();
