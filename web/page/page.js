// The live page of the bridge: one event stream from /events, a whole picture first and
// then what changed. Every text that comes from outside (decoder, devices, journal) goes
// in as textContent: none of it is ever read as HTML.
"use strict";

const MAX_ROWS = 200;
const FLASH_MS = 500;
const RECONNECT_MS = 3000;

const byId = (id) => document.getElementById(id);
let stream = null;
let reconnectTimer = null;
let last = null;  // the counters as last shown, to see which lamp flashes

function setText(id, text) {
  const element = byId(id);
  if (element.textContent !== text) element.textContent = text;
}

// "first", "58.337", "1:15.043"
// A short lap shows what it was, even 0.000: only a transponder's first passing has none.
function lapText(seconds, shortLap) {
  if (seconds === null || (seconds <= 0 && !shortLap)) return "first";
  const ms = Math.round(seconds * 1000);
  const whole = Math.floor(ms / 1000), fraction = String(ms % 1000).padStart(3, "0");
  if (ms < 60000) return whole + "." + fraction;
  return Math.floor(whole / 60) + ":" + String(whole % 60).padStart(2, "0") + "." + fraction;
}

// The decoder's passing time as the journal writes it, three decimals.
function secondsText(value) {
  return value === null ? "–" : value.toFixed(3);
}

// "2027-01-03T18:12:15.311+01:00" as "2027-01-03 18:12:15 (UTC+01:00)"
function timeText(iso) {
  const match = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)(?:\.\d+)?(.*)$/.exec(iso || "");
  return match ? match[1] + " " + match[2] + " (UTC" + match[3] + ")" : String(iso);
}

const flashTimers = {};
function flash(id) {
  const lamp = byId(id);
  if (lamp.classList.contains("fault")) return;
  lamp.classList.add("on");
  clearTimeout(flashTimers[id]);
  flashTimers[id] = setTimeout(() => lamp.classList.remove("on"), FLASH_MS);
}

function showLamps(state) {
  const connection = byId("lamp-connection");
  const link = state.decoderLink.state;
  connection.classList.toggle("on", link === "up");
  connection.querySelector(".caption").textContent =
    link === "up" ? "Connected" : link === "trying again" ? "Connected, trying again" : "Disconnected";
  const data = byId("lamp-data");
  const fault = state.displayLine.state === "held" || state.displayLine.state === "gone";
  data.classList.toggle("fault", fault);
  if (fault) data.classList.remove("on");

  const c = state.counters;
  if (last && last.run === state.run.number) {
    if (c.statusMarks > last.statusMarks) flash("lamp-status");
    if (c.passings > last.passings) flash("lamp-cross");
    if (c.recordsSent > last.recordsSent) flash("lamp-data");
  }
  last = { run: state.run.number, statusMarks: c.statusMarks, passings: c.passings, recordsSent: c.recordsSent };
}

function withDetail(state, detail) {
  return detail ? state + " (" + detail + ")" : state;
}

function showState(state) {
  setText("version", state.version);
  const run = state.run;
  setText("decoder", run.number ? (run.protocol ? run.protocol + ", " : "") + run.decoder : "–");
  setText("link", withDetail(run.number ? (run.link ? run.link + ": " : "") + state.decoderLink.state : "–",
                             state.decoderLink.state === "trying again" ? state.decoderLink.detail : ""));
  setText("transmitter", run.number ? run.transmitter : "–");
  setText("line", withDetail(state.displayLine.state,
                             state.displayLine.state === "held" || state.displayLine.state === "gone"
                               ? state.displayLine.detail : ""));
  setText("run", !run.number ? "no run yet"
                 : run.running ? "running since " + timeText(run.started)
                 : "stopped at " + timeText(run.stopped) + ", started " + timeText(run.started));
  const c = state.counters;
  setText("c-passings", String(c.passings));
  setText("c-sent", String(c.recordsSent));
  setText("c-queued", String(c.queued));
  setText("c-marks", String(c.statusMarks));
  setText("c-dropped", String(c.dropped));
  // As in the race log window: only once a run has kept a lap off the display.
  setText("c-short", String(c.shortLaps));
  byId("short-laps").hidden = c.shortLaps === 0;

  const notices = byId("notices");
  notices.replaceChildren(...state.notices.map((text) => {
    const item = document.createElement("li");
    item.textContent = text;
    return item;
  }));
  setText("journal", (state.journal.on ? "Journal: " : "Journal off: ") + state.journal.detail);
  showLamps(state);
}

function makeRow(passing, fresh) {
  const row = document.createElement("tr");
  if (passing.record !== null) row.dataset.record = String(passing.record);
  const reach = passing.shortLap ? "short lap" : passing.sent ? "sent" : "waiting";
  for (const text of [passing.time, String(passing.transponder), secondsText(passing.passingTime),
                      lapText(passing.lap, passing.shortLap), passing.display, reach]) {
    const cell = document.createElement("td");
    cell.textContent = text;
    row.appendChild(cell);
  }
  row.classList.toggle("waiting", !passing.sent && !passing.shortLap);
  row.classList.toggle("short", passing.shortLap);
  if (fresh) row.classList.add("new");
  return row;
}

// Records go out in order: every row up to the newest sent one has gone.
function markSent(lastSent) {
  for (const row of byId("rows").querySelectorAll("tr.waiting")) {
    if (Number(row.dataset.record) <= lastSent) {
      row.classList.remove("waiting");
      row.lastElementChild.textContent = "sent";
    }
  }
}

function onPicture(event) {
  const state = JSON.parse(event.data);
  last = null;
  byId("rows").replaceChildren(...state.passings.map((p) => makeRow(p, false)));
  showState(state);
}

function onChange(event) {
  const state = JSON.parse(event.data);
  const rows = byId("rows");
  // Newest first in the message as on the page.
  for (let i = state.passings.length - 1; i >= 0; i--) rows.prepend(makeRow(state.passings[i], true));
  while (rows.children.length > MAX_ROWS) rows.lastElementChild.remove();
  markSent(state.counters.lastSent);
  showState(state);
}

function showReach(live, text) {
  const reach = byId("reach");
  reach.className = "reach " + (live ? "live" : "waiting");
  reach.textContent = text;
}

function connect() {
  reconnectTimer = null;
  stream = new EventSource("/events");
  stream.addEventListener("open", () => showReach(true, "Live"));
  stream.addEventListener("picture", onPicture);
  stream.addEventListener("change", onChange);
  stream.addEventListener("error", () => {
    showReach(false, "The bridge does not answer; trying again…");
    // The browser tries again by itself after a lost connection, but not after an answer
    // that is no stream (the bridge busy, or another program on its port).
    if (stream.readyState === EventSource.CLOSED && reconnectTimer === null)
      reconnectTimer = setTimeout(connect, RECONNECT_MS);
  });
}

connect();
