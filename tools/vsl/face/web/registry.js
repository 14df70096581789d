// The registry browser: lists a key's subkeys and values and edits a value,
// through the same registry commands a shell runs.
import { act, run } from './face.js';

const pathEl = document.getElementById('registry-path');
const view = document.getElementById('registry-view');
// What `registry set` takes for each type the listing shows.
const kEditable = { REG_SZ: 'sz', REG_EXPAND_SZ: 'expand_sz', REG_DWORD: 'dword', REG_QWORD: 'qword' };

async function open(path) {
  const r = await run(['registry', 'list', path], true);
  view.replaceChildren();
  if (r.exit !== 0) {
    view.append(Object.assign(document.createElement('p'), { textContent: (r.err || r.out).trim() }));
    return;
  }
  const listing = JSON.parse(r.out);
  pathEl.value = listing.key;
  const keys = document.createElement('ul');
  for (const k of listing.keys) {
    const b = Object.assign(document.createElement('button'), { type: 'button', textContent: `${k}\\` });
    b.addEventListener('click', () => open(`${listing.key}\\${k}`));
    const li = document.createElement('li');
    li.append(b);
    keys.append(li);
  }
  const table = document.createElement('table');
  table.innerHTML = '<caption>Values</caption><thead><tr><th scope="col">Name</th><th scope="col">Type</th><th scope="col">Value</th></tr></thead>';
  const body = document.createElement('tbody');
  for (const v of listing.values) {
    const tr = document.createElement('tr');
    const name = v.name === '' ? '(default)' : v.name;
    tr.append(Object.assign(document.createElement('th'), { scope: 'row', textContent: name }),
      Object.assign(document.createElement('td'), { textContent: v.type }));
    const cell = document.createElement('td');
    const text = Array.isArray(v.value) ? v.value.join(' | ') : String(v.value);
    const type = kEditable[v.type];
    if (type) {
      const form = document.createElement('form');
      const input = Object.assign(document.createElement('input'), { value: text, spellcheck: false });
      input.setAttribute('aria-label', `value of ${name}`);
      form.append(input, Object.assign(document.createElement('button'), { type: 'submit', textContent: 'Set' }));
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        await act(['registry', 'set', listing.key, v.name, type, input.value]);
        open(listing.key);
      });
      cell.append(form);
    } else {
      cell.textContent = text;
    }
    tr.append(cell);
    body.append(tr);
  }
  table.append(body);
  view.append(keys, table);
}

document.getElementById('registry-open').addEventListener('submit', (e) => {
  e.preventDefault();
  open(pathEl.value.trim());
});
document.getElementById('registry-up').addEventListener('click', () => {
  const p = pathEl.value.trim();
  const cut = p.lastIndexOf('\\');
  if (cut > 0) open(p.slice(0, cut));
});
