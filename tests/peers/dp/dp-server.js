'use strict';
// A scripted data-distribution server for the test suites, written from the
// protocol description (8-byte header: u32 total length, u32 type, all
// little-endian; key/value areas of 4-byte key words with the value type in
// the top byte) and not from the client's encoder.
//
// Run: node dp-server.js [--port N] [--net N] [--first-did N] [--first-cnf N]
//                        [--keepalive-ms N] [--seed N] [--starttls CERT KEY]
// Listens on 127.0.0.1 and prints "LISTENING <port>" when ready. Then every
// line on stdout is one JSON event; every line on stdin is one JSON command
// (see the table in COMMANDS below). Diagnostics go to stderr.
//
// What the server does on its own:
// - on accept: READY (with --starttls: only after STARTTLS, over TLS);
// - STARTTLS: a "starttls" event; with --starttls the link turns TLS with
//   that certificate (a "tls" event once the handshake is done), otherwise
//   it is only reported;
// - CONNECT: a "connect" event with the target address and port;
// - HELLO: a dynamic id (101, 102, ...), a random key, the network id, then
//   WELCOME; or HELLO-DECLINED (a hello rule, or a node name beginning with
//   "DECLINE"; "DECLINE-NOKEYS..." sends no reason) and the link is ended;
// - CNFJOIN: CNFJOINED (conference id, the joiner's seed priority, name) to
//   the joiner, NODEINFO of every member (the joiner last) to the joiner, the
//   joiner's NODEINFO to every other member, then STRMINFO of every live
//   stream with its distribution tree. A name beginning with "DECLINE" gets
//   CNFDECLINED (keys 1 and 13; none for "DECLINE-NOKEYS...");
// - CNFLEAVE: the node's streams in that conference stop (STRMSTOPED to the
//   others), then CNFLEAVE to the others;
// - STRMSTART: a stream id (1, 2, ... per server) and STRMSTARTED to every
//   member including the origin; a name beginning with "DECLINE", or a
//   conference the sender is not in, gets STRMDECLINED;
// - STRMSTOPED from the origin: STRMSTOPED to every member;
// - STRMJOINED: the receiving node (the sender) is written into the packet,
//   the stream's tree is updated and the packet goes to every member;
// - N2NINFO: recorded and forwarded to the other members of every
//   conference of the reporter;
// - PING: PONG with the same value; BYE: the link is closed; KEEPALIVE and
//   PONG: nothing; any other type: a "warn" event and a stderr line;
// - a closed link: the node's streams stop and it leaves every conference;
// - a link that sent nothing for --keepalive-ms (default 5000, 0 = never)
//   gets a KEEPALIVE, so clients with an I/O time-out stay connected.
// A malformed packet (bad length, short body, bad key/value area, a name
// without its zero byte) gives a "malformed" event and closes that link.
//
// System proxy (a server-side relay node, node flags 2): the "addProxy"
// command makes the server's proxy node a member of a conference. Its peer
// listener (127.0.0.1, port in the answer) speaks the peer protocol: the
// connecting node's P2PHELLO must name the proxy's id and key and the
// node's own id and key (as the server handed them out, and the node must
// share a conference with the proxy), then P2PWELCOME, READY from the node;
// PING is answered with PONG and P2PSTRMPING with P2PSTRMPONG. It relays
// - P2PNODEDATA whose sender is the link's node, to the target node of the
//   same conference over the target's proxy link, unchanged;
// - P2PDCNODEDATA (named-node data) whose sender name (key 16) is the link
//   node's name up to its first ':' (empty without one), to every other proxy-linked node whose
//   name up to its first ':' equals the target (key 17), with the conference
//   id of a conference that node shares with the proxy (the sender's when
//   the target is in it).
// Each relay gives a "relay" event; what is not relayed a "relayDropped"
// event with the reason. A node that leaves the server loses its proxy link.

const { keptPort } = require('../common/kept-port');
const net = require('net');
const { emit, serveCommands } = require('../common/json-commands');

// ---------------------------------------------------------------- options
const opts = { port: 0, net: 0x0a0b0c0d, firstDid: 101, firstCnf: 201, keepaliveMs: 5000, seed: 0 , tls: null };
{
  const argv = process.argv.slice(2);
  const at = argv.indexOf('--starttls');
  if (at >= 0) {
    if (at + 2 >= argv.length) {
      console.error('dp-server: --starttls needs CERT KEY');
      process.exit(2);
    }
    const fs = require('fs');
    opts.tls = { cert: fs.readFileSync(argv[at + 1]), key: fs.readFileSync(argv[at + 2]) };
    argv.splice(at, 3);
  }
  const names = {
    '--port': 'port', '--net': 'net', '--first-did': 'firstDid', '--first-cnf': 'firstCnf',
    '--keepalive-ms': 'keepaliveMs', '--seed': 'seed',
  };
  for (let i = 0; i < argv.length; ++i) {
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) {
      console.error(`dp-server: unknown or incomplete option ${argv[i]}`);
      process.exit(2);
    }
    opts[key] = Number(argv[++i]) >>> 0;
  }
}

// ---------------------------------------------------------------- constants
const T = {
  KEEPALIVE: 0x1, HELLO: 0x2, CNFJOIN: 0x3, NODEINFO: 0x4, WELCOME: 0x5, CNFJOINED: 0x6,
  CNFLEAVE: 0x7, CNFKICKED: 0x8, READY: 0x9, BYE: 0xa, PING: 0xb, PONG: 0xc,
  HELLODECLINED: 0xd, CNFDECLINED: 0xe, STRMSTART: 0x101, STRMSTARTED: 0x102,
  STRMJOINED: 0x103, STRMSTOPED: 0x104, STRMINFO: 0x105, STRMDECLINED: 0x106,
  N2NINFO: 0x801, CLIENTIP: 0xa01, CONNECT: 0xa02, STARTTLS: 0xa03,
  P2PHELLO: 0x1001, P2PWELCOME: 0x1002, P2PSTRMPING: 0x1009, P2PSTRMPONG: 0x100a,
  P2PLIMITSINFO: 0x100c, P2PNODEDATA: 0x100d, P2PDCNODEDATA: 0x100e,
};
const P2P_VERSION = 0x10002;
const KV = { CSTRING: 1, UINT32: 2, UINT16: 3, SNM: 4, HWADDR: 5, BIN: 6 };
const MAX_PACKET = 0x80000;
// Body sizes of the fixed packets a client may send; a different length is refused.
const FIXED_BODY = {
  [T.KEEPALIVE]: 0, [T.BYE]: 0, [T.READY]: 0, [T.PING]: 4, [T.PONG]: 4, [T.CNFLEAVE]: 8,
  [T.STRMJOINED]: 24, [T.STRMSTOPED]: 8, [T.N2NINFO]: 26, [T.STARTTLS]: 0, [T.CONNECT]: 6,
};

// ---------------------------------------------------------------- helpers
function log(text) {
  console.error(`dp-server: ${text}`);
}
let rngState = opts.seed || ((Date.now() ^ (process.pid << 16)) >>> 0) || 1;
function random32() {
  // xorshift32: keys need only differ, not be secret, in a test server.
  let x = rngState;
  x ^= x << 13; x >>>= 0;
  x ^= x >>> 17;
  x ^= x << 5; x >>>= 0;
  rngState = x;
  return x;
}
for (let i = 0; i < 8; ++i) random32(); // small seeds give small first values
function ipText(n) {
  return `${(n >>> 24) & 255}.${(n >>> 16) & 255}.${(n >>> 8) & 255}.${n & 255}`;
}
// Addresses travel as the host-order number (first octet most significant),
// written little-endian like every other number.
function ipNumber(v) {
  if (typeof v === 'number') return v >>> 0;
  const m = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(String(v));
  if (!m) throw new Error(`bad IPv4 address ${v}`);
  return ((+m[1] << 24) | (+m[2] << 16) | (+m[3] << 8) | +m[4]) >>> 0;
}

function packet(type, body) {
  const b = Buffer.alloc(8 + body.length);
  b.writeUInt32LE(8 + body.length, 0);
  b.writeUInt32LE(type >>> 0, 4);
  body.copy(b, 8);
  return b;
}
function u32s(...values) {
  const b = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => b.writeUInt32LE(v >>> 0, 4 * i));
  return b;
}
function cstr(s) {
  return Buffer.concat([Buffer.from(String(s), 'utf8'), Buffer.alloc(1)]);
}

// Builds a key/value packet: fixed part, then pairs.
class KVBuilder {
  constructor(type, fixed) {
    this.type = type;
    this.parts = [fixed || Buffer.alloc(0)];
  }
  key(type, name) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(((type << 24) | (name & 0xffffff)) >>> 0);
    this.parts.push(b);
  }
  str(name, s) { this.key(KV.CSTRING, name); this.parts.push(cstr(s)); return this; }
  u32(name, v) { this.key(KV.UINT32, name); this.parts.push(u32s(v)); return this; }
  u16(name, v) {
    this.key(KV.UINT16, name);
    const b = Buffer.alloc(2);
    b.writeUInt16LE(v & 0xffff);
    this.parts.push(b);
    return this;
  }
  snm(name, e) { this.key(KV.SNM, name); this.parts.push(u32s(e.ln, e.sn, e.level, e.delay)); return this; }
  hwaddr(name, bytes) { this.key(KV.HWADDR, name); this.parts.push(Buffer.from(bytes).subarray(0, 6)); return this; }
  build() { return packet(this.type, Buffer.concat(this.parts)); }
}

// Walks a key/value area; throws on any malformed pair.
function parseKV(buf, start) {
  const pairs = [];
  let p = start;
  while (p < buf.length) {
    const remain = buf.length - p;
    if (remain < 4) throw new Error(`key/value area: ${remain} bytes left where a pair should start`);
    const word = buf.readUInt32LE(p);
    const type = word >>> 24;
    const name = word & 0xffffff;
    p += 4;
    const left = buf.length - p;
    let value, size;
    switch (type) {
      case KV.CSTRING: {
        const z = buf.indexOf(0, p);
        if (z < 0) throw new Error(`key/value area: no zero byte after string key ${name}`);
        value = buf.toString('utf8', p, z);
        size = z - p + 1;
        break;
      }
      case KV.UINT32: size = 4; if (left >= 4) value = buf.readUInt32LE(p); break;
      case KV.UINT16: size = 2; if (left >= 2) value = buf.readUInt16LE(p); break;
      case KV.SNM:
        size = 16;
        if (left >= 16)
          value = { ln: buf.readUInt32LE(p), sn: buf.readUInt32LE(p + 4), level: buf.readInt32LE(p + 8), delay: buf.readUInt32LE(p + 12) };
        break;
      case KV.HWADDR: size = 6; if (left >= 6) value = buf.toString('hex', p, p + 6); break;
      case KV.BIN: {
        if (left < 4) throw new Error(`key/value area: binary key ${name} without its length`);
        const n = buf.readUInt32LE(p);
        if (n > left - 4) throw new Error(`key/value area: binary key ${name} announces ${n} bytes, ${left - 4} left`);
        size = 4 + n;
        value = buf.toString('hex', p + 4, p + 4 + n);
        break;
      }
      default:
        throw new Error(`key/value area: unknown value type 0x${type.toString(16)} for key ${name}`);
    }
    if (size > left) throw new Error(`key/value area: value of key ${name} cut (${left} of ${size} bytes)`);
    pairs.push({ name, type, value });
    p += size;
  }
  return pairs;
}
function kvGet(pairs, name, type) {
  const pr = pairs.find((x) => x.name === name && x.type === type);
  return pr ? pr.value : undefined;
}

// ---------------------------------------------------------------- state
let nextConnId = 1;
let nextDid = opts.firstDid;
let nextCnfId = opts.firstCnf;
let nextStrmId = 1;
const conns = new Map(); // conn id -> Conn
const nodes = new Map(); // did -> Node
const cnfs = new Map(); // cnf id -> Conference
const cnfByName = new Map();
const helloRules = []; // {name?, next?, decline?, reason?, keepOpen?, net?, key?, did?, flags?}
const pendingPrio = new Map(); // "cnfName|did" -> priority, for nodes not yet members
const n2nReports = new Map(); // "reporter|peer" -> last report

class Conn {
  constructor(socket) {
    this.id = nextConnId++;
    this.socket = socket;
    this.rawSocket = socket;
    this.buf = Buffer.alloc(0);
    this.node = null;
    this.closed = false;
    this.lastWrite = Date.now();
  }
  get did() { return this.node ? this.node.did : 0; }
  send(buf) {
    if (this.closed || this.socket.destroyed || !this.socket.writable) return false;
    this.socket.write(buf);
    this.lastWrite = Date.now();
    return true;
  }
}

function memberConns(cnf, exceptDid) {
  const out = [];
  for (const did of cnf.members.keys()) {
    if (did === exceptDid) continue;
    const n = nodes.get(did);
    if (n && n.conn && !n.conn.closed) out.push(n.conn);
  }
  return out;
}
function broadcast(cnf, buf, exceptDid) {
  for (const c of memberConns(cnf, exceptDid)) c.send(buf);
}

function nodeInfoPacket(node, cnf) {
  const m = cnf.members.get(node.did);
  const omit = new Set(node.omit || []);
  const b = new KVBuilder(T.NODEINFO, u32s(node.did, cnf.id));
  if (!omit.has(1)) b.str(1, node.name);
  if (!omit.has(2)) b.u32(2, node.flags);
  if (!omit.has(3)) b.u32(3, node.key);
  if (!omit.has(4)) b.u32(4, node.net);
  if (!omit.has(5)) b.u32(5, node.inetIp);
  if (!omit.has(6)) b.u32(6, node.localIp);
  if (!omit.has(7)) b.u16(7, node.localPort);
  if (!omit.has(12)) b.u32(12, m ? m.prio : 0);
  if (node.fingerprint !== undefined && !omit.has(15)) b.str(15, node.fingerprint);
  if (node.gateway !== undefined && !omit.has(19)) b.str(19, node.gateway);
  return b.build();
}
function strmInfoPacket(cnf, s) {
  const b = new KVBuilder(T.STRMINFO, u32s(cnf.id, s.id, s.type, s.origin));
  b.str(1, s.name);
  for (const [ln, e] of s.tree) b.snm(9, { ln, sn: e.sn, level: e.level, delay: e.delay });
  return b.build();
}
function strmStartedPacket(cnf, s) {
  return packet(T.STRMSTARTED, Buffer.concat([u32s(s.id, cnf.id, s.type, s.origin), cstr(s.name)]));
}
function strmStopedPacket(cnf, s) {
  return packet(T.STRMSTOPED, u32s(cnf.id, s.id));
}
function declinePacket(type, keys) {
  const b = new KVBuilder(type);
  if (keys.cnf !== undefined) b.u32(14, keys.cnf);
  if (keys.name !== undefined) b.str(1, keys.name);
  if (keys.reason !== undefined) b.str(13, keys.reason);
  return b.build();
}

function newCnf(name) {
  const cnf = { id: nextCnfId++, name, members: new Map(), joinCounter: 0, streams: new Map() };
  cnfs.set(cnf.id, cnf);
  cnfByName.set(name, cnf);
  return cnf;
}
function resolveCnf(v) {
  if (typeof v === 'number') return cnfs.get(v);
  if (typeof v === 'string') return cnfByName.get(v);
  return undefined;
}
function treeRemoveNode(s, did) {
  s.tree.delete(did);
  for (const [ln, e] of [...s.tree]) if (e.sn === did) s.tree.delete(ln);
}

// Stops a stream: STRMSTOPED to the members (except `exceptDid`).
function stopStream(cnf, s, why, exceptDid) {
  cnf.streams.delete(s.id);
  broadcast(cnf, strmStopedPacket(cnf, s), exceptDid);
  emit({ ev: 'strmStop', did: s.origin, cnf: cnf.id, strm: s.id, why });
}

// Removes a member: its streams stop (unless keepStreams), the others get CNFLEAVE.
function removeMember(cnf, did, why, keepStreams) {
  if (!cnf.members.has(did)) return false;
  if (!keepStreams)
    for (const s of [...cnf.streams.values()]) if (s.origin === did) stopStream(cnf, s, why, did);
  cnf.members.delete(did);
  for (const s of cnf.streams.values()) treeRemoveNode(s, did);
  const node = nodes.get(did);
  if (node) node.cnfs.delete(cnf.id);
  broadcast(cnf, packet(T.CNFLEAVE, u32s(cnf.id, did)), did);
  emit({ ev: 'leave', did, cnf: cnf.id, name: cnf.name, why });
  if (cnf.members.size === 0) {
    cnfs.delete(cnf.id);
    cnfByName.delete(cnf.name);
    emit({ ev: 'cnfClosed', cnf: cnf.id, name: cnf.name });
  }
  return true;
}

function closeConn(conn, how) {
  if (conn.closed) return;
  conn.closed = true;
  if (how === 'end') conn.socket.end();
  else conn.socket.destroy();
  if (conn.tls && how !== 'end') conn.rawSocket.destroy();
  onConnGone(conn);
}
function onConnGone(conn) {
  conn.closed = true;
  if (!conns.has(conn.id)) return;
  conns.delete(conn.id);
  const node = conn.node;
  if (node) {
    for (const cnfId of [...node.cnfs]) {
      const cnf = cnfs.get(cnfId);
      if (cnf) removeMember(cnf, node.did, 'closed', false);
    }
    node.conn = null;
    nodes.delete(node.did);
    const link = proxy.links.get(node.did);
    if (link) closeProxyLink(link, 'node left the server');
  }
  emit({ ev: 'closed', conn: conn.id, did: conn.did });
}

function malformed(conn, type, text) {
  log(`conn ${conn.id} (did ${conn.did}): malformed packet 0x${type.toString(16)}: ${text}`);
  emit({ ev: 'malformed', conn: conn.id, did: conn.did, type, text });
  closeConn(conn, 'destroy');
}
function warn(conn, type, text) {
  log(`conn ${conn.id} (did ${conn.did}): packet 0x${type.toString(16)}: ${text}`);
  emit({ ev: 'warn', conn: conn.id, did: conn.did, type, text });
}

// ---------------------------------------------------------------- packet handlers
function onHello(conn, pkt) {
  if (pkt.length < 8 + 24) throw new Error(`HELLO body ${pkt.length - 8} bytes, must be 24 or more`);
  const pairs = parseKV(pkt, 32);
  if (conn.node) return warn(conn, T.HELLO, 'second HELLO on the link ignored');
  const version = pkt.readUInt32LE(8);
  const session = pkt.readUInt32LE(12);
  const localIp = pkt.readUInt32LE(16);
  const p2pPort = pkt.readUInt16LE(20);
  const name = kvGet(pairs, 1, KV.CSTRING);
  const helloStr = kvGet(pairs, 8, KV.CSTRING);
  const extra = [pkt.readUInt32LE(22), pkt.readUInt32LE(26), pkt.readUInt16LE(30)];

  let rule;
  const byName = helloRules.findIndex((r) => r.name !== undefined && r.name === name);
  if (byName >= 0) rule = helloRules[byName];
  else {
    const nx = helloRules.findIndex((r) => r.next);
    if (nx >= 0) rule = helloRules.splice(nx, 1)[0];
  }
  rule = rule || {};
  const nm = name === undefined ? '' : name;
  conn.hello = { name: nm };
  if (cutNow(conn.hello)) {
    emit({ ev: 'refused', conn: conn.id, name: nm });
    closeConn(conn, 'destroy');
    return;
  }
  let decline = rule.decline;
  let reason = rule.reason;
  if (decline === undefined && nm.startsWith('DECLINE')) {
    decline = true;
    if (reason === undefined && !nm.startsWith('DECLINE-NOKEYS')) reason = 'node refused by test server';
  }
  if (decline) {
    conn.send(declinePacket(T.HELLODECLINED, { reason }));
    emit({ ev: 'helloDeclined', conn: conn.id, name: name === undefined ? null : name, reason: reason === undefined ? null : reason });
    if (!rule.keepOpen) closeConn(conn, 'end');
    return;
  }
  const did = rule.did !== undefined ? rule.did >>> 0 : nextDid++;
  if (nodes.has(did)) throw new Error(`dynamic id ${did} is in use`);
  let key = rule.key !== undefined ? rule.key >>> 0 : random32();
  if (key === 0) key = 1;
  const node = {
    did, conn, name: nm, key,
    net: rule.net !== undefined ? rule.net >>> 0 : opts.net,
    flags: rule.flags !== undefined ? rule.flags >>> 0 : (nm.startsWith('SYSPROXY') ? 2 : 0),
    inetIp: ipNumber(conn.remoteIp),
    localIp, localPort: p2pPort, cnfs: new Set(), omit: [],
  };
  nodes.set(did, node);
  conn.node = node;
  conn.send(packet(T.WELCOME, u32s(did, key, node.net)));
  emit({
    ev: 'hello', conn: conn.id, did, name: nm, key, net: node.net, flags: node.flags,
    localIp: ipText(localIp), p2pPort, version, session, helloStr: helloStr === undefined ? null : helloStr,
    extra,
  });
}

function requireNode(conn, type) {
  if (!conn.node) {
    warn(conn, type, 'packet before a welcomed HELLO ignored');
    return false;
  }
  return true;
}

function onCnfJoin(conn, pkt) {
  if (pkt.length < 9) throw new Error('CNFJOIN body empty');
  if (pkt[pkt.length - 1] !== 0) throw new Error('CNFJOIN name without its zero byte');
  if (!requireNode(conn, T.CNFJOIN)) return;
  const z = pkt.indexOf(0, 8);
  const name = pkt.toString('utf8', 8, z);
  const node = conn.node;
  if (name.startsWith('DECLINE')) {
    const keys = name.startsWith('DECLINE-NOKEYS') ? {} : { name, reason: 'conference refused by test server' };
    conn.send(declinePacket(T.CNFDECLINED, keys));
    emit({ ev: 'cnfDeclined', did: node.did, name });
    return;
  }
  const cnf = cnfByName.get(name) || newCnf(name);
  if (cnf.members.has(node.did)) return warn(conn, T.CNFJOIN, `already a member of '${name}'`);
  cnf.joinCounter += 1;
  let prio = cnf.joinCounter;
  const pk = `${name}|${node.did}`;
  if (pendingPrio.has(pk)) {
    prio = pendingPrio.get(pk);
    pendingPrio.delete(pk);
  }
  cnf.members.set(node.did, { prio });
  node.cnfs.add(cnf.id);
  conn.send(packet(T.CNFJOINED, Buffer.concat([u32s(cnf.id, prio), cstr(name)])));
  for (const did of cnf.members.keys()) {
    if (did === node.did) continue;
    const other = nodes.get(did);
    if (other) conn.send(nodeInfoPacket(other, cnf));
  }
  conn.send(nodeInfoPacket(node, cnf));
  broadcast(cnf, nodeInfoPacket(node, cnf), node.did);
  for (const s of cnf.streams.values()) conn.send(strmInfoPacket(cnf, s));
  emit({ ev: 'join', did: node.did, cnf: cnf.id, name, seedPriority: prio });
}

function onCnfLeave(conn, pkt) {
  if (!requireNode(conn, T.CNFLEAVE)) return;
  const cnfId = pkt.readUInt32LE(8);
  const did = pkt.readUInt32LE(12);
  if (did !== conn.did) warn(conn, T.CNFLEAVE, `CNFLEAVE names node ${did}, the link's node is ${conn.did}`);
  const cnf = cnfs.get(cnfId);
  if (!cnf || !cnf.members.has(conn.did)) return warn(conn, T.CNFLEAVE, `not a member of conference ${cnfId}`);
  removeMember(cnf, conn.did, 'leave', false);
}

function onStrmStart(conn, pkt) {
  if (pkt.length < 8 + 9) throw new Error(`STRMSTART body ${pkt.length - 8} bytes, must be 9 or more`);
  if (pkt[pkt.length - 1] !== 0) throw new Error('STRMSTART name without its zero byte');
  if (!requireNode(conn, T.STRMSTART)) return;
  const cnfId = pkt.readUInt32LE(8);
  const type = pkt.readUInt32LE(12);
  const name = pkt.toString('utf8', 16, pkt.indexOf(0, 16));
  const cnf = cnfs.get(cnfId);
  let reason;
  if (!cnf || !cnf.members.has(conn.did)) reason = 'not a member of the conference';
  else if (name.startsWith('DECLINE')) reason = 'stream refused by test server';
  if (reason !== undefined) {
    const keys = name.startsWith('DECLINE-NOKEYS') ? {} : { cnf: cnfId, name, reason };
    conn.send(declinePacket(T.STRMDECLINED, keys));
    emit({ ev: 'strmDeclined', did: conn.did, cnf: cnfId, name, reason });
    return;
  }
  const s = { id: nextStrmId++, type, name, origin: conn.did, tree: new Map() };
  cnf.streams.set(s.id, s);
  broadcast(cnf, strmStartedPacket(cnf, s));
  emit({ ev: 'strmStart', did: conn.did, cnf: cnf.id, strm: s.id, type, name });
}

function onStrmStoped(conn, pkt) {
  if (!requireNode(conn, T.STRMSTOPED)) return;
  const cnfId = pkt.readUInt32LE(8);
  const strmId = pkt.readUInt32LE(12);
  const cnf = cnfs.get(cnfId);
  const s = cnf && cnf.streams.get(strmId);
  if (!s) return warn(conn, T.STRMSTOPED, `no stream ${strmId} in conference ${cnfId}`);
  if (s.origin !== conn.did) return warn(conn, T.STRMSTOPED, `stream ${strmId} belongs to node ${s.origin}`);
  stopStream(cnf, s, 'stop');
}

function applyJoined(cnf, s, ln, sn, level, delay) {
  if (sn === 0 && level === -1) s.tree.delete(ln);
  else s.tree.set(ln, { sn, level, delay });
  const b = Buffer.alloc(24);
  b.writeUInt32LE(s.id, 0);
  b.writeUInt32LE(cnf.id, 4);
  b.writeUInt32LE(sn >>> 0, 8);
  b.writeUInt32LE(ln >>> 0, 12);
  b.writeInt32LE(level | 0, 16);
  b.writeUInt32LE(delay >>> 0, 20);
  broadcast(cnf, packet(T.STRMJOINED, b));
}

function onStrmJoined(conn, pkt) {
  if (!requireNode(conn, T.STRMJOINED)) return;
  const strmId = pkt.readUInt32LE(8);
  const cnfId = pkt.readUInt32LE(12);
  const sn = pkt.readUInt32LE(16);
  const ln = pkt.readUInt32LE(20);
  const level = pkt.readInt32LE(24);
  const delay = pkt.readUInt32LE(28);
  const cnf = cnfs.get(cnfId);
  if (!cnf || !cnf.members.has(conn.did)) return warn(conn, T.STRMJOINED, `not a member of conference ${cnfId}`);
  const s = cnf.streams.get(strmId);
  if (!s) return warn(conn, T.STRMJOINED, `no stream ${strmId} in conference ${cnfId}`);
  if (ln !== 0 && ln !== conn.did) warn(conn, T.STRMJOINED, `receiving node ${ln} given, the link's node is ${conn.did}`);
  applyJoined(cnf, s, conn.did, sn, level, delay);
  emit({ ev: 'strmJoined', did: conn.did, cnf: cnfId, strm: strmId, sn, ln: conn.did, level, delay });
}

function onN2NInfo(conn, pkt) {
  if (!requireNode(conn, T.N2NINFO)) return;
  const r = {
    reporter: pkt.readUInt32LE(8), peer: pkt.readUInt32LE(12), vb: pkt.readInt32LE(16),
    link: pkt.readUInt16LE(20), min: pkt.readInt32LE(22), avg: pkt.readInt32LE(26), max: pkt.readInt32LE(30),
  };
  if (r.reporter !== conn.did) warn(conn, T.N2NINFO, `reporter ${r.reporter} given, the link's node is ${conn.did}`);
  n2nReports.set(`${r.reporter}|${r.peer}`, r);
  const to = new Set();
  for (const cnfId of conn.node.cnfs) {
    const cnf = cnfs.get(cnfId);
    if (cnf) for (const c of memberConns(cnf, conn.did)) to.add(c);
  }
  for (const c of to) c.send(pkt);
  emit({ ev: 'n2n', did: conn.did, ...r, forwardedTo: [...to].map((c) => c.did) });
}

function onPacket(conn, pkt) {
  const type = pkt.readUInt32LE(4);
  emit({ ev: 'packet', conn: conn.id, did: conn.did, type, hex: pkt.toString('hex') });
  const fixed = FIXED_BODY[type];
  if (fixed !== undefined && pkt.length !== 8 + fixed)
    throw new Error(`packet 0x${type.toString(16)} is ${pkt.length} bytes, must be ${8 + fixed}`);
  switch (type) {
    case T.KEEPALIVE: case T.PONG: return;
    case T.PING: conn.send(packet(T.PONG, pkt.subarray(8, 12))); return;
    case T.BYE:
      emit({ ev: 'bye', conn: conn.id, did: conn.did });
      closeConn(conn, 'end');
      return;
    case T.STARTTLS: return onStartTls(conn);
    case T.CONNECT:
      emit({ ev: 'connect', conn: conn.id, ip: ipText(pkt.readUInt32LE(8)), port: pkt.readUInt16LE(12) });
      return;
    case T.HELLO: return onHello(conn, pkt);
    case T.CNFJOIN: return onCnfJoin(conn, pkt);
    case T.CNFLEAVE: return onCnfLeave(conn, pkt);
    case T.STRMSTART: return onStrmStart(conn, pkt);
    case T.STRMSTOPED: return onStrmStoped(conn, pkt);
    case T.STRMJOINED: return onStrmJoined(conn, pkt);
    case T.N2NINFO: return onN2NInfo(conn, pkt);
    default:
      warn(conn, type, `unknown or unexpected packet type 0x${type.toString(16)} ignored`);
  }
}

// Appends a chunk to the link's buffer and hands every whole packet to
// onPacket; a bad header, or a handler that throws, goes to onBad(type,
// text), which ends the link.
function takePackets(link, chunk, onPacket, onBad) {
  link.buf = link.buf.length ? Buffer.concat([link.buf, chunk]) : chunk;
  while (!link.closed && link.buf.length >= 8) {
    const len = link.buf.readUInt32LE(0);
    const type = link.buf.readUInt32LE(4);
    if (len < 8 || len > MAX_PACKET) return onBad(type, `header announces ${len} bytes`);
    if (link.buf.length < len) return;
    const pkt = Buffer.from(link.buf.subarray(0, len));
    link.buf = link.buf.subarray(len);
    try {
      onPacket(pkt);
    } catch (e) {
      return onBad(type, e.message);
    }
    // The packet switched the link to TLS: the rest went to the TLS layer.
    if (link.switchedToTls) {
      link.switchedToTls = false;
      return;
    }
  }
}

// STARTTLS: the rest of the link is TLS. The bytes after the packet (the
// client's hello may have come with it) and everything the socket reads from
// now on go into the TLS layer through a duplex of our own.
function onStartTls(conn) {
  emit({ ev: 'starttls', conn: conn.id });
  if (!opts.tls || conn.tls) return;
  const raw = conn.socket;
  const { Duplex } = require('stream');
  const tlsMod = require('tls');
  const duplex = new Duplex({
    read() {},
    write(chunk, enc, cb) { raw.write(chunk, cb); },
    final(cb) { raw.end(); cb(); },
  });
  const rest = conn.buf;
  conn.buf = Buffer.alloc(0);
  conn.switchedToTls = true;
  conn.raw = (d) => duplex.push(d);
  raw.on('end', () => duplex.push(null));
  const secure = new tlsMod.TLSSocket(duplex, { isServer: true, cert: opts.tls.cert, key: opts.tls.key });
  conn.tls = secure;
  conn.socket = secure;
  secure.on('secure', () => {
    emit({ ev: 'tls', conn: conn.id });
    conn.send(packet(T.READY, Buffer.alloc(0)));
  });
  secure.on('data', (d) => onData(conn, d));
  secure.on('error', (e) => {
    log(`conn ${conn.id}: TLS: ${e.message}`);
    emit({ ev: 'tlsFailed', conn: conn.id, text: e.message });
    raw.destroy();
  });
  if (rest.length) duplex.push(rest);
}

function onData(conn, chunk) {
  takePackets(conn, chunk, (pkt) => onPacket(conn, pkt), (type, text) => malformed(conn, type, text));
}

// ---------------------------------------------------------------- system proxy
const proxy = {
  node: null, // the proxy's node entry, made by the first addProxy
  port: 0,
  links: new Map(), // node did -> handshaken link
  nextLinkId: 1,
};

// The name a node is addressed by: up to its first ':' (the whole name
// without one); and the name it signs its data with: up to its first ':'
// (empty without one).
function nameHead(name) {
  const s = String(name);
  const colon = s.indexOf(':');
  return colon < 0 ? s : s.substring(0, colon);
}
function senderHead(name) {
  const s = String(name);
  const colon = s.indexOf(':');
  return colon < 0 ? '' : s.substring(0, colon);
}
// The conferences a node shares with the proxy.
function sharedCnfs(did) {
  const n = nodes.get(did);
  if (!n || !proxy.node) return [];
  return [...n.cnfs].filter((id) => proxy.node.cnfs.has(id));
}

function closeProxyLink(link, why) {
  if (link.closed) return;
  link.closed = true;
  link.socket.destroy();
  if (link.did && proxy.links.get(link.did) === link) proxy.links.delete(link.did);
  emit({ ev: 'proxyClosed', link: link.id, did: link.did, why });
}
function proxySend(link, buf) {
  if (link.closed || link.socket.destroyed || !link.socket.writable) return false;
  link.socket.write(buf);
  link.lastWrite = Date.now();
  return true;
}
function proxyRefuse(link, reason) {
  log(`proxy link ${link.id}: ${reason}`);
  emit({ ev: 'proxyRefused', link: link.id, did: link.did, reason });
  proxySend(link, packet(T.BYE, Buffer.alloc(0)));
  link.closed = true;
  link.socket.end();
  if (link.did && proxy.links.get(link.did) === link) proxy.links.delete(link.did);
}
function dropRelay(link, kind, target, reason) {
  log(`proxy: ${kind} data from ${link.did} to ${target} dropped: ${reason}`);
  emit({ ev: 'relayDropped', kind, from: link.did, target, reason });
}

function onProxyHello(link, pkt) {
  if (pkt.length !== 8 + 20) throw new Error(`P2PHELLO is ${pkt.length} bytes, must be 28`);
  const [version, toDid, toKey, fromDid, fromKey] = [0, 1, 2, 3, 4].map((i) => pkt.readUInt32LE(8 + 4 * i));
  if (link.did) return proxyRefuse(link, 'second P2PHELLO on the link');
  link.did = fromDid;
  if (version !== P2P_VERSION) return proxyRefuse(link, `version 0x${version.toString(16)}`);
  if (toDid !== proxy.node.did || toKey !== proxy.node.key)
    return proxyRefuse(link, `hello addressed to ${toDid}/${toKey}, the proxy is ${proxy.node.did}`);
  const n = nodes.get(fromDid);
  if (!n || !n.conn || n.key !== fromKey) return proxyRefuse(link, `node ${fromDid} unknown or its key is wrong`);
  if (sharedCnfs(fromDid).length === 0) return proxyRefuse(link, `node ${fromDid} shares no conference with the proxy`);
  const old = proxy.links.get(fromDid);
  if (old) closeProxyLink(old, 'replaced by a new link');
  proxy.links.set(fromDid, link);
  proxySend(link, packet(T.P2PWELCOME, u32s(P2P_VERSION, fromDid, fromKey, proxy.node.did, proxy.node.key)));
  emit({ ev: 'proxyLink', link: link.id, did: fromDid, name: n.name });
}

function relayNodeData(link, pkt) {
  if (pkt.length < 24) throw new Error(`P2PNODEDATA is ${pkt.length} bytes, must be 24 or more`);
  const cnfId = pkt.readUInt32LE(8);
  const sender = pkt.readUInt32LE(12);
  const target = pkt.readUInt32LE(16);
  if (sender !== link.did) return dropRelay(link, 'node', target, `sender ${sender} is not the link's node`);
  const cnf = cnfs.get(cnfId);
  if (!cnf || !cnf.members.has(sender) || !cnf.members.has(proxy.node.did))
    return dropRelay(link, 'node', target, `conference ${cnfId} unknown or not shared`);
  if (!cnf.members.has(target)) return dropRelay(link, 'node', target, `node ${target} is not in conference ${cnfId}`);
  const to = proxy.links.get(target);
  if (!to) return dropRelay(link, 'node', target, `node ${target} has no proxy link`);
  proxySend(to, pkt);
  emit({ ev: 'relay', kind: 'node', from: sender, to: [target], cnf: cnfId, size: pkt.length - 24 });
}

function relayDCNodeData(link, pkt) {
  if (pkt.length < 12) throw new Error(`P2PDCNODEDATA is ${pkt.length} bytes, must be 12 or more`);
  const cnfId = pkt.readUInt32LE(8);
  const pairs = parseKV(pkt, 12);
  const from = kvGet(pairs, 16, KV.CSTRING);
  const target = kvGet(pairs, 17, KV.CSTRING);
  const data = kvGet(pairs, 18, KV.BIN);
  if (target === undefined || data === undefined || from === undefined)
    return dropRelay(link, 'dc', target === undefined ? null : target, 'keys 16, 17 and 18 are not all there');
  const me = nodes.get(link.did);
  if (!me || from !== senderHead(me.name))
    return dropRelay(link, 'dc', target, `sender name '${from}' is not the link node's`);
  const cnf = cnfs.get(cnfId);
  if (!cnf || !cnf.members.has(link.did) || !cnf.members.has(proxy.node.did))
    return dropRelay(link, 'dc', target, `conference ${cnfId} unknown or not shared`);
  const to = [];
  for (const [did, l] of proxy.links) {
    const n = nodes.get(did);
    if (did === link.did || !n || nameHead(n.name) !== target) continue;
    const shared = sharedCnfs(did);
    if (shared.length === 0) continue;
    let out = pkt;
    if (!shared.includes(cnfId)) {
      out = Buffer.from(pkt);
      out.writeUInt32LE(shared[0], 8);
    }
    proxySend(l, out);
    to.push(did);
  }
  if (to.length === 0) return dropRelay(link, 'dc', target, `no node named '${target}' on the proxy`);
  emit({ ev: 'relay', kind: 'dc', from: link.did, to, cnf: cnfId, target, size: data.length / 2 });
}

function onProxyPacket(link, pkt) {
  const type = pkt.readUInt32LE(4);
  if (type === T.P2PHELLO) return onProxyHello(link, pkt);
  if (!link.did || proxy.links.get(link.did) !== link)
    return proxyRefuse(link, `packet 0x${type.toString(16)} before the handshake`);
  const fixed = FIXED_BODY[type];
  if (fixed !== undefined && pkt.length !== 8 + fixed)
    throw new Error(`packet 0x${type.toString(16)} is ${pkt.length} bytes, must be ${8 + fixed}`);
  switch (type) {
    case T.KEEPALIVE: case T.PONG: case T.P2PLIMITSINFO: return;
    case T.READY: emit({ ev: 'proxyReady', link: link.id, did: link.did }); return;
    case T.PING: proxySend(link, packet(T.PONG, pkt.subarray(8, 12))); return;
    case T.BYE: closeProxyLink(link, 'bye'); return;
    case T.P2PSTRMPING:
      if (pkt.length !== 8 + 12) throw new Error(`P2PSTRMPING is ${pkt.length} bytes, must be 20`);
      proxySend(link, packet(T.P2PSTRMPONG, pkt.subarray(8, 20)));
      return;
    case T.P2PNODEDATA: return relayNodeData(link, pkt);
    case T.P2PDCNODEDATA: return relayDCNodeData(link, pkt);
    default:
      log(`proxy link ${link.id} (did ${link.did}): packet 0x${type.toString(16)} ignored`);
      emit({ ev: 'proxyIgnored', link: link.id, did: link.did, type });
  }
}

function onProxyData(link, chunk) {
  takePackets(link, chunk, (pkt) => onProxyPacket(link, pkt), (type, text) => {
    log(`proxy link ${link.id}: ${text}`);
    emit({ ev: 'proxyMalformed', link: link.id, did: link.did, type, text });
    closeProxyLink(link, 'malformed');
  });
}

const proxyServer = net.createServer((socket) => {
  socket.setNoDelay(true);
  const link = { id: proxy.nextLinkId++, socket, buf: Buffer.alloc(0), did: 0, closed: false, lastWrite: Date.now() };
  if (!proxy.node) {
    socket.destroy();
    return;
  }
  socket.on('data', (d) => onProxyData(link, d));
  socket.on('error', (e) => log(`proxy link ${link.id}: ${e.message}`));
  socket.on('close', () => closeProxyLink(link, 'closed'));
});

// ---------------------------------------------------------------- server
let refuseUntil = 0; // the "cut" command's end: connections before it are refused
// Clients whose own network is cut ({name, prefix, until}): a HELLO of one
// before its end closes the link.
const cutClients = [];
function cutMatches(who, hello) {
  if (!hello) return false;
  if (who.name !== undefined && hello.name !== who.name) return false;
  if (who.prefix !== undefined && !hello.name.startsWith(who.prefix)) return false;
  return true;
}
function cutNow(hello) {
  const now = Date.now();
  for (let i = cutClients.length - 1; i >= 0; i--) if (cutClients[i].until <= now) cutClients.splice(i, 1);
  return cutClients.some((who) => cutMatches(who, hello));
}
const server = net.createServer((socket) => {
  if (Date.now() < refuseUntil) {
    emit({ ev: 'refused', port: socket.remotePort });
    socket.destroy();
    return;
  }
  socket.setNoDelay(true);
  const conn = new Conn(socket);
  conns.set(conn.id, conn);
  // Kept apart: after STARTTLS the link's socket is a TLS layer without a
  // peer address of its own.
  conn.remoteIp = socket.remoteAddress.replace(/^::ffff:/, '');
  emit({ ev: 'connected', conn: conn.id, ip: conn.remoteIp, port: socket.remotePort });
  conn.raw = (d) => onData(conn, d);
  socket.on('data', (d) => conn.raw(d));
  socket.on('error', (e) => log(`conn ${conn.id}: ${e.message}`));
  socket.on('close', () => onConnGone(conn));
  if (!opts.tls) conn.send(packet(T.READY, Buffer.alloc(0)));
});
server.on('error', (e) => {
  log(`listen failed: ${e.message}`);
  process.exit(1);
});
proxyServer.on('error', (e) => {
  log(`proxy listen failed: ${e.message}`);
  process.exit(1);
});
proxyServer.listen(0, '127.0.0.1', () => {
  proxy.port = proxyServer.address().port;
  server.listen(opts.port || keptPort(), '127.0.0.1', () => {
    console.log(`LISTENING ${server.address().port}`);
  });
});

let keepaliveTimer = null;
function setKeepAlive(ms) {
  opts.keepaliveMs = ms;
  if (keepaliveTimer) clearInterval(keepaliveTimer);
  keepaliveTimer = null;
  if (ms > 0)
    keepaliveTimer = setInterval(() => {
      const now = Date.now();
      for (const c of conns.values())
        if (now - c.lastWrite >= ms) c.send(packet(T.KEEPALIVE, Buffer.alloc(0)));
      for (const l of proxy.links.values())
        if (now - l.lastWrite >= ms) proxySend(l, packet(T.KEEPALIVE, Buffer.alloc(0)));
    }, Math.max(10, Math.floor(ms / 4)));
}
setKeepAlive(opts.keepaliveMs);

// ---------------------------------------------------------------- commands
function needNode(c) {
  const n = nodes.get(c.did);
  if (!n || !n.conn) throw new Error(`no connected node ${c.did}`);
  return n;
}
function needCnf(v) {
  const cnf = resolveCnf(v);
  if (!cnf) throw new Error(`no conference ${JSON.stringify(v)}`);
  return cnf;
}
function needMember(cnf, did) {
  if (!cnf.members.has(did)) throw new Error(`node ${did} is not in conference ${cnf.id}`);
}

const COMMANDS = {
  // {cnf (id or name; a name not yet known makes the conference), name?}: the
  // server's system proxy node (flags 2, local address 127.0.0.1 and its peer
  // port) joins the conference; its NODEINFO goes to every member. Answers
  // did, key and port.
  addProxy(c) {
    let cnf = resolveCnf(c.cnf);
    if (!cnf) {
      if (typeof c.cnf !== 'string') throw new Error(`no conference ${JSON.stringify(c.cnf)}`);
      cnf = newCnf(c.cnf);
    }
    if (!proxy.node) {
      const did = nextDid++;
      if (nodes.has(did)) throw new Error(`dynamic id ${did} is in use`);
      proxy.node = {
        did, conn: null, name: c.name !== undefined ? String(c.name) : 'SYSPROXY-SERVER', key: random32() || 1,
        net: opts.net, flags: 2, inetIp: ipNumber('127.0.0.1'), localIp: ipNumber('127.0.0.1'),
        localPort: proxy.port, cnfs: new Set(), omit: [],
      };
      nodes.set(did, proxy.node);
    }
    const n = proxy.node;
    if (cnf.members.has(n.did)) throw new Error(`the proxy is already in conference ${cnf.id}`);
    cnf.joinCounter += 1;
    cnf.members.set(n.did, { prio: cnf.joinCounter });
    n.cnfs.add(cnf.id);
    broadcast(cnf, nodeInfoPacket(n, cnf), n.did);
    emit({ ev: 'join', did: n.did, cnf: cnf.id, name: cnf.name, seedPriority: cnf.joinCounter });
    return { did: n.did, key: n.key, port: proxy.port, cnf: cnf.id };
  },
  // {did, cnf, keepStreams?}: CNFKICKED to the node, then it leaves.
  kick(c) {
    const n = needNode(c);
    const cnf = needCnf(c.cnf);
    needMember(cnf, n.did);
    n.conn.send(packet(T.CNFKICKED, u32s(cnf.id)));
    removeMember(cnf, n.did, 'kick', !!c.keepStreams);
  },
  // {did, cnf?, name?, reason?}: STRMDECLINED with keys 14, 1, 13 (each only when given).
  declineStream(c) {
    needNode(c).conn.send(declinePacket(T.STRMDECLINED, { cnf: c.cnf, name: c.name, reason: c.reason }));
  },
  // {did, name?, reason?}: CNFDECLINED with keys 1, 13 (each only when given).
  declineConference(c) {
    needNode(c).conn.send(declinePacket(T.CNFDECLINED, { name: c.name, reason: c.reason }));
  },
  // {did, cnf?, flags?, net?, key?, name?, seedPriority?, localPort?, localIp?, inetIp?,
  //  fingerprint?, gateway?, omit?: [keys]}: change the node, re-send its NODEINFO to every
  //  member of that conference (every conference of the node without cnf).
  nodeInfo(c) {
    const n = needNode(c);
    const list = c.cnf !== undefined ? [needCnf(c.cnf)] : [...n.cnfs].map((id) => cnfs.get(id));
    for (const cnf of list) needMember(cnf, n.did);
    if (c.flags !== undefined) n.flags = c.flags >>> 0;
    if (c.net !== undefined) n.net = c.net >>> 0;
    if (c.key !== undefined) n.key = c.key >>> 0;
    if (c.name !== undefined) n.name = String(c.name);
    if (c.localPort !== undefined) n.localPort = c.localPort & 0xffff;
    if (c.localIp !== undefined) n.localIp = ipNumber(c.localIp);
    if (c.inetIp !== undefined) n.inetIp = ipNumber(c.inetIp);
    if (c.fingerprint !== undefined) n.fingerprint = c.fingerprint === null ? undefined : String(c.fingerprint);
    if (c.gateway !== undefined) n.gateway = c.gateway === null ? undefined : String(c.gateway);
    if (c.omit !== undefined) n.omit = c.omit.map(Number);
    for (const cnf of list) {
      if (c.seedPriority !== undefined) cnf.members.get(n.did).prio = c.seedPriority >>> 0;
      broadcast(cnf, nodeInfoPacket(n, cnf));
    }
  },
  // {cnf, did, prio}: seed priority of a node in a conference; a member's NODEINFO is
  // re-sent at once, otherwise it applies to its coming join (cnf then by name).
  setSeedPriority(c) {
    const cnf = resolveCnf(c.cnf);
    if (cnf && cnf.members.has(c.did)) {
      cnf.members.get(c.did).prio = c.prio >>> 0;
      broadcast(cnf, nodeInfoPacket(nodes.get(c.did), cnf));
      return;
    }
    const name = cnf ? cnf.name : c.cnf;
    if (typeof name !== 'string') throw new Error(`no conference ${JSON.stringify(c.cnf)}`);
    pendingPrio.set(`${name}|${c.did}`, c.prio >>> 0);
  },
  // {did, cnf, keepStreams?}: the node leaves as if it had sent CNFLEAVE.
  leave(c) {
    const cnf = needCnf(c.cnf);
    needMember(cnf, c.did);
    removeMember(cnf, c.did, 'command', !!c.keepStreams);
  },
  // {did}: BYE, then the link is ended.
  bye(c) {
    const n = needNode(c);
    n.conn.send(packet(T.BYE, Buffer.alloc(0)));
    closeConn(n.conn, 'end');
  },
  // {did}: the link is cut without BYE.
  close(c) {
    closeConn(needNode(c).conn, 'destroy');
  },
  // {ms, name?, prefix?}: the network goes for ms: every link is cut
  // without BYE and every connection made meanwhile is refused (a "refused"
  // event each). With name (a node name) or prefix (the beginning of node
  // names: a client's "<session id>:"), only that client's network goes: its
  // links are cut, and a HELLO of it meanwhile ends its link ("refused" with
  // the name), while everyone else stays. Answers how many links were cut.
  cut(c) {
    const ms = Number(c.ms);
    if (!Number.isFinite(ms) || ms < 0 || ms > 600000) throw new Error('ms: 0 to 600000');
    const until = Date.now() + ms;
    if (c.name === undefined && c.prefix === undefined) {
      refuseUntil = until;
      const all = [...conns.values()];
      for (const conn of all) closeConn(conn, 'destroy');
      return { cut: all.length };
    }
    const who = { name: c.name === undefined ? undefined : String(c.name),
                  prefix: c.prefix === undefined ? undefined : String(c.prefix), until };
    cutClients.push(who);
    const hit = [...conns.values()].filter((conn) => conn.node && cutMatches(who, conn.hello));
    for (const conn of hit) closeConn(conn, 'destroy');
    return { cut: hit.length };
  },
  // {cnf, strm}: STRMSTOPED to every member.
  stopStream(c) {
    const cnf = needCnf(c.cnf);
    const s = cnf.streams.get(c.strm);
    if (!s) throw new Error(`no stream ${c.strm} in conference ${cnf.id}`);
    stopStream(cnf, s, 'command');
  },
  // {did, hex}: raw bytes to the node's link.
  send(c) {
    const hex = String(c.hex).replace(/\s+/g, '');
    if (!/^([0-9a-fA-F]{2})*$/.test(hex)) throw new Error('hex must be pairs of hex digits');
    needNode(c).conn.send(Buffer.from(hex, 'hex'));
  },
  // {next: true} or {name}, with reason? and keepOpen?: decline that HELLO.
  declineHello(c) {
    if (!c.next && c.name === undefined) throw new Error('declineHello needs next or name');
    helloRules.push({ next: !!c.next, name: c.name, decline: true, reason: c.reason, keepOpen: !!c.keepOpen });
  },
  // {next: true} or {name}, with did?, key?, net?, flags?, decline?, reason?, keepOpen?:
  // what the server answers to that HELLO (a name rule stays, a next rule is used once).
  helloRule(c) {
    if (!c.next && c.name === undefined) throw new Error('helloRule needs next or name');
    helloRules.push({
      next: !!c.next, name: c.name, decline: c.decline, reason: c.reason, keepOpen: !!c.keepOpen,
      did: c.did, key: c.key, net: c.net, flags: c.flags,
    });
  },
  // {did}: the next dynamic id handed out.
  setNextDid(c) {
    nextDid = c.did >>> 0;
  },
  // {did, cnf, strm}: STRMINFO of that stream to the node.
  strmInfo(c) {
    const n = needNode(c);
    const cnf = needCnf(c.cnf);
    const s = cnf.streams.get(c.strm);
    if (!s) throw new Error(`no stream ${c.strm} in conference ${cnf.id}`);
    n.conn.send(strmInfoPacket(cnf, s));
  },
  // {cnf, strm, ln, sn, level, delay}: a tree entry, stored and sent to every member.
  strmJoined(c) {
    const cnf = needCnf(c.cnf);
    const s = cnf.streams.get(c.strm);
    if (!s) throw new Error(`no stream ${c.strm} in conference ${cnf.id}`);
    applyJoined(cnf, s, c.ln >>> 0, c.sn >>> 0, c.level | 0, c.delay >>> 0);
  },
  // {ms}: keep-alive period, 0 = none.
  setKeepAlive(c) {
    setKeepAlive(c.ms >>> 0);
  },
  // {}: the server's view, in the "ok" answer.
  state() {
    return {
      nodes: [...nodes.values()].map((n) => ({
        did: n.did, name: n.name, key: n.key, net: n.net, flags: n.flags, localIp: ipText(n.localIp),
        localPort: n.localPort, cnfs: [...n.cnfs],
      })),
      cnfs: [...cnfs.values()].map((cnf) => ({
        cnf: cnf.id, name: cnf.name,
        members: [...cnf.members].map(([did, m]) => ({ did, seedPriority: m.prio })),
        streams: [...cnf.streams.values()].map((s) => ({
          strm: s.id, type: s.type, name: s.name, origin: s.origin,
          tree: [...s.tree].map(([ln, e]) => ({ ln, sn: e.sn, level: e.level, delay: e.delay })),
        })),
      })),
      n2n: [...n2nReports.values()],
    };
  },
};

serveCommands(COMMANDS);
