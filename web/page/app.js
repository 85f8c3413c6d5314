// The page's script: plain DOM, no build step. Everything it shows comes from
// the API; the token (if the server asks for one) arrives after '#' in the
// address and goes back in a header, never in a URL.
'use strict';

const token = (() => {
  const match = /(?:^#|&)token=([^&]+)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem('quenby-token', decodeURIComponent(match[1]));
    history.replaceState(null, '', location.pathname);
  }
  return sessionStorage.getItem('quenby-token') || '';
})();

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();

function headers(json) {
  const h = {};
  if (token) h['X-Quenby-Token'] = token;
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
  return { status: response.status, json };
}

function say(id, text, error) {
  const element = $(id);
  element.textContent = text;
  element.classList.toggle('error', !!error);
}

function showState(state) {
  const element = $('state');
  element.dataset.state = state;
  element.textContent = state;
}

// ---- pictures ---------------------------------------------------------------
const shown = new Set();

async function pictureUrl(picture) {
  const response = await fetch(picture.url, { headers: headers(false) });
  if (!response.ok) throw new Error('the picture could not be loaded (' + response.status + ')');
  return URL.createObjectURL(await response.blob());
}

function showLast(picture, url) {
  $('last').hidden = false;
  $('last-image').src = url;
  $('last-image').dataset.id = picture.id;
  $('last-path').textContent = picture.path;
  $('last-time').textContent = new Date(picture.time * 1000).toLocaleString();
}

async function addPicture(picture, makeLast) {
  if (shown.has(picture.id)) return;
  shown.add(picture.id);
  let url;
  try {
    url = await pictureUrl(picture);
  } catch (e) {
    say('shoot-message', e.message, true);
    return;
  }
  const link = document.createElement('a');
  link.href = url;
  link.title = picture.path;
  link.addEventListener('click', (event) => { event.preventDefault(); showLast(picture, url); });
  const image = document.createElement('img');
  image.src = url;
  image.alt = picture.path;
  link.appendChild(image);
  $('strip').prepend(link);
  if (makeLast) showLast(picture, url);
}

$('shoot').addEventListener('click', async () => {
  $('shoot').disabled = true;
  say('shoot-message', 'shooting…');
  const { json } = await api('POST', '/api/shoot', {});
  $('shoot').disabled = false;
  if (json.code !== 'REMOTE_OK') {
    say('shoot-message', json.message || json.code, true);
    return;
  }
  if (json.picture) {
    say('shoot-message', 'saved ' + json.path);
    await addPicture(json.picture, true);
  } else {
    say('shoot-message', json.message || 'saved');
  }
});

// ---- settings ---------------------------------------------------------------
const dirty = new Set();
for (const id of ['shutter', 'aperture', 'comment', 'output-dir']) {
  $(id).addEventListener('input', () => dirty.add(id));
}

function count(input, counter, limit) {
  const bytes = encoder.encode($(input).value).length;
  $(counter).textContent = bytes + '/' + limit + ' bytes';
  $(counter).classList.toggle('over', bytes > limit);
}
$('comment').addEventListener('input', () => count('comment', 'comment-count', 255));
$('output-dir').addEventListener('input', () => count('output-dir', 'dir-count', 260));

$('settings').addEventListener('submit', async (event) => {
  event.preventDefault();
  const body = {};
  if (dirty.has('shutter') && $('shutter').value !== '') body.shutter = Number($('shutter').value);
  if (dirty.has('aperture') && $('aperture').value !== '') body.aperture = Number($('aperture').value);
  if (dirty.has('comment')) body.comment = $('comment').value;
  if (dirty.has('output-dir') && $('output-dir').value !== '') body.output_dir = $('output-dir').value;
  if (Object.keys(body).length === 0) {
    say('settings-message', 'nothing changed', true);
    return;
  }
  const { json } = await api('POST', '/api/settings', body);
  if (json.code === 'REMOTE_OK') {
    dirty.clear();
    say('settings-message', 'applied: ' + json.applied.join(', '));
  } else {
    const applied = json.applied && json.applied.length ? ' (applied before it: ' + json.applied.join(', ') + ')' : '';
    say('settings-message', (json.message || json.code) + applied, true);
  }
});

async function loadOutputDir() {
  const { json } = await api('GET', '/api/output-dir');
  if (json.code === 'REMOTE_OK' && !dirty.has('output-dir')) {
    $('output-dir').value = json.directory;
    count('output-dir', 'dir-count', 260);
  }
}

// ---- time-lapse -------------------------------------------------------------
function showLapse(lapse) {
  const text = lapse.running ? 'running, frame ' + lapse.frame : (lapse.exit_status === null ? 'not running' : 'ended (status ' + lapse.exit_status + ')');
  $('lapse-progress').textContent = text + (lapse.line ? ' — ' + lapse.line : '');
  $('lapse-progress').dataset.running = lapse.running ? 'yes' : 'no';
  $('lapse-progress').dataset.frame = lapse.frame;
}

$('lapse').addEventListener('submit', async (event) => {
  event.preventDefault();
  const body = { every: Number($('lapse-every').value) };
  if ($('lapse-frames').value !== '') body.frames = Number($('lapse-frames').value);
  if ($('lapse-until').value !== '') body.until = $('lapse-until').value;
  if ($('lapse-name').value !== '') body.name = $('lapse-name').value;
  const { json } = await api('POST', '/api/lapse', body);
  if (json.code === 'REMOTE_OK') {
    say('lapse-message', 'started');
    showLapse(json.lapse);
  } else {
    say('lapse-message', json.message || json.code, true);
  }
});

$('lapse-stop').addEventListener('click', async () => {
  const { json } = await api('DELETE', '/api/lapse');
  say('lapse-message', json.code === 'REMOTE_OK' ? 'stopping after the frame under way' : (json.message || json.code), json.code !== 'REMOTE_OK');
});

// ---- live events ------------------------------------------------------------
// EventSource cannot send a header, so the stream is read through fetch.
function handle(type, data) {
  const json = JSON.parse(data);
  if (type === 'state') {
    showState(json.state);
    if (json.lapse) showLapse(json.lapse);
  } else if (type === 'picture') {
    addPicture(json, true);
  } else if (type === 'lapse') {
    showLapse(json);
  }
}

async function listen() {
  for (;;) {
    try {
      const response = await fetch('/api/events', { headers: headers(false) });
      if (!response.ok) {
        const json = await response.json().catch(() => ({}));
        showState('server refused: ' + (json.message || response.status));
      } else {
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += decoder.decode(value, { stream: true });
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const message = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            let type = 'message';
            const data = [];
            for (const line of message.split('\n')) {
              if (line.startsWith('event: ')) type = line.slice(7);
              else if (line.startsWith('data: ')) data.push(line.slice(6));
            }
            if (data.length) handle(type, data.join('\n'));
          }
        }
      }
    } catch (e) {
      // the server went away: say so, and try again below
    }
    showState('server unreachable');
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

async function start() {
  const { json } = await api('GET', '/api/pictures');
  if (json.pictures) {
    for (const picture of json.pictures) await addPicture(picture, false);
  }
  loadOutputDir();
  listen();
}
start();
