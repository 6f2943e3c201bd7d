// What the station's board and the line view share: following the server's event stream, and
// the banner that says when it is lost. Loaded before each page's own script.
"use strict";

// Calls handlers[name] with the parsed data of every event of that name; a "state" event also
// marks the page as connected. EventSource reconnects by itself after a dropped connection (the
// server sets a second); after a refusal it gives up, so then a new one is made.
function followEvents(handlers) {
  const online = (yes) => {
    document.getElementById("connection").hidden = yes;
    document.body.classList.toggle("offline", !yes);
  };
  const connect = () => {
    const source = new EventSource("/api/events");
    for (const [name, handle] of Object.entries(handlers)) {
      source.addEventListener(name, (event) => {
        handle(JSON.parse(event.data));
        if (name === "state") online(true);
      });
    }
    source.addEventListener("error", () => {
      online(false);
      if (source.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
    });
  };
  connect();
}
