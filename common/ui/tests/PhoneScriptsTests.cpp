// The phone scripts in the engine's script VM against a scripted soft-phone
// handler (every call recorded, its events raised by the test) and a double
// of the application's services, on fake timers: connecting with the
// subscription's rights, incoming calls (ringing, a second one dropped,
// silent ones), accepting into the call's meeting, outgoing calls and their
// failures (the error sound, never the end-talk sound), the call history's
// merging of missed calls, the voicemail player's polling; and the panel's
// counts of new entries and its dialer.

#include "UIFixture.h"

#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

using sciter::value;

namespace {

// Drives the phone controller, its stores, voicemail player and panel in one script page, with two
// event buses and recording doubles for the handler and the application. A scenario calls fresh(),
// mostly phoneReady() too, then raises events on nat or ui and returns slices of calls, posted and
// meetings as JSON. raise() only delivers an event while post() also records it, so posted holds
// what the scripts sent and not what the test raised. clearLogs() between steps lets a test tie an
// exact list to one step. brief() shortens a call to its id and status, as in "call 51 1".
const char* kPhoneHarness = R"(<html><head>
<script src="js/Promise.js"></script>
<script src="phone/script/model/phoneconstants.js"></script>
<script src="phone/script/model/call.js"></script>
<script src="phone/script/model/stores.js"></script>
<script src="phone/script/controller/voicemailplayer.js"></script>
<script src="phone/script/controller/phoneuicontroller.js"></script>
<script src="phone/script/controller/phonecontroller.js"></script>
<script>
var jobs = [], calls = [], posted = [], timers = [], prefs = {}, logs = [], meetings = [];
var answers = {}, native = {}, meeting = {}, pn = null, sub = null, config = null, ctl = null;
var confirmYes = false, messages = [], clip = [], ident = null;
UIPromise.setScheduler(function (fn) { jobs.push(fn); });
function runJobs() { while (jobs.length) jobs.shift()(); }
function rec(name, args) {
  var a = Array.prototype.slice.call(args).map(function (v) {
    return typeof v === 'object' ? JSON.stringify(v) : String(v);
  });
  calls.push(name + (a.length ? ' ' + a.join(' ') : ''));
}
// The soft-phone handler's 23 calls.
var control = null;
function makeProxy() {
  var p = {};
  ['phoneConnect', 'phoneDisconnect', 'phoneForceReconnect', 'phoneStartCall', 'phoneAcceptCall',
   'phoneDropCall', 'phoneDetachCall', 'phoneGetCall', 'moveToMeeting', 'deleteCall',
   'deleteAllCalls', 'deleteVoiceMail', 'deleteAllVoiceMails', 'deleteRecording',
   'deleteAllRecordings', 'markAllCallsOld', 'markAllVmOld', 'playRingingTone',
   'stopPlayRingingTone', 'playDialPadKeySound', 'phonePanelLoaded', 'phoneAreDevicesReady'
  ].forEach(function (n) {
    p[n] = function () { rec(n, arguments); return answers[n]; };
  });
  p.playbackStart = function () {
    rec('playbackStart', arguments);
    control = { time: 0 };
    ['play', 'pause', 'stop', 'setCurrentTime'].forEach(function (f) {
      control[f] = function () { rec('control.' + f, arguments); return true; };
    });
    control.getCurrentTime = function () { return control.time; };
    return control;
  };
  return p;
}
function bus() {
  var subs = {};
  return { subscribe: function (n, f) { (subs[n] || (subs[n] = [])).push(f); },
           post: function (n, d) { posted.push(n + (d === undefined ? '' : ' ' + brief(d))); (subs[n] || []).slice().forEach(function (f) { f(d); }); },
           raise: function (n, d) { (subs[n] || []).slice().forEach(function (f) { f(d); }); } };
}
function brief(d) {
  return JSON.stringify(d, function (k, v) {
    if (k === 'call' && v && typeof v === 'object') return 'call ' + v.id + ' ' + v.status;
    if (k === 'env' || k === 'clear_all_visible_func') return undefined;
    return v;
  });
}
var nat, ui;
function fresh(o) {
  o = o || {};
  jobs = []; calls = []; posted = []; timers = []; logs = []; meetings = []; messages = [];
  prefs = { 'phone.qa.url': 'wss://qa.example/spp', 'phone.accept_incoming_calls': 'on' };
  answers = { phoneConnect: true, phoneStartCall: true, phoneAcceptCall: true,
              phoneDropCall: true, phoneAreDevicesReady: true, moveToMeeting: true };
  meeting = { open: false, joining: false, soft: false, host: true };
  pn = { number: '15551234567', guid: 'g-1', ready: true };
  sub = o.sub === undefined ? { products: ['softphone'], customizations: { softphone: 'domestic' },
                                join_name: 'Ann', ws_token: 'ws-2', access_code: '777',
                                toll_numbers: ['18005550100'] } : o.sub;
  config = o.config === undefined ? { url: 'wss://phone.example/spp' } : o.config;
  nat = bus(); ui = bus();
  ident = o.noIdentity ? null : { subscription_id: 's-1', ws_token: 'ws-1' };
  var app = {
    prefs: { get: function (k) { return prefs[k]; }, set: function (k, v) { prefs[k] = v; },
             save: function () {} },
    production: false,
    personalNumber: function () { return pn; },
    identity: function () { return ident; },
    isValidIdentity: function (i) { return !!i; },
    loadSubscription: function () { return sub ? UIPromise.resolve(sub) : UIPromise.reject('none'); },
    loadPhoneConfig: function () { return config ? UIPromise.resolve(config) : UIPromise.reject('no'); },
    meeting: {
      isOpen: function () { return meeting.open; }, isJoining: function () { return meeting.joining; },
      isSoftPhoneMeeting: function () { return meeting.soft; },
      canHostNow: function () { return meeting.host; },
      start: function (p) { meetings.push('start ' + JSON.stringify(p)); },
      startOwn: function (p) { meetings.push('own ' + JSON.stringify(p)); },
      endCall: function () { meetings.push('end'); },
      tollNumber: function () { return '18005550199'; }, accessCode: function () { return '4321'; }
    },
    presenceRinging: function () { return false; },
    contacts: { reset: function () {}, load: function () { meetings.push('contacts'); },
                names: function (r) { return { primary: r.remoteNumber, secondary: r.remoteName }; } },
    incomingWindow: { show: function (c) { meetings.push('window ' + c.id); },
                      hide: function () { meetings.push('window hidden'); } },
    forcedUpdate: { pending: function () { return false; }, offer: function () {} },
    numbers: { strip: function (n) { return n.replace(/[^0-9+]/g, ''); },
               isValid: function (n) { return /^\+?[0-9]{7,15}$/.test(n); },
               format: function (n) { return n; } },
    voipRestricted: function () { return false; },
    openDialer: function (n) { meetings.push('dialer ' + n); },
    httpGetString: function (u) { return UIPromise.resolve('text of ' + u); },
    setInterval: function (fn, ms) { timers.push({ fn: fn, ms: ms, live: true }); return timers.length - 1; },
    clearInterval: function (t) { timers[t].live = false; },
    setTimeout: function (fn, ms) { timers.push({ fn: fn, ms: ms, live: true, once: true }); return timers.length - 1; },
    now: function () { return new Date(Date.UTC(2026, 11, 19, 12, 0, 0)); },
    phoneUIEnabled: function () { return true; }, numberUpdating: function () { return false; },
    confirm: function (text, title, yes) { messages.push(title + ': ' + text); if (confirmYes) yes(); },
    message: function (t) { messages.push(t); }, clipboard: function (t) { clip.push(t); },
    log: function (t) { logs.push(t); }
  };
  ctl = new PhoneController(makeProxy(), nat, ui, { spc_call_to: o.callTo }, app);
  runJobs();
  return true;
}
function phoneReady() {
  nat.raise('phone.state_changed', { newState: 2, oldState: 0 });
  nat.raise('phone.state_changed', { newState: 3, oldState: 2 });
  nat.raise('phone.state_changed', { newState: 4, oldState: 3 });
}
function callRecord(id, extra) {
  var r = { id: String(id), remoteNumber: '1555000' + id, remoteName: 'Bob', localNumber: '15551234567',
            voipSBC: 'wss://sbc.example/ws', voipHostDID: '1888_77_host', incoming: true,
            outgoing: false, destination: 'cconf:77' };
  for (var k in extra) r[k] = extra[k];
  return r;
}
function clearLogs() { calls = []; posted = []; meetings = []; }
function out() { return { calls: calls.slice(), posted: posted.slice(), meetings: meetings.slice() }; }
</script>
)";

// Scenario functions of the phone controller; each returns its record.
const char* kPhoneCases = R"(<script>
function connectCase() {
  fresh();
  var r = [calls.slice(), prefs['phone.url'], ctl.getState().level];
  phoneReady();
  r.push(posted.slice());
  // A number that is no longer ready disconnects the phone.
  clearLogs();
  pn = { number: '', guid: 'g-1', ready: false };
  ui.raise('personal_number.changed', {});
  r.push(calls.slice(), posted.slice());
  // Without a subscription: level 1, no subscription fields beyond the
  // identity, the saved url used.
  fresh({ sub: null, config: null, noIdentity: true });
  r.push(calls.slice(), ctl.getState().level);
  return JSON.stringify(r);
}
function incomingCase() {
  fresh();
  phoneReady();
  clearLogs();
  nat.raise('phone.new_call', { call: callRecord(51) });
  var r = [out()];
  clearLogs();
  // A second call while one rings: dropped at once, never shown.
  nat.raise('phone.new_call', { call: callRecord(52) });
  r.push(out());
  clearLogs();
  ctl.acceptIncomingCall(Phone.ACCEPT);
  r.push(out());
  clearLogs();
  nat.raise('session.started', { softphone: true });
  nat.raise('phone.joined_2_with_audio');
  r.push(out(), ctl.getSoftPhoneCall().status, ctl.getSoftPhoneCall().started());
  clearLogs();
  nat.raise('phone.call_finished', { id: '51', reason: 'hangup', remoteNumber: '15550051' });
  r.push(out(), ctl.getSoftPhoneCall() === null);
  return JSON.stringify(r);
}
function silentRow(row) {
  var a = row.split('|');
  return JSON.stringify(silentCase(a[0], a[1], Number(a[2])));
}
function silentCase(destination, ringing, level) {
  fresh(level === 2 ? { sub: { products: [], customizations: {} } } : {});
  prefs['phone.accept_incoming_calls'] = ringing;
  phoneReady();
  clearLogs();
  nat.raise('phone.new_call', { call: callRecord(61, { destination: destination }) });
  return out();
}
function outgoingCase() {
  fresh();
  phoneReady();
  clearLogs();
  meeting.open = true;
  var r = [ctl.startCall('+1 555 777 8888'), out()];
  meeting.open = false;
  clearLogs();
  r.push(ctl.startCall('12'), out());
  clearLogs();
  r.push(ctl.startCall('+1 (555) 777-8888'), out());
  clearLogs();
  // The client reports it; the service finishes it before it rings.
  nat.raise('phone.outgoing_call', { call: callRecord(71, { incoming: false, outgoing: true }) });
  nat.raise('phone.call_finished', { id: '71', reason: 'busy', remoteNumber: '15557778888' });
  r.push(out());
  // A call that rang and was established, then hung up: the end-talk sound.
  clearLogs();
  ctl.startCall('+15557778888');
  nat.raise('phone.outgoing_call', { call: callRecord(72, { incoming: false, outgoing: true }) });
  nat.raise('phone.call_changed', { id: '72', status: 3, remoteNumber: '15557778888' });
  nat.raise('phone.call_changed', { id: '72', status: 4, remoteNumber: '15557778888' });
  nat.raise('phone.call_finished', { id: '72', reason: 'hangup', remoteNumber: '15557778888' });
  r.push(out());
  // Established, then refused by the service for a listed reason.
  clearLogs();
  ctl.startCall('+15557778888');
  nat.raise('phone.outgoing_call', { call: callRecord(73, { incoming: false, outgoing: true }) });
  nat.raise('phone.call_changed', { id: '73', status: 4, remoteNumber: '15557778888' });
  nat.raise('phone.call_finished', { id: '73', reason: 'fraud-detected', remoteNumber: '15557778888' });
  r.push(out());
  // An unexpected outgoing call is dropped.
  clearLogs();
  nat.raise('phone.outgoing_call', { call: callRecord(74, { incoming: false, outgoing: true }) });
  r.push(out());
  return JSON.stringify(r);
}
function movesCase() {
  fresh();
  phoneReady();
  meeting.open = true;
  clearLogs();
  nat.raise('phone.new_call', { call: callRecord(81) });
  var r = [out(), ctl.getIncomingCall().options.actions];
  clearLogs();
  // Leave the open meeting for the call: accepted, the meeting ended, the
  // call's meeting joined once the old one has ended.
  r.push(ctl.acceptIncomingCall(Phone.ACCEPT_LEAVE), ctl.rejoining);
  meeting.open = false;
  nat.raise('session.ended');
  nat.raise('session.started', { softphone: true });
  r.push(out(), ctl.getSoftPhoneCall().status, ctl.rejoining);
  // The service moved the call into a meeting: joined there, the call
  // detached and finished without the end-talk sound.
  clearLogs();
  nat.raise('phone.call_joined_to_meeting', { id: '81', destination_value: '123_456' });
  r.push(out(), ctl.getSoftPhoneCall());
  // Merged into the open ordinary meeting.
  fresh();
  phoneReady();
  meeting.open = true;
  nat.raise('phone.new_call', { call: callRecord(82) });
  clearLogs();
  r.push(ctl.acceptIncomingCall(Phone.ACCEPT_MERGE), out());
  // Merged while a meeting is being joined: moved there once it started.
  fresh();
  phoneReady();
  nat.raise('phone.new_call', { call: callRecord(83) });
  meeting.joining = true;
  clearLogs();
  r.push(ctl.acceptIncomingCall(Phone.ACCEPT), ctl.acceptIncomingCall(Phone.ACCEPT_MERGE));
  nat.raise('session.started', { softphone: false });
  r.push(out());
  return JSON.stringify(r);
}
function eventsCase() {
  var r = [];
  // A number from the command line is called once the phone is ready; a
  // "tel" number kept while connecting goes into the dialer then.
  fresh({ callTo: '+15550001111' });
  ctl.setTelNumber('15550002222');
  clearLogs();
  phoneReady();
  r.push(out());
  // The system resumed: a forced reconnect.
  clearLogs();
  ui.raise('system.resumed', {});
  r.push(calls.slice());
  // Another identity while ready at level 1 deletes the whole history.
  fresh({ sub: null });
  phoneReady();
  clearLogs();
  ident = { subscription_id: 's-2', ws_token: 'ws-3' };
  ui.raise('preferences.property_changed', { name: 'identity' });
  r.push(calls.slice(), ctl.getState().level);
  // The user the phone was connected for, signed out (the phone at level 1
  // now) and in again, or with a renewed identity: their history stays.
  fresh({ sub: null });
  phoneReady();
  clearLogs();
  ident = { subscription_id: 's-1', ws_token: 'ws-4' };
  ui.raise('preferences.property_changed', { name: 'identity' });
  r.push(calls.slice());
  // Signed out at level 1: nobody's, deleted.
  ident = null;
  ui.raise('preferences.property_changed', { name: 'identity' });
  r.push(calls.slice());
  // A sign-in stores its identity before the subscription is known: decided
  // at the connect that follows it, the owner's kept, another's deleted.
  [['s-1', 'kept'], ['s-2', 'deleted']].forEach(function (c) {
    fresh({ sub: null });
    phoneReady();
    clearLogs();
    ident = { access_token: 'a', version: 4 };
    ui.raise('preferences.property_changed', { name: 'identity' });
    var before = calls.slice();
    ident = { access_token: 'a', version: 4, subscription_id: c[0], ws_token: 'ws-5' };
    ui.raise('personal_number.changed', {});
    r.push(c[1], before, calls.indexOf('deleteAllCalls') >= 0);
  });
  // The meeting of an accepted call ends: the call is dropped and finished.
  fresh();
  phoneReady();
  nat.raise('phone.new_call', { call: callRecord(91) });
  ctl.acceptIncomingCall(Phone.ACCEPT);
  nat.raise('session.started', { softphone: true });
  clearLogs();
  nat.raise('session.ended');
  nat.raise('session.terminated'); // once per started session
  r.push(out(), ctl.getSoftPhoneCall());
  // A failed join drops the call being joined.
  fresh();
  phoneReady();
  nat.raise('phone.new_call', { call: callRecord(92) });
  ctl.acceptIncomingCall(Phone.ACCEPT);
  clearLogs();
  nat.raise('session.join_failed');
  r.push(out(), ctl.getSoftPhoneCall());
  // A phone error forgets a pending "tel" number.
  fresh();
  ctl.setTelNumber('15550003333');
  nat.raise('phone.error', { type: 3, code: 104, message: 'reset' });
  clearLogs();
  phoneReady();
  r.push(meetings.slice(), ctl.isPhoneConnecting());
  return JSON.stringify(r);
}
function historyCase() {
  fresh();
  phoneReady();
  var t = 1700000000;
  function item(id, start, extra) {
    var r = { id: String(id), dir: 1, status: 2, startTime: start, remoteNumber: '1555', localNumber: 'me',
              remoteName: '' };
    for (var k in extra) r[k] = extra[k];
    return r;
  }
  nat.raise('phone.history_item.added', { item: item(1, t, {}), idx: 0, isNew: true });
  nat.raise('phone.history_item.added', { item: item(2, t + 60, {}), idx: 0, isNew: true });
  // Another number, then an old missed call at the end of the list.
  nat.raise('phone.history_item.added', { item: item(3, t + 90, { remoteNumber: '1666' }), idx: 0, isNew: true });
  nat.raise('phone.history_item.added', { item: item(4, 1600000000, { remoteNumber: '1777' }), idx: 3, isNew: true });
  var h = ctl.getHistory().items;
  var r = [h.map(function (e) { return e.remoteNumber + ' x' + e.count + ' ' + e.showNew + ' ' + e.ids.join(','); }),
           h[1].startTime.getTime() / 1000];
  clearLogs();
  ctl.getHistory().remove(h[1]);
  r.push(calls.slice());
  nat.raise('phone.history_item.removed', { item: { id: '2' }, idx: 1 });
  r.push(h[1].count, h[1].id);
  return JSON.stringify(r);
}
function voicemailCase() {
  fresh();
  phoneReady();
  nat.raise('phone.voicemail.added', { item: { id: 'v1', url: 'http://vm/1.mp3', caller: '1555',
    callerName: 'Eve', callTime: 1700000000, durationSec: 10, transcriptURL: 'http://vm/1.txt' }, idx: 0, isNew: true });
  var player = ctl.getVoicemailPlayer(), item = ctl.getResource('voicemail').items[0];
  clearLogs();
  player.togglePlay(item);
  var r = [calls.slice()];
  nat.raise('playback.status', { id: 'v1', status: 1 });
  nat.raise('playback.status', { id: 'v1', status: 3 });
  nat.raise('playback.status', { id: 'v1', status: 2 });
  var live = timers.filter(function (x) { return x.live; });
  r.push(live.length, live.length ? live[0].ms : 0);
  control.time = 1.5;
  live[0].fn();
  control.time = 2.25;
  live[0].fn();
  r.push(item.currentTime);
  clearLogs();
  player.togglePlay(item); // playing: pause
  nat.raise('playback.status', { id: 'v1', status: 3 });
  r.push(calls.slice(), timers.filter(function (x) { return x.live; }).length);
  clearLogs();
  player.togglePlay(item); // paused: play
  nat.raise('playback.status', { id: 'v1', status: 4 });
  player.togglePlay(item); // complete: from the start
  player.setPositionPercent(item, 0.5);
  r.push(calls.slice(), item.playbackStatus);
  var t = null;
  ctl.getResource('voicemail').loadTranscript(item).then(function (x) { t = x; });
  runJobs();
  r.push(t);
  return JSON.stringify(r);
}
var ready = true;
</script></head><body></body></html>)";

// Uses the globals and helpers of the harness, so it has to follow it in the page. counts()
// returns a string, which is why its quotes are escaped in the final record while those of out()
// are not. The head is still open at the end of this text; kPhoneCases closes it.
const char* kPanelCases = R"(<script>
function missed(id, extra) {
  var r = { id: String(id), dir: 1, status: 2, startTime: 1700000000 + id, remoteNumber: '1555' + id,
            localNumber: 'me', remoteName: '' };
  for (var k in extra) r[k] = extra[k];
  return r;
}
function counts() { var s = ctl.UI.getState(); return JSON.stringify([s.new_events, s.phone_tab_visible, s.phone_visible]); }
function panelCase() {
  fresh();
  phoneReady();
  var P = ctl.UI, r = [];
  // Two new missed calls while hidden.
  nat.raise('phone.history_item.added', { item: missed(1), idx: 0, isNew: true });
  nat.raise('phone.history_item.added', { item: missed(2), idx: 0, isNew: true });
  r.push(counts());
  clearLogs();
  P.phoneVisible(true);
  r.push(counts(), calls.slice(), P.getState().desktop_activation_visible);
  // The voicemail list shown: a new voicemail is marked, not counted.
  P.phonePanelVisible('voicemail');
  nat.raise('phone.voicemail.added', { item: { id: 'v1', url: 'u', caller: '1', callerName: '',
    callTime: 1700000000, durationSec: 3, transcriptURL: '' }, idx: 0, isNew: true });
  var vm = ctl.getResource('voicemail').items[0];
  r.push(counts(), vm.markedNew === true);
  // A new recording never counts.
  nat.raise('phone.recording.added', { item: { id: 'r1', url: 'u', remoteNumber: '1', remoteName: '',
    startTime: 1700000000, durationSec: 3 }, idx: 0, isNew: true });
  r.push(counts(), P.getState().resources.recording.empty);
  P.phoneVisible(false);
  r.push(counts(), vm.markedNew === true);
  // A removed new item while hidden lowers the count; an emptied list is empty.
  nat.raise('phone.history_item.added', { item: missed(3), idx: 0, isNew: true });
  r.push(counts());
  nat.raise('phone.history_item.removed', { item: { id: '3' }, idx: 0 });
  r.push(counts());
  // The clear-all control: history not empty; voicemail only at level 3.
  r.push(P.getState().clear_all_visible_func());
  return JSON.stringify(r);
}
function dialerCase() {
  fresh();
  phoneReady();
  var P = ctl.UI, r = [];
  meeting.open = true;
  clearLogs();
  P.openDialer('1555', false);
  r.push(out(), messages.slice());
  meeting.soft = true;
  confirmYes = true;
  P.openDialer('1666', false);
  confirmYes = false;
  r.push(messages.length);
  meeting.open = false; meeting.soft = false;
  clearLogs();
  P.openDialer('1777', true);
  r.push(posted.slice());
  // Not ready and not connecting: the disabled-phone message.
  fresh();
  messages = [];
  ctl.connecting = false;
  ctl.UI.openDialer('1888', false);
  r.push(messages.slice());
  return JSON.stringify(r);
}
function activationCase() {
  fresh();
  var P = ctl.UI;
  prefs['phone.show_activation'] = false;
  P.phoneVisible(true);
  var r = [P.getState().desktop_activation_visible];
  P.phoneVisible(false);
  prefs['phone.show_activation'] = true;
  P.phoneVisible(true);
  r.push(P.getState().desktop_activation_visible);
  ui.raise('ui.incoming_call.requested', {});
  r.push(P.getState().desktop_activation_visible);
  P.showDesktopActivation(false);
  r.push(prefs['phone.show_activation']);
  return JSON.stringify(r);
}
</script>)";

// Holds what both suites share: opening the page and running a scenario. It registers no document
// itself, so a derived suite has to add "phone.html" in its SetUpTestSuite(), which runs before
// the first SetUp().
class PhoneScriptsBase : public uifix::UITest {
protected:
  void SetUp() override {
    uifix::UITest::SetUp();
    // Without this check a test skipped by the base class would go on to open a window.
    if (IsSkipped()) return;
    m_window = open("phone.html");
  }
  // Only one argument can be passed, so a scenario with more parameters needs a wrapper that
  // splits a string, as silentRow() does for silentCase().
  std::string run(const char* fn, const value& arg = value()) {
    const value v = m_window->call(fn, arg);
    // The brackets keep a non-string result, such as that of a failed call, from passing as a
    // record, and show its value in the failure text.
    return v.is_string() ? aux::w2utf(v.get_chars()) : "<" + uifix::json(v) + ">";
  }
  // Null until SetUp() has opened the page, and still null in a skipped test.
  uifix::Window* m_window = nullptr;
};

// Covers the controller, the call history and the voicemail player; the panel's scenarios are in
// the page too but are run by the other suite.
class PhoneScripts : public PhoneScriptsBase {
protected:
  static void SetUpTestSuite() {
    // The order matters: the harness opens the page and defines the helpers, and kPhoneCases comes
    // last because it closes the head and body.
    uifix::addDocument("phone.html", std::string(kPhoneHarness) + kPanelCases + kPhoneCases);
  }
};

// A suite of its own for the panel, which its scenarios reach as ctl.UI. They still go through a
// full controller, since the counts change in answer to handler events.
class PhonePanelScript : public PhoneScriptsBase {
protected:
  static void SetUpTestSuite() {
    // The same name and text as in the other suite, so either one can be run alone.
    uifix::addDocument("phone.html", std::string(kPhoneHarness) + kPanelCases + kPhoneCases);
  }
};

// The match may lie anywhere in the record. Expected pieces therefore often include the
// neighbouring commas, brackets or values, which tie a short value such as 4 or true to its place.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Two controllers are made. The second gets null for its subscription and configuration; fresh()
// takes its defaults only for undefined, so null makes both loads reject. The recorded call has
// the handler method's name first and then its arguments, objects as JSON.
TEST_F(PhoneScripts, ConnectWithTheSubscriptionsRights) {
  const std::string out = run("connectCase");
  // The service's url is saved and used; the subscription's token replaces
  // the identity's; the join name; level 3 for a bought soft phone.
  EXPECT_TRUE(has(out, R"(phoneConnect {\"url\":\"wss://phone.example/spp\",\"appToken\":\"g-1\",)"
                       R"(\"phoneNumber\":\"15551234567\",\"subscriptionId\":\"s-1\",)"
                       R"(\"subscriptionToken\":\"ws-2\",\"myName\":\"Ann\"})"))
      << out;
  // These are the saved phone.url preference and the level, next to each other in the record. The
  // preference is not among those fresh() sets, so its value comes from connecting.
  EXPECT_TRUE(has(out, R"("wss://phone.example/spp",3,)")) << out;
  // Read after phoneReady() has led the state from 0 through 2 and 3 to 4.
  EXPECT_TRUE(has(out, R"(ui.softphone.status {\"ready\":true})")) << out;
  // Not ready any more: a disconnect and the ready state posted.
  EXPECT_TRUE(has(out, R"(["phoneDisconnect"],["ui.softphone.status {\"ready\":false}"])")) << out;
  // No subscription, no identity: the qa url, level 1.
  EXPECT_TRUE(has(out, R"(phoneConnect {\"url\":\"wss://qa.example/spp\",\"appToken\":\"g-1\",)"
                       R"(\"phoneNumber\":\"15551234567\"}"],1])"))
      << out;
}

// The record holds one out() for each step: the first call, the second, the accept, the joined
// meeting and the finish. The status and started() follow the fourth, and the last element tells
// whether the call was forgotten. The handler's own events and those of the meeting session both
// arrive on nat.
TEST_F(PhoneScripts, IncomingCallRingsAndIsAcceptedIntoItsMeeting) {
  const std::string out = run("incomingCase");
  // Ringing in a loop outside a meeting, the window and the request.
  EXPECT_TRUE(has(out, R"(playRingingTone ringing.wav true)")) << out;
  // The 1 is the status of a call that still rings; the same call appears with 4 once it is
  // established.
  EXPECT_TRUE(has(out, R"(ui.incoming_call.requested {\"call\":\"call 51 1\"})")) << out;
  EXPECT_TRUE(has(out, R"(window 51)")) << out;
  // The second call: dropped at once, nothing shown.
  EXPECT_TRUE(has(out, R"({"calls":["phoneDropCall 52"],"posted":[],"meetings":[]})")) << out;
  // Accepted: the accept, connection.wav looped, the meeting with the
  // call's border controller and number, the ringing ended.
  EXPECT_TRUE(has(out, R"("phoneAcceptCall 51","playRingingTone connection.wav true")")) << out;
  // The meeting is started with the record's voipHostDID and voipSBC, not with the caller's
  // remoteNumber. A change that mixes up the two numbers fails here.
  EXPECT_TRUE(has(out, R"(start {\"audio\":true,\"ringing\":false,\"busy\":false,)"
                       R"(\"softphone\":{\"sbc_url\":\"wss://sbc.example/ws\",)"
                       R"(\"phone_number\":\"1888_77_host\"}})"))
      << out;
  // Posted although the call was accepted: the event ends the request for an answer and doesn't
  // mean that the call was refused.
  EXPECT_TRUE(has(out, R"(ui.incoming_call.cancelled)")) << out;
  // Joined, then connected with audio: start_talk.wav once.
  EXPECT_TRUE(has(out, R"(ui.softphone.call.status {\"status\":4,\"call\":\"call 51 4\"})")) << out;
  // The second argument tells whether the tone repeats. It is false for a sound played once and
  // true for the ringing and connection sounds, which go on until something else replaces or stops
  // them.
  EXPECT_TRUE(has(out, R"(playRingingTone start_talk.wav false)")) << out;
  EXPECT_TRUE(has(out, R"(ui.softphone.call.joined_2_with_audio)")) << out;
  // Status 4 followed by started(), both read after session.started and phone.joined_2_with_audio.
  EXPECT_TRUE(has(out, R"(,4,true,)")) << out;
  // Finished: the meeting call ended, end_talk.wav, the call forgotten.
  EXPECT_TRUE(has(out, R"(playRingingTone end_talk.wav false)")) << out;
  // The bracket and brace after "end" show that ending the meeting is the last thing asked of the
  // application in that step.
  EXPECT_TRUE(has(out, R"("meetings":["end"]})")) << out;
  // The closing bracket ties this to the final element, getSoftPhoneCall() === null. A plain
  // "true" would match earlier values.
  EXPECT_TRUE(has(out, "true]")) << out;
}

// Three things decide, as the rows show: a blocked destination is silent even with "on"; "on"
// rings at level 2 as well; "auto" rings at level 3 but not at level 2. A setting that is not
// known, here "maybe", behaves like "off".
TEST_F(PhoneScripts, SilentIncomingCalls) {
  struct Row {
    // May contain colons but no "|", which separates the fields of the row passed to the script.
    const char* destination;
    const char* ringing;
    // Only 2 changes the set-up, by a subscription without products. Any other number leaves the
    // default one with the soft phone, which gives level 3.
    int level;
    // Whether the silent event is expected; the ringing sound is expected exactly when it isn't.
    bool silent;
  };
  const Row rows[] = {
      {"blocked:subscription-upgrade-required:na", "on", 3, true},
      {"cconf:77", "auto", 2, true},
      {"cconf:77", "auto", 3, false},
      {"cconf:77", "off", 3, true},
      {"cconf:77", "maybe", 3, true},
      {"cconf:77", "on", 2, false},
  };
  for (const Row& r : rows) {
    // Builds, for example, "cconf:77|auto|2", which silentRow() splits at "|" and whose last part
    // it turns back into a number.
    const std::string row =
        std::string(r.destination) + "|" + r.ringing + "|" + std::to_string(r.level);
    const std::string out = run("silentRow", value(aux::utf2w(row.c_str())));
    // The two checks are opposites, so a call that is both announced as silent and rung, or
    // neither, fails one of them. The row is printed because all rows share these lines.
    EXPECT_EQ(has(out, "ui.incoming_call.silent"), r.silent) << row << " " << out;
    EXPECT_EQ(has(out, "playRingingTone ringing.wav"), !r.silent) << row << " " << out;
  }
}

// The part of a case's record from the step holding `needle` to the next
// step.
std::string stepOf(const std::string& out, const std::string& needle) {
  // Only the first match counts, so the needle has to be something that doesn't occur in an
  // earlier step.
  const size_t at = out.find(needle);
  // An unknown needle gives an empty string. A check that expects a sound then fails, but one that
  // expects no sound would pass, so each use pairs the two kinds.
  if (at == std::string::npos) return std::string();
  // Searches backwards for the start of the step around the needle. The needle has to lie inside a
  // step, after its opening "calls" key, since the cut begins at this position.
  const size_t from = out.rfind("{\"calls\"", at);
  // The next step's opening key ends this one. Values pushed between two steps, such as a result
  // or a status, therefore stay with the step before them.
  const size_t to = out.find("{\"calls\"", at);
  // The last step has no successor and runs to the end of the record.
  return out.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Numbers pass through the strip and isValid doubles: "+1 (555) 777-8888" becomes "+15557778888"
// with 11 digits, inside the 7 to 15 allowed, while "12" has two and is refused. Each result of
// startCall() stands just before the record of its step. The space after the number in
// phoneStartCall comes from a second, empty argument, as the recorder joins arguments with spaces.
TEST_F(PhoneScripts, OutgoingCallsAndTheirFailures) {
  const std::string out = run("outgoingCase");
  // In a meeting: refused, nothing reported.
  EXPECT_TRUE(has(out, R"([false,{"calls":[],"posted":[],"meetings":[]},)")) << out;
  // An invalid number: the error sound and the reason.
  EXPECT_TRUE(has(out,
                  R"(false,{"calls":["playRingingTone error.wav false"],)"
                  R"("posted":["ui.softphone.call.start_failed {\"status\":\"invalid_number\"}"])"))
      << out;
  // A valid one: audio asked once, the start with the stripped number, the
  // connection sound.
  EXPECT_TRUE(has(out, R"(true,{"calls":["phoneAreDevicesReady","phoneStartCall +15557778888 ",)"
                       R"("playRingingTone connection.wav true"])"))
      << out;
  // The event carries the stripped number, the same text that the handler was given.
  EXPECT_TRUE(has(out, R"(ui.softphone.call.starting {\"number\":\"+15557778888\"})")) << out;
  // Finished by the service before it rang: the failure with its reason and
  // the error sound, no end-talk sound.
  const std::string busy = stepOf(out, "\\\"busy\\\"");
  // The complete list of handler calls for this step. The client had already reported call 71 as
  // outgoing, yet without the ringing status its finish counts as a failed start.
  EXPECT_TRUE(has(busy, R"("calls":["playRingingTone error.wav false"])")) << busy;
  EXPECT_TRUE(has(busy, R"(ui.softphone.call.start_failed {\"status\":\"busy\"})")) << busy;
  // The two sounds exclude each other: a failure has the error sound, a talk that took place has
  // the end-talk sound. The same pair of checks follows for calls 72 and 73.
  EXPECT_FALSE(has(busy, "end_talk.wav")) << busy;
  // Rang, established, hung up: ringback, accepting, then end_talk.wav.
  const std::string hangup = stepOf(out, "call 72 3");
  // Status 3 brings the looped ringback and status 4 adds no sound of its own; the finish with
  // "hangup" then follows directly in the list.
  EXPECT_TRUE(
      has(hangup, R"("playRingingTone ringback.wav true","playRingingTone end_talk.wav false")"))
      << hangup;
  // "hangup" is an ordinary end, so nothing about it may sound like a failure.
  EXPECT_FALSE(has(hangup, "error.wav")) << hangup;
  // A listed failure reason after it was established: error, not end-talk.
  const std::string fraud = stepOf(out, "fraud-detected");
  // Call 73 reached status 4 just as call 72 did, so here the reason alone decides. Being
  // established is not enough for the end-talk sound.
  EXPECT_TRUE(has(fraud, "playRingingTone error.wav false")) << fraud;
  EXPECT_FALSE(has(fraud, "end_talk.wav")) << fraud;
  // An unexpected outgoing call: dropped.
  EXPECT_TRUE(has(out, R"({"calls":["phoneDropCall 74"],"posted":[],"meetings":[]}])")) << out;
}

// Three controllers are used: one for leaving a meeting and for the service's move, one for a
// merge into an open meeting, and one for a merge while joining. Results of acceptIncomingCall()
// stand between the step records, followed in the first case by the rejoining flag.
TEST_F(PhoneScripts, AcceptLeaveMergeAndMoves) {
  // The first record also shows the rule for calls during a meeting: the calls list is empty, so
  // no tone is played over the talk, while the window and the request still appear. The two values
  // after the actions are the accept's result and rejoining, both true while the old meeting is
  // being left.
  const std::string out = run("movesCase");
  // In an ordinary meeting: no ringing sound, but the window; the actions.
  EXPECT_TRUE(
      has(out, R"([{"calls":[],"posted":["ui.incoming_call.requested {\"call\":\"call 81 1\"}"],)"
               R"("meetings":["window 81"]},["accept-leave","merge"],true,true,)"))
      << out;
  // Accepted, the old meeting ended, the call's meeting joined after it.
  EXPECT_TRUE(
      has(out, R"("meetings":["end","window hidden","start {\"audio\":true,\"ringing\":false,)"))
      << out;
  // Status 4 and then rejoining, which is false again. If the flag stayed set, the end of a later
  // meeting could be taken for the one being left.
  EXPECT_TRUE(has(out, R"(,4,false,)")) << out;
  // Moved by the service: the meeting of "123_456", the call detached, no
  // end-talk sound, no current call.
  EXPECT_TRUE(has(out, R"({"calls":["phoneDetachCall 81"],)")) << out;
  // The destination value is split at the underscore: "123" becomes the dial-in and "456" the
  // access code. The null after the record is getSoftPhoneCall(), so the call is forgotten as soon
  // as its meeting is started.
  EXPECT_TRUE(has(out, R"(start {\"dial_in\":\"123\",\"access_code\":\"456\",\"audio\":true,)"
                       R"(\"softphone_upgrade\":true,\"welcome_prompt\":false}"]},null,)"))
      << out;
  const std::string moved = stepOf(out, "phoneDetachCall 81");
  // The talk goes on in the meeting, so the detached call has to finish without a sound. Looking
  // at this step alone keeps the other steps' sounds out of the check.
  EXPECT_FALSE(has(moved, "end_talk.wav")) << moved;
  // Merged into the open meeting with its toll number and access code.
  EXPECT_TRUE(
      has(out, R"(true,{"calls":["moveToMeeting 82 18005550199 4321","stopPlayRingingTone"],)"))
      << out;
  // While joining: a plain accept is refused, a merge waits for the meeting
  // (the ringing ends at once).
  EXPECT_TRUE(has(
      out, R"(false,true,{"calls":["stopPlayRingingTone","moveToMeeting 83 18005550199 4321"],)"))
      << out;
}

// Each part starts from fresh(), so that a pending number, a call or an identity from one part
// can't affect the next. The parts are told apart in the record by their order and by the values
// around them.
TEST_F(PhoneScripts, ReadyResumedIdentityAndMeetingEvents) {
  // The two kept numbers are treated differently although both wait for the ready phone: the one
  // given as spc_call_to is dialled straight away, while the one set by setTelNumber() is only put
  // into the dialer.
  const std::string out = run("eventsCase");
  // Ready: the command line's number called, the "tel" number in the dialer.
  EXPECT_TRUE(has(out, R"(phoneStartCall +15550001111 )")) << out;
  EXPECT_TRUE(has(out, R"("dialer 15550002222")")) << out;
  // The list is exact, so resuming asks for the forced reconnect alone and not for a disconnect
  // and a new connect.
  EXPECT_TRUE(has(out, R"(,["phoneForceReconnect"],)")) << out;
  // The first deletion follows a change from "s-1" to "s-2" at level 1. The next two lists come
  // from one controller without clearing: a renewed "s-1" leaves it empty, then signing out adds
  // the deletion. For "kept" and "deleted" the empty list is what happened while the identity had
  // no subscription_id, and the flag tells whether the later connect deleted the history.
  EXPECT_TRUE(has(out, R"(,["deleteAllCalls"],1,[],["deleteAllCalls"],"kept",[],false,)"
                       R"("deleted",[],true,)"))
      << out;
  // The call's meeting ended: dropped once, finished with the end-talk sound.
  EXPECT_TRUE(has(out, R"({"calls":["phoneDropCall 91","playRingingTone end_talk.wav false"],)"))
      << out;
  // Status 5 marks the finished call, and the null after it that none is current. The meetings
  // list is empty because the meeting has ended by itself, so it must not be ended again.
  EXPECT_TRUE(has(
      out,
      R"(ui.softphone.call.status {\"status\":5,\"call\":\"call 91 5\"}"],"meetings":[]},null,)"))
      << out;
  // session.join_failed leads to the same two calls as a meeting that ended, although call 92
  // never got as far as session.started.
  EXPECT_TRUE(has(out, R"({"calls":["phoneDropCall 92","playRingingTone end_talk.wav false"],)"))
      << out;
  // After an error the kept number is gone: no dialer when ready.
  EXPECT_TRUE(has(out, R"(null,[],false])")) << out;
}

// Items arrive with an index into the handler's own list, which is not merged: the fourth has
// index 3 although the history shows only two entries by then. Each entry is printed as number,
// count, new mark and merged ids.
TEST_F(PhoneScripts, HistoryMergesMissedCallsOfOneNumber) {
  // remove() only asks the handler to delete. The entry stays in the history until
  // phone.history_item.removed arrives, which is why h[1] can still be read afterwards: with "2"
  // gone it has count 1 and id "1".
  const std::string out = run("historyCase");
  // Two missed calls in a row from one number: one entry, count 2, the later
  // start time; an old call never shows as new.
  EXPECT_TRUE(has(out, R"([["1666 x1 true 3","1555 x2 true 1,2","1777 x1 false 4"],1700000060,)"))
      << out;
  // Deleting the entry deletes every merged call; a removal of one merged id
  // lowers the count.
  EXPECT_TRUE(has(out, R"(["deleteCall 1","deleteCall 2"],1,"1"])")) << out;
}

// The handler reports playback as status 2 while playing, 3 when paused and 4 when complete, and
// the player acts on these reports. Fake intervals are run by calling their function, so each call
// stands for one poll of the control's time.
TEST_F(PhoneScripts, VoicemailPlayerPollsWhilePlaying) {
  const std::string out = run("voicemailCase");
  // One live timer of 700 ms after the statuses 1, 3 and 2, so the changes don't leave a second
  // poll behind. The item shows 2.25, the time read by the last of the two polls.
  EXPECT_TRUE(has(out, R"([["playbackStart v1 http://vm/1.mp3 0"],1,700,2.25,)")) << out;
  // Paused: the polling stops; paused plays; complete starts from 0.
  EXPECT_TRUE(has(out, R"(["control.pause"],0,)")) << out;
  // A completed item is started anew through playbackStart and not resumed with control.play.
  // Position 0.5 of the 10 seconds gives 5. The item still has status 4 since the handler has not
  // reported the new start yet: the player doesn't set it in advance.
  EXPECT_TRUE(
      has(out,
          R"(["control.play","playbackStart v1 http://vm/1.mp3 0","control.setCurrentTime 5"],4,)"))
      << out;
  // The transcript comes through a promise, so it is there only after runJobs(); without that call
  // the last element would be null.
  EXPECT_TRUE(has(out, R"("text of http://vm/1.txt"])")) << out;
}

// Follows the counts of one panel through hiding and showing. Each printed state is the counts,
// the visible tab and whether the phone is shown; the tab is null while the phone is hidden.
TEST_F(PhonePanelScript, NewEntriesCounted) {
  // The true after phonePanelLoaded is the activation guide. It is visible because fresh() leaves
  // its preference unset, which doesn't count as switched off.
  const std::string out = run("panelCase");
  // Two new missed calls while hidden: history 2, all 2.
  EXPECT_TRUE(has(out, R"("[{\"all\":2,\"history\":2,\"voicemail\":0},null,false]")")) << out;
  // Shown: the panel loaded, history opened and its count taken off.
  EXPECT_TRUE(has(
      out,
      R"("[{\"all\":0,\"history\":0,\"voicemail\":0},\"history\",true]",["phonePanelLoaded"],true)"))
      << out;
  // A new voicemail in the shown voicemail list: marked, not counted; a
  // recording never counts; hiding clears the mark.
  EXPECT_TRUE(has(out, R"("[{\"all\":0,\"history\":0,\"voicemail\":0},\"voicemail\",true]",true,)"))
      << out;
  // The false that follows is the recording list's empty flag, so the recording has been added to
  // its list even though the counts stay the same.
  EXPECT_TRUE(
      has(out, R"("[{\"all\":0,\"history\":0,\"voicemail\":0},\"voicemail\",true]",false,)"))
      << out;
  // The false is markedNew, read after phoneVisible(false). The voicemail was seen in the open
  // list, so hiding must neither keep its mark nor turn it into a count.
  EXPECT_TRUE(has(out, R"("[{\"all\":0,\"history\":0,\"voicemail\":0},null,false]",false,)"))
      << out;
  // Counted while hidden, uncounted by its removal.
  EXPECT_TRUE(has(
      out,
      R"("[{\"all\":1,\"history\":1,\"voicemail\":0},null,false]","[{\"all\":0,\"history\":0,\"voicemail\":0},null,false]",true])"))
      << out;
}

// The panel chooses by the meeting and the phone's state before it opens anything. The confirm
// double always records its question but runs the Yes action only while confirmYes is set.
TEST_F(PhonePanelScript, DialerByThePhonesState) {
  // For the last case the scenario clears ctl.connecting itself, because fresh() leaves a
  // controller that has just asked to connect and so would not count as disabled. The messages are
  // emptied first, so only this attempt is reported.
  const std::string out = run("dialerCase");
  // In an ordinary meeting: nothing at all.
  // In a soft-phone meeting: asked once (Yes ends the call).
  EXPECT_TRUE(has(out, R"([{"calls":[],"posted":[],"meetings":[]},[],1,)")) << out;
  // Ready outside a meeting: the dialer opens.
  EXPECT_TRUE(has(out, R"(phone.ui.dialer.open {\"number\":\"1777\",\"start_call\":true})")) << out;
  // Neither ready nor connecting: the disabled-phone message.
  EXPECT_TRUE(has(out, "The virtual phone is disabled in the application.")) << out;
}

TEST_F(PhonePanelScript, DesktopActivationGuide) {
  // In order: hidden while the preference is false, shown once it is true, hidden again by an
  // incoming call, and the preference itself, which showDesktopActivation(false) stores as false.
  // The preference is changed while the phone is hidden, and the next showing picks it up.
  EXPECT_EQ(run("activationCase"), "[false,true,false,false]");
}

} // namespace
