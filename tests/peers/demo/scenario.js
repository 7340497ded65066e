'use strict';
// The local demo service's scenario: one demo account on the scripted web
// API, the web-API client the program's deployment file names, the crash
// collector's submission token and the configuration server's answers. The
// demo (demo.js) applies it to the servers it starts. Nothing here is a
// secret of any real service: these values exist only on this loopback demo.

module.exports = {
  account: {
    user: 'demo@quorivox.test',
    password: 'demo-password',
    name: 'Demo User',
    subscriptionId: '2001',
    // The subscription has the soft phone; its personal number binds to this.
    products: ['softphone'],
    personalNumber: '+15550100',
  },
  // The account's meeting room: its dial-in number, access code and toll
  // number.
  room: {
    dialInNumber: '+15550199',
    accessCode: '7000001',
    tollNumber: '+15550199',
  },
  // A second meeting room, which asks its password before a join; meeting
  // IDs other than these two are refused ("not found").
  passwordRoom: {
    dialInNumber: '+15550198',
    accessCode: '7000002',
    password: 'room-pass-7002',
  },
  // The account's wall (opened in the browser by "View wall") and the
  // invitation text the meeting's "Invite Others" shows.
  wallPath: '/wall/demo',
  invitation: 'Join my Quorivox meeting: meeting ID 7000001, dial-in +15550199.',
  // The soft phone's service: the conference number its calls' meetings are
  // dialled under, and the callees it plays (see tests/peers/spp).
  phone: {
    confDID: '15550009999',
    // The client's session id in a call's meeting of two.
    connectionId: 2000,
    callees: { '+15550123': 'Demo Caller', '+15550124': 'never answers', '+15550125': 'refused' },
    // The text messages with the demo caller so far (it answers each new
    // one a moment later: "Got it: ...").
    sms: [{ remote: '+15550123', lastTime: 1767000300, messages: [
      { id: 's1', dir: 'in', local: '15550100', startTime: 1767000120, text: 'Hi, this is Demo Caller. Call me back?' },
      { id: 's2', dir: 'out', local: '15550100', startTime: 1767000300, text: 'Will do, after the demo.' }] }],
  },
  // The demo participant (a second client in the room): its session id in
  // the conference and its name.
  participant: {
    id: 2100,
    name: 'Demo Participant',
    role: 'Speaker',
  },
  // The others in the account's room beside the account (its host) and the
  // participant: two guests (one of them muted) and a phone caller waiting
  // in the lobby; none of them a host.
  attendees: [
    { id: 1001, name: "Ann O'Neil", phone: '+15550101', called: '18005550100', role: 'Speaker',
      origin: 'Private', media: 'audio,video:p', audioKey: 11, userId: 70001 },
    { id: 1002, name: 'Bob "Bobby" Smith', phone: '', called: '18005550100', role: 'Speaker',
      origin: 'Foreign', media: 'audio:h(license)', audioKey: 12, muted: true, selfMute: 'Relaxed' },
    { id: 1003, name: '15550101', phone: '+15550101', called: '18005550100', role: 'Listener',
      origin: 'Foreign', media: 'audio', audioKey: 11, inLobby: true },
  ],
  client: {
    id: '00000000000000d0',
    secret: 'demo-client-secret-loopback-only',
  },
  crashToken: 'd'.repeat(64),
  fileStorage: {
    token: '00000000-0000-4000-8000-00000000d001',
    sid: '00000000-0000-4000-8000-00000000d002',
  },
  // The configuration server's answers, per query_action: go on with a
  // meeting, no update available.
  config: {
    join_meeting: { request: 'join_meeting', action: 'join_meeting', changelog_dir: '' },
    check_update: { request: 'check_update', action: 'no_update' },
    // "presence" and "virtualphone" name this run's servers: demo.js.
  },
  // The package the configuration server offers after the control line
  // "update on": a later version than any build of the client, whose
  // installer only says what it is.
  demoUpdate: {
    version: '99.0.0',
    file: 'quorivox-demo-update.run',
    installer: '#!/bin/sh\necho "the demo update of Quorivox: nothing to install"\n',
  },
  // The team chat: the account signs in as its subscription id with the
  // subscription's web-socket token (made by demo.js); three users in its
  // roster and directory, the first of them the demo contact who answers;
  // a group chat of all four with 300 lines.
  chat: {
    contacts: [
      { uid: 3001, name: 'Robin Demo', email: 'robin@quorivox.test', status: 1, answers: true },
      { uid: 3002, name: 'Sam Example', email: 'sam@quorivox.test', status: 3 },
      { uid: 3003, name: 'Kim Sample', email: 'kim@quorivox.test', status: 5 },
    ],
    group: { cid: '01000000000000100d00000000000000', subject: 'Demo team', lines: 300 },
    // The demo contact's meeting, for its chat call and its invitation.
    meeting: { online_id: '7000001', access_code: '7000001' },
  },
  // The web API's contact book of the account: three phone contacts (the
  // soft phone's demo caller among them) and one blocked number.
  contactBook: {
    contacts: [
      { id: 4000, display_name: 'Demo Caller', contact_phone_numbers: [
        { id: 10, phone_number: '+1 555 0123', e164_phone_number: '+15550123',
          international_format_phone_number: '+1 555-0123' }] },
      { id: 4001, display_name: 'Alex Plumber', contact_phone_numbers: [
        { id: 1, phone_number: '+1 555 010 2001', e164_phone_number: '+15550102001',
          international_format_phone_number: '+1 555-010-2001' }] },
      { id: 4002, display_name: 'Jo Dentist', contact_phone_numbers: [
        { id: 2, phone_number: '+1 555 010 2002', e164_phone_number: '+15550102002',
          international_format_phone_number: '+1 555-010-2002' },
        { id: 3, phone_number: '+1 555 010 2003', e164_phone_number: '+15550102003',
          international_format_phone_number: '+1 555-010-2003' }] },
    ],
    blocked: [
      { id: 4009, display_name: '', contact_phone_numbers: [
        { id: 9, phone_number: '+1 555 010 6666', e164_phone_number: '+15550106666',
          international_format_phone_number: '+1 555-010-6666' }] },
    ],
  },
};
