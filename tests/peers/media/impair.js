'use strict';
// A bad network on one direction of one path of a bridge pair: random loss,
// bursty loss (two-state Gilbert-Elliott), duplication, a token-bucket rate
// cap with a bounded queue, one-way delay with uniform jitter and periodic
// spikes, and reordering by depth. Applied in that order.
//
// Every random choice comes from a generator of its own, seeded from the
// setting's seed and the choice's name, and each packet draws the same
// numbers whatever the outcome: packet n of a path meets the same fate on
// every run with the same seed (only the rate cap's drops depend on when
// packets come). Each drop is logged with the packet's index, its RTP
// sequence number and why.
//
// Settings (all optional; JSON numbers):
//   seed          generator seed (default 1)
//   loss          random loss probability, 0..1
//   burst         {loss, meanBurst} average loss and mean burst length in
//                 packets, or {p, r, h, k}: good->bad and bad->good
//                 transition probabilities, loss probability in the bad
//                 (h, default 1) and good (k, default 0) state
//   dup           probability that a packet goes twice
//   rateKbps      token-bucket rate (bits of UDP payload); 0: none
//   bucketBytes   bucket depth (default: 20 ms at the rate, at least 1500)
//   queueMs       queue ahead of the bucket in ms at the rate (default 250);
//                 a packet that does not fit is dropped ("rate")
//   delayMs       fixed one-way delay
//   jitterMs      uniform extra delay in [0, jitterMs]
//   spike         {everyMs, lengthMs, delayMs, jitter, count, startMs}: every
//                 everyMs (first after startMs, default everyMs) for lengthMs
//                 an extra delay of delayMs (jitter true: uniform in
//                 [0, delayMs]); count spikes (0: no end)
//   reorder       probability that a packet is held back ...
//   reorderDepth  ... until this many later packets went first (default 3;
//                 at most 200 ms)
//   pings         also impair the transport's pings (default false)
//   report        emit every drop as an event as well
//   trace         keep, for each packet past the losses, what was decided:
//                 [packet index, RTP sequence number or -1, ms since the
//                 setting when it came, delay given in ms, spike's share of
//                 it in ms] (what the setting did, apart from how late the
//                 machine's timers ran)

const MAX_LOG = 50000;

// Milliseconds with a fraction, monotonic.
const hrMs = () => Number(process.hrtime.bigint()) / 1e6;

// mulberry32: small, fast, and the same on every Node.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function hash(text, seed) {
  let h = (0x811c9dc5 ^ seed) >>> 0;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return h;
}

function num(spec, key, lo, hi, dflt) {
  const v = spec[key];
  if (v === undefined || v === null) return dflt;
  if (typeof v !== 'number' || !Number.isFinite(v) || v < lo || v > hi)
    throw new Error(`${key}: a number from ${lo} to ${hi}`);
  return v;
}

const KEYS = new Set(['seed', 'loss', 'burst', 'dup', 'rateKbps', 'bucketBytes', 'queueMs',
                      'delayMs', 'jitterMs', 'spike', 'reorder', 'reorderDepth', 'pings',
                      'report', 'trace']);

function parse(spec) {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec))
    throw new Error('impairment: an object');
  for (const k of Object.keys(spec)) if (!KEYS.has(k)) throw new Error(`impairment: unknown ${k}`);
  const s = {
    seed: Math.floor(num(spec, 'seed', 0, 4294967295, 1)),
    loss: num(spec, 'loss', 0, 1, 0),
    dup: num(spec, 'dup', 0, 1, 0),
    rateKbps: num(spec, 'rateKbps', 0, 1e7, 0),
    delayMs: num(spec, 'delayMs', 0, 10000, 0),
    jitterMs: num(spec, 'jitterMs', 0, 10000, 0),
    reorder: num(spec, 'reorder', 0, 1, 0),
    reorderDepth: Math.floor(num(spec, 'reorderDepth', 1, 100, 3)),
    queueMs: num(spec, 'queueMs', 0, 10000, 250),
    pings: spec.pings === true,
    report: spec.report === true,
    trace: spec.trace === true,
    burst: null,
    spike: null,
  };
  s.bucketBytes = num(spec, 'bucketBytes', 1, 1e9,
                      Math.max(1500, Math.round((s.rateKbps * 20) / 8)));
  if (spec.burst !== undefined && spec.burst !== null) {
    const b = spec.burst;
    if (typeof b !== 'object') throw new Error('burst: an object');
    if (b.loss !== undefined) {
      const loss = num(b, 'loss', 0, 0.99, 0);
      const mean = num(b, 'meanBurst', 1, 1000, 1);
      // Stationary share of the bad state p / (p + r) equals the loss
      // (every packet of the bad state is lost); bursts last 1 / r.
      const r = 1 / mean;
      s.burst = { p: Math.min(1, (loss * r) / (1 - loss)), r, h: 1, k: 0 };
    } else {
      s.burst = { p: num(b, 'p', 0, 1, 0), r: num(b, 'r', 0, 1, 1), h: num(b, 'h', 0, 1, 1),
                  k: num(b, 'k', 0, 1, 0) };
    }
  }
  if (spec.spike !== undefined && spec.spike !== null) {
    const p = spec.spike;
    if (typeof p !== 'object') throw new Error('spike: an object');
    const everyMs = num(p, 'everyMs', 1, 1e7, 5000);
    s.spike = { everyMs, lengthMs: num(p, 'lengthMs', 0, 1e7, 1000),
                delayMs: num(p, 'delayMs', 0, 10000, 300), jitter: p.jitter === true,
                count: Math.floor(num(p, 'count', 0, 1e9, 0)),
                startMs: num(p, 'startMs', 0, 1e7, everyMs) };
  }
  return s;
}

function rtpSeq(buf) {
  return buf.length >= 12 && buf[0] >> 6 === 2 ? buf.readUInt16BE(2) : -1;
}

// One impaired direction. `deliver(buf, ctx)` puts a packet on its way (ctx
// as offered); `onDrop(entry)` hears of each drop. The label names the
// direction and path and is part of every generator's seed.
class Impairment {
  constructor(spec, label, deliver, onDrop) {
    this.s = parse(spec);
    this.label = label;
    this.deliver = deliver;
    this.onDrop = onDrop;
    const g = (name) => generator(hash(`${label}/${name}`, this.s.seed));
    this.rng = { loss: g('loss'), burst: g('burst'), dup: g('dup'), delay: g('delay'),
                 spike: g('spike'), reorder: g('reorder') };
    this.bad = false;
    this.t0 = Date.now();
    this.index = 0;
    this.counts = { packets: 0, passed: 0, lost: 0, burstLost: 0, rateDropped: 0, duplicated: 0,
                    reordered: 0, delayed: 0, delaySumMs: 0, delayMaxMs: 0, bytes: 0,
                    transitDiffs: 0, transitDiffSumMs: 0, transitSumMs: 0,
                    transitMinMs: null };
    // The time each packet took through here, as the next one out compares
    // it (in the order they leave: what a receiver's jitter estimate sees
    // of this direction).
    this.lastTransitMs = null;
    this.log = [];
    this.trace = [];
    this.tokens = this.s.bucketBytes;
    this.lastRefill = Date.now();
    this.queue = [];
    this.queuedBytes = 0;
    this.timer = null;
    this.held = [];
    this.closed = false;
  }

  drop(i, buf, why) {
    if (this.log.length < MAX_LOG) this.log.push([i, rtpSeq(buf), why]);
    this.onDrop({ index: i, seq: rtpSeq(buf), why, len: buf.length });
  }

  // A packet offered to this direction.
  offer(buf, ctx) {
    const s = this.s;
    const i = this.index++;
    const at = hrMs();
    this.counts.packets++;
    // Every generator moves once (or twice) a packet, whatever happens.
    const uLoss = this.rng.loss();
    const uTrans = this.rng.burst();
    const uBad = this.rng.burst();
    const uDup = this.rng.dup();
    const uJit = this.rng.delay();
    const uSpike = this.rng.spike();
    const uReorder = this.rng.reorder();
    if (s.burst) {
      this.bad = this.bad ? uTrans >= s.burst.r : uTrans < s.burst.p;
      if (uBad < (this.bad ? s.burst.h : s.burst.k)) {
        this.counts.burstLost++;
        this.drop(i, buf, 'burst');
        return;
      }
    }
    if (uLoss < s.loss) {
      this.counts.lost++;
      this.drop(i, buf, 'loss');
      return;
    }
    let delay = s.delayMs + uJit * s.jitterMs;
    let spiked = 0;
    const sinceMs = Date.now() - this.t0;
    if (s.spike) {
      const t = sinceMs - s.spike.startMs;
      if (t >= 0) {
        const n = Math.floor(t / s.spike.everyMs);
        if ((s.spike.count === 0 || n < s.spike.count) && t - n * s.spike.everyMs < s.spike.lengthMs)
          spiked = s.spike.jitter ? uSpike * s.spike.delayMs : s.spike.delayMs;
      }
    }
    delay += spiked;
    if (s.trace && this.trace.length < MAX_LOG) this.trace.push([i, rtpSeq(buf), sinceMs, delay, spiked]);
    const hold = uReorder < s.reorder;
    const copies = uDup < s.dup ? 2 : 1;
    if (copies > 1) this.counts.duplicated++;
    for (let c = 0; c < copies; c++) this.shape({ i, buf, ctx, delay, at, hold: hold && c === 0 });
  }

  refill() {
    const now = Date.now();
    this.tokens = Math.min(this.s.bucketBytes,
                           this.tokens + ((now - this.lastRefill) * this.s.rateKbps) / 8);
    this.lastRefill = now;
  }

  // The rate cap: through the bucket at once, else queued while the queue
  // holds queueMs of the rate, else dropped.
  shape(p) {
    if (!this.s.rateKbps) {
      this.travel(p);
      return;
    }
    this.refill();
    if (!this.queue.length && this.tokens >= p.buf.length) {
      this.tokens -= p.buf.length;
      this.travel(p);
      return;
    }
    if (this.queuedBytes + p.buf.length > (this.s.queueMs * this.s.rateKbps) / 8) {
      this.counts.rateDropped++;
      this.drop(p.i, p.buf, 'rate');
      return;
    }
    this.queue.push(p);
    this.queuedBytes += p.buf.length;
    this.schedule();
  }

  schedule() {
    if (this.timer || !this.queue.length || this.closed) return;
    const need = this.queue[0].buf.length - this.tokens;
    const wait = Math.max(1, Math.ceil((need * 8) / this.s.rateKbps));
    this.timer = setTimeout(() => {
      this.timer = null;
      this.refill();
      while (this.queue.length && this.tokens >= this.queue[0].buf.length) {
        const p = this.queue.shift();
        this.queuedBytes -= p.buf.length;
        this.tokens -= p.buf.length;
        this.travel(p);
      }
      this.schedule();
    }, wait);
  }

  travel(p) {
    if (p.delay > 0) {
      this.counts.delayed++;
      this.counts.delaySumMs += p.delay;
      this.counts.delayMaxMs = Math.max(this.counts.delayMaxMs, p.delay);
      setTimeout(() => this.arrive(p), p.delay);
    } else {
      this.arrive(p);
    }
  }

  // Reordering: a held packet waits for reorderDepth later ones (or at most
  // 200 ms when nothing follows).
  arrive(p) {
    if (this.closed) return;
    if (p.hold) {
      this.counts.reordered++;
      const h = { p, left: this.s.reorderDepth };
      h.timer = setTimeout(() => this.release(h), 200);
      this.held.push(h);
      return;
    }
    this.out(p);
    for (const h of [...this.held]) if (--h.left <= 0) this.release(h);
  }

  release(h) {
    const at = this.held.indexOf(h);
    if (at < 0) return;
    this.held.splice(at, 1);
    clearTimeout(h.timer);
    this.out(h.p);
  }

  out(p) {
    if (this.closed) return;
    this.counts.passed++;
    this.counts.bytes += p.buf.length;
    const transit = hrMs() - p.at;
    this.counts.transitSumMs += transit;
    if (this.counts.transitMinMs === null || transit < this.counts.transitMinMs)
      this.counts.transitMinMs = transit;
    if (this.lastTransitMs !== null) {
      this.counts.transitDiffs++;
      this.counts.transitDiffSumMs += Math.abs(transit - this.lastTransitMs);
    }
    this.lastTransitMs = transit;
    this.deliver(p.buf, p.ctx);
  }

  close() {
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
    for (const h of this.held) clearTimeout(h.timer);
    this.held = [];
    this.queue = [];
  }

  summary(since) {
    const from = Math.max(0, Math.min(this.log.length, since || 0));
    return { label: this.label, settings: this.s, atMs: hrMs(), ...this.counts,
             delayMeanMs: this.counts.delayed ? this.counts.delaySumMs / this.counts.delayed : 0,
             transitMeanMs: this.counts.passed ? this.counts.transitSumMs / this.counts.passed : 0,
             transitDiffMeanMs: this.counts.transitDiffs
               ? this.counts.transitDiffSumMs / this.counts.transitDiffs : 0,
             logged: this.log.length, drops: this.log.slice(from),
             ...(this.s.trace ? { trace: this.trace } : {}) };
  }
}

// The interarrival jitter (RFC 3550, 6.4.1) of the RTP a path sends its
// client, measured as the packets leave: the send times against the
// packets' timestamps at the stream's clock rate. It holds everything the
// receiver meets but its own scheduling: the sender's irregularity, the
// delays and reordering of the way, the bridge's own lateness. Per SSRC, as
// a receiver keeps it (a new source starts afresh); the figures are those
// of the stream with the most packets since the last reset, which keeps
// each stream's running estimate and clears only the sums.
const MAX_STREAMS = 16;

class LeavingJitter {
  constructor() {
    this.clockRate = 8000;
    this.streams = new Map();
    this.lastSsrc = null;
  }

  // A datagram that left toward the client (anything but version 2 RTP with
  // a media payload type is not a packet of a stream).
  sent(buf, atMs) {
    if (buf.length < 12 || buf[0] >> 6 !== 2 || !this.clockRate) return;
    const pt = buf[1] & 0x7f;
    if (pt >= 72 && pt <= 76) return; // RTCP on the RTP path
    const ssrc = buf.readUInt32BE(8);
    const ts = buf.readUInt32BE(4);
    const now = atMs === undefined ? hrMs() : atMs;
    // A receiver that measures one source at a time closes its figures at
    // the first packet of another: the stream's figures then are kept.
    if (this.lastSsrc !== null && this.lastSsrc !== ssrc) {
      const prev = this.streams.get(this.lastSsrc);
      if (prev && !prev.beforeOther) prev.beforeOther = LeavingJitter.figures(prev);
    }
    this.lastSsrc = ssrc;
    let st = this.streams.get(ssrc);
    if (!st) {
      if (this.streams.size >= MAX_STREAMS) {
        let fewest = null;
        for (const v of this.streams.values()) if (!fewest || v.n < fewest.n) fewest = v;
        this.streams.delete(fewest.ssrc);
      }
      st = { ssrc, lastMs: now, lastTs: ts, jitterMs: 0, n: 0, sumMs: 0, maxMs: 0,
             smoothSumMs: 0, smoothMaxMs: 0, smoothMinMs: 0, beforeOther: null };
      this.streams.set(ssrc, st);
      return;
    }
    // The timestamp step as a signed 32-bit difference (wraps and late
    // packets alike).
    const step = (((ts - st.lastTs) | 0) * 1000) / this.clockRate;
    const d = Math.abs(now - st.lastMs - step);
    st.lastMs = now;
    st.lastTs = ts;
    st.jitterMs += (d - st.jitterMs) / 16;
    st.n++;
    st.sumMs += d;
    st.maxMs = Math.max(st.maxMs, d);
    st.smoothSumMs += st.jitterMs;
    st.smoothMaxMs = Math.max(st.smoothMaxMs, st.jitterMs);
    st.smoothMinMs = Math.min(st.smoothMinMs, st.jitterMs);
  }

  reset() {
    for (const st of this.streams.values()) {
      st.n = 0;
      st.sumMs = st.maxMs = st.smoothSumMs = 0;
      st.smoothMinMs = st.smoothMaxMs = st.jitterMs;
    }
  }

  // meanMs, maxMs: of |D| (the mean is what a receiver's average of the
  // transit differences reads); smoothedMs: the running estimate now (what
  // a receiver's report block carries); smoothedMeanMs, smoothedMinMs,
  // smoothedMaxMs: the estimate's mean, least and most since the reset
  // (the least and most count its value at the reset too).
  static figures(st) {
    return { packets: st.n, meanMs: st.n ? st.sumMs / st.n : 0, maxMs: st.maxMs,
             smoothedMs: st.jitterMs, smoothedMeanMs: st.n ? st.smoothSumMs / st.n : st.jitterMs,
             smoothedMinMs: Math.min(st.smoothMinMs, st.jitterMs),
             smoothedMaxMs: Math.max(st.smoothMaxMs, st.jitterMs) };
  }

  // The figures of the stream with the most packets since the reset, and
  // as beforeOther the same as they stood when the first packet of another
  // source left after one of the stream's (null until one did).
  summary() {
    let st = null;
    for (const v of this.streams.values()) if (!st || v.n > st.n) st = v;
    if (!st) return { clockRate: this.clockRate, ssrc: null, packets: 0, meanMs: 0, maxMs: 0,
                      smoothedMs: 0, smoothedMeanMs: 0, smoothedMinMs: 0, smoothedMaxMs: 0,
                      beforeOther: null };
    return { clockRate: this.clockRate, ssrc: st.ssrc, ...LeavingJitter.figures(st),
             beforeOther: st.beforeOther };
  }
}

module.exports = { Impairment, LeavingJitter, parse };
