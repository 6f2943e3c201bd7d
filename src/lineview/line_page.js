// The line view's page: follows the view's event stream and draws every station with its bays.
// Everything a station sends is set as text, never as markup.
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

  const element = (tag, className, parent, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  };

  // A tile as the station's board draws it: name and port on top, the state large, the bar while
  // it writes, what happened, and the bay's counts at the foot.
  const drawBay = (bay) => {
    const tile = element("section", "bay");
    const state = typeof bay.state === "string" ? bay.state : "waiting";
    tile.dataset.state = state;
    const name = bay.bay || bay.port || "";
    if (!bay.port || bay.port === name) tile.classList.add("unnamed");
    const top = element("div", "top", tile);
    element("div", "name", top, name);
    element("div", "port", top, bay.port || "");
    element("div", "state", tile, state === "scan" ? "scan label" : state);
    if (state === "writing") {
      const progress = element("div", "progress", tile);
      progress.setAttribute("role", "progressbar");
      const bar = element("div", "bar", progress);
      const percent = bay.blocks > 0 ? Math.min(100, (100 * bay.block) / bay.blocks) : 0;
      bar.style.width = percent + "%";
      progress.setAttribute("aria-valuenow", String(Math.round(percent)));
      element("div", "detail", tile, `block ${bay.block} of ${bay.blocks}` +
              (bay.unit ? ` · unit ${bay.unit}` : ""));
    } else {
      element("div", "detail", tile, bay.unit ? `unit ${bay.unit}` : bay.status || "");
    }
    const foot = element("div", "foot", tile);
    element("div", "tally", foot, `${bay.passed || 0} passed · ${bay.failed || 0} failed`);
    return tile;
  };

  const drawStation = (station) => {
    const root = element("section", station.online ? "station" : "station offline");
    const title = element("h2", null, root, station.station);
    element("span", "presence", title, station.online ? "online" : "offline");
    const about = [];
    if (station.host) about.push(station.host);
    if (station.online && station.since) about.push(`online since ${dateTime(station.since)}`);
    if (!station.online) {
      about.push(station.changed ? `offline since ${dateTime(station.changed)}` : "offline");
    }
    const state = station.state;
    if (state && state.image) {
      about.push(`${state.image.path} (${state.image.kind}, ${state.image.sha256.slice(0, 12)}…)`);
      about.push(`${state.passed} passed · ${state.failed} failed`);
      if (state.stopping) about.push("stopping: new boards are not written");
    }
    element("p", "about", root, about.join(" · "));
    const bays = element("div", "bays", root);
    if (state && Array.isArray(state.bays)) bays.replaceChildren(...state.bays.map(drawBay));
    return root;
  };

  const drawState = (line) => {
    byId("filter").textContent = `· ${line.filter}`;
    byId("broker").textContent = line.broker;
    const totals = line.totals;
    byId("online").textContent = String(totals.online);
    byId("stations").textContent = String(totals.stations);
    byId("bays-count").textContent = String(totals.bays);
    byId("writing").textContent = String(totals.writing);
    byId("passed").textContent = String(totals.passed);
    byId("failed").textContent = String(totals.failed);
    byId("line").replaceChildren(...line.stations.map(drawStation));
  };

  const drawRecords = (list) => {
    const rows = [];
    for (const record of [...list].reverse()) {
      const row = element("tr", record.exit === 0 ? "passed" : "failed");
      element("td", null, row, clock(record.time));
      element("td", null, row, record.station || record.host || "");
      element("td", null, row, record.bay || record.port || "");
      element("td", null, row, record.unit || "");
      element("td", "result", row, record.status);
      element("td", null, row, typeof record.seconds === "number" ? record.seconds.toFixed(1) : "");
      element("td", "hash", row, record.sha256 ? record.sha256.slice(0, 16) + "…" : "");
      rows.push(row);
    }
    byId("records").replaceChildren(...rows);
  };

  const online = (yes) => {
    byId("connection").hidden = yes;
    document.body.classList.toggle("offline", !yes);
  };

  // As on the station's board: EventSource reconnects by itself, except after a refusal.
  const connect = () => {
    const source = new EventSource("/api/events");
    source.addEventListener("state", (event) => {
      drawState(JSON.parse(event.data));
      online(true);
    });
    source.addEventListener("records", (event) => drawRecords(JSON.parse(event.data)));
    source.addEventListener("error", () => {
      online(false);
      if (source.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
    });
  };

  connect();
})();
