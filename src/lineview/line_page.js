// The line view's page: follows the view's event stream and draws every station with its bays.
// Everything a station sends is set as text, never as markup. A station's data is whatever it
// published: each value is read for what it is, and a station that cannot be drawn is shown as
// such, so that no one station stops the page.
"use strict";

(() => {
  const byId = (id) => document.getElementById(id);

  const clock = (time) => {
    const date = new Date(time);
    return Number.isNaN(date.getTime()) ? "" : date.toLocaleTimeString([], { hour12: false });
  };
  const dateTime = (time) => {
    const date = new Date(time);
    return Number.isNaN(date.getTime()) ? "" : date.toLocaleString([], { hour12: false });
  };

  // A value as text, or "" when it is not text (or a number, shown as it is).
  const text = (value) =>
    typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
  const count = (value) => (Number.isFinite(value) ? value : 0);
  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

  const element = (tag, className, parent, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  };

  // A tile as the station's board draws it: name and port on top, the state large, the bar while
  // it writes, what happened, and the bay's counts at the foot.
  const drawBay = (given) => {
    const bay = isObject(given) ? given : {};
    const tile = element("section", "bay");
    const state = typeof bay.state === "string" ? bay.state : "waiting";
    tile.dataset.state = state;
    const port = text(bay.port);
    const name = text(bay.bay) || port;
    if (!port || port === name) tile.classList.add("unnamed");
    const top = element("div", "top", tile);
    element("div", "name", top, name);
    element("div", "port", top, port);
    element("div", "state", tile, state === "scan" ? "scan label" : state);
    const unit = text(bay.unit);
    if (state === "writing") {
      const progress = element("div", "progress", tile);
      progress.setAttribute("role", "progressbar");
      const bar = element("div", "bar", progress);
      const block = count(bay.block);
      const blocks = count(bay.blocks);
      const percent = blocks > 0 ? Math.min(100, Math.max(0, (100 * block) / blocks)) : 0;
      bar.style.width = percent + "%";
      progress.setAttribute("aria-valuenow", String(Math.round(percent)));
      element("div", "detail", tile, `block ${block} of ${blocks}` + (unit ? ` · unit ${unit}` : ""));
    } else {
      element("div", "detail", tile, unit ? `unit ${unit}` : text(bay.status));
    }
    const foot = element("div", "foot", tile);
    element("div", "tally", foot, `${count(bay.passed)} passed · ${count(bay.failed)} failed`);
    return tile;
  };

  const drawStation = (station) => {
    const root = element("section", station.online ? "station" : "station offline");
    root.dataset.station = station.station;
    const title = element("h2", null, root, text(station.station));
    element("span", "presence", title, station.online ? "online" : "offline");
    // A station that follows releases (an offline one: its last known): which, since when, and
    // whether it is behind the newest one taken on the line.
    const release = isObject(station.release) ? station.release : null;
    const releaseName = release ? text(release.name) : "";
    if (release && text(release.behind)) {
      const behind = element("span", "behind", title, `behind: ${releaseName || "no release"}`);
      behind.title = `the line's newest release is ${text(release.behind)}`;
    }
    const about = [];
    if (text(station.host)) about.push(text(station.host));
    if (station.online && station.since) about.push(`online since ${dateTime(station.since)}`);
    if (!station.online) {
      about.push(station.changed ? `offline since ${dateTime(station.changed)}` : "offline");
    }
    if (release) {
      about.push(releaseName ? `release ${releaseName} since ${dateTime(text(release.since))}`
                             : `waiting for a release on ${text(release.topic)}`);
    }
    const state = isObject(station.state) ? station.state : null;
    if (state && isObject(state.image)) {
      const image = state.image;
      const sha256 = text(image.sha256);
      // A release's image is named by the release, shown above.
      about.push((release ? "" : `${text(image.path)} `) + `(${text(image.kind)}` +
                 (sha256 ? `, ${sha256.slice(0, 12)}…)` : ")"));
      about.push(`${count(state.passed)} passed · ${count(state.failed)} failed`);
      if (state.stopping === true) about.push("stopping: new boards are not written");
      // Each unit field's source and what it has left (a label source has no count).
      const left = (Array.isArray(state.values) ? state.values : [])
        .filter((v) => isObject(v) && typeof v.left === "number")
        .map((v) => `${text(v.name)} ${v.left}`);
      if (left.length > 0) about.push(`values left: ${left.join(", ")}`);
    }
    element("p", "about", root, about.join(" · "));
    if (text(station.problem)) element("p", "problem", root, text(station.problem));
    const bays = element("div", "bays", root);
    if (state && Array.isArray(state.bays)) bays.replaceChildren(...state.bays.map(drawBay));
    return root;
  };

  // A station that cannot be drawn at all still has its section, saying so.
  const drawStationSafely = (station) => {
    try {
      return drawStation(station);
    } catch (error) {
      const root = element("section", "station offline");
      root.dataset.station = isObject(station) ? text(station.station) : "";
      element("h2", null, root, root.dataset.station);
      element("p", "problem", root, "This station's data cannot be shown.");
      return root;
    }
  };

  // The stations as last drawn, by their name: the view sends the whole line once, then only
  // the stations that changed and the names of those gone.
  const sections = new Map();

  const drawHead = (line) => {
    byId("filter").textContent = `· ${text(line.filter)}`;
    byId("broker").textContent = text(line.broker);
    // The newest release taken on each release topic of the line.
    const releases = (Array.isArray(line.releases) ? line.releases : []).filter(isObject);
    byId("releases").textContent = releases.length === 0 ? ""
      : releases.length === 1 ? ` · newest release ${text(releases[0].name)}`
      : ` · newest releases ` +
        releases.map((r) => `${text(r.name)} (${text(r.topic)})`).join(", ");
    const totals = isObject(line.totals) ? line.totals : {};
    byId("online").textContent = String(count(totals.online));
    byId("stations").textContent = String(count(totals.stations));
    byId("bays-count").textContent = String(count(totals.bays));
    byId("writing").textContent = String(count(totals.writing));
    byId("passed").textContent = String(count(totals.passed));
    byId("failed").textContent = String(count(totals.failed));
  };

  const compareBytes = (a, b) => {
    const x = new TextEncoder().encode(a);
    const y = new TextEncoder().encode(b);
    for (let i = 0; i < Math.min(x.length, y.length); i++) {
      if (x[i] !== y[i]) return x[i] - y[i];
    }
    return x.length - y.length;
  };

  const placeStations = (list) => {
    for (const station of Array.isArray(list) ? list : []) {
      const node = drawStationSafely(station);
      const name = node.dataset.station;
      const old = sections.get(name);
      if (old) {
        old.replaceWith(node);
      } else {
        // In the view's order of names (byte order, as the view sorts them).
        const after = [...sections.keys()].find((other) => compareBytes(other, name) > 0);
        byId("line").insertBefore(node, after === undefined ? null : sections.get(after));
      }
      sections.set(name, node);
    }
  };

  const drawState = (line) => {
    drawHead(line);
    sections.clear();
    byId("line").replaceChildren();
    placeStations(line.stations);
  };

  const drawChanges = (changes) => {
    drawHead(changes);
    for (const name of Array.isArray(changes.gone) ? changes.gone : []) {
      const node = sections.get(name);
      if (node) node.remove();
      sections.delete(name);
    }
    placeStations(changes.stations);
  };

  const drawRecord = (given) => {
    const record = isObject(given) ? given : {};
    const row = element("tr", record.exit === 0 ? "passed" : "failed");
    element("td", null, row, clock(text(record.time)));
    element("td", null, row, text(record.station) || text(record.host));
    element("td", null, row, text(record.bay) || text(record.port));
    // The unit's label, then each value its image got.
    const values = isObject(record.values)
      ? Object.entries(record.values).map(([name, value]) => `${name} ${text(value)}`)
      : [];
    element("td", null, row, [text(record.unit), ...values].filter((t) => t).join(" · "));
    element("td", "result", row, text(record.status));
    element("td", null, row, typeof record.seconds === "number" ? record.seconds.toFixed(1) : "");
    const sha256 = typeof record.sha256 === "string" ? record.sha256 : "";
    element("td", "hash", row, sha256 ? sha256.slice(0, 16) + "…" : "");
    return row;
  };

  const drawRecords = (list) => {
    const rows = [];
    for (const record of [...(Array.isArray(list) ? list : [])].reverse()) {
      try {
        rows.push(drawRecord(record));
      } catch (error) {
        // A record that cannot be drawn is left out; the others are shown.
      }
    }
    byId("records").replaceChildren(...rows);
  };

  followEvents({ state: drawState, changes: drawChanges, records: drawRecords });
})();
