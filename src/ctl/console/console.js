// The tuning console's page: builds a control of the right kind for each
// parameter from what the server says of it, follows the live stream, keeps
// the session's changes (undo, reset, the session log), draws filters and
// handles profiles. The server checks every value; the page only converts
// what it shows (dB, slider positions) into the value it sends.
"use strict";

const state = {
  device: -1,       // id of the device shown
  devices: [],
  keep: null,       // {path, allowed, why} of "Keep as the plug-in profile"
  params: [],       // as /api/params gives them
  values: {},       // name -> the latest value read from the device
  connected: false,
  events: null,     // the AbortController of the live stream
  trace: [],        // [seconds, AGC gain] of the last 60 s
  history: {},      // name -> values before each change made here, the latest last
  original: {},     // name -> the value before the first change of the session
  order: [],        // names in the order of their first change
  log: [],          // {time, name, from, to, how}
  busy: Promise.resolve(),  // writes go one after the other
};

const TRACE_SECONDS = 60;
const SLIDER_STEPS = 1000;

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

// The shortest decimal text of the single-precision value nearest to `x`,
// as the server prints values: what the page sends reads back as the float
// it shows.
function floatText(x) {
  const v = Math.fround(x);
  if (!Number.isFinite(v)) return String(v);
  for (let digits = 1; digits <= 9; ++digits) {
    const t = String(Number(v.toPrecision(digits)));
    if (Math.fround(Number(t)) === v) return t;
  }
  return String(v);
}

function paramOf(name) { return state.params.find((q) => q.name === name); }
function sameValue(p, a, b) {
  if (a === null || b === null || a === undefined || b === undefined) return false;
  return p.type === "int" ? Number(a) === Number(b) : Math.fround(Number(a)) === Math.fround(Number(b));
}

// dB of a value and back, by the parameter's scale.
function dbFactor(p) { return p.db === "power" ? 10 : 20; }
function toDb(p, value) { return dbFactor(p) * Math.log10(Number(value)); }
function dbText(p, value) {
  const db = toDb(p, value);
  if (db === -Infinity) return "-inf";
  return Number.isFinite(db) ? String(Number(db.toFixed(2))) : "";
}

// A float slider's positions: logarithmic where the range spans two decades
// or more, else linear. The ends are the bounds themselves.
function logScale(p) {
  return p.type === "float" && Number(p.min) > 0 && Number(p.max) / Number(p.min) >= 100;
}
function positionOf(p, value) {
  const v = Number(value), lo = Number(p.min), hi = Number(p.max);
  const f = logScale(p) ? (Math.log10(v) - Math.log10(lo)) / (Math.log10(hi) - Math.log10(lo))
                        : (v - lo) / (hi - lo);
  return Math.round(Math.min(1, Math.max(0, f)) * SLIDER_STEPS);
}
function valueAt(p, position) {
  if (position <= 0) return p.min;
  if (position >= SLIDER_STEPS) return p.max;
  const lo = Number(p.min), hi = Number(p.max), f = position / SLIDER_STEPS;
  if (logScale(p)) {
    const v = Math.pow(10, Math.log10(lo) + f * (Math.log10(hi) - Math.log10(lo)));
    return floatText(Number(v.toPrecision(3)));
  }
  const step = (hi - lo) / SLIDER_STEPS;
  const decimals = Math.max(0, -Math.floor(Math.log10(step)));
  return floatText(Number((lo + f * (hi - lo)).toFixed(decimals)));
}

function announce(text) { $("#session-result").textContent = text; }

function showReason(name, text) {
  const r = document.getElementById("reason-" + name);
  if (r) r.textContent = text || "";
  for (const f of document.querySelectorAll(`[data-row="${name}"] input:not([type=range])`)) {
    if (text) f.setAttribute("aria-invalid", "true"); else f.removeAttribute("aria-invalid");
  }
}

// Every control of `name` follows the value read from the device, except
// the one being edited (and, with `keepField`, the number field, which then
// holds a refused text beside its reason).
function showValue(name, text, keepField = false) {
  const p = paramOf(name);
  if (!p) return;
  if (p.access !== "write-only") state.values[name] = text;
  for (const e of document.querySelectorAll(`[data-value="${name}"]`)) e.textContent = text ?? "NA";
  const label = $(`[data-choice="${name}"]`);
  const choice = p.choices.find((c) => c.value === text);
  if (label) label.textContent = choice ? choice.label : "";
  if (text === null || text === undefined || p.access === "write-only") return;
  const idle = (e) => e && document.activeElement !== e;
  const field = $(`[data-param="${name}"]`);
  if (idle(field) && !keepField) field.value = text;
  const slider = $(`[data-slider="${name}"]`);
  if (idle(slider)) slider.value = p.type === "int" ? text : positionOf(p, text);
  const sw = $(`[data-switch="${name}"]`);
  if (sw) { sw.checked = text === "1"; sw.setAttribute("aria-checked", String(sw.checked)); }
  const select = $(`[data-select="${name}"]`);
  if (idle(select)) select.value = text;
  const db = $(`[data-db="${name}"]`);
  if (idle(db)) db.value = dbText(p, text);
  refreshButtons();
}

// One write; the server checks the value and answers with the read-back.
// `how` is what the session log calls it ("set", "undo", "reset"); undo
// writes take no new undo step.
function send(p, text, how = "set") {
  const job = state.busy.then(() => write(p, text, how));
  state.busy = job.catch(() => {});
  return job;
}

async function write(p, text, how) {
  if (!state.connected) return false;
  const before = state.values[p.name];
  const { body } = await postJson("/api/set", { device: state.device, name: p.name, value: text });
  if (!body.ok) {
    showReason(p.name, body.error);
    // The other controls go back to what the device holds; the field keeps
    // the refused text, marked, with the reason.
    if (before !== undefined) showValue(p.name, before, true);
    return false;
  }
  showReason(p.name, body.error || "");
  const after = p.access === "write-only" ? body.written : body.value;
  if (p.access === "write-only") {
    for (const e of document.querySelectorAll(`[data-value="${p.name}"]`)) e.textContent = "sent " + body.written;
  } else {
    showValue(p.name, body.value);
  }
  if (p.access !== "write-only" && before !== undefined && before !== null) {
    if (!(p.name in state.original)) { state.original[p.name] = before; state.order.push(p.name); }
    if (how === "set" || how === "reset") (state.history[p.name] ||= []).push(before);
  }
  logChange(p.name, p.access === "write-only" ? null : before, after, how);
  refreshButtons();
  return true;
}

function logChange(name, from, to, how) {
  const time = new Date().toISOString().slice(11, 19);
  state.log.push({ time, name, from, to, how });
  $("#session-log").append(element("li", {
    text: `${time} ${how} ${name} ${from === null || from === undefined ? "?" : from} → ${to}` }));
  announce(`${name} is ${to}`);
}

function undoOne(p) {
  const stack = state.history[p.name];
  if (!stack || !stack.length) return;
  send(p, stack.pop(), "undo");
}

async function undoSession() {
  // The first value of each parameter changed here, latest change first.
  const names = [...state.order].reverse().filter((n) =>
    !sameValue(paramOf(n), state.values[n], state.original[n]));
  for (const n of names) await send(paramOf(n), state.original[n], "undo");
  for (const n of state.order) state.history[n] = [];
  announce(names.length ? `undid the session: ${names.length} value${names.length === 1 ? "" : "s"} written back`
                        : "nothing to undo");
  refreshButtons();
}

function resettable(p) { return p.default !== null && p.access === "read-write"; }
function offDefault(p) { return resettable(p) && state.values[p.name] !== null &&
                                !sameValue(p, state.values[p.name], p.default); }

function confirmDialog(text) {
  const d = $("#confirm");
  $("#confirm-text").textContent = text;
  return new Promise((done) => {
    const finish = (ok) => { d.close(); done(ok); };
    $("#confirm-ok").onclick = () => finish(true);
    $("#confirm-cancel").onclick = () => finish(false);
    d.oncancel = () => done(false);
    d.showModal();
  });
}

async function resetAll() {
  const targets = state.params.filter(offDefault);
  if (!targets.length) { announce("every value with a default is at it"); return; }
  const n = targets.length;
  if (!await confirmDialog(`Reset ${n} value${n === 1 ? "" : "s"} to ${n === 1 ? "its" : "their"} default?`)) {
    announce("nothing was reset");
    return;
  }
  for (const p of targets) await send(p, p.default, "reset");
  announce(`reset ${n} value${n === 1 ? "" : "s"} to default`);
}

async function keep() {
  const { body } = await postJson("/api/profile/keep", { device: state.device });
  announce(body.ok ? `kept the device's values as the plug-in profile ${body.path}` : body.error);
}

// The session as a profile: the section of the device's type with the last
// value of each parameter changed here, after the changes as comments.
function sessionProfile() {
  const d = state.devices.find((x) => x.id === state.device);
  const lines = [`# afetune console session, ${d ? `${d.type} ${d.location} firmware ${d.firmware}` : ""}`];
  for (const e of state.log) lines.push(`# ${e.time} ${e.how} ${e.name} ${e.from ?? "?"} -> ${e.to}`);
  lines.push(`[${d ? d.section : ""}]`);
  const last = {};
  for (const e of state.log) last[e.name] = e.to;
  for (const [name, value] of Object.entries(last)) lines.push(`${name} = ${value}`);
  return lines.join("\n") + "\n";
}

function refreshButtons() {
  const on = state.connected;
  for (const b of document.querySelectorAll("[data-undo]")) {
    b.disabled = !on || !(state.history[b.dataset.undo] || []).length;
  }
  for (const b of document.querySelectorAll("[data-reset]")) {
    b.disabled = !on || !offDefault(paramOf(b.dataset.reset));
  }
  $("#session-undo").disabled = !on || !state.order.some((n) =>
    !sameValue(paramOf(n), state.values[n], state.original[n]));
  $("#reset-all").disabled = !on || !state.params.some(offDefault);
  const keepOk = on && state.keep && state.keep.allowed;
  $("#keep").disabled = !keepOk;
  $("#keep-why").textContent = state.keep && !state.keep.allowed
    ? `Keeping is off: ${state.keep.why}.` : (state.keep ? `Keeps to ${state.keep.path}.` : "");
  $("#session-download").disabled = !state.log.length;
  $("#profile-download").disabled = !on;
}

function idOf(p, what) { return `${what}-${p.name}`; }

function controlOf(p) {
  const cell = element("div", { class: "control" });
  const value = element("span", { class: "value", "data-value": p.name, text: p.value ?? "" });
  const choice = element("span", { class: "choice", "data-choice": p.name });
  const reason = element("span", { class: "reason", id: idOf(p, "reason"), "data-reason": p.name,
                                         "aria-live": "polite" });
  const labelled = (e, text) => { e.setAttribute("aria-label", text); return e; };
  if (p.access === "read-only") {
    cell.append(value, choice);
    return cell;
  }
  const field = labelled(element("input", { class: "number", type: "text", "data-param": p.name,
                                             id: idOf(p, "field"), autocomplete: "off",
                                             "aria-describedby": idOf(p, "reason") }),
                         `${p.name} value`);
  if (p.access === "write-only") {
    const button = element("button", { type: "button", "data-send": p.name, text: "send" });
    button.addEventListener("click", () => send(p, field.value));
    field.addEventListener("keydown", (e) => { if (e.key === "Enter") send(p, field.value); });
    cell.append(field, button, value);
  } else {
    if (p.choices.length === 2 && p.choices[0].label === "OFF" && p.choices[1].label === "ON") {
      const sw = element("input", { type: "checkbox", role: "switch", "data-switch": p.name,
                                    id: idOf(p, "switch") });
      sw.addEventListener("change", () => send(p, sw.checked ? "1" : "0"));
      cell.append(element("label", { class: "switch", for: idOf(p, "switch") }, sw, `${p.name} ON`));
    } else if (p.choices.length) {
      const select = labelled(element("select", { "data-select": p.name }), `${p.name} choice`);
      for (const c of p.choices) select.append(element("option", { value: c.value, text: `${c.value}: ${c.label}` }));
      select.addEventListener("change", () => send(p, select.value));
      cell.append(select);
    } else {
      const slider = labelled(element("input", { type: "range", "data-slider": p.name }), `${p.name} slider`);
      if (p.type === "int") {
        Object.assign(slider, { min: p.min, max: p.max, step: 1 });
        slider.addEventListener("input", () => { field.value = slider.value; });
        slider.addEventListener("change", () => send(p, slider.value));
      } else {
        Object.assign(slider, { min: 0, max: SLIDER_STEPS, step: 1 });
        slider.dataset.scale = logScale(p) ? "log" : "linear";
        slider.addEventListener("input", () => { field.value = valueAt(p, Number(slider.value)); });
        // One write when the slider is let go, not one per step of the drag.
        slider.addEventListener("change", () => send(p, valueAt(p, Number(slider.value))));
      }
      cell.append(slider);
    }
    // An emptied field is not a value yet.
    field.addEventListener("change", () => { if (field.value.trim() !== "") send(p, field.value.trim()); });
    cell.append(field);
    if (p.db) {
      const db = labelled(element("input", { class: "db", type: "text", "data-db": p.name,
                                              autocomplete: "off", "aria-describedby": idOf(p, "reason") }),
                          `${p.name} in ${p.db_unit}`);
      db.addEventListener("change", () => {
        const t = db.value.trim();
        const x = /^-inf$/i.test(t) ? -Infinity : (/^[+-]?[0-9]*\.?[0-9]+$/.test(t) ? Number(t) : NaN);
        if (Number.isNaN(x)) { showReason(p.name, `${p.name}: '${t}' is not a number of ${p.db_unit}`); return; }
        send(p, floatText(Math.pow(10, x / dbFactor(p))));
      });
      cell.append(db, element("span", { class: "unit", text: p.db_unit }));
    } else if (p.unit) {
      cell.append(element("span", { class: "unit", text: p.unit }));
    }
    cell.append(element("span", { class: "readback", text: "read " }, value), choice);
    const undo = element("button", { type: "button", class: "small", "data-undo": p.name, text: "Undo",
                                     "aria-label": `undo the last change of ${p.name}` });
    undo.addEventListener("click", () => undoOne(p));
    cell.append(undo);
    if (resettable(p)) {
      const reset = element("button", { type: "button", class: "small", "data-reset": p.name,
                                        text: "Default", "aria-label": `reset ${p.name} to its default ${p.default}` });
      reset.addEventListener("click", () => { if (offDefault(p)) send(p, p.default, "reset"); });
      cell.append(reset);
    }
  }
  cell.append(reason);
  return cell;
}

function rangeText(p) {
  let t = `${p.min} … ${p.max}`;
  if (p.db) t += ` (${dbText(p, p.min)} … ${dbText(p, p.max)} ${p.db_unit})`;
  else if (p.unit) t += " " + p.unit;
  return t;
}

function buildParams(data) {
  const root = $("#params");
  const sections = [];
  for (const g of data.groups) {
    const rows = data.params.filter((p) => p.group === g.id);
    if (rows.length === 0) continue;
    const section = element("section", { class: "group", "data-group": g.id, "aria-labelledby": "group-" + g.id },
                            element("h2", { id: "group-" + g.id, text: g.title }));
    for (const p of rows) {
      const facts = [p.type, rangeText(p), p.access];
      if (p.default !== null) facts.push(`default ${p.default}` + (p.db ? ` (${dbText(p, p.default)} ${p.db_unit})` : ""));
      section.append(element("div", { class: "param", "data-row": p.name },
        element("div", {},
          element("div", { class: "label", text: p.label }),
          element("div", { class: "name", text: p.name }),
          element("div", { class: "meta", text: facts.join(" · ") })),
        controlOf(p),
        element("div", { class: "help", text: p.help })));
    }
    sections.push(section);
  }
  root.replaceChildren(...sections);
  for (const p of data.params) showValue(p.name, p.value);
}

function setConnected(connected) {
  state.connected = connected;
  const s = $("#device-state");
  s.textContent = connected ? "connected" : "disconnected";
  s.className = "state" + (connected ? " connected" : "");
  document.body.classList.toggle("disconnected", !connected);
  for (const e of document.querySelectorAll("#params input, #params select, #params button, #profiles button, #filters button, #profiles input")) {
    e.disabled = !connected;
  }
  if (!connected) {
    // Nothing shown as live once the device has gone.
    for (const e of document.querySelectorAll("[data-live]")) e.textContent = "–";
    $("#agc-db").textContent = "–";
    $("#lamp").classList.remove("on");
    $("#needle").removeAttribute("transform");
  }
  refreshButtons();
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
  const style = getComputedStyle(document.documentElement);
  c.font = `${Math.round(12 * ratio)}px sans-serif`;
  c.clearRect(0, 0, w, h);
  c.strokeStyle = style.getPropertyValue("--line");
  c.beginPath();
  for (let i = 1; i < 4; ++i) { c.moveTo((w * i) / 4, 0); c.lineTo((w * i) / 4, h); }
  c.stroke();
  if (state.trace.length < 2) return;
  const now = state.trace[state.trace.length - 1][0];
  let lo = Infinity, hi = -Infinity;
  for (const [, v] of state.trace) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  if (hi - lo < 1e-6) { hi += 1; lo -= 1; }
  c.strokeStyle = style.getPropertyValue("--accent");
  c.lineWidth = 2 * ratio;
  c.beginPath();
  state.trace.forEach(([t, v], i) => {
    const x = w - ((now - t) / TRACE_SECONDS) * w;
    const y = h - 8 * ratio - ((v - lo) / (hi - lo)) * (h - 24 * ratio);
    if (i === 0) c.moveTo(x, y); else c.lineTo(x, y);
  });
  c.stroke();
  c.fillStyle = style.getPropertyValue("--muted");
  c.fillText(floatText(hi), 4, 14 * ratio);
  c.fillText(floatText(lo), 4, h - 4);
}

function onSample(sample) {
  const connected = sample.state === "connected";
  if (connected && !state.connected) {
    // The device is back: its values may have changed while it was away.
    loadParams();
    loadDevices();
  }
  if (!connected) {
    if (state.connected) loadDevices();
    setConnected(false);
    return;
  }
  for (const [name, text] of Object.entries(sample.values)) {
    for (const e of document.querySelectorAll(`[data-live="${name}"]`)) e.textContent = text ?? "NA";
    if (paramOf(name)) showValue(name, text);
  }
  const v = sample.values;
  if (v.DOAANGLE !== undefined && v.DOAANGLE !== null) drawCompass(Number(v.DOAANGLE));
  if (v.VOICEACTIVITY !== undefined) $("#lamp").classList.toggle("on", v.VOICEACTIVITY === "1");
  if (v.AGCGAIN !== undefined && v.AGCGAIN !== null) {
    const p = paramOf("AGCGAIN");
    if (p && p.db) $("#agc-db").textContent = dbText(p, v.AGCGAIN);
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
async function downloadProfile() {
  const r = await api("/api/profile?device=" + state.device);
  if (!r.ok) { report([["bad", "the download failed (HTTP " + r.status + ")"]]); return; }
  saveFile(await r.blob(), "afetune-profile.ini");
}

// Hands `blob` to the browser's download as a file called `name`.
function saveFile(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = element("a", { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function loadDevices() {
  const { body } = await getJson("/api/devices");
  state.devices = body.devices;
  state.keep = body.keep;
  if (state.device < 0) state.device = body.preselected;
  const picker = $("#device-picker");
  picker.replaceChildren(...body.devices.map((d) =>
    element("option", { value: d.id, text: `${d.location} ${d.type} ${d.firmware}` +
                                           (d.state === "connected" ? "" : " (disconnected)") })));
  picker.value = state.device;
  const d = body.devices.find((x) => x.id === state.device);
  if (d) $("#device-ident").textContent = `bus ${d.bus} device ${d.device}, ${d.type}, firmware ${d.firmware}`;
  refreshButtons();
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
    svg.append(svgElement("polyline", { points, class: `series-${k % 4}`, "data-series": s.column }));
    label(s.legend, { x: W - R - 240, y: T + 16 * (k + 1), class: `series-${k % 4} legend` });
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
  for (const row of document.querySelectorAll(".differs")) row.classList.remove("differs");
  for (const e of document.querySelectorAll(".profile-value")) e.remove();
  const lines = (body.errors || []).map((e) => ["bad", e.text]);
  if (body.error) lines.push(["bad", body.error]);
  if (body.ok) {
    lines.push(["", `${body.differences.length} difference${body.differences.length === 1 ? "" : "s"} from ${f.name}`]);
    for (const d of body.differences) {
      lines.push(["", `${d.name}: device ${d.device}, profile ${d.profile}`]);
      const row = $(`[data-row="${d.name}"]`);
      if (row) {
        row.classList.add("differs");
        $(".control", row).append(element("span", { class: "profile-value", text: "profile " + d.profile }));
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
  $("#session-undo").addEventListener("click", undoSession);
  $("#reset-all").addEventListener("click", resetAll);
  $("#keep").addEventListener("click", keep);
  $("#session-download").addEventListener("click", () =>
    saveFile(new Blob([sessionProfile()], { type: "text/plain" }), "afetune-session.ini"));
  const ticks = $("#compass .ticks");
  for (let a = 0; a < 360; a += 30) {
    ticks.append(svgElement("line", { x1: 0, y1: -100, x2: 0, y2: -90, transform: `rotate(${a})` }));
  }
  await loadParams();
  follow();
}

document.addEventListener("DOMContentLoaded", start);
