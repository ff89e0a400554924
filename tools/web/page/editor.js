// strokecut's browser editor: paints strokes (and at most one box around the object) over a
// photo held by the server, shows the live preview the server computes after each change, runs
// the three methods at full size with progress and shows, compares and downloads the results.
// Strokes and the box travel in the batch tool's strokes format.
"use strict";

const $ = (id) => document.getElementById(id);
const canvas = $("canvas");
const context = canvas.getContext("2d");

const PREVIEW_DELAY_MS = 50;  // kPageDelayMs in bench/web/bench_preview.cpp
const PREVIEW_RETRY_MS = 1000;  // while the server is busy with another segmentation
const POLL_MS = 150;
const BOX_ALONE_NOTE = "The box alone: the preview and Run give the refined method; single-scale " +
  "and coarse-to-fine need foreground strokes too (f).";
const METHODS = [
  { key: "single-scale", title: "Single-scale" },
  { key: "coarse-to-fine", title: "Coarse-to-fine" },
  { key: "refined", title: "Refined" },
];

const state = {
  session: null,        // {session, width, height, name}
  photo: null,          // ImageBitmap of the server's photo
  photoPixels: null,    // its ImageData, for the result views
  strokes: [],          // {foreground, radius, points: [[x, y], ...]}
  seedBox: null,        // {x, y, width, height} in photo pixels: everything outside is background
  undo: [],             // actions: {kind: "add", stroke} or {kind: "replace", before, after}
  redo: [],             //   (before and after: {strokes, seedBox})
  current: null,        // the stroke being painted
  tool: "brush",        // "brush" paints strokes; "box" drags the box (once, then the brush)
  dragBox: null,        // {from: [x, y], to: [x, y]} photo pixels while a box is dragged
  foreground: true,
  radius: 4,
  maxRadius: 200,
  zoom: 1, panX: 0, panY: 0,
  fitted: false,        // the view shows the whole photo and refits when its box changes
  box: null,            // the canvas's box on the page when the view was last laid out
  pointer: null,        // last pointer position on the canvas, CSS pixels
  panning: null,        // {x, y, panX, panY} while a pan drag lasts
  spaceHeld: false,
  preview: null,        // canvas with the dimming overlay of the last preview
  previewTimer: 0,
  previewAbort: null,
  running: false,
  results: new Map(),   // method key -> {mask: Uint8Array, seconds}
  resultStrokes: null,  // the strokes the shown results came from (strokesText, and the list)
};

// ---------------------------------------------------------------- messages

let messageTimer = 0;
function say(text, kind = "info") {
  const box = $("message");
  clearTimeout(messageTimer);
  box.textContent = text;
  box.className = kind;
  box.hidden = false;
  if (kind === "info") messageTimer = setTimeout(() => (box.hidden = true), 6000);
}
function unsay() { $("message").hidden = true; }

async function errorText(response) {
  try {
    const body = await response.json();
    if (body.error) return body.error;
  } catch (_) { /* not JSON */ }
  return `the server answered ${response.status} ${response.statusText}`;
}

// ---------------------------------------------------------------- strokes

function strokesText(strokes = state.strokes, box = state.seedBox) {
  const boxLine = box ? `box ${box.x},${box.y},${box.width},${box.height}\n` : "";
  return boxLine + strokes.map((s) => {
    const head = (s.foreground ? "fg" : "bg") + (s.radius !== 1 ? ` radius=${s.radius}` : "");
    // A click is one point; the painting stamps only segments, so it goes as a point to itself.
    const points = s.points.length === 1 ? [s.points[0], s.points[0]] : s.points;
    return head + " " + points.map(([x, y]) => `${x},${y}`).join(" ");
  }).join("\n") + (strokes.length ? "\n" : "");
}

// The classes the strokes and the box seed (the box's outside is background), and whether the
// box is all the background there is with no foreground: then only the refined method can cut.
function hasClasses() {
  const fg = state.strokes.some((s) => s.foreground);
  return {
    fg,
    bg: state.seedBox !== null || state.strokes.some((s) => !s.foreground),
    boxAlone: state.seedBox !== null && !fg,
  };
}

const snapshot = () => ({ strokes: state.strokes.slice(), seedBox: state.seedBox });
function restore(shot) {
  state.strokes = shot.strokes.slice();
  state.seedBox = shot.seedBox;
}
function apply(action) {
  if (action.kind === "add") state.strokes.push(action.stroke);
  else restore(action.after);
}
function revert(action) {
  if (action.kind === "add") state.strokes.pop();
  else restore(action.before);
}
function perform(action) {
  apply(action);
  state.undo.push(action);
  state.redo = [];
  strokesChanged();
}
// Moves the last action of one history to the other, undoing or redoing it on the way.
function shiftHistory(from, to, step) {
  const action = from.pop();
  if (!action) return;
  step(action);
  to.push(action);
  strokesChanged();
}
const undo = () => shiftHistory(state.undo, state.redo, revert);
const redo = () => shiftHistory(state.redo, state.undo, apply);
function clearStrokes() {
  if (hasSeeds()) perform({ kind: "replace", before: snapshot(), after: { strokes: [], seedBox: null } });
}
const hasSeeds = () => state.strokes.length > 0 || state.seedBox !== null;

function strokesChanged() {
  document.body.dataset.strokes = String(state.strokes.length);
  markResults();
  updateButtons();
  schedulePreview();
  draw();
}

function updateButtons() {
  const open = state.session !== null;
  $("undo-button").disabled = !state.undo.length;
  $("redo-button").disabled = !state.redo.length;
  $("clear-button").disabled = !hasSeeds();
  $("save-strokes").disabled = !hasSeeds();
  $("run-button").disabled = !open || state.running;
  $("sample-button").disabled = !state.sampleOffered;
  $("class-fg").classList.toggle("active", state.foreground);
  $("class-bg").classList.toggle("active", !state.foreground);
  $("box-tool").classList.toggle("active", state.tool === "box");
  $("brush-size").value = String(Math.min(state.radius, 60));
  $("brush-value").textContent = String(state.radius);
}

function strokeCount(strokes, box) {
  const fg = strokes.filter((s) => s.foreground).length, bg = strokes.length - fg;
  return `${strokes.length} stroke${strokes.length === 1 ? "" : "s"} (${fg} blue, ${bg} red)` +
    (box ? " and a box" : "");
}

// Results of other strokes than those on the photo stay on screen, marked out of date with the
// strokes they came from, until the next run (undoing back to those strokes makes them current).
function markResults() {
  const shown = state.resultStrokes;
  const stale = shown !== null && shown.text !== strokesText();
  document.body.dataset.results = shown === null ? "none" : stale ? "stale" : "current";
  $("results").classList.toggle("stale", stale);
  $("results-stale").hidden = !stale;
  if (stale) {
    $("results-stale").textContent = `out of date: from ${strokeCount(shown.strokes, shown.seedBox)}; Run (r) again`;
  }
}

function setClass(foreground) {
  state.foreground = foreground;
  state.tool = "brush";
  updateButtons();
  draw();
}

function toggleBoxTool() {
  if (state.dragBox) return;
  state.tool = state.tool === "box" ? "brush" : "box";
  if (state.tool === "box") say("Drag a rectangle around the object: everything outside it becomes background.");
  updateButtons();
  draw();
}

// The rectangle of photo pixels between two corners, both included, clipped to the photo; null
// when nothing of it lies on the photo.
function boxBetween([x0, y0], [x1, y1]) {
  const { width, height } = state.session;
  const left = Math.max(0, Math.min(x0, x1)), top = Math.max(0, Math.min(y0, y1));
  const right = Math.min(width, Math.max(x0, x1) + 1), bottom = Math.min(height, Math.max(y0, y1) + 1);
  if (right <= left || bottom <= top) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

function setRadius(radius) {
  state.radius = Math.max(1, Math.min(state.maxRadius, Math.round(radius)));
  updateButtons();
  draw();
}

// ---------------------------------------------------------------- view: zoom, pan, drawing

// Lays the view out again for the canvas's box as it is now: the drawing buffer takes the box's
// size in device pixels, so that what is drawn is what lies under the pointer. A fitted photo is
// fitted again; otherwise the photo keeps its place on the page (a bar above that comes or goes
// does not move it), and while a stroke or a pan lasts the refit waits for its end.
function layOut() {
  const ratio = window.devicePixelRatio || 1;
  const box = canvas.getBoundingClientRect();
  const width = Math.max(1, Math.round(box.width * ratio)), height = Math.max(1, Math.round(box.height * ratio));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const busy = state.current !== null || state.panning !== null || state.dragBox !== null;
  if (state.fitted && !busy) {
    fitPhoto();
  } else if (state.box) {
    state.panX += state.box.left - box.left;
    state.panY += state.box.top - box.top;
  }
  state.box = { left: box.left, top: box.top };
  drawNow();  // at once: a buffer resized is blank until drawn
}
new ResizeObserver(layOut).observe(canvas);

function fitPhoto() {
  if (!state.session) return;
  const { width, height } = canvas.getBoundingClientRect();
  state.zoom = Math.min(width / state.session.width, height / state.session.height) * 0.97;
  state.panX = (width - state.session.width * state.zoom) / 2;
  state.panY = (height - state.session.height * state.zoom) / 2;
  state.fitted = true;
  draw();
}

function zoomTo(zoom, x, y) {
  zoom = Math.max(0.05, Math.min(32, zoom));
  state.panX = x - (x - state.panX) * (zoom / state.zoom);
  state.panY = y - (y - state.panY) * (zoom / state.zoom);
  state.zoom = zoom;
  state.fitted = false;
  draw();
}
const zoomAt = (factor, x, y) => zoomTo(state.zoom * factor, x, y);
const zoomAtCentre = (zoom) => zoomTo(zoom, canvas.clientWidth / 2, canvas.clientHeight / 2);

// A pointer event's position on the canvas in CSS pixels, from the canvas's box as it is now.
function canvasPoint(e) {
  const box = canvas.getBoundingClientRect();
  return [e.clientX - box.left, e.clientY - box.top];
}

function toPhoto([x, y]) {
  return [Math.floor((x - state.panX) / state.zoom), Math.floor((y - state.panY) / state.zoom)];
}

function strokePath(stroke) {
  context.beginPath();
  const [x0, y0] = stroke.points[0];
  context.moveTo(x0 + 0.5, y0 + 0.5);
  for (const [x, y] of stroke.points) context.lineTo(x + 0.5, y + 0.5);
  if (stroke.points.length === 1) context.lineTo(x0 + 0.5, y0 + 0.5);
}

let drawPending = false;
function draw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    drawNow();
  });
}

function drawNow() {
  const ratio = window.devicePixelRatio || 1;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  $("placeholder").hidden = state.session !== null;
  if (!state.photo) return;
  context.setTransform(ratio * state.zoom, 0, 0, ratio * state.zoom, ratio * state.panX, ratio * state.panY);
  context.imageSmoothingEnabled = state.zoom < 1;
  context.drawImage(state.photo, 0, 0);
  if (state.preview && $("preview-toggle").checked) context.drawImage(state.preview, 0, 0);
  const dragged = state.dragBox && boxBetween(state.dragBox.from, state.dragBox.to);
  if (dragged || state.seedBox) drawBox(dragged || state.seedBox, ratio, dragged !== null);
  context.lineCap = "round";
  context.lineJoin = "round";
  const all = state.current ? state.strokes.concat([state.current]) : state.strokes;
  for (const stroke of all) {
    context.strokeStyle = stroke.foreground ? "#0000ff" : "#ff0000";
    context.lineWidth = 2 * stroke.radius + 1;
    strokePath(stroke);
    context.stroke();
  }
  if (state.pointer && !state.panning && state.tool === "box") {
    // The box tool: cross hairs.
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    const [px, py] = state.pointer;
    context.beginPath();
    context.moveTo(px - 10, py); context.lineTo(px + 10, py);
    context.moveTo(px, py - 10); context.lineTo(px, py + 10);
    context.lineWidth = 3;
    context.strokeStyle = "rgba(255,255,255,0.8)";
    context.stroke();
    context.lineWidth = 1.5;
    context.strokeStyle = "#ff4d4d";
    context.stroke();
  } else if (state.pointer && !state.panning) {
    // The brush: a circle of its radius in photo pixels, in the class colour.
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    const r = Math.max(2, (state.radius + 0.5) * state.zoom);
    context.beginPath();
    context.arc(state.pointer[0], state.pointer[1], r, 0, 2 * Math.PI);
    context.lineWidth = 3;
    context.strokeStyle = "rgba(255,255,255,0.8)";
    context.stroke();
    context.lineWidth = 1.5;
    context.strokeStyle = state.foreground ? "#4d6bff" : "#ff4d4d";
    context.stroke();
  }
  const { width, height, name } = state.session;
  const box = state.seedBox;
  $("status-line").textContent = `${name} · ${width} x ${height} · ${Math.round(state.zoom * 100)}% · ` +
    `${state.strokes.length} stroke${state.strokes.length === 1 ? "" : "s"}` +
    (box ? ` · box ${box.width} x ${box.height} at ${box.x},${box.y}` : "");
}

// The box on the photo (drawn in photo coordinates): its outside dimmed lightly, a background
// (red) outline; dashed while it is dragged.
function drawBox(box, ratio, dragging) {
  const { width, height } = state.session;
  context.beginPath();
  context.rect(0, 0, width, height);
  context.rect(box.x, box.y, box.width, box.height);
  context.fillStyle = "rgba(0,0,0,0.3)";
  context.fill("evenodd");
  context.setLineDash(dragging ? [6 / state.zoom, 4 / state.zoom] : []);
  context.lineWidth = 2 / state.zoom;
  context.strokeStyle = "#ff0000";
  context.strokeRect(box.x, box.y, box.width, box.height);
  context.setLineDash([]);
}

// ---------------------------------------------------------------- pointer and keys

canvas.addEventListener("contextmenu", (e) => e.preventDefault());

canvas.addEventListener("pointerdown", (e) => {
  if (!state.session) return;
  canvas.setPointerCapture(e.pointerId);
  const [x, y] = canvasPoint(e);
  if (e.button === 1 || e.button === 2 || (e.button === 0 && state.spaceHeld)) {
    // Pans follow the pointer on the page, so that a box that moves meanwhile does not jerk them.
    state.panning = { x: e.clientX, y: e.clientY, panX: state.panX, panY: state.panY };
    state.fitted = false;
    return;
  }
  if (e.button !== 0) return;
  if (state.tool === "box") {
    const corner = toPhoto([x, y]);
    state.dragBox = { from: corner, to: corner };
    state.pointer = [x, y];
    draw();
    return;
  }
  state.current = { foreground: state.foreground, radius: state.radius, points: [toPhoto([x, y])] };
  state.pointer = [x, y];
  draw();
});

canvas.addEventListener("pointermove", (e) => {
  state.pointer = canvasPoint(e);
  if (state.panning) {
    state.panX = state.panning.panX + e.clientX - state.panning.x;
    state.panY = state.panning.panY + e.clientY - state.panning.y;
  } else if (state.dragBox) {
    state.dragBox.to = toPhoto(state.pointer);
  } else if (state.current) {
    const point = toPhoto(state.pointer);
    const last = state.current.points[state.current.points.length - 1];
    if (point[0] !== last[0] || point[1] !== last[1]) state.current.points.push(point);
  }
  draw();
});

function endPointer() {
  state.panning = null;
  if (state.fitted) fitPhoto();  // a layout change during the drag is followed now
  if (state.dragBox) return endBox();
  if (!state.current) return;
  const stroke = state.current;
  state.current = null;
  perform({ kind: "add", stroke });
  const { width, height } = state.session;
  const r = stroke.radius, all = (test) => stroke.points.every(test);
  // Entirely to one side of the photo: no stamp reaches it.
  if (all(([x]) => x < -r) || all(([x]) => x >= width + r) || all(([, y]) => y < -r) || all(([, y]) => y >= height + r)) {
    say("That stroke lies outside the photo and paints nothing (Ctrl+Z takes it back).", "warn");
  }
}
// A dragged box replaces the last one (undoable); the brush comes back to correct it.
function endBox() {
  const { from, to } = state.dragBox;
  state.dragBox = null;
  const box = boxBetween(from, to);
  if (!box || box.width < 2 || box.height < 2) {
    draw();
    return say("That box is too small or outside the photo: drag a rectangle around the object.", "warn");
  }
  state.tool = "brush";
  perform({ kind: "replace", before: snapshot(), after: { strokes: state.strokes.slice(), seedBox: box } });
  updateButtons();
}
canvas.addEventListener("pointerup", endPointer);
canvas.addEventListener("pointercancel", endPointer);
canvas.addEventListener("pointerleave", () => { state.pointer = null; draw(); });

canvas.addEventListener("wheel", (e) => {
  e.preventDefault();
  if (e.ctrlKey || e.metaKey) zoomAt(e.deltaY < 0 ? 1.15 : 1 / 1.15, ...canvasPoint(e));
  else setRadius(state.radius + (e.deltaY < 0 ? 1 : -1) * Math.max(1, Math.round(state.radius / 8)));
}, { passive: false });

document.addEventListener("keydown", (e) => {
  if (e.target instanceof HTMLInputElement && e.target.type !== "range" && e.target.type !== "checkbox") return;
  const key = e.key;
  if ((e.ctrlKey || e.metaKey) && key.toLowerCase() === "z") {
    e.preventDefault();
    if (e.shiftKey) redo(); else undo();
    return;
  }
  if ((e.ctrlKey || e.metaKey) && key.toLowerCase() === "y") { e.preventDefault(); redo(); return; }
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  if (key === " ") { state.spaceHeld = true; e.preventDefault(); return; }
  const actions = {
    s: () => setClass(!state.foreground),
    f: () => setClass(true),
    b: () => setClass(false),
    "[": () => setRadius(state.radius - Math.max(1, Math.round(state.radius / 8))),
    "]": () => setRadius(state.radius + Math.max(1, Math.round(state.radius / 8))),
    "+": () => zoomAtCentre(state.zoom * 1.25),
    "=": () => zoomAtCentre(state.zoom * 1.25),
    "-": () => zoomAtCentre(state.zoom * 0.8),
    "0": fitPhoto,
    "1": () => zoomAtCentre(1),
    x: toggleBoxTool,
    r: run,
    "?": toggleHelp,
    h: toggleHelp,
    Escape: () => { if (!$("help").hidden) toggleHelp(); else cancelRun(); },
  };
  const action = actions[key] || actions[key.toLowerCase()];
  if (action) { e.preventDefault(); action(); }
});
document.addEventListener("keyup", (e) => { if (e.key === " ") state.spaceHeld = false; });

function toggleHelp() { $("help").hidden = !$("help").hidden; }

// ---------------------------------------------------------------- photos

// Opens run one after the other may finish out of order; the photo asked for last is the one shown.
let latestOpen = 0;
async function openSession(request, label) {
  const ticket = ++latestOpen;
  say(`Opening ${label}…`);
  let response;
  try {
    response = await fetch(request.url, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: request.body || new Uint8Array(0),
    });
  } catch (error) {
    return say(`Cannot reach the server: ${error.message}`, "error");
  }
  if (response.status !== 201) return say(await errorText(response), "error");
  const session = await response.json();
  const photoResponse = await fetch(`/api/sessions/${session.session}/photo.png`);
  if (!photoResponse.ok) return say(await errorText(photoResponse), "error");
  const photo = await createImageBitmap(await photoResponse.blob());
  if (ticket !== latestOpen) {
    fetch(`/api/sessions/${session.session}`, { method: "DELETE" }).catch(() => {});
    return;
  }
  if (state.session) fetch(`/api/sessions/${state.session.session}`, { method: "DELETE" }).catch(() => {});
  const scratch = new OffscreenCanvas(photo.width, photo.height).getContext("2d");
  scratch.drawImage(photo, 0, 0);
  Object.assign(state, {
    session, photo, photoPixels: scratch.getImageData(0, 0, photo.width, photo.height),
    strokes: [], seedBox: null, undo: [], redo: [], current: null, dragBox: null, tool: "brush",
    preview: null, results: new Map(), running: false,
    resultStrokes: null,
  });
  $("progress").hidden = true;  // the last photo's run says nothing about this one
  $("progress-text").textContent = "";
  document.body.dataset.preview = "none";
  document.body.dataset.run = "idle";
  $("results").hidden = true;
  $("result-cards").replaceChildren();
  fitPhoto();
  strokesChanged();
  say(`${session.name}: ${session.width} x ${session.height}. Paint the object in blue and some background in red.`);
}

function openFile(file) {
  if (!file) return;
  openSession({ url: `/api/sessions?name=${encodeURIComponent(file.name)}`, body: file }, file.name);
}

$("open-file").addEventListener("change", (e) => { openFile(e.target.files[0]); e.target.value = ""; });
$("sample-button").addEventListener("click", () => openSession({ url: "/api/sessions?from=sample" }, "the bundled photo"));

document.addEventListener("dragover", (e) => { e.preventDefault(); document.body.classList.add("dragging"); });
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (e) => {
  e.preventDefault();
  document.body.classList.remove("dragging");
  const file = e.dataTransfer.files[0];
  if (file && /\.txt$/i.test(file.name)) loadStrokesFile(file);
  else openFile(file);
});

// ---------------------------------------------------------------- live preview

function schedulePreview() {
  clearTimeout(state.previewTimer);
  if (state.previewAbort) state.previewAbort.abort();
  state.previewAbort = null;
  const { fg, bg, boxAlone } = hasClasses();
  if (!state.session || ((!fg || !bg) && !boxAlone)) {
    state.preview = null;
    document.body.dataset.preview = "none";
    if (state.session && state.strokes.length) {
      say(fg ? "Now paint some background in red (b) for the preview." : "Now paint the object in blue (f) for the preview.");
    }
    draw();
    return;
  }
  if (boxAlone) say(BOX_ALONE_NOTE);
  document.body.dataset.preview = "pending";
  state.previewTimer = setTimeout(requestPreview, PREVIEW_DELAY_MS);
}

async function requestPreview() {
  const abort = new AbortController();
  state.previewAbort = abort;
  const session = state.session;
  // A newer stroke aborts this preview at any point, its body's reading included.
  try {
    const response = await fetch(`/api/sessions/${session.session}/preview`, {
      method: "POST", body: strokesText(), signal: abort.signal,
      headers: { "Content-Type": "text/plain" },
    });
    if (abort.signal.aborted || state.session !== session) return;
    if (response.status === 409) return;  // a newer preview replaced it
    if (response.status === 503) {  // another segmentation is at work: ask again shortly
      state.previewTimer = setTimeout(requestPreview, PREVIEW_RETRY_MS);
      return;
    }
    if (!response.ok) {
      const text = await errorText(response);
      if (abort.signal.aborted) return;
      document.body.dataset.preview = "none";
      return say(text, "warn");
    }
    const mask = await maskOf(await response.blob());
    if (abort.signal.aborted || state.session !== session) return;
    state.preview = overlayOf(mask, session.width, session.height);
    document.body.dataset.preview = "shown";
    draw();
  } catch (error) {
    if (error.name !== "AbortError" && !abort.signal.aborted) say(`Preview failed: ${error.message}`, "error");
  }
}

// The mask's bytes (one per pixel, 0 or 255) from a PNG blob.
async function maskOf(blob) {
  const bitmap = await createImageBitmap(blob);
  const scratch = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
  scratch.drawImage(bitmap, 0, 0);
  const rgba = scratch.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const mask = new Uint8Array(bitmap.width * bitmap.height);
  for (let i = 0; i < mask.length; ++i) mask[i] = rgba[4 * i];
  return mask;
}

// Dims the background of the preview: dark where the mask says background.
function overlayOf(mask, width, height) {
  const overlay = new OffscreenCanvas(width, height);
  const ctx = overlay.getContext("2d");
  const image = ctx.createImageData(width, height);
  for (let i = 0; i < mask.length; ++i) image.data[4 * i + 3] = mask[i] ? 0 : 150;
  ctx.putImageData(image, 0, 0);
  return overlay;
}

// ---------------------------------------------------------------- full run

function setProgress(fraction, text) {
  $("progress").hidden = false;
  $("progress-fill").style.width = `${Math.round(fraction * 100)}%`;
  $("progress-text").textContent = text;
}

async function run() {
  if (!state.session || state.running) return;
  const { fg, bg, boxAlone } = hasClasses();
  if ((!fg || !bg) && !boxAlone) {
    return say(!fg && !bg ? "No strokes yet: paint the object in blue (f) and some background in red (b), then run."
      : fg ? "Only foreground strokes: paint some background in red (b) too." : "Only background strokes: paint the object in blue (f) too.", "warn");
  }
  const session = state.session;
  const submitted = { text: strokesText(), strokes: state.strokes.slice(), seedBox: state.seedBox };
  const response = await fetch(`/api/sessions/${session.session}/run`, {
    method: "POST", body: submitted.text, headers: { "Content-Type": "text/plain" },
  });
  if (response.status !== 202) return say(await errorText(response), response.status === 409 ? "warn" : "error");
  const started = await response.json();
  state.running = true;
  document.body.dataset.run = "running";
  $("cancel-button").hidden = false;
  updateButtons();
  if (started.warnings.length) say(started.warnings.join("; "), "warn"); else unsay();
  setProgress(0, "starting");
  while (state.session === session) {
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    const poll = await fetch(`/api/sessions/${session.session}/run`).catch(() => null);
    if (!poll || !poll.ok) { say(poll ? await errorText(poll) : "Lost the server", "error"); break; }
    const status = await poll.json();
    setProgress(status.fraction, status.step);
    if (status.state === "running") continue;
    if (status.state === "done") await showResults(session, status, submitted);
    else if (status.state === "cancelled") say("Run cancelled.");
    else say(status.error || "The run failed.", "error");
    document.body.dataset.run = status.state;
    break;
  }
  state.running = false;
  $("cancel-button").hidden = true;
  updateButtons();
}

async function cancelRun() {
  if (!state.running || !state.session) return;
  await fetch(`/api/sessions/${state.session.session}/run`, { method: "DELETE" });
}

$("run-button").addEventListener("click", run);
$("cancel-button").addEventListener("click", cancelRun);

// ---------------------------------------------------------------- results

async function showResults(session, status, submitted) {
  const results = new Map();
  for (const method of status.methods) {
    const response = await fetch(`/api/sessions/${session.session}/results/${method.method}/mask.png`);
    if (!response.ok) return say(await errorText(response), "error");
    results.set(method.method, { mask: await maskOf(await response.blob()), seconds: method.seconds });
  }
  if (state.session !== session) return;
  state.results = results;
  state.resultStrokes = submitted;
  markResults();
  const cards = $("result-cards");
  cards.replaceChildren();
  for (const { key, title } of METHODS) {
    const result = results.get(key);
    if (!result) continue;
    const card = document.createElement("div");
    card.className = "result-card";
    card.dataset.method = key;
    const base = `/api/sessions/${session.session}/results/${key}`;
    const suffix = { "coarse-to-fine": "_blur", refined: "_refined" }[key] || "";
    card.innerHTML = `<h3>${title}<span class="time">${result.seconds.toFixed(2)} s</span></h3><canvas></canvas>
      <div class="downloads"><a id="download-mask-${key}" href="${base}/mask.png" download="result${suffix}_mask.png">mask</a>
      <a id="download-cutout-${key}" href="${base}/cutout.png" download="cutout${suffix}.png">cut-out</a></div>`;
    cards.appendChild(card);
  }
  const opening = $("results").hidden;
  $("results").hidden = false;
  renderResults();
  if (opening) fitPhoto();  // the editor just became narrower
  say("Done: " + METHODS.filter((m) => results.has(m.key)).map((m) => `${m.title.toLowerCase()} ${results.get(m.key).seconds.toFixed(2)} s`).join(", ") + "." +
    (results.has("single-scale") ? "" : " Single-scale and coarse-to-fine need foreground strokes too (f)."));
}

function renderResults() {
  const mode = $("view-mode").value;
  const { width, height } = state.session || {};
  for (const card of document.querySelectorAll(".result-card")) {
    const result = state.results.get(card.dataset.method);
    if (!result) continue;
    const view = card.querySelector("canvas");
    view.width = width;
    view.height = height;
    const ctx = view.getContext("2d");
    const image = ctx.createImageData(width, height);
    const photo = state.photoPixels.data, out = image.data, mask = result.mask;
    for (let i = 0; i < mask.length; ++i) {
      const j = 4 * i;
      const inside = mask[i] !== 0;
      let r = photo[j], g = photo[j + 1], b = photo[j + 2], a = 255;
      if (mode === "dim" && !inside) { r = Math.floor(r / 10); g = Math.floor(g / 10); b = Math.floor(b / 10); }
      if (mode === "cutout" && !inside) a = 0;
      if (mode === "outline" && inside && onEdge(mask, i, width, height)) { r = 255; g = 230; b = 0; }
      out[j] = r; out[j + 1] = g; out[j + 2] = b; out[j + 3] = a;
    }
    ctx.putImageData(image, 0, 0);
  }
}

// Whether pixel i has a 4-neighbour of the other label (pixels outside the photo count as its own).
function onEdge(mask, i, width, height) {
  const x = i % width, y = (i - x) / width, own = mask[i] !== 0;
  const differs = (nx, ny) => nx >= 0 && ny >= 0 && nx < width && ny < height && (mask[ny * width + nx] !== 0) !== own;
  return differs(x + 1, y) || differs(x - 1, y) || differs(x, y + 1) || differs(x, y - 1);
}

$("view-mode").addEventListener("change", renderResults);

// ---------------------------------------------------------------- strokes files

function download(name, blob) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

$("save-strokes").addEventListener("click", () => {
  const header = `# strokecut strokes for ${state.session ? state.session.name : "a photo"}\n`;
  download("strokes.txt", new Blob([header + strokesText()], { type: "text/plain" }));
});

// The strokes and the box of the server's checked text: "box X,Y,W,H" first when there is one,
// then one stroke a line, "fg|bg [radius=N] x,y ...".
function strokesOf(text) {
  let seedBox = null;
  const lines = text.split("\n").filter((line) => line);
  if (lines.length && lines[0].startsWith("box ")) {
    const [x, y, width, height] = lines.shift().slice(4).split(",").map(Number);
    seedBox = { x, y, width, height };
  }
  const strokes = lines.map((line) => {
    const words = line.split(" ");
    const stroke = { foreground: words[0] === "fg", radius: 1, points: [] };
    for (const word of words.slice(1)) {
      if (word.startsWith("radius=")) stroke.radius = Number(word.slice(7));
      else stroke.points.push(word.split(",").map(Number));
    }
    return stroke;
  });
  return { strokes, seedBox };
}

async function loadStrokesFile(file) {
  if (!file) return;
  if (!state.session) return say("Open a photo first, then load its strokes.", "warn");
  const response = await fetch(`/api/sessions/${state.session.session}/strokes`, {
    method: "POST", body: await file.text(), headers: { "Content-Type": "text/plain" },
  });
  if (!response.ok) return say(`${file.name}: ${await errorText(response)}`, "error");
  const parsed = await response.json();
  const loaded = strokesOf(parsed.text);
  perform({ kind: "replace", before: snapshot(), after: loaded });
  const count = loaded.strokes.length;
  if (parsed.warnings.length) say(`${file.name}: ${parsed.warnings.join("; ")}`, "warn");
  else say(`${file.name}: ${count} stroke${count === 1 ? "" : "s"}${loaded.seedBox ? " and a box" : ""} loaded.`);
}

$("load-strokes").addEventListener("change", (e) => { loadStrokesFile(e.target.files[0]); e.target.value = ""; });

// ---------------------------------------------------------------- toolbar, start-up

$("class-fg").addEventListener("click", () => setClass(true));
$("class-bg").addEventListener("click", () => setClass(false));
$("box-tool").addEventListener("click", toggleBoxTool);
$("brush-size").addEventListener("input", (e) => setRadius(Number(e.target.value)));
$("undo-button").addEventListener("click", undo);
$("redo-button").addEventListener("click", redo);
$("clear-button").addEventListener("click", clearStrokes);
$("preview-toggle").addEventListener("change", draw);
$("help-button").addEventListener("click", toggleHelp);
$("help-close").addEventListener("click", toggleHelp);
// Buttons keep no focus, so that keys always reach the editor.
for (const button of document.querySelectorAll("button")) button.addEventListener("mouseup", () => button.blur());

(async function start() {
  updateButtons();
  let info = {};
  try {
    info = await (await fetch("/api/info")).json();
  } catch (error) {
    return say(`Cannot reach the server: ${error.message}`, "error");
  }
  state.sampleOffered = info.sample;
  state.maxRadius = info.max_brush_radius || 200;
  updateButtons();
  if (info.image) openSession({ url: "/api/sessions?from=image" }, info.image);
  else if (info.sample) openSession({ url: "/api/sessions?from=sample" }, "the bundled photo");
  else say("Open a photo (or drop one on the window) to begin.");
})();

// For the end-to-end test and for debugging in the console.
window.strokecutEditor = { state };
