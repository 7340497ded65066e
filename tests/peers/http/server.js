'use strict';
// A scripted HTTP/1.1 server for what a real web server cannot be made to
// send: chunk-size lines split across reads, an over-long size line, bodies
// ended by closing or resetting the connection, an NTLM challenge that checks
// the NTLMv2 response against a known password, and an upload sink that
// hashes a multipart file part as it arrives. Written from the protocols
// (RFC 9112, MS-NLMP, RFC 7578), not from the client.
//
// For request containers: /record answers with what it received (method,
// target, header lines in order, body); /status/N answers status N;
// /typed?type=T&body=B answers B as media type T; /stall accepts and never
// answers; /cut-body (text) and /cut-binary send half a body and close; /upload-raw hashes a raw
// body; /multipart parses a multipart/form-data body and describes its parts; /trickle?ms=N
// answers an HTML page one byte every N ms (default 200) until the client goes, so that no
// idle time-out ever fires.
//
// For the web-services suites: /api/v4/... and /api/v3/... are the service's
// web API (rest.js), driven by JSON-line commands on stdin.
//
// Run: node --openssl-legacy-provider server.js [--tls CERT KEY]
// (MD4 is a legacy digest). With --tls every connection is HTTPS with that
// certificate. Prints "listening PORT" once ready. Only 127.0.0.1.

const { keptPort } = require('../common/kept-port');
const net = require('net');
const tls = require('tls');
const fs = require('fs');
const crypto = require('crypto');
const restApi = require('./rest');
const { serveCommands } = require('../common/json-commands');

const NTLM_USER = 'alice';
const NTLM_PASSWORD = 'Secret#1';
const SERVER_CHALLENGE = Buffer.from('0123456789abcdef', 'hex');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function headerEnd(buf) {
  const i = buf.indexOf('\r\n\r\n');
  return i < 0 ? -1 : i + 4;
}

function parseHead(text) {
  const lines = text.split('\r\n');
  const [method, target] = lines[0].split(' ');
  const headers = {};
  const kept = [];
  for (const l of lines.slice(1)) {
    if (l.length) kept.push(l);
    const c = l.indexOf(':');
    if (c > 0) headers[l.slice(0, c).trim().toLowerCase()] = l.slice(c + 1).trim();
  }
  return { method, target, headers, lines: kept };
}

function send(sock, status, reason, headers, body) {
  let head = `HTTP/1.1 ${status} ${reason}\r\n`;
  for (const [k, v] of Object.entries(headers)) head += `${k}: ${v}\r\n`;
  sock.write(head + '\r\n');
  if (body !== undefined && body.length) sock.write(body);
}

// ---- NTLM (MS-NLMP) ----

function avPair(id, value) {
  const b = Buffer.alloc(4 + value.length);
  b.writeUInt16LE(id, 0);
  b.writeUInt16LE(value.length, 2);
  value.copy(b, 4);
  return b;
}

function type2(withTargetInfo) {
  const ti = withTargetInfo
    ? Buffer.concat([avPair(2, Buffer.from('D\0O\0M\0', 'latin1')), avPair(1, Buffer.from('S\0V\0', 'latin1')), avPair(0, Buffer.alloc(0))])
    : Buffer.alloc(0);
  const m = Buffer.alloc(48 + ti.length);
  m.write('NTLMSSP\0', 0, 'latin1');
  m.writeUInt32LE(2, 8);
  m.writeUInt16LE(0, 12); m.writeUInt16LE(0, 14); m.writeUInt32LE(48, 16); // target name
  const flags = 0x00000002 | 0x00000200 | 0x00080000 | (withTargetInfo ? 0x00800000 : 0);
  m.writeUInt32LE(flags >>> 0, 20);
  SERVER_CHALLENGE.copy(m, 24);
  m.writeUInt16LE(ti.length, 40); m.writeUInt16LE(ti.length, 42); m.writeUInt32LE(48, 44);
  ti.copy(m, 48);
  return m;
}

function field(m, off) {
  const len = m.readUInt16LE(off);
  const at = m.readUInt32LE(off + 4);
  if (at + len > m.length) throw new Error('field outside message');
  return m.subarray(at, at + len);
}

function widen(s) {
  return Buffer.from(s.split('').map((c) => c + '\0').join(''), 'latin1');
}

// True when the authenticate message carries a valid NTLMv2 response.
function checkType3(m) {
  if (m.length < 64 || m.toString('latin1', 0, 8) !== 'NTLMSSP\0' || m.readUInt32LE(8) !== 3) return 'not a type 3 message';
  const nt = field(m, 20);
  const user = field(m, 36).toString('latin1');
  if (nt.length <= 24) return 'not an NTLMv2 response';
  if (user !== NTLM_USER) return 'unknown user ' + user;
  const ntHash = crypto.createHash('md4').update(widen(NTLM_PASSWORD)).digest();
  const key = crypto.createHmac('md5', ntHash).update(widen(user.toUpperCase())).digest();
  const proof = nt.subarray(0, 16);
  const blob = nt.subarray(16);
  const expect = crypto.createHmac('md5', key).update(Buffer.concat([SERVER_CHALLENGE, blob])).digest();
  if (!expect.equals(proof)) return 'bad NTLMv2 proof';
  const lm = field(m, 12);
  const clientChallenge = blob.subarray(16, 24);
  const lmExpect = crypto.createHmac('md5', key).update(Buffer.concat([SERVER_CHALLENGE, clientChallenge])).digest();
  if (lm.length !== 24 || !lm.subarray(0, 16).equals(lmExpect)) return 'bad LMv2 response';
  return 'ok';
}

async function ntlm(sock, req, withTargetInfo) {
  const auth = req.headers['authorization'] || '';
  if (!auth.startsWith('NTLM ')) {
    send(sock, 401, 'Unauthorized', { 'WWW-Authenticate': 'NTLM', 'Content-Length': 6 }, 'denied');
    return true;
  }
  const msg = Buffer.from(auth.slice(5), 'base64');
  const type = msg.length >= 12 ? msg.readUInt32LE(8) : 0;
  if (type === 1) {
    const body = 'challenge body';
    send(sock, 401, 'Unauthorized', {
      'WWW-Authenticate': 'NTLM ' + type2(withTargetInfo).toString('base64'),
      'Content-Length': body.length,
    }, body);
    return true; // the handshake goes on on this connection
  }
  let verdict;
  try { verdict = checkType3(msg); } catch (e) { verdict = e.message; }
  if (verdict === 'ok') send(sock, 200, 'OK', { 'Content-Length': 13, Connection: 'close' }, 'authenticated');
  else send(sock, 401, 'Unauthorized', { 'Content-Length': verdict.length, Connection: 'close' }, verdict);
  return false;
}

// ---- upload sink: SHA-256 of the first multipart part's content ----

function uploadSink(sock, req, rest) {
  const length = Number(req.headers['content-length']);
  const m = /boundary=([^;]+)/.exec(req.headers['content-type'] || '');
  if (!m || !Number.isFinite(length)) {
    send(sock, 400, 'Bad Request', { 'Content-Length': 0, Connection: 'close' });
    sock.end();
    return;
  }
  const delimiter = Buffer.from('\r\n--' + m[1]);
  const hash = crypto.createHash('sha256');
  let received = 0;
  let stage = 'head'; // part head, content, after
  let pending = Buffer.alloc(0);
  let fileBytes = 0;
  const feed = (chunk) => {
    received += chunk.length;
    let buf = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    pending = Buffer.alloc(0);
    if (stage === 'head') {
      const e = headerEnd(buf);
      if (e < 0) { pending = Buffer.from(buf); return; }
      buf = buf.subarray(e);
      stage = 'content';
    }
    if (stage === 'content') {
      const d = buf.indexOf(delimiter);
      if (d >= 0) {
        hash.update(buf.subarray(0, d));
        fileBytes += d;
        stage = 'after';
      } else {
        const keep = Math.min(buf.length, delimiter.length - 1);
        hash.update(buf.subarray(0, buf.length - keep));
        fileBytes += buf.length - keep;
        pending = Buffer.from(buf.subarray(buf.length - keep));
      }
    }
  };
  const finish = () => {
    const body = JSON.stringify({ received, fileBytes, sha256: hash.digest('hex') });
    send(sock, 200, 'OK', { 'Content-Type': 'application/json', 'Content-Length': body.length, Connection: 'close' }, body);
    sock.end();
  };
  sock.removeAllListeners('data');
  const onData = (chunk) => {
    const take = Math.min(chunk.length, length - received);
    feed(chunk.subarray(0, take));
    if (received >= length) { sock.removeListener('data', onData); finish(); }
  };
  sock.on('data', onData);
  if (rest.length) onData(rest);
  else if (length === 0) finish();
}

// ---- request bodies ----

// The whole body of a request with Content-Length (at most `limit` bytes).
function readBody(sock, req, rest, limit = 64 << 20) {
  const length = Number(req.headers['content-length'] || 0);
  return new Promise((resolve, reject) => {
    if (!Number.isFinite(length) || length < 0 || length > limit) { reject(new Error('bad length')); return; }
    let chunks = [rest];
    let have = rest.length;
    if (have >= length) { resolve(rest.subarray(0, length)); return; }
    sock.removeAllListeners('data');
    sock.on('data', (c) => {
      chunks.push(c);
      have += c.length;
      if (have >= length) { sock.pause(); resolve(Buffer.concat(chunks).subarray(0, length)); }
    });
    sock.on('end', () => reject(new Error('body cut')));
    sock.resume();
  });
}

function sendJson(sock, status, reason, value, bom) {
  const text = Buffer.from(JSON.stringify(value));
  const body = bom ? Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), text]) : text;
  send(sock, status, reason, { 'Content-Type': 'application/json', 'Content-Length': body.length, Connection: 'close' }, body);
  sock.end();
}

// RFC 7578: the parts of a multipart/form-data body.
function parseMultipart(body, contentType) {
  const m = /(?:^|;)\s*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType || '');
  if (!m) throw new Error('no boundary');
  const boundary = m[1] || m[2];
  const delimiter = Buffer.from('--' + boundary);
  if (body.indexOf(delimiter) !== 0) throw new Error('body does not start with the boundary');
  const parts = [];
  let pos = delimiter.length;
  for (;;) {
    if (body.subarray(pos, pos + 2).toString() === '--') break; // close delimiter
    if (body.subarray(pos, pos + 2).toString() !== '\r\n') throw new Error('bad delimiter line');
    pos += 2;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) throw new Error('part head not ended');
    const headers = {};
    for (const line of body.subarray(pos, headEnd).toString('utf8').split('\r\n')) {
      const c = line.indexOf(':');
      if (c <= 0) throw new Error('bad part header ' + line);
      headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
    }
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headEnd + 4);
    if (next < 0) throw new Error('part not ended');
    const content = body.subarray(headEnd + 4, next);
    const disp = headers['content-disposition'] || '';
    const name = /;\s*name="([^"]*)"/.exec(disp);
    const filename = /;\s*filename="([^"]*)"/.exec(disp);
    parts.push({
      disposition: disp.split(';')[0],
      name: name ? name[1] : null,
      filename: filename ? filename[1] : null,
      contentType: headers['content-type'] || null,
      size: content.length,
      sha256: crypto.createHash('sha256').update(content).digest('hex'),
      text: content.length <= 4096 ? content.toString('utf8') : null,
    });
    pos = next + 2 + delimiter.length;
  }
  const epilogue = body.subarray(pos + 2);
  return { boundary, parts, epilogue: epilogue.toString('latin1') };
}

// ---- scripted responses ----

async function respond(sock, req, rest) {
  const path = req.target.split('?')[0];
  switch (path) {
    case '/chunked-split': {
      // Size lines cut in the middle, across separate writes.
      sock.setNoDelay(true);
      sock.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n');
      const pieces = ['5', '\r\nhello\r', '\n1', '0;ext=1\r\n', '0123456789', 'abcdef\r\n', '3\r', '\nxyz', '\r\n0\r\n\r\n'];
      for (const p of pieces) { await sleep(15); sock.write(p); }
      sock.end();
      return;
    }
    case '/chunked-long-line':
      sock.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
      await sleep(10);
      sock.write('1'.repeat(300));
      await sleep(1000);
      sock.destroy();
      return;
    case '/chunked-bad-size':
      sock.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n');
      sock.end();
      return;
    case '/close-body':
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst part;');
      await sleep(30);
      sock.write('second part');
      sock.end();
      return;
    case '/reset-body':
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\npartial body');
      await sleep(30);
      sock.resetAndDestroy();
      return;
    case '/reset-length-body':
      sock.write('HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly some');
      await sleep(30);
      sock.resetAndDestroy();
      return;
    case '/progressive': {
      // Three pieces far apart, so that a client can show each on arrival.
      sock.setNoDelay(true);
      sock.write('HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n');
      for (const p of ['aaaaa', 'bbbbb', 'ccccc']) { await sleep(60); sock.write(p); }
      sock.end();
      return;
    }
    case '/bad-length':
      sock.write('HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nhello');
      sock.end();
      return;
    case '/huge-length':
      sock.write('HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello');
      sock.end();
      return;
    case '/echo-auth': {
      const body = 'authorization=' + (req.headers['authorization'] || 'none');
      send(sock, 200, 'OK', { 'Content-Length': body.length, Connection: 'close' }, body);
      sock.end();
      return;
    }
    case '/ntlm':
    case '/ntlm-no-target':
      if (await ntlm(sock, req, path === '/ntlm')) return 'keep';
      sock.end();
      return;
    case '/upload':
      uploadSink(sock, req, rest);
      return 'keep';
    case '/record': {
      let body;
      try { body = await readBody(sock, req, rest); } catch (e) { sock.destroy(); return; }
      sendJson(sock, 200, 'OK', {
        method: req.method, target: req.target, lines: req.lines, body: body.toString('latin1'),
      });
      return;
    }
    case '/typed': {
      const q = new URLSearchParams(req.target.slice(req.target.indexOf('?') + 1));
      const body = Buffer.from(q.get('body') || '', 'latin1');
      const headers = { 'Content-Length': body.length, Connection: 'close' };
      if (q.has('type')) headers['Content-Type'] = q.get('type');
      send(sock, 200, 'OK', headers, body);
      sock.end();
      return;
    }
    case '/trickle': {
      const q = new URLSearchParams(req.target.slice(req.target.indexOf('?') + 1));
      const ms = Math.max(1, Number(q.get('ms') || 200));
      sock.setNoDelay(true);
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><head>');
      let gone = false;
      sock.on('close', () => { gone = true; });
      sock.on('error', () => { gone = true; });
      sock.resume();
      // Never reaches a title: only the client's own deadline ends the load.
      while (!gone) { await sleep(ms); if (!gone) sock.write(' '); }
      return 'keep';
    }
    case '/stall':
      // Holds the connection without a byte of answer until the client goes.
      sock.resume();
      return 'keep';
    case '/cut-binary':
      // A binary body (streamed to a file by clients) cut in the middle.
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n\r\nhalf a body');
      await sleep(30);
      sock.end();
      return;
    case '/cut-body':
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nhalf a body');
      await sleep(30);
      sock.end();
      return;
    case '/upload-raw': {
      // SHA-256 of a raw body of any size, hashed as it arrives.
      const length = Number(req.headers['content-length']);
      const hash = crypto.createHash('sha256');
      let received = 0;
      const finish = () => sendJson(sock, 200, 'OK', { received, sha256: hash.digest('hex') });
      const take = (chunk) => {
        const n = Math.min(chunk.length, length - received);
        hash.update(chunk.subarray(0, n));
        received += n;
        if (received >= length) { sock.removeAllListeners('data'); finish(); }
      };
      sock.removeAllListeners('data');
      sock.on('data', take);
      if (rest.length) take(rest);
      else if (!length) finish();
      return 'keep';
    }
    case '/multipart': {
      let body;
      try { body = await readBody(sock, req, rest); } catch (e) { sock.destroy(); return; }
      try {
        sendJson(sock, 200, 'OK', parseMultipart(body, req.headers['content-type']));
      } catch (e) {
        sendJson(sock, 400, 'Bad Request', { error: e.message });
      }
      return;
    }
    default:
      if (path.startsWith('/api/') || path.startsWith('/collector/') || path.startsWith('/wall/') ||
          path.startsWith('/auth/')) {
        let body;
        try { body = await readBody(sock, req, rest, 16 << 20); } catch (e) { sock.destroy(); return; }
        const out = await restApi.handle(req, body);
        if (out === 'stall') { sock.resume(); return 'keep'; }
        if (out.html !== undefined) {
          const text = Buffer.from(out.html, 'utf8');
          send(sock, out.status, 'OK', { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': text.length, Connection: 'close' }, text);
          sock.end();
          return;
        }
        if (out.location !== undefined) {
          send(sock, out.status, 'Found', { Location: out.location, 'Content-Length': 0, Connection: 'close' });
          sock.end();
          return;
        }
        if (out.raw !== undefined) {
          // An answer as the test wrote it, JSON or not.
          const text = Buffer.from(out.raw, 'utf8');
          send(sock, out.status, 'OK', { 'Content-Type': 'application/json', 'Content-Length': text.length, Connection: 'close' }, text);
          sock.end();
          return;
        }
        sendJson(sock, out.status, out.status === 200 ? 'OK' : 'Scripted', out.value, out.bom);
        return;
      }
      if (path.startsWith('/status/')) {
        const status = Number(path.slice(8));
        const body = 'status ' + status;
        send(sock, status, status === 404 ? 'Not Found' : 'Scripted', { 'Content-Type': 'text/plain', 'Content-Length': body.length, Connection: 'close' }, body);
        sock.end();
        return;
      }
      send(sock, 404, 'Not Found', { 'Content-Length': 0, Connection: 'close' });
      sock.end();
  }
}

const tlsAt = process.argv.indexOf('--tls');
const tlsOptions = tlsAt > 0
  ? { cert: fs.readFileSync(process.argv[tlsAt + 1]), key: fs.readFileSync(process.argv[tlsAt + 2]) }
  : null;
const onConnection = (sock) => {
  let buf = Buffer.alloc(0);
  sock.on('error', () => {});
  const onData = async (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    const e = headerEnd(buf);
    if (e < 0) return;
    const req = parseHead(buf.subarray(0, e).toString('latin1'));
    const rest = buf.subarray(e);
    buf = Buffer.alloc(0);
    sock.pause();
    const keep = await respond(sock, req, rest);
    if (keep === 'keep') sock.resume();
  };
  sock.on('data', (c) => { onData(c).catch(() => sock.destroy()); });
};
const server = tlsOptions ? tls.createServer(tlsOptions, onConnection) : net.createServer(onConnection);
server.listen(keptPort(), '127.0.0.1', () => {
  console.log('listening ' + server.address().port);
});
// Closing stdin (the test is gone) ends the process.
serveCommands(restApi.commands);
