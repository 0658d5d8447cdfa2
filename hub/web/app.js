// The hub's page: the JSON API for every change, the event stream for the
// live state. Texts from the device or from users (names, labels, presets)
// only ever go in as text, never as markup.
'use strict';

const TOKEN_KEY = 'hdmi-matrix-hub.token';
const PROTOCOL = 'hdmi-matrix';
const $ = (id) => document.getElementById(id);

let meta = null;       // GET /api/meta: the EDID modes and their rules, the limits
let state = null;      // as GET /api/state gives it, kept up by the stream
let streamUp = false;
let retryDelay = 500;
let token = localStorage.getItem(TOKEN_KEY);
const dirty = new Set(); // forms the user is editing: live updates leave them alone

function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === false || value === null || value === undefined) continue;
    node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) node.append(child);  // strings become text nodes
  return node;
}

class ApiError extends Error {
  constructor(message, field, status, data) {
    super(message);
    this.field = field;
    this.status = status;
    this.data = data;  // the answer: for a set, the touched parts as the device has them
  }
  // The API's own words: "name must not hold ...".
  get text() { return this.field ? `${this.field} ${this.message}` : this.message; }
}

async function api(method, path, body, keepalive = false) {
  // Every body is JSON, an empty one too (a recall's), as the API takes only JSON.
  const sends = method === 'POST' || method === 'PUT';
  const headers = {};
  if (sends) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  let response;
  try {
    response = await fetch(path, {
      method, headers, cache: 'no-store', keepalive,
      body: sends ? JSON.stringify(body === undefined ? {} : body) : undefined,
    });
  } catch (e) {
    throw new ApiError('the hub cannot be reached', null, 0);
  }
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (response.status === 401) askToken(token ? 'The token was not accepted.' : null);
  if (!response.ok) {
    throw new ApiError((data && data.error) || `HTTP ${response.status}`, data && data.field, response.status, data);
  }
  return data;
}

// Said once by a screen reader (a polite live region), never taking the focus.
// The same text twice in a row is still said: the region is emptied first.
function announce(text) {
  const region = $('announce');
  region.textContent = '';
  requestAnimationFrame(() => { region.textContent = text; });
}

// Every failed request is shown with the API's message.
function showError(what, error) {
  $('error-text').textContent = `${what}: ${error instanceof ApiError ? error.text : String(error)}`;
  $('errors').classList.add('shown');
}

function clearError() {
  $('error-text').textContent = '';
  $('errors').classList.remove('shown');
}

// A control whose request is under way takes no second one; it keeps the
// focus (a disabled control would drop it), so it is marked aria-disabled.
async function run(what, request, button) {
  if (button) {
    if (button.getAttribute('aria-disabled') === 'true') return undefined;
    button.setAttribute('aria-disabled', 'true');
  }
  try {
    const result = await request();
    clearError();
    return result;
  } catch (error) {
    showError(what, error);
    showDevice(error.data);
    return undefined;
  } finally {
    if (button) button.removeAttribute('aria-disabled');
  }
}

// The parts of a set's answer as the device has them, and the forms they fill.
const answerParts = { routing: [], edid: null, network: ['net'], name: ['name'], power: [] };

// After a set the device did not carry out, every control it touched shows
// what the device shows again: the answer carries those parts.
function showDevice(answer) {
  if (!answer || !state) return;
  for (const [part, forms] of Object.entries(answerParts)) {
    if (!(part in answer)) continue;
    state[part] = answer[part];
    const dropped = forms === null ? [...dirty].filter((form) => form.startsWith('edid-')) : forms;
    for (const form of dropped) dirty.delete(form);
    renderers[part]();
  }
}

function inputLabel(input) {
  const label = state && state.labels ? state.labels.inputs[input - 1] : '';
  return label ? `Input ${input} ${label}` : `Input ${input}`;
}

function outputLabel(output) {
  const label = state && state.labels ? state.labels.outputs[output - 1] : '';
  return label ? `Output ${output} ${label}` : `Output ${output}`;
}

// ---- the routing grid

function buildGrid() {
  const head = $('grid').tHead.rows[0];
  const body = $('grid').tBodies[0];
  for (let input = 1; input <= 8; input++) {
    head.append(el('th', { scope: 'col', id: `in-head-${input}` },
      el('span', { class: 'number' }, `In ${input}`), el('span', { class: 'label', id: `in-label-${input}` })));
  }
  for (let output = 1; output <= 8; output++) {
    const row = el('tr', { id: `row-${output}` },
      el('th', { scope: 'row', id: `out-head-${output}` },
        el('span', { class: 'number' }, `Out ${output}`), el('span', { class: 'label', id: `out-label-${output}` }),
        el('span', { class: 'label lock', id: `out-lock-${output}` })));
    for (let input = 1; input <= 8; input++) {
      const button = el('button', { type: 'button', class: 'cell', id: `route-${output}-${input}`, 'aria-pressed': 'false' });
      button.addEventListener('click', () => route(output, input, button));
      row.append(el('td', {}, button));
    }
    body.append(row);
  }
}

// On a phone: one row per output, its label and a native picker of inputs.
function buildPicks() {
  const list = $('picks');
  for (let output = 1; output <= 8; output++) {
    const select = el('select', { id: `pick-${output}` });
    select.addEventListener('change', () => {
      if (select.value !== '') route(output, Number(select.value), select);
    });
    list.append(el('li', { class: 'pick' }, el('label', { for: select.id, id: `pick-label-${output}` }, `Output ${output}`), select));
  }
  $('route-all-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const input = Number($('route-all-input').value);
    if (input) routeAll(input, event.submitter || $('route-all'));
  });
}

// The inputs in full, as a picker offers them. The options stay the same
// elements while only their texts change, so a picker open meanwhile stays usable.
function fillInputChoices(select, chosen, blank) {
  const value = chosen === null || chosen === undefined ? '' : String(chosen);
  if (select.options.length !== (blank ? 9 : 8)) {
    const options = blank ? [el('option', { value: '' }, blank)] : [];
    for (let input = 1; input <= 8; input++) options.push(el('option', { value: String(input) }));
    select.replaceChildren(...options);
  }
  for (const option of select.options) {
    const text = option.value === '' ? blank : inputLabel(Number(option.value));
    if (option.textContent !== text) option.textContent = text;
  }
  if (select.value !== value) select.value = value;
}

function route(output, input, control) {
  run(`Routing ${outputLabel(output)} to ${inputLabel(input)}`,
    () => api('POST', '/api/route', { output, input }), control);
}

function routeAll(input, button) {
  run(`Routing every output to ${inputLabel(input)}`,
    () => api('POST', '/api/route', { output: 'all', input }), button);
}

function renderRouting() {
  const routing = state.routing || [];
  const changed = [];
  for (let output = 1; output <= 8; output++) {
    const entry = routing[output - 1];
    const current = entry ? entry.input : null;
    const before = $(`row-${output}`).dataset.input;
    if (before !== undefined && before !== '' && current !== null && before !== String(current)) {
      changed.push(`${outputLabel(output)} shows ${inputLabel(current)}`);
    }
    $(`pick-label-${output}`).textContent = outputLabel(output);
    fillInputChoices($(`pick-${output}`), current, current === null ? '(not known)' : null);
    $(`row-${output}`).dataset.input = current === null ? '' : String(current);
    for (let input = 1; input <= 8; input++) {
      const cell = $(`route-${output}-${input}`);
      const on = current === input;
      cell.setAttribute('aria-pressed', on ? 'true' : 'false');
      cell.textContent = on ? String(input) : '';
      cell.setAttribute('aria-label', `${outputLabel(output)} shows ${inputLabel(input)}`);
    }
  }
  const all = $('route-all-input');
  fillInputChoices(all, all.value || 1);
  // A change from elsewhere (the front panel, another client) is said; a few at most, then a summary.
  if (changed.length > 0 && changed.length <= 2) announce(`${changed.join('; ')}.`);
  else if (changed.length > 2) announce(`The routing changed on ${changed.length} outputs.`);
}

// ---- output locks: who holds which output, and lifting one (whoever holds it, after asking)

function lockOwner(lock) {
  return lock.kind === 'address' ? `${lock.owner} (Videohub)` : lock.owner;
}

function renderLocks() {
  const locks = state.locks || [];
  $('locks').replaceChildren(...locks.map((lock) => {
    const button = el('button', { type: 'button', id: `unlock-${lock.output}` }, `Unlock ${outputLabel(lock.output)}`);
    button.addEventListener('click', () => unlock(lock, button));
    return el('li', { id: `lock-${lock.output}` }, `${outputLabel(lock.output)} is locked by ${lockOwner(lock)}. `, button);
  }));
  $('locks-box').hidden = locks.length === 0;
  for (let output = 1; output <= 8; output++) {
    const lock = locks.find((entry) => entry.output === output);
    $(`out-lock-${output}`).textContent = lock ? `Locked by ${lockOwner(lock)}` : '';
    $(`row-${output}`).dataset.locked = lock ? 'true' : 'false';
  }
}

async function unlock(lock, button) {
  const name = outputLabel(lock.output);
  if (!await confirmAction(button, 'Unlock', `${name} is locked by ${lockOwner(lock)}. Lift the lock so anyone can route it?`, 'Unlock')) return;
  const done = await run(`Unlocking ${name}`, () => api('POST', '/api/unlock', { output: lock.output, force: true }), button);
  if (done) announce(`${name} is unlocked.`);
}

function renderLabels() {
  for (let n = 1; n <= 8; n++) {
    const inLabel = state.labels.inputs[n - 1];
    const outLabel = state.labels.outputs[n - 1];
    $(`in-label-${n}`).textContent = inLabel;
    $(`in-head-${n}`).title = inputLabel(n);
    $(`out-label-${n}`).textContent = outLabel;
    $(`out-head-${n}`).title = outputLabel(n);
    for (const [kind, text] of [['input', inLabel], ['output', outLabel]]) {
      const field = $(`${kind}-label-${n}`);
      if (document.activeElement !== field && !unsavedLabels.has(field.id)) field.value = text;
    }
    const legend = $(`edid-legend-${n}`);
    if (legend) legend.textContent = inputLabel(n);
  }
  renderRouting();
  renderLocks();
}

// ---- labels

// A label is saved shortly after typing stops and as its field is left; one
// still unsaved when the page is closed or hidden goes in a request that
// outlives the page (keepalive), so nothing typed is lost.
const LABEL_PAUSE_MS = 700;
const unsavedLabels = new Set(); // ids of label fields typed in and not yet saved
let labelTimer = null;

function buildLabels() {
  for (const kind of ['input', 'output']) {
    const set = $(`${kind}-labels`);
    for (let n = 1; n <= 8; n++) {
      const id = `${kind}-label-${n}`;
      const field = el('input', { id, autocomplete: 'off' });
      field.addEventListener('input', () => {
        unsavedLabels.add(id);
        clearTimeout(labelTimer);
        labelTimer = setTimeout(saveLabels, LABEL_PAUSE_MS);
      });
      field.addEventListener('change', saveLabels);
      set.append(el('div', { class: 'pair' }, el('label', { for: id }, `${kind === 'input' ? 'Input' : 'Output'} ${n}`), field));
    }
  }
  window.addEventListener('pagehide', () => saveLabels(true));
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') saveLabels(true); });
}

// The lists the fields hold now, for the kinds with an unsaved field.
function labelBody() {
  const body = {};
  for (const kind of ['input', 'output']) {
    if (![...unsavedLabels].some((id) => id.startsWith(`${kind}-`))) continue;
    body[`${kind}s`] = [...Array(8).keys()].map((i) => $(`${kind}-label-${i + 1}`).value);
  }
  return body;
}

async function saveLabels(leaving = false) {
  clearTimeout(labelTimer);
  if (unsavedLabels.size === 0 || !state) return;
  const body = labelBody();
  const fields = [...unsavedLabels];
  unsavedLabels.clear();
  const request = () => api('PUT', '/api/labels', body, leaving === true);
  const done = await run('Saving the labels', request);
  for (const id of fields) $(id).setAttribute('aria-invalid', done ? 'false' : 'true');
  // Refused or not sent: the fields keep what was typed, which the next edit or leaving sends again.
  if (!done) for (const id of fields) unsavedLabels.add(id);
  if (done) {
    state.labels = done.labels;
    renderLabels();
    if (leaving !== true) announce('Labels saved.');
  }
}

// ---- presets

function renderPresets() {
  const list = $('presets');
  list.replaceChildren();
  const names = Object.keys(state.presets || {}).sort((a, b) => a.localeCompare(b));
  $('no-presets').hidden = names.length > 0;
  for (const name of names) {
    const recall = el('button', { type: 'button', class: 'preset', 'data-preset': name, 'data-action': 'recall' }, name);
    recall.setAttribute('aria-label', `Recall preset ${name}`);
    recall.addEventListener('click', () =>
      run(`Preset ${name}`, () => api('POST', `/api/presets/${encodeURIComponent(name)}/recall`), recall));
    const remove = el('button', { type: 'button', class: 'delete', 'data-preset': name, 'data-action': 'delete' }, 'Delete');
    remove.setAttribute('aria-label', `Delete preset ${name}`);
    remove.addEventListener('click', () => deletePreset(name, remove));
    list.append(el('li', {}, recall, remove));
  }
}

// A delete asks to be tapped twice, so one stray tap loses nothing.
function deletePreset(name, button) {
  if (button.dataset.armed !== 'true') {
    button.dataset.armed = 'true';
    button.textContent = 'Sure?';
    button.setAttribute('aria-label', `Tap again to delete preset ${name}`);
    setTimeout(() => {
      if (!button.isConnected) return;
      button.dataset.armed = 'false';
      button.textContent = 'Delete';
      button.setAttribute('aria-label', `Delete preset ${name}`);
    }, 4000);
    return;
  }
  run(`Deleting preset ${name}`, () => api('DELETE', `/api/presets/${encodeURIComponent(name)}`), button);
}

async function savePreset(event) {
  event.preventDefault();
  const field = $('preset-name');
  const button = event.submitter || $('preset-save');
  const name = field.value.trim();
  if (!name || !state || !state.routing) return;
  const body = { routing: state.routing.map((entry) => entry.input) };
  if ($('preset-edid').checked && state.edid) {
    body.edid = state.edid.map((entry) => (entry.mode === null ? null : { mode: entry.mode, options: entry.options }));
  }
  if (state.presets && Object.hasOwn(state.presets, name)) {
    const sure = await confirmAction(button, 'Replace preset',
      `A preset named “${name}” exists. Replace it with the current ${body.edid ? 'routing and EDID' : 'routing'}?`, 'Replace');
    if (!sure) return;
  }
  const done = await run(`Saving preset ${name}`,
    () => api('PUT', `/api/presets/${encodeURIComponent(name)}`, body), button);
  if (done) {
    field.value = '';
    announce(`Preset ${name} saved.`);
  }
}

// ---- EDID: the modes and their rules come from the hub

function buildEdid() {
  const box = $('edid');
  for (let input = 1; input <= 8; input++) {
    const select = el('select', { id: `edid-mode-${input}` },
      el('option', { value: '', disabled: true }, '(none reported)'));
    for (const mode of meta.edid.modes) select.append(el('option', { value: String(mode.mode) }, mode.name));
    select.addEventListener('change', () => { dirty.add(`edid-${input}`); applyModeRules(input); });
    const options = el('div', { class: 'options' });
    for (const option of meta.edid.options) {
      const id = `edid-${input}-${option}`;
      const box = el('input', { type: 'checkbox', id, 'data-option': option });
      box.addEventListener('change', () => { dirty.add(`edid-${input}`); exclusive(input, option, box); });
      options.append(el('label', { class: 'check', for: id }, box, ` ${option}`));
    }
    const apply = el('button', { type: 'button', id: `edid-apply-${input}` }, 'Apply');
    apply.setAttribute('aria-label', `Apply the EDID of input ${input}`);
    apply.addEventListener('click', () => sendEdid(input, apply));
    box.append(el('fieldset', { class: 'edid' }, el('legend', { id: `edid-legend-${input}` }, `Input ${input}`),
      el('label', { for: select.id }, 'Mode'), select, options, apply));
  }
}

function optionBoxes(input) {
  return meta.edid.options.map((option) => $(`edid-${input}-${option}`));
}

// Of a group that excludes each other, checking one unchecks the rest.
function exclusive(input, option, box) {
  if (!box.checked) return;
  for (const group of meta.edid.exclusive) {
    if (!group.includes(option)) continue;
    for (const other of group) if (other !== option) $(`edid-${input}-${other}`).checked = false;
  }
}

// The options a mode does not allow are unchecked and disabled; the stored
// options come back with the stored mode, otherwise the user's marks stay.
function applyModeRules(input, stored) {
  const value = $(`edid-mode-${input}`).value;
  const mode = value === '' ? null : Number(value);
  const allowed = mode === null ? [] : meta.edid.modes[mode].options;
  const entry = state.edid ? state.edid[input - 1] : null;
  const restore = stored || (entry && entry.mode === mode ? entry.options : null);
  for (const box of optionBoxes(input)) {
    const option = box.dataset.option;
    if (allowed.includes(option)) {
      box.disabled = false;
      if (restore) box.checked = restore.includes(option);
    } else {
      box.checked = false;
      box.disabled = true;
    }
  }
}

function renderEdid() {
  if (!state.edid) return;
  for (let input = 1; input <= 8; input++) {
    if (dirty.has(`edid-${input}`)) continue;
    const entry = state.edid[input - 1];
    $(`edid-mode-${input}`).value = entry.mode === null ? '' : String(entry.mode);
    applyModeRules(input, entry.options);
  }
}

async function sendEdid(input, button) {
  const value = $(`edid-mode-${input}`).value;
  const body = {
    input,
    mode: value === '' ? null : Number(value),
    options: optionBoxes(input).filter((box) => box.checked).map((box) => box.dataset.option),
  };
  const done = await run(`EDID of ${inputLabel(input)}`, () => api('POST', '/api/edid', body), button);
  if (done) settled(`edid-${input}`, renderEdid);
}

// A change the device took: the read-back that follows shows it. Until then
// the form keeps what was sent rather than flick back to the old value; should
// nothing come (the device already had it), it shows the state after a while.
function settled(form, render) {
  dirty.delete(form);
  setTimeout(() => { if (!dirty.has(form)) render(); }, 3000);
}

// ---- network and name

function renderNetwork() {
  const net = state.network;
  if (!net) return;
  $('net-dns').textContent = net.dns;
  $('net-mac').textContent = net.mac;
  if (dirty.has('net')) return;
  $('net-dhcp').checked = net.dhcp;
  $('net-ip').value = net.ip;
  $('net-mask').value = net.mask;
  $('net-gateway').value = net.gateway;
}

async function sendNetwork(event) {
  event.preventDefault();
  const body = {
    ip: $('net-ip').value.trim(), mask: $('net-mask').value.trim(),
    gateway: $('net-gateway').value.trim(), dhcp: $('net-dhcp').checked,
  };
  const done = await run('Network settings', () => api('POST', '/api/net', body), event.submitter);
  if (done) settled('net', renderNetwork);
}

function renderName() {
  const name = state.name;
  $('device-name').textContent = name || 'HDMI matrix';
  document.title = name ? `${name} - HDMI matrix` : 'HDMI matrix';
  if (!dirty.has('name') && name !== null) $('name-input').value = name;
}

async function sendName(event) {
  event.preventDefault();
  const field = $('name-input');
  const done = await run('Device name', () => api('POST', '/api/name', { name: field.value }), event.submitter);
  field.setAttribute('aria-invalid', done ? 'false' : 'true');
  if (done) settled('name', renderName);
}

// ---- power: the hub knows it from confirmed power commands and standby refusals

function renderPower() {
  const power = state.power || 'unknown';
  const shown = $('power');
  shown.dataset.power = power;
  shown.textContent = power === 'unknown' ? 'Power: unknown' : `Power: ${power}`;
  $('power-on').setAttribute('aria-pressed', power === 'on' ? 'true' : 'false');
  $('power-off').setAttribute('aria-pressed', power === 'off' ? 'true' : 'false');
}

// What each device-wide button asks before it acts.
const systemActions = {
  'power-on': { title: 'Power On', text: 'The matrix will power up.', ok: 'Power on', what: 'Power on',
    path: '/api/power', body: { power: 'on' } },
  'power-off': { title: 'Power Off', text: 'The matrix will go to standby; every output goes dark.', ok: 'Standby',
    what: 'Standby', path: '/api/power', body: { power: 'off' } },
  restart: { title: 'System Restart', text: 'The matrix will restart; it keeps its settings and hears nothing for a moment.',
    ok: 'Restart', what: 'Restart', path: '/api/restart' },
  defaults: { title: 'Default Setting', text: 'The matrix will return to its default settings: routing, EDID, network and name.',
    ok: 'Restore defaults', what: 'Restoring defaults', path: '/api/defaults' },
};

async function systemAction(id) {
  const button = $(id);
  const action = systemActions[id];
  if (!await confirmAction(button, action.title, action.text, action.ok)) return;
  const done = await run(action.what, () => api('POST', action.path, action.body), button);
  if (done && done.power) {
    state.power = done.power;
    renderPower();
  }
  if (done) announce(`${action.what}: done.`);
}

// ---- confirmations: a modal dialog; Cancel has the focus first, so Enter alone changes nothing

let confirmDone = null;

function confirmAction(opener, title, text, ok) {
  const dialog = $('confirm-dialog');
  $('confirm-title').textContent = title;
  $('confirm-text').textContent = text;
  $('confirm-ok').textContent = ok;
  dialog.returnValue = '';
  dialog.showModal();
  $('confirm-cancel').focus();
  return new Promise((resolve) => {
    confirmDone = (answer) => {
      confirmDone = null;
      if (opener && opener.isConnected) opener.focus();
      resolve(answer);
    };
  });
}

function watchConfirm() {
  const dialog = $('confirm-dialog');
  dialog.addEventListener('close', () => { if (confirmDone) confirmDone(dialog.returnValue === 'ok'); });
}

// ---- the sections: each heading is a button that folds it; the menu opens and goes to one

function fold(button, open) {
  button.setAttribute('aria-expanded', open ? 'true' : 'false');
  $(button.getAttribute('aria-controls')).hidden = !open;
}

function watchSections() {
  const phone = window.matchMedia('(max-width: 39.99rem)').matches;
  for (const button of document.querySelectorAll('.fold')) {
    fold(button, !phone || button.id === 'routing-title');
    button.addEventListener('click', () => fold(button, button.getAttribute('aria-expanded') !== 'true'));
  }
  for (const link of document.querySelectorAll('#menu a')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      const button = $(link.getAttribute('href').slice(1));
      fold(button, true);
      button.scrollIntoView({ block: 'start' });
      button.focus({ preventScroll: true });
    });
  }
}

// ---- the link: always in view

function time(iso) {
  return iso ? new Date(iso).toLocaleString() : null;
}

function renderLink() {
  const shown = $('link');
  let text;
  let kind;
  if (!streamUp) {
    kind = 'hub-lost';
    text = 'No connection to the hub; trying again\u2026';
  } else if (state.link.connected) {
    kind = 'connected';
    text = `Connected: ${state.link.port}`;
  } else {
    kind = 'offline';
    const since = time(state.link.since);
    text = `${since ? `Offline since ${since}` : 'Offline'}; reconnecting to ${state.link.port}`;
    if (state.lastError) text += ` (${state.lastError})`;
  }
  shown.dataset.state = kind;
  shown.textContent = text;
  document.body.dataset.link = kind;
}

// ---- the event stream

const renderers = {
  name: renderName, routing: renderRouting, edid: renderEdid, network: renderNetwork,
  labels: renderLabels, presets: renderPresets, link: renderLink, power: renderPower, locks: renderLocks,
};

function receive(message) {
  if (message.type === 'state') {
    const { type, ...whole } = message;
    state = whole;
    for (const render of Object.values(renderers)) render();
    if (!document.body.dataset.ready) {
      document.body.dataset.ready = 'true';
      performance.mark('hub-page-ready');
    }
    return;
  }
  const render = renderers[message.type];
  if (!render || !state) return;
  for (const [field, value] of Object.entries(message)) if (field !== 'type') state[field] = value;
  render();
  document.body.dataset.updated = String(Date.now());
}

function connect() {
  const protocols = token ? [PROTOCOL, `bearer.${token}`] : [PROTOCOL];
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const stream = new WebSocket(`${scheme}//${location.host}/api/events`, protocols);
  let opened = false;
  stream.addEventListener('open', () => { opened = true; });
  stream.addEventListener('message', (event) => {
    streamUp = true;
    retryDelay = 500;
    receive(JSON.parse(event.data));
  });
  stream.addEventListener('close', () => {
    streamUp = false;
    if (state) renderLink();
    else $('link').dataset.state = 'hub-lost';
    // Refused before it opened: the API says why (a token it asks for, say).
    if (!opened) api('GET', '/api/meta').catch((error) => { if (error.status !== 401) showError('Event stream', error); });
    setTimeout(connect, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 5000);
  });
}

// ---- the token, asked for once and kept for this address

function askToken(why) {
  const dialog = $('token-dialog');
  if (why) $('token-why').textContent = `${why} On the hub's machine, hdmi-matrix-hub --show-token prints the token.`;
  if (!dialog.open) dialog.showModal();
}

function takeToken(event) {
  event.preventDefault();
  const given = $('token-input').value.trim();
  if (!given) return;
  token = given;
  localStorage.setItem(TOKEN_KEY, token);
  $('token-dialog').close();
  if (!meta) start();
}

async function start() {
  try {
    meta = await api('GET', '/api/meta');
  } catch (error) {
    if (error.status === 401) return;  // the token dialog is up; it starts again
    showError('Loading', error);
    setTimeout(start, 2000);
    return;
  }
  buildGrid();
  buildPicks();
  buildLabels();
  buildEdid();
  connect();
}

function watchEdits() {
  $('net-form').addEventListener('input', () => dirty.add('net'));
  $('name-input').addEventListener('input', () => dirty.add('name'));
  $('net-form').addEventListener('submit', sendNetwork);
  $('name-form').addEventListener('submit', sendName);
  $('preset-form').addEventListener('submit', savePreset);
  $('token-form').addEventListener('submit', takeToken);
  $('error-close').addEventListener('click', clearError);
  for (const id of Object.keys(systemActions)) $(id).addEventListener('click', () => systemAction(id));
}

watchSections();
watchConfirm();
watchEdits();
start();
