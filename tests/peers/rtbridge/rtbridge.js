'use strict';
// The scripted conference bridge on its own, driven by JSON lines
// (../common/json-commands.js): commands on stdin, events on stdout. Needs no
// signalling: the test hands it the client's RT text and reads the bridge's.
//
// Run: node rtbridge.js   Prints "ready", then one event a line.
// Commands ({"cmd": ..., "seq": n} answered {"ev":"ok"} or {"ev":"error"}):
//   configure  {version, ownId, ownName, ownRole, ownMedia, ownAudioKey, password, welcome,
//               passwordFailCode, dropReason, timerId,
//               lobby, batch, recordingStorage ('low', 'quota'), dialoutStates, dialoutId,
//               spcQuota ('warning', 'reject'), recordingDuration, conference: {number, id, locked, qa, created},
//               attributes: {name: value}, attendees: count or [people]}
//   join       the join sequence (stops at the password gate)
//   rt         {text}: a message from the client (its command lines)
//   send       {lines: [..]} or {text}: lines the test wrote, as one message
//   policy     {word, code, description, delay, never, once}
//   advance    {ms}: moves the bridge's clock; due delayed answers leave, due
//              timers run (NOTIFY-EXEC-TIMER)
//   drop       {ids: [..], reason, source}: those sessions leave (NOTIFY-DROP)
//   chat       {from, type, text}: CHAT-MSG of an attendee to the client
//   notify     {word, fields: [..]}: one notification line of those words
//   group      {role, mute, hold, rights, video, screensharing, chat}:
//              NOTIFY-GROUP, 12 tokens with rights, else 7
//   media      {id, media}: NOTIFY-SET_MEDIA with the media list (holds too)
//   rooms      {rooms: [..]}: NOTIFY-SUBCONFERENCE-ROOMS of those rooms
//   move       {ids: [..], room}: those sessions enter the room (none or -1:
//              they leave their room), NOTIFY-SUBCONFERENCE-ENTER / -LEAVE
//   rename     {id, name}: NOTIFY-SET_CUSTOMNAME
//   state      answers {state, clock, pending, rpUrls, ppUrls, passwords}
// Events: {"ev":"rt-out","msg":n,"line":..} for every line the bridge sends
// (n counts messages from 1); {"ev":"rt-in","line":..} for every line received;
// {"ev":"chat-msg","to":id,"line":..} for each other addressee of a CHAT-SEND.
// Commands the bridge reads itself: CHAT-SEND, SET-TIMER, DELETE-TIMER,
// VIDEO-PROPOSAL(-GROUP), BROADCAST-PROPOSAL, BROADCAST-REJECT, BROADCAST-START
// (arbitrated: known sessions only, Revoke by a moderator), ATTRIBUTE-GET, ATTRIBUTE-SET, RECORDING, SECURE,
// DIALOUT, DIALOUT-DROP, DROP, SUBCONFERENCE, SUBCONFERENCE-ROOMS, SPC-RECORDING, RP_*, PP_*, PASSWORD (at the
// password gate; every password received is kept); every other word is
// answered under its policy.

const { emit, serveCommands } = require('../common/json-commands');
const { RtBridge } = require('./bridge');

let messages = 0;
const bridge = new RtBridge((text) => {
  messages++;
  for (const line of text.split('\r\n')) emit({ ev: 'rt-out', msg: messages, line });
}, (c) => emit({ ev: 'chat-msg', to: c.to, line: c.line }));

serveCommands({
  configure: (c) => { bridge.configure(c); },
  join: () => { bridge.join(); },
  rt: (c) => {
    for (const line of String(c.text).split(/[\r\n]+/)) if (line.trim()) emit({ ev: 'rt-in', line });
    bridge.receive(String(c.text));
  },
  send: (c) => { bridge.sendLines(c.lines || String(c.text).split(/\r\n|\n/)); },
  policy: (c) => {
    if (!c.word) throw new Error('policy needs a word');
    bridge.setPolicy(c.word, c);
  },
  advance: (c) => { bridge.advance(Number(c.ms || 0)); },
  drop: (c) => { bridge.drop(c.ids || [], c.reason, c.source); },
  chat: (c) => { bridge.chatTo(c.from, c.type, c.text); },
  notify: (c) => { bridge.notify(c.word, c.fields); },
  group: (c) => { bridge.group(c); },
  media: (c) => { bridge.setMedia(c.id, c.media); },
  rooms: (c) => { bridge.announceRooms(c.rooms || []); },
  move: (c) => { bridge.moveToRoom(c.ids || [], c.room); },
  rename: (c) => { bridge.rename(c.id, c.name); },
  state: () => ({ state: bridge.state, clock: bridge.clock, pending: bridge.delayed.length,
                   rpUrls: bridge.rpUrls, ppUrls: bridge.ppUrls, passwords: bridge.passwords }),
});

process.stdout.write('ready\n');
