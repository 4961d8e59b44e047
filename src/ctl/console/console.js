// The tuning console's page: builds the controls from the device's
// catalogue, follows the live stream, draws filters and handles profiles.
"use strict";

const state = {
  device: -1,       // id of the device shown
  devices: [],
  params: [],       // as /api/params gives them
  connected: false,
  events: null,     // the AbortController of the live stream
  trace: [],        // [seconds, AGC gain] of the last 60 s
};

const TRACE_SECONDS = 60;
const SERIES_COLOURS = ["#1f6feb", "#d9480f", "#2f9e44", "#862e9c"];

function $(selector, root = document) { return root.querySelector(selector); }

function element(tag, attributes = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === "text") e.textContent = v; else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

function svgElement(tag, attributes = {}) {
  const e = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  return e;
}

// The access token. The address serve prints carries it in its fragment,
// which the browser never sends anywhere; the page keeps it in this tab's
// sessionStorage (no other port or site can read it) and takes it out of
// the address bar and the history.
const TOKEN_KEY = "afetune-token";

function takeToken() {
  const m = /(?:^#|&)token=([0-9a-f]+)(?:&|$)/.exec(location.hash);
  if (m) {
    sessionStorage.setItem(TOKEN_KEY, m[1]);
    history.replaceState(null, "", location.pathname + location.search);
  }
  return sessionStorage.getItem(TOKEN_KEY) || "";
}

const TOKEN = takeToken();

// Every API request: the token as a bearer credential, never a cookie.
function api(path, options = {}) {
  const headers = { Authorization: "Bearer " + TOKEN, ...(options.headers || {}) };
  return fetch(path, { cache: "no-store", credentials: "omit", ...options, headers });
}

async function getJson(path) {
  const r = await api(path);
  const body = await r.json();
  return { status: r.status, body };
}

async function postJson(path, body) {
  const r = await api(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  let answer = {};
  try { answer = await r.json(); } catch (e) { answer = { ok: false, error: "HTTP " + r.status }; }
  return { status: r.status, body: answer };
}

// Reads a stream of "data: JSON" events, calling onEvent with each, until
// the stream ends or `signal` aborts it.
async function readEvents(path, signal, onEvent) {
  const r = await api(path, { signal });
  if (!r.ok || !r.body) throw new Error("HTTP " + r.status);
  const reader = r.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffer += value;
    let end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const data = block.split("\n").filter((l) => l.startsWith("data: ")).map((l) => l.slice(6));
      if (data.length) onEvent(JSON.parse(data.join("\n")));
    }
  }
}

// The value rules of profiles and the server: a decimal integer with an
// optional sign, or a number in C notation; within the inclusive range.
const INT_TEXT = /^[+-]?[0-9]+$/;
const FLOAT_TEXT = /^[+-]?(([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?|0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?[0-9]+)?|inf|infinity)$/i;

function parseHexFloat(text) {
  const m = /^([+-]?)0[xX]([0-9a-fA-F]*)\.?([0-9a-fA-F]*)(?:[pP]([+-]?[0-9]+))?$/.exec(text);
  const digits = m[2] + m[3];
  const value = (digits === "" ? 0 : parseInt(digits, 16)) * Math.pow(16, -m[3].length) *
                Math.pow(2, m[4] ? parseInt(m[4], 10) : 0);
  return m[1] === "-" ? -value : value;
}

/// Returns [value, null] or [null, reason].
function checkValue(p, raw) {
  const text = raw.trim();
  if (text === "") return [null, p.name + ": missing value"];
  let value;
  if (p.type === "int") {
    if (!INT_TEXT.test(text)) return [null, p.name + ": '" + text + "' is not a decimal integer"];
    value = Number(text);
  } else {
    if (/^[+-]?nan/i.test(text)) return [null, p.name + ": '" + text + "' is not a number"];
    if (!FLOAT_TEXT.test(text)) return [null, p.name + ": '" + text + "' is not a number"];
    if (/inf/i.test(text)) value = text.startsWith("-") ? -Infinity : Infinity;
    else if (/0x/i.test(text)) value = Math.fround(parseHexFloat(text));
    else value = Math.fround(Number(text));
  }
  const min = Number(p.min), max = Number(p.max);
  const lo = p.type === "int" ? min : Math.fround(min);
  const hi = p.type === "int" ? max : Math.fround(max);
  if (value > hi) return [null, p.name + ": " + text + " is above the maximum " + p.max];
  if (value < lo) return [null, p.name + ": " + text + " is below the minimum " + p.min];
  return [text, null];
}

// The shortest text that reads back as the same single-precision value:
// "0.575" rather than the exact "0.574999988". Integers and NA stay as sent.
function shortest(p, text) {
  if (text === null || text === undefined) return "NA";
  if (!p || p.type !== "float") return text;
  const v = Math.fround(Number(text));
  if (!Number.isFinite(v)) return text;
  for (let digits = 1; digits <= 9; ++digits) {
    const t = String(Number(v.toPrecision(digits)));
    if (Math.fround(Number(t)) === v) return t;
  }
  return text;
}

function paramOf(name) { return state.params.find((q) => q.name === name); }

function showReason(name, text) {
  const r = $(`[data-reason="${name}"]`);
  if (r) r.textContent = text || "";
}

function showValue(name, text) {
  for (const e of document.querySelectorAll(`[data-value="${name}"]`)) {
    e.textContent = shortest(paramOf(name), text);
  }
  const slider = $(`[data-slider="${name}"]`);
  if (slider && text !== null && text !== undefined && document.activeElement !== slider) {
    slider.value = Number(text);
  }
}

async function send(p, raw) {
  const [text, why] = checkValue(p, raw);
  if (why) { showReason(p.name, why); return; }
  showReason(p.name, "");
  const { body } = await postJson("/api/set", { device: state.device, name: p.name, value: text });
  if (!body.ok) { showReason(p.name, body.error); return; }
  if (body.error) showReason(p.name, body.error);
  if (p.access === "write-only") showValue(p.name, "sent " + body.written);
  else showValue(p.name, body.value);
  const field = $(`[data-param="${p.name}"]`);
  if (field && p.access === "read-write" && body.value !== null) field.value = shortest(p, body.value);
}

function controlOf(p) {
  const cell = element("td", { class: "control" });
  if (p.access === "read-only") {
    cell.append(element("span", { class: "value", "data-value": p.name, text: shortest(p, p.value) }));
    return cell;
  }
  const field = element("input", { class: "number", type: "text", "data-param": p.name,
                                   "aria-label": p.name, autocomplete: "off" });
  if (p.access === "read-write") {
    const min = Number(p.min), max = Number(p.max);
    const slider = element("input", { type: "range", min: p.min, max: p.max, "data-slider": p.name,
                                      step: p.type === "int" ? "1" : String((max - min) / 1000),
                                      "aria-label": p.name + " slider" });
    if (p.value !== null) { slider.value = Number(p.value); field.value = shortest(p, p.value); }
    // One write when the slider is let go, not one per step of the drag.
    slider.addEventListener("change", () => {
      field.value = slider.value;
      send(p, slider.value);
    });
    slider.addEventListener("input", () => { field.value = slider.value; });
    field.addEventListener("change", () => send(p, field.value));
    cell.append(slider, " ", field, " ",
                element("span", { class: "value", "data-value": p.name, text: shortest(p, p.value) }));
  } else {
    const button = element("button", { type: "button", "data-send": p.name, text: "send" });
    button.addEventListener("click", () => send(p, field.value));
    field.addEventListener("keydown", (e) => { if (e.key === "Enter") send(p, field.value); });
    cell.append(field, " ", button, " ", element("span", { class: "value", "data-value": p.name }));
  }
  cell.append(element("span", { class: "reason", "data-reason": p.name }));
  return cell;
}

function buildParams(data) {
  const root = $("#params");
  root.replaceChildren();
  for (const g of data.groups) {
    const rows = data.params.filter((p) => p.group === g.id);
    if (rows.length === 0) continue;
    const table = element("table", {},
      element("tr", {}, element("th", { text: "Name" }), element("th", { text: "Type" }),
              element("th", { text: "Range" }), element("th", { text: "Access" }),
              element("th", { text: "Value" }), element("th", { text: "Help" })));
    for (const p of rows) {
      table.append(element("tr", { "data-row": p.name },
        element("td", { class: "name", text: p.name }),
        element("td", { text: p.type }),
        element("td", { text: p.min + " … " + p.max }),
        element("td", { text: p.access }),
        controlOf(p),
        element("td", { class: "help", text: p.help })));
    }
    root.append(element("section", { class: "group", "data-group": g.id },
                        element("h2", { text: g.title }), table));
  }
}

function setConnected(connected) {
  state.connected = connected;
  const s = $("#device-state");
  s.textContent = connected ? "connected" : "disconnected";
  s.className = "state" + (connected ? " connected" : "");
  document.body.classList.toggle("disconnected", !connected);
  for (const e of document.querySelectorAll("#params input, #params button, #profiles button, #filters button")) {
    e.disabled = !connected;
  }
}

async function loadParams() {
  const { status, body } = await getJson("/api/params?device=" + state.device);
  if (status !== 200) { setConnected(false); return; }
  state.params = body.params;
  buildParams(body);
  // Which device the controls are of, for whoever waits for them.
  $("#params").dataset.device = String(state.device);
  setConnected(true);
}

function drawCompass(angle) {
  $("#needle").setAttribute("transform", `rotate(${angle})`);
}

function drawTrace() {
  const canvas = $("#agc-trace");
  // Draw at the size the trace is shown, so that lines and labels stay sharp.
  const ratio = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  const c = canvas.getContext("2d");
  c.font = `${Math.round(11 * ratio)}px sans-serif`;
  c.clearRect(0, 0, w, h);
  c.strokeStyle = "#d5dbe3";
  c.beginPath();
  for (let i = 1; i < 6; ++i) { c.moveTo((w * i) / 6, 0); c.lineTo((w * i) / 6, h); }
  c.stroke();
  if (state.trace.length < 2) return;
  const now = state.trace[state.trace.length - 1][0];
  let lo = Infinity, hi = -Infinity;
  for (const [, v] of state.trace) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  if (hi - lo < 1e-6) { hi += 1; lo -= 1; }
  c.strokeStyle = "#1f6feb";
  c.lineWidth = 2;
  c.beginPath();
  state.trace.forEach(([t, v], i) => {
    const x = w - ((now - t) / TRACE_SECONDS) * w;
    const y = h - 8 - ((v - lo) / (hi - lo)) * (h - 16);
    if (i === 0) c.moveTo(x, y); else c.lineTo(x, y);
  });
  c.stroke();
  c.fillStyle = "#5d6878";
  c.fillText(hi.toPrecision(4), 4, 12);
  c.fillText(lo.toPrecision(4), 4, h - 4);
}

function onSample(sample) {
  const connected = sample.state === "connected";
  if (connected && !state.connected) {
    // The device is back: its values may have changed while it was away.
    loadParams();
    loadDevices();
  }
  if (!connected) { setConnected(false); return; }
  for (const [name, text] of Object.entries(sample.values)) {
    const p = paramOf(name);
    for (const e of document.querySelectorAll(`[data-live="${name}"]`)) e.textContent = shortest(p, text);
    if (p) showValue(name, text);
  }
  const v = sample.values;
  if (v.DOAANGLE !== undefined && v.DOAANGLE !== null) drawCompass(Number(v.DOAANGLE));
  if (v.VOICEACTIVITY !== undefined) $("#lamp").classList.toggle("on", v.VOICEACTIVITY === "1");
  if (v.AGCGAIN !== undefined && v.AGCGAIN !== null) {
    state.trace.push([sample.t, Number(v.AGCGAIN)]);
    while (state.trace.length && state.trace[0][0] < sample.t - TRACE_SECONDS) state.trace.shift();
    drawTrace();
  }
}

// Follows the live stream of the device shown; a stream that breaks is
// opened again a second later.
function follow() {
  if (state.events) state.events.abort();
  state.trace = [];
  const control = new AbortController();
  state.events = control;
  readEvents("/api/events?device=" + state.device, control.signal, onSample)
    .catch(() => {})
    .then(() => { if (state.events === control) setTimeout(() => { if (state.events === control) follow(); }, 1000); });
}

// The stored profile as a file: fetched with the token, then handed to the
// browser's download.
async function downloadProfile(e) {
  e.preventDefault();
  const r = await api("/api/profile?device=" + state.device);
  if (!r.ok) { report([["bad", "the download failed (HTTP " + r.status + ")"]]); return; }
  const url = URL.createObjectURL(await r.blob());
  const a = element("a", { href: url, download: "afetune-profile.ini" });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function loadDevices() {
  const { body } = await getJson("/api/devices");
  state.devices = body.devices;
  if (state.device < 0) state.device = body.preselected;
  const picker = $("#device-picker");
  picker.replaceChildren(...body.devices.map((d) =>
    element("option", { value: d.id, text: `${d.location} ${d.type} ${d.firmware}` +
                                           (d.state === "connected" ? "" : " (disconnected)") })));
  picker.value = state.device;
  const d = body.devices.find((x) => x.id === state.device);
  if (d) $("#device-ident").textContent = `bus ${d.bus} device ${d.device}, ${d.type}, firmware ${d.firmware}`;
}

function drawChart(chart) {
  const W = 900, H = 320, L = 70, R = 10, T = 24, B = 36;
  const svg = svgElement("svg", { viewBox: `0 0 ${W} ${H}`, role: "img", "aria-label": chart.title });
  let lo = Infinity, hi = -Infinity, n = 0;
  for (const s of chart.series) {
    for (const v of s.values) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    n = Math.max(n, s.values.length);
  }
  if (hi === lo) { hi += 1; lo -= 1; }
  const x = (i) => L + (i / Math.max(1, n - 1)) * (W - L - R);
  const y = (v) => T + (1 - (v - lo) / (hi - lo)) * (H - T - B);
  svg.append(svgElement("line", { class: "axis", x1: L, y1: T, x2: L, y2: H - B }));
  svg.append(svgElement("line", { class: "axis", x1: L, y1: H - B, x2: W - R, y2: H - B }));
  const label = (text, attributes) => { const t = svgElement("text", attributes); t.textContent = text; svg.append(t); };
  label(chart.title, { x: L, y: 14 });
  label(String(hi), { x: 4, y: T + 4 });
  label(String(lo), { x: 4, y: H - B });
  label(chart.index_label + " 0 … " + (n - 1), { x: L, y: H - 10 });
  chart.series.forEach((s, k) => {
    const points = s.values.map((v, i) => `${x(i).toFixed(1)},${y(v).toFixed(1)}`).join(" ");
    svg.append(svgElement("polyline", { points, stroke: SERIES_COLOURS[k % 4], "data-series": s.column }));
    label(s.legend, { x: W - R - 220, y: T + 14 * (k + 1), fill: SERIES_COLOURS[k % 4] });
  });
  $("#filter-chart").replaceChildren(svg);
}

async function readFilter(kind) {
  $("#filter-chart").textContent = "reading " + kind + " …";
  const { body } = await postJson("/api/filter", { device: state.device, kind });
  if (!body.ok) { $("#filter-chart").textContent = body.error; return; }
  drawChart(body);
}

function report(lines) {
  const r = $("#profile-report");
  r.replaceChildren(...lines.map(([cls, text]) => element("div", { class: cls, text })));
}

async function uploaded() {
  const file = $("#profile-file").files[0];
  if (!file) { report([["bad", "choose a profile file first"]]); return null; }
  return { name: file.name, text: await file.text() };
}

function listOrNone(list) { return list.length ? list.join(" ") : "(none)"; }

async function restore() {
  const f = await uploaded();
  if (!f) return;
  const { body } = await postJson("/api/profile/restore", { device: state.device, ...f });
  const lines = (body.errors || []).map((e) => ["bad", e.text]);
  if (body.error) lines.push(["bad", body.error]);
  if (body.written) {
    lines.push(["", "written: " + listOrNone(body.written)]);
    lines.push([body.may_have_been_written.length ? "bad" : "",
                "may have been written: " + listOrNone(body.may_have_been_written)]);
    lines.push(["", "not written: " + listOrNone(body.not_written)]);
  }
  if (body.ok) lines.unshift(["", `restored ${body.written.length} values from ${f.name}`]);
  report(lines);
  if (body.written && body.written.length) loadParams();
}

async function compare() {
  const f = await uploaded();
  if (!f) return;
  const { body } = await postJson("/api/profile/compare", { device: state.device, ...f });
  for (const row of document.querySelectorAll("tr.differs")) row.classList.remove("differs");
  for (const e of document.querySelectorAll(".profile-value")) e.remove();
  const lines = (body.errors || []).map((e) => ["bad", e.text]);
  if (body.error) lines.push(["bad", body.error]);
  if (body.ok) {
    lines.push(["", `${body.differences.length} difference${body.differences.length === 1 ? "" : "s"} from ${f.name}`]);
    for (const d of body.differences) {
      lines.push(["", `${d.name}: device ${d.device}, profile ${d.profile}`]);
      const row = $(`tr[data-row="${d.name}"]`);
      if (row) {
        row.classList.add("differs");
        $(".control", row).append(element("span", { class: "profile-value", text: " profile " + d.profile }));
      }
    }
  }
  report(lines);
}

async function start() {
  if (!TOKEN) {
    $("#device-ident").textContent = "open the address that afetunectl serve printed";
    return;
  }
  await loadDevices();
  $("#device-picker").addEventListener("change", async (e) => {
    state.device = Number(e.target.value);
    await loadDevices();
    await loadParams();
    follow();
  });
  for (const b of document.querySelectorAll("[data-filter]")) {
    b.addEventListener("click", () => readFilter(b.dataset.filter));
  }
  $("#profile-download").addEventListener("click", downloadProfile);
  $("#profile-restore").addEventListener("click", restore);
  $("#profile-compare").addEventListener("click", compare);
  const ticks = $("#compass .ticks");
  for (let a = 0; a < 360; a += 30) {
    ticks.append(svgElement("line", { x1: 0, y1: -100, x2: 0, y2: -90, transform: `rotate(${a})` }));
  }
  await loadParams();
  follow();
}

document.addEventListener("DOMContentLoaded", start);
