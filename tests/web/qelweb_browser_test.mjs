// qelweb end to end: a real qelweb with a real engine, driven in Debian's
// chromium (headless) through puppeteer-core, and probed with plain HTTP and
// WebSocket clients for what a hostile page or local user could send.
//
//   node tests/web/qelweb_browser_test.mjs BUILD_DIR
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import WebSocket from 'ws';

const build = path.resolve(process.argv[2] || 'build');
const qelweb = path.join(build, 'bin', 'qelweb');
const qelrun = path.join(build, 'bin', 'qelrun');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qelweb-test-'));
const recording = path.join(work, 'tone.wav');
const LIMIT = 20000;

let step = 'start';
const log = (text) => console.log(`-- ${text}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, limit = LIMIT) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// ---- qelweb as a child process
function startQelweb() {
  const child = spawn(qelweb, ['--port', '0'], { cwd: work, env: { ...process.env, QEL_NO_REALTIME: '1' },
                                                  stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const run = { child, out: '', err: '', exit: null };
  child.stdout.on('data', (d) => { run.out += d; });
  child.stderr.on('data', (d) => { run.err += d; });
  run.ended = new Promise((resolve) => child.on('exit', (code, signal) => { run.exit = { code, signal }; resolve(); }));
  return run;
}

function enginePids(run) {
  // the engine is qelweb's only child process
  const pids = [];
  for (const task of fs.readdirSync(`/proc/${run.child.pid}/task`)) {
    const text = fs.readFileSync(`/proc/${run.child.pid}/task/${task}/children`, 'utf8').trim();
    if (text) pids.push(...text.split(/\s+/).map(Number));
  }
  return pids;
}

function httpGet(port, resource, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: resource, headers, agent: false }, (response) => {
      let body = '';
      response.on('data', (d) => { body += d; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    request.on('error', reject);
  });
}

// A WebSocket client that collects frames; resolves once open, or with the refusal.
function wsClient(port, { token, origin, host } = {}) {
  return new Promise((resolve) => {
    const headers = host ? { Host: host } : {};
    const socket = new WebSocket(`ws://127.0.0.1:${port}/ws?token=${token}`, { origin, headers });
    const client = { socket, frames: [], closed: null };
    socket.on('message', (data) => client.frames.push(String(data)));
    socket.on('close', (code, reason) => { client.closed = { code, reason: String(reason) }; });
    socket.on('open', () => resolve(client));
    socket.on('unexpected-response', (_, response) => resolve({ refused: response.statusCode }));
    socket.on('error', () => {});
  });
}

// ---- the recorded file
function readWav(file) {
  const data = fs.readFileSync(file);
  assert.equal(data.toString('ascii', 0, 4), 'RIFF');
  let at = 12, format = null, samples = null;
  while (at + 8 <= data.length) {
    const id = data.toString('ascii', at, at + 4), size = data.readUInt32LE(at + 4);
    if (id === 'fmt ') format = { code: data.readUInt16LE(at + 8), channels: data.readUInt16LE(at + 10),
                                  rate: data.readUInt32LE(at + 12), bits: data.readUInt16LE(at + 22) };
    if (id === 'data') {
      const body = data.subarray(at + 8, at + 8 + size), width = format.bits / 8;
      samples = [];
      for (let i = 0; i + width <= body.length; i += width * format.channels)
        samples.push(format.bits === 32 && format.code === 3 ? body.readFloatLE(i) :
                     format.bits === 16 ? body.readInt16LE(i) / 32768 : body.readInt32LE(i) / 2147483648);
    }
    at += 8 + size + (size & 1);
  }
  return { format, samples };
}

// Seconds of sound a WAV file being written holds so far, from its size (its
// header gives the lengths only once it is closed).
function secondsWritten(file) {
  let data;
  try { data = fs.readFileSync(file); } catch { return 0; }
  const fmt = data.indexOf('fmt '), body = data.indexOf('data');
  if (fmt < 0 || body < 0 || data.length < fmt + 24) return 0;
  const channels = data.readUInt16LE(fmt + 10), rate = data.readUInt32LE(fmt + 12), bits = data.readUInt16LE(fmt + 22);
  return (data.length - body - 8) / (rate * channels * bits / 8);
}

// ---- the page
async function portCenter(page, id, port) {
  const selector = `.port[data-id="${id}"][data-port="${port}"]`;
  await page.waitForSelector(selector, { timeout: LIMIT });
  // Read in one go: the page redraws its boxes as replies come.
  return page.$eval(selector, (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
}

async function drag(page, from, to) {
  const a = await portCenter(page, ...from), b = await portCenter(page, ...to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2 + 30, { steps: 4 });
  await page.mouse.move(b.x, b.y, { steps: 4 });
  await page.mouse.up();
  await sleep(50);
  await idle(page);
}

const idle = (page) => until('the page to be idle', () => page.evaluate(() => window.qelweb.pending === 0));
const model = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.qelweb.model)));

async function create(page, x, y, typed, keys = []) {
  const before = (await model(page)).objects.length;
  await page.mouse.click(x, y, { count: 2 });
  await page.waitForSelector('#create:not([hidden])', { timeout: LIMIT });
  await page.keyboard.type(typed);
  for (const key of keys) await page.keyboard.press(key);
  await page.keyboard.press('Enter');
  await until(`"${typed}" to be made`, async () => (await model(page)).objects.length > before);
  await idle(page);
  const objects = (await model(page)).objects.filter((o) => !o.helper);
  return objects[objects.length - 1];
}

async function select(page, id) {
  const box = await page.$eval(`.box[data-id="${id}"] rect.body`, (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; });
  await page.mouse.click(box.x + box.width - 12, box.y + box.height / 2);
  await until(`object ${id} to be selected`, () => page.$(`.box.selected[data-id="${id}"]`));
}

async function setInput(page, id, input, value) {
  await select(page, id);
  const field = await page.waitForSelector(`#inspector .value[data-input="${input}"]`, { timeout: LIMIT });
  await field.click({ count: 3 });
  await page.keyboard.type(String(value));
  await page.keyboard.press('Tab');
  await until(`input ${input} of ${id} to be ${value}`, async () => {
    const o = (await model(page)).objects.find((x) => x.id === id);
    return o && o.values[input] === value;
  });
}

// The patch as the user sees it: objects in order, wires by those positions.
function shape(m) {
  const user = m.objects.filter((o) => !o.helper);
  const order = new Map(user.map((o, i) => [o.id, i]));
  return {
    objects: user.map((o) => ({ type: o.type, x: Math.round(o.x), y: Math.round(o.y), specs: o.specs,
                                messages: o.messages, values: o.values })),
    wires: m.wires.filter((w) => order.has(w.from) && order.has(w.to))
      .map((w) => `${order.get(w.from)},${w.fromPort},${order.get(w.to)},${w.toPort}`).sort(),
  };
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.log('page error:', e.message));
  page.on('console', (m) => console.log('page:', m.text()));
  await page.setViewport({ width: 1200, height: 800 });
  await page.goto(url);
  await page.waitForSelector('#status[data-state="running"]', { timeout: LIMIT });
  return page;
}

async function main() {
  const run = startQelweb();
  const printed = await until('qelweb to print its address', () => run.out.match(/open (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32}))/));
  const [, url, portText, token] = printed;
  const port = Number(portText);
  const origin = `http://127.0.0.1:${port}`;
  let browser = null;
  let rmsId = -1;
  try {
    step = 'refusals of the bridge';
    assert.equal((await httpGet(port, `/?token=${token}`)).status, 200);
    assert.equal((await httpGet(port, '/')).status, 403, 'no token');
    assert.equal((await httpGet(port, `/?token=${token.replace(/.$/, (c) => (c === '0' ? '1' : '0'))}`)).status, 403, 'wrong token');
    assert.equal((await httpGet(port, `/?token=${token}`, { Host: `rebound.example:${port}` })).status, 403, 'foreign Host');
    assert.equal((await httpGet(port, `/types?token=${token}`, { Origin: 'http://rebound.example' })).status, 403, 'foreign Origin');
    const types = (await httpGet(port, `/types?token=${token}`)).body.split('\n');
    const listed = spawnSync(path.join(build, 'bin', 'qelengine'), ['--types'], { encoding: 'utf8' }).stdout.split('\n');
    assert.deepEqual(types, listed, 'the page completes from the engine\'s own list');
    assert.equal((await wsClient(port, { token, origin: 'http://rebound.example' })).refused, 403);
    assert.equal((await wsClient(port, { token: 'x', origin })).refused, 403);
    assert.equal((await wsClient(port, { token, origin, host: `rebound.example:${port}` })).refused, 403);
    assert.equal((await wsClient(port, { token })).refused, 403, 'no Origin');

    step = 'the browser';
    const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(work, 'profile')}`];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args,
                                       protocolTimeout: 60000 });
    let page = await openPage(browser, url);

    step = 'a second page is told it is busy';
    const second = await wsClient(port, { token, origin });
    await until('the busy frame and the close', () => second.closed);
    assert.match(second.frames[0], /^bbusy/);

    step = 'building the tone patch by mouse and keys';
    const table = await create(page, 100, 60, 'table harm 2048 1');
    const upsamp = await create(page, 300, 60, 'upsamp');
    const oscil = await create(page, 160, 180, 'osci', ['Tab']);  // completed from the engine's list
    assert.equal(oscil.type, 'oscil');
    const out = await create(page, 80, 320, 'audioOut');
    const disk = await create(page, 300, 320, 'audioToDisk');
    await select(page, disk.id);
    await page.keyboard.press('PageUp');  // a second input: stereo
    await until('audioToDisk to have two inputs', async () => (await model(page)).objects.find((o) => o.id === disk.id).specs[0] === 2);
    await page.click('#message');
    await page.keyboard.type(recording);
    await page.keyboard.press('Enter');
    await idle(page);
    const rms = await create(page, 480, 320, 'rms');

    await drag(page, [table.id, 40], [oscil.id, 20]);
    await drag(page, [upsamp.id, 30], [oscil.id, 10]);
    await drag(page, [oscil.id, 30], [out.id, 10]);
    await drag(page, [oscil.id, 30], [disk.id, 10]);
    await drag(page, [oscil.id, 30], [disk.id, 11]);
    await drag(page, [oscil.id, 30], [rms.id, 10]);
    await until('six wires', async () => shape(await model(page)).wires.length === 6);

    step = 'refused wires show the engine\'s text';
    await drag(page, [oscil.id, 30], [out.id, 10]);
    await until('the duplicate refusal', () => page.evaluate(() =>
      [...document.querySelectorAll('.refusal')].some((t) => t.textContent === '_That wire already exists!')));
    await drag(page, [table.id, 40], [out.id, 10]);
    await until('the impossible-wire refusal', () => page.evaluate(() =>
      [...document.querySelectorAll('.refusal')].some((t) => t.textContent === '_Engine:: new wire: wire can never exist according to the numbers.')));
    assert.equal(shape(await model(page)).wires.length, 6);

    step = 'playing and recording';
    await setInput(page, upsamp.id, 0, 440);
    await page.click('#open');
    await setInput(page, disk.id, 0, 1);
    await select(page, oscil.id);
    await page.click('#inspector .scope-button');
    await until('the level meter to move', () => page.evaluate(() => {
      const bar = document.querySelector('.meter');
      if (!bar || !(Number(bar.dataset.level) > 0.3)) return false;
      const b = bar.getBoundingClientRect(), box = bar.parentNode.querySelector('rect.body').getBoundingClientRect();
      return b.height > 5 && b.top >= box.top - 0.5 && b.bottom <= box.bottom + 0.5;  // inside the rms box
    }));
    await until('the scope to draw a wave', () => page.evaluate(() => {
      const values = document.getElementById('trace').getAttribute('points').split(' ').map((p) => Number(p.split(',')[1]));
      return values.length >= 100 && Math.max(...values) - Math.min(...values) > 40;
    }));
    await until('a second of recording', () => secondsWritten(recording) >= 1);
    await setInput(page, disk.id, 0, 0);
    await page.click('#close');
    await idle(page);
    const wav = readWav(recording);
    assert.equal(wav.format.channels, 2);
    const seconds = wav.samples.length / wav.format.rate;
    assert.ok(seconds > 0.8, `recorded ${seconds} s`);
    const peak = Math.max(...wav.samples.map(Math.abs));
    assert.ok(peak > 0.9 && peak <= 1.0001, `peak ${peak}`);
    let crossings = 0;
    for (let i = 1; i < wav.samples.length; i++) if (wav.samples[i - 1] < 0 && wav.samples[i] >= 0) crossings++;
    const hz = crossings / seconds;
    assert.ok(Math.abs(hz - 440) < 10, `the tone is ${hz} Hz`);
    log(`recorded ${seconds.toFixed(2)} s at ${hz.toFixed(1)} Hz, peak ${peak.toFixed(3)}`);

    step = 'saving';
    const built = shape(await model(page));
    await page.click('#save');
    const script = await page.$eval('#script', (t) => t.value);
    assert.match(script, /^# qelweb patch.*\n_newobj=table\n0,-----harm 2048 1\n# qelweb pos 0 \d+ \d+\n/);
    for (const helper of ['numberField', 'aphasor', 'tablewrite', '_newobj=*']) assert.ok(!script.includes(helper), helper);
    assert.ok(script.includes(`_newwire=0,40,2,20\n`), script);
    const scriptFile = path.join(work, 'patch.qel');
    fs.writeFileSync(scriptFile, script);
    const replay = spawnSync(qelrun, ['--check', scriptFile], { encoding: 'utf8', env: { ...process.env, QEL_NO_REALTIME: '1' } });
    assert.equal(replay.status, 0, replay.stdout + replay.stderr);

    step = 'a reloaded page redraws the running patch';
    await page.reload();
    await page.waitForSelector('#status[data-state="running"]', { timeout: LIMIT });
    await until('the boxes to be drawn', async () => (await page.$$('.box')).length === built.objects.length);
    assert.deepEqual(shape(await model(page)), built);
    assert.equal((await page.$$('.wire.audio')).length + (await page.$$('.wire.control')).length, 6);

    step = 'loading the saved script gives the same patch';
    await page.click('#load');
    await until('the load', async () => shape(await model(page)).wires.length === 6);
    await idle(page);
    assert.deepEqual(shape(await model(page)), built);

    step = 'an engine that dies is reported and restarted with the last saved script';
    const [engine] = enginePids(run);
    process.kill(engine, 'SIGKILL');
    await page.waitForSelector('#banner:not([hidden])', { timeout: LIMIT });
    assert.match(await page.$eval('#banner-text', (b) => b.textContent), /signal 9/);
    await page.click('#restart-script');
    await page.waitForSelector('#status[data-state="running"]', { timeout: LIMIT });
    await until('the reloaded patch', async () => shape(await model(page)).wires.length === 6);
    await idle(page);
    assert.deepEqual(shape(await model(page)), built);
    assert.notEqual(enginePids(run)[0], engine);

    step = 'deleting a wire and an object by keyboard; PageDown';
    const wireAt = await page.$eval(`.wire-hit[data-wire="${oscil.id},30,${disk.id},11"]`, (p) => {
      const point = p.getPointAtLength(p.getTotalLength() / 2), r = p.ownerSVGElement.getBoundingClientRect();
      return { x: r.x + point.x, y: r.y + point.y };
    });
    await page.mouse.click(wireAt.x, wireAt.y);
    await page.waitForSelector('.wire.selected', { timeout: LIMIT });
    await page.keyboard.press('Delete');
    await until('the wire to go', async () => shape(await model(page)).wires.length === 5);
    await select(page, disk.id);
    await page.keyboard.press('PageDown');  // back to one input
    await until('audioToDisk to have one input', async () => (await model(page)).objects.find((o) => o.id === disk.id).specs[0] === 1);
    const rmsNow = (await model(page)).objects.find((o) => o.type === 'rms');
    const meterHelper = (await model(page)).meters[rmsNow.id];
    rmsId = rmsNow.id;
    await select(page, rmsNow.id);
    await page.keyboard.press('Delete');
    await until('rms and its meter to go', async () => {
      const m = await model(page);
      return !m.objects.some((o) => o.id === rmsNow.id || o.id === meterHelper) && shape(m).wires.length === 4;
    });
    await idle(page);

    step = 'a closed page leaves the engine running';
    await page.close();
    await browser.close();
    browser = null;
    const stillRunning = enginePids(run);
    assert.equal(stillRunning.length, 1);

    step = 'malformed and oversized frames get errors';
    const client = await wsClient(port, { token, origin });
    await until('the hello', () => client.frames.some((f) => f.startsWith('h')));
    assert.equal(client.frames[0], 'hrunning');
    client.socket.send(Buffer.from([1, 2, 3]), { binary: true });
    client.socket.send('zzz');
    client.socket.send('');
    client.socket.send('q' + 'x'.repeat(3000));
    client.socket.send('q_xdversion');
    await until('four answers', () => client.frames.filter((f) => /^[erx]/.test(f)).length >= 5);
    const answers = client.frames.filter((f) => /^[erx]/.test(f));
    assert.match(answers[0], /^ebinary/);
    assert.match(answers[1], /^eframe not understood/);
    assert.match(answers[2], /^ean empty frame/);
    assert.match(answers[3], /^xnot sent: request too long/);
    assert.equal(answers[4], 'r145');
    client.socket.send('q' + 'y'.repeat(2 << 20));
    await until('the oversized frame to close the connection', () => client.closed);
    assert.ok([1009, 1006].includes(client.closed.code), `closed with ${client.closed.code}`);  // 1006: dropped while we still wrote
    const again = await wsClient(port, { token, origin });
    await until('the hello', () => again.frames.length > 0);
    again.socket.send('q_specs=0');
    await until('a reply', () => again.frames.some((f) => f.startsWith('r')));
    assert.equal(again.frames.find((f) => f.startsWith('r')), 'r>>>?');  // the table, still there
    again.frames.length = 0;
    again.socket.send(`q_specs=${rmsId}`);
    await until('a reply', () => again.frames.some((f) => f.startsWith('r')));
    assert.equal(again.frames[0], 'r_Error:: getSpecs: object does not exist.', 'the deleted rms is gone from the engine');
    assert.deepEqual(enginePids(run), stillRunning);
    again.socket.close();

    step = 'Ctrl+C ends qelweb, and qelweb ends the engine with (exit)';
    process.kill(-run.child.pid, 'SIGINT');  // as a terminal does: the whole process group
    await until('qelweb to end', () => run.exit !== null);
    assert.equal(run.exit.code, 0, run.err);
    assert.match(run.out, /sent \(exit\); the engine ended with exit status 0\n/);
    log('all qelweb browser tests passed');
  } catch (error) {
    console.error(`FAILED at "${step}": ${error.stack || error}`);
    console.error('qelweb said:\n' + run.out + run.err);
    if (browser) for (const p of await browser.pages()) {
      const seen = await p.evaluate(() => ({ model: window.qelweb && window.qelweb.model,
        errors: [...document.querySelectorAll('#errors li')].map((li) => li.textContent) })).catch(() => null);
      console.error('the page:', JSON.stringify(seen));
      if (process.env.QELWEB_SCREENSHOT) await p.screenshot({ path: process.env.QELWEB_SCREENSHOT }).catch(() => {});
    }
    process.exitCode = 1;
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (run.exit === null) { run.child.kill('SIGKILL'); await run.ended; }
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main();
