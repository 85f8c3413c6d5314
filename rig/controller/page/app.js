// The rig page's script: plain DOM, no build step. The token (when the
// server asks for one) comes in the address after '#', is kept for the tab
// and goes back in a header, never in a URL; pictures are fetched with it
// and shown from blobs.
'use strict';

const TOKEN_KEY = 'quenby-rig-token';
const REFRESH_MS = 2000;

const $ = (id) => document.getElementById(id);

(function tokenFromAddress() {
  const match = /(?:^#|&)token=([^&]+)/.exec(location.hash);
  if (!match) return;
  sessionStorage.setItem(TOKEN_KEY, decodeURIComponent(match[1]));
  history.replaceState(null, '', location.pathname);
})();
const token = () => sessionStorage.getItem(TOKEN_KEY) || '';

function headers(json) {
  const h = {};
  if (token()) h['X-Quenby-Token'] = token();
  if (json) h['Content-Type'] = 'application/json';
  return h;
}

async function api(method, path, body) {
  const options = { method, headers: headers(body !== undefined) };
  if (body !== undefined) options.body = JSON.stringify(body);
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    return { status: 0, json: { code: 'NO_SERVER', message: 'the server cannot be reached' } };
  }
  let json = {};
  try { json = await response.json(); } catch (e) { json = { message: 'the server answered ' + response.status }; }
  $('token-needed').hidden = response.status !== 401;
  return { status: response.status, json };
}

function showState(text, good) {
  const element = $('state');
  element.textContent = text;
  element.dataset.state = good ? 'good' : 'bad';
}

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function bytes(n) {
  if (n === null || n === undefined) return '–';
  if (n >= 1e9) return (n / 1e9).toFixed(1) + ' GB';
  if (n >= 1e6) return (n / 1e6).toFixed(1) + ' MB';
  return n + ' bytes';
}

function signed(ms, decimals) {
  return (ms >= 0 ? '+' : '') + ms.toFixed(decimals) + ' ms';
}

function showNodes(nodes) {
  const rows = $('node-rows');
  rows.replaceChildren();
  if (nodes.length === 0) {
    const tr = document.createElement('tr');
    tr.append(cell('no node has said anything yet', 'muted'));
    tr.firstChild.colSpan = 6;
    rows.append(tr);
  }
  let online = 0;
  for (const node of nodes) {
    const tr = document.createElement('tr');
    tr.append(cell(node.node, 'name'));
    if (!node.online) {
      tr.append(cell('no', 'bad'), cell('–'), cell('–'), cell('–'), cell('–'));
    } else {
      online += 1;
      const clock = node.clock_offset_ms === null ? 'unknown' : signed(node.clock_offset_ms, 1);
      tr.append(cell('yes', 'good'), cell(node.host || '–', node.host === 'running' ? '' : 'bad'),
                cell(bytes(node.free_bytes)), cell(clock), cell(node.last_shot || '–', 'id'));
    }
    rows.append(tr);
  }
  showState(online + ' of ' + nodes.length + ' online', online > 0);
}

async function refreshNodes() {
  const answer = await api('GET', '/api/nodes');
  if (answer.status === 200) showNodes(answer.json.nodes || []);
  else if (answer.status === 0) showState('server unreachable', false);
  else if (answer.status === 401) showState('token needed', false);
}

// Object URLs of the sheet on show, let go when the next one replaces it.
let shown = [];

async function pictureInto(img, shot, node) {
  try {
    const response = await fetch('/api/shots/' + encodeURIComponent(shot) + '/' + encodeURIComponent(node) + '.jpg',
                                 { headers: headers(false) });
    if (!response.ok) throw new Error('answered ' + response.status);
    const url = URL.createObjectURL(await response.blob());
    shown.push(url);
    img.src = url;
  } catch (e) {
    img.replaceWith(Object.assign(document.createElement('p'), { className: 'why', textContent: 'picture not shown: ' + e.message }));
  }
}

// Why a node's tile has no picture, in its own words.
function why(node) {
  if (node.outcome === 'missing') return 'missing: ' + node.why;
  if (node.outcome !== 'saved') return node.code + (node.message ? ': ' + node.message : '');
  if (node.gathered === null) return 'not gathered: ' + (node.gather_error || 'unknown');
  return '';
}

function showShot(shot) {
  for (const url of shown) URL.revokeObjectURL(url);
  shown = [];
  $('shot-title').textContent = 'Last shot ' + shot.shot;
  const home = shot.nodes.filter((n) => n.gathered).length;
  $('shot-line').textContent = home + ' of ' + shot.nodes.length + ' pictures home' +
    (shot.complete ? '' : ' (not complete)') + '; fired at ' + new Date(shot.t_ms).toISOString().slice(11, 23) + ' UTC';
  const sheet = $('sheet');
  sheet.replaceChildren();
  for (const node of shot.nodes) {
    const tile = document.createElement('figure');
    tile.className = 'tile ' + (node.gathered ? 'ok' : 'failed');
    const words = why(node);
    if (node.gathered) {
      const img = document.createElement('img');
      img.alt = 'the picture of ' + node.node;
      tile.append(img);
      pictureInto(img, shot.shot, node.node);
    } else {
      tile.append(Object.assign(document.createElement('p'), { className: 'why', textContent: words }));
    }
    const caption = document.createElement('figcaption');
    const name = Object.assign(document.createElement('strong'), { textContent: node.node });
    let line = ' ' + node.outcome;
    if (node.offset_ms !== null && node.offset_ms !== undefined) line += '  ' + signed(node.offset_ms, 1) + ' against T';
    if (node.clock_suspect) line += '  (clock off: the time is suspect)';
    caption.append(name, line);
    tile.append(caption);
    sheet.append(tile);
  }
}

async function lastShot() {
  const answer = await api('GET', '/api/shots/last');
  if (answer.status === 200) showShot(answer.json);
}

function say(text, error) {
  const element = $('shoot-message');
  element.textContent = text;
  element.classList.toggle('error', !!error);
}

$('shoot').addEventListener('click', async () => {
  const button = $('shoot');
  button.disabled = true;
  say('firing…');
  const answer = await api('POST', '/api/shoot', {});
  button.disabled = false;
  if (answer.status === 200) {
    say(answer.json.complete ? 'every node fired, every picture home' : 'done, not every node: see the tiles', !answer.json.complete);
    showShot(answer.json);
  } else {
    say(answer.json.message || ('the server answered ' + answer.status), true);
  }
  refreshNodes();
});

window.addEventListener('hashchange', () => location.reload());
refreshNodes();
lastShot();
setInterval(refreshNodes, REFRESH_MS);
