'use strict';
// A scripted chat server for the test suites, written from the wire tables
// (16-byte little-endian header: u32 size, u32 flags, u32 type, u32 cookie;
// fixed part by type; entries of a u32 key word with the entry type in the
// top byte) and not from the client's encoder.
//
// Run: node ucp-server.js [--mode tcp|url] [--tls-cert F --tls-key F]
//                         [--login-mode final|accept|error] [--timeout N]
//                         [--uid N] [--quiet 1]
// Listens on 127.0.0.1 and prints "LISTENING <port>" when ready. Then every
// line on stdout is one JSON event; every line on stdin is one JSON command
// (COMMANDS below). Diagnostics go to stderr.
//
// Links:
// - tcp: bare UCP from the first byte; a StartTLS packet (type 4, 16 bytes)
//   turns the same socket into a server TLS socket (needs --tls-cert/-key);
// - url: the first bytes are an HTTP upgrade request, checked and answered
//   with 101 (optionally followed by UCP bytes in the same write, command
//   "upgrade-extra" before the client comes), then bare UCP; with
//   --tls-cert/-key the listener is TLS from the start (https/wss).
// What the server does on its own:
// - Login (type 5): decodes login, password, login parameter and device
//   texts ("login" event, the password only as its length) and answers by
//   --login-mode: "final" an Ok with PF_FINAL carrying key 4 (the user id,
//   U64), key 11 (server time) and, when --timeout N > 0, key 29 = N;
//   "accept" a non-final Ok (then command "login-final" completes it);
//   every Ok carries the own contact record (key 4 user id, key 5 aid 7,
//   names in keys 3, 8, 9: an account's own name when it has one) and a
//   delimiter, then key 18 = 1, key 11 and
//   key 29;
//   "error" an Error with key 1 = 401 and key 2 "Bad credentials";
//   "none" no answer at all;
// - Ping (type 3) with ping flag 1: an answer ping (flag 2, same server
//   time); "--ping-ms N" sends the server's own pings every N ms;
// - Bye (type 8): "bye" event, the link is closed;
// - every received packet: a "packet" event with its header fields and hex.
// A malformed packet (size below 16 or above 8 MiB) gives a "malformed"
// event and closes the link.
// Raw links (the reference of the benchmarks): a tcp link whose first four
// bytes are "RAW\n" carries no chat: every whole packet (by the header's
// size) it sends is written unchanged to every other raw link.
// - ResolveRequest (type 26): answered with an Ok holding one user record per
//   asked user (key 65 id, 3 display name, 8 first, 9 last, 10 e-mail, 72
//   phone, 67 profile) and one chat record per asked chat (key 22 id, 11
//   last activity, 13 version, 14 title, 40 uuid, 56 flags, 24 and 51 the
//   asker's read status, 50 members as 24-byte records, 30 guests: the guest
//   records each ended by a delimiter, then a delimiter ending the list), each
//   record ended by a delimiter; users alone are answered too. Records come
//   from the directory (command "directory"), else from what the server
//   knows (rooms, private chats, users seen at login); objects unknown to
//   both are left out. Command "resolve-answer" queues other answers for the
//   next requests: "empty", "partial" (only the first object asked), "error"
//   (code, text), "none" or "hold" (answered in full by command
//   "resolve-release"). Every request gives a "resolve" event;
// - command "history-error" refuses the next history request (load or sync);
//   command "history-hold" keeps the answers of history loads (operation 1)
//   until "history-release" sends them; each load gives a "history-load"
//   event (chat, count asked, items found);
//   command "room-error" the next group change (subject, join, kick, leave);
//   each change done gives a "room-change" event with the members after it;
// - UserData (type 27) quoting another version than the stored record's is
//   refused with an Error (409 "Version expired") and stored nowhere;
// - PersonalNotification (type 29): relayed to the target's devices and the
//   sender's other devices with the sender's user id filled in ("personal"
//   event);
// - ChatInfo (type 33) pushes by command "chat-info".
// - History search (operation 6): the chat's items holding a text, of a
//   content type, older than a cursor, answered as a load ("search" event).
// - History recent chats (operation 2): each chat once, newest first, older
//   than the cursor when one is given; the Ok counts the page (key 1) and
//   carries its oldest stamp (key 11). History drop (operation 5): a
//   "history-drop" event, answered with the chat id (key 22).
// - ChatConfig (type 30) modes 1 and 2 set and clear flags of the sender's
//   own configuration of the chat ("chat-config" event); the sender's other
//   devices get the whole word in mode 3; resolve records carry it (key 56).
// --quiet 1 leaves out the per-packet events ("packet", "stored").

const { keptPort } = require('../common/kept-port');
const net = require('net');
const tls = require('tls');
const fs = require('fs');
const { Duplex } = require('stream');
const { emit, serveCommands } = require('../common/json-commands');

const opts = {
  mode: 'tcp', tlsCert: '', tlsKey: '', loginMode: 'final', timeout: 0, uid: 0x2a, pingMs: 0,
  quiet: 0,
};
{
  const argv = process.argv.slice(2);
  const names = {
    '--mode': 'mode', '--tls-cert': 'tlsCert', '--tls-key': 'tlsKey', '--login-mode': 'loginMode',
    '--timeout': 'timeout', '--uid': 'uid', '--ping-ms': 'pingMs', '--quiet': 'quiet',
  };
  const numeric = new Set(['timeout', 'uid', 'pingMs', 'quiet']);
  for (let i = 0; i < argv.length; ++i) {
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) {
      console.error(`ucp-server: unknown or incomplete option ${argv[i]}`);
      process.exit(2);
    }
    const v = argv[++i];
    opts[key] = numeric.has(key) ? Number(v) : v;
  }
}

const T = {
  OK: 1, ERROR: 2, PING: 3, STARTTLS: 4, LOGIN: 5, CLIENT_STATUS: 6, CLIENT_OFF: 7, BYE: 8,
  PCHAT_LAUNCH: 12, ROOM_LAUNCH: 13, ROOM_JOIN: 14, ROOM_KICK: 15, ROOM_LEAVE: 16,
  ROOM_UPDATE: 17, CHAT_MESSAGE: 18, NOTIFY: 19, HISTORY: 24, MRS: 25, MUD: 28,
  ROSTER_ITEMS: 10, USER_DATA: 27, MDS: 34, RESOLVE: 26, PERSONAL: 29, CHAT_INFO: 33,
  CHAT_CONFIG: 30, CNF_INVITE: 20, CNF_SUBSCRIPTION: 21, CHAT_TRANSACTION: 22,
};
const PF = { RESPONSE: 0x1, FINAL: 0x2, REMOVE: 0x4, HISTORY: 0x8, COMMIT: 0x40000 };
const KT = { BARE: 0, STR8: 1, STR32: 2, U32: 3, S32: 4, U64: 5, CHATID: 6, UD_INFO: 7 };
const MAX_PACKET = 0x800000;


// ---------------------------------------------------------------- writing
function header(size, flags, type, cookie) {
  const b = Buffer.alloc(16);
  b.writeUInt32LE(size, 0);
  b.writeUInt32LE(flags >>> 0, 4);
  b.writeUInt32LE(type, 8);
  b.writeUInt32LE(cookie >>> 0, 12);
  return b;
}
function packet(type, flags, cookie, fixed, entries) {
  const body = Buffer.concat([fixed || Buffer.alloc(0), ...(entries || [])]);
  return Buffer.concat([header(16 + body.length, flags, type, cookie), body]);
}
function keyWord(type, key) {
  return ((type << 24) | (key & 0xffffff)) >>> 0;
}
function eU32(key, v) {
  const b = Buffer.alloc(8);
  b.writeUInt32LE(keyWord(KT.U32, key), 0);
  b.writeUInt32LE(v >>> 0, 4);
  return b;
}
function eU64(key, v) {
  const b = Buffer.alloc(12);
  b.writeUInt32LE(keyWord(KT.U64, key), 0);
  b.writeBigUInt64LE(BigInt(v), 4);
  return b;
}
function eCid(key, cid) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(keyWord(KT.CHATID, key), 0);
  return Buffer.concat([b, cid]);
}
function eData(key, data) {
  const b = Buffer.alloc(8);
  b.writeUInt32LE(keyWord(KT.STR32, key), 0);
  b.writeUInt32LE(data.length, 4);
  return Buffer.concat([b, data]);
}
function eDelimiter() {
  return Buffer.alloc(4);
}
function eStr(key, s) {
  const v = Buffer.from(s, 'utf8');
  if (v.length <= 254) {
    const b = Buffer.alloc(5);
    b.writeUInt32LE(keyWord(KT.STR8, key), 0);
    b.writeUInt8(v.length, 4);
    return Buffer.concat([b, v]);
  }
  const b = Buffer.alloc(8);
  b.writeUInt32LE(keyWord(KT.STR32, key), 0);
  b.writeUInt32LE(v.length, 4);
  return Buffer.concat([b, v]);
}
function serverTime() {
  return (BigInt(Math.floor(Date.now() / 1000)) << 32n) | 1n;
}

// ---------------------------------------------------------------- reading
// Entries of a KV area; throws on a cut or unknown entry.
// The whole length of the entry at `at`.
function entryLength(buf, at) {
  const type = buf.readUInt32LE(at) >>> 24;
  switch (type) {
    case KT.BARE: return 4;
    case KT.STR8: return 5 + buf.readUInt8(at + 4);
    case KT.STR32: return 8 + buf.readUInt32LE(at + 4);
    case KT.U32: case KT.S32: return 8;
    case KT.U64: return 12;
    case KT.CHATID: return 20;
    case KT.UD_INFO: return 16;
    default: throw new Error(`unknown entry type ${type}`);
  }
}
// The text (key 15) of a chat item.
function textOf(p) {
  const e = entries(p, 96).find((x) => x.key === 15);
  return e ? e.value.toString('utf8') : '';
}
function entries(buf, from) {
  const out = [];
  let at = from;
  while (at < buf.length) {
    if (buf.length - at < 4) throw new Error(`entry cut at ${at}`);
    const word = buf.readUInt32LE(at);
    const type = word >>> 24;
    const key = word & 0xffffff;
    let len;
    let value;
    switch (type) {
      case KT.BARE: len = 4; break;
      case KT.STR8:
        if (buf.length - at < 5) throw new Error('string cut');
        len = 5 + buf.readUInt8(at + 4);
        value = buf.subarray(at + 5, at + len);
        break;
      case KT.STR32:
        if (buf.length - at < 8) throw new Error('string cut');
        len = 8 + buf.readUInt32LE(at + 4);
        value = buf.subarray(at + 8, at + len);
        break;
      case KT.U32: len = 8; value = buf.length - at >= 8 ? buf.readUInt32LE(at + 4) : 0; break;
      case KT.S32: len = 8; value = buf.length - at >= 8 ? buf.readInt32LE(at + 4) : 0; break;
      case KT.U64: len = 12; value = buf.length - at >= 12 ? buf.readBigUInt64LE(at + 4) : 0n; break;
      case KT.CHATID: len = 20; value = buf.subarray(at + 4, at + 20); break;
      case KT.UD_INFO: len = 16; value = buf.subarray(at + 4, at + 16); break;
      default: throw new Error(`unknown entry type ${type}`);
    }
    if (at + len > buf.length) throw new Error(`entry 0x${word.toString(16)} longer than the packet`);
    out.push({ type, key, value });
    at += len;
  }
  return out;
}

// ---------------------------------------------------------------- links
const links = new Map();
// Login (user id text) -> the token its token login must carry, and the
// name its login answer gives.
const accounts = new Map();
const accountNames = new Map();
let nextLinkId = 1;
const pending = { upgradeExtra: null, upgradeAnswer: 'auto', loginMode: opts.loginMode };

function makeLink(socket) {
  const link = {
    id: nextLinkId++, socket, buf: Buffer.alloc(0), upgraded: opts.mode !== 'url', silent: false,
    closed: false, pingTimer: null,
    // Output not yet written: out[outStart, outEnd) for outSocket.
    out: Buffer.alloc(0), outStart: 0, outEnd: 0, outSocket: null, flushPosted: false,
  };
  links.set(link.id, link);
  // Packets go out as they are written, as a chat server sends them.
  if (socket.setNoDelay) socket.setNoDelay(true);
  emit({ ev: 'connect', link: link.id, tls: socket instanceof tls.TLSSocket });
  attach(link, socket);
  if (opts.pingMs > 0) {
    link.pingTimer = setInterval(() => {
      if (link.upgraded && !link.silent) send(link, pingPacket(1));
    }, opts.pingMs);
  }
  return link;
}

function attach(link, socket) {
  link.socket = socket;
  socket.on('data', (d) => onData(link, d));
  socket.on('error', (e) => emit({ ev: 'socket-error', link: link.id, text: e.message }));
  socket.on('close', () => {
    if (link.socket !== socket || link.closed) return;
    link.closed = true;
    if (link.pingTimer) clearInterval(link.pingTimer);
    links.delete(link.id);
    emit({ ev: 'close', link: link.id });
    world.onClosed(link);
  });
}

// What one event sends to a link (bytes[from, to)) is copied to the link's
// output slab and leaves in one write once the event is done; raw links
// and chat links alike. The slab is used again from its start once the
// socket took everything (fresh memory costs page faults); while a write
// is in progress, its bytes are never written over.
const OUT_SLAB = 64 * 1024;
function send(link, bytes, from = 0, to = bytes.length) {
  if (link.closed || link.silent || link.muted) return;
  // Writes wait while a byte-wise send dribbles out, so they never interleave.
  if (link.held) {
    link.held.push(Buffer.from(bytes.subarray(from, to)));
    return;
  }
  const n = to - from;
  if (link.outSocket !== link.socket || link.outEnd + n > link.out.length) {
    flush(link);
    link.outSocket = link.socket;
    if (link.outEnd + n > link.out.length) {
      link.out = Buffer.allocUnsafe(Math.max(OUT_SLAB, n));
      link.outStart = link.outEnd = 0;
    }
  }
  bytes.copy(link.out, link.outEnd, from, to);
  link.outEnd += n;
  if (!link.flushPosted) {
    link.flushPosted = true;
    process.nextTick(flush, link);
  }
}

function flush(link) {
  link.flushPosted = false;
  if (link.outEnd === link.outStart) return;
  const chunk = link.out.subarray(link.outStart, link.outEnd);
  link.outStart = link.outEnd;
  const socket = link.outSocket;
  // A link closed by the event drops what the event sent it.
  if (socket.destroyed) return;
  socket.write(chunk);
  if (socket.writableLength === 0) link.outStart = link.outEnd = 0;
}

function pingPacket(flags) {
  const fixed = Buffer.alloc(32);
  fixed.writeBigUInt64LE(serverTime(), 0);
  fixed.writeUInt32LE(flags, 8);
  return packet(T.PING, 0, 0, fixed);
}

function onData(link, data) {
  if (link.silent) return;
  link.buf = link.buf.length ? Buffer.concat([link.buf, data]) : data;
  if (!link.upgraded) {
    const end = link.buf.indexOf('\r\n\r\n');
    if (end < 0) {
      if (link.buf.length > 16384) closeLink(link, 'upgrade request too large');
      return;
    }
    const request = link.buf.subarray(0, end + 4).toString('latin1');
    link.buf = link.buf.subarray(end + 4);
    const lines = request.split('\r\n');
    const headers = {};
    for (const l of lines.slice(1)) {
      const c = l.indexOf(':');
      if (c > 0) headers[l.slice(0, c).trim().toLowerCase()] = l.slice(c + 1).trim();
    }
    emit({ ev: 'upgrade', link: link.id, request, requestLine: lines[0], host: headers.host || '',
      upgrade: headers.upgrade || '', key: headers['sec-websocket-key'] || '',
      version: headers['sec-websocket-version'] || '' });
    const ok = /^GET \S+ HTTP\/1\.1$/.test(lines[0]) &&
      (headers.upgrade || '').toLowerCase() === 'websocket' &&
      /upgrade/i.test(headers.connection || '') && headers['sec-websocket-key'];
    if (!ok) {
      link.socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const answer = Buffer.from('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n' +
      'Connection: Upgrade\r\n\r\n', 'latin1');
    const extra = pending.upgradeExtra;
    pending.upgradeExtra = null;
    link.upgraded = true;
    // "hold": the test writes the answer itself (command send/send-bytewise).
    if (pending.upgradeAnswer === 'auto') send(link, extra ? Buffer.concat([answer, extra]) : answer);
  }
  if (link.raw === undefined && opts.mode === 'tcp') {
    if (link.buf.length < 4) return;
    link.raw = link.buf.subarray(0, 4).toString('latin1') === 'RAW\n';
    if (link.raw) {
      link.buf = link.buf.subarray(4);
      emit({ ev: 'raw', link: link.id });
    }
  }
  readPackets(link);
}

function readPackets(link) {
  const buf = link.buf;
  let at = 0;
  while (buf.length - at >= 16 && !link.closed) {
    const size = buf.readUInt32LE(at);
    if (size < 16 || size > MAX_PACKET) {
      emit({ ev: 'malformed', link: link.id, text: `packet size ${size}` });
      closeLink(link);
      return;
    }
    if (buf.length - at < size) break;
    const end = at + size;
    if (link.raw) {
      for (const other of links.values()) if (other !== link && other.raw) send(other, buf, at, end);
      at = end;
      continue;
    }
    const p = buf.subarray(at, end);
    at = end;
    try {
      onPacket(link, p);
      if (waiters.length) settleWaiters();
    } catch (e) {
      emit({ ev: 'malformed', link: link.id, text: e.message });
      closeLink(link);
      return;
    }
    if (link.startTls) {
      link.startTls = false;
      link.buf = buf.subarray(at);
      startTls(link);
      return;
    }
  }
  link.buf = at ? buf.subarray(at) : buf;
}

// Commands answered once the server's state holds what they ask: each
// check runs now and again after every packet, and returns the answer's
// fields once it holds (null before).
const waiters = [];
function whenHolds(check) {
  const now = check();
  if (now) return now;
  return new Promise((resolve) => waiters.push({ check, resolve }));
}
function settleWaiters() {
  for (let i = 0; i < waiters.length;) {
    const answer = waiters[i].check();
    if (answer) {
      waiters.splice(i, 1)[0].resolve(answer);
    } else {
      ++i;
    }
  }
}

function onPacket(link, p) {
  const flags = p.readUInt32LE(4);
  const type = p.readUInt32LE(8);
  const cookie = p.readUInt32LE(12);
  if (!opts.quiet)
    emit({ ev: 'packet', link: link.id, type, flags, cookie, size: p.length, hex: p.toString('hex') });
  switch (type) {
    case T.PING:
      if (p.length >= 48 && (p.readUInt32LE(24) & 1)) send(link, pingPacket(2));
      break;
    case T.STARTTLS:
      link.startTls = true;
      break;
    case T.LOGIN: onLogin(link, p, cookie); break;
    case T.BYE:
      emit({ ev: 'bye', link: link.id });
      closeLink(link);
      break;
    default:
      if (link.online) world.onPacket(link, p, type, flags, cookie);
      break;
  }
}

function onLogin(link, p, cookie) {
  if (p.length < 24) throw new Error('short login');
  const info = { version: p.readUInt32LE(16), loginFlags: p.readUInt32LE(20), login: '',
    passwordLength: 0, loginParam: null, device: {}, userData: [] };
  let password = '';
  const names = { 52: 'appId', 53: 'appUID', 54: 'stdToken', 55: 'voipToken' };
  for (const e of entries(p, 24)) {
    if (e.key === 6) info.login = e.value.toString('utf8');
    else if (e.key === 7) password = e.value.toString('utf8');
    else if (e.key === 77) info.loginParam = e.value;
    else if (e.key === 42) {
      info.userData.push(e.value.toString('hex'));
      (link.heldUserData = link.heldUserData || new Map())
        .set(e.value.readUInt32LE(0), e.value.readBigUInt64LE(4));
    }
    else if (names[e.key]) info.device[names[e.key]] = e.value.toString('utf8');
  }
  info.passwordLength = Buffer.byteLength(password);
  // A login of digits names the user id (several users on one server).
  link.uid = /^[0-9]+$/.test(info.login) ? BigInt(info.login) : BigInt(opts.uid);
  // The id's halves and text, for the per-message paths.
  link.uidLo = Number(link.uid & 0xffffffffn);
  link.uidHi = Number(link.uid >> 32n);
  link.uidText = String(link.uid);
  link.password = password;
  link.loginCookie = cookie;
  emit({ ev: 'login', link: link.id, cookie, ...info, passwordOk: password === 'secret' });
  // An account set by command "accounts" logs in with its token only.
  const wanted = accounts.get(info.login);
  if (wanted !== undefined && (!(info.loginFlags & 1) || password !== wanted)) {
    emit({ ev: 'login-refused', link: link.id, login: info.login });
    send(link, packet(T.ERROR, PF.RESPONSE | PF.FINAL, cookie, null,
      [eU32(1, 401), eStr(2, 'Bad credentials')]));
    return;
  }
  if (pending.loginMode === 'error') {
    send(link, packet(T.ERROR, PF.RESPONSE | PF.FINAL, cookie, null,
      [eU32(1, 401), eStr(2, 'Bad credentials')]));
  } else if (pending.loginMode === 'none') {
    // No answer: the login stays pending.
  } else if (pending.loginMode === 'accept') {
    send(link, loginAnswer(link, cookie, false));
  } else {
    send(link, loginAnswer(link, cookie, true));
    world.onLoggedIn(link);
  }
}

// The own contact record (uid, aid, names) and its delimiter, then the
// roster type, the server time and, with --timeout, the session timeout.
function loginAnswer(link, cookie, final) {
  // The user's own names: an account's (command "accounts") when it has one.
  const own = accountNames.get(String(link.uid));
  const name = own || 'Ann Example';
  const first = own ? name.split(' ')[0] : 'Ann';
  const last = own ? name.split(' ').slice(1).join(' ') : 'Example';
  const e = [eU64(4, link.uid), eU32(5, 7), eStr(3, name), eStr(8, first),
    eStr(9, last), eDelimiter(), eU32(18, 1), eU64(11, serverTime())];
  if (opts.timeout > 0) e.push(eU32(29, opts.timeout));
  return packet(T.OK, PF.RESPONSE | (final ? PF.FINAL : 0), cookie, null, e);
}

function startTls(link) {
  if (!opts.tlsCert) {
    emit({ ev: 'malformed', link: link.id, text: 'StartTLS without a certificate' });
    closeLink(link);
    return;
  }
  // The client's first TLS bytes may have come in the same read as the
  // StartTLS packet: the TLS socket reads from a stream fed by hand, so
  // those bytes go first and nothing is lost.
  const rest = link.buf;
  link.buf = Buffer.alloc(0);
  const plain = link.socket;
  plain.removeAllListeners('data');
  const feed = new Duplex({
    read() {},
    write(chunk, enc, cb) { plain.write(chunk, cb); },
    final(cb) { plain.end(); cb(); },
    destroy(err, cb) { plain.destroy(); cb(err); },
  });
  plain.on('data', (d) => feed.push(d));
  plain.on('end', () => feed.push(null));
  plain.on('close', () => feed.destroy());
  if (rest.length) feed.push(rest);
  const secure = new tls.TLSSocket(feed, {
    isServer: true, cert: fs.readFileSync(opts.tlsCert), key: fs.readFileSync(opts.tlsKey),
  });
  secure.on('secure', () => emit({ ev: 'tls', link: link.id }));
  attach(link, secure);
}

function closeLink(link, why) {
  if (why) emit({ ev: 'drop', link: link.id, text: why });
  link.socket.destroy();
}

function linkOf(c) {
  const id = c.link !== undefined ? c.link : Math.max(0, ...links.keys());
  const link = links.get(id);
  if (!link) throw new Error(`no link ${id}`);
  return link;
}

// ---------------------------------------------------------------- stored items
// A stored chat item; its stamp becomes a BigInt only when history asks.
class StoredItem {
  constructor(chat, hi, lo, bytes) {
    this.chat = chat;
    this.hi = hi;
    this.lo = lo;
    this.bytes = bytes;
    this.reactions = null;
    this.big = null;
  }
  get ts() {
    if (this.big === null) this.big = (BigInt(this.hi) << 32n) | BigInt(this.lo);
    return this.big;
  }
}

// Where per-message answers are built before send() copies them out.
const scratch = Buffer.alloc(1024);

// The chat id of a packet (bytes 16..32) as hex, kept per link for the
// link's last chat.
function chatHex(link, p) {
  const a = p.readUInt32LE(16), b = p.readUInt32LE(20), c = p.readUInt32LE(24), d = p.readUInt32LE(28);
  const k = link.lastChat;
  if (k && k.a === a && k.b === b && k.c === c && k.d === d) return k.hex;
  link.lastChat = { a, b, c, d, hex: p.toString('hex', 16, 32) };
  return link.lastChat.hex;
}

// ---------------------------------------------------------------- chat world
// Several users (a login of digits is the user id), private chats of two
// users (chat id: the smaller id, then the larger), rooms with versions,
// chat items relayed with server time stamps and stored for history and
// sync, presence fanned out per location (the link id), pushes relayed.
const world = {
  history: [], // StoredItem, oldest first
  rooms: new Map(), // chat hex -> { id, version, subject, uuid, members: Set<BigInt> }
  // The last server stamp: seconds in the upper half, a counter below.
  tsHi: 0,
  tsLo: 0,
  roomCounter: 0n,
  rosters: new Map(), // uid text -> Map(contact uid text -> contact)
  userData: new Map(), // uid text -> Map(key -> { version: BigInt, data: Buffer })
  // What resolve requests answer beyond what the server knows by itself.
  directory: { users: new Map(), chats: new Map() }, // uid text / chat hex -> record
  historyErrors: [], // refusals for the next history requests, oldest first
  historyHeld: null, // while held: the answers of history loads, oldest first
  messageHeld: null, // while held: the answers of chat messages, oldest first
  resolveAnswers: [], // special answers for the next resolve requests, oldest first
  heldResolves: [], // requests of mode "hold", answered by "resolve-release"
  seenUsers: new Set(), // uid texts of every login
  chatConfigs: new Map(), // uid text -> Map(chat hex -> flags)
  messageErrors: [], // refusals for the next chat messages, oldest first
  roomErrors: [], // refusals for the next group changes (subject, join, kick, leave)
  calls: new Map(), // chat hex -> { id: BigInt, uuid, started: BigInt, joined: Set(uid text) }
  callBusy: [], // refusals for the next call starts, oldest first
  otherPresence: new Map(), // "uid:location" -> presence of a location of command "presence"

  get lastTs() { return (BigInt(this.tsHi) << 32n) | BigInt(this.tsLo); },
  // Kept as two numbers: this runs for every message.
  advanceTs() {
    const now = Math.floor(Date.now() / 1000);
    if (now > this.tsHi) {
      this.tsHi = now;
      this.tsLo = 0;
    } else if (this.tsLo === 0xffffffff) {
      this.tsHi += 1;
      this.tsLo = 0;
    } else {
      this.tsLo += 1;
    }
  },
  nextTs() {
    this.advanceTs();
    return this.lastTs;
  },
  privateChat(a, b) {
    const id = Buffer.alloc(16);
    id.writeBigUInt64LE(a < b ? a : b, 0);
    id.writeBigUInt64LE(a < b ? b : a, 8);
    return id;
  },
  isRoom(cid) { return (cid.readBigUInt64LE(0) >> 60n) !== 0n; },
  members(cid) {
    if (this.isRoom(cid)) {
      const r = this.rooms.get(cid.toString('hex'));
      return r ? [...r.members] : [];
    }
    return [cid.readBigUInt64LE(0), cid.readBigUInt64LE(8)];
  },
  online() { return [...links.values()].filter((l) => l.online && !l.closed); },
  // Called for every chat item: a plain walk, no intermediate sets.
  linksOf(uids, except) {
    const out = [];
    for (const l of links.values())
      if (l.online && !l.closed && l !== except && uids.includes(l.uid)) out.push(l);
    return out;
  },
  answerOk(link, cookie, entries) {
    send(link, packet(T.OK, PF.RESPONSE | PF.FINAL, cookie, null, entries || []));
  },
  answerError(link, cookie, code, text) {
    send(link, packet(T.ERROR, PF.RESPONSE | PF.FINAL, cookie, null,
      [eU32(1, code), eStr(2, text)]));
  },

  onLoggedIn(link) {
    link.online = true;
    this.seenUsers.add(String(link.uid));
    const roster = this.rosters.get(String(link.uid));
    if (roster && roster.size) send(link, this.rosterPacket([...roster.values()], false));
    // The user-data records the login asked for, when the stored copy is newer.
    const stored = this.userData.get(String(link.uid));
    for (const [key, version] of link.heldUserData || []) {
      const r = stored && stored.get(key);
      if (r && r.version > version) send(link, this.userDataPacket(key, r));
    }
    // The presence of the other locations so far.
    for (const other of this.online())
      if (other !== link && other.status) send(link, this.statusPacket(other));
    for (const fake of this.otherPresence.values()) send(link, this.statusPacket(fake));
  },
  // Contacts by group: a group header (key 76 and its delimiter) before the
  // contacts of each group, every contact record ended by a delimiter.
  rosterPacket(contacts, remove) {
    const e = [];
    const groups = new Map();
    for (const c of contacts) {
      const g = String(c.group || 0);
      if (!groups.has(g)) groups.set(g, []);
      groups.get(g).push(c);
    }
    for (const [g, list] of groups) {
      if (g !== '0') e.push(eU64(76, BigInt(g)), eDelimiter());
      for (const c of list) {
        e.push(eU64(4, BigInt(c.uid)));
        if (c.aid !== undefined) e.push(eU32(5, c.aid));
        if (c.name) e.push(eStr(3, c.name));
        e.push(eDelimiter());
      }
    }
    return packet(T.ROSTER_ITEMS, remove ? PF.REMOVE : 0, 0, null, e);
  },
  userDataPacket(key, r) {
    const fixed = Buffer.alloc(24);
    fixed.writeUInt32LE(key, 4);
    fixed.writeBigUInt64LE(r.version, 8);
    return packet(T.USER_DATA, 0, 0, Buffer.concat([fixed, r.data]));
  },
  // A user-data record from one device: stored under a new version, answered
  // with it, and pushed to the user's other devices.
  onUserData(link, p, cookie) {
    const key = p.readUInt32LE(20);
    const uid = String(link.uid);
    // An update must quote the version of the stored copy (0 when none).
    const held = p.readBigUInt64LE(24);
    const old = this.userData.has(uid) && this.userData.get(uid).get(key);
    if (held !== (old ? old.version : 0n)) {
      emit({ ev: 'user-data-stale', link: link.id, key, version: String(held),
        stored: String(old ? old.version : 0n) });
      this.answerError(link, cookie, 409, 'Version expired');
      return;
    }
    const r = { version: this.nextTs(), data: Buffer.from(p.subarray(40)) };
    if (!this.userData.has(uid)) this.userData.set(uid, new Map());
    this.userData.get(uid).set(key, r);
    emit({ ev: 'user-data', link: link.id, key, version: String(r.version), data: r.data.toString('hex') });
    this.answerOk(link, cookie, [eU64(11, r.version)]);
    for (const other of this.linksOf([link.uid], link)) send(other, this.userDataPacket(key, r));
  },
  onClosed(link) {
    if (!link.online) return;
    link.online = false;
    const off = Buffer.alloc(16);
    off.writeBigUInt64LE(link.uid, 0);
    off.writeUInt32LE(link.id, 12);
    for (const other of this.online()) send(other, packet(T.CLIENT_OFF, 0, 0, off));
  },
  statusPacket(link) {
    const s = link.status;
    const fixed = Buffer.alloc(28);
    fixed.writeBigUInt64LE(link.uid, 0);
    fixed.writeUInt32LE(link.id, 12);
    fixed.writeUInt32LE(s.priority, 16);
    fixed.writeUInt32LE(s.code, 20);
    fixed.writeUInt32LE(s.conf, 24);
    return packet(T.CLIENT_STATUS, 0, 0, fixed, [eStr(3, s.show), eStr(2, s.text)]);
  },

  onPacket(link, p, type, flags, cookie) {
    switch (type) {
      case T.CLIENT_STATUS: {
        const kv = entries(p, 44);
        const str = (k) => (kv.find((e) => e.key === k) || { value: Buffer.alloc(0) }).value.toString();
        link.status = { priority: p.readUInt32LE(32), code: p.readUInt32LE(36),
          conf: p.readUInt32LE(40), show: str(3), text: str(2) };
        emit({ ev: 'status', link: link.id, uid: String(link.uid), ...link.status });
        for (const other of this.online()) if (other !== link) send(other, this.statusPacket(link));
        break;
      }
      case T.CHAT_MESSAGE: this.onMessage(link, p, cookie); break;
      case T.NOTIFY: this.onNotify(link, p); break;
      case T.MRS: this.relay(link, p, type); break;
      case T.USER_DATA: this.onUserData(link, p, cookie); break;
      case T.MUD: this.relay(link, p, type); this.answerOk(link, cookie); break;
      case T.PCHAT_LAUNCH: this.onPrivateLaunch(link, p, cookie); break;
      case T.ROOM_LAUNCH: this.onRoomLaunch(link, p, cookie); break;
      case T.ROOM_JOIN: case T.ROOM_KICK: case T.ROOM_LEAVE: case T.ROOM_UPDATE:
        this.onRoomChange(link, p, type, cookie); break;
      case T.HISTORY: this.onHistory(link, p, cookie); break;
      case T.RESOLVE: this.onResolve(link, p, cookie); break;
      case T.PERSONAL: this.onPersonal(link, p); break;
      case T.CHAT_CONFIG: this.onChatConfig(link, p); break;
      case T.CNF_INVITE: this.onCnfInvite(link, p, flags, cookie); break;
      case T.CNF_SUBSCRIPTION: this.onCnfSubscription(link, p); break;
      case T.CHAT_TRANSACTION: this.onTransaction(link, p, flags, cookie); break;
      default: break;
    }
  },

  // A chat item from a member: stamped, stored, relayed to every other link
  // of the chat's members, answered with the stamp. This runs for every
  // message: no BigInt, no intermediate buffers; the stored copy is the relay.
  onMessage(link, p, cookie) {
    // A refusal with "match" waits for a message whose text holds it.
    const refuse = this.messageErrors.length ? this.messageErrors.findIndex((e) => {
      if (!e.match) return true;
      const text = entries(p, 96).find((x) => x.key === 15);
      return !!text && text.value.toString('utf8').includes(e.match);
    }) : -1;
    if (refuse >= 0) {
      const e = this.messageErrors.splice(refuse, 1)[0];
      emit({ ev: 'message-refused', link: link.id, code: e.code });
      this.answerError(link, cookie, e.code || 500, e.text || 'Message refused');
      return;
    }
    // A message that names a stored one (its sent stamp at 56) changes it.
    if (p.length >= 64 && (p.readUInt32LE(56) !== 0 || p.readUInt32LE(60) !== 0)) {
      this.onEdit(link, p, cookie);
      return;
    }
    let to;
    if (p.length >= 32 && (p[23] >>> 4) === 0) {
      // A private chat: the two user ids are the chat id's halves.
      const aLo = p.readUInt32LE(16), aHi = p.readUInt32LE(20);
      const bLo = p.readUInt32LE(24), bHi = p.readUInt32LE(28);
      if (!(link.uidLo === aLo && link.uidHi === aHi) && !(link.uidLo === bLo && link.uidHi === bHi)) {
        this.answerError(link, cookie, 403, 'Not a member');
        return;
      }
      to = [];
      for (const l of links.values()) {
        if (!l.online || l.closed || l === link) continue;
        if ((l.uidLo === aLo && l.uidHi === aHi) || (l.uidLo === bLo && l.uidHi === bHi)) to.push(l);
      }
    } else {
      const members = this.members(Buffer.from(p.subarray(16, 32)));
      if (!members.some((m) => m === link.uid)) {
        this.answerError(link, cookie, 403, 'Not a member');
        return;
      }
      to = this.linksOf(members, link);
    }
    this.advanceTs();
    const hi = this.tsHi, lo = this.tsLo;
    // The received bytes become the relay and the stored item (no copy:
    // nothing else reads them).
    const relay = p;
    relay.writeUInt32LE(relay.readUInt32LE(4) & ~(PF.RESPONSE | PF.FINAL), 4);
    relay.writeUInt32LE(0, 12);
    relay.writeUInt32LE(link.uidLo, 48);
    relay.writeUInt32LE(link.uidHi, 52);
    relay.writeUInt32LE(lo, 56);
    relay.writeUInt32LE(hi, 60);
    relay.writeUInt32LE(lo, 64);
    relay.writeUInt32LE(hi, 68);
    const item = new StoredItem(chatHex(link, p), hi, lo, relay);
    this.history.push(item);
    if (!opts.quiet) emit({ ev: 'stored', link: link.id, chat: item.chat, ts: String(item.ts) });
    for (const other of to) send(other, relay);
    if (bots.size && !world.isRoom(Buffer.from(p.subarray(16, 32)))) {
      const t = entries(relay, 96).find((e) => e.key === 15);
      botAnswer(Buffer.from(p.subarray(16, 32)), link.uid, item.ts, t ? t.value.toString('utf8') : '');
    }
    if (link.cutAfterMessage) {
      link.cutAfterMessage = false;
      closeLink(link);
      return;
    }
    // The answer: key 4 (the stamp's low half), key 11 (the stamp), key 22
    // (the chat).
    const ok = scratch;
    ok.writeUInt32LE(60, 0);
    ok.writeUInt32LE(PF.RESPONSE | PF.FINAL, 4);
    ok.writeUInt32LE(T.OK, 8);
    ok.writeUInt32LE(cookie >>> 0, 12);
    ok.writeUInt32LE(keyWord(KT.U64, 4), 16);
    ok.writeUInt32LE(lo, 20);
    ok.writeUInt32LE(0, 24);
    ok.writeUInt32LE(keyWord(KT.U64, 11), 28);
    ok.writeUInt32LE(lo, 32);
    ok.writeUInt32LE(hi, 36);
    ok.writeUInt32LE(keyWord(KT.CHATID, 22), 40);
    p.copy(ok, 44, 16, 32);
    if (this.messageHeld) {
      // A late answer: the item is stored and relayed, its answer waits.
      const late = Buffer.from(ok.subarray(0, 60));
      this.messageHeld.push(() => send(link, late));
    } else {
      send(link, ok, 0, 60);
    }
    // Delivered when another member's device got it: the sender's devices
    // learn it, with the users reached as details.
    let details = null;
    const reached = [];
    for (const l of to) {
      if (l.uid === link.uid || reached.includes(l.uid)) continue;
      reached.push(l.uid);
      details = details === null ? l.uidText : `${details},${l.uidText}`;
    }
    if (details === null) return;
    // Fixed part (chat, stamp, delivery stamp), then key 69 "delivered" and
    // key 70 with the details.
    this.advanceTs();
    const mds = scratch;
    const size = 56 + 14 + 5 + details.length;
    mds.writeUInt32LE(size, 0);
    mds.writeUInt32LE(0, 4);
    mds.writeUInt32LE(T.MDS, 8);
    mds.writeUInt32LE(0, 12);
    p.copy(mds, 16, 16, 32);
    mds.writeUInt32LE(lo, 32);
    mds.writeUInt32LE(hi, 36);
    mds.writeUInt32LE(this.tsLo, 40);
    mds.writeUInt32LE(this.tsHi, 44);
    mds.writeUInt32LE(0, 48);
    mds.writeUInt32LE(0, 52);
    mds.writeUInt32LE(keyWord(KT.STR8, 69), 56);
    mds.writeUInt8(9, 60);
    mds.write('delivered', 61, 'latin1');
    mds.writeUInt32LE(keyWord(KT.STR8, 70), 70);
    mds.writeUInt8(details.length, 74);
    mds.write(details, 75, 'latin1');
    for (const l of links.values()) if (l.online && !l.closed && l.uid === link.uid) send(l, mds, 0, size);
  },
  // An edit or deletion of a stored item of the sender's: the stored item
  // is replaced (same sent stamp, a new change stamp), relayed to the
  // chat's other links and answered with the change stamp.
  onEdit(link, p, cookie) {
    const chat = p.toString('hex', 16, 32);
    const ts = p.readBigUInt64LE(56);
    const i = this.history.findIndex((h) => h.chat === chat && h.ts === ts);
    if (i < 0 || this.history[i].bytes.readBigUInt64LE(48) !== link.uid) {
      this.answerError(link, cookie, 404, 'No such message');
      return;
    }
    const change = this.nextTs();
    const out = Buffer.from(p);
    out.writeUInt32LE(out.readUInt32LE(4) & ~(PF.RESPONSE | PF.FINAL), 4);
    out.writeUInt32LE(0, 12);
    out.writeBigUInt64LE(link.uid, 48);
    out.writeBigUInt64LE(change, 64);
    const old = this.history[i];
    const item = new StoredItem(chat, old.hi, old.lo, out);
    item.reactions = old.reactions;
    this.history[i] = item;
    emit({ ev: 'edited', link: link.id, chat, ts: String(ts), change: String(change),
      text: textOf(out) });
    for (const other of this.linksOf(this.members(Buffer.from(p.subarray(16, 32))), link)) send(other, out);
    this.answerOk(link, cookie, [eU64(11, change), eCid(22, Buffer.from(p.subarray(16, 32)))]);
  },

  // A transaction: its first part is the chat item (the second, after the
  // delimiter, is the sender's fallback and is not kept). An open one (no
  // stamp at 56) is stored and relayed like a message; one naming a stored
  // item replaces it, and PF_COMMIT ends the transaction.
  onTransaction(link, p, flags, cookie) {
    const es = [];
    let at = 96;
    while (at < p.length) {
      const word = p.readUInt32LE(at);
      if (word === 0) break; // the delimiter before the second part
      const len = entryLength(p, at);
      if (at + len > p.length) throw new Error('transaction entry cut');
      es.push(p.subarray(at, at + len));
      at += len;
    }
    const item = Buffer.concat([header(96 + es.reduce((n, e) => n + e.length, 0), 0, T.CHAT_MESSAGE, 0),
      p.subarray(16, 96), ...es]);
    const tid = p.readBigUInt64LE(56);
    const meta = entries(item, 96).find((e) => e.key === 16);
    emit({ ev: 'transaction', link: link.id, commit: !!(flags & PF.COMMIT), ts: String(tid),
      meta: meta ? meta.value.toString('utf8') : '' });
    if (tid === 0n) this.onMessage(link, item, cookie);
    else this.onEdit(link, item, cookie);
  },

  // ---- calls
  // A start (no PF_REMOVE) is answered with the new call id (key 4) and
  // pushed as an invitation to every link of the chat's members; a stop
  // (PF_REMOVE, the call id at 56) pushes the end with the reason (key 45).
  callInvite(cid, call, remove, reason) {
    const fixed = Buffer.alloc(80);
    cid.copy(fixed, 0);
    fixed.writeUInt32LE(0xffffffff, 16);
    fixed.writeBigUInt64LE(call.starter, 32);
    fixed.writeBigUInt64LE(call.id, 40);
    fixed.writeBigUInt64LE(call.started, 48);
    const e = remove ? [eStr(45, reason || '')] : [eStr(3, call.uuid), eStr(2, call.details)];
    return packet(T.CNF_INVITE, remove ? PF.REMOVE : 0, 0, fixed, e);
  },
  onCnfInvite(link, p, flags, cookie) {
    const cid = Buffer.from(p.subarray(16, 32));
    const chat = cid.toString('hex');
    const es = entries(p, 96);
    if (flags & PF.REMOVE) {
      const id = p.readBigUInt64LE(56);
      const call = this.calls.get(chat);
      const reason = es.find((e) => e.key === 45);
      if (!call || call.id !== id) return;
      this.calls.delete(chat);
      emit({ ev: 'call-stop', link: link.id, chat, call: String(id),
        reason: reason ? reason.value.toString('utf8') : '' });
      const out = this.callInvite(cid, call, true, reason ? reason.value.toString('utf8') : '');
      for (const l of this.linksOf(this.members(cid))) send(l, out);
      return;
    }
    if (this.callBusy.length) {
      const b = this.callBusy.shift();
      emit({ ev: 'call-busy', link: link.id, chat });
      this.answerError(link, cookie, b.code || 486, b.text || 'Busy');
      return;
    }
    const name = es.find((e) => e.key === 3);
    const uuid = name ? name.value.toString('utf8') : '';
    let call = this.calls.get(chat);
    if (call && call.uuid !== uuid) {
      // Another party's call is under way in this chat.
      this.answerError(link, cookie, 409, 'Call already started');
      return;
    }
    if (!call) {
      call = { id: this.nextTs(), uuid, starter: link.uid, details: '{}', joined: new Set() };
      call.started = this.nextTs();
      this.calls.set(chat, call);
    }
    call.joined.add(String(link.uid));
    emit({ ev: 'call-start', link: link.id, chat, call: String(call.id), uuid });
    this.answerOk(link, cookie, [eU64(4, call.id)]);
    const out = this.callInvite(cid, call, false);
    for (const l of this.linksOf(this.members(cid))) send(l, out);
  },
  onCnfSubscription(link, p) {
    const chat = p.toString('hex', 16, 32);
    const join = p.readUInt32LE(36) === 1;
    const id = p.readBigUInt64LE(40);
    const call = this.calls.get(chat);
    if (call && call.id === id) {
      if (join) call.joined.add(String(link.uid));
      else call.joined.delete(String(link.uid));
    }
    emit({ ev: join ? 'call-join' : 'call-leave', link: link.id, chat, call: String(id),
      known: !!(call && call.id === id) });
  },

  // Notifications are relayed; an emoji reaction is also kept with its
  // message (one per user), so history answers carry it.
  onNotify(link, p) {
    this.relay(link, p, T.NOTIFY);
    const cid = p.subarray(16, 32).toString('hex');
    const entry = entries(p, 96).find((e) => e.key === 15);
    const text = entry ? entry.value.toString('utf8') : '';
    // Read by pattern: a 64-bit time stamp does not survive JSON numbers.
    const ts = /"msg_ts"\s*:\s*([0-9]+)/.exec(text);
    const code = /"code"\s*:\s*([0-9]+)/.exec(text);
    if (!/"type"\s*:\s*"msg_emoji"/.test(text) || !ts || !code) return;
    const item = this.history.find((h) => h.chat === cid && h.ts === BigInt(ts[1]));
    if (!item) return;
    if (!item.reactions) item.reactions = new Map();
    item.reactions.set(String(link.uid), Number(code[1]) >>> 0);
    emit({ ev: 'reaction', chat: cid, ts: String(item.ts), uid: String(link.uid), code: Number(code[1]) });
  },
  // The stored item as replayed: with its reactions (key 58) when it has any.
  storedBytes(h) {
    if (!h.reactions || !h.reactions.size) return Buffer.from(h.bytes);
    const d = Buffer.alloc(12 * h.reactions.size);
    let i = 0;
    for (const [uid, code] of h.reactions) {
      d.writeUInt32LE(code, 12 * i);
      d.writeBigUInt64LE(BigInt(uid), 12 * i + 4);
      ++i;
    }
    const b = Buffer.concat([h.bytes, eData(58, d)]);
    b.writeUInt32LE(b.length, 0);
    return b;
  },
  relay(link, p, type) {
    const cid = Buffer.from(p.subarray(16, 32));
    const out = Buffer.from(p);
    out.writeUInt32LE(0, 12);
    if (type === T.MRS) {
      out.writeBigUInt64LE(link.uid, 40);
      out.writeBigUInt64LE(this.nextTs(), 64);
    } else {
      out.writeBigUInt64LE(link.uid, 48);
    }
    for (const other of this.linksOf(this.members(cid), link)) send(other, out);
  },

  // ---- resolve requests
  onResolve(link, p, cookie) {
    const asked = [];
    for (const e of entries(p, 48)) {
      if (e.key === 65 && e.type === KT.U64) asked.push({ uid: e.value });
      else if (e.key === 22 && e.type === KT.CHATID) asked.push({ cid: Buffer.from(e.value) });
    }
    const special = this.resolveAnswers.length ? this.resolveAnswers.shift() : { mode: 'full' };
    emit({ ev: 'resolve', link: link.id, cookie, mode: special.mode,
      users: asked.filter((a) => a.uid !== undefined).map((a) => String(a.uid)),
      chats: asked.filter((a) => a.cid).map((a) => a.cid.toString('hex')) });
    if (special.mode === 'none') return;
    if (special.mode === 'error') {
      this.answerError(link, cookie, special.code || 500, special.text || 'Resolve failed');
      return;
    }
    if (special.mode === 'hold') {
      this.heldResolves.push({ link, cookie, asked });
      return;
    }
    const answered = special.mode === 'empty' ? [] : special.mode === 'partial' ? asked.slice(0, 1) : asked;
    this.answerResolve(link, cookie, answered);
  },
  answerResolve(link, cookie, answered) {
    const e = [];
    for (const a of answered) {
      const rec = a.cid ? this.chatRecord(link, a.cid) : this.userRecord(a.uid);
      if (rec) e.push(...rec);
    }
    this.answerOk(link, cookie, e);
  },
  userRecord(uid) {
    const d = this.directory.users.get(String(uid));
    if (!d && !this.seenUsers.has(String(uid))) return null;
    const u = d || {};
    const e = [eU64(65, uid)];
    const keys = [[3, 'name'], [8, 'first'], [9, 'last'], [10, 'email'], [72, 'phone'], [67, 'profile']];
    for (const [key, field] of keys) if (u[field]) e.push(eStr(key, u[field]));
    e.push(eDelimiter());
    return e;
  },
  chatRecord(link, cid) {
    const hex = cid.toString('hex');
    const d = this.directory.chats.get(hex);
    const room = this.rooms.get(hex);
    // A private chat is known when one of its halves is the asker.
    const known = d || room || (!this.isRoom(cid) &&
      (cid.readBigUInt64LE(0) === link.uid || cid.readBigUInt64LE(8) === link.uid));
    if (!known) return null;
    const c = d || {};
    const members = c.members ? c.members.map((m) => (typeof m === 'object' ? m : { uid: m }))
      : this.members(cid).filter((u) => u !== 0n).map((u) => ({ uid: u }));
    const e = [eCid(22, cid)];
    const la = c.lastActivity !== undefined ? BigInt(c.lastActivity) : this.lastActivity(hex);
    if (la) e.push(eU64(11, la));
    const version = c.version !== undefined ? BigInt(c.version) : room ? room.version : 1n;
    e.push(eU64(13, version));
    const title = c.title !== undefined ? c.title : room ? room.subject : '';
    if (title) e.push(eStr(14, title));
    const uuid = c.uuid !== undefined ? c.uuid : room ? room.uuid : '';
    if (uuid) e.push(eStr(40, uuid));
    const flags = c.flags !== undefined ? c.flags : this.chatFlags(link, hex);
    if (flags) e.push(eU32(56, flags));
    const mine = members.find((m) => BigInt(m.uid) === link.uid);
    if (mine && mine.val) e.push(eU64(24, BigInt(mine.val)));
    if (mine && mine.ts) e.push(eU64(51, BigInt(mine.ts)));
    const d50 = Buffer.alloc(24 * members.length);
    members.forEach((m, i) => {
      d50.writeBigUInt64LE(BigInt(m.uid), 24 * i);
      d50.writeBigUInt64LE(BigInt(m.val || 0), 24 * i + 8);
      d50.writeBigUInt64LE(BigInt(m.ts || 0), 24 * i + 16);
    });
    if (members.length) e.push(eData(50, d50));
    if (c.guests && c.guests.length) {
      e.push(eU32(30, c.guests.length));
      for (const g of c.guests) {
        e.push(eU64(4, BigInt(g.id)));
        if (g.idText) e.push(eStr(26, g.idText));
        if (g.name) e.push(eStr(3, g.name));
        e.push(eDelimiter());
      }
      e.push(eDelimiter());
    }
    e.push(eDelimiter());
    return e;
  },

  // ---- personal invitations: to the target's devices and the sender's
  // other ones, with the sender filled in.
  onPersonal(link, p) {
    if (p.length < 56) return;
    const out = Buffer.from(p);
    out.writeUInt32LE(0, 12);
    out.writeBigUInt64LE(link.uid, 32);
    const target = p.readBigUInt64LE(16);
    const kv = entries(p, 56);
    const find = (k) => kv.find((e) => e.key === k);
    emit({ ev: 'personal', link: link.id, from: String(link.uid), to: String(target),
      type: p.readUInt32LE(44), uuid: find(40) ? find(40).value.toString() : '',
      data: find(48) ? find(48).value.toString() : '',
      lifetime: find(47) ? find(47).value : 0, status: find(49) ? find(49).value : 0 });
    for (const other of this.linksOf([target, link.uid], link)) send(other, out);
  },
  // ---- chat configuration, kept per user and chat: mode 1 sets the given
  // flags, mode 2 clears them; the user's other devices get the whole word
  // (mode 3).
  onChatConfig(link, p) {
    if (p.length < 48) return;
    const hex = p.toString('hex', 16, 32);
    const mode = p.readUInt32LE(40) & 3;
    const given = p.readUInt32LE(44);
    const uid = String(link.uid);
    if (!this.chatConfigs.has(uid)) this.chatConfigs.set(uid, new Map());
    const mine = this.chatConfigs.get(uid);
    const before = mine.get(hex) || 0;
    const now = mode === 1 ? (before | given) >>> 0 : mode === 2 ? (before & ~given) >>> 0 : before;
    mine.set(hex, now);
    emit({ ev: 'chat-config', link: link.id, uid, chat: hex, mode, flags: now });
    const out = Buffer.alloc(48);
    p.copy(out, 16, 16, 32);
    out.writeUInt32LE(3, 40);
    out.writeUInt32LE(now, 44);
    for (const other of this.linksOf([link.uid], link)) send(other, packet(T.CHAT_CONFIG, 0, 0, out.subarray(16)));
  },
  chatFlags(link, hex) {
    const mine = this.chatConfigs.get(String(link.uid));
    return (mine && mine.get(hex)) || 0;
  },
  chatInfoPacket(cid, infoType) {
    const fixed = Buffer.alloc(32);
    cid.copy(fixed, 0);
    fixed.writeUInt16LE(infoType, 16);
    return packet(T.CHAT_INFO, 0, 0, fixed);
  },

  lastActivity(hex) {
    for (let i = this.history.length - 1; i >= 0; --i)
      if (this.history[i].chat === hex) return this.history[i].ts;
    return 0n;
  },
  memberStates(uids) {
    const d = Buffer.alloc(24 * uids.length);
    uids.forEach((u, i) => d.writeBigUInt64LE(u, 24 * i));
    return eData(50, d);
  },

  onPrivateLaunch(link, p, cookie) {
    const peer = p.readBigUInt64LE(16);
    const cid = this.privateChat(link.uid, peer);
    const fixed = Buffer.alloc(48);
    fixed.writeBigUInt64LE(peer, 0);
    fixed.writeUInt32LE(0xffffffff, 8);
    cid.copy(fixed, 16);
    fixed.writeUInt32LE(100, 32);
    fixed.writeBigUInt64LE(this.lastActivity(cid.toString('hex')), 40);
    send(link, packet(T.PCHAT_LAUNCH, PF.RESPONSE | PF.FINAL, cookie, fixed,
      [this.memberStates(this.members(cid)), eU64(11, this.lastActivity(cid.toString('hex')))]));
  },

  roomLaunchPacket(room, changedBy, flags, cookie) {
    const fixed = Buffer.alloc(48);
    room.id.copy(fixed, 0);
    fixed.writeUInt32LE(200, 16);
    fixed.writeBigUInt64LE(room.version, 24);
    fixed.writeBigUInt64LE(changedBy, 32);
    const e = [eStr(3, room.subject), this.memberStates([...room.members])];
    if (room.uuid) e.push(eStr(40, room.uuid));
    return packet(T.ROOM_LAUNCH, flags, cookie, fixed, e);
  },
  onRoomLaunch(link, p, cookie) {
    const cid = Buffer.from(p.subarray(16, 32));
    if (!cid.equals(Buffer.alloc(16))) {
      const room = this.rooms.get(cid.toString('hex'));
      if (!room) { this.answerError(link, cookie, 404, 'No such room'); return; }
      send(link, this.roomLaunchPacket(room, 0n, 0, 0));
      this.answerOk(link, cookie, [eCid(22, cid)]);
      return;
    }
    const room = { id: Buffer.alloc(16), version: 1n, subject: '', uuid: '', members: new Set([link.uid]) };
    this.roomCounter += 1n;
    room.id.writeBigUInt64LE((1n << 60n) | this.roomCounter, 0);
    room.id.writeBigUInt64LE(this.roomCounter, 8);
    for (const e of entries(p, 64)) {
      if (e.key === 3) room.subject = e.value.toString();
      else if (e.key === 40) room.uuid = e.value.toString();
      else if (e.key === 75) for (let i = 0; i + 24 <= e.value.length; i += 24) room.members.add(e.value.readBigUInt64LE(i));
      else if (e.key === 12) for (let i = 0; i + 12 <= e.value.length; i += 12) room.members.add(e.value.readBigUInt64LE(i));
    }
    this.rooms.set(room.id.toString('hex'), room);
    emit({ ev: 'room', chat: room.id.toString('hex'), members: [...room.members].map(String), subject: room.subject });
    for (const other of this.linksOf([...room.members])) send(other, this.roomLaunchPacket(room, link.uid, 0, 0));
    this.answerOk(link, cookie, [eCid(22, room.id)]);
  },
  onRoomChange(link, p, type, cookie) {
    const cid = Buffer.from(p.subarray(16, 32));
    const room = this.rooms.get(cid.toString('hex'));
    if (!room || !room.members.has(link.uid)) { this.answerError(link, cookie, 403, 'Not a member'); return; }
    if (this.roomErrors.length) {
      const e = this.roomErrors.shift();
      emit({ ev: 'room-refused', link: link.id, type, code: e.code });
      this.answerError(link, cookie, e.code || 500, e.text || 'Change refused');
      return;
    }
    const before = [...room.members];
    room.version += 1n;
    let out;
    if (type === T.ROOM_UPDATE) {
      for (const e of entries(p, 64)) if (e.key === 14) room.subject = e.value.toString();
      const fixed = Buffer.alloc(48);
      cid.copy(fixed, 0);
      fixed.writeBigUInt64LE(link.uid, 24);
      fixed.writeBigUInt64LE(room.version, 32);
      out = packet(T.ROOM_UPDATE, 0, 0, fixed, [eStr(14, room.subject)]);
    } else if (type === T.ROOM_JOIN) {
      const uid = p.readBigUInt64LE(40);
      room.members.add(uid);
      const fixed = Buffer.alloc(80);
      cid.copy(fixed, 0);
      fixed.writeBigUInt64LE(uid, 24);
      fixed.writeBigUInt64LE(link.uid, 40);
      fixed.writeBigUInt64LE(room.version, 56);
      out = packet(T.ROOM_JOIN, 0, 0, fixed);
      for (const l of this.linksOf([uid])) send(l, this.roomLaunchPacket(room, link.uid, 0, 0));
    } else if (type === T.ROOM_KICK) {
      const uid = p.readBigUInt64LE(40);
      room.members.delete(uid);
      const fixed = Buffer.alloc(64);
      cid.copy(fixed, 0);
      fixed.writeBigUInt64LE(uid, 24);
      fixed.writeBigUInt64LE(link.uid, 40);
      fixed.writeBigUInt64LE(room.version, 56);
      out = packet(T.ROOM_KICK, 0, 0, fixed);
    } else {
      room.members.delete(link.uid);
      const fixed = Buffer.alloc(48);
      cid.copy(fixed, 0);
      fixed.writeBigUInt64LE(link.uid, 24);
      fixed.writeBigUInt64LE(room.version, 40);
      out = packet(T.ROOM_LEAVE, 0, 0, fixed);
    }
    const told = new Set([...before, ...room.members].map(String));
    for (const l of this.online()) if (told.has(String(l.uid))) send(l, out);
    emit({ ev: 'room-change', link: link.id, chat: cid.toString('hex'), type,
      members: [...room.members].map(String), subject: room.subject });
    this.answerOk(link, cookie);
  },

  // History: 1 load, 2 recent chats, 3 sync, 4 flush time, 5 drop, 6 search.
  onHistory(link, p, cookie) {
    const kind = p.readUInt8(16);
    if (this.historyErrors.length) {
      const e = this.historyErrors.shift();
      this.answerError(link, cookie, e.code || 500, e.text || 'History failed');
      return;
    }
    let chat = null;
    let from = 0n;
    let count = 0;
    let forward = false;
    let text = '';
    let ext = '';
    let type = '';
    for (const e of entries(p, 32)) {
      if (e.key === 22) chat = e.value.toString('hex');
      else if (e.key === 19) from = e.value;
      else if (e.key === 21) count = e.value;
      else if (e.key === 41) forward = e.value > 0;
      else if (e.key === 15) text = e.value.toString('utf8');
      else if (e.key === 59) ext = e.value.toString('utf8');
      else if (e.key === 16) type = e.value.toString('utf8');
    }
    const mine = (h) => this.members(Buffer.from(h.chat, 'hex')).some((m) => m === link.uid);
    const replay = (items) => {
      for (const h of items) {
        const b = world.storedBytes(h);
        b.writeUInt32LE(PF.RESPONSE | PF.HISTORY | (b.readUInt32LE(4) & ~0xf), 4);
        b.writeUInt32LE(cookie, 12);
        send(link, b);
      }
    };
    if (kind === 3) {
      replay(this.history.filter((h) => h.ts > from && mine(h) && (!chat || h.chat === chat)));
      this.answerOk(link, cookie, [eU64(11, this.lastTs)]);
    } else if (kind === 1) {
      let items = this.history.filter((h) => h.chat === chat && mine(h) &&
        (forward ? h.ts > from : (from === 0n || h.ts < from)));
      items = forward ? items.slice(0, count || items.length) : items.slice(-(count || items.length));
      emit({ ev: 'history-load', link: link.id, chat, count, found: items.length });
      const answer = () => {
        replay(items);
        // The page's size (key 1) and the stamp where the next page in the
        // same direction starts (key 11): the oldest of an older page, the
        // newest of a newer one.
        const e = [eU32(1, items.length)];
        if (items.length) e.push(eU64(11, items[forward ? items.length - 1 : 0].ts));
        this.answerOk(link, cookie, e);
      };
      if (this.historyHeld) this.historyHeld.push(answer);
      else answer();
    } else if (kind === 6) {
      // Search: the chat's items whose text holds the search text (case
      // ignored), of the content type asked ("message": no attachment meta,
      // "file": an attachment meta, "url": a link in the text, "": any),
      // older than the cursor; the newest `count` of them go out oldest
      // first, and the Ok counts them (key 1) and carries the oldest stamp
      // (key 11), where the next page starts. The extension text is only
      // recorded.
      const want = text.toLowerCase();
      const kindOf = (h) => {
        const es = entries(h.bytes, 96);
        const t = es.find((x) => x.key === 15);
        const d = es.find((x) => x.key === 16);
        return { text: t ? t.value.toString('utf8') : '', meta: d ? d.value.toString('utf8') : '' };
      };
      const matches = (h) => {
        const { text: t, meta } = kindOf(h);
        if (!t.toLowerCase().includes(want)) return false;
        const attachment = /"type"\s*:\s*"attachment"/.test(meta);
        if (type === 'message') return !attachment;
        if (type === 'file') return attachment;
        if (type === 'url') return /(https?:\/\/|www\.)/i.test(t);
        return true;
      };
      let items = this.history.filter((h) => h.chat === chat && mine(h) &&
        (from === 0n || h.ts < from) && matches(h));
      items = items.slice(-(count || items.length));
      emit({ ev: 'search', link: link.id, chat, text, ext, type, from: String(from), count,
        found: items.length });
      replay(items);
      const e = [eU32(1, items.length)];
      if (items.length) e.push(eU64(11, items[0].ts));
      this.answerOk(link, cookie, e);
    } else if (kind === 2) {
      // Each chat once, newest activity first; a cursor asks for the chats
      // whose latest item is older than it. The answer counts the chats of
      // the page and carries the oldest stamp of it as the next cursor.
      const latest = new Map();
      for (const h of this.history) if (mine(h)) latest.set(h.chat, h.ts);
      const byTime = [...latest.entries()].filter(([, ts]) => from === 0n || ts < from)
        .sort((a, b) => (a[1] < b[1] ? 1 : a[1] > b[1] ? -1 : 0));
      const page = byTime.slice(0, count || byTime.length);
      const e = [];
      for (const [hex, ts] of page) e.push(eCid(22, Buffer.from(hex, 'hex')), eU64(11, ts), eDelimiter());
      e.push(eDelimiter(), eU32(1, page.length));
      if (page.length) e.push(eU64(11, page[page.length - 1][1]));
      this.answerOk(link, cookie, e);
    } else if (kind === 5) {
      // A chat's history dropped for the asker: the answer names the chat.
      emit({ ev: 'history-drop', link: link.id, uid: String(link.uid), chat });
      this.answerOk(link, cookie, chat ? [eCid(22, Buffer.from(chat, 'hex'))] : []);
    } else {
      this.answerOk(link, cookie, [eU64(11, this.lastTs)]);
    }
  },
};

// ---------------------------------------------------------------- commands
const COMMANDS = {
  // Raw bytes, as hex, on a link (default: the newest).
  send(c) { send(linkOf(c), Buffer.from(c.hex, 'hex')); },
  // Bytes sent one at a time, each its own write.
  'send-bytewise'(c) {
    const link = linkOf(c);
    const b = Buffer.from(c.hex, 'hex');
    let i = 0;
    // What was sent before goes first.
    flush(link);
    link.held = link.held || [];
    const step = () => {
      if (link.closed) return;
      if (i >= b.length) {
        const held = link.held;
        link.held = null;
        for (const h of held) link.socket.write(h);
        return;
      }
      link.socket.write(b.subarray(i, ++i));
      setTimeout(step, 1);
    };
    step();
  },
  // "hold": the next upgrade requests get no answer of the server's own;
  // "auto" (the default) answers 101.
  'upgrade-answer'(c) { pending.upgradeAnswer = c.mode; },
  // UCP bytes to put after the next 101 answer in the same write.
  'upgrade-extra'(c) { pending.upgradeExtra = Buffer.from(c.hex, 'hex'); },
  // How the next logins are answered: final, accept or error.
  'login-mode'(c) { pending.loginMode = c.mode; },
  // Completes an accepted login.
  'login-final'(c) {
    const link = linkOf(c);
    send(link, loginAnswer(link, link.loginCookie, true));
    world.onLoggedIn(link);
  },
  // An answer to a request: Ok (final unless "final": false) or Error.
  answer(c) {
    const link = linkOf(c);
    const flags = PF.RESPONSE | (c.final === false ? 0 : PF.FINAL);
    if (c.error) {
      send(link, packet(T.ERROR, flags, c.cookie, null, [eU32(1, c.error), eStr(2, c.text || '')]));
    } else {
      send(link, packet(T.OK, flags, c.cookie, null, []));
    }
  },
  ping(c) { send(linkOf(c), pingPacket(c.flags === undefined ? 1 : c.flags)); },
  // Stops reading and writing, the socket stays open.
  silent(c) { linkOf(c).silent = true; },
  // Keeps reading and recording but writes nothing more (pings unanswered).
  mute(c) { linkOf(c).muted = true; },
  drop(c) { closeLink(linkOf(c)); },
  links() { return { links: [...links.keys()] }; },
  // The link's next chat message is stored and relayed, then the link is
  // cut before the answer.
  'cut-after-next-message'(c) { linkOf(c).cutAfterMessage = true; },
  // How many chat items are stored; with "atLeast", answered once that many
  // are.
  history(c) {
    const atLeast = c.atLeast || 0;
    return whenHolds(() => (world.history.length >= atLeast ? { count: world.history.length } : null));
  },
  // What the server holds of a chat (hex id; every chat without one),
  // oldest first: each item's stamp, sender, text (key 15), meta (key 16)
  // and reactions by user.
  store(c) {
    const items = [];
    for (const h of world.history) {
      if (c.chat && h.chat !== c.chat) continue;
      const es = entries(h.bytes, 96);
      const text = es.find((e) => e.key === 15);
      const meta = es.find((e) => e.key === 16);
      const reactions = {};
      if (h.reactions) for (const [uid, code] of h.reactions) reactions[uid] = code;
      items.push({ ts: String(h.ts), from: String(h.bytes.readBigUInt64LE(48)),
        text: text ? text.value.toString('utf8') : '', meta: meta ? meta.value.toString('utf8') : '',
        reactions });
    }
    return { items };
  },
  // How many items hold an attachment meta with a pending file (the upload
  // of a message not committed yet); with "atMost", answered once no more
  // than that many do.
  'open-attachments'(c) {
    const open = () => {
      let count = 0;
      for (const h of world.history) {
        const meta = entries(h.bytes, 96).find((e) => e.key === 16);
        if (meta && /"status":"pending"/.test(meta.value.toString('utf8'))) ++count;
      }
      return count;
    };
    if (c.atMost === undefined) return { count: open() };
    return whenHolds(() => {
      const count = open();
      return count <= c.atMost ? { count } : null;
    });
  },
  // Sets contacts of a user's roster ({uid, aid, name, group}); they are
  // sent to the user's devices now and at every login. "remove": true takes
  // them off and sends the removal.
  roster(c) {
    const uid = String(c.uid);
    if (!world.rosters.has(uid)) world.rosters.set(uid, new Map());
    const roster = world.rosters.get(uid);
    for (const contact of c.contacts) {
      if (c.remove) roster.delete(String(contact.uid));
      else roster.set(String(contact.uid), contact);
    }
    for (const l of world.linksOf([BigInt(uid)])) send(l, world.rosterPacket(c.contacts, !!c.remove));
  },
  // A presence of a location that is no link of this server (another server
  // of the cluster), sent to every online device; "off": true ends it.
  presence(c) {
    const fake = { uid: BigInt(c.uid), id: c.location,
      status: { priority: c.priority || 0, code: c.code || 1, conf: 0, show: c.show || '', text: c.text || '' } };
    let out;
    // Kept for the devices that log in later (the demo's contacts).
    if (c.off) world.otherPresence.delete(`${c.uid}:${c.location}`);
    else world.otherPresence.set(`${c.uid}:${c.location}`, fake);
    if (c.off) {
      const off = Buffer.alloc(16);
      off.writeBigUInt64LE(fake.uid, 0);
      off.writeUInt32LE(fake.id, 12);
      out = packet(T.CLIENT_OFF, 0, 0, off);
    } else {
      out = world.statusPacket(fake);
    }
    for (const l of world.online()) send(l, out);
  },
};

Object.assign(COMMANDS, {
  // Records that resolve requests answer: users [{uid, name, first, last,
  // email, phone, profile}], chats [{cid (hex), version, title, uuid, flags,
  // lastActivity, members: [uid | {uid, val, ts}], guests: [{id, idText,
  // name}]}]; "remove": true forgets them.
  directory(c) {
    for (const u of c.users || []) {
      if (c.remove) world.directory.users.delete(String(u.uid));
      else world.directory.users.set(String(u.uid), u);
    }
    for (const ch of c.chats || []) {
      if (c.remove) world.directory.chats.delete(ch.cid);
      else world.directory.chats.set(ch.cid, ch);
    }
  },
  // How the next resolve requests are answered, one entry a request:
  // answers [{mode: empty|partial|error|none|hold, code, text}]; "hold"
  // keeps the request unanswered until "resolve-release".
  'resolve-answer'(c) { world.resolveAnswers.push(...(c.answers || [{ mode: c.mode, code: c.code, text: c.text }])); },
  // Answers every held resolve request in full, oldest first.
  'resolve-release'() {
    const held = world.heldResolves.splice(0);
    for (const h of held) world.answerResolve(h.link, h.cookie, h.asked);
  },
  // The next chat messages are refused, one entry a message: {code, text},
  // with "match" the next whose text holds it (edits are messages too).
  'message-error'(c) { world.messageErrors.push({ code: c.code, text: c.text, match: c.match || '' }); },
  // The answers of the next chat messages kept back (each message stored
  // and relayed as ever) until "message-release" sends them in their order.
  'message-hold'() { if (!world.messageHeld) world.messageHeld = []; },
  'message-release'() {
    const held = world.messageHeld || [];
    world.messageHeld = null;
    for (const answer of held) answer();
    return { released: held.length };
  },
  // The next group changes (subject, join, kick, leave) are refused, one
  // entry a change: {code, text}; the group stays as it was.
  'room-error'(c) { world.roomErrors.push({ code: c.code, text: c.text }); },
  // The next call starts are answered busy: {code, text}.
  'call-busy'(c) { world.callBusy.push({ code: c.code, text: c.text }); },
  // The call of a chat (hex), if any: {id, uuid, joined: [uid]}.
  call(c) {
    const call = world.calls.get(c.chat);
    return call ? { id: String(call.id), uuid: call.uuid, joined: [...call.joined] } : {};
  },
  // The next history request (load or sync) is refused: {code, text}.
  'history-error'(c) { world.historyErrors.push({ code: c.code, text: c.text }); },
  // History loads answered only on "history-release" (in their order).
  'history-hold'() { if (!world.historyHeld) world.historyHeld = []; },
  'history-release'() {
    const held = world.historyHeld || [];
    world.historyHeld = null;
    for (const answer of held) answer();
    return { released: held.length };
  },
  // A ChatInfo push {cid (hex), infoType} to the devices of the chat's
  // members, or of "uids" when given.
  'chat-info'(c) {
    const cid = Buffer.from(c.cid, 'hex');
    if (cid.length !== 16) throw new Error('chat id must be 16 bytes');
    const to = c.uids ? c.uids.map((u) => BigInt(u)) : world.members(cid);
    const out = world.chatInfoPacket(cid, c.infoType);
    for (const l of world.linksOf(to)) send(l, out);
  },
});

// ---------------------------------------------------------------- demo users
// Users the server speaks for itself (the local demo's contacts): chat items,
// notifications, read marks, call invitations and personal invitations sent
// in their name to the links of the chat's members, stored like a link's.
const bots = new Map(); // uid text -> { name, answer }

function itemFixed(cid, from, to, ts) {
  const fixed = Buffer.alloc(80);
  cid.copy(fixed, 0);
  fixed.writeUInt32LE(0xffffffff, 16);
  fixed.writeBigUInt64LE(BigInt(to || 0), 24);
  fixed.writeBigUInt64LE(BigInt(from), 32);
  fixed.writeBigUInt64LE(ts, 40);
  fixed.writeBigUInt64LE(ts, 48);
  return fixed;
}
// A chat item of `from` in the chat, stamped now (or with `ts`), stored and
// sent to every member's links but the sender's own; `preview` is the link
// preview its sender's client would attach (JSON text).
function botSay(cid, from, text, ts, preview) {
  if (ts === undefined) ts = world.nextTs();
  const fields = [eStr(15, text)];
  if (preview) fields.push(eStr(64, preview));
  const bytes = packet(T.CHAT_MESSAGE, 0, 0, itemFixed(cid, from, 0, ts), fields);
  const hex = cid.toString('hex');
  world.history.push(new StoredItem(hex, Number(ts >> 32n), Number(ts & 0xffffffffn), bytes));
  for (const l of world.linksOf(world.members(cid))) if (l.uid !== BigInt(from)) send(l, Buffer.from(bytes));
  emit({ ev: 'bot-said', chat: hex, from: String(from), ts: String(ts), text });
  return ts;
}
function botNotify(cid, from, json) {
  const out = packet(T.NOTIFY, 0, 0, itemFixed(cid, from, 0, 0n), [eStr(15, json)]);
  for (const l of world.linksOf(world.members(cid))) if (l.uid !== BigInt(from)) send(l, out);
}
function botRead(cid, from, ts) {
  const fixed = Buffer.alloc(56);
  cid.copy(fixed, 0);
  fixed.writeUInt32LE(0xffffffff, 16);
  fixed.writeBigUInt64LE(BigInt(from), 24);
  fixed.writeBigUInt64LE(ts, 40);
  fixed.writeBigUInt64LE(world.nextTs(), 48);
  const out = packet(T.MRS, 0, 0, fixed);
  for (const l of world.linksOf(world.members(cid))) if (l.uid !== BigInt(from)) send(l, out);
}
// A message to a demo user of its private chat: a typing notice, its read
// mark, then the answer.
function botAnswer(cid, from, ts, text) {
  const peer = cid.readBigUInt64LE(0) === from ? cid.readBigUInt64LE(8) : cid.readBigUInt64LE(0);
  const bot = bots.get(String(peer));
  if (!bot || !bot.answer || bots.has(String(from))) return;
  emit({ ev: 'bot-heard', chat: cid.toString('hex'), from: String(from), to: String(peer), text });
  setTimeout(() => botNotify(cid, peer, '{"type":"typing", "timeout":3}'), 200);
  setTimeout(() => botRead(cid, peer, ts), 400);
  const line = text.split('\n')[0].slice(0, 80);
  // A line without text is a file's.
  setTimeout(() => botSay(cid, peer, text ? `${bot.name} here: got "${line}"` : `${bot.name} here: got your file`), 900);
}

Object.assign(COMMANDS, {
  // Logins that must be token logins with the given token:
  // {accounts: {"uid": "token"}}; a missing token forgets the account.
  // {accounts: {"uid": "token" | {token, name}}}.
  accounts(c) {
    for (const [login, a] of Object.entries(c.accounts || {})) {
      const token = a && typeof a === 'object' ? a.token : a;
      if (token) accounts.set(String(login), String(token));
      else accounts.delete(String(login));
      if (a && typeof a === 'object' && a.name) accountNames.set(String(login), String(a.name));
      else accountNames.delete(String(login));
    }
  },
  // Users the server speaks for: [{uid, name, answer}] (answer: they answer
  // each message of their private chats).
  bots(c) {
    for (const b of c.bots || []) bots.set(String(b.uid), { name: b.name || `User ${b.uid}`, answer: !!b.answer });
  },
  // A room made by the server: {cid (hex, 16 bytes, top bits of the first
  // word not 0), subject, uuid, members: [uid]}.
  room(c) {
    const id = Buffer.from(c.cid, 'hex');
    if (id.length !== 16 || !world.isRoom(id)) throw new Error('room id must be 16 bytes of a room');
    world.rooms.set(c.cid, { id, version: 1n, subject: c.subject || '', uuid: c.uuid || '',
      members: new Set((c.members || []).map((u) => BigInt(u))) });
  },
  // Items of a chat from its members, in the past (one a second, ending a
  // minute ago): {chat (hex), lines: [{from, text}]}.
  seed(c) {
    const cid = Buffer.from(c.chat, 'hex');
    const start = BigInt(Math.floor(Date.now() / 1000) - 60 - c.lines.length);
    c.lines.forEach((l, i) => {
      const ts = ((start + BigInt(i)) << 32n) | 1n;
      const bytes = packet(T.CHAT_MESSAGE, 0, 0, itemFixed(cid, l.from, 0, ts), [eStr(15, l.text)]);
      world.history.push(new StoredItem(c.chat, Number(ts >> 32n), 1, bytes));
    });
    world.history.sort((a, b) => (a.ts < b.ts ? -1 : a.ts > b.ts ? 1 : 0));
    return { count: c.lines.length };
  },
  // A demo user says something now: {uid, chat (hex) | to (uid), text,
  // preview (its link preview, JSON text; optional)}.
  say(c) {
    const cid = c.chat ? Buffer.from(c.chat, 'hex') : world.privateChat(BigInt(c.uid), BigInt(c.to));
    const preview = c.preview ? String(c.preview) : '';
    return { ts: String(botSay(cid, BigInt(c.uid), String(c.text || ''), undefined, preview)) };
  },
  // A demo user starts a call in a chat: {uid, chat (hex) | to (uid),
  // details (JSON text of the call)}.
  'bot-call'(c) {
    const cid = c.chat ? Buffer.from(c.chat, 'hex') : world.privateChat(BigInt(c.uid), BigInt(c.to));
    const hex = cid.toString('hex');
    const call = { id: world.nextTs(), uuid: c.uuid || `demo-call-${Date.now()}`, starter: BigInt(c.uid),
      details: c.details || '{}', joined: new Set([String(c.uid)]) };
    call.started = world.nextTs();
    world.calls.set(hex, call);
    const out = world.callInvite(cid, call, false);
    for (const l of world.linksOf(world.members(cid))) send(l, out);
    return { id: String(call.id) };
  },
  // A demo user's personal invitation into its meeting: {uid, to, id,
  // data (JSON text), lifetime}.
  'bot-invite'(c) {
    const fixed = Buffer.alloc(40);
    fixed.writeBigUInt64LE(BigInt(c.to), 0);
    fixed.writeUInt32LE(0xffffffff, 8);
    fixed.writeBigUInt64LE(BigInt(c.uid), 16);
    fixed.writeUInt32LE(1, 28);
    const e = [eU32(47, c.lifetime || 120), eU32(49, 1), eStr(40, String(c.id)), eStr(48, String(c.data || '{}'))];
    const out = packet(T.PERSONAL, 0, 0, fixed, e);
    for (const l of world.linksOf([BigInt(c.to)])) send(l, out);
  },
});

// ---------------------------------------------------------------- start
function onSocket(socket) {
  makeLink(socket);
}
let server;
if (opts.mode === 'url' && opts.tlsCert) {
  server = tls.createServer({ cert: fs.readFileSync(opts.tlsCert), key: fs.readFileSync(opts.tlsKey) },
    onSocket);
  server.on('tlsClientError', (e) => emit({ ev: 'tls-error', text: e.message }));
} else {
  server = net.createServer(onSocket);
}
server.listen(keptPort(), '127.0.0.1', () => {
  console.log(`LISTENING ${server.address().port}`);
});

serveCommands(COMMANDS);
