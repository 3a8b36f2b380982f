// The qelweb page: draws the patch, turns clicks and keys into engine
// requests and shows the engine's own replies. Every request goes through
// the bridge one at a time; the bridge answers each with the engine's reply
// ('r') or with why it was not sent ('x').
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const svgNs = 'http://www.w3.org/2000/svg';
const $ = (id) => document.getElementById(id);

const BOX_HEIGHT = 30, PORT_WIDTH = 10, PORT_GAP = 4;
const SCOPE_SIZE = 256, SCOPE_POINTS = 128;

let socket = null;
let pending = [];            // resolvers of the requests in flight, oldest first
let engineState = 'unknown';
let types = [];
let lastScript = '';
let loadAfterRestart = null;
let selected = null;         // {kind:'box', id} or {kind:'wire', index}
let dragging = null;
let polling = false, pollTick = 0;
let model = emptyModel();

function emptyModel() {
  return { objects: [], wires: [], meters: {}, scope: null };
}

// ---- values: control values travel as the integers of their float bit patterns
const bitsView = new DataView(new ArrayBuffer(4));
function floatToBits(value) { bitsView.setFloat32(0, value); return bitsView.getInt32(0); }
function bitsToFloat(bits) { bitsView.setInt32(0, bits); return bitsView.getFloat32(0); }

// ---- the bridge
function connect() {
  const address = `ws://${location.host}/ws?token=${encodeURIComponent(token)}`;
  socket = new WebSocket(address);
  socket.onmessage = (event) => received(String(event.data));
  socket.onclose = (event) => {
    for (const p of pending) p.reject(new Error('the connection to qelweb closed'));
    pending = [];
    if (engineState !== 'busy') setStatus('disconnected from qelweb (' + (event.reason || event.code) + '); retrying', 'ended');
    setTimeout(connect, engineState === 'busy' ? 2000 : 1000);
  };
}

function received(frame) {
  const kind = frame[0], text = frame.slice(1);
  if (kind === 'r' || kind === 'x') {
    const p = pending.shift();
    if (!p) return;
    if (kind === 'r') p.resolve(text); else p.reject(new Error(text));
  } else if (kind === 'h' || kind === 's') {
    engineChanged(text, kind === 'h');
  } else if (kind === 'm') {
    try { model = JSON.parse(text); } catch (e) { model = emptyModel(); }
    render();
  } else if (kind === 'w') {
    lastScript = text;
    if (!$('script').value) $('script').value = text;
  } else if (kind === 'b') {
    engineState = 'busy';
    setStatus(text, 'busy');
  } else if (kind === 'e') {
    addError('qelweb: ' + text);
  }
}

function send(request) {
  return new Promise((resolve, reject) => {
    if (!socket || socket.readyState !== WebSocket.OPEN) { reject(new Error('not connected to qelweb')); return; }
    pending.push({ resolve, reject });
    socket.send('q' + request);
  });
}

function sendFrame(frame) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(frame);
}

function keepModel() { sendFrame('m' + JSON.stringify(model)); }

function engineChanged(state, hello) {
  const wasRunning = engineState === 'running';
  engineState = state.startsWith('running') ? 'running' : 'ended';
  if (engineState === 'running') {
    setStatus('engine running', 'running');
    $('banner').hidden = true;
    if (!hello && !wasRunning) {
      model = emptyModel();
      render();
      keepModel();
      if (loadAfterRestart !== null) {
        const script = loadAfterRestart;
        loadAfterRestart = null;
        loadScript(script).catch((e) => addError(e.message));
      }
    }
  } else {
    setStatus('engine ' + state, 'ended');
    $('banner-text').textContent = 'The engine has ' + state + '.';
    $('banner').hidden = false;
  }
}

function setStatus(text, kind) {
  const status = $('status');
  status.textContent = text;
  status.className = 'status ' + kind;
  status.dataset.state = kind;
}

// ---- errors
function addError(text) {
  const item = document.createElement('li');
  item.textContent = text;
  $('errors').prepend(item);
  while ($('errors').children.length > 200) $('errors').lastChild.remove();
}

function isError(reply) { return reply.startsWith('_'); }

// ---- the model
const objectById = (id) => model.objects.find((o) => o.id === id);
const userObjects = () => model.objects.filter((o) => !o.helper);

function parseSpecs(text) {
  if (text.length !== 4) throw new Error('no such object: ' + text);
  return Array.from(text, (c) => c.charCodeAt(0) - 62);
}

async function newObject(type, x, y, helper) {
  const reply = await send('_newobj=' + type);
  if (!reply.startsWith('ok:')) return { error: reply };
  const id = parseInt(reply.slice(3), 10);
  if (id < 0) return { error: null };
  const specs = parseSpecs(await send('_specs=' + id));
  const object = { id, type, x, y, specs, messages: [], values: {}, helper: !!helper };
  model.objects.push(object);
  return { object };
}

async function create(text, x, y) {
  const blank = text.indexOf(' ');
  const type = blank < 0 ? text : text.slice(0, blank);
  const rest = blank < 0 ? '' : text.slice(blank + 1).trim();
  if (!type) return null;
  const made = await newObject(type, x, y, false);
  if (!made.object) {
    if (made.error) { note(made.error, x, y); addError(made.error); }
    render();
    return null;
  }
  if (rest) await message(made.object, rest);
  if (type === 'rms') await attachMeter(made.object);
  render();
  keepModel();
  return made.object;
}

async function message(object, text) {
  const reply = await send(`${object.id},-----${text}`);
  object.messages.push(text);
  if (text === '_UP' || text === '_DWN') await refreshSpecs(object);
  object.lastReply = reply;
  if (isError(reply)) addError(`${object.type} ${object.id}: ${reply}`);
  render();
  keepModel();
  return reply;
}

async function refreshSpecs(object) {
  object.specs = parseSpecs(await send('_specs=' + object.id));
  const [ains, aouts, kins, kouts] = object.specs;
  // The engine removed the wires on ports the new form lacks.
  model.wires = model.wires.filter((w) => {
    const fits = (id, port) => id !== object.id ||
      (port >= 10 && port < 20 ? port - 10 < ains : port >= 20 && port < 30 ? port - 20 < kins :
       port >= 30 && port < 40 ? port - 30 < aouts : port - 40 < kouts);
    return fits(w.from, w.fromPort) && fits(w.to, w.toPort);
  });
}

async function wire(from, fromPort, to, toPort) {
  const reply = await send(`_newwire=${from},${fromPort},${to},${toPort}`);
  if (reply === 'ok') {
    model.wires.push({ from, fromPort, to, toPort });
    keepModel();
    render();
    return null;
  }
  return reply;
}

async function deleteObject(object) {
  const helpers = [];
  if (model.meters[object.id] !== undefined) helpers.push(model.meters[object.id]);
  if (model.scope && model.scope.source.id === object.id) helpers.push(...model.scope.helpers);
  for (const id of [object.id, ...helpers]) {
    const reply = await send('_delobj=' + id);
    if (reply !== 'ok') addError(reply);
    model.objects = model.objects.filter((o) => o.id !== id);
    model.wires = model.wires.filter((w) => w.from !== id && w.to !== id);
  }
  delete model.meters[object.id];
  if (model.scope && model.scope.source.id === object.id) model.scope = null;
  selected = null;
  render();
  keepModel();
}

async function deleteWire(index) {
  const w = model.wires[index];
  const reply = await send(`_delwire=${w.from},${w.fromPort},${w.to},${w.toPort}`);
  if (reply !== 'ok') addError(reply);
  else model.wires.splice(index, 1);
  selected = null;
  render();
  keepModel();
}

async function setValue(object, input, value) {
  const reply = await send(`_kon=${object.id},${floatToBits(value)},${input}`);
  if (reply === 'ok') object.values[input] = value;
  else addError(`${object.type} ${object.id}: ${reply}`);
  keepModel();
}

// ---- helpers of the page: level meters and the scope (never saved)
async function helperObject(type) {
  const made = await newObject(type, 0, 0, true);
  if (!made.object) throw new Error(`cannot make the helper ${type}: ${made.error}`);
  return made.object;
}

async function helperWire(from, fromPort, to, toPort) {
  const refused = await wire(from, fromPort, to, toPort);
  if (refused) throw new Error(refused);
}

async function attachMeter(rms) {
  if (rms.specs[3] < 1) return;
  const shown = await helperObject('numberField');
  await helperWire(rms.id, 40, shown.id, 20);
  await send(`${shown.id},-----A`);  // report the values it gets
  model.meters[rms.id] = shown.id;
}

async function attachScope(id, port) {
  await detachScope();
  const table = await helperObject('table');
  await send(`${table.id},-----empty ${SCOPE_SIZE}`);
  const phase = await helperObject('aphasor');
  const size = await helperObject('upsamp');
  const times = await helperObject('*');
  await send(`${times.id},-----_UP`);
  const writer = await helperObject('tablewrite');
  await send(`${writer.id},-----_UP`);  // audio mode: position and value inputs
  await send(`_kon=${phase.id},${floatToBits(44100 / SCOPE_SIZE)},0`);
  await send(`_kon=${size.id},${floatToBits(SCOPE_SIZE)},0`);
  await helperWire(phase.id, 30, times.id, 10);
  await helperWire(size.id, 30, times.id, 11);
  await helperWire(times.id, 30, writer.id, 10);
  await helperWire(id, port, writer.id, 11);
  await helperWire(table.id, 40, writer.id, 20);
  model.scope = { source: { id, port }, table: table.id, helpers: [table.id, phase.id, size.id, times.id, writer.id] };
  $('scope-source').textContent = `showing ${objectById(id).type} ${id}, audio output ${port - 30}`;
  keepModel();
  render();
}

async function detachScope() {
  if (!model.scope) return;
  for (const id of model.scope.helpers) {
    await send('_delobj=' + id);
    model.objects = model.objects.filter((o) => o.id !== id);
    model.wires = model.wires.filter((w) => w.from !== id && w.to !== id);
  }
  model.scope = null;
}

// Polls at a fixed pace and only when nothing else waits, so the engine is never flooded.
async function poll() {
  if (polling || pending.length > 0 || engineState !== 'running') return;
  polling = true;
  try {
    pollTick++;
    const meters = Object.entries(model.meters);
    if (meters.length > 0) {
      const reply = await send('_getkouts');
      const parts = reply.split(',');
      for (let i = 0; i + 1 < parts.length; i += 2) {
        const helper = parseInt(parts[i], 10), level = bitsToFloat(parseInt(parts[i + 1], 10));
        const meter = meters.find(([, h]) => h === helper);
        if (meter) showLevel(parseInt(meter[0], 10), level);
      }
    }
    if (model.scope && pollTick % 2 === 0) {
      const positions = Array.from({ length: SCOPE_POINTS }, (_, i) => i * (SCOPE_SIZE / SCOPE_POINTS));
      const reply = await send(`${model.scope.table},-----getmult ${positions.join(' ')}`);
      if (!isError(reply)) drawTrace(reply.trim().split(/\s+/).map(Number));
    }
    if (pollTick % 5 === 0) {
      for (let i = 0; i < 16; i++) {
        const reply = await send('_geterror');
        if (!reply) break;
        addError(reply);
      }
    }
  } catch (e) {
    // a lost connection or engine is reported by the bridge itself
  } finally {
    polling = false;
  }
}

function showLevel(rmsId, level) {
  const bar = document.querySelector(`.box[data-id="${rmsId}"] .meter`);
  if (!bar) return;
  const height = Math.max(0, Math.min(1, level)) * BOX_HEIGHT;
  bar.setAttribute('height', height.toFixed(1));
  bar.setAttribute('y', (Number(bar.dataset.bottom) - height).toFixed(1));  // rises inside its box
  bar.dataset.level = String(level);
}

function drawTrace(values) {
  const points = values.map((v, i) => `${(i * SCOPE_SIZE / values.length).toFixed(1)},${(50 - 48 * Math.max(-1, Math.min(1, v))).toFixed(1)}`);
  $('trace').setAttribute('points', points.join(' '));
}

// ---- saving and loading request scripts
function saveScript() {
  const order = new Map();
  const lines = ['# qelweb patch: replay with qelrun (box positions in "# qelweb pos" lines)'];
  userObjects().forEach((o, index) => {
    order.set(o.id, index);
    lines.push('_newobj=' + o.type);
    for (const m of o.messages) lines.push(`${index},-----${m}`);
    lines.push(`# qelweb pos ${index} ${Math.round(o.x)} ${Math.round(o.y)}`);
  });
  for (const w of model.wires)
    if (order.has(w.from) && order.has(w.to))
      lines.push(`_newwire=${order.get(w.from)},${w.fromPort},${order.get(w.to)},${w.toPort}`);
  for (const o of userObjects())
    for (const [input, value] of Object.entries(o.values)) lines.push(`_kon=${order.get(o.id)},@${value},${input}`);
  const script = lines.join('\n') + '\n';
  lastScript = script;
  $('script').value = script;
  $('download').href = URL.createObjectURL(new Blob([script], { type: 'text/plain' }));
  sendFrame('w' + script);
  return script;
}

// '@' values as qelrun writes them.
function expandValues(line) {
  return line.replace(/(^|[=, ])@([-+0-9.eE]+)/g, (_, before, number) => before + floatToBits(parseFloat(number)));
}

async function loadScript(script) {
  await send('_cleanAll');
  model = emptyModel();
  selected = null;
  const ids = [];       // script id -> engine id
  const mapId = (text) => { const n = parseInt(text, 10); return ids[n] !== undefined ? ids[n] : n; };
  let x = 40, y = 40;
  for (const raw of script.split('\n')) {
    const line = raw.trim();
    const pos = line.match(/^# qelweb pos (\d+) (-?\d+) (-?\d+)$/);
    if (pos) {
      const o = objectById(mapId(pos[1]));
      if (o) { o.x = parseInt(pos[2], 10); o.y = parseInt(pos[3], 10); }
      continue;
    }
    if (!line || line.startsWith('#') || line.startsWith('sleep') || line === '(exit)') continue;
    const request = expandValues(line);
    let m;
    if ((m = request.match(/^_newobj=(.*)$/))) {
      const made = await newObject(m[1], x, y, false);
      y += 50; if (y > 500) { y = 40; x += 160; }
      if (made.object) ids.push(made.object.id);
      else { ids.push(-1); if (made.error) addError(`${line}: ${made.error}`); }
    } else if ((m = request.match(/^(\d+),(.{5})(.*)$/))) {
      const o = objectById(mapId(m[1]));
      if (o) await message(o, m[3]); else addError(`${line}: no such object`);
    } else if ((m = request.match(/^_newwire=(-?\d+),(\d+),(-?\d+),(\d+)$/))) {
      const refused = await wire(mapId(m[1]), +m[2], mapId(m[3]), +m[4]);
      if (refused) addError(`${line}: ${refused}`);
    } else if ((m = request.match(/^_kon=(-?\d+),(-?\d+),(\d+)$/))) {
      const o = objectById(mapId(m[1]));
      if (o) await setValue(o, +m[3], bitsToFloat(+m[2]));
    } else {
      const reply = await send(request);
      if (isError(reply) && reply !== request) addError(`${line}: ${reply}`);
    }
  }
  for (const o of userObjects()) if (o.type === 'rms') await attachMeter(o);
  render();
  keepModel();
}

// ---- drawing
function el(name, attributes, parent) {
  const node = document.createElementNS(svgNs, name);
  for (const [k, v] of Object.entries(attributes || {})) node.setAttribute(k, v);
  if (parent) parent.appendChild(node);
  return node;
}

function boxWidth(o) {
  const ins = o.specs[0] + o.specs[2], outs = o.specs[1] + o.specs[3];
  return Math.max(70, o.type.length * 8 + 16, Math.max(ins, outs) * (PORT_WIDTH + PORT_GAP) + PORT_GAP);
}

// Where a port sits: inputs on the top edge (audio, then control), outputs on the bottom.
function portPlace(o, code) {
  const [ains, aouts] = o.specs;
  let slot, top;
  if (code < 20) { slot = code - 10; top = true; }
  else if (code < 30) { slot = ains + code - 20; top = true; }
  else if (code < 40) { slot = code - 30; top = false; }
  else { slot = aouts + code - 40; top = false; }
  const x = o.x + PORT_GAP + slot * (PORT_WIDTH + PORT_GAP);
  return { x, y: top ? o.y : o.y + BOX_HEIGHT - 4, cx: x + PORT_WIDTH / 2, cy: top ? o.y : o.y + BOX_HEIGHT };
}

function portCodes(o) {
  const [ains, aouts, kins, kouts] = o.specs;
  const codes = [];
  for (let i = 0; i < ains; i++) codes.push(10 + i);
  for (let i = 0; i < kins; i++) codes.push(20 + i);
  for (let i = 0; i < aouts; i++) codes.push(30 + i);
  for (let i = 0; i < kouts; i++) codes.push(40 + i);
  return codes;
}

function render() {
  const boxes = $('boxes'), wires = $('wires');
  boxes.replaceChildren();
  wires.replaceChildren();
  const shown = userObjects();
  model.wires.forEach((w, index) => {
    const from = objectById(w.from), to = objectById(w.to);
    if (!from || !to || from.helper || to.helper) return;
    const a = portPlace(from, w.fromPort), b = portPlace(to, w.toPort);
    const path = `M${a.cx},${a.cy} C${a.cx},${a.cy + 40} ${b.cx},${b.cy - 40} ${b.cx},${b.cy}`;
    const isSelected = selected && selected.kind === 'wire' && selected.index === index;
    el('path', { d: path, class: `wire ${w.fromPort < 40 ? 'audio' : 'control'}${isSelected ? ' selected' : ''}` }, wires);
    const hit = el('path', { d: path, class: 'wire-hit', 'data-wire': `${w.from},${w.fromPort},${w.to},${w.toPort}` }, wires);
    hit.addEventListener('mousedown', (event) => { event.stopPropagation(); selected = { kind: 'wire', index }; render(); });
  });
  for (const o of shown) {
    const g = el('g', { class: 'box' + (selected && selected.kind === 'box' && selected.id === o.id ? ' selected' : ''),
                        'data-id': o.id, 'data-type': o.type, transform: '' }, boxes);
    el('rect', { class: 'body', x: o.x, y: o.y, width: boxWidth(o), height: BOX_HEIGHT, rx: 3 }, g);
    const label = el('text', { x: o.x + 6, y: o.y + 19 }, g);
    label.textContent = o.type;
    if (o.type === 'rms') {
      el('rect', { class: 'meter', x: o.x + boxWidth(o) - 8, y: o.y + BOX_HEIGHT, width: 6, height: 0, 'data-bottom': o.y + BOX_HEIGHT }, g);
    }
    for (const code of portCodes(o)) {
      const p = portPlace(o, code);
      const port = el('rect', { class: `port ${code < 20 || (code >= 30 && code < 40) ? 'audio' : 'control'} ${code < 30 ? 'in' : 'out'}`,
                                x: p.x, y: p.y, width: PORT_WIDTH, height: 4, 'data-id': o.id, 'data-port': code }, g);
      port.addEventListener('mousedown', (event) => startWire(event, o, code));
    }
    g.addEventListener('mousedown', (event) => startMove(event, o));
  }
  renderInspector();
}

function renderInspector() {
  const panel = $('inspector');
  const o = selected && selected.kind === 'box' ? objectById(selected.id) : null;
  if (!o) { panel.textContent = selected ? 'a wire: Delete removes it' : 'nothing selected'; return; }
  panel.replaceChildren();
  const title = document.createElement('div');
  title.textContent = `${o.type} (id ${o.id})` + (o.lastReply !== undefined ? ` · last reply: "${o.lastReply}"` : '');
  title.id = 'inspector-title';
  panel.appendChild(title);
  const inputs = document.createElement('div');
  inputs.className = 'inputs';
  for (let i = 0; i < o.specs[2]; i++) {
    const label = document.createElement('label');
    label.textContent = `control input ${i} `;
    const number = document.createElement('input');
    number.type = 'number';
    number.step = 'any';
    number.className = 'value';
    number.dataset.input = i;
    if (o.values[i] !== undefined) number.value = o.values[i];
    const fader = document.createElement('input');
    fader.type = 'range';
    fader.min = 0; fader.max = 1; fader.step = 0.001;
    fader.className = 'fader';
    fader.dataset.input = i;
    if (o.values[i] !== undefined) fader.value = o.values[i];
    number.addEventListener('change', () => { if (number.value !== '') setValue(o, i, parseFloat(number.value)).catch((e) => addError(e.message)); });
    fader.addEventListener('input', () => { number.value = fader.value; setValue(o, i, parseFloat(fader.value)).catch((e) => addError(e.message)); });
    label.append(number, fader);
    inputs.appendChild(label);
  }
  panel.appendChild(inputs);
  for (let i = 0; i < o.specs[1]; i++) {
    const button = document.createElement('button');
    button.textContent = `scope audio output ${i}`;
    button.className = 'scope-button';
    button.addEventListener('click', () => attachScope(o.id, 30 + i).catch((e) => addError('scope: ' + e.message)));
    panel.appendChild(button);
  }
}

// ---- refusal texts where they happened
function note(text, x, y) {
  const t = el('text', { class: 'refusal', x, y }, $('notes'));
  t.textContent = text;
  setTimeout(() => t.remove(), 10000);
}

// ---- mouse and keys
function svgPoint(event) {
  const r = $('patch').getBoundingClientRect();
  return { x: event.clientX - r.left, y: event.clientY - r.top };
}

function startWire(event, o, code) {
  event.stopPropagation();
  event.preventDefault();  // no text selection or native drag while wiring
  if (code < 30) return;  // wires start at outputs
  const p = portPlace(o, code);
  dragging = { kind: 'wire', from: o.id, fromPort: code, x: p.cx, y: p.cy };
  const line = $('drag');
  line.setAttribute('x1', p.cx); line.setAttribute('y1', p.cy);
  line.setAttribute('x2', p.cx); line.setAttribute('y2', p.cy);
  line.setAttribute('visibility', 'visible');
}

function startMove(event, o) {
  event.stopPropagation();
  event.preventDefault();
  selected = { kind: 'box', id: o.id };
  const at = svgPoint(event);
  dragging = { kind: 'move', object: o, dx: at.x - o.x, dy: at.y - o.y, moved: false };
  render();
}

$('patch').addEventListener('mousemove', (event) => {
  if (!dragging) return;
  const at = svgPoint(event);
  if (dragging.kind === 'wire') {
    $('drag').setAttribute('x2', at.x); $('drag').setAttribute('y2', at.y);
  } else {
    dragging.object.x = at.x - dragging.dx;
    dragging.object.y = at.y - dragging.dy;
    dragging.moved = true;
    render();
  }
});

window.addEventListener('mouseup', async (event) => {
  const was = dragging;
  dragging = null;
  $('drag').setAttribute('visibility', 'hidden');
  if (!was) return;
  if (was.kind === 'move') { if (was.moved) keepModel(); return; }
  const target = document.elementFromPoint(event.clientX, event.clientY);
  if (!target || !target.classList || !target.classList.contains('port') || !target.classList.contains('in')) return;
  const to = parseInt(target.dataset.id, 10), toPort = parseInt(target.dataset.port, 10);
  const at = svgPoint(event);
  try {
    const refused = await wire(was.from, was.fromPort, to, toPort);
    if (refused) {
      note(refused, (was.x + at.x) / 2, (was.y + at.y) / 2);
      addError(refused);
    }
  } catch (e) { addError(e.message); }
});

$('patch').addEventListener('mousedown', () => { selected = null; render(); });

$('patch').addEventListener('dblclick', (event) => {
  if (event.target !== $('patch')) return;
  const at = svgPoint(event);
  const input = $('create');
  const r = $('patch').getBoundingClientRect();
  input.style.left = (r.left + at.x) + 'px';
  input.style.top = (r.top + at.y + window.scrollY) + 'px';
  input.dataset.x = at.x; input.dataset.y = at.y;
  input.value = '';
  input.hidden = false;
  input.focus();
});

$('create').addEventListener('keydown', async (event) => {
  const input = $('create');
  if (event.key === 'Tab') {
    event.preventDefault();
    const typed = input.value;
    const match = types.find((t) => t.startsWith(typed));
    if (match && typed.indexOf(' ') < 0) input.value = match;
  } else if (event.key === 'Escape') {
    input.hidden = true;
  } else if (event.key === 'Enter') {
    event.preventDefault();
    const text = input.value.trim();
    input.hidden = true;
    try {
      const o = await create(text, parseFloat(input.dataset.x), parseFloat(input.dataset.y));
      if (o) { selected = { kind: 'box', id: o.id }; render(); }
    } catch (e) { addError(e.message); }
  }
});

$('message').addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  const o = selected && selected.kind === 'box' ? objectById(selected.id) : null;
  const text = $('message').value;
  if (!o || !text) return;
  $('message').value = '';
  message(o, text).catch((e) => addError(e.message));
});

document.addEventListener('keydown', (event) => {
  const tag = event.target.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA') return;
  if (!selected) return;
  if (event.key === 'Delete' || event.key === 'Backspace') {
    event.preventDefault();
    if (selected.kind === 'box') deleteObject(objectById(selected.id)).catch((e) => addError(e.message));
    else deleteWire(selected.index).catch((e) => addError(e.message));
  } else if ((event.key === 'PageUp' || event.key === 'PageDown') && selected.kind === 'box') {
    event.preventDefault();
    message(objectById(selected.id), event.key === 'PageUp' ? '_UP' : '_DWN').catch((e) => addError(e.message));
  }
});

$('open').addEventListener('click', () => send('_open').then((r) => { if (r !== 'ok') addError(r); }).catch((e) => addError(e.message)));
$('close').addEventListener('click', () => send('_close').then((r) => { if (r !== 'ok') addError(r); }).catch((e) => addError(e.message)));
$('save').addEventListener('click', () => saveScript());
$('load').addEventListener('click', () => loadScript($('script').value).catch((e) => addError(e.message)));
$('restart-empty').addEventListener('click', () => { loadAfterRestart = null; sendFrame('Rempty'); });
$('restart-script').addEventListener('click', () => { loadAfterRestart = lastScript; sendFrame('Rempty'); });

// For the tests and the curious: the page's state, read-only by convention.
window.qelweb = { get model() { return model; }, get pending() { return pending.length; },
                  get state() { return engineState; }, saveScript };

fetch('types?token=' + encodeURIComponent(token)).then((r) => r.text()).then((text) => {
  types = text.split('\n').filter(Boolean);
  const list = $('types');
  for (const t of types) { const option = document.createElement('option'); option.value = t; list.appendChild(option); }
});
connect();
setInterval(poll, 100);
