// The terminal's face: draws each area from the terminal's state and plays
// its hardware by posting control commands. Everything the page does goes
// through api/command, the same commands a shell runs.
import { beginPanel, panels } from './panels.js';

const statusEl = document.getElementById('status');
const panelsEl = document.getElementById('panels');
const logEl = document.getElementById('log');
const filterEl = document.getElementById('log-filter');
const consoleOut = document.getElementById('console-out');
const kMaxLog = 300;

let state = { reachable: false, areas: {} };

// Runs a control command; the answer comes back as {exit, out, err}.
export async function run(args, json = false) {
  const res = await fetch('api/command', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ args: args.map(String), json }),
  });
  const answer = await res.json().catch(() => ({ exit: 1, out: '', err: `HTTP ${res.status}` }));
  if (!res.ok && answer.error) return { exit: 2, out: '', err: answer.error };
  return answer;
}

// Runs a command from a control and shows its output (errors stand out).
export async function act(args) {
  const r = await run(args);
  consoleOut.textContent = `$ vsl ${args.join(' ')}\n${r.out}${r.err}`;
  return r;
}

function splitLine(line) {
  const out = [];
  const re = /"((?:[^"\\]|\\.)*)"|'([^']*)'|(\S+)/g;
  let m;
  while ((m = re.exec(line)) !== null) out.push(m[1] !== undefined ? m[1].replace(/\\(.)/g, '$1') : (m[2] ?? m[3]));
  return out;
}

document.getElementById('console').addEventListener('submit', async (e) => {
  e.preventDefault();
  const args = splitLine(document.getElementById('console-line').value);
  if (args.length > 0) await act(args);
});

// What each panel was last drawn from: a panel whose data did not change is
// left as it is (and keeps its focus and scroll).
const drawn = new Map();

function editing(e) {
  return e.tagName === 'SELECT' || e.tagName === 'TEXTAREA' || (e.tagName === 'INPUT' && e.type !== 'range');
}

function render() {
  statusEl.classList.toggle('down', !state.reachable);
  statusEl.textContent = state.reachable
    ? `Live: change ${state.seq}`
    : 'The terminal is not reachable; waiting for it to come back…';
  const focused = document.activeElement?.id;
  for (const p of panels) {
    let el = document.getElementById(`panel-${p.name}`);
    if (!el) {
      el = document.createElement('section');
      el.id = `panel-${p.name}`;
      el.className = 'panel';
      el.setAttribute('aria-labelledby', `panel-${p.name}-title`);
      panelsEl.appendChild(el);
    }
    const data = p.areas.map((a) => state.areas?.[a]);
    const absent = !state.reachable || data.every((d) => d == null || d.absent);
    const key = JSON.stringify([absent, state.reachable, data]);
    if (drawn.get(p.name) === key) continue;
    // A control being used is left alone until it is let go: one held down
    // or dragged, or a field being typed in (drawing the panel again would
    // drop what was typed); the panel is drawn when focus leaves it.
    if (el.contains(document.activeElement) && (el.dataset.busy === '1' || editing(document.activeElement))) continue;
    el.dataset.busy = '0';
    el.classList.toggle('absent', absent);
    el.replaceChildren();
    const h = document.createElement('h2');
    h.id = `panel-${p.name}-title`;
    h.textContent = p.title;
    el.appendChild(h);
    drawn.set(p.name, key);
    if (absent) {
      const note = document.createElement('p');
      note.textContent = state.reachable ? 'Not on this terminal.' : 'Unknown while the terminal is away.';
      el.appendChild(note);
      continue;
    }
    beginPanel(p.name);
    p.draw(el, ...data);
  }
  if (focused) document.getElementById(focused)?.focus();
}

panelsEl.addEventListener('focusout', () => setTimeout(render, 0));

function addLog(entries) {
  for (const e of entries) {
    const li = document.createElement('li');
    li.value = e.seq;
    li.textContent = `${(e.ms / 1000).toFixed(3)}s ${e.source} ${e.text}`;
    li.dataset.text = li.textContent.toLowerCase();
    li.hidden = !matches(li);
    logEl.prepend(li);
  }
  while (logEl.children.length > kMaxLog) logEl.lastChild.remove();
}

function matches(li) {
  const f = filterEl.value.trim().toLowerCase();
  return f === '' || li.dataset.text.includes(f);
}
filterEl.addEventListener('input', () => {
  for (const li of logEl.children) li.hidden = !matches(li);
});

// The stream: a state event after every change, a log event with what
// changed. Pages of one browser share one stream through a shared worker
// (stream.js); where there is none, the page opens its own. When it breaks
// (the page was dropped, vsl face stopped, too many pages) it is opened
// again after a pause.
function onState(data) {
  state = JSON.parse(data);
  render();
}
function onDown() {
  statusEl.classList.add('down');
  statusEl.textContent = 'The page lost its stream; reconnecting…';
}

let retry = 500;
function connectOwn() {
  const es = new EventSource('api/events');
  es.addEventListener('state', (e) => {
    retry = 500;
    onState(e.data);
  });
  es.addEventListener('log', (e) => addLog(JSON.parse(e.data)));
  es.onerror = () => {
    es.close();
    onDown();
    setTimeout(connectOwn, retry);
    retry = Math.min(retry * 2, 8000);
  };
}

function connect() {
  if (typeof SharedWorker !== 'function') return connectOwn();
  let worker;
  try {
    worker = new SharedWorker('stream.js', { name: 'vsl-face-stream' });
  } catch {
    return connectOwn();
  }
  worker.port.onmessage = (m) => {
    const msg = m.data;
    if (msg.type === 'state') onState(msg.data);
    else if (msg.type === 'log') addLog(JSON.parse(msg.data));
    else if (msg.type === 'down') onDown();
  };
  worker.port.start();
  addEventListener('pagehide', () => worker.port.postMessage('close'));
}

fetch('api/log').then((r) => r.json()).then((entries) => addLog(entries)).catch(() => {});
connect();
