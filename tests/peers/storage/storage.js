'use strict';
// A scripted cloud-storage service, written from the storage interface and
// RFC 7578 / RFC 9110 (ranges), not from the client:
//
//   POST /files            multipart/form-data, parsed as it streams: the part
//                          "file_object" (application/json; charset=utf-8, one
//                          object: "name", "container_sid", "lifecycle_action"
//                          = "delete", "lifecycle_ttl" = "2592000", in this
//                          order, all strings) and then the part "data", whose
//                          bytes are hashed (SHA-256) as they arrive. Answers
//                          {"file_sid": ..., "publish_uri": ...}.
//   GET /files/<id>/data   the stored file; "Range: bytes=N-" gives 206 with
//                          Content-Range, N at or past the end 416.
//   GET /p/<token>         the same file by its public link.
//   DELETE /files/<id>     removes the stored file: 204, or 404 when there is
//                          none (the id is one escaped path segment).
//
// Files up to KEEP_LIMIT bytes are kept; a larger file keeps only its size,
// hash and whether it was all zero bytes, and is served as generated zeros.
//
// Knobs and records through JSON-line commands on stdin:
//   {"cmd":"auth","type":"none"|"basic"|"bearer","user":..,"password":..,"token":..}
//   {"cmd":"answer","mode":"ok"|"nested"|"notjson"|"status","status":N}
//   {"cmd":"cut","bytes":N,"how":"close"|"reset"}  the next download stops after
//                                                   N body bytes (once)
//   {"cmd":"ranges","mode":"honour"|"ignore"|"shift"} how Range is answered
//   {"cmd":"pace","bytesPerSecond":N}  upload bodies are read at about N
//                                      bytes a second (0: as they come)
//   {"cmd":"put","id":..,"text":..} or {"cmd":"put","id":..,"size":N,"fill":"zero"|"pattern"}
//   {"cmd":"upload","index":I}   the I-th recorded upload (flat fields)
//   {"cmd":"requests"}           count of recorded requests; with "atLeast":N answered
//                                once that many came (and the last one's handler ran);
//                                {"cmd":"request","index":I}
//   {"cmd":"has","id":..}        whether a file of that id is stored ("stored": true/false)
//   {"cmd":"reset"}              defaults, records forgotten (a "requests" still
//                                waiting is never answered)
//
// Run: node storage.js [--tls CERT KEY] (HTTPS with that certificate).
// Prints "listening PORT" once ready. Only 127.0.0.1.

const { keptPort } = require('../common/kept-port');
const http = require('http');
const crypto = require('crypto');
const { serveCommands } = require('../common/json-commands');

const KEEP_LIMIT = 32 << 20;
const ZEROS = Buffer.alloc(1 << 20);
const PATTERN = (() => {
  const b = Buffer.alloc(1 << 20);
  for (let i = 0; i < b.length; i++) b[i] = (i * 131 + (i >> 9)) & 0xff;
  return b;
})();

let state;
function defaults() {
  state = {
    auth: { type: 'none' },
    answer: { mode: 'ok', status: 500 },
    cut: null,
    ranges: 'honour',
    pace: 0,
    files: new Map(), // id -> { size, content (Buffer) | fill ('zero'|'pattern'), sha256, token }
    links: new Map(), // token -> id
    uploads: [],
    requests: [],
    nextId: 1,
  };
}
defaults();

let port = 0;

// Commands answered once what they wait for holds: check() gives the answer's
// fields then, null before.
const waiters = require('../common/waiters').makeWaiters();
const { whenHolds, settle: settleWaiters } = waiters;

function expectedAuth() {
  const a = state.auth;
  if (a.type === 'basic') return 'Basic ' + Buffer.from(`${a.user}:${a.password}`, 'utf8').toString('base64');
  if (a.type === 'bearer') return 'Bearer ' + a.token;
  return null;
}

function sendJson(res, status, value) {
  const body = Buffer.from(typeof value === 'string' ? value : JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length, Connection: 'close' });
  res.end(body);
}

function storeFile(size, sink) {
  const id = 'f' + (state.nextId++).toString().padStart(4, '0') + crypto.randomBytes(4).toString('hex');
  const token = crypto.randomBytes(12).toString('hex');
  const file = { size, sha256: sink.hash, token };
  if (sink.kept) file.content = sink.kept;
  else if (sink.allZero) file.fill = 'zero';
  else file.missing = true;
  state.files.set(id, file);
  state.links.set(token, id);
  return { id, token };
}

// ---- multipart/form-data, parsed as it streams ----

function parseDisposition(value) {
  const out = { type: value.split(';')[0].trim().toLowerCase(), name: null, filename: null };
  const re = /;\s*([A-Za-z*]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;\s]*))/g;
  let m;
  while ((m = re.exec(value))) {
    const v = m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3];
    if (m[1].toLowerCase() === 'name') out.name = v;
    else if (m[1].toLowerCase() === 'filename') out.filename = v;
  }
  return out;
}

class MultipartStream {
  constructor(boundary) {
    this.first = Buffer.from('--' + boundary);
    this.delim = Buffer.from('\r\n--' + boundary);
    this.stage = 'preamble';
    this.pending = Buffer.alloc(0);
    this.parts = [];
    this.part = null;
    this.error = null;
  }

  fail(text) {
    if (!this.error) this.error = text;
  }

  startPart(headText) {
    const headers = {};
    for (const line of headText.split('\r\n')) {
      const c = line.indexOf(':');
      if (c <= 0) { this.fail('bad part header line: ' + line); return; }
      headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
    }
    const disp = parseDisposition(headers['content-disposition'] || '');
    this.part = {
      head: headText,
      disposition: disp.type,
      name: disp.name,
      filename: disp.filename,
      contentType: headers['content-type'] === undefined ? null : headers['content-type'],
      size: 0,
      hash: crypto.createHash('sha256'),
      text: [],
      kept: [],
      keep: true,
      allZero: true,
    };
  }

  content(buf) {
    const p = this.part;
    if (!p || !buf.length) return;
    p.size += buf.length;
    p.hash.update(buf);
    if (p.allZero && !buf.equals(ZEROS.length >= buf.length ? ZEROS.subarray(0, buf.length) : Buffer.alloc(buf.length))) p.allZero = false;
    if (p.keep) {
      if (p.size > KEEP_LIMIT) { p.keep = false; p.kept = []; } else p.kept.push(Buffer.from(buf));
    }
  }

  endPart() {
    const p = this.part;
    p.sha256 = p.hash.digest('hex');
    p.content = p.keep ? Buffer.concat(p.kept) : null;
    delete p.kept;
    delete p.hash;
    this.parts.push(p);
    this.part = null;
  }

  feed(chunk) {
    let buf = this.pending.length ? Buffer.concat([this.pending, chunk]) : chunk;
    this.pending = Buffer.alloc(0);
    for (;;) {
      if (this.error) return;
      if (this.stage === 'preamble') {
        if (buf.length < this.first.length) break;
        if (!buf.subarray(0, this.first.length).equals(this.first)) { this.fail('body does not start with the boundary'); return; }
        buf = buf.subarray(this.first.length);
        this.stage = 'after';
      } else if (this.stage === 'after') {
        if (buf.length < 2) break;
        const two = buf.toString('latin1', 0, 2);
        buf = buf.subarray(2);
        if (two === '--') this.stage = 'epilogue';
        else if (two === '\r\n') this.stage = 'head';
        else { this.fail('bad delimiter line'); return; }
      } else if (this.stage === 'head') {
        const e = buf.indexOf('\r\n\r\n');
        if (e < 0) {
          if (buf.length > 16384) { this.fail('part head too long'); return; }
          break;
        }
        this.startPart(buf.toString('utf8', 0, e));
        buf = buf.subarray(e + 4);
        this.stage = 'content';
      } else if (this.stage === 'content') {
        const d = buf.indexOf(this.delim);
        if (d >= 0) {
          this.content(buf.subarray(0, d));
          this.endPart();
          buf = buf.subarray(d + this.delim.length);
          this.stage = 'after';
        } else {
          const keep = Math.min(buf.length, this.delim.length - 1);
          this.content(buf.subarray(0, buf.length - keep));
          buf = buf.subarray(buf.length - keep);
          break;
        }
      } else {
        // epilogue: ignored
        buf = Buffer.alloc(0);
        break;
      }
    }
    this.pending = Buffer.from(buf);
  }

  finish() {
    if (this.error) return this.error;
    if (this.stage !== 'epilogue') return 'body ended inside the form (' + this.stage + ')';
    return null;
  }
}

// The rules of the "file_object" part; null when it is right.
function checkFileObject(text) {
  let obj;
  try { obj = JSON.parse(text); } catch (e) { return 'file_object is not JSON: ' + e.message; }
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return 'file_object is not an object';
  const keys = Object.keys(obj);
  const want = ['name', 'container_sid', 'lifecycle_action', 'lifecycle_ttl'];
  if (keys.join(',') !== want.join(',')) return 'file_object members ' + keys.join(',');
  for (const k of want) if (typeof obj[k] !== 'string') return 'file_object member ' + k + ' is not a string';
  if (obj.lifecycle_action !== 'delete') return 'lifecycle_action ' + obj.lifecycle_action;
  if (obj.lifecycle_ttl !== '2592000') return 'lifecycle_ttl ' + obj.lifecycle_ttl;
  if (/\s/.test(text.replace(/"(?:[^"\\]|\\.)*"/g, '""'))) return 'file_object has blanks';
  return null;
}

function upload(req, res, record) {
  const type = req.headers['content-type'] || '';
  const m = /^multipart\/form-data\s*;\s*boundary=(?:"([^"]+)"|([^;\s]+))\s*$/i.exec(type);
  const length = Number(req.headers['content-length']);
  if (!m || !Number.isFinite(length)) {
    req.resume();
    sendJson(res, 400, { error: 'multipart/form-data with a Content-Length expected' });
    return;
  }
  const form = new MultipartStream(m[1] || m[2]);
  let received = 0;
  req.on('data', (c) => {
    received += c.length;
    form.feed(c);
    // Paced: the next bytes are taken once these would have taken their
    // time; the socket's window holds the client back meanwhile.
    if (state.pace > 0) {
      req.pause();
      setTimeout(() => req.resume(), Math.ceil((c.length * 1000) / state.pace));
    }
  });
  req.on('end', () => {
    const u = { contentType: type, contentLength: length, received, authorization: record.authorization };
    let error = form.finish();
    u.parts = form.parts;
    if (!error && received !== length) error = `body of ${received} bytes, announced ${length}`;
    if (!error) {
      const names = form.parts.map((p) => p.name).join(',');
      if (names !== 'file_object,data') error = 'parts ' + names;
    }
    let fileObject = null;
    if (!error) {
      const fo = form.parts[0];
      fileObject = fo.content ? fo.content.toString('utf8') : '';
      u.fileObject = fileObject;
      if (fo.contentType !== 'application/json; charset=utf-8') error = 'file_object type ' + fo.contentType;
      else if (fo.filename !== null) error = 'file_object has a file name';
      else error = checkFileObject(fileObject);
    }
    u.error = error;
    state.uploads.push(u);
    if (error) { sendJson(res, 400, { error }); return; }
    const data = form.parts[1];
    const { id, token } = storeFile(data.size, { hash: data.sha256, kept: data.content, allZero: data.allZero });
    u.fileSid = id;
    const link = `${linkScheme()}://127.0.0.1:${port}/p/${token}`;
    switch (state.answer.mode) {
      case 'nested':
        sendJson(res, 200, { file: { file_sid: id }, publish_uri: link });
        return;
      case 'notjson':
        sendJson(res, 200, 'stored ' + id);
        return;
      case 'status':
        sendJson(res, state.answer.status, { error: 'scripted failure' });
        return;
      default:
        sendJson(res, 200, { file_sid: id, publish_uri: link, size: data.size });
    }
  });
}

// ---- downloads ----

function writeFrom(res, file, from, count, done) {
  // Writes `count` bytes of the file from offset `from`, respecting
  // back-pressure; calls done() when they are handed to the socket.
  let pos = from;
  const end = from + count;
  const pump = () => {
    while (pos < end) {
      let piece;
      if (file.content) piece = file.content.subarray(pos, Math.min(end, pos + (1 << 20)));
      else {
        const src = file.fill === 'pattern' ? PATTERN : ZEROS;
        const off = file.fill === 'pattern' ? pos % src.length : 0;
        piece = src.subarray(off, Math.min(src.length, off + (end - pos)));
      }
      pos += piece.length;
      if (!res.write(piece)) { res.once('drain', pump); return; }
    }
    done();
  };
  pump();
}

function serve(req, res, id) {
  const file = state.files.get(id);
  if (!file) { sendJson(res, 404, { error: 'no such file' }); return; }
  if (file.missing) { sendJson(res, 410, { error: 'content not kept' }); return; }
  let from = 0;
  let status = 200;
  const headers = { 'Content-Type': 'application/octet-stream', Connection: 'close', 'Accept-Ranges': 'bytes' };
  const range = req.headers['range'];
  if (range !== undefined && state.ranges !== 'ignore') {
    const m = /^bytes=(\d+)-(\d*)$/.exec(range.trim());
    if (!m) { sendJson(res, 400, { error: 'unsupported range ' + range }); return; }
    from = Number(m[1]);
    if (from >= file.size) {
      res.writeHead(416, { 'Content-Range': `bytes */${file.size}`, 'Content-Length': 0, Connection: 'close' });
      res.end();
      return;
    }
    // "shift": a server that answers a range other than the one asked for.
    if (state.ranges === 'shift') from = Math.max(0, from - 100);
    status = 206;
    headers['Content-Range'] = `bytes ${from}-${file.size - 1}/${file.size}`;
  }
  const count = file.size - from;
  headers['Content-Length'] = count;
  res.writeHead(status, headers);
  const cut = state.cut;
  state.cut = null;
  if (cut && cut.bytes < count) {
    writeFrom(res, file, from, cut.bytes, () => {
      if (cut.how === 'reset') setTimeout(() => res.socket && res.socket.resetAndDestroy(), 30);
      else res.socket.end();
    });
    return;
  }
  writeFrom(res, file, from, count, () => res.end());
}

const tlsAt = process.argv.indexOf('--tls');
// The public links name the scheme the server speaks.
function linkScheme() { return tlsAt > 0 ? 'https' : 'http'; }
const onRequest = (req, res) => {
  const record = {
    method: req.method,
    target: req.url,
    authorization: req.headers['authorization'] === undefined ? null : req.headers['authorization'],
    range: req.headers['range'] === undefined ? null : req.headers['range'],
  };
  state.requests.push(record);
  // After this handler's own work (a removal is done by then).
  setImmediate(settleWaiters);
  res.on('error', () => {});
  const path = req.url.split('?')[0];
  const link = /^\/p\/([0-9a-f]+)$/.exec(path);
  if (link) {
    // A public link needs no credentials.
    req.resume();
    serve(req, res, state.links.get(link[1]));
    return;
  }
  const want = expectedAuth();
  if (want !== null && record.authorization !== want) {
    req.resume();
    sendJson(res, 401, { error: 'unauthorized' });
    return;
  }
  if (req.method === 'POST' && path === '/files') { upload(req, res, record); return; }
  const data = /^\/files\/([^/]+)\/data$/.exec(path);
  if (req.method === 'GET' && data) {
    req.resume();
    serve(req, res, decodeURIComponent(data[1]));
    return;
  }
  const stored = /^\/files\/([^/]+)$/.exec(path);
  if (req.method === 'DELETE' && stored) {
    req.resume();
    const id = decodeURIComponent(stored[1]);
    const f = state.files.get(id);
    if (!f) { sendJson(res, 404, { error: 'not found' }); return; }
    state.files.delete(id);
    state.links.delete(f.token);
    res.writeHead(204, { Connection: 'close' });
    res.end();
    return;
  }
  req.resume();
  sendJson(res, 404, { error: 'not found' });
};
const server = tlsAt > 0
  ? require('https').createServer({ cert: require('fs').readFileSync(process.argv[tlsAt + 1]),
                                    key: require('fs').readFileSync(process.argv[tlsAt + 2]) }, onRequest)
  : http.createServer(onRequest);
server.on('clientError', (e, sock) => sock.destroy());
server.listen(keptPort(), '127.0.0.1', () => {
  port = server.address().port;
  console.log('listening ' + port);
});

function uploadFields(u) {
  const out = {
    contentType: u.contentType, contentLength: u.contentLength, received: u.received,
    authorization: u.authorization, error: u.error, fileObject: u.fileObject, fileSid: u.fileSid,
    parts: u.parts.length,
  };
  u.parts.forEach((p, i) => {
    out[`head${i}`] = p.head;
    out[`name${i}`] = p.name;
    out[`filename${i}`] = p.filename;
    out[`type${i}`] = p.contentType;
    out[`size${i}`] = p.size;
    out[`sha${i}`] = p.sha256;
  });
  return out;
}

serveCommands({
  reset: () => { defaults(); waiters.clear(); },
  auth: (c) => { state.auth = { type: c.type, user: c.user, password: c.password, token: c.token }; },
  answer: (c) => { state.answer = { mode: c.mode, status: c.status || 500 }; },
  cut: (c) => { state.cut = { bytes: c.bytes, how: c.how || 'close' }; },
  ranges: (c) => { state.ranges = c.mode; },
  pace: (c) => { state.pace = Math.max(0, Number(c.bytesPerSecond) || 0); },
  put: (c) => {
    const file = c.text !== undefined
      ? { size: Buffer.byteLength(c.text), content: Buffer.from(c.text) }
      : { size: c.size, fill: c.fill || 'pattern' };
    const token = crypto.randomBytes(12).toString('hex');
    file.token = token;
    state.files.set(c.id, file);
    state.links.set(token, c.id);
    const hash = crypto.createHash('sha256');
    if (file.content) hash.update(file.content);
    else {
      const src = file.fill === 'zero' ? ZEROS : PATTERN;
      for (let pos = 0; pos < file.size;) {
        const off = file.fill === 'zero' ? 0 : pos % src.length;
        const piece = src.subarray(off, Math.min(src.length, off + (file.size - pos)));
        hash.update(piece);
        pos += piece.length;
      }
    }
    return { link: `${linkScheme()}://127.0.0.1:${port}/p/${token}`, sha256: hash.digest('hex') };
  },
  link: (c) => {
    const f = state.files.get(c.id);
    if (!f) throw new Error('no such file');
    return { link: `${linkScheme()}://127.0.0.1:${port}/p/${f.token}` };
  },
  uploads: () => ({ count: state.uploads.length }),
  upload: (c) => {
    const u = state.uploads[c.index];
    if (!u) throw new Error('no upload ' + c.index);
    return uploadFields(u);
  },
  has: (c) => ({ stored: state.files.has(c.id) }),
  requests: (c) => {
    const atLeast = c.atLeast || 0;
    return whenHolds(() => (state.requests.length >= atLeast ? { count: state.requests.length } : null));
  },
  request: (c) => {
    const r = state.requests[c.index];
    if (!r) throw new Error('no request ' + c.index);
    return r;
  },
});
