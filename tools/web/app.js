// The zylcam live page. It asks the server for one frame at a time, the next only once the last is
// on the screen, so it always shows the newest frame and nothing queues. Frames arrive as 16-bit
// values; contrast, gamma and the saturated colour are applied here through a look-up table.
'use strict';

const $ = (id) => document.getElementById(id);
const token = new URLSearchParams(location.search).get('token') || '';
const withToken = (path) => path + (token ? (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token) : '');

const state = {
  settings: null, version: -1, controller: false,
  width: 0, height: 0, saturation: 65535, roi: [1, 1, 1, 1], steps: [1, 1], sensor: [0, 0],
  scale: 1, ox: 0, oy: 0, fitted: true,
  frame: null, pending: false, drawn: 0, displayTimes: [], latencies: [],
  lutMin: 0, lutMax: 65535, gamma: 1, lut: null, lutKey: '',
  drag: null, profile: null, region: null, pixelAsked: false, cursor: null,
  received: [],  // [image number, frames the camera had given when it was sent] of the last frames
  delay: 0,  // test hook: ms to wait before asking for the next frame
};
window.zyl = state;

const canvas = $('image');
const ctx = canvas.getContext('2d');
const off = document.createElement('canvas');
const offCtx = off.getContext('2d');
let ws = null;

function send(params) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(new URLSearchParams(params).toString());
}

state.sendRaw = (text) => ws.send(text);  // test hook

function message(text, ok) {
  const m = $('message');
  m.textContent = text;
  m.className = 'small ' + (ok ? 'ok' : 'error');
}

// ---- connection ---------------------------------------------------------------------------------

function connect() {
  ws = new WebSocket(withToken('ws://' + location.host + '/ws'));
  ws.binaryType = 'arraybuffer';
  ws.onmessage = (e) => (typeof e.data === 'string' ? onText(JSON.parse(e.data)) : onFrame(e.data));
  ws.onclose = () => {
    $('control-state').textContent = 'disconnected';
    setTimeout(connect, 1000);
  };
}

function onText(m) {
  switch (m.type) {
  case 'hello':
    state.controller = m.controller;
    applySettings(m.settings, m.version);
    showControl();
    askFrame();
    break;
  case 'settings':
    applySettings(m.settings, m.version);
    break;
  case 'idle':
    state.pending = false;
    askFrame();
    break;
  case 'pixel':
    state.pixelAsked = false;
    if (m.value !== undefined) showCursor(m.x, m.y, m.value, m.image, 'server');
    if (state.wanted && (state.wanted.x !== m.x || state.wanted.y !== m.y)) pointAt(state.wanted.x, state.wanted.y);
    break;
  case 'result':
    message(m.text + (m.restarted ? ` (restarted; no image for ${m.gap_ms.toFixed(0)} ms)` : ''), m.ok);
    send({ op: 'settings' });
    send({ op: 'stats' });
    break;
  case 'stats':
    showRecording(m.stats.recording);
    $('acquisition-error').textContent = m.stats.camera.error ? 'acquisition stopped: ' + m.stats.camera.error : '';
    break;
  case 'control':
    state.controller = m.controller;
    showControl();
    break;
  case 'error':
    message(m.text, false);
    break;
  }
}

function showControl() {
  $('control-state').textContent = state.controller ? 'controlling the camera' : 'view only: another page controls the camera';
  $('take-control').hidden = state.controller;
  for (const el of document.querySelectorAll('#camera-section input, #camera-section select, #camera-section button, #record-section input, #record-section select, #record-section button, input[value=region]'))
    el.disabled = !state.controller;
}

// ---- settings and the form ------------------------------------------------------------------------

function feature(name) {
  return state.settings ? state.settings.features.find((f) => f.name === name) : null;
}

function applySettings(settings, version) {
  state.settings = settings;
  state.version = version;
  const cam = settings.camera;
  $('camera-name').textContent = `port ${cam.port}: ${cam.sensor}`;
  if (cam.width !== state.width || cam.height !== state.height) state.fitted = true;
  state.width = cam.width;
  state.height = cam.height;
  state.saturation = cam.saturation;
  state.steps = [cam.roi_step_x || 1, cam.roi_step_y || 1];
  state.sensor = [cam.sensor_width, cam.sensor_height];
  $('size').textContent = `${cam.width} × ${cam.height}`;
  const roi = feature('roi');
  if (roi && roi.value) {
    state.roi = roi.value.split(' ')[0].split(',').map(Number);
    $('roi-text').textContent = roi.value;
  }
  const exp = feature('exposure');
  if (exp) {
    if (document.activeElement !== $('exposure')) $('exposure').value = (exp.value || '').replace(' ', '');
    $('exposure-limits').textContent = exp.limits ? exp.limits.text : '';
    if (exp.limits) {
      const s = $('exposure-slider');
      s.dataset.min = exp.limits.min;
      s.dataset.max = exp.limits.max;
      s.value = sliderOf(seconds(exp.value), exp.limits.min, exp.limits.max);
    }
  }
  buildForm();
  showControl();
}

const skipInForm = new Set(['roi', 'exposure', 'recording']);

function buildForm() {
  const form = $('features');
  form.textContent = '';
  for (const f of state.settings.features) {
    if (!f.writable || skipInForm.has(f.name)) continue;
    const row = document.createElement('div');
    row.className = 'feature';
    const label = document.createElement('label');
    label.textContent = f.name;
    label.title = f.summary;
    let input;
    const choices = f.limits && f.count === 1 ? f.limits.choices : [];
    if (choices.length) {
      input = document.createElement('select');
      for (const c of choices) input.add(new Option(c, c));
      if (f.value) input.value = f.value.split(' ')[0];
    } else if (f.limits && f.limits.values && f.limits.values.length) {
      input = document.createElement('select');
      for (const v of f.limits.values) input.add(new Option(`${v} ${f.unit}`, String(v)));
      if (f.value) input.value = String(parseInt(f.value, 10));
    } else {
      input = document.createElement('input');
      input.type = 'text';
      input.placeholder = f.syntax;
      // A value as `get` prints it is the form `set` takes, but for KEY=VALUE settings (transfer).
      input.value = f.value && !f.syntax.includes('=') ? f.value.split(' (')[0] : '';
    }
    input.id = 'feature-' + f.name;
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'set';
    button.onclick = () => setFeature(f.name, input.value);
    const value = document.createElement('div');
    value.className = 'value';
    value.textContent = (f.value || f.error || '') + (f.limits && f.limits.text ? ' · ' + f.limits.text : '');
    value.title = f.summary + ' · ' + f.syntax;
    row.append(label, input, button, value);
    form.append(row);
  }
}

function setFeature(name, value) {
  message(`setting ${name} …`, true);
  send({ op: 'set', name, value: String(value).trim() });
}

// Exposure slider: logarithmic from the camera's least to its greatest exposure.
function seconds(text) {
  const m = /^([0-9.]+)\s*(ns|us|µs|ms|s)?/.exec(text || '');
  if (!m) return 0.01;
  const unit = { ns: 1e-9, us: 1e-6, 'µs': 1e-6, ms: 1e-3, s: 1 }[m[2] || 'ms'];
  return parseFloat(m[1]) * unit;
}
function sliderOf(s, min, max) {
  return Math.round(1000 * Math.log(Math.max(s, min) / min) / Math.log(max / min));
}
function formatTime(s) {
  if (s >= 1) return +s.toPrecision(3) + 's';
  if (s >= 1e-3) return +(s * 1e3).toPrecision(3) + 'ms';
  return +(s * 1e6).toPrecision(3) + 'us';
}

// ---- frames -------------------------------------------------------------------------------------

function overviewBin() {
  const b = $('bin').value;
  if (b === 'window') return Math.max(1, Math.ceil(1 / state.scale));
  return Number(b);
}

// The part of the image on the screen, at about one sent pixel per screen pixel when zoomed in.
function askFrame() {
  if (state.pending || !ws || ws.readyState !== WebSocket.OPEN || !state.width) return;
  state.pending = true;
  const v = visible();
  const whole = v.x === 0 && v.y === 0 && v.w === state.width && v.h === state.height;
  const bin = whole ? overviewBin() : Math.max(1, Math.floor(1 / state.scale));
  send({ op: 'frame', x: v.x, y: v.y, w: v.w, h: v.h, bin });
}

function visible() {
  const x0 = Math.max(0, Math.floor(-state.ox / state.scale));
  const y0 = Math.max(0, Math.floor(-state.oy / state.scale));
  const x1 = Math.min(state.width, Math.ceil((canvas.width - state.ox) / state.scale));
  const y1 = Math.min(state.height, Math.ceil((canvas.height - state.oy) / state.scale));
  if (x1 <= x0 || y1 <= y0) return { x: 0, y: 0, w: state.width, h: state.height };
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

function onFrame(buf) {
  const h = new DataView(buf);
  if (h.getUint32(0, true) !== 0x46594c5a) return;
  const header = h.getUint32(4, true);
  const f = {
    number: h.getFloat64(8, true), arrival: h.getFloat64(16, true), sent: h.getFloat64(24, true),
    fullW: h.getUint32(32, true), fullH: h.getUint32(36, true),
    x: h.getUint32(40, true), y: h.getUint32(44, true), w: h.getUint32(48, true), h: h.getUint32(52, true),
    bin: h.getUint32(56, true), ow: h.getUint32(60, true), oh: h.getUint32(64, true),
    version: h.getUint32(68, true), taken: h.getFloat64(72, true), lost: h.getFloat64(80, true),
    fps: h.getFloat32(88, true),
  };
  f.pixels = new Uint16Array(buf, header, f.ow * f.oh);
  if (f.version !== state.version) send({ op: 'settings' });
  if (f.fullW !== state.width || f.fullH !== state.height) {
    state.width = f.fullW;
    state.height = f.fullH;
    state.fitted = true;
  }
  state.frame = f;
  state.received.push([f.number, f.taken]);
  if (state.received.length > 1000) state.received.shift();
  requestAnimationFrame(() => {
    draw();
    const now = performance.timeOrigin + performance.now();
    state.latencies.push(now - f.arrival);
    if (state.latencies.length > 2000) state.latencies.shift();
    state.drawn++;
    if (state.wanted && !state.drag) pointAt(state.wanted.x, state.wanted.y);  // the readout stays live
    state.displayTimes.push(performance.now());
    state.pending = false;
    if (state.delay > 0) setTimeout(askFrame, state.delay);
    else askFrame();
  });
}

// ---- drawing ------------------------------------------------------------------------------------

function resize() {
  const r = canvas.getBoundingClientRect();
  if (canvas.width !== Math.round(r.width) || canvas.height !== Math.round(r.height)) {
    canvas.width = Math.round(r.width);
    canvas.height = Math.round(r.height);
  }
  if (state.fitted && state.width) fit();
}

function fit() {
  state.scale = Math.min(canvas.width / state.width, canvas.height / state.height) || 1;
  state.ox = (canvas.width - state.width * state.scale) / 2;
  state.oy = (canvas.height - state.height * state.scale) / 2;
  state.fitted = true;
}

function zoomAt(factor, sx, sy) {
  const s = Math.min(64, Math.max(0.02, state.scale * factor));
  state.ox = sx - (sx - state.ox) * (s / state.scale);
  state.oy = sy - (sy - state.oy) * (s / state.scale);
  state.scale = s;
  state.fitted = false;
}

// A sampled histogram: at most 65536 pixels of the frame, so that it costs the same at any size.
function histogram(f) {
  const bins = 1024, counts = new Uint32Array(bins);
  const top = Math.max(1, state.saturation);
  const n = f.pixels.length, step = Math.max(1, Math.floor(n / 65536));
  const ignoreZeros = $('ignore-zeros').checked;
  let total = 0;
  for (let i = (f.number * 7) % step; i < n; i += step) {
    const v = f.pixels[i];
    if (ignoreZeros && v === 0) continue;
    counts[Math.min(bins - 1, Math.floor((v * bins) / (top + 1)))]++;
    total++;
  }
  return { counts, total, bins, top };
}

function autoContrast(hist) {
  if (!hist.total) return;
  const ignore = Math.max(0, Math.min(20, parseFloat($('ignore').value) || 0)) / 100;
  const lowCut = hist.total * ignore / 2, highCut = hist.total * (1 - ignore / 2);
  let sum = 0, lo = 0, hi = hist.bins - 1;
  for (let b = 0; b < hist.bins; b++) {
    sum += hist.counts[b];
    if (sum <= lowCut) lo = b + 1;
    if (sum < highCut) hi = b + 1;
  }
  const width = (hist.top + 1) / hist.bins;
  state.lutMin = Math.round(Math.min(lo, hist.bins - 1) * width);
  state.lutMax = Math.max(state.lutMin + 1, Math.round((Math.min(hi, hist.bins - 1) + 1) * width) - 1);
  $('lut-min').value = state.lutMin;
  $('lut-max').value = state.lutMax;
}

function buildLut() {
  const sat = $('saturated').checked;
  const key = [state.lutMin, state.lutMax, state.gamma, sat, state.saturation].join();
  if (key === state.lutKey) return;
  state.lutKey = key;
  const lut = state.lut || new Uint32Array(65536);
  const lo = state.lutMin, span = Math.max(1, state.lutMax - state.lutMin), g = 1 / state.gamma;
  for (let v = 0; v < 65536; v++) {
    let t = (v - lo) / span;
    t = t <= 0 ? 0 : t >= 1 ? 1 : Math.pow(t, g);
    const c = Math.round(t * 255);
    lut[v] = 0xff000000 | (c << 16) | (c << 8) | c;  // ABGR in a little-endian ImageData
  }
  if (sat) for (let v = state.saturation; v < 65536; v++) lut[v] = 0xff2020ff;  // red
  state.lut = lut;
}

function draw() {
  resize();
  const f = state.frame;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!f) return;
  const hist = histogram(f);
  if ($('auto').checked) autoContrast(hist);
  buildLut();
  if (off.width !== f.ow || off.height !== f.oh) {
    off.width = f.ow;
    off.height = f.oh;
    state.image = null;
  }
  if (!state.image) state.image = offCtx.createImageData(f.ow, f.oh);
  const out = new Uint32Array(state.image.data.buffer), lut = state.lut, px = f.pixels;
  for (let i = 0, n = px.length; i < n; i++) out[i] = lut[px[i]];
  offCtx.putImageData(state.image, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(off, state.ox + f.x * state.scale, state.oy + f.y * state.scale, f.w * state.scale, f.h * state.scale);
  overlays();
  drawHistogram(hist);
  stats(f);
}

function overlays() {
  const s = state.scale, ox = state.ox, oy = state.oy;
  ctx.lineWidth = 1;
  if ($('crosshair').checked) {
    ctx.strokeStyle = 'rgba(0,255,120,.8)';
    const cx = ox + (state.width / 2) * s, cy = oy + (state.height / 2) * s;
    ctx.beginPath();
    ctx.moveTo(ox, cy + 0.5); ctx.lineTo(ox + state.width * s, cy + 0.5);
    ctx.moveTo(cx + 0.5, oy); ctx.lineTo(cx + 0.5, oy + state.height * s);
    ctx.stroke();
  }
  if (state.profile) {
    const p = state.profile;
    ctx.strokeStyle = '#ffd040';
    ctx.beginPath();
    ctx.moveTo(ox + p.x0 * s, oy + p.y0 * s);
    ctx.lineTo(ox + p.x1 * s, oy + p.y1 * s);
    ctx.stroke();
    drawProfile();
  }
  if (state.region) {
    const r = snapRegion(state.region);
    ctx.strokeStyle = '#40c0ff';
    ctx.setLineDash([5, 3]);
    ctx.strokeRect(ox + r.ix0 * s, oy + r.iy0 * s, (r.ix1 - r.ix0) * s, (r.iy1 - r.iy0) * s);
    ctx.setLineDash([]);
  }
}

function drawHistogram(hist) {
  const c = $('histogram'), g = c.getContext('2d');
  g.fillStyle = '#0c0d0f';
  g.fillRect(0, 0, c.width, c.height);
  let peak = 1;
  for (const n of hist.counts) peak = Math.max(peak, n);
  g.fillStyle = '#8a9';
  const per = hist.bins / c.width;
  for (let x = 0; x < c.width; x++) {
    let n = 0;
    for (let b = Math.floor(x * per); b < Math.floor((x + 1) * per); b++) n = Math.max(n, hist.counts[b]);
    const hgt = (Math.log1p(n) / Math.log1p(peak)) * c.height;
    g.fillRect(x, c.height - hgt, 1, hgt);
  }
  g.fillStyle = 'rgba(255,208,64,.8)';
  const top = hist.top + 1;
  g.fillRect((state.lutMin / top) * c.width, 0, 1, c.height);
  g.fillRect((state.lutMax / top) * c.width, 0, 1, c.height);
}

function stats(f) {
  const t = state.displayTimes;
  while (t.length > 1 && t[t.length - 1] - t[0] > 2000) t.shift();
  const fps = t.length > 1 ? ((t.length - 1) * 1000) / (t[t.length - 1] - t[0]) : 0;
  state.displayFps = fps;
  $('camera-fps').textContent = f.fps > 0 ? f.fps.toFixed(1) : '–';  // measured from the second second on
  $('display-fps').textContent = fps.toFixed(1);
  $('lost').textContent = f.lost;
  $('image-number').textContent = f.number;
}

// ---- the pixel under the cursor -------------------------------------------------------------------

function toImage(clientX, clientY) {
  const r = canvas.getBoundingClientRect();
  return { x: (clientX - r.left - state.ox) / state.scale, y: (clientY - r.top - state.oy) / state.scale };
}
state.toImage = toImage;
state.toClient = (x, y) => {
  const r = canvas.getBoundingClientRect();
  return { x: r.left + state.ox + x * state.scale, y: r.top + state.oy + y * state.scale };
};

function showCursor(x, y, value, image, source) {
  state.cursor = { x, y, value, image, source };
  $('cursor').textContent = `x ${x}  y ${y}  value ${value}  (image ${image})`;
}

// The raw value from full resolution: from the frame itself when it is unbinned there, else asked.
function pointAt(ix, iy) {
  const f = state.frame;
  state.wanted = { x: ix, y: iy };
  if (ix < 0 || iy < 0 || ix >= state.width || iy >= state.height) {
    $('cursor').textContent = '–';
    return;
  }
  if (f && f.bin === 1 && ix >= f.x && iy >= f.y && ix < f.x + f.w && iy < f.y + f.h) {
    showCursor(ix, iy, f.pixels[(iy - f.y) * f.ow + (ix - f.x)], f.number, 'crop');
  } else if (!state.pixelAsked) {
    state.pixelAsked = true;
    send({ op: 'pixel', x: ix, y: iy });
  }
}

// ---- tools: pan, line profile, region --------------------------------------------------------------

function tool() {
  return document.querySelector('input[name=tool]:checked').value;
}

canvas.addEventListener('mousedown', (e) => {
  const p = toImage(e.clientX, e.clientY);
  state.drag = { tool: tool(), sx: e.clientX, sy: e.clientY, ox: state.ox, oy: state.oy, ix: p.x, iy: p.y };
  if (state.drag.tool === 'profile') state.profile = { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
  if (state.drag.tool === 'region') state.region = { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
});
window.addEventListener('mousemove', (e) => {
  const p = toImage(e.clientX, e.clientY);
  if (e.target === canvas) pointAt(Math.floor(p.x), Math.floor(p.y));
  const d = state.drag;
  if (!d) return;
  if (d.tool === 'pan') {
    state.ox = d.ox + e.clientX - d.sx;
    state.oy = d.oy + e.clientY - d.sy;
    state.fitted = false;
  } else if (d.tool === 'profile') {
    state.profile.x1 = p.x;
    state.profile.y1 = p.y;
  } else {
    state.region.x1 = p.x;
    state.region.y1 = p.y;
  }
  if (!state.pending) draw();
});
window.addEventListener('mouseup', () => {
  const d = state.drag;
  state.drag = null;
  if (d && d.tool === 'region' && state.region) {
    const r = snapRegion(state.region);
    state.region = null;
    if (r.x1 > r.x0) setFeature('roi', `${r.x0},${r.y0},${r.x1},${r.y1}`);
  }
});
canvas.addEventListener('wheel', (e) => {
  e.preventDefault();
  const r = canvas.getBoundingClientRect();
  zoomAt(e.deltaY < 0 ? 1.25 : 0.8, e.clientX - r.left, e.clientY - r.top);
  draw();
}, { passive: false });
canvas.addEventListener('dblclick', () => { fit(); draw(); });

// The region drawn, in the camera's corners (from 1, on the sensor), on the camera's steps: the first
// corner down to its step, the size up to whole steps, within the sensor (the nearest, as the tool
// suggests when it refuses a region). ix/iy are the same in image pixels, for the outline.
function snapRegion(d) {
  const [hs, vs] = state.steps;
  const axis = (a, b, offset, step, max) => {
    const lo = Math.max(1, Math.floor(Math.min(a, b)) + offset), hi = Math.max(lo, Math.ceil(Math.max(a, b)) - 1 + offset);
    const first = Math.floor((lo - 1) / step) * step + 1;
    const size = Math.ceil((Math.min(hi, max) + 1 - first) / step) * step;
    return [first, Math.min(first - 1 + size, Math.max(Math.floor(max / step) * step, step))];
  };
  const [x0, x1] = axis(d.x0, d.x1, state.roi[0], hs, state.sensor[0]);
  const [y0, y1] = axis(d.y0, d.y1, state.roi[1], vs, state.sensor[1]);
  return { x0, y0, x1, y1, ix0: x0 - state.roi[0], iy0: y0 - state.roi[1], ix1: x1 + 1 - state.roi[0], iy1: y1 + 1 - state.roi[1] };
}

// Samples along the drawn line from the frame on the screen (binned values where it is binned).
function drawProfile() {
  const f = state.frame, p = state.profile;
  if (!f) return;
  const len = Math.hypot(p.x1 - p.x0, p.y1 - p.y0);
  const n = Math.max(2, Math.min(2000, Math.round(len / f.bin)));
  const values = [];
  for (let i = 0; i < n; i++) {
    const x = p.x0 + ((p.x1 - p.x0) * i) / (n - 1), y = p.y0 + ((p.y1 - p.y0) * i) / (n - 1);
    const fx = Math.floor((x - f.x) / f.bin), fy = Math.floor((y - f.y) / f.bin);
    if (fx >= 0 && fy >= 0 && fx < f.ow && fy < f.oh) values.push(f.pixels[fy * f.ow + fx]);
  }
  const c = $('profile'), g = c.getContext('2d');
  g.fillStyle = '#0c0d0f';
  g.fillRect(0, 0, c.width, c.height);
  if (!values.length) return;
  let lo = Infinity, hi = -Infinity;
  for (const v of values) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  g.strokeStyle = '#ffd040';
  g.beginPath();
  values.forEach((v, i) => {
    const x = (i / Math.max(1, values.length - 1)) * (c.width - 1);
    const y = c.height - 2 - ((v - lo) / Math.max(1, hi - lo)) * (c.height - 4);
    if (i) g.lineTo(x, y); else g.moveTo(x, y);
  });
  g.stroke();
  $('profile-text').textContent = `${values.length} samples, ${lo} to ${hi}, length ${len.toFixed(0)} px`;
}

// ---- controls -----------------------------------------------------------------------------------

$('fit').onclick = () => { fit(); draw(); };
$('one').onclick = () => {
  zoomAt(1 / state.scale, canvas.width / 2, canvas.height / 2);
  state.ox = Math.round(state.ox);
  state.oy = Math.round(state.oy);
  draw();
};
$('zoom-in').onclick = () => { zoomAt(1.5, canvas.width / 2, canvas.height / 2); draw(); };
$('zoom-out').onclick = () => { zoomAt(1 / 1.5, canvas.width / 2, canvas.height / 2); draw(); };
$('auto-once').onclick = () => { if (state.frame) { autoContrast(histogram(state.frame)); draw(); } };
for (const id of ['lut-min', 'lut-max']) {
  $(id).oninput = () => {
    $('auto').checked = false;
    state.lutMin = Math.max(0, Math.min(65534, parseInt($('lut-min').value, 10) || 0));
    state.lutMax = Math.max(state.lutMin + 1, Math.min(65535, parseInt($('lut-max').value, 10) || 0));
    draw();
  };
}
$('gamma').oninput = () => {
  state.gamma = parseFloat($('gamma').value);
  $('gamma-value').textContent = state.gamma.toFixed(2);
  draw();
};
$('exposure-set').onclick = () => setFeature('exposure', $('exposure').value);
$('exposure').onkeydown = (e) => { if (e.key === 'Enter') setFeature('exposure', $('exposure').value); };
$('exposure-slider').oninput = (e) => {
  const min = parseFloat(e.target.dataset.min), max = parseFloat(e.target.dataset.max);
  if (min > 0 && max > min) $('exposure').value = formatTime(min * Math.pow(max / min, e.target.value / 1000));
};
$('exposure-slider').onchange = () => setFeature('exposure', $('exposure').value);
$('roi-full').onclick = () => setFeature('roi', `1,1,${state.sensor[0]},${state.sensor[1]}`);
$('record-start').onclick = () => {
  message('', true);
  send({ op: 'record', name: $('record-name').value.trim(), frames: $('record-frames').value || '0' });
};
$('record-stop').onclick = () => send({ op: 'record-stop' });
// The name's suffix is the format: the list follows the name, and the name the list.
const recordSuffix = /(\.ome\.tiff?|\.ome\.zarr|\.tiff?)$/i;
$('record-format').onchange = (e) => {
  const name = $('record-name').value.trim().replace(recordSuffix, '');
  $('record-name').value = (name || 'recording') + e.target.value;
};
$('record-name').oninput = (e) => {
  const m = e.target.value.trim().match(recordSuffix);
  const suffix = m ? m[1].toLowerCase() : '.tif';
  $('record-format').value = suffix.startsWith('.ome.zarr') ? '.ome.zarr' : suffix.startsWith('.ome') ? '.ome.tif' : '.tif';
};
function showRecording(r) {
  state.recording = r;
  const p = $('record-progress');
  if (!r.enabled) p.textContent = 'recording is off: start zylcam serve with --record-dir FOLDER';
  else if (r.active) p.textContent = `${r.name}: ${r.written} frames written, ${r.queued} in memory (${r.slots} slots), lost ${r.lost}, ${r.seconds.toFixed(1)} s`;
  else if (r.summary) p.textContent = r.summary;
  else p.textContent = `into ${r.folder}`;
}
setInterval(() => send({ op: 'stats' }), 500);
$('take-control').onclick = () => send({ op: 'control' });
window.addEventListener('resize', () => draw());

connect();
