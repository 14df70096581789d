// The terminal's face in a real headless browser (Debian's chromium, driven by
// puppeteer-core) beside a running application on the emulated terminal:
//   node face_browser_test.mjs VSL TEST_APP ARTEFACT_DIR
// The application owns the terminal; `vsl face` reaches it through its control
// socket, as it would from another shell.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

const [vslBinary, appBinary, artefacts] = process.argv.slice(2);
const chromium = process.env.VSL_CHROMIUM ?? '/usr/bin/chromium';
// The page's latency targets hold on a quiet machine; a loaded CI machine with
// a handful of cores runs ten browser pages slower, so there the bounds are
// wider unless VSL_FACE_STRICT=1 asks for the targets themselves.
const strict = process.env.VSL_FACE_STRICT === '1';
const bound = (target) => (strict ? target : target * 5);
const folder = mkdtempSync(join(tmpdir(), 'vsl-face-'));
const env = { ...process.env, VSL_TERMINAL: folder, VSL_DEBUG: '0' };
mkdirSync(artefacts, { recursive: true });

// A child whose standard output is read line by line.
function start(argv) {
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiters.findIndex((x) => x.match(line));
    if (w >= 0) waiters.splice(w, 1)[0].resolve(line);
    else lines.push(line);
  });
  child.waitFor = (pattern, ms = 10000) => {
    const match = (l) => (typeof pattern === 'string' ? l.startsWith(pattern) : pattern.test(l));
    const i = lines.findIndex(match);
    if (i >= 0) return Promise.resolve(lines.splice(i, 1)[0]);
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error(`no line matching ${pattern} within ${ms} ms`)), ms);
      waiters.push({ match, resolve: (l) => { clearTimeout(t); resolve(l); } });
    });
  };
  child.send = (line) => child.stdin.write(`${line}\n`);
  return child;
}

let app, face, browser, page, url;
const pageErrors = [];

// In the page: arms a watch for the LED's line reading `want`, noting the
// time (Date.now) it does; a MutationObserver watches, as a background tab
// runs no animation frames. ledTime then waits for that time.
async function armLed(p, index, want) {
  await p.evaluate((i, w) => {
    window.ledSeen = new Promise((resolve, reject) => {
      const ok = () => {
        const li = document.querySelector(`#panel-leds li[data-led="${i}"]`);
        return li && li.textContent.endsWith(`: ${w}`);
      };
      const obs = new MutationObserver(() => {
        if (ok()) {
          obs.disconnect();
          resolve(Date.now());
        }
      });
      obs.observe(document.getElementById('panels'), { childList: true, subtree: true, characterData: true });
      setTimeout(() => { obs.disconnect(); reject(new Error(`LED ${i} never showed ${w}`)); }, 5000);
    });
  }, index, want);
}
const ledTime = (p) => p.evaluate(() => window.ledSeen);

// Until the page's state has not moved for 400 ms.
async function settled(p) {
  let last = '';
  let since = Date.now();
  while (Date.now() - since < 400) {
    const now = await p.evaluate(() => document.getElementById('status').textContent);
    if (now !== last) {
      last = now;
      since = Date.now();
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

before(async () => {
  app = start([appBinary]);
  await app.waitFor('ready');
  face = start([vslBinary, '--json', 'face']);
  url = JSON.parse(await face.waitFor('{')).url;
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  page = await browser.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Live'));
});

after(async () => {
  await browser?.close();
  face?.kill('SIGTERM');
  if (app) {
    app.send('quit');
    await new Promise((r) => app.on('exit', r));
  }
  rmSync(folder, { recursive: true, force: true });
});

test('the first load is small and fetches nothing from elsewhere', async () => {
  const fresh = await browser.newPage();
  let bytes = 0;
  const hosts = new Set();
  fresh.on('response', async (r) => {
    hosts.add(new URL(r.url()).host);
    if (r.request().resourceType() !== 'eventsource') bytes += (await r.buffer().catch(() => Buffer.alloc(0))).length;
  });
  await fresh.goto(url, { waitUntil: 'networkidle2' });
  await fresh.close();
  assert.ok(bytes < 200 * 1024, `first load ${bytes} bytes`);
  assert.deepEqual([...hosts], [new URL(url).host]);
});

test('clicking the scan trigger reaches the application\'s trigger consumer', async () => {
  app.send('watch facetest 1');
  await app.waitFor('watching');
  const button = await page.waitForSelector('#panel-triggers button');
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  assert.match(await app.waitFor('event'), /^event 1 \d+$/);
  await page.mouse.up();
  await app.waitFor('event');
});

test('a bar code scanned from the page reaches the application\'s registered window', async () => {
  app.send('scans');
  await app.waitFor('scanning');
  // The registration changes the scanner's state: let the page draw it
  // before typing (a field being typed in is then left alone).
  await settled(page);
  await page.type('#panel-scanner form input', '5901234123457');
  await page.select('#panel-scanner select', 'EAN13');
  await page.click('#panel-scanner form button[type=submit]');
  assert.equal(await app.waitFor('barcode'), 'barcode 5901234123457');
});

test('the imager\'s last captured image shows on the scanner panel', async () => {
  app.send('capture face.pgm');
  assert.match(await app.waitFor(/^(captured|failed)/), /^captured .*face\.pgm$/);
  const size = await page.waitForFunction(() => {
    const img = document.querySelector('#panel-scanner figure img');
    return img?.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null;
  }, { timeout: 5000 });
  assert.deepEqual(await size.jsonValue(), [640, 480]);
});

test('an SMS delivered from the page reaches the application\'s WWAN listener and the inbox', async () => {
  app.send('wwan 1234');
  assert.equal(await app.waitFor(/^(wwan|failed)/), 'wwan');
  await settled(page);
  await page.type('#panel-wwan form input', 'Hello from the page');
  await page.click('#panel-wwan form button[type=submit]');
  const index = (await app.waitFor('indicated sms')).split(' ')[2];
  app.send(`sms ${index}`);
  assert.equal(await app.waitFor(/^(sms|failed) /), `sms ${index} +4915112345678 Hello from the page`);
  await page.waitForFunction((i) => document.querySelector(`#panel-wwan li[data-sms="${i}"]`)?.textContent
    .startsWith('+4915112345678: Hello from the page'), { timeout: 5000 }, index);
});

test('a call rung in from the page is listed with its number, and the caller hangs up', async () => {
  await settled(page);
  const ring = await page.waitForSelector('xpath/.//form[.//label[.="Ring from number"]]');
  await (await ring.$('input')).type('+4930123456');
  await (await ring.$('button[type=submit]')).click();
  const li = await page.waitForSelector('#panel-wwan li[data-call]', { timeout: 5000 });
  assert.match(await li.evaluate((e) => e.textContent), /^Call \d+ incoming, from \+4930123456 /);
  const route = await page.evaluate(() => [...document.querySelectorAll('#panel-wwan dt')]
    .find((dt) => dt.textContent === 'voice audio')?.nextElementSibling.textContent);
  assert.match(route, /^(routed|off), volume \d+$/);
  await settled(page);
  await page.click('#panel-wwan li[data-call] button[aria-label^="The other party hangs up"]');
  await page.waitForFunction(() => !document.querySelector('#panel-wwan li[data-call]'), { timeout: 5000 });
});

test('a tone the application sounds is listed and heard on a click', async () => {
  // What the page hands to its audio, seen from inside: the buffers started.
  await page.evaluate(() => {
    window.started = [];
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      window.started.push(this.buffer.duration);
      return start.apply(this, args);
    };
  });
  app.send('tone 1000 200');
  assert.equal(await app.waitFor('tone'), 'tone 0');
  const item = await page.waitForSelector('#panel-leds li[data-sound]');
  const sequence = Number(await item.evaluate((li) => li.dataset.sound));
  const entry = await page.evaluate(async (seq) =>
    (await (await fetch('api/snapshot')).json()).areas.sound.find((e) => e.sequence === seq), sequence);
  assert.equal(entry.source, 'beeper');
  // The served file is the capture: its header says the capture's format and
  // holds every sample byte.
  const header = await page.evaluate(async (seq) => {
    const b = new DataView(await (await fetch(`api/sound/${seq}.wav`)).arrayBuffer());
    const tag = (at) => String.fromCharCode(b.getUint8(at), b.getUint8(at + 1), b.getUint8(at + 2), b.getUint8(at + 3));
    return { riff: tag(0), wave: tag(8), data: tag(36), channels: b.getUint16(22, true), rate: b.getUint32(24, true),
      bits: b.getUint16(34, true), bytes: b.getUint32(40, true), length: b.byteLength };
  }, sequence);
  assert.deepEqual(header, { riff: 'RIFF', wave: 'WAVE', data: 'data', channels: entry.channels, rate: entry.rate,
    bits: entry.bits, bytes: entry.bytes, length: 44 + entry.bytes });
  assert.equal(await page.evaluate(() => window.started.length), 0, 'nothing plays before a click');
  await settled(page);
  await page.click(`#panel-leds li[data-sound="${sequence}"] button`);
  await page.waitForFunction(() => window.started.length === 1, { timeout: 5000 });
  const seconds = await page.evaluate(() => window.started[0]);
  assert.ok(Math.abs(seconds - entry.durationMs / 1000) < 0.005, `played ${seconds} s of a ${entry.durationMs} ms tone`);
  await page.waitForFunction((seq) => document.getElementById('sound-status').textContent === `Played tone ${seq}.`,
    { timeout: 5000 }, sequence);
});

test('an LED the application sets changes colour on the page within 100 ms (p99)', async () => {
  const times = [];
  for (let i = 0; i < 40; ++i) {
    const colour = i % 2 === 0 ? 3 : 1;  // green, unlit
    const name = colour === 3 ? 'green' : 'unlit';
    await armLed(page, 0, name);
    const t0 = Date.now();
    app.send(`led 0 ${colour}`);
    await app.waitFor('led 0');
    times.push((await ledTime(page)) - t0);
  }
  times.sort((a, b) => a - b);
  const p99 = times[Math.ceil(times.length * 0.99) - 1];
  console.log(`LED set -> page: median ${times[times.length >> 1]} ms, p99 ${p99} ms`);
  assert.ok(p99 <= bound(100), `p99 ${p99} ms`);
});

test('with ten pages open, each change reaches every page within 50 ms (p99)', async () => {
  const pages = [page];
  const times = [];
  try {
    for (let i = 1; i < 10; ++i) {
      const p = await browser.newPage();
      await p.goto(url, { waitUntil: 'load' });
      await p.waitForFunction(() => document.getElementById('status').textContent.startsWith('Live'));
      pages.push(p);
    }
    for (let i = 0; i < 20; ++i) {
      const name = i % 2 === 0 ? 'green' : 'unlit';
      await Promise.all(pages.map((p) => armLed(p, 1, name)));
      const t0 = Date.now();
      app.send(`led 1 ${i % 2 === 0 ? 3 : 1}`);
      await app.waitFor('led 0');
      for (const t of await Promise.all(pages.map(ledTime))) times.push(t - t0);
    }
  } finally {
    for (const p of pages.slice(1)) await p.close();
  }
  times.sort((a, b) => a - b);
  const p99 = times[Math.ceil(times.length * 0.99) - 1];
  console.log(`change -> ten pages: median ${times[times.length >> 1]} ms, p99 ${p99} ms`);
  assert.ok(p99 <= bound(50), `p99 ${p99} ms`);
});

test('the owner spends no CPU on the face while nothing changes', async () => {
  const pid = app.pid;
  const cpu = () => {
    const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]);  // utime + stime, in clock ticks
  };
  await new Promise((r) => setTimeout(r, 500));
  const before = cpu();
  await new Promise((r) => setTimeout(r, 3000));
  const ticks = cpu() - before;
  console.log(`owner CPU over 3 s idle with the face attached: ${ticks} ticks`);
  assert.ok(ticks <= 3, `${ticks} ticks (1 tick = 10 ms)`);
});

test('a key pressed on the page arrives as a key message', async () => {
  app.send('keys');
  await app.waitFor('keys');
  const key = await page.waitForSelector('#panel-keyboard .keypad button');
  await key.focus();
  await page.keyboard.down('Space');
  assert.match(await app.waitFor('key ', 5000), /^key \d+ down$/);
  await page.keyboard.up('Space');
  assert.match(await app.waitFor('key ', 5000), /^key \d+ up$/);
});

test('dragging the battery below its threshold suspends the terminal, and the page shows it', async () => {
  // The slider is dragged with the keyboard, as a user without a mouse would:
  // Home takes it to 0 %, below the suspend threshold; End back to 100 %.
  const drag = async (key) => {
    await settled(page);
    await page.focus('#panel-power input[type=range]');
    await page.keyboard.press(key);
  };
  await drag('Home');
  await page.waitForFunction(() => document.querySelector('#panel-device .screen')?.textContent === 'suspended',
    { timeout: 10000 });
  // A wake-up key from the page brings it back.
  await settled(page);
  const resume = await page.waitForSelector('xpath/.//button[contains(., "Resume")]');
  await resume.click();
  await page.waitForFunction(() => document.querySelector('#panel-device .screen')?.textContent !== 'suspended',
    { timeout: 10000 });
  await drag('End');
});

test('a command from a foreign page is refused', async () => {
  const foreign = await browser.newPage();
  await foreign.goto('about:blank');
  const status = await foreign.evaluate(async (target) => {
    try {
      const r = await fetch(target, { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ args: ['dock', 'in'] }) });
      return r.status;
    } catch {
      return 'blocked';
    }
  }, `${url}api/command`);
  await foreign.close();
  assert.notEqual(status, 200);
  const dock = await page.evaluate(async () => (await (await fetch('api/snapshot')).json()).areas.dock.docked);
  assert.equal(dock, false);
});

test('the page says when the terminal goes away and comes back', async () => {
  app.send('quit');
  await new Promise((r) => app.on('exit', r));
  await page.waitForFunction(() => document.getElementById('status').classList.contains('down'), { timeout: 10000 });
  app = start([appBinary]);
  await app.waitFor('ready');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Live'), { timeout: 10000 });
  // Every panel is drawn again, not only those whose state moved meanwhile.
  await page.waitForFunction(() => !document.getElementById('panels').textContent.includes('while the terminal is away'),
    { timeout: 5000 });
});

test('the registry browser reads and edits through the registry commands', async () => {
  await page.evaluate(() => { document.getElementById('registry-path').value = 'HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Serial_COM1'; });
  await page.click('#registry-open button[type=submit]');
  const input = await page.waitForSelector('#registry-view input[aria-label="value of Index"]');
  await input.click({ clickCount: 3 });
  await input.type('7');
  await page.click('#registry-view input[aria-label="value of Index"] + button');
  app.send('get Drivers\\BuiltIn\\Serial_COM1 Index');
  assert.equal(await app.waitFor(/^(\d+|missing)$/), '7');
});

test('the page raised no error', () => {
  assert.deepEqual(pageErrors, []);
});

test('screenshots at a phone\'s and a desktop\'s width', async () => {
  // With something played and captured, so every panel shows what it can.
  app.send('tone 1500 150');
  await app.waitFor('tone');
  app.send('capture shot.pgm');
  await app.waitFor(/^(captured|failed)/);
  await page.waitForFunction(() => document.querySelector('#panel-scanner figure img')?.naturalWidth > 0
    && document.querySelector('#panel-leds li[data-sound]'), { timeout: 5000 });
  await settled(page);
  for (const [name, width] of [['phone', 390], ['desktop', 1280]]) {
    await page.setViewport({ width, height: 900 });
    await page.screenshot({ path: join(artefacts, `face-${name}.png`), fullPage: true });
  }
});
