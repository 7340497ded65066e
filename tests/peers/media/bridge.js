'use strict';
// A scripted conference bridge for the media transport tests, on Node's
// dgram, written from the bridge-ping layout (all fields little-endian):
//   0 zero word, 4 session id, 8 RTP key, 12 flags, 16 stream id, 20 time,
//   24 statistics block (recv, sent fail, sent, recv fail, lost: u32 each;
//   RTT min, avg, max, last: u16 each), 52 a second block (80-byte pings).
// A datagram is a ping when it starts with a zero word and is 16, 40, 44, 52
// or 80 bytes long; anything else is media.
//
// Each "pair" is an RTP port P and an RTCP port P+1 on 127.0.0.1 (or on the
// address given). The bridge answers every ping on the path it came on with
// a ping of the same length: the same ids and flags, the time echoed, and its
// own counters for that path (recv counts pings and media; sent counts this
// answer). Media is echoed back on its path, or relayed to another pair's
// client on the same path.
//
// JSON commands (stdin, one a line; see ../common/json-commands.js):
// Pair 1 (127.0.0.1) opens at start: "LISTENING <its RTP port>".
//   {"cmd":"open","host":"127.0.0.1"}   -> {"ev":"ok","pair":N}, then
//                                          {"ev":"opened","seq","pair","port"}
//   {"cmd":"set","pair":N, ...}              behaviour of a pair:
//       "mode":"echo"|"relay"|"sink", "to":M (relay target pair),
//       "ignorePings":bool, "silent":bool (send nothing at all),
//       "drop":n (drop the next n media packets), "dup":bool (send twice),
//       "reorder":bool (hold each media packet until the next one),
//       "lossEvery":n (drop every n-th media packet; 0: none),
//       "srtpKey":"<hex of 30 bytes>" (the sender's SRTP master key and salt,
//       AES_CM_128_HMAC_SHA1_80: media is decrypted to read telephone
//       events), "dtmfPt":n (payload type of telephone events, 101)
//   {"cmd":"send","pair":N,"path":"rtp"|"rtcp","hex":"..."}  raw datagram to
//       the pair's client on that path
//   {"cmd":"stats","pair":N}                 -> counters of the pair
//   {"cmd":"close","pair":N}
// Events (stdout): {"ev":"ping","pair","path","len","sid","key","flags",
//   "stream","time","recv","sentFail","sent","recvFail","lost","rttMin",
//   "rttAvg","rttMax","rttLast", and for 80 bytes "p2p":{...}}
// {"ev":"media","pair","path","len","hex"} (hex of the first 64 bytes)
// {"ev":"dtmf","pair","ssrc","ts","event","end","volume","duration"}: one
//   RFC 4733 event packet received on a pair's RTP path (decrypted first when
//   the pair has a key; packets whose tag does not verify are skipped)
//
// The video dialect on a pair's RTCP path, read from each compound packet
// block by block (RTCP header: V=2, count/subtype/FMT in the low five bits of
// byte 0, type at 1, length in words minus one at 2, big-endian; the sender
// field at 4):
//   receiver report (201): its sender field, whose four bytes carry the
//     client's session id least significant byte first;
//   APP (204) named "ZELQ" at 8, subtype 1, client configuration (every field
//     from offset 16 on little-endian): 14 flows byte, 15 slot count n,
//     16 revision, 20 constant, 24 image-size word, 28 zero, then n slot
//     entries of two words: (slot | session base), (image code << 28 | locked
//     session id);
//   PSFB (206) FMT 1, picture loss indication: media SSRC at 12, big-endian.
// Events: {"ev":"zelq","pair","sid","revision","flows","n","constant",
//   "sizes","zero","mask","slots":[{"slot","ssrc","img","sid"}...]} (mask:
//   the slots whose entry is not all zero; slots lists those entries),
//   {"ev":"pli","pair","sender","media","len"},
//   {"ev":"rtcpError","pair","text"} for a block that does not fit.
// Commands:
//   {"cmd":"flowControl","pair":N,"entries":[b...],"count":n?,"rr":bool?}
//       sends a "ZELQ" subtype 2 block: the entry count (default: the number
//       of entries) and the entry bytes after the name, zero padded to a
//       word, preceded by a receiver report when "rr" is set
//   {"cmd":"pli","pair":N,"ssrc":X,"words":w?}  sends a picture loss
//       indication for media SSRC X (w: its length field, 2 by default; the
//       words past the media SSRC are zero)

const crypto = require('crypto');
const dgram = require('dgram');
const { emit, serveCommands } = require('../common/json-commands');

const pairs = new Map();
let nextId = 1;

function isPing(buf) {
  return [16, 40, 44, 52, 80].includes(buf.length) && buf.readUInt32LE(0) === 0;
}

function u32(buf, off) {
  return off + 4 <= buf.length ? buf.readUInt32LE(off) : 0;
}

function u16(buf, off) {
  return off + 2 <= buf.length ? buf.readUInt16LE(off) : 0;
}

function readStats(buf, off) {
  return {
    recv: u32(buf, off),
    sentFail: u32(buf, off + 4),
    sent: u32(buf, off + 8),
    recvFail: u32(buf, off + 12),
    lost: u32(buf, off + 16),
    rttMin: u16(buf, off + 20),
    rttAvg: u16(buf, off + 22),
    rttMax: u16(buf, off + 24),
    rttLast: u16(buf, off + 26),
  };
}

function makePath(pair, name) {
  return { name, sock: null, client: null, recv: 0, sent: 0, held: null };
}

function sendOn(pair, path, buf, addr) {
  if (pair.silent) return;
  const to = addr || path.client;
  if (!to) return;
  path.sock.send(buf, to.port, to.address);
  path.sent++;
}

// SRTP (RFC 3711) session keys from a master key and salt: AES-CM PRF with
// the label XORed into the salt at byte 7 (key_id = label || r, r = 0).
function srtpKeys(master) {
  const key = master.subarray(0, 16);
  const salt = master.subarray(16, 30);
  const prf = (label, len) => {
    const iv = Buffer.alloc(16);
    salt.copy(iv, 0);
    iv[7] ^= label;
    return crypto.createCipheriv('aes-128-ctr', key, iv).update(Buffer.alloc(len));
  };
  return { enc: prf(0, 16), auth: prf(1, 20), salt: prf(2, 14), rocs: new Map() };
}

function rtpHeaderLength(buf) {
  if (buf.length < 12) return -1;
  let n = 12 + 4 * (buf[0] & 0x0f);
  if (buf[0] & 0x10) {
    if (buf.length < n + 4) return -1;
    n += 4 + 4 * buf.readUInt16BE(n + 2);
  }
  return n <= buf.length ? n : -1;
}

// The plain RTP packet, or null when no rollover guess verifies.
function srtpUnprotect(keys, buf) {
  const tagLen = 10;
  if (buf.length < 12 + tagLen) return null;
  const body = buf.subarray(0, buf.length - tagLen);
  const tag = buf.subarray(buf.length - tagLen);
  const ssrc = buf.readUInt32BE(8);
  const seq = buf.readUInt16BE(2);
  const roc = keys.rocs.get(ssrc) || 0;
  for (const guess of [roc, roc + 1, roc - 1]) {
    if (guess < 0) continue;
    const rocBuf = Buffer.alloc(4);
    rocBuf.writeUInt32BE(guess >>> 0);
    const mac = crypto.createHmac('sha1', keys.auth).update(body).update(rocBuf).digest();
    if (!crypto.timingSafeEqual(mac.subarray(0, tagLen), tag)) continue;
    keys.rocs.set(ssrc, guess);
    const hl = rtpHeaderLength(body);
    if (hl < 0) return null;
    const iv = Buffer.alloc(16);
    keys.salt.copy(iv, 0);
    iv.writeUInt32BE((iv.readUInt32BE(4) ^ ssrc) >>> 0, 4);
    const index = [guess >>> 16, guess & 0xffff, seq];
    for (let i = 0; i < 3; i++) iv.writeUInt16BE(iv.readUInt16BE(8 + 2 * i) ^ index[i], 8 + 2 * i);
    const out = Buffer.from(body);
    crypto.createDecipheriv('aes-128-ctr', keys.enc, iv).update(body.subarray(hl)).copy(out, hl);
    return out;
  }
  return null;
}

function readEvent(pair, buf) {
  const plain = pair.srtp ? srtpUnprotect(pair.srtp, buf) : buf;
  if (!plain) return;
  const hl = rtpHeaderLength(plain);
  if (hl < 0 || (plain[1] & 0x7f) !== pair.dtmfPt || plain.length < hl + 4) return;
  emit({ ev: 'dtmf', pair: pair.id, ssrc: plain.readUInt32BE(8), ts: plain.readUInt32BE(4),
         event: plain[hl], end: (plain[hl + 1] & 0x80) !== 0, volume: plain[hl + 1] & 0x3f,
         duration: plain.readUInt16BE(hl + 2) });
}

function readZelqConfig(pair, sid, block) {
  const u32le = (o) => (o + 4 <= block.length ? block.readUInt32LE(o) : 0);
  const n = block[15];
  const ev = { ev: 'zelq', pair: pair.id, sid, subtype: block[0] & 0x1f, flows: block[14], n,
               revision: u32le(16), constant: u32le(20), sizes: u32le(24), zero: u32le(28),
               zero12: block[12] | block[13], mask: 0, slots: [] };
  for (let i = 0; i < n && 32 + 8 * i + 8 <= block.length; i++) {
    const ssrc = u32le(32 + 8 * i);
    const w = u32le(36 + 8 * i);
    if (ssrc === 0 && w === 0) continue;
    ev.mask |= 1 << i;
    ev.slots.push({ slot: i, ssrc, img: w >>> 28, sid: w & 0x0fffffff });
  }
  ev.mask >>>= 0;
  emit(ev);
}

// One compound RTCP packet of the video dialect; false when it is none.
function readVideoRtcp(pair, buf) {
  let off = 0;
  let sid = null;
  let known = false;
  while (off + 8 <= buf.length) {
    if (buf[off] >> 6 !== 2) return known;
    const type = buf[off + 1];
    const size = (buf.readUInt16BE(off + 2) + 1) * 4;
    if (off + size > buf.length) {
      emit({ ev: 'rtcpError', pair: pair.id, text: 'block size' });
      return known;
    }
    const block = buf.subarray(off, off + size);
    if (type === 201) {
      sid = block.readUInt32LE(4);
      known = true;
    } else if (type === 204 && size >= 32 && block.toString('latin1', 8, 12) === 'ZELQ') {
      readZelqConfig(pair, sid, block);
      known = true;
    } else if (type === 206 && (block[0] & 0x1f) === 1 && size >= 12) {
      emit({ ev: 'pli', pair: pair.id, sender: block.readUInt32BE(4),
             media: block.readUInt32BE(8), len: size });
      known = true;
    }
    off += size;
  }
  return known;
}

function rtcpBlock(type, count, ssrc, payload) {
  const padded = Buffer.alloc(Math.ceil(payload.length / 4) * 4);
  payload.copy(padded);
  const b = Buffer.alloc(8 + padded.length);
  b[0] = 0x80 | (count & 0x1f);
  b[1] = type;
  b.writeUInt16BE(b.length / 4 - 1, 2);
  b.writeUInt32BE(ssrc >>> 0, 4);
  padded.copy(b, 8);
  return b;
}

function onMedia(pair, path, buf) {
  emit({ ev: 'media', pair: pair.id, path: path.name, len: buf.length,
         hex: buf.subarray(0, 64).toString('hex') });
  if (path.name === 'rtp') readEvent(pair, buf);
  else readVideoRtcp(pair, buf);
  if (pair.drop > 0) {
    pair.drop--;
    return;
  }
  pair.mediaCount++;
  if (pair.lossEvery > 0 && pair.mediaCount % pair.lossEvery === 0) return;
  let target = pair;
  if (pair.mode === 'sink') return;
  if (pair.mode === 'relay') {
    target = pairs.get(pair.to);
    if (!target) return;
  }
  const tpath = target[path.name];
  const out = [];
  if (pair.reorder) {
    if (!tpath.held) {
      tpath.held = buf;
      return;
    }
    out.push(buf, tpath.held);
    tpath.held = null;
  } else {
    out.push(buf);
  }
  for (const b of out) {
    sendOn(target, tpath, b);
    if (pair.dup) sendOn(target, tpath, b);
  }
}

function onPing(pair, path, buf) {
  const ev = { ev: 'ping', pair: pair.id, path: path.name, len: buf.length,
               sid: u32(buf, 4), key: u32(buf, 8), flags: u32(buf, 12),
               stream: u32(buf, 16), time: u32(buf, 20), ...readStats(buf, 24) };
  if (buf.length === 80) ev.p2p = readStats(buf, 52);
  emit(ev);
  if (pair.ignorePings) return;
  const answer = Buffer.from(buf);
  // Own counters for this path, this answer included in "sent".
  if (answer.length >= 44) {
    answer.writeUInt32LE(path.recv, 24);
    answer.writeUInt32LE(0, 28);
    answer.writeUInt32LE(path.sent + 1, 32);
    answer.writeUInt32LE(0, 36);
    answer.writeUInt32LE(0, 40);
  }
  if (answer.length >= 52) answer.fill(0, 44, 52);
  sendOn(pair, path, answer);
}

function bindPath(host, port) {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket(host.includes(':') ? 'udp6' : 'udp4');
    s.once('error', reject);
    s.bind(port, host, () => {
      s.removeListener('error', reject);
      s.on('error', () => {});
      resolve(s);
    });
  });
}

async function openPair(host) {
  for (let attempt = 0; attempt < 50; attempt++) {
    const rtp = await bindPath(host, 0);
    const port = rtp.address().port;
    if (port >= 65535) {
      rtp.close();
      continue;
    }
    try {
      const rtcp = await bindPath(host, port + 1);
      return { rtp, rtcp, port };
    } catch (e) {
      rtp.close();
    }
  }
  throw new Error('no free port pair');
}

function attach(pair, path) {
  path.sock.on('message', (buf, rinfo) => {
    path.client = { address: rinfo.address, port: rinfo.port };
    path.recv++;
    if (isPing(buf)) onPing(pair, path, buf);
    else onMedia(pair, path, buf);
  });
}

const pending = [];
function queue(fn) {
  // Opening is asynchronous; answers keep the order of the commands.
  const p = (pending.length ? pending[pending.length - 1] : Promise.resolve()).then(fn);
  pending.push(p);
  p.finally(() => pending.splice(pending.indexOf(p), 1));
}

function addPair(id, rtp, rtcp, port) {
  const pair = { id, port, mode: 'echo', to: 0, ignorePings: false, silent: false, drop: 0,
                 dup: false, reorder: false, lossEvery: 0, mediaCount: 0, srtp: null,
                 dtmfPt: 101 };
  pair.rtp = makePath(pair, 'rtp');
  pair.rtcp = makePath(pair, 'rtcp');
  pair.rtp.sock = rtp;
  pair.rtcp.sock = rtcp;
  attach(pair, pair.rtp);
  attach(pair, pair.rtcp);
  pairs.set(id, pair);
}

serveCommands({
  open(c) {
    const id = nextId++;
    const host = c.host || '127.0.0.1';
    queue(async () => {
      try {
        const { rtp, rtcp, port } = await openPair(host);
        addPair(id, rtp, rtcp, port);
        emit({ ev: 'opened', seq: c.seq, pair: id, port });
      } catch (e) {
        emit({ ev: 'error', seq: c.seq, text: e.message });
      }
    });
    return { pair: id };
  },
  set(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    for (const k of ['mode', 'to', 'ignorePings', 'silent', 'drop', 'dup', 'reorder', 'lossEvery',
                     'dtmfPt'])
      if (c[k] !== undefined) pair[k] = c[k];
    if (c.srtpKey !== undefined) {
      const master = Buffer.from(c.srtpKey, 'hex');
      if (c.srtpKey !== '' && master.length !== 30) throw new Error('srtpKey: 30 bytes');
      pair.srtp = c.srtpKey === '' ? null : srtpKeys(master);
    }
    return {};
  },
  send(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    const path = c.path === 'rtcp' ? pair.rtcp : pair.rtp;
    if (!path.client) throw new Error('no client yet');
    path.sock.send(Buffer.from(c.hex, 'hex'), path.client.port, path.client.address);
    return {};
  },
  flowControl(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    if (!pair.rtcp.client) throw new Error('no client yet');
    const entries = Buffer.from(c.entries || []);
    const count = c.count !== undefined ? c.count : entries.length;
    const app = rtcpBlock(204, 2, 0, Buffer.concat([Buffer.from('ZELQ'), Buffer.from([count]),
                                                    entries]));
    const out = c.rr ? Buffer.concat([rtcpBlock(201, 0, 0, Buffer.alloc(0)), app]) : app;
    sendOn(pair, pair.rtcp, out);
    return { len: out.length };
  },
  pli(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    if (!pair.rtcp.client) throw new Error('no client yet');
    const words = c.words !== undefined ? c.words : 2;
    if (words < 2) throw new Error('words: at least 2');
    const media = Buffer.alloc((words - 1) * 4);
    media.writeUInt32BE(c.ssrc >>> 0);
    const b = rtcpBlock(206, 1, 0, media);
    sendOn(pair, pair.rtcp, b);
    return { len: b.length };
  },
  stats(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    return { rtpRecv: pair.rtp.recv, rtpSent: pair.rtp.sent, rtcpRecv: pair.rtcp.recv,
             rtcpSent: pair.rtcp.sent };
  },
  close(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    pair.rtp.sock.close();
    pair.rtcp.sock.close();
    pairs.delete(c.pair);
    return {};
  },
});
// Pair 1 on 127.0.0.1 from the start; its RTP port is announced.
openPair('127.0.0.1').then(({ rtp, rtcp, port }) => {
  addPair(nextId++, rtp, rtcp, port);
  process.stdout.write(`LISTENING ${port}\n`);
});
