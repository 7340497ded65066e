'use strict';
// A scripted soft-phone server for the test suites, written from the
// protocol description (WebSocket upgrade and framing of RFC 6455; XFL
// frames "<frame id ack>" numbered and acknowledged with "<ack lrfId>"; the
// soft-phone elements and attributes) with Node's built-in modules only.
//
// Run: node spp-server.js [--tls CERT KEY] [--io-timeout N] [--wait N]
//                         [--my-url URL] [--no-register]
// Listens on 127.0.0.1 port 0 and prints "LISTENING <port>" when ready. Then
// every stdout line is one JSON event, every stdin line one JSON command
// (COMMANDS below); diagnostics go to stderr.
//
// What the server does on its own:
// - an upgrade with ?sid=&key= re-attaches that session (the frames it has
//   not seen acknowledged are sent again, in order); an unknown session or a
//   wrong key gets "HTTP/1.1 404 Not Found";
// - hello: a new session (sid 1, 2, ...; a random key) and its welcome;
// - register: registered and ready for the phone (unless --no-register);
// - every received frame is acknowledged at once; a frame number already
//   seen is a duplicate: reported, not delivered;
// - every ack from the client is answered with the server's own ack;
// - every command element is reported as {"ev":"cmd","tag":..,"attrs":{..}}
//   (sms with its "media" list);
// - a message holding a control character that XML 1.0 forbids is reported
//   as {"ev":"not-well-formed","byte":N,"text":..}.
//
// SMS conversations and number look-ups, once a test asks for them (the
// "sms-chats" command turns on the SMS service, "lookup" the look-ups;
// before, the test answers these commands itself):
// - load-recent-chats: the stored chats, most recent first, up to limit,
//   one "chat" a frame, then "chat-list-end" with the count;
// - load-chat-history: the newest limit messages of that chat (by digits),
//   oldest first, one "sms" a frame, then "chat-history-end" with the count;
// - send-sms: stored as an outgoing message (id "m<N>", status smsStatus,
//   startTime the server's clock) and sent back live, followed by "chat"
//   with the chat's new activity;
// - delete-sms: a message id is deleted (its "sms" with status 5); an empty
//   id deletes the phone's chat (an "sms" with an empty id and status 6);
// - mark-sms: the message is no longer new;
// - number-lookup: answered from the look-up table (the request's digits
//   and "allow" when the table has no row), unless answers are held.
//
// The phone service, once a test asks for it ("phone-service"; before, the
// test answers calls and list requests itself):
// - start-call: a "call" to the number (status new, then ringing), played
//   by the callee the number names: +15550123 "Demo Caller" answers after
//   answerMs (established), +15550124 never answers, +15550125 is refused
//   (finished, reason "pstn-forbiden"); any other number rings unanswered;
// - accept-call: an incoming call established towards the given
//   destination (a "meeting:..." destination moves it there);
// - drop-call, detach-call: the call finished ("dropped", "detached");
// - every finished call leaves a "history-item" (an incoming call never
//   established: not answered, new); a ring ended by "hangup" leaves a
//   voicemail too (new, with transcript);
// - history-load, vmail-load, rec-load: the stored lists and their ends
//   (seeded with two missed calls from one number, a new voicemail and a
//   recording when the command asks for the seed);
// - chi-mark-old, chi-delete, chi-clear, vm-mark-old, vm-delete,
//   vm-delete-all, rec-delete, rec-delete-all: applied and reported back
//   as the service's notifications;
// - HTTP GET /media/NAME.mp3 answers the voicemail tone (media/voicemail.mp3,
//   a 660 Hz sine of 4 s), /media/NAME.txt the item's transcript;
// - with "smsAnswer" every sent SMS is answered by its remote a moment later.

const { keptPort } = require('../common/kept-port');
const http = require('http');
const https = require('https');
const crypto = require('crypto');
const fs = require('fs');
const readline = require('readline');

const opts = { tls: null, ioTimeout: 30, wait: 60, myUrl: '', register: true,
               sbc: 'sbc.example.invalid', confDID: '15550009999' };
{
  const a = process.argv.slice(2);
  for (let i = 0; i < a.length; ++i) {
    if (a[i] === '--tls') { opts.tls = { cert: fs.readFileSync(a[++i]), key: fs.readFileSync(a[++i]) }; }
    else if (a[i] === '--io-timeout') opts.ioTimeout = Number(a[++i]);
    else if (a[i] === '--wait') opts.wait = Number(a[++i]);
    else if (a[i] === '--my-url') opts.myUrl = a[++i];
    else if (a[i] === '--no-register') opts.register = false;
    else if (a[i] === '--sbc') opts.sbc = a[++i];
    else if (a[i] === '--conf-did') opts.confDID = a[++i];
    else { console.error(`spp-server: unknown option ${a[i]}`); process.exit(2); }
  }
}

function emit(ev) { process.stdout.write(JSON.stringify(ev) + '\n'); }

// ---------------------------------------------------------------- XML text
function enc(v) {
  return String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/'/g, '&apos;')
    .replace(/</g, '&lt;').replace(/>/g, '&gt;');
}
function dec(v) {
  return v.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}
// One element from a tag and attributes in the given order.
function elem(tag, attrs) {
  let s = '<' + tag;
  for (const [k, v] of Object.entries(attrs || {})) s += ` ${k}="${enc(v)}"`;
  return s + '/>';
}

// The tags of a message in document order: {close, tag, attrs, self}.
function tokens(text) {
  const out = [];
  const re = /<(\/?)([A-Za-z][\w:.-]*)((?:\s+[\w:.-]+\s*=\s*"[^"]*")*)\s*(\/?)>/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    const attrs = {};
    const ar = /([\w:.-]+)\s*=\s*"([^"]*)"/g;
    let x;
    while ((x = ar.exec(m[3])) !== null) attrs[x[1]] = dec(x[2]);
    out.push({ close: m[1] === '/', tag: m[2], attrs, self: m[4] === '/' });
  }
  return out;
}

// ---------------------------------------------------------------- sessions
const sessions = new Map(); // sid -> session
let nextSid = 1;
let current = null; // the session of the newest connection

function newSession() {
  const s = { sid: String(nextSid++), key: crypto.randomBytes(6).toString('base64').replace(/[+/=]/g, 'x') + '+/',
              outId: 0, lastIn: 0, queue: [], sock: null };
  sessions.set(s.sid, s);
  return s;
}

// ---------------------------------------------------------------- WebSocket
let muted = false; // nothing goes out (not even acks): a silent server
function wsSend(sock, text, opcode = 1) {
  if (!sock || sock.destroyed || muted) return false;
  const body = Buffer.from(text, 'utf8');
  let head;
  if (body.length < 126) { head = Buffer.from([0x80 | opcode, body.length]); }
  else if (body.length < 65536) { head = Buffer.alloc(4); head[0] = 0x80 | opcode; head[1] = 126; head.writeUInt16BE(body.length, 2); }
  else { head = Buffer.alloc(10); head[0] = 0x80 | opcode; head[1] = 127; head.writeBigUInt64BE(BigInt(body.length), 2); }
  sock.write(Buffer.concat([head, body]));
  return true;
}

// Frames the client has not acknowledged go out again on every attach.
function sendFrame(s, body) {
  const id = ++s.outId;
  const f = { id, body };
  s.queue.push(f);
  if (s.sock) wsSend(s.sock, `<frame id="${id}" ack="${s.lastIn}">${body}</frame>`);
  return id;
}
function release(s, upTo) { s.queue = s.queue.filter((f) => f.id > upTo); }

// ---------------------------------------------------------------- SMS
// Chats by the digits of their number: {remote, lastTime, messages: [...]},
// messages ordered by startTime. The numbers as the command gave them.
const digits = (n) => String(n || '').replace(/[^0-9]/g, '');
let chats = new Map();
let nextSms = 1;
let smsStatus = 2;
let clockOffset = 0;
const serverNow = () => Math.floor(Date.now() / 1000) + clockOffset;
// request -> {response, status}; held look-ups wait for "lookup-release".
let lookups = {};
let holdLookups = false;
let heldLookups = [];
let servingSms = false;
let servingLookups = false;

function smsElem(chat, m) {
  const a = { id: m.id, local: m.local, remote: chat.remote };
  if (m.dir === 'in' || m.dir === 'out') a.dir = m.dir;
  Object.assign(a, { status: m.status, startTime: m.startTime, stopTime: m.stopTime || m.startTime,
                     text: m.text });
  if (m.reason) a.reason = m.reason;
  if (m.live) a.live = 'yes';
  if (m.isNew) a.new = 'yes';
  if (!m.media || !m.media.length) return elem('sms', a);
  return elem('sms', a).slice(0, -2) + '>' + m.media.map((u) => elem('media', { url: u })).join('') + '</sms>';
}
function setChats(list) {
  chats = new Map();
  for (const c of list || []) {
    const chat = { remote: String(c.remote), lastTime: Number(c.lastTime || 0), messages: [] };
    for (const m of c.messages || []) {
      chat.messages.push({ id: String(m.id || `h${nextSms++}`), local: String(m.local || '15551234567'),
                           dir: m.dir || 'in', status: m.status === undefined ? 2 : Number(m.status),
                           startTime: Number(m.startTime || chat.lastTime), stopTime: Number(m.stopTime || 0),
                           text: String(m.text === undefined ? 'text' : m.text), reason: m.reason || '',
                           isNew: !!m.isNew, media: m.media || [] });
    }
    chat.messages.sort((x, y) => x.startTime - y.startTime);
    chats.set(digits(chat.remote), chat);
  }
}
function answerLookup(s, attrs) {
  const row = lookups[attrs.request] || { response: digits(attrs.request), status: 'allow' };
  const a = {};
  if (attrs.id) a.id = attrs.id;
  a.request = attrs.request;
  a.response = row.response === undefined ? '' : row.response;
  if (row.status) a.status = row.status;
  sendFrame(s, elem('number-lookup', a));
}
// What the server does with one command of the client, after its report.
function serveSms(s, c) {
  const a = c.attrs;
  if (c.tag === 'number-lookup') {
    if (!servingLookups) return;
    if (holdLookups) heldLookups.push({ s, attrs: a });
    else answerLookup(s, a);
    return;
  }
  if (!servingSms) return;
  if (c.tag === 'load-recent-chats') {
    const limit = a.limit === undefined ? 50 : Number(a.limit);
    const list = [...chats.values()].sort((x, y) => y.lastTime - x.lastTime).slice(0, limit);
    for (const chat of list) sendFrame(s, elem('chat', { remote: chat.remote, lastTime: chat.lastTime }));
    const last = list.length ? list[0].lastTime : 0;
    sendFrame(s, elem('chat-list-end', { count: list.length, lastTime: last }));
  } else if (c.tag === 'load-chat-history') {
    const chat = chats.get(digits(a.remote));
    const limit = a.limit === undefined ? 50 : Number(a.limit);
    const page = chat ? chat.messages.slice(Math.max(0, chat.messages.length - limit)) : [];
    for (const m of page) sendFrame(s, smsElem(chat, m));
    sendFrame(s, elem('chat-history-end', { remote: a.remote, count: page.length,
                                            lastTime: chat ? chat.lastTime : 0 }));
  } else if (c.tag === 'send-sms') {
    const key = digits(a.remote);
    let chat = chats.get(key);
    if (!chat) { chat = { remote: a.remote, lastTime: 0, messages: [] }; chats.set(key, chat); }
    const now = serverNow();
    const m = { id: `m${nextSms++}`, local: s.phone || '15551234567', dir: 'out', status: smsStatus,
                startTime: now, stopTime: now, text: a.text || '', media: a.url ? [a.url] : [] };
    chat.messages.push(m);
    chat.lastTime = Math.max(chat.lastTime, now);
    sendFrame(s, smsElem(chat, Object.assign({ live: true }, m)));
    sendFrame(s, elem('chat', { remote: chat.remote, lastTime: chat.lastTime }));
    phone.answerSms(s, chat.remote, a.text || '', incomingSms);
  } else if (c.tag === 'mark-sms') {
    const chat = chats.get(digits(a.remote));
    const m = chat && chat.messages.find((x) => x.id === a.id);
    if (m) m.isNew = false;
  } else if (c.tag === 'delete-sms') {
    const key = digits(a.phone);
    const chat = chats.get(key);
    if (a.id) {
      const at = chat ? chat.messages.findIndex((x) => x.id === a.id) : -1;
      if (at < 0) return;
      const [m] = chat.messages.splice(at, 1);
      sendFrame(s, smsElem(chat, Object.assign({}, m, { status: 5 })));
    } else {
      chats.delete(key);
      sendFrame(s, elem('sms', { id: '', local: s.phone || '', remote: a.phone || '', status: 6,
                                 startTime: serverNow(), stopTime: serverNow(), text: '' }));
    }
  }
}

// The phone service (phone-service.js): calls, rings, lists and their media.
const phone = require('./phone-service')({
  sendFrame, elem, emit, now: () => serverNow(),
  mediaBase: () => `${opts.tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`,
});

// A message of the chat's remote, stored and sent live.
function incomingSms(s, remote, text) {
  const key = digits(remote);
  let chat = chats.get(key);
  if (!chat) { chat = { remote, lastTime: 0, messages: [] }; chats.set(key, chat); }
  const now = serverNow();
  const m = { id: `m${nextSms++}`, local: s.phone || '15551234567', dir: 'in', status: 2, startTime: now,
              stopTime: now, text, isNew: true, media: [] };
  chat.messages.push(m);
  chat.lastTime = Math.max(chat.lastTime, now);
  sendFrame(s, smsElem(chat, Object.assign({ live: true }, m)));
  sendFrame(s, elem('chat', { remote: chat.remote, lastTime: chat.lastTime }));
  emit({ ev: 'sms-answered', remote, text });
}

function onMessage(conn, text) {
  // XML 1.0 allows no control character but TAB, LF and CR, not even as a
  // reference: a message holding one is not well formed. It is reported and
  // then read as far as it goes.
  const bad = /[\x00-\x08\x0b\x0c\x0e-\x1f]/.exec(text);
  if (bad) emit({ ev: 'not-well-formed', byte: bad[0].charCodeAt(0), text });
  const toks = tokens(text);
  if (!toks.length) { emit({ ev: 'garbage', text }); return; }
  const first = toks[0];
  if (first.tag === 'ack' && !first.close) {
    const n = Number(first.attrs.lrfId);
    emit({ ev: 'ack', lrfId: n });
    if (conn.session) {
      release(conn.session, n);
      wsSend(conn.sock, `<ack lrfId="${conn.session.lastIn}" />`);
    }
    return;
  }
  if (first.tag !== 'frame') { emit({ ev: 'garbage', text }); return; }
  const id = Number(first.attrs.id), ack = Number(first.attrs.ack);
  let s = conn.session;
  if (s) release(s, ack);
  if (s && id <= s.lastIn) { emit({ ev: 'dup', id }); return; }
  // Commands directly inside the frame.
  const cmds = [];
  let depth = 0, sms = null;
  for (const t of toks.slice(1)) {
    if (t.close) {
      if (depth === 1 && t.tag === 'sms' && sms) { cmds.push(sms); sms = null; }
      --depth;
      continue;
    }
    if (depth === 0) {
      if (t.tag === 'sms' && !t.self) { sms = { tag: 'sms', attrs: t.attrs, media: [] }; }
      else cmds.push({ tag: t.tag, attrs: t.attrs, media: t.tag === 'sms' ? [] : undefined });
    } else if (depth === 1 && sms && t.tag === 'media') {
      sms.media.push(t.attrs.url || '');
    }
    if (!t.self) ++depth;
  }
  for (const c of cmds) {
    if (c.tag === 'hello' && !s) {
      s = conn.session = newSession();
      s.sock = conn.sock;
      current = s;
    }
    if (s) s.lastIn = Math.max(s.lastIn, id);
    emit({ ev: 'cmd', frame: id, sid: s ? s.sid : '', tag: c.tag, attrs: c.attrs, media: c.media });
    if (!s) continue;
    if (c.tag === 'hello') {
      const w = { sid: s.sid, key: s.key, myURL: opts.myUrl, sbc: opts.sbc, confDID: opts.confDID,
                  ioTimeout: opts.ioTimeout, sessionWaitTime: opts.wait, version: 65538 };
      sendFrame(s, elem('welcome', w));
    } else if (c.tag === 'register' && opts.register) {
      s.phone = c.attrs.phone;
      sendFrame(s, elem('registered', { phone: c.attrs.phone }) + elem('ready', { phone: c.attrs.phone }));
    } else if (!phone.serve(s, c)) {
      serveSms(s, c);
    }
  }
  if (s) {
    s.lastIn = Math.max(s.lastIn, id);
    wsSend(conn.sock, `<ack lrfId="${s.lastIn}" />`);
  }
}

function onUpgrade(req, sock) {
  const url = new URL(req.url, 'http://h');
  const sid = url.searchParams.get('sid'), key = url.searchParams.get('key');
  emit({ ev: 'upgrade', target: req.url, host: req.headers.host || '', sid: sid || '' });
  let session = null;
  if (sid !== null) {
    session = sessions.get(sid);
    if (!session || session.key !== key) {
      sock.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      emit({ ev: 'notfound', sid });
      return;
    }
  }
  const wskey = req.headers['sec-websocket-key'] || '';
  const accept = crypto.createHash('sha1').update(wskey + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  sock.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
             `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
  sock.setNoDelay(true);
  const conn = { sock, session, buf: Buffer.alloc(0), frag: null };
  if (session) {
    if (session.sock && session.sock !== sock) session.sock.destroy();
    session.sock = sock;
    current = session;
    emit({ ev: 'resumed', sid: session.sid, resend: session.queue.map((f) => f.id) });
    for (const f of session.queue) wsSend(sock, `<frame id="${f.id}" ack="${session.lastIn}">${f.body}</frame>`);
  }
  emit({ ev: 'connected', sid: session ? session.sid : '' });
  sock.on('data', (d) => {
    conn.buf = Buffer.concat([conn.buf, d]);
    for (;;) {
      const b = conn.buf;
      if (b.length < 2) return;
      const fin = (b[0] & 0x80) !== 0, op = b[0] & 0x0f, masked = (b[1] & 0x80) !== 0;
      let len = b[1] & 0x7f, at = 2;
      if (len === 126) { if (b.length < 4) return; len = b.readUInt16BE(2); at = 4; }
      else if (len === 127) { if (b.length < 10) return; len = Number(b.readBigUInt64BE(2)); at = 10; }
      if (!masked) { emit({ ev: 'unmasked' }); sock.destroy(); return; }
      if (b.length < at + 4 + len) return;
      const mask = b.subarray(at, at + 4);
      const payload = Buffer.from(b.subarray(at + 4, at + 4 + len));
      for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i & 3];
      conn.buf = b.subarray(at + 4 + len);
      if (op === 8) { emit({ ev: 'wsclose' }); try { sock.end(Buffer.from([0x88, 0])); } catch (e) {} return; }
      if (op === 9) { wsSend(sock, payload.toString('latin1'), 10); continue; }
      if (op === 1 || op === 0) {
        conn.frag = op === 1 ? [payload] : (conn.frag || []).concat([payload]);
        if (fin) { const t = Buffer.concat(conn.frag).toString('utf8'); conn.frag = null; onMessage(conn, t); }
      }
    }
  });
  sock.on('error', (e) => { console.error(`spp-server: socket error ${e.code || e.message}`); });
  sock.on('close', () => {
    emit({ ev: 'closed', sid: conn.session ? conn.session.sid : '' });
    if (conn.session && conn.session.sock === sock) conn.session.sock = null;
  });
}

// ---------------------------------------------------------------- commands
// {"cmd":"send","xml":"<call .../>"}       one frame to the current session
// {"cmd":"drop"}                             TCP ends without WebSocket close
// {"cmd":"close"}                            WebSocket close frame, then end
// {"cmd":"set","ioTimeout":N,"wait":N,"myUrl":U,"register":B,"sbc":URL,
//   "confDID":DID}                           (sbc and confDID: the welcome's)
// {"cmd":"sessions"}                         answers the sessions' numbers
// {"cmd":"raw","text":T}                   one WebSocket text message as given
// {"cmd":"big","size":N}                     one numbered frame of N bytes
// {"cmd":"cut","xml":X}                     the next numbered frame, cut off
//                                            after X (never resent)
// {"cmd":"mute","on":B}                      stop (or resume) sending anything
// {"cmd":"forget"}                           the current session is forgotten
//                                            (a resume then gets 404)
// {"cmd":"sms-chats","chats":[{"remote":R,"lastTime":T,"messages":[{"id",
//   "local","dir","status","startTime","stopTime","text","isNew","media"}]}],
//   "smsStatus":N,"clockOffset":S}           the stored conversations (every
//                                            message field has a default)
// {"cmd":"sms-state"}                        answers the stored conversations
// {"cmd":"sms-status","status":N}            the status of the messages sent
//                                            from now on (2 sent, 3 refused)
// {"cmd":"lookup","answers":{REQ:{"response":R,"status":S}},"hold":B}
//                                            the look-up table; with hold the
//                                            answers wait for lookup-release
// {"cmd":"lookup-release"}                   answers the held look-ups, in order
// {"cmd":"phone-service","on":B,"seed":B,"answerMs":N,"smsAnswer":B}
//                                            the phone service (phone-service.js)
// {"cmd":"ring","number":N,"name":NAME}      an incoming call to the phone
// {"cmd":"hangup","id":ID}                   that call ends; without an id
//                                            the ringing ones (else all)
// {"cmd":"phone-state"}                      answers the calls and list sizes
function command(c) {
  const s = c.sid ? sessions.get(String(c.sid)) : current;
  const answered = phone.command(c, s);
  if (answered) return answered;
  switch (c.cmd) {
  case 'send':
    if (!s) return { error: 'no session' };
    return { id: sendFrame(s, c.xml) };
  case 'drop':
    if (!s || !s.sock) return { error: 'no connection' };
    s.sock.destroy();
    s.sock = null;
    return {};
  case 'close':
    if (!s || !s.sock) return { error: 'no connection' };
    s.sock.end(Buffer.from([0x88, 2, 0x03, 0xe8]));
    return {};
  case 'set':
    if (c.ioTimeout !== undefined) opts.ioTimeout = c.ioTimeout;
    if (c.wait !== undefined) opts.wait = c.wait;
    if (c.myUrl !== undefined) opts.myUrl = c.myUrl;
    if (c.register !== undefined) opts.register = !!c.register;
    if (c.sbc !== undefined) opts.sbc = String(c.sbc);
    if (c.confDID !== undefined) opts.confDID = String(c.confDID);
    return {};
  case 'raw':
    if (!s || !s.sock) return { error: 'no connection' };
    wsSend(s.sock, c.text);
    return {};
  case 'big': {
    if (!s || !s.sock) return { error: 'no connection' };
    const pad = Math.max(0, (c.size | 0) - 60);
    wsSend(s.sock, `<frame id="${s.outId + 1}" ack="${s.lastIn}"><bye reason="${'x'.repeat(pad)}"/></frame>`);
    return {};
  }
  case 'cut':
    if (!s || !s.sock) return { error: 'no connection' };
    wsSend(s.sock, `<frame id="${++s.outId}" ack="${s.lastIn}">${c.xml}`);
    return {};
  case 'mute':
    muted = !!c.on;
    return {};
  case 'forget':
    if (!s) return { error: 'no session' };
    sessions.delete(s.sid);
    return {};
  case 'sms-chats':
    servingSms = true;
    setChats(c.chats);
    if (c.smsStatus !== undefined) smsStatus = Number(c.smsStatus);
    if (c.clockOffset !== undefined) clockOffset = Number(c.clockOffset);
    return {};
  case 'sms-state':
    return { chats: [...chats.values()] };
  case 'sms-status':
    smsStatus = Number(c.status);
    return {};
  case 'lookup':
    servingLookups = true;
    if (c.answers !== undefined) lookups = c.answers || {};
    if (c.hold !== undefined) holdLookups = !!c.hold;
    return {};
  case 'lookup-release': {
    const held = heldLookups;
    heldLookups = [];
    holdLookups = false;
    for (const h of held) answerLookup(h.s, h.attrs);
    return { released: held.length };
  }
  case 'sessions':
    return { list: [...sessions.values()].map((x) => ({ sid: x.sid, outId: x.outId, lastIn: x.lastIn,
                                                         queued: x.queue.length, connected: !!x.sock })) };
  default:
    return { error: 'unknown command' };
  }
}

const server = opts.tls ? https.createServer(opts.tls) : http.createServer();
server.on('request', (req, res) => { if (!phone.http(req, res)) { res.writeHead(400); res.end(); } });
server.on('upgrade', onUpgrade);
server.listen(keptPort(), '127.0.0.1', () => {
  process.stdout.write(`LISTENING ${server.address().port}\n`);
});
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let c;
  try { c = JSON.parse(line); } catch (e) { emit({ ev: 'error', text: 'bad json' }); return; }
  let r;
  try { r = command(c); } catch (e) { r = { error: String(e) }; }
  const answer = Object.assign({ ev: r.error ? 'error' : 'ok' }, r);
  if (c.seq !== undefined) answer.seq = c.seq;
  emit(answer);
}).on('close', () => process.exit(0));
