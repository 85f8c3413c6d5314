// The page's script: plain DOM, no build step. Everything it shows comes from
// the API; the token (if the server asks for one) arrives in the address
// (after '#', or after '?' from a link that dropped the '#'), is kept for the
// tab and goes back in a header, never in a URL.
'use strict';

const TOKEN_KEY = 'quenby-token';
const LAST_KEY = 'quenby-last-picture';
const NEEDS_TOKEN = 'this page needs its token: open the address quenby-web printed';
const STRIP_SIZE = 24;  // the newest pictures fetched on loading; older ones stay on the server

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();

// True when the address held a token; the address is cleaned of it either way.
function tokenFromAddress() {
  const match = /(?:^#|&)token=([^&]+)/.exec(location.hash) || /(?:^\?|&)token=([^&]+)/.exec(location.search);
  if (!match) return false;
  sessionStorage.setItem(TOKEN_KEY, decodeURIComponent(match[1]));
  history.replaceState(null, '', location.pathname);
  return true;
}
tokenFromAddress();
const token = () => sessionStorage.getItem(TOKEN_KEY) || '';

function headers(json) {
  const h = {};
  if (token()) h['X-Quenby-Token'] = token();
  if (json) h['Content-Type'] = 'application/json';
  return h;
}

function needsToken(yes) {
  $('token-needed').hidden = !yes;
  if (yes) showState('token needed');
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
  needsToken(response.status === 401);
  if (response.status === 401) json.message = NEEDS_TOKEN;
  return { status: response.status, json };
}

function say(id, text, error, code) {
  const element = $(id);
  element.textContent = text;
  element.classList.toggle('error', !!error);
  element.dataset.code = error ? (code || '') : '';
}

function showState(state) {
  const element = $('state');
  element.dataset.state = state;
  element.textContent = state;
  // A shot refused for want of a host or camera no longer applies once they are back.
  const shootCode = $('shoot-message').dataset.code;
  if (state === 'running' && (shootCode === 'REMOTE_NOT_RUNNING' || shootCode === 'REMOTE_NO_CAMERA')) {
    say('shoot-message', '');
  }
}

// A path as text that may break after each separator and nowhere else.
function setPath(element, path) {
  element.replaceChildren();
  for (const part of String(path).split(/(?<=[/\\])/)) {
    element.append(part, document.createElement('wbr'));
  }
}

// The engine's and the server's words name command-line options and JSON
// keys; the page names its own fields.
const FIELD_WORDS = { every: 'Every', frames: 'Frames', until: 'Until', name: 'Archive pattern' };
function pageWords(text) {
  return String(text)
    .replace(/^quenby-lapse: /, '')
    .replace(/--(every|frames|until|name)\b/g, (all, key) => FIELD_WORDS[key])
    .replace(/'(every|frames|until|name)'/g, (all, key) => FIELD_WORDS[key]);
}

// ---- pictures ---------------------------------------------------------------
// The strip shows the thumbnails the server makes; the large view, the
// full-size one and the download the picture itself, fetched only for the
// one shown large.
const shown = new Map();  // id -> { picture, thumb }: the strip's, with the thumbnail's blob URL
let large = null;  // { entry, full }: the large view's; `full` a promise of its picture's { blob, url }

async function fetchBlob(url) {
  const response = await fetch(url, { headers: headers(false) });
  if (!response.ok) throw new Error('the picture could not be loaded (' + response.status + ')');
  return response.blob();
}

// The thumbnail, or the picture itself where the server could make none
// (a picture that is no JPEG it can read).
async function thumbnailUrl(picture) {
  let blob;
  try {
    blob = await fetchBlob(picture.url + '/thumb');
  } catch (e) {
    blob = await fetchBlob(picture.url);
  }
  return URL.createObjectURL(blob);
}

function fileName(path) {
  return String(path).split(/[/\\]/).pop() || 'picture.jpg';
}

function offerDownload(link, entry) {
  link.href = entry.picture.url;
  link.download = fileName(entry.picture.path);
  link.dataset.id = entry.picture.id;
}

// A plain link to /api/pictures/<id> cannot carry the header the server
// asks for: the picture is fetched with it (the large view's copy, when it
// came) and saved from a blob URL that lives only as long as the download
// needs to start.
async function download(event) {
  event.preventDefault();
  // Beside the link clicked: outside an open dialog, the page is inert.
  const place = event.currentTarget.parentElement;
  if (!large) return;
  const { entry } = large;
  let blob;
  try {
    blob = (await large.full).blob;
  } catch (e) {
    try {
      blob = await fetchBlob(entry.picture.url);
    } catch (again) {
      say('shoot-message', again.message, true);
      return;
    }
  }
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName(entry.picture.path);
  link.hidden = true;
  place.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
$('last-download').addEventListener('click', download);
$('viewer-download').addEventListener('click', download);

// The thumbnail at once, the picture itself once it has come.
function showLast(entry) {
  if (large && large.entry === entry) return;
  if (large) large.full.then((old) => URL.revokeObjectURL(old.url), () => {});
  const full = fetchBlob(entry.picture.url).then((blob) => ({ blob, url: URL.createObjectURL(blob) }));
  large = { entry, full };
  const image = $('last-image');
  $('last').hidden = false;
  // Asked for by the shot's answer and by its event at once, the thumbnail
  // may not have come yet.
  if (entry.thumb) image.src = entry.thumb;
  else image.removeAttribute('src');
  image.dataset.id = entry.picture.id;
  image.dataset.full = 'no';
  setPath($('last-path'), entry.picture.path);
  $('last-time').textContent = new Date(entry.picture.time * 1000).toLocaleString();
  offerDownload($('last-download'), entry);
  sessionStorage.setItem(LAST_KEY, String(entry.picture.id));
  full.then((picture) => {
    if (large.entry !== entry) return;
    image.src = picture.url;
    image.dataset.full = 'yes';
  }, (e) => {
    if (large.entry === entry) say('shoot-message', e.message, true);
  });
}

async function addPicture(picture, makeLast) {
  if (shown.has(picture.id)) {
    if (makeLast) showLast(shown.get(picture.id));
    return;
  }
  const entry = { picture, thumb: null };
  shown.set(picture.id, entry);
  try {
    entry.thumb = await thumbnailUrl(picture);
  } catch (e) {
    shown.delete(picture.id);
    say('shoot-message', e.message, true);
    return;
  }
  const link = document.createElement('a');
  link.href = picture.url;
  link.title = picture.path;
  link.addEventListener('click', (event) => { event.preventDefault(); showLast(entry); });
  const image = document.createElement('img');
  image.src = entry.thumb;
  image.alt = picture.path;
  image.dataset.id = picture.id;
  link.appendChild(image);
  $('strip').prepend(link);
  if (makeLast) showLast(entry);
}

async function openViewer() {
  if (!large) return;
  const { entry } = large;
  let picture;
  try {
    picture = await large.full;
  } catch (e) {
    return;  // said beside Shoot already
  }
  if (large.entry !== entry) return;
  $('viewer-image').src = picture.url;
  $('viewer-image').classList.remove('actual');
  offerDownload($('viewer-download'), entry);
  $('viewer').showModal();
}
$('last-open').addEventListener('click', openViewer);
$('viewer-close').addEventListener('click', () => $('viewer').close());
// Fitted to the screen first; a tap shows it pixel for pixel, another fits it again.
$('viewer-image').addEventListener('click', () => $('viewer-image').classList.toggle('actual'));
$('shoot').addEventListener('click', async () => {
  $('shoot').disabled = true;
  $('shoot').textContent = 'Shooting…';
  say('shoot-message', 'shooting…');
  const { json } = await api('POST', '/api/shoot', {});
  $('shoot').disabled = false;
  $('shoot').textContent = 'Shoot';
  if (json.code !== 'REMOTE_OK') {
    say('shoot-message', json.message || json.code, true, json.code);
    return;
  }
  if (json.picture) {
    say('shoot-message', 'saved');
    await addPicture(json.picture, true);
  } else {
    say('shoot-message', json.message || 'saved');
  }
});

// ---- form checks ------------------------------------------------------------
// Each refusal is said beside its field, in the words of the field's label;
// the server's own checks stay the last word.
function whole(input, low, high, label) {
  if (input.validity.badInput) return label + ' must be a number';
  const text = input.value.trim();
  if (text === '') return '';
  if (!/^\d+$/.test(text) || Number(text) < low || Number(text) > high) {
    return label + ' must be a whole number from ' + low + ' to ' + high;
  }
  return '';
}

function bytes(text) { return encoder.encode(text).length; }

function untilProblem(text) {
  if (text === '') return '';
  const match = /^(?:(\d{4})-(\d{2})-(\d{2})[ T])?(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(text);
  if (!match || Number(match[4]) > 23 || Number(match[5]) > 59 || (match[6] && Number(match[6]) > 59) ||
      (match[2] && (Number(match[2]) < 1 || Number(match[2]) > 12 || Number(match[3]) < 1 || Number(match[3]) > 31))) {
    return 'Until must be a time as HH:MM or HH:MM:SS, or a day and time as YYYY-MM-DD HH:MM';
  }
  return '';
}

const checks = {
  shutter: (input) => whole(input, 0, 2147483647, 'Shutter step'),
  aperture: (input) => whole(input, 0, 2147483647, 'Aperture step'),
  comment: (input) => bytes(input.value) > 255 ? 'the comment is longer than 255 bytes (' + bytes(input.value) + ')' : '',
  'output-dir': (input) => bytes(input.value) > 260
    ? 'the output directory is longer than 260 bytes (' + bytes(input.value) + ')' : '',
  'lapse-every': (input) => {
    if (input.validity.badInput || input.value.trim() === '') return 'Every needs a number of seconds, from 0.1 to 86400';
    const seconds = Number(input.value);
    if (!(seconds >= 0.1 && seconds <= 86400)) return 'Every must be from 0.1 to 86400 seconds';
    if (/\.\d{4,}/.test(input.value)) return 'Every takes at most three decimals (milliseconds)';
    return '';
  },
  'lapse-frames': (input) => whole(input, 1, 1000000000, 'Frames'),
  'lapse-until': (input) => {
    const problem = untilProblem(input.value.trim());
    if (problem) return problem;
    return input.value.trim() !== '' && $('lapse-frames').value !== '' ? 'give Frames or Until, not both' : '';
  },
  'lapse-name': (input) => {
    const text = input.value;
    if (/^([/\\]|[A-Za-z]:)/.test(text)) return 'the archive pattern must be relative to the server\'s time-lapse folder';
    if (text.split(/[/\\]/).includes('..')) return 'the archive pattern may not contain ".."';
    return '';
  },
};

function fieldError(id, text) {
  $(id + '-error').textContent = text;
  $(id).setAttribute('aria-invalid', text ? 'true' : 'false');
}

// Checks the fields; the first problem, or '' when all are fine.
function checkFields(ids) {
  let first = '';
  for (const id of ids) {
    const problem = checks[id]($(id));
    fieldError(id, problem);
    if (problem && !first) first = problem;
  }
  return first;
}

// A field shown wrong is checked again as it is typed in, so that its
// refusal goes as soon as it no longer applies.
const SETTINGS_FIELDS = ['shutter', 'aperture', 'comment', 'output-dir'];
const LAPSE_FIELDS = ['lapse-every', 'lapse-frames', 'lapse-until', 'lapse-name'];
for (const id of [...SETTINGS_FIELDS, ...LAPSE_FIELDS]) {
  const recheck = () => {
    if ($(id + '-error').textContent !== '') fieldError(id, checks[id]($(id)));
    if (id === 'lapse-frames' && $('lapse-until-error').textContent !== '') checkFields(['lapse-until']);
  };
  $(id).addEventListener('input', recheck);
  $(id).addEventListener('change', recheck);
}

// ---- settings ---------------------------------------------------------------
const dirty = new Set();
for (const id of SETTINGS_FIELDS) {
  $(id).addEventListener('input', () => dirty.add(id));
}

function count(input, counter, limit) {
  const length = bytes($(input).value);
  $(counter).textContent = length + '/' + limit + ' bytes';
  $(counter).classList.toggle('over', length > limit);
}
$('comment').addEventListener('input', () => count('comment', 'comment-count', 255));
$('output-dir').addEventListener('input', () => count('output-dir', 'dir-count', 260));

$('settings').addEventListener('submit', async (event) => {
  event.preventDefault();
  const problem = checkFields(SETTINGS_FIELDS);
  if (problem) {
    say('settings-message', 'not applied: ' + problem, true);
    return;
  }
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
  for (const name of json.applied || []) {
    dirty.delete(name);
    if (checks[name]) fieldError(name, '');
  }
  if (json.code === 'REMOTE_OK') {
    say('settings-message', 'applied: ' + json.applied.join(', '));
    return;
  }
  const words = json.message || json.code;
  if (json.failed && checks[json.failed]) fieldError(json.failed, words);
  const applied = json.applied && json.applied.length ? ' (applied before it: ' + json.applied.join(', ') + ')' : '';
  say('settings-message', words + applied, true, json.code);
});

async function loadOutputDir() {
  const { json } = await api('GET', '/api/output-dir');
  if (json.code === 'REMOTE_OK' && !dirty.has('output-dir')) {
    $('output-dir').value = json.directory;
    count('output-dir', 'dir-count', 260);
  }
}

// ---- time-lapse -------------------------------------------------------------
let lapseRunning = null;
let lapseEvents = 0;  // told by the stream so far

function showLapse(lapse) {
  let state;
  if (lapse.running) {
    // The run's whole number of frames comes with it when it has one.
    state = lapse.frame > 0 ? 'running: frame ' + lapse.frame + (lapse.frames ? ' of ' + lapse.frames : '') : 'starting';
  } else if (lapse.exit_status === null) {
    state = 'not running';
  } else if (lapse.exit_status === 0) {
    state = 'done: ' + lapse.frame + ' frame' + (lapse.frame === 1 ? '' : 's');
  } else {
    state = 'ended with a problem (status ' + lapse.exit_status + ')';
  }
  $('lapse-state').textContent = state;
  setPath($('lapse-line'), lapse.line ? pageWords(lapse.line) : '');
  $('lapse-progress').classList.toggle('error', !lapse.running && lapse.exit_status !== null && lapse.exit_status !== 0);
  $('lapse-progress').dataset.running = lapse.running ? 'yes' : 'no';
  $('lapse-progress').dataset.frame = lapse.frame;
  // "Running already" or "none runs" stops being true as soon as the run starts or ends.
  if (lapseRunning !== null && lapseRunning !== lapse.running) {
    const code = $('lapse-message').dataset.code;
    if (code === 'LAPSE_RUNNING' || code === 'NO_LAPSE') say('lapse-message', '');
  }
  lapseRunning = lapse.running;
}

$('lapse').addEventListener('submit', async (event) => {
  event.preventDefault();
  const problem = checkFields(LAPSE_FIELDS);
  if (problem) {
    say('lapse-message', 'not started: ' + problem, true);
    return;
  }
  const body = { every: Number($('lapse-every').value) };
  if ($('lapse-frames').value !== '') body.frames = Number($('lapse-frames').value);
  if ($('lapse-until').value.trim() !== '') body.until = $('lapse-until').value.trim();
  if ($('lapse-name').value !== '') body.name = $('lapse-name').value;
  const before = lapseEvents;
  const { json } = await api('POST', '/api/lapse', body);
  if (json.code === 'REMOTE_OK') {
    say('lapse-message', 'started');
    // The stream may have told more of the run (even its end) before this answer came.
    if (lapseEvents === before) showLapse(json.lapse);
    return;
  }
  const words = pageWords(json.message || json.code);
  // The server names the setting it refused first: 'every': ..., 'until' needs ...
  const key = /^'(every|frames|until|name)'/.exec(json.message || '');
  if (key) fieldError('lapse-' + key[1], words);
  say('lapse-message', words, true, json.code);
});

$('lapse-stop').addEventListener('click', async () => {
  const { json } = await api('DELETE', '/api/lapse');
  say('lapse-message', json.code === 'REMOTE_OK' ? 'stopping after the frame under way' : pageWords(json.message || json.code),
    json.code !== 'REMOTE_OK', json.code);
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
    lapseEvents += 1;
    showLapse(json);
  }
}

let stream = null;  // the AbortController of the stream being read

async function listen(controller) {
  while (!controller.signal.aborted) {
    try {
      const response = await fetch('/api/events', { headers: headers(false), signal: controller.signal });
      if (response.status === 401) {
        // Nothing to retry until a token comes: a new one in the address starts a new stream.
        needsToken(true);
        return;
      }
      if (!response.ok) {
        const json = await response.json().catch(() => ({}));
        showState('server refused: ' + (json.message || response.status));
      } else {
        needsToken(false);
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
      // the server went away, or a new token ended this stream: the loop says which
    }
    if (controller.signal.aborted) return;
    showState('server unreachable');
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// The large view shows the picture this tab showed last, or else the newest.
async function start() {
  const { json } = await api('GET', '/api/pictures');
  if (json.pictures) {
    // Ids are the server's tokens, compared as the strings they are.
    const remembered = sessionStorage.getItem(LAST_KEY);
    const newest = json.pictures.slice(-STRIP_SIZE);
    for (const picture of newest) await addPicture(picture, false);
    const last = shown.get(remembered) || (newest.length ? shown.get(newest[newest.length - 1].id) : undefined);
    if (last && !large) showLast(last);
  }
  loadOutputDir();
  if (stream) stream.abort();
  stream = new AbortController();
  listen(stream);
}

// A token put into the address of the open page is taken at once.
window.addEventListener('hashchange', () => {
  if (tokenFromAddress()) start();
});

start();
