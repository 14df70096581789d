// The panels: one per area of the terminal, each drawn from the JSON its
// state command answers, with its controls bound to control commands.
import { act } from './face.js';

// Controls get ids from their panel and their place in it, the same at each
// drawing, so the control that had the focus has it again after a redraw.
let uid = 0;
let prefix = 'panel';
export function beginPanel(name) {
  uid = 0;
  prefix = name;
}
function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c != null) e.append(c);
  return e;
}
const id = (base) => `${prefix}-${base}-${++uid}`;

function button(label, args, extra = {}) {
  return el('button', { type: 'button', id: id('button'), ...extra, onclick: () => act(args) }, label);
}

// A key or trigger: pointer (or Space/Enter) down presses, up releases.
function holdButton(label, down, up, pressed) {
  const b = el('button', { type: 'button', id: id('hold'), 'aria-pressed': pressed ? 'true' : 'false' }, label);
  let held = false;
  const press = (e) => {
    if (held) return;
    held = true;
    b.closest('.panel').dataset.busy = '1';
    if (e.pointerId !== undefined) b.setPointerCapture(e.pointerId);
    act(down);
  };
  const release = () => {
    if (!held) return;
    held = false;
    b.closest('.panel').dataset.busy = '0';
    act(up);
  };
  b.addEventListener('pointerdown', press);
  b.addEventListener('pointerup', release);
  b.addEventListener('pointercancel', release);
  b.addEventListener('keydown', (e) => {
    if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) { e.preventDefault(); press(e); }
  });
  b.addEventListener('keyup', (e) => {
    if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); release(); }
  });
  return b;
}

function slider(label, min, max, value, onchange, step = 1) {
  const i = id('range');
  const out = el('output', { for: i }, String(value));
  const input = el('input', { id: i, type: 'range', min, max, step, value });
  input.addEventListener('input', () => { out.textContent = input.value; input.closest('.panel').dataset.busy = '1'; });
  input.addEventListener('change', () => { input.closest('.panel').dataset.busy = '0'; onchange(input.value); });
  return el('div', { class: 'row' }, el('label', { for: i }, label), input, out);
}

function fields(obj, keys) {
  const dl = el('dl');
  for (const k of keys ?? Object.keys(obj)) {
    const v = obj[k];
    if (v === undefined || (typeof v === 'object' && v !== null)) continue;
    dl.append(el('dt', { text: k }), el('dd', { text: String(v) }));
  }
  return dl;
}

function textForm(label, placeholder, submit, extra = [], action = 'Send') {
  const i = id('text');
  const input = el('input', { id: i, placeholder, autocomplete: 'off', spellcheck: 'false' });
  const form = el('form', {}, el('label', { for: i }, label), el('div', { class: 'row' }, input, ...extra, el('button', { type: 'submit' }, action)));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (input.value !== '') submit(input.value);
  });
  return form;
}

const onOff = (v) => (v ? 'on' : 'off');

// Voice calls as the other party plays them: a call rings in, the far end
// of a dialled call answers or is busy, and either end's caller hangs up.
function callPanel(w, audioRoute) {
  const out = [el('h3', { text: 'Calls' })];
  const calls = w.calls ?? [];
  if (calls.length === 0) out.push(el('p', { text: 'No calls.' }));
  else out.push(el('ul', { class: 'calls' }, ...calls.map((c) => {
    const dialled = c.direction === 'outgoing' && (c.state === 'dialing' || c.state === 'alerting');
    return el('li', { 'data-call': c.id }, `Call ${c.id} ${c.state}, ${c.direction === 'incoming' ? 'from' : 'to'} ${c.number} `,
      dialled ? button('Answer', ['call-remote', 'answer', c.id], { 'aria-label': `The other party answers call ${c.id}` }) : null,
      dialled ? button('Busy', ['call-remote', 'busy', c.id], { 'aria-label': `The other party is busy for call ${c.id}` }) : null,
      button('Hang up', ['call-remote', 'hangup', c.id], { 'aria-label': `The other party hangs up call ${c.id}` }));
  })));
  out.push(textForm('Ring from number', '+4915112345678', (v) => act(['call-ring', v]), [], 'Ring'));
  const route = audioRoute && !audioRoute.absent ? `${audioRoute.routed ? 'routed' : 'off'}, volume ${audioRoute.volume}` : 'no wave driver';
  out.push(fields({ 'call volume': `${w.volume}${w.mute ? ' (muted)' : ''}`, 'call waiting': onOff(w.callWaiting),
    'DTMF sent': w.dtmf || '(none)', 'voice audio': route }));
  return out;
}

// What played, heard on a click: the capture is fetched as a WAV file and
// played by the page's own audio (made on the first click, so nothing
// sounds before the user asks).
let audio = null;
let soundStatus = '';
function showSound(text) {
  soundStatus = text;
  const s = document.getElementById('sound-status');
  if (s) s.textContent = text;
}
async function play(entry, what) {
  try {
    audio ??= new AudioContext();
    const res = await fetch(`api/sound/${entry.sequence}.wav`);
    if (!res.ok) throw new Error((await res.text()).trim() || `HTTP ${res.status}`);
    const buffer = await audio.decodeAudioData(await res.arrayBuffer());
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    source.onended = () => showSound(`Played ${what}.`);
    await audio.resume();
    source.start();
    showSound(`Playing ${what}…`);
  } catch (e) {
    showSound(`Cannot play ${what}: ${e.message}`);
  }
}
function playedItem(x) {
  const tone = x.source === 'beeper';
  const what = `${tone ? 'tone' : 'wave'} ${x.sequence}`;
  const hz = x.frequency > 0 ? `, about ${Math.round(x.frequency)} Hz` : '';
  const b = el('button', { type: 'button', id: id('play'), 'aria-label': `Play ${what}` }, 'Play');
  b.addEventListener('click', () => play(x, what));
  return el('li', { 'data-sound': x.sequence }, b,
    ` ${what}: ${x.source}, ${Math.round(x.durationMs)} ms${hz}, ${x.rate} Hz ${x.bits}-bit${x.cut ? ' (cut short)' : ''}`);
}

export const panels = [
  {
    name: 'device', title: 'Device', areas: ['terminal', 'display', 'backlight', 'touch', 'power'],
    draw(p, t, d, b, touch, power) {
      if (t && !t.absent) p.append(fields(t, ['model', 'platform', 'oemInfo', 'folder']));
      const lit = b && !b.absent ? b.display.state : 'on';
      const suspended = power && !power.absent && power.suspended;
      const deg = d && !d.absent ? d.degrees : 0;
      const screen = el('div', { class: `screen${suspended || lit === 'off' ? ' off' : ''}`, role: 'img',
        'aria-label': `screen ${suspended ? 'off (suspended)' : lit}, turned ${deg} degrees` },
        suspended ? 'suspended' : `${deg}°`);
      screen.style.transform = `rotate(${deg}deg)`;
      if (b && !b.absent && lit === 'dim') screen.style.filter = 'brightness(.55)';
      p.append(screen);
      if (d && !d.absent) {
        p.append(el('div', { class: 'row' }, 'Rotate:', ...[0, 90, 180, 270].map((a) =>
          button(`${a}°`, ['display-rotate', a], { 'aria-pressed': a === deg ? 'true' : 'false' }))));
      }
      if (b && !b.absent) {
        p.append(el('h3', { text: 'Backlight' }),
          fields({ display: `${b.display.state}, intensity ${b.display.intensity}`,
            keyboard: `${b.keyboard.state}, intensity ${b.keyboard.intensity}`, power: b.ac ? 'AC' : 'battery' }),
          slider('Ambient light %', 0, 100, b.ambientPercent, (v) => act(['backlight-ambient', v])),
          el('div', { class: 'row' }, button('Activity (touch or key)', ['backlight-activity'])));
      }
      if (touch && !touch.absent) p.append(fields({ touch: touch.enabled ? 'enabled' : 'disabled' }));
    },
  },
  {
    name: 'triggers', title: 'Triggers', areas: ['trigger'],
    draw(p, t) {
      const pad = el('div', { class: 'keypad' });
      for (const s of t.sources ?? []) {
        pad.append(holdButton(s.name, ['press', s.id], ['release', s.id], s.pressed));
      }
      p.append(el('p', { text: 'Hold a trigger to press it.' }), pad);
      if ((t.consumers ?? []).length > 0) {
        p.append(el('h3', { text: 'Consumers' }), el('ul', {}, ...t.consumers.map((c) => el('li', { text: JSON.stringify(c) }))));
      }
      if ((t.mappings ?? []).length > 0) {
        p.append(el('h3', { text: 'Mappings' }), el('ul', {}, ...t.mappings.map((m) => el('li', { text: JSON.stringify(m) }))));
      }
    },
  },
  {
    name: 'keyboard', title: 'Keyboard', areas: ['keyboard'],
    draw(p, k) {
      const row = el('div', { class: 'row' });
      for (const m of k.modifiers ?? []) {
        const state = ['off', 'oneshot', 'locked'][m.state] ?? String(m.state);
        row.append(button(`${m.name}: ${state}`, ['key', 'modifier', m.name, m.state === 0 ? 'oneshot' : m.state === 1 ? 'locked' : 'off'],
          { 'aria-pressed': m.state !== 0 ? 'true' : 'false' }));
      }
      p.append(el('h3', { text: 'Modifiers' }), row);
      const pad = el('div', { class: 'keypad' });
      for (const key of k.layout ?? []) {
        pad.append(holdButton(key.name || `0x${key.scanCode.toString(16)}`, ['key', 'press', `0x${key.scanCode.toString(16)}`], ['key', 'release', `0x${key.scanCode.toString(16)}`]));
      }
      p.append(el('h3', { text: 'Keys (hold to press)' }), pad);
      p.append(textForm('Type text', 'hello', (v) => act(['key', 'type', v])));
      p.append(fields({ keys: k.keys, commands: k.commands }));
    },
  },
  {
    name: 'scanner', title: 'Scanner', areas: ['scanner'],
    draw(p, s) {
      const active = s.imager?.scanning;
      p.append(fields({ enabled: s.enabled ? 'yes' : 'no', sent: s.sent, failed: s.failed }));
      if (active) p.append(el('p', { class: 'aim', text: 'Aim light on: scanning' }));
      const sel = el('select', { id: id('sym'), 'aria-label': 'Symbology' },
        ...['EAN13', 'EAN8', 'UPCA', 'CODE128', 'CODE39', 'QR', 'DATAMATRIX', 'PDF417'].map((n) => el('option', { value: n }, n)));
      p.append(textForm('Bar code to scan', '5901234123457', (v) => act(['scan', sel.value, v]), [sel]));
      p.append(el('div', { class: 'row' }, holdButton('Scan trigger', ['scanner-trigger', 'on'], ['scanner-trigger', 'off']),
        button('Scan fails', ['scan-fail'])));
      const captures = s.imager?.captures ?? 0;
      if (captures > 0) {
        // The number only makes each new capture a new address.
        p.append(el('figure', { class: 'capture' }, el('img', { src: `api/scanner/image.bmp?capture=${captures}`,
          alt: `The imager's last captured image (capture ${captures})` }), el('figcaption', { text: `Last captured image (capture ${captures})` })));
      }
    },
  },
  {
    name: 'leds', title: 'Sound and LEDs', areas: ['led', 'sound'],
    draw(p, l, snd) {
      if (l && !l.absent) {
        const ul = el('ul');
        for (const led of l.leds ?? []) {
          const dot = el('span', { class: 'led', 'aria-hidden': 'true' });
          dot.style.background = led.current === 'unlit' ? 'transparent' : led.current;
          ul.append(el('li', { 'data-led': led.index }, dot, `${led.name}: ${led.current}`));
        }
        p.append(ul);
      }
      if (Array.isArray(snd)) {
        p.append(el('h3', { text: 'Played' }));
        if (snd.length === 0) {
          soundStatus = '';  // what it spoke of is gone (a new terminal)
          p.append(el('p', { text: 'Nothing played yet.' }));
        }
        else p.append(el('ul', { class: 'played' }, ...snd.slice(-10).reverse().map(playedItem)));
        p.append(el('p', { id: 'sound-status', role: 'status', 'aria-live': 'polite' }, soundStatus));
      }
    },
  },
  {
    name: 'power', title: 'Power', areas: ['power', 'battery'],
    draw(p, pw, bat) {
      if (pw && !pw.absent) {
        p.append(fields({ state: pw.state, AC: pw.ac ? 'connected' : 'not connected', suspends: pw.suspends, resumes: pw.resumes }),
          el('div', { class: 'row' }, button(pw.ac ? 'Unplug AC' : 'Plug in AC', ['power', 'ac', pw.ac ? 'off' : 'on']),
            button('Resume (wake-up key)', ['power', 'resume']), button('User activity', ['power', 'activity'])));
        if (Array.isArray(pw.timeouts)) p.append(fields({ timeouts: pw.timeouts.map((s) => `${s} s`).join(', ') }));
      }
      if (bat && !bat.absent) {
        if (bat.critical) p.append(el('p', { class: 'aim', text: 'Battery critical' }));
        for (const b of bat.batteries ?? []) {
          const backup = b.name === 'backup' ? ['--backup'] : [];
          p.append(el('h3', { text: `${b.name} battery` }));
          if (!b.present) {
            p.append(el('p', { text: 'Not inserted.' }), button('Insert', ['battery', 'set', 'insert', ...backup]));
            continue;
          }
          p.append(fields({ chemistry: b.chemistry, temperature: `${(b.temperature / 10).toFixed(1)} °C`, capacity: `${b.capacityMah} mAh` }),
            slider(`${b.name} level %`, 0, 100, b.level, (v) => act(['battery', 'set', v, ...backup])),
            slider(`${b.name} temperature (0.1 °C)`, -200, 700, b.temperature, (v) => act(['battery', 'set', 'temperature', v, ...backup]), 10));
        }
      }
    },
  },
  {
    name: 'peripherals', title: 'Docking and peripherals', areas: ['dock', 'serial', 'peripheral', 'bluetooth', 'net'],
    draw(p, dock, serial, per, bt, net) {
      if (dock && !dock.absent) {
        p.append(fields({ docked: dock.docked ? dock.stationType : 'no', tethered: dock.tethered ? dock.tetherType : 'no' }),
          el('div', { class: 'row' }, button(dock.docked ? 'Undock' : 'Dock', ['dock', dock.docked ? 'out' : 'in']),
            button(dock.tethered ? 'Untether' : 'Tether', ['dock', 'tether', dock.tethered ? 'off' : 'on'])));
      }
      if (Array.isArray(serial)) {
        p.append(el('h3', { text: 'Serial ports' }));
        const ul = el('ul');
        for (const s of serial) {
          const name = s.name.replace(/^\\\$device\\/, '');
          ul.append(el('li', {}, `${s.name} ${s.description}: ${s.attached ? 'attached' : 'detached'} `,
            s.attach === 'manual' ? button(s.attached ? 'Detach' : 'Attach', ['serial', s.attached ? 'detach' : 'attach', name]) : null));
        }
        p.append(ul);
      }
      if (per && !per.absent) {
        p.append(el('h3', { text: 'Slots and radios' }), fields({ PCMCIA: per.pcmcia ? 'present' : 'absent', 'SD/MMC': per.sdmmc ? 'present' : 'absent',
          Bluetooth: per.bluetooth ? 'present' : 'absent', GSM: `${per.gsm} setting ${per.gsmSetting}`, 'slot power': onOff(per.slotPower) }));
      }
      if (bt && !bt.absent) {
        p.append(el('h3', { text: 'Bluetooth' }));
        const ul = el('ul');
        for (const d of bt.inRange ?? []) {
          const paired = (bt.paired ?? []).some((x) => x.address === d.address);
          ul.append(el('li', {}, `${d.name} (${d.address}, ${d.kind})${paired ? ': paired' : ''} `,
            button('Out of range', ['bluetooth', 'device', 'remove', d.address])));
        }
        p.append(ul);
      }
      if (net && !net.absent) {
        p.append(el('h3', { text: 'Network adapters' }));
        const ul = el('ul');
        for (const a of net.adapters ?? []) {
          ul.append(el('li', {}, `${a.name} ${a.description}: ${a.bound ? (a.connected ? 'connected' : 'disconnected') : 'not bound'} `,
            a.bound ? button(a.connected ? 'Link down' : 'Link up', ['net', 'link', a.name, a.connected ? 'down' : 'up']) : null));
        }
        p.append(ul);
      }
    },
  },
  {
    name: 'wlan', title: 'WLAN', areas: ['wlan'],
    draw(p, w) {
      for (const r of w.radios ?? []) {
        p.append(fields({ adapter: r.adapter, state: r.state, SSID: r.ssid || '(none)', RSSI: r.rssi, manager: r.manager }));
      }
      for (const ap of w.accessPoints ?? w.aps ?? []) {
        p.append(slider(`${ap.ssid} signal dBm`, -100, -20, ap.rssi ?? -60, (v) => act(['wlan-ap', 'set', ap.ssid, `rssi=${v}`])));
      }
    },
  },
  {
    name: 'wwan', title: 'WWAN', areas: ['wwan', 'sms', 'audio'],
    draw(p, w, inbox, audioRoute) {
      const sim = w.sim ?? {};
      p.append(fields({ SIM: !sim.present ? 'not inserted' : sim.blocked ? 'blocked' : sim.pinEnabled && !sim.pinVerified ? 'locked (PIN)' : 'ready',
        'PIN tries left': sim.pinAttempts, network: w.networkUp ? 'up' : 'dropped', registration: w.registerState, line: w.lineUp ? 'up' : 'down',
        provider: w.provider || '(none)' }));
      p.append(el('div', { class: 'row' }, button(sim.present ? 'Remove SIM' : 'Insert SIM', ['sim', sim.present ? 'remove' : 'insert']),
        button(w.networkUp ? 'Drop network' : 'Restore network', ['wwan-network', w.networkUp ? 'drop' : 'restore']),
        button(w.lineUp ? 'Line down' : 'Line up', ['wwan-line', w.lineUp ? 'down' : 'up'])));
      p.append(slider('Signal (0..31)', 0, 31, Math.min(w.rssi ?? 0, 31), (v) => act(['wwan-signal', v])));
      const from = el('input', { id: id('sms-from'), value: '+4915112345678', autocomplete: 'off' });
      p.append(el('div', { class: 'row' }, el('label', { for: from.id }, 'SMS from'), from),
        textForm('SMS text', 'Hello from the network', (v) => act(['sms-deliver', from.value, v])));
      if (Array.isArray(inbox)) {
        const received = inbox.filter((m) => m.status !== 'sent');
        p.append(el('h3', { text: `SMS inbox (${received.length})` }));
        if (received.length === 0) p.append(el('p', { text: 'No messages.' }));
        else p.append(el('ul', { class: 'inbox' }, ...received.map((m) =>
          el('li', { 'data-sms': m.index }, `${m.address}: ${m.text} (${m.status})`))));
      }
      if (w.voice) p.append(...callPanel(w, audioRoute));
    },
  },
  {
    name: 'rfid', title: 'RFID', areas: ['rfid'],
    draw(p, r) {
      for (const reader of r.readers ?? []) {
        p.append(el('div', { class: 'row' }, `${reader.name} ${reader.manufacturer}: ${reader.attached ? 'attached' : 'detached'}`,
          button(reader.attached ? 'Detach' : 'Attach', ['rfid', 'reader', reader.attached ? 'detach' : 'attach', reader.name]),
          holdButton('Trigger', ['rfid', 'trigger', 'press', reader.name], ['rfid', 'trigger', 'release', reader.name])));
      }
      const ul = el('ul');
      for (const t of r.tags ?? []) {
        const inField = Boolean(t.field);
        ul.append(el('li', { 'data-tag': t.id }, `${t.id} (type ${t.type}, ${t.blocks}×${t.blockSize} bytes${t.locked?.length ? `, locked ${t.locked.join(',')}` : ''}): ${inField ? `in the field of ${t.field}` : 'out of the field'} `,
          button(inField ? 'Take away' : 'Bring near', ['rfid', 'field', inField ? 'leave' : 'enter', t.id])));
      }
      p.append(el('h3', { text: 'Tags' }), ul);
    },
  },
  {
    name: 'security', title: 'Security level', areas: ['security'],
    draw(p, s) {
      p.append(fields({ ready: s.ready ? 'yes' : 'no', level: s.level, dialog: s.dialog, 'registered windows': s.windows, changes: s.changes }));
      p.append(el('div', { class: 'row' }, button(s.ready ? 'Not ready' : 'Ready', ['security', s.ready ? 'unready' : 'ready']),
        ...[1, 2, 4].map((l) => button(`Level ${l}`, ['security', 'level', l], { 'aria-pressed': s.level === l ? 'true' : 'false' }))));
      if (s.dialog && s.dialog !== 'none') {
        p.append(el('p', { class: 'aim', text: `A ${s.dialog} dialog is open` }), el('div', { class: 'row' },
          ...[1, 2, 4].map((l) => button(`Answer level ${l}`, ['security', 'dialog', 'answer', l])),
          button('Cancel the dialog', ['security', 'dialog', 'cancel'])));
      }
    },
  },
  {
    name: 'other', title: 'System, profiles and dial-up', areas: ['system', 'vault', 'ras'],
    draw(p, sys, vault, ras) {
      if (sys && !sys.absent) {
        p.append(el('h3', { text: 'System' }), fields({ RAM: `${(sys.ramPages * sys.pageSize) >> 20} MiB`, store: `${(sys.storePages * sys.pageSize) >> 20} MiB`,
          'task bar': sys.shell?.running ? `running, ${sys.shell.barTaps} taps` : 'not running' }),
          button('Tap the task bar', ['system', 'shell', 'tap', '10']));
      }
      if (vault && !vault.absent) {
        p.append(el('h3', { text: 'Backup profiles' }), fields({ generation: vault.generation, active: vault.active || '(none)' }),
          el('ul', {}, ...(vault.profiles ?? []).map((x) => el('li', { text: typeof x === 'object' ? (x.name ?? JSON.stringify(x)) : String(x) }))));
      }
      if (ras && !ras.absent) {
        const sel = el('select', { id: id('ras'), 'aria-label': 'How the far end answers' },
          ...['connect', 'busy', 'no-answer', 'auth-fail'].map((n) => el('option', { value: n, selected: n === ras.answer }, n)));
        sel.addEventListener('change', () => act(['ras-answer', sel.value]));
        p.append(el('h3', { text: 'Dial-up line' }), fields({ dials: ras.dials, connections: (ras.connections ?? []).length }),
          el('div', { class: 'row' }, el('label', { for: sel.id }, 'Far end answers'), sel, button('Drop', ['ras-drop'])));
      }
    },
  },
];
