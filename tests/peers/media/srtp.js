'use strict';
// SRTP and SRTCP (RFC 3711) for the scripted bridge, on Node's crypto only:
// AES-128 in counter mode with HMAC-SHA1, a key derivation rate of zero, and
// the two suites a call negotiates, AES_CM_128_HMAC_SHA1_80 (10-byte tags)
// and AES_CM_128_HMAC_SHA1_32 (4-byte tags, on RTCP as well as on RTP).
//
// One context is one direction of one master key (16 bytes of key, 14 of
// salt): the bridge opens a client's packets with the client's key and seals
// what it sends that client with a key of its own.

const crypto = require('crypto');

const TAG_LENGTHS = {
  AES_CM_128_HMAC_SHA1_80: 10,
  AES_CM_128_HMAC_SHA1_32: 4,
};

// Session keys (4.3.1): x = label at byte 7 of the salt (r = 0), keystream
// from IV = x * 2^16.
function derive(master, label, length) {
  const key = master.subarray(0, 16);
  const iv = Buffer.alloc(16);
  master.subarray(16, 30).copy(iv, 0);
  iv[7] ^= label;
  return crypto.createCipheriv('aes-128-ctr', key, iv).update(Buffer.alloc(length));
}

function keysFor(master, base) {
  return { enc: derive(master, base, 16), auth: derive(master, base + 1, 20),
           salt: derive(master, base + 2, 14) };
}

// Counter-mode IV (4.1.1): salt * 2^16 XOR SSRC * 2^64 XOR index * 2^16.
function counterIv(salt, ssrc, indexHigh, indexLow) {
  const iv = Buffer.alloc(16);
  salt.copy(iv, 0);
  iv.writeUInt32BE((iv.readUInt32BE(4) ^ ssrc) >>> 0, 4);
  iv.writeUInt16BE(iv.readUInt16BE(8) ^ indexHigh, 8);
  iv.writeUInt32BE((iv.readUInt32BE(10) ^ indexLow) >>> 0, 10);
  return iv;
}

function xorStream(key, iv, data) {
  return crypto.createCipheriv('aes-128-ctr', key, iv).update(data);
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

// The rollover counter a receiver guesses for a sequence number (3.3.1,
// appendix A), from the highest sequence number and counter seen so far.
function guessRoc(state, seq) {
  if (!state) return 0;
  if (state.seq < 0x8000) return seq - state.seq > 0x8000 ? state.roc - 1 : state.roc;
  return state.seq - 0x8000 > seq ? state.roc + 1 : state.roc;
}

// How far an SSRC's packet index, and the SRTCP index a context seals
// with, move between two reports of the context's state: a context given
// the last report (a restarted bridge) guesses the rollover counter as the
// receiver does (within 2^15 of it) and seals RTCP past every index used.
const STATE_STEP = 0x4000;
const RTCP_STEP = 64;

class SrtpContext {
  // master: 30 bytes; suite: one of the names above (80-bit tags by default);
  // onState, when given, hears the state as it moves on: {ssrc, roc, rtpSeq}
  // at an SSRC's first packet and each STATE_STEP of its index, {ssrc,
  // rtcpIndex} (an index not used yet) each RTCP_STEP of its SRTCP index.
  constructor(master, suite, onState) {
    if (!Buffer.isBuffer(master) || master.length !== 30)
      throw new Error('SRTP master key and salt: 30 bytes');
    this.tagLength = TAG_LENGTHS[suite || 'AES_CM_128_HMAC_SHA1_80'];
    if (!this.tagLength) throw new Error(`unknown SRTP suite ${suite}`);
    this.rtp = keysFor(master, 0);
    this.rtcp = keysFor(master, 3);
    this.rocs = new Map();    // SSRC -> {roc, seq}: highest index seen or sent
    this.rtcpIndex = new Map(); // SSRC -> next SRTCP index to send
    this.onState = onState || null;
  }

  advance(ssrc, roc, seq, quiet) {
    const s = this.rocs.get(ssrc);
    if (s && !(roc > s.roc || (roc === s.roc && seq > s.seq))) return;
    this.rocs.set(ssrc, { roc, seq });
    const step = (r, q) => Math.floor((r * 0x10000 + q) / STATE_STEP);
    if (!quiet && this.onState && (!s || step(roc, seq) !== step(s.roc, s.seq)))
      this.onState({ ssrc, roc, rtpSeq: seq });
  }

  // A state reported earlier (by this context or one with the same key):
  // taken where it is ahead of what this context has.
  restore(state) {
    const ssrc = state.ssrc >>> 0;
    if (state.roc !== undefined) this.advance(ssrc, state.roc >>> 0, state.rtpSeq & 0xffff, true);
    if (state.rtcpIndex !== undefined)
      this.rtcpIndex.set(ssrc, Math.max(this.rtcpIndex.get(ssrc) || 0, state.rtcpIndex >>> 0));
  }

  rtpTag(body, roc) {
    const r = Buffer.alloc(4);
    r.writeUInt32BE(roc >>> 0);
    return crypto.createHmac('sha1', this.rtp.auth).update(body).update(r).digest()
      .subarray(0, this.tagLength);
  }

  rtpCipher(buf, hl, roc) {
    const ssrc = buf.readUInt32BE(8);
    const seq = buf.readUInt16BE(2);
    const iv = counterIv(this.rtp.salt, ssrc, (roc >>> 16) & 0xffff,
                         (((roc & 0xffff) << 16) | seq) >>> 0);
    const out = Buffer.from(buf);
    xorStream(this.rtp.enc, iv, buf.subarray(hl)).copy(out, hl);
    return out;
  }

  // The plain RTP packet, or null when no rollover guess verifies.
  unprotectRtp(buf) {
    const hl = rtpHeaderLength(buf.subarray(0, Math.max(0, buf.length - this.tagLength)));
    if (hl < 0) return null;
    const body = buf.subarray(0, buf.length - this.tagLength);
    const tag = buf.subarray(buf.length - this.tagLength);
    const ssrc = buf.readUInt32BE(8);
    const seq = buf.readUInt16BE(2);
    const est = guessRoc(this.rocs.get(ssrc), seq);
    for (const roc of [est, est + 1, est - 1]) {
      if (roc < 0) continue;
      if (!crypto.timingSafeEqual(this.rtpTag(body, roc), tag)) continue;
      this.advance(ssrc, roc, seq);
      return this.rtpCipher(body, hl, roc);
    }
    return null;
  }

  // The packet sealed: the rollover counter follows the sequence numbers of
  // each SSRC the way the receiving end guesses it (the first packet of an
  // SSRC counts from zero).
  protectRtp(plain) {
    const hl = rtpHeaderLength(plain);
    if (hl < 0) throw new Error('not an RTP packet');
    const ssrc = plain.readUInt32BE(8);
    const seq = plain.readUInt16BE(2);
    const roc = Math.max(0, guessRoc(this.rocs.get(ssrc), seq));
    this.advance(ssrc, roc, seq);
    const body = this.rtpCipher(plain, hl, roc);
    return Buffer.concat([body, this.rtpTag(body, roc)]);
  }

  rtcpTag(data) {
    return crypto.createHmac('sha1', this.rtcp.auth).update(data).digest()
      .subarray(0, this.tagLength);
  }

  rtcpCipher(buf, index) {
    const iv = counterIv(this.rtcp.salt, buf.readUInt32BE(4), 0, index);
    const out = Buffer.from(buf);
    xorStream(this.rtcp.enc, iv, buf.subarray(8)).copy(out, 8);
    return out;
  }

  // The plain compound packet (without the SRTCP trailer), or null when the
  // tag does not verify.
  unprotectRtcp(buf) {
    if (buf.length < 8 + 4 + this.tagLength) return null;
    const authed = buf.subarray(0, buf.length - this.tagLength);
    if (!crypto.timingSafeEqual(this.rtcpTag(authed), buf.subarray(authed.length))) return null;
    const word = authed.readUInt32BE(authed.length - 4);
    const packet = authed.subarray(0, authed.length - 4);
    return word & 0x80000000 ? this.rtcpCipher(packet, (word & 0x7fffffff) >>> 0)
                             : Buffer.from(packet);
  }

  // Sealed with the next SRTCP index of its first SSRC, encrypted (E set).
  protectRtcp(plain) {
    if (plain.length < 8) throw new Error('not an RTCP packet');
    const ssrc = plain.readUInt32BE(4);
    const index = this.rtcpIndex.get(ssrc) || 0;
    this.rtcpIndex.set(ssrc, (index + 1) & 0x7fffffff);
    if (this.onState && index % RTCP_STEP === 0)
      this.onState({ ssrc, rtcpIndex: (index + RTCP_STEP) & 0x7fffffff });
    const trailer = Buffer.alloc(4);
    trailer.writeUInt32BE((0x80000000 | index) >>> 0);
    const authed = Buffer.concat([this.rtcpCipher(plain, index), trailer]);
    return Buffer.concat([authed, this.rtcpTag(authed)]);
  }
}

module.exports = { SrtpContext, TAG_LENGTHS, rtpHeaderLength };
