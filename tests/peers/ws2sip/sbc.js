'use strict';
// A scripted session border controller for the WS2SIP tests, on the `ws`
// package, written from the protocol: an HTTP upgrade (answered as the test
// says), then WebSocket text messages that carry XFL frames
// "<frame id=.. ack=..>commands</frame>", acknowledgements "<ack lrfId=.. />"
// and top-level WS2SIP commands.
//
// Run: node sbc.js [--tls CERT KEY] [--host ADDRESS] [--multi] [--grace MS]
// Prints "listening PORT"; on 127.0.0.1 unless another loopback address
// (::1) is given.
//
// Lines. Each accepted connection belongs to a line, numbered from 1, that
// keeps its frame numbers. By default there is one line: a new connection
// replaces the open one and goes on with its numbers. With --multi every
// connection to "/ws2sip.new" opens a line of its own, several at once; a
// connection naming a WS2SIP session ("/ws2sip.<sid>...") takes over the line
// that was welcomed with that sid (a reconnect), replacing its connection.
//
// Sessions survive a dropped connection (--multi): a welcomed line whose
// connection closes without the client's stop keeps its session, its frames
// and its place in a shared conference for the grace period (--grace MS or
// "grace <ms>", 60000 by default), reporting "held <sid>". A connection that
// resumes it ("/ws2sip.<sid>?key=<key>", the welcome's key) takes it over,
// reporting "resumed <sid> <n>", and first gets again the n frames the
// client had not acknowledged (frames made meanwhile among them). When the
// period ends the session is gone ("expired <sid>"), as it is at once after
// the client's stop; a connection naming a session the controller does not
// know (gone, never welcomed, or with another key) has its upgrade refused
// with "404 Unknown session", which ends the client's call, reporting
// "unknown-session <sid>": it is never taken for a new or known session.
//
// Commands on stdin, one a line; "@N " before a command sends it to line N,
// else it goes to the line that connected last:
//   answer <status> [location]  the next upgrade is answered with this status
//                               (and Location header when given) instead of
//                               being accepted; several lines answer the
//                               next upgrades in turn; "answer 101" drops
//                               the answers not yet used
//   send <xml>                  a new numbered frame holding the commands
//   top <xml>                   a top-level text message
//                               (in both, the two characters \n stand for a
//                               line feed, so that SDP bodies fit on a line)
//   ack                         an acknowledgement of the last frame received
//   close <code>                closes the connection with that code
//   drop                        cuts the connection
//   grace <ms>                  the grace period of sessions whose connection
//                               closes from now on
//   refuse on|off               while on, every upgrade request is cut
//                               without an answer (reconnects fail)
//   big <bytes>                 a top-level text message of that many bytes
//   resend <id>                 sends again the numbered frame sent as <id>
//   greet <xml>                 a top-level text message sent to every new
//                               connection; several lines are used in turn,
//                               one per connection; "greet off" drops them
//   callee <json>               answer mode (below) for the next new line;
//                               several are used in turn, one per new line;
//                               "@N callee <json>" sets line N's at once;
//                               "callee default <json>" is used for new
//                               lines when none is left; "callee off" drops
//                               those not yet used and the default;
//                               "callee number <N> <json>" answers the line
//                               whose hello calls the number N (its "to" or
//                               "toNumber", N or N followed by "_" and what
//                               the client adds) instead, whatever it had
//   room-person <json>          a person (id, name, phone, ...: an RT
//                               bridge's attendee) enters the meeting of
//                               every line not answered for a number: each
//                               joined one hears its NOTIFY-JOIN, later
//                               ones find it in their join
//   rt-person <json>            a person enters the line's RT bridge
//                               (NOTIFY-JOIN once joined)
//   confirm                     sends the 200 that answer mode holds back
//                               ("confirm": true) for the line's first invite
//                               or for the invite after "confirm-next" (the
//                               RT bridge's join follows the first only)
//   confirm-next                holds the 200 of the line's next invite back
//   rt-join                     the line's RT bridge (answer mode "rt") runs
//                               its join sequence
//   rt-advance <ms>             moves the line's RT bridge's clock
//   rt-policy <json>            {"word":..., code, description, delay, never,
//                               once}: how the line's RT bridge answers
//   rt-drop <json>              {"ids":[..], reason, source}: those sessions
//                               leave the line's RT bridge (NOTIFY-DROP)
//   rt-rooms <json>             [1,2,..]: the bridge announces those rooms
//   rt-move <json>              {"ids":[..], "room":n}: those sessions enter
//                               room n (none or -1: they leave their room)
//   rt-rename <json>            {"id":n, "name":".."}: NOTIFY-SET_CUSTOMNAME
//   rt-media <json>             {"id":n, "media":".."}: NOTIFY-SET_MEDIA
//   rt-chat <json>              {"from":n, "type":"..", "text":".."}: CHAT-MSG of
//                               an attendee to the line's client
// "to=N " before a command sends it to the newest line whose hello called
// the number N.
// Several commands joined by " && " on one line run at once, in order (so
// that their messages leave together, before the client can answer the
// first); one "done" line names the first.
//
// Answer mode: the line answers as a bridge's border controller. A hello is
// answered with a welcome; the first invite with 180 and 200, later invites
// with 200, each 200 carrying an SDP answer built from the offer and the
// test's JSON:
//   {"sid":n,"key":n,"rtpKey":n,      welcome (defaults 1000+line, 2000+line,
//                                      3000+line)
//    "gwURL":"ws://h:p/",              the welcome's media gateway (default
//                                      none)
//    "vqr":"key-seconds",              the welcome's voice-quality report
//                                      key (default none: no reports)
//    "connectionId":n,                 the bridge's id of this participant
//                                      (default the line's number)
//    "address":"127.0.0.1",            the media address
//    "audio":{"port":p,"key":"<base64 of 30 bytes>","suite":"AES_CM_...",
//             "codec":"opus"},         (codec: the first offered codec of
//                                      that name instead of the first one)
//    "novoice":{...},                  the control leg of audio without voice
//                                      (default: as audio)
//    "video":{"port":p,"key":...,"suite":...},
//    "vistrel":{"host":h,"port":p,"internal":"h:p","fingerprint":"hex",
//               "cname":"name"},       the data-distribution server for
//                                      screen sharing
//    "ring":true, "confirm":false,     180 first; hold the first 200 back
//                                      until "confirm"
//    "rt":{...}, "join":false,         an RT bridge (../rtbridge/bridge.js,
//                                      configured with this object) takes the
//                                      line's RT text and answers it; "join"
//                                      runs its join sequence after the 200
//    "shared":"name"}                  the line's RT bridge is a session of the
//                                      conference of that name, which every
//                                      line naming it shares (several clients
//                                      in one meeting: joins, drops and the
//                                      conference's notifications reach them
//                                      all; presenting is arbitrated there).
//                                      Each offer of a line in a shared
//                                      conference sets its session's
//                                      screen-sharing media ("screensharing:p"
//                                      when the section sends, "screensharing"
//                                      when it only receives, none for port
//                                      0), and, when this JSON has a video
//                                      entry, its video ("video:p" when the
//                                      section sends, "video" when it only
//                                      receives, none for port 0), announced
//                                      as NOTIFY-SET_MEDIA once joined; the
//                                      line's close drops it
// An offered section gets port 0 back when it came with port 0 or the JSON
// has no entry for its kind; else the entry's port, the first offered codec
// (with telephone events for audio), the opposite direction, the section's
// hold address when it was held, and with RTP/SAVP a crypto line of the
// entry's suite with its key (a fresh random key when none is given).
// Every frame of the client that no frame of the line's answers, and every
// keep-alive acknowledgement of the client, is acknowledged at once.
// "REFRESH <id>" in the client's RT text (a resumed retained call) is
// answered "RESPONSE <id> 0" (without an RT bridge; with one, the bridge
// answers it).
//
// Chat: a chat message of one line is passed to the line whose connection id
// is its "toSID" (to every other line when it names none), with the
// sender's hello name as "fromName" when it has none.
//
// Reports on stdout: "upgrade <path> ua=<User-Agent>" followed by
// "upgrade-at <ms>" (milliseconds of a monotonic clock), "refused",
// "answered <status>",
// "connected", "recv <id> <ack> <body>", "ackrecv <n>", "text <message>",
// "closed <code>", and "done <command>" after each stdin line. With --multi
// the reports of a line begin with "@N " ("@2 recv 1 0 <hello ...>"). Answer
// mode adds "offer <kind> <port> <transport> <suite>:<key>,...|-" for each
// offered section (kind: audio, novoice, video, vistrel or the m= name),
// "media <kind> <port> <suite|-> <client key|-> <answer key|->" for each
// section it answered with a port, "responded <status>" for each answer
// it sent, "chat-to <N>" for each chat message passed to line N,
// "rt-out <line>" for each line its RT bridge sent and "rt-chat-to <id>
// <type>" for each chat line of the RT bridge's meeting for an attendee
// without a line of its own (type Private, Broadcast or BroadcastSC).

const { keptPort } = require('../common/kept-port');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');
const { RtBridge, RtConference } = require('../rtbridge/bridge');

const args = process.argv.slice(2);
let tls = null;
let host = '127.0.0.1';
let multi = false;
let graceMs = 60000;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--tls') { tls = { cert: fs.readFileSync(args[i + 1]), key: fs.readFileSync(args[i + 2]) }; i += 2; }
  else if (args[i] === '--host') { host = args[i + 1]; i += 1; }
  else if (args[i] === '--multi') multi = true;
  else if (args[i] === '--grace') { graceMs = Number(args[i + 1]); i += 1; }
}
const server = tls ? https.createServer(tls) : http.createServer();
const wss = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 });
const out = (s) => console.log(s);

const nextAnswers = []; // {status, location}, oldest first
let refusing = false;
const greetings = []; // top-level messages for new connections, in turn
let nextGreeting = 0;
const callees = []; // answer-mode settings for new lines, in turn
const conferences = new Map(); // "shared" name -> RtConference
let defaultCallee = null; // for new lines once those are used up
const numberCallees = new Map(); // called number -> answer-mode settings
const roomPeople = []; // people in the meeting of lines not answered for a number
// Whether a hello's number calls N: N itself, or N with what the client
// appends after "_" (its language).
const calls = (called, n) => called === n || called.startsWith(`${n}_`);
function calleeForNumber(called) {
  for (const [n, settings] of numberCallees) if (calls(called, n)) return settings;
  return null;
}

// One WS2SIP session as the controller sees it: its connection and the frame
// numbers both ways, which a reconnect continues.
class Line {
  constructor(number) {
    this.number = number;
    this.ws = null;
    this.lastOutId = 0;
    this.lastInId = 0;
    this.sent = new Map(); // frame id -> text, for "resend"
    this.sid = null; // the sid of the welcome sent on it
    this.userName = '';
    this.calledNumber = ''; // the number its hello calls
    this.forNumber = false; // answered by a "callee number" setting
    this.callee = null; // answer-mode settings
    this.invites = 0;
    this.held200 = null; // a 200 that "confirm" or "confirm-next" holds back
    this.heldFirst = false; // whether it answers the call's first invite
    this.holdNext = false;
    this.keys = new Map(); // kind -> answer key, kept for later invites
    this.rt = null;
    this.key = null; // the key of the welcome sent on it
    this.peerAck = 0; // the last frame id the client acknowledged
    this.stopped = false; // the client sent its stop
    this.graceTimer = null; // while the session waits for its client
    this.gone = false; // the session ended: a resume is refused
  }
  // Whether frames for it are kept for the client (connected or held).
  alive() { return !this.gone && (this.ws !== null || this.graceTimer !== null); }
  noteAck(id) { if (id > this.peerAck) this.peerAck = id; }
  // The connection closed: a session the client did not stop waits for its
  // client; else it leaves at once.
  connectionClosed() {
    if (multi && this.sid !== null && !this.stopped && !this.gone && graceMs > 0) {
      this.report(`held ${this.sid}`);
      this.graceTimer = setTimeout(() => this.expire(), graceMs);
      this.graceTimer.unref();
      return;
    }
    this.end();
  }
  expire() {
    this.graceTimer = null;
    if (this.ws) return;
    this.report(`expired ${this.sid}`);
    this.end();
  }
  end() {
    if (this.graceTimer) clearTimeout(this.graceTimer);
    this.graceTimer = null;
    if (multi && this.sid !== null) this.gone = true;
    // A client of a shared conference that left is gone for the others.
    if (this.rt && this.rt.shared) this.rt.shared.leave(this.rt);
  }
  // A connection took the session over: what the client has not
  // acknowledged goes again, in order.
  resume(ws) {
    if (this.graceTimer) clearTimeout(this.graceTimer);
    this.graceTimer = null;
    const ids = [...this.sent.keys()].filter((id) => id > this.peerAck).sort((a, b) => a - b);
    this.report(`resumed ${this.sid} ${ids.length}`);
    for (const id of ids) ws.send(this.sent.get(id));
  }
  report(text) { out(multi ? `@${this.number} ${text}` : text); }
  newCall() {
    // A new call numbers its frames from 1 again; answer mode must not take
    // them for frames it has seen (without answer mode the count goes on,
    // as it always did).
    if (this.callee) this.lastInId = 0;
    this.invites = 0;
    this.held200 = null;
    this.holdNext = false;
    this.keys.clear();
    this.sid = null;
  }
  // A numbered frame; several commands may share it.
  frame(commands) {
    this.lastOutId++;
    const text = `<frame id="${this.lastOutId}" ack="${this.lastInId}">${commands}</frame>`;
    this.sent.set(this.lastOutId, text);
    if (this.ws) this.ws.send(text);
  }
  setCallee(settings) {
    // A line answered for its number leaves the meeting it was given at
    // its connection before it joined it.
    if (this.rt && this.rt.shared) this.rt.shared.leave(this.rt);
    this.rt = null;
    this.callee = settings;
    if (settings && settings.rt) {
      this.rt = new RtBridge((text) => {
        for (const l of text.split('\r\n')) this.report(`rt-out ${l}`);
        this.frame(`<message>${xmlEncode(text)}</message>`);
      }, (c) => this.report(`rt-chat-to ${c.to} ${String(c.line).split(' ')[2]}`));
      this.rt.configure(settings.rt);
      if (!this.forNumber) for (const p of roomPeople) this.rt.people.push(Object.assign({}, p));
      if (settings.shared !== undefined) {
        const name = String(settings.shared);
        if (!conferences.has(name)) conferences.set(name, new RtConference());
        conferences.get(name).add(this.rt);
      }
    }
  }
}

const lines = []; // every line, by number - 1
let current = null; // the line that connected last
// Without --multi the one line exists from the start, so that frames sent
// before the first connection are numbered (and kept for "resend") as well.
if (!multi) {
  lines.push(new Line(1));
  current = lines[0];
}

function lineNamed(n) {
  return lines[n - 1] || null;
}

server.on('upgrade', (req, socket, head) => {
  socket.on('error', () => {});
  out(`upgrade ${req.url} ua=${req.headers['user-agent'] || ''}`);
  out(`upgrade-at ${Number(process.hrtime.bigint() / 1000000n)}`);
  if (refusing) {
    socket.destroy();
    out('refused');
    return;
  }
  if (multi && /^\/ws2sip\.\d+/.test(req.url || '') && !knownLine(req)) {
    const m = /^\/ws2sip\.(\d+)/.exec(req.url);
    socket.write('HTTP/1.1 404 Unknown session\r\nContent-Length: 0\r\n\r\n');
    socket.end();
    out(`unknown-session ${m[1]}`);
    return;
  }
  if (nextAnswers.length) {
    const a = nextAnswers.shift();
    let text = `HTTP/1.1 ${a.status} Scripted\r\n`;
    if (a.location !== undefined) text += `Location: ${a.location}\r\n`;
    text += 'Content-Length: 0\r\n\r\n';
    socket.write(text);
    out(`answered ${a.status}`);
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});

// The line a new connection belongs to (see the header); null for a
// session the controller does not know (the upgrade is refused before a
// line is looked for). Looking makes no line.
function knownLine(req) {
  const m = /^\/ws2sip\.(\d+)(?:\?key=(\d+))?/.exec(req.url || '');
  const known = lines.find((l) => l.sid !== null && String(l.sid) === m[1] && !l.gone);
  if (!known || (known.key !== null && String(known.key) !== m[2])) return null;
  return known;
}

function lineFor(req) {
  if (!multi) return lines[0];
  if (/^\/ws2sip\.\d+/.test(req.url || '')) return knownLine(req);
  const line = new Line(lines.length + 1);
  lines.push(line);
  return line;
}

wss.on('connection', (ws, req) => {
  const line = lineFor(req);
  if (!line) { // its session ended while the upgrade went on
    ws.terminate();
    return;
  }
  const resumed = multi && line.sid !== null;
  const fresh = line.ws === null && line.lastInId === 0 && line.lastOutId === 0;
  // Without --multi a new call comes on the one line: its answers start
  // again (ringing, the held 200, fresh keys); the frame numbers go on.
  const newCall = !multi && /^\/ws2sip\.new\b/.test(req.url || '');
  if (newCall && !fresh) line.newCall();
  if (line.ws) line.ws.terminate();
  line.ws = ws;
  current = line;
  if ((fresh || newCall) && !line.callee) {
    if (callees.length) line.setCallee(callees.shift());
    else if (defaultCallee) line.setCallee(defaultCallee);
  }
  line.report('connected');
  if (resumed) line.resume(ws);
  if (greetings.length) {
    ws.send(greetings[nextGreeting % greetings.length]);
    nextGreeting++;
  }
  ws.on('error', () => {});
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const text = data.toString();
    let m;
    if ((m = /^<ack lrfId="(\d+)" ?\/>$/.exec(text))) {
      line.report(`ackrecv ${m[1]}`);
      line.noteAck(Number(m[1]));
      // A client's keep-alive: answer mode keeps the link alive as a
      // controller does, with an acknowledgement of its own.
      if (line.callee && line.ws === ws) ws.send(`<ack lrfId="${line.lastInId}" />`);
      return;
    }
    if ((m = /^<frame id="(\d+)" ack="(\d+)">([\s\S]*)<\/frame>$/.exec(text))) {
      const id = Number(m[1]);
      line.noteAck(Number(m[2]));
      const again = id <= line.lastInId;
      if (id > line.lastInId) line.lastInId = id;
      line.report(`recv ${m[1]} ${m[2]} ${m[3].replace(/\n/g, '\\n')}`);
      // A frame sent again after a reconnect was handled the first time.
      const before = line.lastOutId;
      if (!again) handleCommands(line, m[3]);
      // Answer mode acknowledges every frame that no frame of its own did.
      if (line.callee && line.lastOutId === before && line.ws === ws)
        ws.send(`<ack lrfId="${line.lastInId}" />`);
      return;
    }
    line.report(`text ${text}`);
  });
  ws.on('close', (code) => {
    const wasCurrent = line.ws === ws;
    if (wasCurrent) line.ws = null;
    line.report(`closed ${code}`);
    // A connection that another one replaced leaves the session alone.
    if (wasCurrent) line.connectionClosed();
  });
});

// --- answer mode and chat -------------------------------------------------------

function xmlDecode(text) {
  return text.replace(/&(#x[0-9a-fA-F]+|#\d+|lt|gt|amp|quot|apos);/g, (all, e) => {
    if (e === 'lt') return '<';
    if (e === 'gt') return '>';
    if (e === 'amp') return '&';
    if (e === 'quot') return '"';
    if (e === 'apos') return "'";
    const code = e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    return String.fromCodePoint(code);
  });
}

function xmlEncode(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function attrsOf(text) {
  const a = {};
  const re = /([A-Za-z_][\w-]*)="([^"]*)"/g;
  let m;
  while ((m = re.exec(text))) a[m[1]] = xmlDecode(m[2]);
  return a;
}

// The commands of one frame from the client, as far as answer mode and the
// chat between lines need them.
function handleCommands(line, body) {
  const re = /<(hello|invite|message|chatmsg)\b([^>]*?)(\/>|>([\s\S]*?)<\/\1>)/g;
  let m;
  while ((m = re.exec(body))) {
    const [, name, attrText, , inner] = m;
    if (name === 'hello') {
      const a = attrsOf(attrText);
      line.userName = a.userName || a.fromName || '';
      line.calledNumber = a.toNumber || a.to || '';
      const forNumber = calleeForNumber(line.calledNumber);
      if (forNumber && !line.forNumber) {
        line.forNumber = true;
        line.setCallee(forNumber);
        line.report(`callee-for ${line.calledNumber}`);
      }
      if (line.callee) welcome(line);
    } else if (name === 'invite') {
      if (line.callee) answerInvite(line, xmlDecode(inner || ''));
    } else if (name === 'message') {
      if (line.callee) answerRT(line, xmlDecode(inner || ''));
    } else if (name === 'chatmsg') {
      passChat(line, attrsOf(attrText), inner || '');
    }
  }
  if (/<stoped\b/.test(body)) line.stopped = true;
}

function welcome(line) {
  const c = line.callee;
  const n = line.number;
  line.sid = c.sid !== undefined ? Number(c.sid) : 1000 + n;
  const key = c.key !== undefined ? Number(c.key) : 2000 + n;
  line.key = key;
  const rtpKey = c.rtpKey !== undefined ? Number(c.rtpKey) : 3000 + n;
  line.frame(`<welcome sid="${line.sid}" key="${key}" rtpKey="${rtpKey}" version="65545" ` +
             `gwURL="${xmlEncode(c.gwURL || '')}" sbcURL="" vqr="${xmlEncode(c.vqr || '')}" />`);
}

// The offer's sections: name, port, transport, payload types, rtpmap lines,
// crypto lines, direction and whether its address is the hold address.
function sectionsOf(sdp) {
  const sections = [];
  let s = null;
  for (const raw of sdp.split(/\r?\n/)) {
    const l = raw.trim();
    let m;
    if ((m = /^m=(\S+) (\d+) (\S+)((?: \d+)*)/.exec(l))) {
      s = { name: m[1], port: Number(m[2]), transport: m[3],
            pts: m[4].trim() ? m[4].trim().split(' ').map(Number) : [],
            rtpmap: new Map(), crypto: [], mode: 'sendrecv', held: false };
      sections.push(s);
    } else if (s && (m = /^a=rtpmap:(\d+) (.*)$/.exec(l))) {
      s.rtpmap.set(Number(m[1]), m[2]);
    } else if (s && (m = /^a=crypto:\d+ (\S+) inline:([^|\s]+)/.exec(l))) {
      s.crypto.push({ suite: m[1], key: m[2] });
    } else if (s && /^a=(sendrecv|sendonly|recvonly|inactive)$/.test(l)) {
      s.mode = l.slice(2);
    } else if (s && l === 'c=IN IP4 0.0.0.0') {
      s.held = true;
    }
  }
  return sections;
}

function kindOf(s) {
  if (s.name === 'audio' && [...s.rtpmap.values()].some((v) => /^NOVOICE\//i.test(v))) return 'novoice';
  return s.name;
}

const OPPOSITE = { sendonly: 'recvonly', recvonly: 'sendonly', sendrecv: 'sendrecv', inactive: 'inactive' };

function answerSDP(line, sdp) {
  const c = line.callee;
  const address = c.address || '127.0.0.1';
  const connectionId = c.connectionId !== undefined ? Number(c.connectionId) : line.number;
  let text = `i=connectionId:${connectionId}\nc=IN IP4 ${address}\n`;
  for (const s of sectionsOf(sdp)) {
    const kind = kindOf(s);
    const cryptoText = s.crypto.length ? s.crypto.map((k) => `${k.suite}:${k.key}`).join(',') : '-';
    line.report(`offer ${kind} ${s.port} ${s.transport} ${cryptoText}`);
    const entry = c[kind] || (kind === 'novoice' ? c.audio : null);
    // Static payload types may come without an rtpmap line.
    const rtpName = (pt) => s.rtpmap.get(pt) || { 0: 'PCMU/8000', 8: 'PCMA/8000', 9: 'G722/8000' }[pt] || '';
    const named = (pt) => entry && entry.codec &&
      rtpName(pt).toLowerCase().startsWith(`${String(entry.codec).toLowerCase()}/`);
    const first = entry && entry.codec
      ? s.pts.find(named)
      : s.pts.find((pt) => !/^telephone-event\//i.test(s.rtpmap.get(pt) || ''));
    if (!s.port || !entry || first === undefined) {
      text += `m=${s.name} 0 ${s.transport} ${s.pts[0] !== undefined ? s.pts[0] : 0}\n`;
      continue;
    }
    const port = Number(entry.port);
    const pts = [first];
    const events = s.pts.find((pt) => /^telephone-event\//i.test(s.rtpmap.get(pt) || ''));
    if (kind === 'audio' && events !== undefined) pts.push(events);
    text += `m=${s.name} ${port} ${s.transport} ${pts.join(' ')}\n`;
    if (s.held) text += 'c=IN IP4 0.0.0.0\n';
    else if (kind === 'vistrel' && entry.host) text += `c=IN IP4 ${entry.host}\n`;
    for (const pt of pts) if (s.rtpmap.has(pt)) text += `a=rtpmap:${pt} ${s.rtpmap.get(pt)}\n`;
    if (kind === 'vistrel') {
      if (entry.internal) text += `a=intaddr:${entry.internal}\n`;
      if (entry.fingerprint) text += `a=crypto:1 SSL_CRT_SHA1 inline:${entry.fingerprint}\n`;
      if (entry.cname) text += `a=crypto:2 SSL_CRT_CNAME inline:${entry.cname}\n`;
    }
    let suite = '-', clientKey = '-', answerKey = '-';
    if (s.transport === 'RTP/SAVP') {
      suite = entry.suite || 'AES_CM_128_HMAC_SHA1_80';
      const offered = s.crypto.find((k) => k.suite === suite);
      clientKey = offered ? offered.key : '-';
      if (!line.keys.has(kind))
        line.keys.set(kind, entry.key || crypto.randomBytes(30).toString('base64').replace(/=+$/, ''));
      answerKey = line.keys.get(kind);
      text += `a=crypto:1 ${suite} inline:${answerKey}\n`;
    }
    text += `a=${OPPOSITE[s.mode] || 'sendrecv'}\n`;
    line.report(`media ${kind} ${s.port} ${suite} ${clientKey} ${answerKey}`);
  }
  return text;
}

// Reported before it leaves, so that whoever sees the client act on it finds
// the report already written.
function respond(line, status, body) {
  line.report(`responded ${status}`);
  line.frame(`<response status="${status}">${xmlEncode(body)}</response>`);
}

// The session's media as a shared conference announces it: the own media
// with the screen-sharing entry the offer asks for, and, for a line whose
// answer takes video, the video entry ("video:p" when the section sends,
// "video" when it only receives, none for port 0).
function sharedMedia(line, sdp) {
  const sections = sectionsOf(sdp);
  const section = sections.find((s) => s.name === 'vistrel');
  const video = line.callee && line.callee.video ? sections.find((s) => s.name === 'video') : undefined;
  const kept = String(line.rt.ownMedia || '').split(',')
    .filter((m) => m && !/^screensharing\b/.test(m) && !(video && /^video\b/.test(m)));
  if (section && section.port) {
    kept.push(section.mode === 'recvonly' || section.mode === 'inactive' ? 'screensharing' : 'screensharing:p');
  }
  if (video && video.port) {
    kept.push(video.mode === 'recvonly' || video.mode === 'inactive' ? 'video' : 'video:p');
  }
  return kept.join(',');
}

function answerInvite(line, sdp) {
  const first = line.invites === 0;
  line.invites++;
  const answer = answerSDP(line, sdp);
  // Media before the join go into the session's join line; later ones are
  // announced after the answer that sets them up.
  const media = line.rt && line.rt.shared ? sharedMedia(line, sdp) : null;
  if (media !== null && line.rt.state !== 'joined') line.rt.setOwnMedia(media);
  if (first && line.callee.ring !== false) respond(line, 180, '');
  if ((first && line.callee.confirm) || line.holdNext) {
    line.holdNext = false;
    line.held200 = answer;
    line.heldFirst = first;
    line.heldMedia = media;
    return;
  }
  respond(line, 200, answer);
  if (media !== null) line.rt.setOwnMedia(media);
  if (first && line.rt && line.callee.join) line.rt.join();
}

function answerRT(line, text) {
  if (line.rt) {
    line.rt.receive(text);
    return;
  }
  const answers = [];
  for (const l of text.split(/[\r\n]+/)) {
    const m = /^REFRESH (\S+)/.exec(l);
    if (m) answers.push(`RESPONSE ${m[1]} 0`);
  }
  if (answers.length) line.frame(`<message>${xmlEncode(answers.join('\r\n'))}</message>`);
}

function passChat(from, attrs, inner) {
  const to = attrs.toSID || '';
  const connectionIdOf = (l) => String(l.callee && l.callee.connectionId !== undefined
    ? l.callee.connectionId : l.number);
  const targets = lines.filter((l) => l !== from && l.alive() &&
                               (to === '' || to === '0' || connectionIdOf(l) === to));
  if (!targets.length) return;
  const fromName = attrs.fromName !== undefined ? attrs.fromName : from.userName;
  let text = '<chatmsg';
  if (attrs.fromSID !== undefined) text += ` fromSID="${xmlEncode(attrs.fromSID)}"`;
  if (fromName) text += ` fromName="${xmlEncode(fromName)}"`;
  if (attrs.toSID !== undefined) text += ` toSID="${xmlEncode(attrs.toSID)}"`;
  text += `>${inner}</chatmsg>`;
  for (const l of targets) {
    from.report(`chat-to ${l.number}`);
    l.frame(text);
  }
}

// --- commands -------------------------------------------------------------------

readline.createInterface({ input: process.stdin }).on('line', (text) => {
  const parts = text.split(' && ');
  parts.forEach(run);
  const first = parts[0];
  const sp = first.indexOf(' ');
  out(`done ${sp < 0 ? first : first.slice(0, sp)}`);
});

function run(text) {
  let line = current;
  let named = false;
  const at = /^@(\d+) (.*)$/.exec(text);
  const to = /^to=(\S+) (.*)$/.exec(text);
  if (at) {
    line = lineNamed(Number(at[1]));
    named = true;
    text = at[2];
  } else if (to) {
    line = [...lines].reverse().find((l) => calls(l.calledNumber, to[1])) || null;
    named = true;
    text = to[2];
  }
  const sp = text.indexOf(' ');
  const cmd = sp < 0 ? text : text.slice(0, sp);
  const raw = sp < 0 ? '' : text.slice(sp + 1);
  const arg = raw.replace(/\\n/g, '\n');
  const ws = line ? line.ws : null;
  switch (cmd) {
    case 'answer': {
      const [status, location] = arg.split(' ');
      if (Number(status) === 101) nextAnswers.length = 0;
      else nextAnswers.push({ status: Number(status), location });
      break;
    }
    case 'send':
      if (line) {
        const w = /^<welcome\b[^>]*\bsid="(\d+)"/.exec(arg);
        if (w) line.sid = Number(w[1]);
        line.frame(arg);
      }
      break;
    case 'resend':
      if (ws && line.sent.has(Number(arg))) ws.send(line.sent.get(Number(arg)));
      break;
    case 'refuse':
      refusing = arg === 'on';
      break;
    case 'grace':
      graceMs = Number(arg);
      break;
    case 'big':
      if (ws) ws.send('<message>' + 'x'.repeat(Math.max(0, Number(arg) - 19)) + '</message>');
      break;
    case 'top':
      if (ws) ws.send(arg);
      break;
    case 'greet':
      if (arg === 'off') { greetings.length = 0; nextGreeting = 0; }
      else greetings.push(arg);
      break;
    case 'ack':
      if (ws) ws.send(`<ack lrfId="${line.lastInId}" />`);
      break;
    case 'close':
      if (ws) ws.close(Number(arg));
      break;
    case 'drop':
      if (ws) ws.terminate();
      break;
    case 'callee':
      if (arg === 'off') { callees.length = 0; defaultCallee = null; numberCallees.clear(); }
      else if (arg.startsWith('default ')) defaultCallee = JSON.parse(arg.slice(8));
      else if (arg.startsWith('number ')) {
        const rest = arg.slice(7);
        const sp2 = rest.indexOf(' ');
        numberCallees.set(rest.slice(0, sp2), JSON.parse(rest.slice(sp2 + 1)));
      }
      else if (named) { if (line) line.setCallee(JSON.parse(arg)); }
      else callees.push(JSON.parse(arg));
      break;
    case 'confirm':
      if (line && line.held200 !== null) {
        const answer = line.held200;
        line.held200 = null;
        respond(line, 200, answer);
        if (line.heldMedia !== null && line.heldMedia !== undefined) line.rt.setOwnMedia(line.heldMedia);
        line.heldMedia = null;
        // Only the call's first answer joins; a later one (media added)
        // leaves the conference as it is.
        if (line.heldFirst && line.rt && line.callee.join) line.rt.join();
      }
      break;
    case 'confirm-next':
      if (line) line.holdNext = true;
      break;
    case 'rt-join':
      if (line && line.rt) line.rt.join();
      break;
    case 'rt-advance':
      if (line && line.rt) line.rt.advance(Number(arg));
      break;
    case 'rt-policy':
      if (line && line.rt) {
        const p = JSON.parse(arg);
        line.rt.setPolicy(p.word, p);
      }
      break;
    case 'rt-drop': // {"ids":[..],"reason":..,"source":..}
      if (line && line.rt) {
        const d = JSON.parse(arg);
        line.rt.drop(d.ids || [], d.reason, d.source);
      }
      break;
    case 'rt-rooms': // [1,2,3]
      if (line && line.rt) line.rt.announceRooms(JSON.parse(arg));
      break;
    case 'rt-move': // {"ids":[..],"room":n} (no room or -1: back to the main room)
      if (line && line.rt) {
        const m = JSON.parse(arg);
        line.rt.moveToRoom(m.ids || [], m.room);
      }
      break;
    case 'room-person': { // {"id":n,"name":..,"phone":..}
      const p = JSON.parse(arg);
      roomPeople.push(p);
      for (const l of lines) {
        if (l.forNumber || !l.rt || l.gone) continue;
        l.rt.addPerson(p);
      }
      break;
    }
    case 'rt-person':
      if (line && line.rt) line.rt.addPerson(JSON.parse(arg));
      break;
    case 'rt-rename': // {"id":n,"name":".."}
      if (line && line.rt) {
        const r = JSON.parse(arg);
        line.rt.rename(r.id, r.name);
      }
      break;
    case 'rt-media': // {"id":n,"media":".."}
      if (line && line.rt) {
        const m = JSON.parse(arg);
        line.rt.setMedia(m.id, m.media);
      }
      break;
    case 'rt-chat': // {"from":n,"type":"..","text":".."}
      if (line && line.rt) {
        const c = JSON.parse(arg);
        line.rt.chatTo(c.from, c.type, c.text);
      }
      break;
  }
}

server.listen(keptPort(), host, () => out(`listening ${server.address().port}`));
process.stdin.on('end', () => process.exit(0));
