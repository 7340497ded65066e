'use strict';
// A scripted conference bridge speaking the RT text protocol, written from
// the protocol (commands "WORD id [arguments]", "RESPONSE id result
// [description]" answers, notifications named by their first word; lines
// separated by CR LF; tokens by blanks, a token with blanks or quotes inside
// quotes). It is the one writer of RT text among the peers: rtbridge.js runs
// it on its own with JSON-line control, and the signalling peer can load it
// into its process to carry its messages inside a call.
//
//   const { RtBridge } = require('../rtbridge/bridge');
//   const b = new RtBridge((text) => sendToClient(text));
//   b.configure({ version: '4.0.188', password: 'pw', attendees: 3 });
//   b.join();                   // the join sequence, as far as the gate lets it
//   b.receive(textFromClient);  // every command line is answered under its policy
//
// The bridge has its own clock (milliseconds, moved by advance()); delayed
// answers leave when the clock reaches them.
//
// Several clients in one conference: each client has a bridge of its own
// (its own session, clock and policies), and the bridges that were added to
// one RtConference share it: a session that joins is announced to those
// already there (and hears them in its own join), a notification of the
// conference's state (presenting, attributes, drops, the sessions' media,
// mute, hold, names, roles and rooms) reaches every joined session while
// the RESPONSE goes to the sender only, a chat line reaches the client of
// its addressee, a session that leaves is dropped for the others, and one
// that joins while another presents hears of that broadcast after its join.
//
//   const conf = new RtConference();
//   conf.add(bridgeOfA); conf.add(bridgeOfB);

// The version rule: versions compared as dotted decimal numbers (4.0.19 is
// below 4.0.188, 10.0.1 above both); a part that is not a number compares as
// text; a missing part counts as 0; no version is below every threshold.
function compareVersions(a, b) {
  const x = String(a).split('.');
  const y = String(b).split('.');
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = i < x.length ? x[i] : '0';
    const q = i < y.length ? y[i] : '0';
    let c;
    if (/^[0-9]+$/.test(p) && /^[0-9]+$/.test(q)) {
      const pp = p.replace(/^0+(?=.)/, '');
      const qq = q.replace(/^0+(?=.)/, '');
      c = pp.length !== qq.length ? (pp.length < qq.length ? -1 : 1) : (pp < qq ? -1 : pp > qq ? 1 : 0);
    } else {
      c = p < q ? -1 : p > q ? 1 : 0;
    }
    if (c) return c;
  }
  return 0;
}

function atLeast(version, threshold) {
  return version !== '' && compareVersions(version, threshold) >= 0;
}

// One token: as is when it needs no quotes; in double quotes when it holds
// blanks or quotes, or in apostrophes when it holds a double quote (a text
// with both kinds keeps a backslash before each double quote, which the
// protocol passes on).
function token(text) {
  text = String(text);
  if (text === '') return '""';
  if (!/[ "']/.test(text)) return text;
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `"${text.replace(/"/g, '\\"')}"`;
}

// Tokens of one line as the protocol cuts them: blanks separate, a quoted
// section (double quote or apostrophe, backslash escaping inside) keeps
// blanks; outer quotes of a whole token are removed.
function tokens(line) {
  const out = [];
  let i = 0;
  while (i < line.length) {
    while (i < line.length && line[i] === ' ') i++;
    if (i >= line.length) break;
    let t = '';
    let quote = null;
    for (; i < line.length; i++) {
      const c = line[i];
      if (quote) {
        if (c === '\\' && i + 1 < line.length) { t += c + line[++i]; continue; }
        if (c === quote) quote = null;
        t += c;
      } else {
        if (c === ' ') break;
        if (c === '"' || c === "'") quote = c;
        t += c;
      }
    }
    if (t.length >= 2 && (t[0] === '"' || t[0] === "'") && t[t.length - 1] === t[0]) t = t.slice(1, -1);
    out.push(t);
  }
  return out;
}

// The words whose notifications every session of a shared conference
// hears (the RESPONSE goes to the sender only).
const CONFERENCE_WIDE = new Set(['BROADCAST-PROPOSAL', 'BROADCAST-REJECT', 'BROADCAST-START',
  'ATTRIBUTE-SET', 'DROP', 'SECURE', 'RECORDING', 'VIDEO-PROPOSAL', 'VIDEO-PROPOSAL-GROUP']);

const TRUE = 'True';
const FALSE = 'False';
const flag = (b) => (b ? TRUE : FALSE);

// The fixed people of a small conference: blanks and both quote kinds in
// names, a telephone leg that shares Ann's audio key, a listener in the lobby.
const SAMPLE = [
  { id: 1001, name: "Ann O'Neil", phone: '+15550101', called: '18005550100', role: 'Moderator',
    origin: 'Private', media: 'audio,video:p', audioKey: 11, userId: 70001 },
  { id: 1002, name: 'Bob "Bobby" Smith', phone: '', called: '18005550100', role: 'Speaker',
    origin: 'Foreign', media: 'audio:h(license)', audioKey: 12, muted: true, selfMute: 'Relaxed' },
  { id: 1003, name: '15550101', phone: '+15550101', called: '18005550100', role: 'Listener',
    origin: 'Foreign', media: 'audio', audioKey: 11, inLobby: true },
];

const DEFAULT_ATTRIBUTES = {
  call_announceparticipantcount: 'hpl',
  conference_entrytones: 'on',
  conference_exittones: 'off',
  call_jobcodeonenter: 'off',
  conference_recording: 'auto',
  conference_subconf_policy: 'hp',
  conference_appspecific: '',
  conference_chat_status: 'on',
  conference_show_attendees: 'all',
  conference_chat_policy: 'h7p3l0',
  conference_video_policy: 'hplt',
  conference_ss_policy: 'hp',
  conference_mute_policy: 'h',
  conference_start_wait: '-1',
  conference_start_how: 'moderator',
  conference_stop_wait: '300',
  conference_stop_how: 'last',
  conference_chat_message_private: 'on',
  conference_chat_message_public: 'on',
  conference_chat_message_host: 'on',
  conference_lobby: 'off',
};

class RtBridge {
  // send(text): one message to the client (its lines joined by CR LF).
  // chat({to, line}): a chat line for another attendee (the scripted bridge
  // has only the one client; the line is reported, not sent).
  constructor(send, chat) {
    this.send = send;
    this.chat = chat || (() => {});
    this.clock = 0;
    this.delayed = []; // {due, text}, in order of sending
    this.policies = new Map(); // command word -> policy
    this.configure({});
  }

  // version: '' for none; attendees: a count (0 to 3 take the sample people,
  // more are generated) or a list of people; batch: JOIN lines per message.
  configure(o) {
    this.version = o.version !== undefined ? o.version : (this.version || '');
    this.ownId = o.ownId !== undefined ? Number(o.ownId) : (this.ownId || 2000);
    this.ownName = o.ownName !== undefined ? o.ownName : (this.ownName || 'Me Myself');
    this.ownRole = o.ownRole || this.ownRole || 'Moderator';
    this.password = o.password !== undefined ? o.password : (this.password || '');
    this.passwordFailCode = o.passwordFailCode !== undefined ? Number(o.passwordFailCode) : 1;
    // The own session's media and audio key (a key shared with a phone leg
    // bundles the two), and the reason of the NOTIFY-DROP answering a DROP.
    if (o.ownMedia !== undefined) this.ownMedia = String(o.ownMedia);
    else if (this.ownMedia === undefined) this.ownMedia = 'audio';
    if (o.ownAudioKey !== undefined) this.ownAudioKey = Number(o.ownAudioKey);
    else if (this.ownAudioKey === undefined) this.ownAudioKey = 0;
    // Whether the own session may send video (its JOIN line's proposal flag).
    if (o.ownVideo !== undefined) this.ownVideo = !!o.ownVideo;
    else if (this.ownVideo === undefined) this.ownVideo = false;
    if (o.dropReason !== undefined) this.dropReason = String(o.dropReason);
    else if (this.dropReason === undefined) this.dropReason = 'Normal';
    if (!this.passwords) this.passwords = [];
    this.lobby = o.lobby !== undefined ? !!o.lobby : !!this.lobby;
    // The welcome prompt: when set, the join ends with NOTIFY-ENDOFWELCOME
    // (the prompt played), which the client waits for before its video and
    // screen-sharing media.
    this.welcome = o.welcome !== undefined ? !!o.welcome : !!this.welcome;
    this.batch = Math.max(1, Number(o.batch || this.batch || 1));
    this.conference = Object.assign({ number: 987654321012, id: 4242, locked: false, qa: false,
                                      created: 1766000000 },
                                    this.conference || {}, o.conference || {});
    this.attributes = Object.assign({}, DEFAULT_ATTRIBUTES, this.attributes || {}, o.attributes || {});
    // The bridge's own timer ids, 64-bit decimal texts counting up.
    if (o.timerId !== undefined) this.nextTimerId = BigInt(String(o.timerId));
    else if (this.nextTimerId === undefined) this.nextTimerId = 42n;
    if (!this.timers) this.timers = new Map(); // id text -> {due, line}
    // Recording storage ('' fine, 'low', 'quota'), dial-out states and ids.
    if (o.recordingStorage !== undefined) this.recordingStorage = String(o.recordingStorage);
    else if (this.recordingStorage === undefined) this.recordingStorage = '';
    if (o.dialoutStates !== undefined) this.dialoutStates = o.dialoutStates.map(String);
    else if (!this.dialoutStates) this.dialoutStates = ['RINGING', 'ANSWER'];
    if (o.dialoutId !== undefined) this.nextDialoutId = Number(o.dialoutId);
    else if (this.nextDialoutId === undefined) this.nextDialoutId = 30000;
    if (!this.dialouts) this.dialouts = [];
    // Soft-phone recording quota ('' fine, 'warning', 'reject').
    if (o.spcQuota !== undefined) this.spcQuota = String(o.spcQuota);
    else if (this.spcQuota === undefined) this.spcQuota = '';
    if (!this.spcStarts) this.spcStarts = [];
    // The players: the recording's duration (seconds), the URLs received.
    if (!this.rp) this.rp = { open: false, playing: false, position: 0, nextTick: 0, duration: 600 };
    if (o.recordingDuration !== undefined) this.rp.duration = Number(o.recordingDuration);
    if (!this.rpUrls) this.rpUrls = [];
    if (!this.ppUrls) this.ppUrls = [];
    if (o.attendees !== undefined) this.people = RtBridge.people(o.attendees);
    else if (!this.people) this.people = RtBridge.people(3);
    this.state = 'idle';
  }

  static people(spec) {
    if (Array.isArray(spec)) return spec.map((p) => Object.assign({}, p));
    const n = Number(spec);
    if (n <= SAMPLE.length) return SAMPLE.slice(0, n).map((p) => Object.assign({}, p));
    const out = [];
    for (let i = 0; i < n; i++) {
      out.push({ id: 10000 + i, name: `Guest ${String(i).padStart(4, '0')}`,
                 phone: i % 10 === 0 ? `+1555${String(i).padStart(7, '0')}` : '',
                 called: '18005550100', role: ['Speaker', 'Listener', 'Moderator', 'Team'][i % 4],
                 origin: i % 3 === 0 ? 'Private' : 'Foreign', media: i % 2 ? 'audio' : 'audio,video',
                 audioKey: 100 + i - (i % 2 ? 1 : 0), muted: i % 5 === 0 });
    }
    return out;
  }

  // The JOIN line of one session; bridges at "4.0.188" and above add the
  // lobby flag (and tags when the person has them).
  joinLine(p, created) {
    const t = ['NOTIFY-JOIN', p.id, token(p.media || ''), p.origin || 'Private', p.audioKey || 0,
               p.role || 'Speaker', p.selfMute || FALSE, p.moderatorMute || FALSE, p.qaMute || FALSE,
               flag(p.muted), flag(p.selfHold), flag(p.moderatorHold), flag(p.hold),
               flag(p.videoProposal), created, token(p.called || ''), token(p.phone || ''),
               token(p.name || ''), '""', '""', p.userId || 0];
    if (atLeast(this.version, '4.0.188')) {
      t.push(flag(p.inLobby));
      if (p.tags !== undefined) t.push(p.tags);
    }
    return t.join(' ');
  }

  message(lines) {
    this.send(lines.join('\r\n'));
  }

  join() {
    if (this.password) {
      this.state = 'password';
      this.message(['PASSWORD-REQUIRED']);
      return;
    }
    this.joinRest();
  }

  joinRest() {
    this.state = 'joined';
    if (this.version) this.message([`NOTIFY-VERSION ${this.version}`]);
    const c = this.conference;
    this.message([`NOTIFY-CONFERENCE ${c.number} ${c.id} ${flag(c.locked)} ${FALSE} ${flag(c.qa)} ${c.created}`]);
    const lines = this.people.concat(this.others()).map((p, i) => this.joinLine(p, c.created + 1 + i));
    for (let i = 0; i < lines.length; i += this.batch) this.message(lines.slice(i, i + this.batch));
    this.message([this.joinLine(this.selfRecord(), c.created + 1 + lines.length)]);
    this.message(['NOTIFY-ENDOFJOINING']);
    if (this.welcome) this.message(['NOTIFY-ENDOFWELCOME']);
    if (this.shared) {
      // Those already there hear the newcomer.
      for (const b of this.shared.joined())
        if (b !== this) b.message([b.joinLine(this.selfRecord(), c.created + 1 + lines.length)]);
      // A session that joins (or comes back) while another presents hears
      // of the broadcast under way, as those there heard of it at its start.
      const p = this.shared.presenter;
      if (p && p !== this.ownId && this.shared.member(p))
        this.message([`NOTIFY-BROADCAST-START ${p} screensharing`]);
    }
  }

  // policy: {code, description, delay (ms), never, once (a code for the
  // first answer only)}; an empty object restores the default (0 at once).
  setPolicy(word, policy) {
    this.policies.set(word, Object.assign({}, policy));
  }

  // Returns the code answered (null when the policy never answers); a
  // default code and description apply when the policy sets none.
  answer(word, id, extra, defaultCode, defaultDescription) {
    const p = this.policies.get(word) || {};
    if (p.never) return null;
    let code = p.code !== undefined ? Number(p.code) : (defaultCode !== undefined ? defaultCode : 0);
    if (p.once !== undefined && p.once !== null) {
      code = Number(p.once);
      p.once = null;
    }
    let text = `RESPONSE ${id} ${code}`;
    const fallback = typeof defaultDescription === 'function' ? defaultDescription(code) : defaultDescription;
    const description = p.description !== undefined ? p.description : fallback;
    if (description) text += ` ${token(description)}`;
    const wide = this.shared && CONFERENCE_WIDE.has(word) && code === 0 && extra ? extra : null;
    const lines = [text].concat(code === 0 && extra && !wide ? extra : []);
    const delay = Number(p.delay || 0);
    if (delay > 0) {
      this.delayed.push({ due: this.clock + delay, lines, wide });
    } else {
      this.message(lines);
      if (wide) this.shared.announce(wide);
    }
    return code;
  }

  // Everyone in the conference, the own session included.
  everyone() {
    return this.people.concat(this.others(), [this.selfRecord()]);
  }

  // The own session as the others of a shared conference see it.
  selfRecord() {
    return Object.assign({ id: this.ownId, name: this.ownName, role: this.ownRole, origin: 'Private',
                           media: this.ownMedia, audioKey: this.ownAudioKey, inLobby: this.lobby,
                           videoProposal: this.ownVideo, called: '', phone: '', room: this.ownRoom },
                         this.ownState || {});
  }

  // The other joined sessions of a shared conference.
  others() {
    if (!this.shared) return [];
    return this.shared.joined().filter((b) => b !== this).map((b) => b.selfRecord());
  }

  // Where presenting is arbitrated: the shared conference, else this bridge.
  arbiter() {
    return this.shared || this;
  }

  // The own session's media changed (the signalling saw a new offer): once
  // joined, every session of the conference hears NOTIFY-SET_MEDIA. In a
  // shared conference a session that starts sending its screen is the
  // presenter from then on (NOTIFY-BROADCAST-START), and one that stops
  // being it ends its broadcast (NOTIFY-BROADCAST-REJECT ... Normal).
  setOwnMedia(media) {
    if (media === this.ownMedia) return;
    const presenting = (m) => /(^|,)screensharing:p\b/.test(m || '');
    const was = presenting(this.ownMedia);
    const now = presenting(media);
    this.ownMedia = media;
    if (this.state !== 'joined') return;
    const line = `NOTIFY-SET_MEDIA ${this.ownId} ${token(media)}`;
    if (!this.shared) {
      this.message([line]);
      return;
    }
    this.shared.announce([line]);
    if (now && !was && this.shared.presenter !== this.ownId) {
      this.shared.presenter = this.ownId;
      this.shared.announce([`NOTIFY-BROADCAST-START ${this.ownId} screensharing`]);
    } else if (was && !now && this.shared.presenter === this.ownId) {
      this.shared.presenter = 0;
      this.shared.announce([`NOTIFY-BROADCAST-REJECT ${this.ownId} screensharing Normal`]);
    }
  }

  // The sessions a CHAT-SEND target names: a session id, "SC:" and a room,
  // or a comma-separated role list; never the sender itself.
  addressees(target) {
    const all = this.everyone().filter((p) => Number(p.id) !== this.ownId);
    if (/^SC:-?[0-9]+$/.test(target)) {
      const room = Number(target.slice(3));
      return all.filter((p) => (p.room === undefined ? -1 : Number(p.room)) === room);
    }
    if (/^[0-9]+$/.test(target)) return all.filter((p) => String(p.id) === target);
    const roles = target.split(',');
    return all.filter((p) => roles.includes(p.role || 'Speaker'));
  }

  // CHAT-SEND id target text: answered under its policy; when accepted each
  // addressee gets "CHAT-MSG sender type text" (reported through chat()).
  chatSend(t) {
    const id = t[1] || '0';
    const target = t[2] || '';
    const text = t[3] || '';
    const to = t.length >= 4 ? this.addressees(target) : [];
    // A private message to nobody the bridge knows, or a line without text,
    // is refused; a room or roles without anyone in them are not.
    const refused = t.length < 4 || (/^[0-9]+$/.test(target) && to.length === 0);
    const code = this.answer('CHAT-SEND', id, null, refused ? 3 : undefined,
                             refused ? 'No addressee' : undefined);
    if (code !== 0) return;
    const type = /^SC:/.test(target) ? 'BroadcastSC' : /^[0-9]+$/.test(target) ? 'Private' : 'Broadcast';
    for (const p of to) {
      const line = `CHAT-MSG ${this.ownId} ${type} ${text}`;
      const member = this.shared ? this.shared.member(p.id) : null;
      if (member) member.message([line]);
      else this.chat({ to: p.id, line });
    }
  }

  // SET-TIMER id delay action [parameters]: the answer carries the bridge's
  // timer id; every session hears NOTIFY-SET-TIMER, and NOTIFY-EXEC-TIMER
  // when the bridge's clock reaches the delay (seconds).
  setTimer(t) {
    const id = t[1] || '0';
    const delay = t[2];
    if (t.length < 4 || !/^[0-9]+$/.test(delay || '')) {
      this.answer('SET-TIMER', id, null, 4, 'Bad timer');
      return;
    }
    const timer = String(this.nextTimerId);
    const code = this.answer('SET-TIMER', id, [`NOTIFY-SET-TIMER ${timer} ${t.slice(2).join(' ')}`], undefined,
                             (c) => (c === 0 ? timer : undefined));
    if (code !== 0) return;
    // Ids stay within 64 bits (0 is never one).
    this.nextTimerId = this.nextTimerId >= 18446744073709551615n ? 1n : this.nextTimerId + 1n;
    this.timers.set(timer, { due: this.clock + Number(delay) * 1000 });
  }

  // DELETE-TIMER id timer: a known timer goes (NOTIFY-DELETE-TIMER); an
  // unknown one is refused.
  deleteTimer(t) {
    const id = t[1] || '0';
    const timer = t[2] || '';
    if (!this.timers.has(timer)) {
      this.answer('DELETE-TIMER', id, null, 1, 'No such timer');
      return;
    }
    const code = this.answer('DELETE-TIMER', id, [`NOTIFY-DELETE-TIMER ${timer}`]);
    if (code === 0) this.timers.delete(timer);
  }

  // VIDEO-PROPOSAL id session flag, VIDEO-PROPOSAL-GROUP id flag role: the
  // sessions concerned hear NOTIFY-VIDEO-PROPOSAL; VIDEO-REJECT id: answered.
  videoProposal(t) {
    const id = t[1] || '0';
    const session = t[2];
    const flagText = t[3] === TRUE ? TRUE : FALSE;
    const known = this.everyone().some((p) => String(p.id) === session);
    if (!known) {
      this.answer('VIDEO-PROPOSAL', id, null, 2, 'Unknown session');
      return;
    }
    this.answer('VIDEO-PROPOSAL', id, [`NOTIFY-VIDEO-PROPOSAL ${session} ${flagText}`]);
  }

  videoProposalGroup(t) {
    const id = t[1] || '0';
    const flagText = t[2] === TRUE ? TRUE : FALSE;
    const role = t[3] === 'Moderator' ? 'Moderator' : 'Speaker';
    const lines = this.everyone().filter((p) => (p.role || 'Speaker') === role)
                      .map((p) => `NOTIFY-VIDEO-PROPOSAL ${p.id} ${flagText}`);
    this.answer('VIDEO-PROPOSAL-GROUP', id, lines);
  }

  knownSession(id) {
    return this.everyone().some((p) => Number(p.id) === Number(id));
  }

  // Presenting is arbitrated here: a proposal, rejection or start names a
  // session of the conference ("WORD id target media [rest]"); an unknown
  // one is refused (2), a revocation from a session that is not a moderator
  // too (3); an accepted one is answered, then announced with the same
  // media and the rest of the line.
  broadcastCheck(word, t) {
    const id = t[1] || '0';
    if (!/^[0-9]+$/.test(t[2] || '') || !this.knownSession(t[2])) {
      this.answer(word, id, null, 2, 'Unknown session');
      return null;
    }
    return { id, target: Number(t[2]), rest: t.slice(3).join(' ') };
  }

  broadcastProposal(t) {
    const c = this.broadcastCheck('BROADCAST-PROPOSAL', t);
    if (!c) return;
    const code = this.answer('BROADCAST-PROPOSAL', c.id, [`NOTIFY-BROADCAST-PROPOSAL ${c.target} ${c.rest}`]);
    if (code === 0) this.arbiter().proposed = c.target;
  }

  broadcastReject(t) {
    const c = this.broadcastCheck('BROADCAST-REJECT', t);
    if (!c) return;
    const reason = t[4] || '';
    if (reason === 'Revoke' && this.ownRole !== 'Moderator') {
      this.answer('BROADCAST-REJECT', c.id, null, 3, 'Not a moderator');
      return;
    }
    const code = this.answer('BROADCAST-REJECT', c.id, [`NOTIFY-BROADCAST-REJECT ${c.target} ${c.rest}`]);
    if (code !== 0) return;
    const a = this.arbiter();
    if (a.proposed === c.target) a.proposed = 0;
    if (a.presenter === c.target) a.presenter = 0;
  }

  broadcastStart(t) {
    const c = this.broadcastCheck('BROADCAST-START', t);
    if (!c) return;
    const code = this.answer('BROADCAST-START', c.id, [`NOTIFY-BROADCAST-START ${c.target} ${c.rest}`]);
    if (code !== 0) return;
    this.arbiter().presenter = c.target;
    this.arbiter().proposed = 0;
  }

  // The record of a session of a shared conference whose state a command
  // changes: a client's own (kept on its bridge, which its join line and
  // the others' join lines read) or one of the configured people.
  sessionState(id) {
    const member = this.shared.members.find((b) => b.ownId === Number(id));
    if (member) {
      if (!member.ownState) member.ownState = {};
      return member.ownState;
    }
    return this.people.find((p) => Number(p.id) === Number(id)) || null;
  }

  // Attendee control in a shared conference, answered to the sender and
  // announced to every session: MUTE and MUTE-SELF (id policy session
  // [novoice]: NOTIFY-MUTE self moderator qa muted session), HOLD and
  // HOLD-SELF (id True|False session [novoice]: NOTIFY-HOLD self moderator
  // hold session), SET-ROLE (id session role: NOTIFY-SET_ROLE), SET-CUSTOMNAME
  // (id session '"name"[ <sip: ...>]': NOTIFY-SET_CUSTOMNAME session name),
  // SUBCONFERENCE (id session Attach room | Detach:
  // NOTIFY-SUBCONFERENCE-ENTER session room, NOTIFY-SUBCONFERENCE-LEAVE
  // session). An unknown session is refused (2). Returns false for other
  // words.
  attendeeCommand(word, t) {
    const words = ['MUTE', 'MUTE-SELF', 'HOLD', 'HOLD-SELF', 'SET-ROLE', 'SET-CUSTOMNAME', 'SUBCONFERENCE'];
    if (!words.includes(word)) return false;
    const id = t[1] || '0';
    const byTarget = word === 'MUTE' || word === 'MUTE-SELF' || word === 'HOLD' || word === 'HOLD-SELF';
    const session = byTarget ? t[3] : t[2];
    const s = /^[0-9]+$/.test(session || '') ? this.sessionState(session) : null;
    if (!s) {
      this.answer(word, id, null, 2, 'Unknown session');
      return true;
    }
    let line;
    if (word === 'MUTE' || word === 'MUTE-SELF') {
      if (word === 'MUTE') s.moderatorMute = t[2] || FALSE;
      else s.selfMute = t[2] || FALSE;
      s.muted = (s.selfMute || FALSE) !== FALSE || (s.moderatorMute || FALSE) !== FALSE;
      line = `NOTIFY-MUTE ${s.selfMute || FALSE} ${s.moderatorMute || FALSE} ${s.qaMute || FALSE} ` +
             `${flag(s.muted)} ${session}`;
    } else if (word === 'HOLD' || word === 'HOLD-SELF') {
      if (word === 'HOLD') s.moderatorHold = t[2] === TRUE;
      else s.selfHold = t[2] === TRUE;
      s.hold = !!s.selfHold || !!s.moderatorHold;
      line = `NOTIFY-HOLD ${flag(s.selfHold)} ${flag(s.moderatorHold)} ${flag(s.hold)} ${session}`;
    } else if (word === 'SET-ROLE') {
      s.role = t[3] || 'Speaker';
      line = `NOTIFY-SET_ROLE ${session} ${s.role}`;
    } else if (word === 'SET-CUSTOMNAME') {
      const m = /^"([^"]*)"/.exec(t[3] || '');
      s.name = m ? m[1] : (t[3] || '');
      line = `NOTIFY-SET_CUSTOMNAME ${session} ${token(s.name)}`;
    } else if (t[3] === 'Attach' && /^-?[0-9]+$/.test(t[4] || '')) {
      s.room = Number(t[4]);
      line = `NOTIFY-SUBCONFERENCE-ENTER ${session} ${s.room}`;
    } else if (t[3] === 'Detach') {
      delete s.room;
      line = `NOTIFY-SUBCONFERENCE-LEAVE ${session}`;
    } else {
      this.answer(word, id, null, 4, 'Bad room');
      return true;
    }
    const code = this.answer(word, id);
    if (code === 0) this.shared.announce([line]);
    return true;
  }

  // The host's commands on groups and the meeting's modes, answered to the
  // sender and heard by every session (NOTIFY lines as the bridge writes
  // them): MUTE-GROUP (id policy role: the role's sessions take the
  // policy as their moderator mute, NOTIFY-GROUP then NOTIFY-MUTE each),
  // HOLD-GROUP (id True|False role: NOTIFY-GROUP, NOTIFY-HOLD each),
  // LOBBY-MODE (id off|wait|reject|team: NOTIFY-LOBBY-MODE), LOBBY-ADMIT and
  // LOBBY-REJECT (id session, one waiting in the lobby: NOTIFY-LOBBY-ADMIT,
  // or NOTIFY-LOBBY-REJECT and its drop), QA-MODE (id True|False:
  // NOTIFY-QA_MODE), QA-REQUEST and QA-TALK (id session True|False),
  // QA-TALK-NEXT (the first raised hand talks) and QA-CLEAR-QUEUE (every
  // hand down): NOTIFY-QA_STATUS session request talk; SET-DIALEMOJI (id
  // session code: NOTIFY-DIALEMOJI session:code). Returns false for other
  // words.
  groupCommand(word, t) {
    const words = ['MUTE-GROUP', 'HOLD-GROUP', 'LOBBY-MODE', 'LOBBY-ADMIT', 'LOBBY-REJECT', 'QA-MODE',
                   'QA-REQUEST', 'QA-TALK', 'QA-TALK-NEXT', 'QA-CLEAR-QUEUE', 'SET-DIALEMOJI'];
    if (!words.includes(word)) return false;
    const id = t[1] || '0';
    const announce = (lines) => (this.shared ? this.shared.announce(lines) : this.message(lines));
    const done = (lines) => { if (this.answer(word, id) === 0 && lines.length) announce(lines); };
    const refuse = (code, why) => this.answer(word, id, null, code, why);
    const state = (session) => {
      if (!/^[0-9]+$/.test(session || '')) return null;
      if (this.shared) return this.sessionState(session);
      if (Number(session) === this.ownId) return (this.ownState = this.ownState || {});
      return this.people.find((p) => Number(p.id) === Number(session)) || null;
    };
    // Every session with its state record, the own one included.
    const sessions = () => this.everyone().map((p) => ({ id: Number(p.id), role: p.role || 'Speaker',
                                                         s: state(String(p.id)) })).filter((x) => x.s);
    const muteLine = (s, session) => `NOTIFY-MUTE ${s.selfMute || FALSE} ${s.moderatorMute || FALSE} ` +
                                     `${s.qaMute || FALSE} ${flag(s.muted)} ${session}`;
    const qaLine = (s, session) => `NOTIFY-QA_STATUS ${session} ${flag(s.qaRequest)} ${flag(s.qaTalk)} x`;
    if (word === 'MUTE-GROUP' || word === 'HOLD-GROUP') {
      const role = t[3] || 'Speaker';
      const on = t[2] || FALSE;
      if (!this.groups) this.groups = {};
      const g = this.groups[role] || (this.groups[role] = { mute: FALSE, hold: FALSE });
      const lines = [];
      if (word === 'MUTE-GROUP') g.mute = ['Strict', 'Relaxed', TRUE].includes(on) ? on : FALSE;
      else g.hold = on === TRUE ? TRUE : FALSE;
      lines.push(`NOTIFY-GROUP ${role} - ${g.mute} - ${g.hold} -`);
      for (const x of sessions().filter((y) => y.role === role)) {
        if (word === 'MUTE-GROUP') {
          x.s.moderatorMute = g.mute;
          x.s.muted = (x.s.selfMute || FALSE) !== FALSE || g.mute !== FALSE;
          lines.push(muteLine(x.s, x.id));
        } else {
          x.s.moderatorHold = g.hold === TRUE;
          x.s.hold = !!x.s.selfHold || x.s.moderatorHold;
          lines.push(`NOTIFY-HOLD ${flag(x.s.selfHold)} ${flag(x.s.moderatorHold)} ${flag(x.s.hold)} ${x.id}`);
        }
      }
      done(lines);
    } else if (word === 'LOBBY-MODE') {
      const mode = t[2] || '';
      if (!['off', 'wait', 'reject', 'team'].includes(mode)) { refuse(4, 'Bad lobby mode'); return true; }
      this.attributes.conference_lobby = mode;
      done([`NOTIFY-LOBBY-MODE ${mode}`]);
    } else if (word === 'LOBBY-ADMIT' || word === 'LOBBY-REJECT') {
      const session = t[2] || '';
      const p = this.everyone().find((q) => String(q.id) === session);
      const s = state(session);
      if (!p || !s || !(s.inLobby !== undefined ? s.inLobby : p.inLobby)) { refuse(2, 'Not in the lobby'); return true; }
      s.inLobby = false;
      if (word === 'LOBBY-ADMIT') { done([`NOTIFY-LOBBY-ADMIT ${session}`]); return true; }
      if (this.answer(word, id) !== 0) return true;
      this.people = this.people.filter((q) => String(q.id) !== session);
      announce([`NOTIFY-LOBBY-REJECT ${session}`, `NOTIFY-DROP ${session} Moderator Normal`]);
    } else if (word === 'QA-MODE') {
      this.conference.qa = t[2] === TRUE;
      done([`NOTIFY-QA_MODE ${flag(this.conference.qa)} x`]);
    } else if (word === 'QA-REQUEST' || word === 'QA-TALK') {
      const session = t[2] || '';
      const s = state(session);
      if (!s) { refuse(2, 'Unknown session'); return true; }
      const on = t[3] === TRUE;
      if (word === 'QA-REQUEST') {
        s.qaRequest = on;
        if (on) s.qaAsked = this.qaAsks = (this.qaAsks || 0) + 1;
      } else {
        s.qaTalk = on;
        if (on) s.qaRequest = false;
      }
      done([qaLine(s, session)]);
    } else if (word === 'QA-TALK-NEXT') {
      const waiting = sessions().filter((x) => x.s.qaRequest).sort((a, b) => (a.s.qaAsked || 0) - (b.s.qaAsked || 0));
      if (!waiting.length) { refuse(1, 'No raised hand'); return true; }
      waiting[0].s.qaRequest = false;
      waiting[0].s.qaTalk = true;
      done([qaLine(waiting[0].s, waiting[0].id)]);
    } else if (word === 'QA-CLEAR-QUEUE') {
      const lines = [];
      for (const x of sessions().filter((y) => y.s.qaRequest)) {
        x.s.qaRequest = false;
        lines.push(qaLine(x.s, x.id));
      }
      done(lines);
    } else {
      const session = t[2] || '';
      const s = state(session);
      if (!s || !/^[0-9]+$/.test(t[3] || '')) { refuse(2, 'Unknown session'); return true; }
      s.reaction = Number(t[3]);
      done([`NOTIFY-DIALEMOJI ${session}:${s.reaction}`]);
    }
    return true;
  }

  // A message from the client: every line is a command "WORD id [arguments]".
  receive(text) {
    for (const line of String(text).split(/[\r\n]+/)) {
      const t = tokens(line);
      if (!t.length) continue;
      const word = t[0];
      const id = t[1] || '0';
      if (word === 'PASSWORD' && this.state === 'password') {
        // Right: the join goes on; wrong or none (the line ends at the id):
        // refused, and asked again.
        const given = t.length > 2 ? t[2] : '';
        this.passwords.push(given);
        if (given !== '' && given === this.password) {
          this.answer(word, id);
          this.joinRest();
        } else {
          const why = given === '' ? '"No password"' : '"Wrong password"';
          this.message([`RESPONSE ${id} ${this.passwordFailCode} ${why}`, 'PASSWORD-REQUIRED']);
        }
        continue;
      }
      if (this.shared && this.attendeeCommand(word, t)) continue;
      if (this.groupCommand(word, t)) continue;
      if (word === 'DROP') { this.dropCommand(t); continue; }
      if (word === 'CHAT-SEND') { this.chatSend(t); continue; }
      if (word === 'SET-TIMER') { this.setTimer(t); continue; }
      if (word === 'DELETE-TIMER') { this.deleteTimer(t); continue; }
      if (word === 'VIDEO-PROPOSAL') { this.videoProposal(t); continue; }
      if (word === 'VIDEO-PROPOSAL-GROUP') { this.videoProposalGroup(t); continue; }
      if (word === 'RECORDING') { this.recording(t); continue; }
      if (word === 'SECURE') { this.secure(t); continue; }
      if (word === 'DIALOUT') { this.dialout(t); continue; }
      if (word === 'DIALOUT-DROP') { this.dialoutDrop(t); continue; }
      if (word === 'SUBCONFERENCE') { this.subconference(t); continue; }
      if (word === 'SUBCONFERENCE-ROOMS') { this.subconferenceRooms(t); continue; }
      if (word === 'ATTRIBUTE-SET') { this.attributeSet(t); continue; }
      if (word === 'BROADCAST-PROPOSAL') { this.broadcastProposal(t); continue; }
      if (word === 'BROADCAST-REJECT') { this.broadcastReject(t); continue; }
      if (word === 'BROADCAST-START') { this.broadcastStart(t); continue; }
      if (word === 'SPC-RECORDING') { this.spcRecording(t); continue; }
      if (word.startsWith('RP_')) { this.recordingPlayer(word, t); continue; }
      if (word.startsWith('PP_')) { this.presentationPlayer(word, t); continue; }
      if (word === 'ATTRIBUTE-GET') {
        const names = (t[2] || '').split(',').filter((n) => n !== '');
        const items = names.filter((n) => Object.prototype.hasOwnProperty.call(this.attributes, n))
                           .map((n) => `${n}=${this.attributes[n]}`);
        this.answer(word, id, [`NOTIFY-ATTRIBUTES ${token(items.join(','))}`]);
        continue;
      }
      this.answer(word, id);
    }
  }

  // RECORDING id True|False: the conference's recording follows
  // (NOTIFY-RECORDING flag conference-id x). With `recordingStorage` 'low'
  // the start is answered 0 with the low-storage warning, with 'quota' it is
  // refused (3) because the quota is exhausted.
  recording(t) {
    const id = t[1] || '0';
    const on = t[2] === TRUE;
    const c = this.conference;
    if (on && this.recordingStorage === 'quota') {
      this.answer('RECORDING', id, null, 3, 'Disk space quota is exhausted');
      return;
    }
    const fallback = on && this.recordingStorage === 'low'
      ? 'Warning, available storage space size is too low' : undefined;
    const code = this.answer('RECORDING', id, [`NOTIFY-RECORDING ${flag(on)} ${c.id} x`], undefined,
                             (k) => (k === 0 ? fallback : undefined));
    if (code === 0) c.recording = on;
  }

  // SECURE id True|False: the conference is locked or unlocked (NOTIFY-LOCK).
  secure(t) {
    const id = t[1] || '0';
    const on = t[2] === TRUE;
    const code = this.answer('SECURE', id, [`NOTIFY-LOCK ${flag(on)} 0`]);
    if (code === 0) this.conference.locked = on;
  }

  // DIALOUT id number dial-in access-code [pin]: answered with the new
  // telephone session's id; the call goes through `dialoutStates` (RINGING,
  // ANSWER by default) and, answered, the phone attendee joins.
  dialout(t) {
    const id = t[1] || '0';
    if (t.length < 5 || t.length > 6) {
      this.answer('DIALOUT', id, null, 4, 'Bad dial-out');
      return;
    }
    const session = this.nextDialoutId;
    const number = t[2];
    const states = this.dialoutStates;
    const lines = states.map((s) => `NOTIFY-DIALOUT ${session} ${s}`);
    const phone = { id: session, name: number, phone: number, called: t[3], role: 'Speaker',
                    origin: 'Foreign', media: 'audio', audioKey: session };
    if (states[states.length - 1] === 'ANSWER') lines.push(this.joinLine(phone, this.conference.created + 1000));
    const code = this.answer('DIALOUT', id, lines, undefined, (k) => (k === 0 ? String(session) : undefined));
    if (code !== 0) return;
    this.nextDialoutId++;
    this.dialouts.push({ session, number, dialIn: t[3], accessCode: t[4], pin: t[5] || '' });
    if (states[states.length - 1] === 'ANSWER') this.people.push(phone);
  }

  // DIALOUT-DROP id session: a telephone session the bridge called leaves.
  dialoutDrop(t) {
    const id = t[1] || '0';
    const session = Number(t[2]);
    if (!this.dialouts.some((d) => d.session === session)) {
      this.answer('DIALOUT-DROP', id, null, 2, 'Unknown session');
      return;
    }
    const code = this.answer('DIALOUT-DROP', id, [`NOTIFY-DROP ${session} Moderator Normal`]);
    if (code === 0) this.people = this.people.filter((p) => Number(p.id) !== session);
  }

  // SUBCONFERENCE id session Attach room | Detach: a moderator moves a
  // session into a breakout room or back; accepted, every session hears
  // NOTIFY-SUBCONFERENCE-ENTER session room or NOTIFY-SUBCONFERENCE-LEAVE
  // session, and the bridge keeps the room (CHAT-SEND's "SC:" targets follow).
  // A session the bridge never announced is only answered.
  subconference(t) {
    const id = t[1] || '0';
    const session = t[2] || '';
    const p = this.everyone().find((q) => String(q.id) === session);
    if (!p) {
      this.answer('SUBCONFERENCE', id);
      return;
    }
    const attach = t[3] === 'Attach' && /^-?[0-9]+$/.test(t[4] || '');
    if (!attach && t[3] !== 'Detach') {
      this.answer('SUBCONFERENCE', id, null, 4, 'Bad subconference');
      return;
    }
    const room = attach ? Number(t[4]) : undefined;
    const line = attach ? `NOTIFY-SUBCONFERENCE-ENTER ${session} ${room}` : `NOTIFY-SUBCONFERENCE-LEAVE ${session}`;
    if (this.answer('SUBCONFERENCE', id, [line]) === 0) this.setRoom(Number(session), room);
  }

  setRoom(session, room) {
    if (session === this.ownId) this.ownRoom = room;
    for (const p of this.people) if (Number(p.id) === session) p.room = room;
  }

  // SUBCONFERENCE-ROOMS id +n | - | digits: rooms 1..n made, every room
  // closed, or the rooms listed; accepted, every session hears
  // NOTIFY-SUBCONFERENCE-ROOMS with the rooms as digits ("-" for none).
  subconferenceRooms(t) {
    const id = t[1] || '0';
    const arg = t[2] || '';
    let rooms;
    if (/^\+[0-9]$/.test(arg)) rooms = Array.from({ length: Number(arg.slice(1)) }, (_, i) => i + 1);
    else if (arg === '-' || arg === '') rooms = [];
    else if (/^[0-9]+$/.test(arg)) rooms = [...arg].map(Number);
    else {
      this.answer('SUBCONFERENCE-ROOMS', id, null, 4, 'Bad rooms');
      return;
    }
    if (this.answer('SUBCONFERENCE-ROOMS', id, [this.roomsLine(rooms)]) === 0) this.rooms = rooms;
  }

  roomsLine(rooms) {
    return `NOTIFY-SUBCONFERENCE-ROOMS ${rooms.length ? rooms.join('') : '-'}`;
  }

  // The test's own moves (no command): rooms announced, sessions moved into
  // a room (undefined or -1: back to the main room), one message each.
  announceRooms(rooms) {
    this.rooms = rooms.map(Number);
    this.message([this.roomsLine(this.rooms)]);
  }

  moveToRoom(ids, room) {
    const lines = ids.map((i) => (room === undefined || Number(room) < 0
      ? `NOTIFY-SUBCONFERENCE-LEAVE ${i}` : `NOTIFY-SUBCONFERENCE-ENTER ${i} ${room}`));
    for (const i of ids) this.setRoom(Number(i), room === undefined || Number(room) < 0 ? undefined : Number(room));
    if (lines.length) this.message(lines);
  }

  // A session's custom name changes (NOTIFY-SET_CUSTOMNAME); the bridge
  // keeps it for the next join line.
  rename(id, name) {
    for (const p of this.people) if (Number(p.id) === Number(id)) p.name = String(name);
    this.message([`NOTIFY-SET_CUSTOMNAME ${id} ${token(String(name))}`]);
  }

  // DROP id session: answered under its policy; accepted, a session the
  // bridge has leaves with NOTIFY-DROP and the configured reason
  // (`dropReason`). A session it never announced is only answered.
  dropCommand(t) {
    const id = t[1] || '0';
    const session = t[2] || '';
    const known = this.people.some((p) => String(p.id) === session);
    const leave = known ? [`NOTIFY-DROP ${session} Moderator ${token(this.dropReason)}`] : null;
    const code = this.answer('DROP', id, leave);
    if (code === 0 && known) this.people = this.people.filter((p) => String(p.id) !== session);
  }

  // ATTRIBUTE-SET id name value: stored, and every session hears it.
  attributeSet(t) {
    const id = t[1] || '0';
    if (t.length < 3) {
      this.answer('ATTRIBUTE-SET', id, null, 4, 'Bad attribute');
      return;
    }
    const name = t[2];
    const value = t.slice(3).join(' ');
    const code = this.answer('ATTRIBUTE-SET', id, [`NOTIFY-ATTRIBUTES ${token(`${name}=${value}`)}`]);
    if (code === 0) this.attributes[name] = value;
  }

  // SPC-RECORDING id True [call "number" "name"] | False: the own session's
  // soft-phone call is recorded (NOTIFY-SPC-RECORDING own True/False). With
  // `spcQuota` 'warning' the start comes with a quota warning, with 'reject'
  // the bridge rejects it (NOTIFY-SPC-RECORDING-QUOTA REJECT, no start).
  spcRecording(t) {
    const id = t[1] || '0';
    const on = t[2] === TRUE;
    this.spcStarts.push(t.slice(2));
    if (on && this.spcQuota === 'reject') {
      this.answer('SPC-RECORDING', id, ['NOTIFY-SPC-RECORDING-QUOTA REJECT']);
      return;
    }
    const lines = [`NOTIFY-SPC-RECORDING ${this.ownId} ${flag(on)}`];
    if (on && this.spcQuota === 'warning') lines.push('NOTIFY-SPC-RECORDING-QUOTA WARNING');
    this.answer('SPC-RECORDING', id, lines);
  }

  // The recording player: RP_OPEN id audio-url [engine-url] loads the media
  // (NOTIFY-RP_CREATED with the URLs as the bridge stores them, then
  // NOTIFY-RP_READY 0 duration); RP_PLAY plays it, reporting
  // NOTIFY-RP_PROGRESS every second of the bridge's clock and
  // NOTIFY-RP_FINISHED at the end; RP_PAUSE, RP_SEEK id position; RP_STOP
  // ends it (NOTIFY-RP_STOPPED). A URL holding "fail" gives NOTIFY-RP_FAILED.
  // Every URL received is kept (rpUrls).
  recordingPlayer(word, t) {
    const id = t[1] || '0';
    const rp = this.rp;
    if (word === 'RP_OPEN') {
      const urls = t.slice(2);
      this.rpUrls.push(...urls);
      if (!urls.length) { this.answer(word, id, null, 4, 'No media'); return; }
      if (urls.some((u) => u.includes('fail'))) { this.answer(word, id, ['NOTIFY-RP_FAILED']); return; }
      const strip = (u) => (u || '').replace(/\?pswd=.*$/, '');
      Object.assign(rp, { open: true, playing: false, position: 0, nextTick: this.clock + 1000 });
      this.answer(word, id, [`NOTIFY-RP_CREATED ${token(strip(urls[0]))} ${token(strip(urls[1]))}`,
                             `NOTIFY-RP_READY 0 ${rp.duration}`]);
      return;
    }
    if (!rp.open && word !== 'RP_STOP') { this.answer(word, id, null, 2, 'Nothing open'); return; }
    if (word === 'RP_PLAY') { rp.playing = true; rp.nextTick = this.clock + 1000; this.answer(word, id); return; }
    if (word === 'RP_PAUSE') { rp.playing = false; this.answer(word, id); return; }
    if (word === 'RP_SEEK') {
      const to = Number(t[2]);
      if (!/^[0-9]+$/.test(t[2] || '') || to > rp.duration) { this.answer(word, id, null, 4, 'Bad position'); return; }
      rp.position = to;
      this.answer(word, id);
      return;
    }
    if (word === 'RP_STOP') {
      const was = rp.open;
      Object.assign(rp, { open: false, playing: false, position: 0 });
      this.answer(word, id, was ? ['NOTIFY-RP_STOPPED'] : null);
      return;
    }
    this.answer(word, id);
  }

  // The bridge's clock moved: a playing recording reports its position
  // each second, and its end.
  recordingTick() {
    const rp = this.rp;
    while (rp.open && rp.playing && rp.nextTick <= this.clock) {
      rp.nextTick += 1000;
      rp.position = Math.min(rp.duration, rp.position + 1);
      this.message([`NOTIFY-RP_PROGRESS ${rp.position}`]);
      if (rp.position >= rp.duration) {
        rp.playing = false;
        this.message(['NOTIFY-RP_FINISHED']);
      }
    }
  }

  // The presentation player: PP_OPEN id url (NOTIFY-PP_CREATED, NOTIFY-PP_READY),
  // PP_SHOW id page (NOTIFY-PP_SHOW), PP_STOP (NOTIFY-PP_STOPPED); a URL
  // holding "fail" gives NOTIFY-PP_FAILED with a reason. URLs kept (ppUrls).
  presentationPlayer(word, t) {
    const id = t[1] || '0';
    const url = t[2] || '';
    if (word === 'PP_OPEN' || word === 'PP_SHOW') {
      this.ppUrls.push(url);
      if (!url) { this.answer(word, id, null, 4, 'No URL'); return; }
      if (url.includes('fail')) { this.answer(word, id, [`NOTIFY-PP_FAILED ${token('Cannot load ' + url)}`]); return; }
      this.ppOpen = this.ppOpen || word === 'PP_OPEN';
      this.answer(word, id, word === 'PP_OPEN' ? [`NOTIFY-PP_CREATED ${token(url)}`, 'NOTIFY-PP_READY']
                                               : [`NOTIFY-PP_SHOW ${token(url)}`]);
      return;
    }
    if (word === 'PP_STOP') {
      const was = this.ppOpen;
      this.ppOpen = false;
      this.answer(word, id, was ? ['NOTIFY-PP_STOPPED'] : null);
      return;
    }
    this.answer(word, id);
  }

  // Lines the test wrote, sent as one message.
  sendLines(lines) {
    this.message(lines);
  }

  advance(ms) {
    this.clock += Number(ms);
    const due = this.delayed.filter((d) => d.due <= this.clock);
    this.delayed = this.delayed.filter((d) => d.due > this.clock);
    for (const d of due) {
      this.message(d.lines);
      if (d.wide && this.shared) this.shared.announce(d.wide);
    }
    // Timers run out in the order they fall due (then in the order set).
    const expired = [...this.timers.entries()].filter(([, v]) => v.due <= this.clock)
                                              .sort((a, b) => a[1].due - b[1].due);
    for (const [timer] of expired) {
      this.timers.delete(timer);
      this.message([`NOTIFY-EXEC-TIMER ${timer}`]);
    }
    this.recordingTick();
  }

  // Sessions leave: NOTIFY-DROP per id with the drop source and the reason.
  // A person enters (a phone leg the conference took in): in the join of
  // a session not joined yet, else announced to it.
  addPerson(p) {
    if (this.people.some((x) => String(x.id) === String(p.id))) return;
    const person = Object.assign({}, p);
    this.people.push(person);
    if (this.state === 'joined') this.message([this.joinLine(person, this.conference.created + 100 + this.people.length)]);
  }

  drop(ids, reason, source) {
    const gone = new Set(ids.map(String));
    this.people = this.people.filter((p) => !gone.has(String(p.id)));
    for (const i of ids) this.message([`NOTIFY-DROP ${i} ${source || 'Moderator'} ${token(reason || 'Normal')}`]);
  }

  // A notification of the test's words, its fields quoted as needed.
  notify(word, fields) {
    this.message([[word].concat((fields || []).map(token)).join(' ')]);
  }

  // NOTIFY-GROUP of one role: 7 tokens, or 12 with the video, screen-sharing
  // and chat rights (unread fields as "-").
  group(g) {
    const t = ['NOTIFY-GROUP', g.role || 'Speaker', '-', g.mute || 'False', '-', flag(g.hold), '-'];
    if (g.rights) t.push(flag(g.video), '-', flag(g.screensharing), '-', flag(g.chat));
    this.message([t.join(' ')]);
  }

  // NOTIFY-SET_MEDIA: a session's media list ("audio:h(license),video:p").
  setMedia(id, media) {
    this.message([`NOTIFY-SET_MEDIA ${id} ${token(media)}`]);
  }

  // A message of an attendee to the client.
  chatTo(from, type, text) {
    this.message([`CHAT-MSG ${from} ${type || 'Private'} ${Buffer.from(String(text)).toString('base64')}`]);
  }
}

// One conference shared by the bridges of several clients (see the header).
class RtConference {
  constructor() {
    this.members = [];
    this.proposed = 0;
    this.presenter = 0;
  }
  add(bridge) {
    if (!this.members.includes(bridge)) this.members.push(bridge);
    bridge.shared = this;
  }
  joined() {
    return this.members.filter((b) => b.state === 'joined');
  }
  member(id) {
    return this.joined().find((b) => b.ownId === Number(id)) || null;
  }
  // Every joined session hears the lines, as one message each.
  announce(lines) {
    for (const b of this.joined()) b.message(lines);
  }
  // A client left (its line closed): a presenter's broadcast ends as hung
  // up (NOTIFY-BROADCAST-REJECT id screensharing Hangup), then the others
  // hear its drop; a proposed session it was is no more.
  leave(bridge) {
    const was = bridge.state === 'joined';
    this.members = this.members.filter((b) => b !== bridge);
    bridge.state = 'left';
    const presenting = this.presenter === bridge.ownId;
    if (presenting) this.presenter = 0;
    if (this.proposed === bridge.ownId) this.proposed = 0;
    if (!was) return;
    if (presenting) this.announce([`NOTIFY-BROADCAST-REJECT ${bridge.ownId} screensharing Hangup`]);
    this.announce([`NOTIFY-DROP ${bridge.ownId} Self Normal`]);
  }
}

module.exports = { RtBridge, RtConference, tokens, token, atLeast, compareVersions };
