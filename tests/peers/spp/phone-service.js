'use strict';
// The phone service of the scripted soft-phone server (see spp-server.js):
// calls placed and answered by scripted callees, rings and hang-ups on the
// test's (or the demo's) command, the call history, voicemail and recordings
// with their marks and deletes, and the voicemail's sound and transcript
// over HTTP. Written from the soft-phone elements and attributes.

const fs = require('fs');
const path = require('path');

const kTone = fs.readFileSync(path.join(__dirname, 'media', 'voicemail.mp3'));
// Items before this time never count as new on the client.
const kSeedTime = 1767000000;

module.exports = function phoneService(env) {
  // env: sendFrame(session, body), elem(tag, attrs), emit(ev), now() seconds,
  // mediaBase() the server's "http(s)://host:port", setTimeout
  const digits = (n) => String(n || '').replace(/[^0-9]/g, '');
  const later = env.setTimeout || setTimeout;
  let on = false;
  let answerMs = 2000;
  let smsAnswer = false;
  let nextCall = 5001;
  let nextMtime = 1;
  let nextVm = 1;
  const calls = new Map(); // id -> call {id, dir, status, local, remote, remoteName, destination, answered, s}
  let history = []; // history-item attributes, newest first
  let voicemails = []; // voice-mail attributes, newest first
  let recordings = [];
  // The callees scripted by number (digits).
  const callees = {
    15550123: { name: 'Demo Caller', answers: true },
    15550124: { name: '', answers: false },
    15550125: { name: '', refuse: 'pstn-forbiden' },
  };

  const mediaUrl = (name) => `${env.mediaBase()}/media/${name}`;
  const transcriptOf = (id) => `Hello, this is Demo Caller. Please call me back about the demo. (${id})`;

  function callElem(c, reason) {
    const a = { id: c.id, dir: c.dir, status: c.status, local: c.local, remote: c.remote };
    if (c.remoteName) a.remoteName = c.remoteName;
    if (c.destination) a.destination = c.destination;
    if (reason) a.reason = reason;
    return env.elem('call', a);
  }
  function report(c, reason) {
    env.sendFrame(c.s, callElem(c, reason));
    env.emit({ ev: 'call', id: c.id, dir: c.dir, status: c.status, remote: c.remote,
               remoteName: c.remoteName || '', destination: c.destination || '', reason: reason || '' });
  }

  function addHistory(s, item, isNew) {
    const a = { id: item.id, mtime: nextMtime++, new: isNew ? 'yes' : 'no', dir: item.dir,
                local: item.local, remote: item.remote, remoteName: item.remoteName || '',
                status: item.status, destination: item.destination || '', startTime: item.startTime,
                answerMS: item.answerMS || 0, stopMS: item.stopMS || 0 };
    history.unshift(a);
    if (s) env.sendFrame(s, env.elem('history-item', a));
  }
  function addVoicemail(s, caller, callerName, callId) {
    const id = `vm${nextVm++}`;
    const a = { id, new: 'yes', caller, callerName: callerName || '', callId, callTime: env.now(),
                duration: 4, url: mediaUrl(`${id}.mp3`), transcriptStatus: 'done',
                transcriptURL: mediaUrl(`${id}.txt`) };
    voicemails.unshift(a);
    if (s) env.sendFrame(s, env.elem('voice-mail', a));
    env.emit({ ev: 'voicemail', id });
  }

  function finish(c, reason) {
    if (c.status === 'finished') return;
    if (c.timer) clearTimeout(c.timer);
    c.status = 'finished';
    calls.delete(c.id);
    report(c, reason);
    const missed = c.dir === 'in' && !c.answered;
    addHistory(c.s, { id: c.id, dir: c.dir, local: c.local, remote: c.remote, remoteName: c.remoteName,
                      status: c.answered ? 1 : 2, destination: c.destination, startTime: c.startTime },
               missed);
    if (missed && reason === 'hangup') addVoicemail(c.s, c.remote, c.remoteName, c.id);
  }

  function startCall(s, a) {
    const to = digits(a.to);
    const who = callees[to] || { name: '', answers: false };
    const id = String(nextCall++);
    const c = { id, dir: 'out', status: 'new', local: s.phone || digits(a.phone), remote: `+${to}`,
                remoteName: who.name, destination: `cconf:${id}`, answered: false, s,
                startTime: env.now() };
    calls.set(id, c);
    report(c);
    if (who.refuse) {
      c.timer = later(() => finish(c, who.refuse), 200);
      return;
    }
    c.timer = later(() => {
      c.status = 'ringing';
      report(c);
      if (!who.answers) return;
      c.timer = later(() => {
        c.status = 'established';
        c.answered = true;
        report(c);
      }, answerMs);
    }, 300);
  }

  function ring(s, number, name) {
    const id = String(nextCall++);
    const c = { id, dir: 'in', status: 'ringing', local: s.phone || '', remote: number,
                remoteName: name || '', destination: `cconf:${id}`, answered: false, s,
                startTime: env.now() };
    calls.set(id, c);
    report(c);
    return id;
  }

  function serve(s, c) {
    if (!on) return false;
    const a = c.attrs;
    switch (c.tag) {
    case 'start-call': startCall(s, a); return true;
    case 'accept-call': {
      const call = calls.get(String(a.id));
      if (!call) return true;
      call.answered = true;
      call.status = 'established';
      // A "meeting:NUMBER_CODE" destination moves the caller into that
      // meeting: the phone leg joins its conference (the demo puts it
      // there), the client then lets the call go.
      const moved = /^meeting:(.*)$/.exec(a.destination || '');
      if (a.destination) call.destination = a.destination;
      if (moved) call.moved = true;
      report(call);
      if (moved) env.emit({ ev: 'moved', id: call.id, remote: call.remote, remoteName: call.remoteName || '',
                            meeting: moved[1] });
      return true;
    }
    case 'drop-call': case 'detach-call': {
      const call = calls.get(String(a.id));
      if (call) finish(call, c.tag === 'drop-call' ? 'dropped' : 'detached');
      return true;
    }
    case 'history-load': {
      const from = Number(a.from || 0), limit = a.limit === undefined ? 50 : Number(a.limit);
      const page = history.filter((h) => !from || h.mtime < from).slice(0, limit);
      for (const h of page) env.sendFrame(s, env.elem('history-item', h));
      const last = page.length ? page[page.length - 1].mtime : 0;
      env.sendFrame(s, env.elem('history-load-status', { lastMTime: last, count: page.length }));
      return true;
    }
    case 'vmail-load':
      for (const v of voicemails) env.sendFrame(s, env.elem('voice-mail', v));
      env.sendFrame(s, env.elem('vml-end', { count: voicemails.length, mtime: env.now() }));
      return true;
    case 'rec-load':
      for (const r of recordings) env.sendFrame(s, env.elem('recording', r));
      env.sendFrame(s, env.elem('rec-list-end', { count: recordings.length, mtime: env.now() }));
      return true;
    case 'chi-mark-old': {
      const h = history.find((x) => x.id === String(a.callId));
      if (h) { h.new = 'no'; h.mtime = nextMtime++; env.sendFrame(s, env.elem('chi-mark-old', { callId: h.id })); }
      return true;
    }
    case 'chi-delete': {
      const at = history.findIndex((x) => x.id === String(a.callId));
      if (at >= 0) { history.splice(at, 1); env.sendFrame(s, env.elem('chi-delete', { callId: a.callId })); }
      return true;
    }
    case 'chi-clear': {
      const upTo = Number(a.mtime || 0);
      history = history.filter((x) => x.mtime > upTo);
      env.sendFrame(s, env.elem('chi-clear', { mtime: upTo }));
      return true;
    }
    case 'vm-mark-old': {
      const v = voicemails.find((x) => x.id === a.id);
      if (v) { v.new = 'no'; env.sendFrame(s, env.elem('vm-mark-old', { id: v.id })); }
      return true;
    }
    case 'vm-delete': case 'vm-delete-all': {
      const gone = c.tag === 'vm-delete' ? voicemails.filter((x) => x.id === a.id) : voicemails.slice();
      voicemails = voicemails.filter((x) => gone.indexOf(x) < 0);
      for (const v of gone) env.sendFrame(s, env.elem('vm-delete', { id: v.id }));
      return true;
    }
    case 'rec-delete': case 'rec-delete-all': {
      const gone = c.tag === 'rec-delete' ? recordings.filter((x) => x.id === a.id) : recordings.slice();
      recordings = recordings.filter((x) => gone.indexOf(x) < 0);
      for (const r of gone) env.sendFrame(s, env.elem('rec-delete', { id: r.id }));
      return true;
    }
    default:
      return false;
    }
  }

  // A sent SMS answered by its remote (the caller of the conversation).
  function answerSms(s, remote, text, sendSms) {
    if (!on || !smsAnswer) return;
    later(() => sendSms(s, remote, `Got it: ${text}`), 600);
  }

  // The seed: two missed calls in a row from one number, one new voicemail
  // with its transcript, one recording.
  function seed() {
    const t = kSeedTime;
    history = [];
    for (const [id, dt] of [['4001', 0], ['4002', 60]])
      addHistory(null, { id, dir: 'in', local: '15550100', remote: '+15550123', remoteName: 'Demo Caller',
                         status: 2, destination: `cconf:${id}`, startTime: t + dt }, true);
    addHistory(null, { id: '4003', dir: 'out', local: '15550100', remote: '+15550124', remoteName: '',
                       status: 1, destination: 'cconf:4003', startTime: t - 3600, answerMS: 1000,
                       stopMS: 66000 }, false);
    // The list is kept newest first by modification time.
    history.sort((x, y) => y.mtime - x.mtime);
    voicemails = [];
    const id = `vm${nextVm++}`;
    voicemails.push({ id, new: 'yes', caller: '+15550123', callerName: 'Demo Caller', callId: 4002,
                      callTime: t + 60, duration: 4, url: mediaUrl(`${id}.mp3`), transcriptStatus: 'done',
                      transcriptURL: mediaUrl(`${id}.txt`) });
    recordings = [{ id: 'rec1', callId: 4003, remote: '+15550124', remoteName: '', startTime: t - 3600,
                    duration: 4, url: mediaUrl('rec1') }];
  }

  function command(c, s) {
    switch (c.cmd) {
    case 'phone-service':
      on = c.on !== false;
      if (c.answerMs !== undefined) answerMs = Number(c.answerMs);
      if (c.smsAnswer !== undefined) smsAnswer = !!c.smsAnswer;
      if (c.seed) seed();
      return {};
    case 'ring':
      if (!s) return { error: 'no session' };
      return { id: ring(s, String(c.number || ''), String(c.name || '')) };
    case 'hangup': {
      // Without an id: the ringing calls, else every call.
      let list = [...calls.values()].filter((x) => (c.id ? x.id === String(c.id) : x.status === 'ringing' && x.dir === 'in'));
      if (!c.id && !list.length) list = [...calls.values()];
      for (const x of list) finish(x, 'hangup');
      return { ended: list.length };
    }
    case 'phone-state':
      return { calls: [...calls.values()].map((x) => ({ id: x.id, dir: x.dir, status: x.status, remote: x.remote,
                                                         destination: x.destination })),
               history: history.length, voicemails: voicemails.length, recordings: recordings.length };
    default:
      return null;
    }
  }

  // GET /media/<id>.mp3 (or a recording's "<id>.mp3"): the tone;
  // /media/<id>.txt: its transcript.
  function http(req, res) {
    const m = /^\/media\/([A-Za-z0-9_-]+)\.(mp3|txt)$/.exec(req.url.split('?')[0]);
    if (req.method !== 'GET' || !m) return false;
    env.emit({ ev: 'http', path: req.url });
    if (m[2] === 'mp3') {
      res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': kTone.length });
      res.end(kTone);
    } else {
      const body = Buffer.from(transcriptOf(m[1]), 'utf8');
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': body.length });
      res.end(body);
    }
    return true;
  }

  return { serve, command, http, answerSms, isOn: () => on };
};
