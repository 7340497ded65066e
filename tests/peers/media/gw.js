'use strict';
// A scripted media gateway ("rtp.gw") for the media transport tests: an
// HTTP or HTTPS server that takes WebSocket upgrades with a hand-written
// RFC 6455 server codec (the usual packages close the connection on the
// reserved opcodes 3 and 4, which this protocol uses for RTP and RTCP).
// After "SETDST host:port" it answers "READY" (unless told to stay silent)
// and relays: opcode 3 frames to host:port over UDP, opcode 4 frames to
// host:port+1; datagrams coming back go to the client as opcode 3 or 4.
//
// Run: node gw.js [--tls CERT KEY]
// JSON commands (stdin): {"cmd":"set","ready":bool} (answer READY or not),
//   {"cmd":"close","conn":N}, {"cmd":"closeAll"} (cut connections), {"cmd":"frame","opcode":N,
//   "hex":"..."} (a frame to every open connection), {"cmd":"text","text":
//   "..."}; {"cmd":"refuse","on":bool,"match":"text"} (answer upgrades whose
//   path holds the text, any when none, with 503)
// Prints "LISTENING <port>" once it listens (127.0.0.1 only).
// Events: {"ev":"upgrade","conn","path","host",
//   "ua"}, {"ev":"text","conn","text"}, {"ev":"frame","conn","opcode","len"},
//   {"ev":"closed","conn"}

const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const http = require('http');
const https = require('https');
const { emit, serveCommands } = require('../common/json-commands');

const args = process.argv.slice(2);
const tls = args[0] === '--tls';
const server = tls
  ? https.createServer({ cert: fs.readFileSync(args[1]), key: fs.readFileSync(args[2]) })
  : http.createServer();
server.on('request', (req, res) => {
  res.writeHead(404);
  res.end();
});

let answerReady = true;
let refuse = false;
let refuseMatch = '';
let nextConn = 1;
const conns = new Map();

// RFC 6455 5.2: FIN, opcode, mask bit, length (7, 7+16 or 7+64 bits),
// masking key, payload. The server never masks.
function encodeFrame(opcode, payload) {
  const len = payload.length;
  let head;
  if (len < 126) {
    head = Buffer.alloc(2);
    head[1] = len;
  } else if (len < 65536) {
    head = Buffer.alloc(4);
    head[1] = 126;
    head.writeUInt16BE(len, 2);
  } else {
    head = Buffer.alloc(10);
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  head[0] = 0x80 | opcode;
  return Buffer.concat([head, payload]);
}

// Returns [frame, rest] or null when more bytes are needed.
function decodeFrame(buf) {
  if (buf.length < 2) return null;
  const fin = (buf[0] & 0x80) !== 0;
  const opcode = buf[0] & 0x0f;
  const masked = (buf[1] & 0x80) !== 0;
  let len = buf[1] & 0x7f;
  let off = 2;
  if (len === 126) {
    if (buf.length < 4) return null;
    len = buf.readUInt16BE(2);
    off = 4;
  } else if (len === 127) {
    if (buf.length < 10) return null;
    len = Number(buf.readBigUInt64BE(2));
    off = 10;
  }
  let key = null;
  if (masked) {
    if (buf.length < off + 4) return null;
    key = buf.subarray(off, off + 4);
    off += 4;
  }
  if (buf.length < off + len) return null;
  const payload = Buffer.from(buf.subarray(off, off + len));
  if (key) for (let i = 0; i < payload.length; i++) payload[i] ^= key[i & 3];
  return [{ fin, opcode, masked, payload }, buf.subarray(off + len)];
}

function closeConn(c) {
  if (c.closed) return;
  c.closed = true;
  for (const s of [c.rtp, c.rtcp]) if (s) s.close();
  c.socket.destroy();
  conns.delete(c.id);
  emit({ ev: 'closed', conn: c.id });
}

function onFrame(c, f) {
  if (!f.masked) {
    // RFC 6455 5.1: a client frame must be masked.
    closeConn(c);
    return;
  }
  switch (f.opcode) {
    case 1: {
      const text = f.payload.toString('utf8');
      emit({ ev: 'text', conn: c.id, text });
      const m = /^SETDST (.+):(\d+)$/.exec(text);
      if (m) {
        c.dst = { host: m[1], port: Number(m[2]) };
        const family = c.dst.host.includes(':') ? 'udp6' : 'udp4';
        c.rtp = dgram.createSocket(family);
        c.rtcp = dgram.createSocket(family);
        c.rtp.on('message', (b) => c.open && c.socket.write(encodeFrame(3, b)));
        c.rtcp.on('message', (b) => c.open && c.socket.write(encodeFrame(4, b)));
        c.rtp.on('error', () => {});
        c.rtcp.on('error', () => {});
        if (answerReady) c.socket.write(encodeFrame(1, Buffer.from('READY')));
      }
      break;
    }
    case 3:
    case 4:
      emit({ ev: 'frame', conn: c.id, opcode: f.opcode, len: f.payload.length });
      if (c.dst) {
        const s = f.opcode === 3 ? c.rtp : c.rtcp;
        s.send(f.payload, c.dst.port + (f.opcode === 3 ? 0 : 1), c.dst.host);
      }
      break;
    case 8:
      if (c.open) c.socket.write(encodeFrame(8, f.payload.subarray(0, 2)));
      c.open = false;
      closeConn(c);
      break;
    case 9:
      c.socket.write(encodeFrame(10, f.payload));
      break;
    default:
      emit({ ev: 'frame', conn: c.id, opcode: f.opcode, len: f.payload.length });
  }
}

server.on('upgrade', (req, socket) => {
  socket.on('error', () => {});
  if (refuse && req.url.includes(refuseMatch)) {
    emit({ ev: 'refused', path: req.url });
    socket.end('HTTP/1.1 503 Unavailable\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  const key = req.headers['sec-websocket-key'];
  const accept = crypto.createHash('sha1')
    .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.setNoDelay(true);
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n' +
               `Connection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  const c = { id: nextConn++, socket, open: true, closed: false, buf: Buffer.alloc(0) };
  conns.set(c.id, c);
  emit({ ev: 'upgrade', conn: c.id, path: req.url, host: req.headers.host || '',
         ua: req.headers['user-agent'] || '' });
  socket.on('data', (d) => {
    c.buf = Buffer.concat([c.buf, d]);
    for (;;) {
      const r = decodeFrame(c.buf);
      if (!r) break;
      c.buf = r[1];
      onFrame(c, r[0]);
      if (c.closed) return;
    }
  });
  socket.on('close', () => closeConn(c));
});

serveCommands({
  set(c) {
    if (c.ready !== undefined) answerReady = c.ready;
    return {};
  },
  refuse(c) {
    refuse = !!c.on;
    refuseMatch = c.match || '';
    return {};
  },
  close(c) {
    const conn = conns.get(c.conn);
    if (!conn) throw new Error('no such connection');
    closeConn(conn);
    return {};
  },
  closeAll() {
    for (const c of [...conns.values()]) closeConn(c);
    return {};
  },
  frame(c) {
    for (const conn of conns.values())
      if (conn.open) conn.socket.write(encodeFrame(c.opcode, Buffer.from(c.hex || '', 'hex')));
    return {};
  },
  text(c) {
    for (const conn of conns.values())
      if (conn.open) conn.socket.write(encodeFrame(1, Buffer.from(c.text)));
    return {};
  },
});

server.listen(0, '127.0.0.1', () => process.stdout.write(`LISTENING ${server.address().port}\n`));
