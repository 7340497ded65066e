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
// answer). Media is echoed back on its path, relayed to another pair's
// client on the same path, or forwarded as video (below).
//
// JSON commands (stdin, one a line; see ../common/json-commands.js):
// Pair 1 (127.0.0.1) opens at start: "LISTENING <its RTP port>".
//   {"cmd":"open","host":"127.0.0.1"}   -> {"ev":"ok","pair":N}, then
//                                          {"ev":"opened","seq","pair","port"}
//       ("port":P opens the pair on P and P+1: a restarted bridge's pairs
//       where the calls know them)
//   {"cmd":"set","pair":N, ...}              behaviour of a pair:
//       "mode":"echo"|"relay"|"sink", "to":M (relay target pair),
//       "ignorePings":bool, "silent":bool (send nothing at all),
//       "drop":n (drop the next n media packets), "dup":bool (send twice),
//       "reorder":bool (hold each media packet until the next one),
//       "lossEvery":n (drop every n-th media packet; 0: none),
//       "srtpKey":"<hex of 30 bytes>" (the client's SRTP master key and
//       salt: its RTP is decrypted to read telephone events),
//       "dtmfPt":n (payload type of telephone events, 101),
//       "clockRate":n (Hz of the RTP timestamps the pair's client
//       receives, 8000 unless set: what its jitter is measured in, below),
//       "bridgeKey":"<hex of 30 bytes>" (the bridge's own master key and salt
//       for this client: the pair then ends SRTP, opening RTP and RTCP with
//       srtpKey and dropping what does not open, and sealing everything it
//       sends this client with bridgeKey, its own RTCP included; a key given
//       again unchanged keeps its context, rollover counts and indexes),
//       "suite":"AES_CM_128_HMAC_SHA1_80"|"AES_CM_128_HMAC_SHA1_32" (both
//       keys; the 32-bit tag on RTCP as well),
//       "mode":"video" (below), "sid":n, "primary":sid, "bss":bool,
//       "remb":bool (its client's estimates go to the senders; off by
//       default),
//       "layers":[code...] (the layers a video client that tells no
//       configuration of its own sends, as its configuration would: a
//       sender of the test's own),
//       "clones":[sid...] (sessions a video client's stream stands in for
//       besides its own: a slot locked to one of them takes its layers,
//       under that session id as CSRC; [] takes them away)
//       "speaker":sid (0: none, the default) the audio client's session id:
//       audio relayed between two such pairs carries the speakers as a
//       conference bridge tells them, one contributing source each,
//       (sid << 4 | level), the sender's first, then the receiver's own;
//       the level (0 to 15) follows the size of what each client sends (a
//       voice or a tone needs far more bytes a packet than silence),
//       smoothed over a few packets, and is 0 for a client that sent nothing
//       for 300 ms; only between pairs that end SRTP (with "bridgeKey")
//   {"cmd":"srtpState","pair":N,"dir":"in"|"out","ssrc":X,"roc":R?,"rtpSeq":S?,
//    "rtcpIndex":I?}
//       gives the pair's context for that direction (srtpKey's "in",
//       bridgeKey's "out") a state an "srtpState" event reported, where it
//       is ahead of the context's own: a restarted bridge handed the old
//       one's last reports goes on where it left off
//   {"cmd":"slotSeq","pair":N,"slot":S,"number":Q}
//       a "slotSeq" event of an old bridge: that receiver's slot, once
//       routed here, numbers its packets on from past Q (a restarted bridge
//       given the old one's reports goes on where it left off)
//   {"cmd":"send","pair":N,"path":"rtp"|"rtcp","hex":"...","seal":bool?}
//       raw datagram to the pair's client on that path (sealed with the
//       bridge's key first when "seal" is set)
//   {"cmd":"speakers","pair":N,"speakers":[[sid,level]...],"ssrc":X?,"pt":n?,
//    "plain":bool?}
//       an audio RTP packet to the pair's client carrying one contributing
//       source per speaker, (sid << 4 | level) (sid below 2^28, level 0 to
//       15, at most 15 speakers), payload type n (0 by default) with 160
//       bytes of silence, the pair's own sequence and 8 kHz timestamps;
//       sealed with the bridge's key when the pair has one (unless "plain")
//       -> {"len","rtpSeq"}
//   {"cmd":"stats","pair":N}                 -> counters of the pair
//   {"cmd":"impair","pair":N,"dir":"in"|"out"|"both","path":"rtp"|"rtcp"|
//    "both","net":{...}}
//       a bad network on the pair's paths, "in" from its client to the
//       bridge, "out" from the bridge to its client (both paths and both
//       directions by default); "net" as ./impair.js describes it (random
//       and bursty loss, duplication, rate cap, delay, jitter, spikes,
//       reordering, seeded); null or {} takes it away. Pings pass
//       untouched unless "pings" is set. Applies after "drop"/"lossEvery",
//       which act on media the bridge has read.
//   {"cmd":"impairLog","pair":N,"dir":"in"|"out","path":"rtp"|"rtcp",
//    "since":k?}
//       -> what that direction did, as of atMs (the bridge's monotonic
//       clock in ms, for rates in the bridge's own time): counts (packets,
//       passed, lost, burstLost, rateDropped, duplicated, reordered,
//       delayed, delayMeanMs, delayMaxMs, bytes, transitMeanMs: the mean
//       time a packet took through it (the delays as the timers gave them),
//       transitMinMs: the least (null before one), transitDiffMeanMs: the mean change of that time from one packet out
//       to the next), its
//       settings, and each drop from entry k on as
//       [packet index, RTP sequence number or -1, "loss"|"burst"|"rate"];
//       with "trace" set, "trace" as ./impair.js describes it;
//       for "out" on "rtp", "leaving" as "sendJitter" answers it
//   {"cmd":"sendJitter","pair":N,"reset":bool?}
//       -> the interarrival jitter (RFC 3550) of the RTP the pair sent its
//       client, from the times it left the bridge (after any impairment)
//       and the packets' timestamps at "clockRate": what the client's
//       estimate meets short of its own scheduling. For the source with the
//       most packets since the last reset: clockRate, ssrc, packets,
//       meanMs and maxMs (of |D|), smoothedMs (the running estimate now),
//       smoothedMeanMs, smoothedMinMs, smoothedMaxMs (the estimate since
//       the reset, its value at the reset included), and "beforeOther":
//       those figures as the first packet of another source left after the
//       stream's (what a receiver that measures one source at a time closed
//       its figures with; null until then). "reset" then clears the figures
//       (not the running estimate).
// {"ev":"impairDrop","pair","dir","path","index","seq","why"} for each drop
//   of a direction whose settings ask for "report"
//   {"cmd":"close","pair":N}
// Events (stdout): {"ev":"ping","pair","path","len","sid","key","flags",
//   "stream","time","recv","sentFail","sent","recvFail","lost","rttMin",
//   "rttAvg","rttMax","rttLast", and for 80 bytes "p2p":{...}}
// {"ev":"media","pair","path","len","hex"} (hex of the first 64 bytes)
// {"ev":"srtpState","pair","dir","ssrc","roc","rtpSeq"} at the first packet of
//   an SSRC a keyed pair opens ("in") or seals ("out") and every 2^14 of its
//   packet index after; {"ev":"srtpState","pair","dir":"out","ssrc",
//   "rtcpIndex"} (an SRTCP index not used yet) every 64 RTCP packets sealed
// {"ev":"slotSeq","pair","slot","number"} at a slot's first forwarded packet,
//   at each jump of its numbering and each 256 of its sequence numbers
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
//
// Video forwarding between pairs in mode "video". A client's layer SSRC
// reads, least significant byte first, as (image code << 28 | session id);
// its receiver report and configuration tell its session id too ("sid"
// sets it). For each slot a receiver's last configuration asks for, the
// bridge picks the sender locked into the slot (for an unlocked slot 0 the
// receiver's "primary", else the first other video client) and that
// sender's layer of the slot's image code (else the next lower quality it
// sends, else the nearest higher; code 0: its best). Each packet of that
// layer goes to the receiver with the slot entry's word as SSRC (its bytes
// as the configuration carries them), one CSRC: the sender's session id,
// bit 31 set while the sender's "bss" is on, and sequence numbers of the
// slot's own. A slot that changes sender or layer keeps the old one until
// the new layer starts a VP8 key frame, which the bridge asks for with a
// picture loss indication (at most once a second per layer).
// Flow control follows the configurations: each sender is told in a
// "ZELQ" subtype 2 block (after a receiver report) the flows some slot
// takes from it (entries 0x10 | code, best first) whenever that set
// changes and in answer to each of its configurations.
// A receiver's picture loss indication, full intra request (PSFB FMT 4: its
// first entry's SSRC) or NACK (RTPFB FMT 1) about a slot stream goes to the
// sender with the media SSRC of the layer that feeds the slot (NACK numbers
// turned back into the sender's), the block's own sender field kept, after a receiver
// report from the bridge (sender field 0); its estimate (REMB, PSFB FMT 15),
// when the receiver's pair has "remb" set, goes to that sender for that
// layer, the least of the latest estimates of the slots that take the
// layer.
// Events: {"ev":"route","pair","slot","ssrc","from","sid","layer","code"}
// when a slot starts forwarding a layer; {"ev":"flows","pair","codes",
// "flows"} when a sender's flows change; {"ev":"feedback","kind":"pli"|"fir"|
// "nack","from","media","to","layer","pids"} (to 0: no slot had the SSRC),
// {"ev":"feedback","kind":"remb","from","to","layer","bps"};
// {"ev":"keyRequest","pair","layer"}; {"ev":"srtpError","pair","path",
// "len"} for the first ten packets of a path that did not open. Video RTP
// is not reported packet by packet; "stats" counts it ("videoIn": packets
// forwarded to the pair's client).

const dgram = require('dgram');
const { emit, serveCommands } = require('../common/json-commands');
const { keptPort } = require('../common/kept-port');
const { SrtpContext, rtpHeaderLength } = require('./srtp');
const { Impairment, LeavingJitter } = require('./impair');

const pairs = new Map();
let nextId = 1;
// A slot's numbering as an old bridge reported it ("slotSeq"), by
// "pair:slot": a restarted bridge's route goes on from there, so that the
// receiver's SRTP context and jitter buffer see a few packets lost, not
// its numbering start again (a jump back is taken as replayed packets).
const SLOT_SEQ_STEP = 256;
const restoredSlotSeq = new Map();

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
  return { name, sock: null, client: null, recv: 0, sent: 0, held: null,
           impairIn: null, impairOut: null, leaving: name === 'rtp' ? new LeavingJitter() : null };
}

// A datagram on its way to the path's client, now.
function leave(path, buf, to) {
  if (path.leaving) path.leaving.sent(buf);
  path.sock.send(buf, to.port, to.address);
}

function sendOn(pair, path, buf, addr) {
  if (pair.silent) return;
  const to = addr || path.client;
  if (!to) return;
  path.sent++;
  const imp = path.impairOut;
  if (imp && (imp.s.pings || !isPing(buf))) {
    imp.offer(buf, to);
    return;
  }
  leave(path, buf, to);
}

// The bad network of one direction of a path.
function makeImpairment(pair, path, dir, net) {
  const label = `${dir}:${path.name}`;
  const deliver = dir === 'out'
    ? (b, to) => { if (pairs.get(pair.id) === pair) leave(path, b, to); }
    : (b) => { if (pairs.get(pair.id) === pair) receive(pair, path, b); };
  let imp = null;
  imp = new Impairment(net, label, deliver, (d) => {
    if (imp.s.report) emit({ ev: 'impairDrop', pair: pair.id, dir, path: path.name, ...d });
  });
  return imp;
}

function readEvent(pair, plain) {
  if (!plain) return;
  const hl = rtpHeaderLength(plain);
  if (hl < 0 || (plain[1] & 0x7f) !== pair.dtmfPt || plain.length < hl + 4) return;
  emit({ ev: 'dtmf', pair: pair.id, ssrc: plain.readUInt32BE(8), ts: plain.readUInt32BE(4),
         event: plain[hl], end: (plain[hl + 1] & 0x80) !== 0, volume: plain[hl + 1] & 0x3f,
         duration: plain.readUInt16BE(hl + 2) });
}

// Image-size codes of the three flows, best quality first.
const CODES = [3, 9, 12];

function swap32(v) {
  return (((v & 0xff) << 24) | ((v & 0xff00) << 8) | ((v >>> 8) & 0xff00) | (v >>> 24)) >>> 0;
}

// A sender's layer SSRC as it reads on the wire (big-endian): the word
// (code << 28 | session id) with its bytes reversed.
function layerSsrc(sid, code) {
  return swap32(((code << 28) | (sid & 0x0fffffff)) >>> 0);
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
  if (ev.subtype !== 1) return;
  // The flows the client sends: k of them (both nibbles of byte 14), their
  // codes in bits 0-3, 28-31 and 24-27 of the size word.
  const k = Math.min(3, block[14] & 0x0f);
  const sent = [ev.sizes & 0x0f, (ev.sizes >>> 28) & 0x0f, (ev.sizes >>> 24) & 0x0f].slice(0, k);
  if (sid !== null && sid !== 0) pair.sid = sid & 0x0fffffff;
  pair.config = { revision: ev.revision, codes: sent.filter((c) => CODES.includes(c)),
                  slots: ev.slots };
  if (pair.mode === 'video') {
    const sent = pair.flowsSent;
    recompute();
    // Every configuration is answered with the sender's flows (once): a
    // client forgets them when its path changes.
    if (pair.flowsSent === sent) sendFlows(pair, true);
  }
}

// Feedback of a receiver about one of its slot streams goes to the sender
// layer that feeds the slot, renumbered back for a NACK.
function forwardFeedback(pair, block, kind) {
  if (pair.mode !== 'video' || block.length < 12) return;
  // A full intra request names its media in its first entry (at 12; the
  // media field at 8 is zero).
  const at = kind === 'fir' ? 12 : 8;
  if (block.length < at + 4) return;
  const media = block.readUInt32BE(at);
  let route = null;
  for (const r of pair.routes.values())
    if (swap32(r.word) === media && r.current) route = r;
  if (!route) {
    emit({ ev: 'feedback', kind, from: pair.id, media, to: 0 });
    return;
  }
  const sender = pairs.get(route.current.sender);
  if (!sender || !sender.sid) return;
  const out = Buffer.from(block);
  const layer = layerSsrc(sender.sid, route.current.code);
  out.writeUInt32BE(layer, at);
  const pids = [];
  if (kind === 'nack') {
    for (let o = 12; o + 4 <= out.length; o += 4) {
      const pid = (out.readUInt16BE(o) - route.offset) & 0xffff;
      out.writeUInt16BE(pid, o);
      pids.push(pid);
    }
  }
  sendMedia(sender, sender.rtcp, Buffer.concat([rtcpBlock(201, 0, BRIDGE_SSRC, Buffer.alloc(0)),
                                                out]));
  sender.feedbackSent++;
  emit({ ev: 'feedback', kind, from: pair.id, media, to: sender.id, layer, pids });
}

// A receiver's estimate (REMB) about its slot streams goes to each sender
// whose layer feeds one of them, for that layer: the least of the last
// estimates of the slots (of every receiver) that take the layer.
function forwardRemb(pair, block) {
  if (pair.mode !== 'video' || !pair.remb) return;
  const n = block[16];
  const bps = (block.readUInt32BE(16) & 0x3ffff) * 2 ** (block[17] >> 2);
  const bySender = new Map();
  for (let i = 0; i < n && 20 + 4 * i + 4 <= block.length; i++) {
    const media = block.readUInt32BE(20 + 4 * i);
    for (const r of pair.routes.values()) {
      if (swap32(r.word) !== media || !r.current) continue;
      const sender = pairs.get(r.current.sender);
      if (!sender || !sender.sid) continue;
      const layer = layerSsrc(sender.sid, r.current.code);
      if (!sender.rembs) sender.rembs = new Map();
      if (!sender.rembs.has(layer)) sender.rembs.set(layer, new Map());
      sender.rembs.get(layer).set(`${pair.id}/${r.word}`, bps);
      if (!bySender.has(sender)) bySender.set(sender, new Set());
      bySender.get(sender).add(layer);
    }
  }
  for (const [sender, layers] of bySender) {
    for (const layer of layers) {
      const least = Math.min(...sender.rembs.get(layer).values());
      let exp = 0;
      while (least / 2 ** exp > 0x3ffff) exp++;
      const mantissa = Math.floor(least / 2 ** exp);
      const body = Buffer.alloc(16);
      body.writeUInt32BE(0, 0);
      body.write('REMB', 4, 'latin1');
      body.writeUInt32BE(((1 << 24) | (exp << 18) | mantissa) >>> 0, 8);
      body.writeUInt32BE(layer, 12);
      sendMedia(sender, sender.rtcp, Buffer.concat([rtcpBlock(201, 0, BRIDGE_SSRC, Buffer.alloc(0)),
                                                    rtcpBlock(206, 15, BRIDGE_SSRC, body)]));
      sender.feedbackSent++;
      emit({ ev: 'feedback', kind: 'remb', from: pair.id, to: sender.id, layer, bps: least });
    }
  }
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
    const fmt = block[0] & 0x1f;
    if (type === 201) {
      sid = block.readUInt32LE(4);
      known = true;
    } else if (type === 204 && size >= 32 && block.toString('latin1', 8, 12) === 'ZELQ') {
      readZelqConfig(pair, sid, block);
      known = true;
    } else if (type === 206 && fmt === 1 && size >= 12) {
      emit({ ev: 'pli', pair: pair.id, sender: block.readUInt32BE(4),
             media: block.readUInt32BE(8), len: size });
      forwardFeedback(pair, block, 'pli');
      known = true;
    } else if (type === 206 && fmt === 4 && size >= 20) {
      forwardFeedback(pair, block, 'fir');
      known = true;
    } else if (type === 205 && fmt === 1 && size >= 16) {
      forwardFeedback(pair, block, 'nack');
      known = true;
    } else if (type === 206 && fmt === 15 && size >= 20 &&
               block.toString('latin1', 12, 16) === 'REMB') {
      forwardRemb(pair, block);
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

// The bridge's own sender field in the RTCP it writes.
const BRIDGE_SSRC = 0;

// Sends a packet the bridge means for the client (plain when the pair ends
// SRTP: it is sealed with the bridge's key here).
function sendMedia(pair, path, plain) {
  if (!pair.srtpOut) {
    sendOn(pair, path, plain);
    return;
  }
  sendOn(pair, path, path.name === 'rtp' ? pair.srtpOut.protectRtp(plain)
                                         : pair.srtpOut.protectRtcp(plain));
}

function flowControlBlock(entries, count) {
  return rtcpBlock(204, 2, 0, Buffer.concat([Buffer.from('ZELQ'), Buffer.from([count]),
                                             Buffer.from(entries)]));
}

// The codes a sender's layers are wanted in, best first.
function wantedCodes(sender) {
  const set = new Set();
  for (const r of pairs.values()) {
    if (r.mode !== 'video') continue;
    for (const route of r.routes.values())
      for (const t of [route.current, route.pending])
        if (t && t.sender === sender.id) set.add(t.code);
  }
  return CODES.filter((c) => set.has(c));
}

// Tells a sender which flows to send: when they changed, or always.
function sendFlows(sender, always) {
  const codes = wantedCodes(sender);
  const key = codes.join(',');
  if (!always && key === sender.flowsKey) return;
  // Only a client that told its configuration hears of its flows.
  if (!sender.rtcp.client || !sender.config) return;
  const changed = key !== sender.flowsKey;
  sender.flowsKey = key;
  const entries = codes.map((c) => 0x10 | c);
  sendMedia(sender, sender.rtcp, Buffer.concat([rtcpBlock(201, 0, BRIDGE_SSRC, Buffer.alloc(0)),
                                                flowControlBlock(entries, entries.length)]));
  sender.flowsSent++;
  if (changed) {
    emit({ ev: 'flows', pair: sender.id, codes,
           flows: codes.reduce((m, c) => m | (1 << CODES.indexOf(c)), 0) });
  }
}

// The layer of a sender that best serves a wanted code (0: the best it
// sends): that code, else the next lower quality, else the nearest higher.
function pickCode(sender, img) {
  const have = sender.config ? sender.config.codes : [];
  if (!have.length) return 0;
  if (!img || !CODES.includes(img)) return CODES.find((c) => have.includes(c));
  if (have.includes(img)) return img;
  const at = CODES.indexOf(img);
  const lower = CODES.slice(at + 1).find((c) => have.includes(c));
  if (lower) return lower;
  return CODES.slice(0, at).reverse().find((c) => have.includes(c));
}

// Who a receiver's slot shows: the session locked into it, else for slot 0
// the receiver's chosen primary while it is there, or the first other video
// client.
function pickSender(receiver, entry) {
  const others = [...pairs.values()].filter((p) => p !== receiver && p.mode === 'video' && p.sid);
  if (entry.sid) {
    return others.find((p) => p.sid === entry.sid) ||
           others.find((p) => p.clones.includes(entry.sid)) || null;
  }
  if (entry.slot !== 0) return null;
  return others.find((p) => p.sid === receiver.primary) || others[0] || null;
}

function sameTarget(a, b) {
  return a && b && a.sender === b.sender && a.code === b.code && a.as === b.as;
}

// Whether a slot's target takes a sender's layer (under any of its sessions).
function takes(target, sender, code) {
  return target && target.sender === sender.id && target.code === code;
}

// Asks a sender for a key frame of one layer (at most once a second each).
function requestKeyFrame(sender, code) {
  const now = Date.now();
  const last = sender.keyRequests.get(code) || 0;
  if (now - last < 1000) return;
  sender.keyRequests.set(code, now);
  const media = Buffer.alloc(4);
  media.writeUInt32BE(layerSsrc(sender.sid, code));
  sendMedia(sender, sender.rtcp, Buffer.concat([rtcpBlock(201, 0, BRIDGE_SSRC, Buffer.alloc(0)),
                                                rtcpBlock(206, 1, BRIDGE_SSRC, media)]));
  emit({ ev: 'keyRequest', pair: sender.id, layer: layerSsrc(sender.sid, code) });
}

// Routes every video receiver's requested slots to sender layers; a slot
// that already forwards one stream keeps it until the new layer's key frame.
function recompute() {
  for (const r of pairs.values()) {
    if (r.mode !== 'video' || !r.config) continue;
    const seen = new Set();
    for (const entry of r.config.slots) {
      seen.add(entry.slot);
      let route = r.routes.get(entry.slot);
      if (!route) {
        route = { slot: entry.slot, word: entry.ssrc, current: null, pending: null, offset: 0,
                  lastOut: null, resync: false };
        // Past the last report by at most a step: ahead of what the old
        // bridge sent.
        const kept = restoredSlotSeq.get(`${r.id}:${entry.slot}`);
        if (kept !== undefined) {
          route.lastOut = (kept + SLOT_SEQ_STEP) & 0xffff;
          route.resync = true;
        }
        r.routes.set(entry.slot, route);
      }
      route.word = entry.ssrc;
      // A sender that left frees its slots at once.
      if (route.current && !pairs.has(route.current.sender)) route.current = null;
      if (route.pending && !pairs.has(route.pending.sender)) route.pending = null;
      const sender = pickSender(r, entry);
      const code = sender ? pickCode(sender, entry.img) : 0;
      // The clone the slot shows the sender's stream under (0: the sender's
      // own session).
      const as = sender && entry.sid && sender.clones.includes(entry.sid) ? entry.sid : 0;
      const target = sender && code ? { sender: sender.id, code, as } : null;
      if (!target) {
        route.current = null;
        route.pending = null;
      } else if (!route.current) {
        route.current = target;
        route.pending = null;
        routeEvent(r, route);
      } else if (sameTarget(route.current, target)) {
        route.pending = null;
      } else if (!sameTarget(route.pending, target)) {
        route.pending = target;
        requestKeyFrame(sender, code);
      }
    }
    for (const slot of [...r.routes.keys()]) if (!seen.has(slot)) r.routes.delete(slot);
  }
  for (const p of pairs.values()) if (p.mode === 'video') sendFlows(p, false);
}

function routeEvent(r, route) {
  const s = pairs.get(route.current.sender);
  emit({ ev: 'route', pair: r.id, slot: route.slot, ssrc: swap32(route.word), from: s.id,
         sid: route.current.as || s.sid, layer: layerSsrc(s.sid, route.current.code), code: route.current.code });
}

// Whether a VP8 packet starts a key frame (descriptor of RFC 7741: S set,
// partition 0, then the payload header's inverse key-frame bit clear).
function startsKeyFrame(plain) {
  const hl = rtpHeaderLength(plain);
  if (hl < 0) return false;
  const end = plain.length - (plain[0] & 0x20 ? plain[plain.length - 1] : 0);
  let o = hl;
  if (o >= end) return false;
  const first = plain[o++];
  if (!(first & 0x10) || (first & 0x07) !== 0) return false;
  if (first & 0x80) {
    if (o >= end) return false;
    const x = plain[o++];
    if (x & 0x80) o += o < end && plain[o] & 0x80 ? 2 : 1;
    if (x & 0x40) o++;
    if (x & 0x30) o++;
  }
  return o < end && (plain[o] & 0x01) === 0;
}

// A sender's video packet into every slot it feeds: the slot's SSRC, the
// sender's session id (and the black-screen flag) as the only CSRC, the
// slot's own numbering.
function forwardVideo(sender, plain) {
  const hl = rtpHeaderLength(plain);
  if (hl < 0) return;
  const word = plain.readUInt32LE(8);
  const code = word >>> 28;
  const sid = word & 0x0fffffff;
  if (!sender.sid) {
    sender.sid = sid;
    recompute();
  }
  if (sid !== sender.sid) return;
  const seq = plain.readUInt16BE(2);
  let key = null;
  for (const r of pairs.values()) {
    if (r === sender || r.mode !== 'video') continue;
    for (const route of r.routes.values()) {
      if (takes(route.pending, sender, code)) {
        if (key === null) key = startsKeyFrame(plain);
        if (key) {
          route.current = route.pending;
          route.pending = null;
          route.offset = route.lastOut === null ? 0 : (route.lastOut + 1 - seq) & 0xffff;
          routeEvent(r, route);
          for (const p of pairs.values()) if (p.mode === 'video') sendFlows(p, false);
        } else {
          requestKeyFrame(sender, code);
        }
      }
      if (!takes(route.current, sender, code)) continue;
      if (route.resync) {
        route.offset = (route.lastOut + 1 - seq) & 0xffff;
        route.resync = false;
      }
      const cc = plain[0] & 0x0f;
      const out = Buffer.alloc(plain.length - 4 * cc + 4);
      out[0] = (plain[0] & 0xf0) | 1;
      out[1] = plain[1];
      const outSeq = (seq + route.offset) & 0xffff;
      out.writeUInt16BE(outSeq, 2);
      plain.copy(out, 4, 4, 8);
      out.writeUInt32LE(route.word, 8);
      out.writeUInt32BE(((sender.bss ? 0x80000000 : 0) | (route.current.as || sender.sid)) >>> 0, 12);
      plain.copy(out, 16, 12 + 4 * cc);
      if (route.lastOut === null || (outSeq & (SLOT_SEQ_STEP - 1)) === 0 ||
          ((outSeq - route.lastOut) & 0xffff) !== 1)
        emit({ ev: 'slotSeq', pair: r.id, slot: route.slot, number: outSeq });
      route.lastOut = outSeq;
      sendMedia(r, r.rtp, out);
      r.videoIn++;
    }
  }
}

// A client's speech level from the size of its audio payloads: silence
// takes some 20 bytes a packet, a voice or a tone 60 to 90.
const kSilentBytes = 30;
const kQuietMs = 300;
function hearSpeaker(pair, plain) {
  const hl = rtpHeaderLength(plain);
  if (hl < 0) return;
  const pad = plain[0] & 0x20 ? plain[plain.length - 1] : 0;
  const bytes = Math.max(0, plain.length - hl - pad);
  pair.voiceBytes = pair.voiceBytes === undefined ? bytes : pair.voiceBytes * 0.75 + bytes * 0.25;
  pair.voiceAt = Date.now();
}
function levelOf(pair) {
  if (pair.voiceBytes === undefined || Date.now() - pair.voiceAt > kQuietMs) return 0;
  if (pair.voiceBytes <= kSilentBytes) return 0;
  return Math.min(15, 1 + Math.floor((pair.voiceBytes - kSilentBytes) / 6));
}
// The packet with the two clients' speaker entries as its contributing
// sources (those it had are replaced).
function withSpeakers(plain, from, to) {
  const entries = [from, to].filter((p) => p.speaker)
    .map((p) => ((p.speaker << 4) | levelOf(p)) >>> 0);
  const cc = plain[0] & 0x0f;
  if (12 + 4 * cc > plain.length) return plain;
  const out = Buffer.alloc(plain.length - 4 * cc + 4 * entries.length);
  plain.copy(out, 0, 0, 12);
  out[0] = (plain[0] & 0xf0) | entries.length;
  entries.forEach((v, i) => out.writeUInt32BE(v, 12 + 4 * i));
  plain.copy(out, 12 + 4 * entries.length, 12 + 4 * cc);
  return out;
}

function onMedia(pair, path, buf) {
  // What the bridge reads: opened with the client's key when the pair ends
  // SRTP (a packet that does not open is dropped), else the datagram (and
  // a decrypted copy of RTP for the events).
  let plain = buf;
  let read = buf;
  if (pair.srtpOut) {
    plain = path.name === 'rtp' ? pair.srtpIn.unprotectRtp(buf) : pair.srtpIn.unprotectRtcp(buf);
    if (!plain) {
      pair.srtpFail[path.name]++;
      if (pair.srtpFail[path.name] <= 10)
        emit({ ev: 'srtpError', pair: pair.id, path: path.name, len: buf.length });
      return;
    }
    read = plain;
  } else if (pair.srtpIn && path.name === 'rtp') {
    read = pair.srtpIn.unprotectRtp(buf);
  }
  if (pair.mode !== 'video' || path.name === 'rtcp')
    emit({ ev: 'media', pair: pair.id, path: path.name, len: buf.length,
           hex: (read || buf).subarray(0, 64).toString('hex') });
  if (path.name === 'rtp') readEvent(pair, read);
  else if (read) readVideoRtcp(pair, read);
  if (pair.drop > 0) {
    pair.drop--;
    return;
  }
  pair.mediaCount++;
  if (pair.lossEvery > 0 && pair.mediaCount % pair.lossEvery === 0) return;
  if (pair.mode === 'video') {
    if (path.name === 'rtp') forwardVideo(pair, plain);
    return;
  }
  let target = pair;
  if (pair.mode === 'sink') return;
  if (pair.mode === 'relay') {
    target = pairs.get(pair.to);
    if (!target) return;
  }
  const tpath = target[path.name];
  const out = [];
  // Between two speakers' pairs the audio tells who speaks (where the
  // bridge ends SRTP: it reads and seals what it relays; an end-to-end
  // protected packet cannot be changed).
  if (path.name === 'rtp' && pair.mode === 'relay' && pair.speaker && target.speaker &&
      pair.srtpOut && target.srtpOut) {
    hearSpeaker(pair, plain);
    plain = withSpeakers(plain, pair, target);
  }
  // A pair that ends SRTP gets the packet sealed for it; the others get
  // what came. (A context started afresh counts a stream's rollovers from
  // its first packet, as the client's new context for a new key does; a
  // restarted bridge is given the old one's state instead.)
  if (target.srtpOut) buf = path.name === 'rtp' ? target.srtpOut.protectRtp(plain)
                                                : target.srtpOut.protectRtcp(plain);
  else buf = plain;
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
      // Room for a burst while the bridge is busy (a loaded machine): at
      // 1 MB the system dropped over a thousand of a case's 1500 small
      // packets before the bridge read them, with the machine at load 54.
      try {
        s.setRecvBufferSize(4 << 20);
      } catch (e) {
        // the system's limit stays
      }
      resolve(s);
    });
  });
}

// A pair on the ports asked for (RTP `want`, RTCP the next), or on the
// first free pair of ports.
async function openPair(host, want) {
  if (want) {
    const rtp = await bindPath(host, want);
    try {
      return { rtp, rtcp: await bindPath(host, want + 1), port: want };
    } catch (e) {
      rtp.close();
      throw e;
    }
  }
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

function receive(pair, path, buf) {
  if (isPing(buf)) onPing(pair, path, buf);
  else onMedia(pair, path, buf);
}

function attach(pair, path) {
  path.sock.on('message', (buf, rinfo) => {
    path.client = { address: rinfo.address, port: rinfo.port };
    path.recv++;
    const imp = path.impairIn;
    if (imp && (imp.s.pings || !isPing(buf))) imp.offer(buf);
    else receive(pair, path, buf);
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
                 dup: false, reorder: false, lossEvery: 0, mediaCount: 0, dtmfPt: 101,
                 // SRTP: the client's key opens, the bridge's own seals
                 srtpKey: null, bridgeKey: null, suite: 'AES_CM_128_HMAC_SHA1_80',
                 srtpIn: null, srtpOut: null, srtpFail: { rtp: 0, rtcp: 0 },
                 // video: the client's session id and last configuration,
                 // its slots' routes, the flows last asked of it
                 sid: 0, config: null, routes: new Map(), primary: 0, bss: false,
                 flowsKey: null, flowsSent: 0, feedbackSent: 0, videoIn: 0,
                 keyRequests: new Map(), clones: [], speaker: 0 };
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
    const want = Number(c.port) || 0;
    if (want && (!Number.isInteger(want) || want < 1 || want > 65534)) throw new Error('bad port');
    queue(async () => {
      try {
        const { rtp, rtcp, port } = await openPair(host, want);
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
    if (c.mode !== undefined && !['echo', 'relay', 'sink', 'video'].includes(c.mode))
      throw new Error(`unknown mode ${c.mode}`);
    for (const k of ['srtpKey', 'bridgeKey']) {
      if (c[k] === undefined || c[k] === '') continue;
      if (!/^[0-9a-fA-F]{60}$/.test(c[k])) throw new Error(`${k}: 30 bytes`);
    }
    if (c.speaker !== undefined && !(Number.isInteger(c.speaker) && c.speaker >= 0 &&
                                     c.speaker < 0x10000000))
      throw new Error('speaker: a session id below 2^28');
    const suite = c.suite !== undefined ? c.suite : pair.suite;
    new SrtpContext(Buffer.alloc(30), suite); // throws for an unknown suite
    if (c.clockRate !== undefined &&
        (!Number.isInteger(c.clockRate) || c.clockRate < 1 || c.clockRate > 1000000))
      throw new Error('clockRate: a whole number of Hz');
    for (const k of ['mode', 'to', 'ignorePings', 'silent', 'drop', 'dup', 'reorder', 'lossEvery',
                     'dtmfPt', 'primary', 'bss', 'sid', 'remb', 'speaker'])
      if (c[k] !== undefined) pair[k] = c[k];
    const before = { srtpKey: pair.srtpKey, bridgeKey: pair.bridgeKey, suite: pair.suite };
    pair.suite = suite;
    for (const k of ['srtpKey', 'bridgeKey'])
      if (c[k] !== undefined) pair[k] = c[k] === '' ? null : c[k].toLowerCase();
    if (pair.bridgeKey && !pair.srtpKey) throw new Error('bridgeKey needs the client\'s srtpKey');
    if (c.clockRate !== undefined) pair.rtp.leaving.clockRate = c.clockRate;
    // A new key starts a new context (its rollover and index state too); the
    // same key again (a call's re-invite repeats it) keeps the context, as
    // the client keeps its own: a fresh one would count rollovers from zero
    // again and seal what the client's context no longer opens.
    const ctx = (key, dir) => {
      if (!pair[key]) return null;
      const report = (state) => emit({ ev: 'srtpState', pair: pair.id, dir, ...state });
      return new SrtpContext(Buffer.from(pair[key], 'hex'), pair.suite, report);
    };
    const changed = (key) => pair[key] !== before[key] || pair.suite !== before.suite;
    if (changed('srtpKey')) pair.srtpIn = ctx('srtpKey', 'in');
    if (changed('bridgeKey')) pair.srtpOut = ctx('bridgeKey', 'out');
    if (c.clones !== undefined) {
      if (!Array.isArray(c.clones) ||
          !c.clones.every((x) => Number.isInteger(x) && x > 0 && x < 0x10000000))
        throw new Error('clones: session ids below 2^28');
      pair.clones = c.clones.slice();
    }
    if (c.layers !== undefined) {
      if (!Array.isArray(c.layers) || !c.layers.every((x) => CODES.includes(x)))
        throw new Error(`layers: image codes of ${CODES.join(', ')}`);
      pair.config = { revision: pair.config ? pair.config.revision : 0, codes: c.layers.slice(),
                      slots: pair.config ? pair.config.slots : [] };
    }
    if (['mode', 'primary', 'sid', 'layers', 'clones'].some((k) => c[k] !== undefined)) recompute();
    return {};
  },
  slotSeq(c) {
    if (!Number.isInteger(c.pair) || !Number.isInteger(c.slot) || !Number.isInteger(c.number) ||
        c.number < 0 || c.number > 0xffff)
      throw new Error('pair, slot and number (16 bits): whole numbers');
    restoredSlotSeq.set(`${c.pair}:${c.slot}`, c.number);
    return {};
  },
  srtpState(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    const context = c.dir === 'in' ? pair.srtpIn : c.dir === 'out' ? pair.srtpOut : undefined;
    if (context === undefined) throw new Error('dir: in or out');
    if (!context) throw new Error(`no ${c.dir} key`);
    if (!Number.isInteger(c.ssrc) || c.ssrc < 0 || c.ssrc > 0xffffffff) throw new Error('ssrc: 32 bits');
    const whole = (v, max) => v === undefined || (Number.isInteger(v) && v >= 0 && v <= max);
    if (!whole(c.roc, 0xffffffff) || !whole(c.rtpSeq, 0xffff) || !whole(c.rtcpIndex, 0x7fffffff) ||
        (c.roc === undefined) !== (c.rtpSeq === undefined))
      throw new Error('roc with rtpSeq, rtcpIndex: whole numbers in range');
    context.restore(c);
    return {};
  },
  send(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    const path = c.path === 'rtcp' ? pair.rtcp : pair.rtp;
    if (!path.client) throw new Error('no client yet');
    const b = Buffer.from(c.hex, 'hex');
    if (c.seal) sendMedia(pair, path, b);
    else path.sock.send(b, path.client.port, path.client.address);
    return {};
  },
  speakers(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    if (!pair.rtp.client) throw new Error('no client yet');
    const list = c.speakers;
    if (!Array.isArray(list) || list.length > 15) throw new Error('speakers: up to 15 entries');
    const csrcs = list.map((e) => {
      if (!Array.isArray(e) || e.length !== 2) throw new Error('speakers: [sid, level] entries');
      const [sid, level] = e;
      if (!Number.isInteger(sid) || sid < 0 || sid >= 0x10000000)
        throw new Error('speakers: sid below 2^28');
      if (!Number.isInteger(level) || level < 0 || level > 15)
        throw new Error('speakers: level 0 to 15');
      return ((sid << 4) | level) >>> 0;
    });
    const pt = c.pt !== undefined ? c.pt : 0;
    if (!Number.isInteger(pt) || pt < 0 || pt > 127) throw new Error('pt: 0 to 127');
    const b = Buffer.alloc(12 + 4 * csrcs.length + 160, 0xff);
    b[0] = 0x80 | csrcs.length;
    b[1] = pt;
    pair.speakerSeq = ((pair.speakerSeq || 0) + 1) & 0xffff;
    b.writeUInt16BE(pair.speakerSeq, 2);
    b.writeUInt32BE((pair.speakerSeq * 160) >>> 0, 4);
    b.writeUInt32BE((c.ssrc !== undefined ? c.ssrc : 0x5eaced) >>> 0, 8);
    csrcs.forEach((v, i) => b.writeUInt32BE(v, 12 + 4 * i));
    if (c.plain) sendOn(pair, pair.rtp, b);
    else sendMedia(pair, pair.rtp, b);
    return { len: b.length, rtpSeq: pair.speakerSeq };
  },
  flowControl(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    if (!pair.rtcp.client) throw new Error('no client yet');
    const entries = Buffer.from(c.entries || []);
    const count = c.count !== undefined ? c.count : entries.length;
    const app = flowControlBlock(entries, count);
    const out = c.rr ? Buffer.concat([rtcpBlock(201, 0, 0, Buffer.alloc(0)), app]) : app;
    sendMedia(pair, pair.rtcp, out);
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
    sendMedia(pair, pair.rtcp, b);
    return { len: b.length };
  },
  impair(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    const dirs = { in: ['in'], out: ['out'], both: ['in', 'out'] }[c.dir || 'both'];
    const names = { rtp: ['rtp'], rtcp: ['rtcp'], both: ['rtp', 'rtcp'] }[c.path || 'both'];
    if (!dirs) throw new Error('dir: in, out or both');
    if (!names) throw new Error('path: rtp, rtcp or both');
    const clear = c.net === undefined || c.net === null ||
                  (typeof c.net === 'object' && !Object.keys(c.net).length);
    // Checked before anything changes.
    if (!clear) new Impairment(c.net, 'check', () => {}, () => {}).close();
    for (const name of names) {
      const path = pair[name];
      for (const dir of dirs) {
        const key = dir === 'in' ? 'impairIn' : 'impairOut';
        if (path[key]) path[key].close();
        path[key] = clear ? null : makeImpairment(pair, path, dir, c.net);
      }
    }
    return {};
  },
  impairLog(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    const path = c.path === 'rtcp' ? pair.rtcp : pair.rtp;
    const imp = c.dir === 'out' ? path.impairOut : path.impairIn;
    if (!imp) throw new Error('no impairment there');
    const out = imp.summary(c.since);
    if (c.dir === 'out' && path.leaving) out.leaving = path.leaving.summary();
    return out;
  },
  sendJitter(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    const out = pair.rtp.leaving.summary();
    if (c.reset) pair.rtp.leaving.reset();
    return out;
  },
  stats(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    return { rtpRecv: pair.rtp.recv, rtpSent: pair.rtp.sent, rtcpRecv: pair.rtcp.recv,
             rtcpSent: pair.rtcp.sent, srtpFailRtp: pair.srtpFail.rtp,
             srtpFailRtcp: pair.srtpFail.rtcp, videoIn: pair.videoIn, flowsSent: pair.flowsSent,
             feedbackSent: pair.feedbackSent, sid: pair.sid };
  },
  close(c) {
    const pair = pairs.get(c.pair);
    if (!pair) throw new Error('no such pair');
    for (const path of [pair.rtp, pair.rtcp])
      for (const imp of [path.impairIn, path.impairOut]) if (imp) imp.close();
    pair.rtp.sock.close();
    pair.rtcp.sock.close();
    pairs.delete(c.pair);
    recompute();
    return {};
  },
});
// Pair 1 on 127.0.0.1 from the start; its RTP port is announced.
openPair('127.0.0.1', keptPort()).then(({ rtp, rtcp, port }) => {
  addPair(nextId++, rtp, rtcp, port);
  process.stdout.write(`LISTENING ${port}\n`);
});
