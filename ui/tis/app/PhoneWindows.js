// The soft phone's windows in the tray document: the phone panel
// (phone.html) and the incoming-call window (incoming_call.html), opened and
// closed as the phone controller (view.app.phone) asks, each reaching the
// controller, its panel state (UI), its stores and its voicemail player
// through functions of its bridge under their names, and hearing every
// change as an event followed by a fresh `phoneSnapshot()` of plain data
// (no controller object crosses into a window). The call's own meeting
// session opens no meeting window. Loaded after tis/app/TrayApp.js and the
// phone scripts. ES5 only.
(function (global) {
  'use strict';

  var App = global.TrayApp;
  if (!App) return;
  var proto = App.prototype;

  var DOCUMENTS = {
    phone: { url: 'this://app/phone.html', width: 360, height: 600, alignment: 5 },
    // Top right, where notifications show.
    incoming_call: { url: 'this://app/incoming_call.html', width: 340, height: 200, alignment: 9 }
  };
  // What the windows are told of, each followed by a snapshot.
  var EVENTS = ['ui.softphone.status', 'ui.softphone.call.status', 'ui.softphone.call.starting',
    'ui.softphone.call.changed', 'ui.softphone.call.start_failed',
    'ui.softphone.call.joined_2_with_audio', 'ui.softphone.call.drop',
    'ui.incoming_call.requested', 'ui.incoming_call.silent', 'ui.incoming_call.cancelled',
    'phone.ui.state', 'phone.ui.number_selected', 'number.copiedToClipboard', 'phone.state_changed',
    'phone.error', 'phone.history_item.added', 'phone.history_item.removed',
    'phone.voicemail.added', 'phone.voicemail.removed', 'phone.voicemail.changed',
    'phone.recording.added', 'phone.recording.removed', 'playback.status',
    'phone.subscription_changed',
    // The text messages of the panel's conversation.
    'presence.chat.started', 'presence.chat.placed', 'presence.chat.start.failed',
    'presence.chat.message.received', 'presence.chat.message.sent', 'presence.chat.message.pulled',
    'presence.chat.message.changed', 'presence.chat.message.removed',
    'presence.chat.history.pull.finished', 'presence.chat.history.load.finished',
    'presence.chat.history.load.error'];
  // The presence handler's calls a phone window may make: a text
  // conversation's.
  var SMS_CALLS = /^presence(StartChatByPhone|PullChatHistoryTo|SendMessage|RetryMessage|SetChatVisible|ActivateChats|MarkChatRead)$/;
  // What changes home's Phone entry: the phone coming or going, new or seen
  // items.
  var HOME_EVENTS = /^(phone\.state_changed|phone\.ui\.state|phone\.history_item\.|phone\.voicemail\.|phone\.subscription_changed)/;
  // Only plain values of an event's data cross.
  var PLAIN = { string: true, number: true, boolean: true };

  function plain(data) {
    var out = {};
    if (!data || typeof data !== 'object') return out;
    for (var k in data)
      if (data.hasOwnProperty(k) && PLAIN[typeof data[k]]) out[k] = data[k];
    return out;
  }
  function time(d) { return d && d.getTime ? d.getTime() : 0; }
  // The rows by their times, newest first, rows of one time in the order
  // given: positions are sorted (the array sort need not keep ties), so a
  // long history in any order costs n log n comparisons. A time that is no
  // number sorts as 0.
  function newestFirst(rows) {
    var order = [], i;
    for (i = 0; i < rows.length; ++i) order.push(i);
    order.sort(function (a, b) { return (rows[b].time || 0) - (rows[a].time || 0) || a - b; });
    var out = [];
    for (i = 0; i < order.length; ++i) out.push(rows[order[i]]);
    return out;
  }

  function log(app, text) {
    try { app.phoneLog('[phone windows] ' + text); } catch (e) { /* no logger */ }
  }

  proto.phoneLog = function (text) {
    var services = this.phoneServicesCache;
    if (services && services.log) services.log(text);
  };

  // --- the windows ----------------------------------------------------------
  var baseOpenWindow = proto.openWindow;
  proto.openWindow = function (name, extra) {
    // The phone's own meeting session carries the call's audio only.
    if (name === 'meeting' && this.quietMeeting) return null;
    var doc = DOCUMENTS[name];
    if (!doc) return baseOpenWindow.call(this, name, extra);
    var handle = this.opened[name];
    if (handle && handle.isAlive) {
      if (name !== 'incoming_call') handle.show();
      if (extra && this.windowEvents[name]) this.windowEvents[name]('window.section', extra);
      return handle;
    }
    handle = view.window({ url: doc.url, type: View.FRAME_WINDOW, width: doc.width, height: doc.height,
                           alignment: doc.alignment, client: !!doc.client,
                           parameters: { app: this.bridge(name), section: extra || {} } });
    if (handle) this.opened[name] = handle;
    else log(this, 'cannot open ' + name);
    return handle;
  };

  // The session remembers whether the user hosts it.
  var baseStartSession = proto.startSession;
  proto.startSession = function (meetingId, host, extra) {
    var r = baseStartSession.call(this, meetingId, host, extra);
    this.session.host = !!host;
    return r;
  };

  var baseStartPhoneMeeting = proto.startPhoneMeeting;
  proto.startPhoneMeeting = function (p, own) {
    this.quietMeeting = !!(p && p.softphone);
    try { return baseStartPhoneMeeting.call(this, p, own); }
    finally { this.quietMeeting = false; }
  };

  // Each event of the phone reaches the open phone windows.
  proto.toPhoneWindows = function (name, data) {
    var d = plain(data);
    if (name === 'ui.softphone.call.start_failed' && data) d.status = String(data.status || '');
    if (name === 'phone.error') this.phoneError = String((data && data.message) || '');
    if (name === 'phone.state_changed' && data && data.newState === 4) this.phoneError = '';
    for (var w in DOCUMENTS)
      if (DOCUMENTS.hasOwnProperty(w) && this.windowEvents[w]) this.toWindow(w, name, d);
    // Home's Phone entry shows whether there is a phone and its new items.
    if (HOME_EVENTS.test(name)) this.toWindow('home', 'phone.changed', {});
  };

  // --- the bridge -------------------------------------------------------------
  // The phone's functions added to a window's bridge (whoever else adds to
  // the bridges, before or after).
  proto.addPhoneBridge = function (b, name) {
    var self = this;
    var phone = function () { return self.phone; };
    var ui = function () { return self.phone && self.phone.UI; };
    var store = function (list) { return self.phone ? self.phone.getResource(String(list)) : null; };
    var item = function (list, id) {
      var s = store(list);
      var at = s ? s.find(String(id)) : -1;
      return at >= 0 ? s.items[at] : null;
    };
    b.phoneSnapshot = function () { return self.phoneSnapshot(); };
    b.getState = function () { return self.phoneSnapshot(); };
    // The controller's own.
    b.canStartCall = function () { return !!(phone() && phone().canStartCall()); };
    b.startCall = function (number) { return !!(phone() && phone().startCall(String(number || ''))); };
    b.endCall = function () { return !!(phone() && phone().endCall()); };
    b.acceptIncomingCall = function (acceptId) {
      var id = String(acceptId || 'accept');
      var ok = !!(phone() && phone().acceptIncomingCall(id));
      // Answered from the ringing window, the call shows in the phone panel
      // (its talk time, Mute, Hang up): no other window shows it. One added
      // to the meeting shows there.
      if (ok && id !== 'merge') self.openWindow('phone', {});
      return ok;
    };
    b.declineIncomingCall = function () { return !!(phone() && phone().declineIncomingCall()); };
    b.joinCallToMyMeeting = function () { return !!(phone() && phone().joinCallToMyMeeting()); };
    b.playDialPadKeySound = function (key) { if (phone()) phone().playDialPadKeySound(String(key)); return true; };
    // The panel's window knows the devices when no meeting session does.
    b.audioInfo = function (enabled) {
      if (phone() && typeof enabled === 'boolean') phone().audioEnabled = enabled;
      return true;
    };
    b.isResourceAvailable = function (id) { return !!(phone() && phone().isResourceAvailable(String(id))); };
    // The panel's state.
    b.phoneVisible = function (v) { if (ui()) ui().phoneVisible(!!v); return true; };
    b.phonePanelVisible = function (panel) { if (ui()) ui().phonePanelVisible(String(panel)); return true; };
    b.showDesktopActivation = function (show) { if (ui()) ui().showDesktopActivation(!!show); return true; };
    b.copyNumber = function (number) { if (ui()) ui().copyNumber(String(number || '')); return true; };
    b.openDialer = function (number, start) { return self.openDialer(number, start); };
    b.showPhoneDisabledMessage = function () { if (ui()) ui().showPhoneDisabledMessage(); return true; };
    b.useResource = function (list, id) {
      var it = item(list, id);
      if (it && ui()) ui().useResource(String(list), it);
      return !!it;
    };
    // The stores.
    b.remove = function (list, id) {
      var it = item(list, id), s = store(list);
      if (!it || !s) return false;
      s.remove(it);
      return true;
    };
    b.removeAll = function (list) { var s = store(list); if (s) s.removeAll(); return !!s; };
    b.markAllOld = function (list) {
      var s = store(list);
      if (s && s.markAllOld) s.markAllOld();
      return !!s;
    };
    b.loadTranscript = function (id, done) {
      var it = item('voicemail', id), s = store('voicemail');
      if (!it || !s) return false;
      s.loadTranscript(it).then(function (text) {
        if (typeof done === 'function') done(true, String(text === undefined ? '' : text));
      }, function (e) {
        if (typeof done === 'function') done(false, String(e === undefined ? '' : e));
      });
      return true;
    };
    // The voicemail player.
    b.togglePlay = function (list, id) {
      var it = item(list, id);
      if (!it || !phone()) return false;
      if (ui()) ui().useResource(String(list), it);
      phone().getVoicemailPlayer().togglePlay(it);
      return true;
    };
    b.setPositionPercent = function (list, id, percent) {
      var it = item(list, id);
      if (!it || !phone()) return false;
      phone().getVoicemailPlayer().setPositionPercent(it, Math.max(0, Math.min(1, Number(percent) || 0)));
      return true;
    };
    // Text conversations through the presence handler, as the team chat
    // calls it.
    b.presence = function (call, args) {
      call = String(call);
      if (!SMS_CALLS.test(call)) throw new Error('not a text message call: ' + call);
      if (!self.teamChat || !self.teamChat.call) throw new Error('no presence handler');
      return self.teamChat.call(call, args || []);
    };
    // The question the panel shows ("Leave Call"), answered there.
    b.answerQuestion = function (yes) { return self.answerPhoneQuestion(!!yes); };
    b.question = function () {
      var q = self.pendingPhoneQuestion;
      return q ? { text: q.text, title: q.title, ok: !q.yes } : null;
    };
    var baseClosed = b.closed;
    b.closed = function () {
      var r = baseClosed();
      if (name === 'phone' && ui()) ui().phoneVisible(false);
      // The window closed by its frame while it rings: the call is declined.
      if (name === 'incoming_call' && phone() && phone().getIncomingCall() && !self.incomingHiding)
        phone().declineIncomingCall();
      return r;
    };
    return b;
  };

  // --- opening the dialer -----------------------------------------------------
  // The panel opens for a number (the dialer shows it) or for the lists.
  // In a call or a meeting the controller opens no dialer (for a number it
  // asks first whether to leave the call, in the panel; in a meeting it
  // does nothing), yet the panel is what shows the call, the lists and why
  // no call can start: it opens all the same, with the number to call.
  proto.openDialer = function (number, start) {
    var phone = this.phone, ui = phone && phone.UI;
    number = number === undefined || number === null ? '' : String(number);
    if (!ui) {
      this.openWindow('phone', { number: number, start_call: !!start });
      return true;
    }
    var inCall = !!(phone.getSoftPhoneCall() || phone.outgoingCall);
    var busy = inCall || this.isInMeeting();
    if (busy) this.openWindow('phone', inCall ? {} : { number: number });
    if (number || !busy) ui.openDialer(number, !!start);
    return true;
  };

  // --- what the windows show -------------------------------------------------
  proto.phoneCallView = function (call) {
    if (!call) return null;
    var r = call.record || {};
    // The talk time runs from the moment the other side answered.
    var answered = call.incoming ? call.status === 4 || call.joined2WithAudio :
      call.clientStatus === 4 || call.joined2WithAudio;
    if (!call.connectedAt && answered && !call.finished) call.connectedAt = new Date();
    var end = call.finishedAt || new Date();
    var talk = call.connectedAt ? Math.max(0, Math.floor((end.getTime() - call.connectedAt.getTime()) / 1000)) : 0;
    return {
      id: String(call.id || ''), status: call.status, clientStatus: call.clientStatus || 0,
      incoming: !!call.incoming, name: String(call.primaryName || r.remoteNumber || ''),
      number: String(r.remoteNumber || ''), remoteName: String(call.secondaryName || ''),
      startedAt: time(call.startedAt), finishedAt: time(call.finishedAt),
      duration: call.duration ? call.duration() : 0, joined2WithAudio: !!call.joined2WithAudio,
      connected: !!call.connectedAt, talk: talk,
      context: String((call.options && call.options.context) || ''),
      actions: (call.options && call.options.actions ? call.options.actions : []).slice()
    };
  };

  proto.phoneSnapshot = function () {
    var phone = this.phone;
    if (!phone) return { available: false };
    var st = phone.getState(), ui = phone.UI ? phone.UI.getState() : null;
    var player = phone.getVoicemailPlayer();
    var lists = { history: [], voicemail: [], recording: [] };
    var self = this;
    // The name a row shows: the service's, else the phone contact's (the
    // service names no one on a call that came in from a bare number).
    var named = function (number, name) {
      number = String(number || '');
      name = String(name || '');
      if (name && name !== number) return name;
      var n = number ? self.phoneContactNames({ remoteNumber: number }) : null;
      return n ? n.primary : '';
    };
    var h = phone.getResource('history').items, i, rows = [];
    for (i = 0; i < h.length; ++i)
      rows.push({ id: String(h[i].id), direction: h[i].direction, status: h[i].status,
                  number: String(h[i].remoteNumber || ''), name: named(h[i].remoteNumber, h[i].remoteName),
                  time: time(h[i].startTime), count: h[i].count,
                  missed: h[i].direction === 'incoming' && h[i].status === 'not_answered',
                  isNew: !!h[i].markedNew });
    // A call history reads newest call first. The service keeps it by each
    // entry's last change (a call marked seen moves up): the rows go by
    // their calls' times, ties in the service's order.
    lists.history = newestFirst(rows);
    var v = phone.getResource('voicemail').items;
    for (i = 0; i < v.length; ++i)
      lists.voicemail.push({ id: String(v[i].id), number: String(v[i].caller || ''),
                             name: named(v[i].caller, v[i].callerName), time: time(v[i].callTime),
                             duration: v[i].duration || 0, isNew: !!v[i].markedNew,
                             hasTranscript: !!v[i].transcriptURL,
                             transcript: v[i].transcript === undefined ? null : String(v[i].transcript),
                             playbackStatus: v[i].playbackStatus, currentTime: v[i].currentTime || 0 });
    var rec = phone.getResource('recording').items;
    for (i = 0; i < rec.length; ++i)
      lists.recording.push({ id: String(rec[i].id), number: String(rec[i].remoteNumber || ''),
                             name: named(rec[i].remoteNumber, rec[i].remoteName), time: time(rec[i].startTime),
                             duration: rec[i].duration || 0, playbackStatus: rec[i].playbackStatus,
                             currentTime: rec[i].currentTime || 0 });
    var current = player.current;
    return {
      available: true, ready: st.ready, connecting: phone.isPhoneConnecting(),
      state: phone.softPhoneState, error: this.phoneError || '', number: String(st.number || ''),
      level: st.level, smsEnabled: !!st.smsEnabled, canStartCall: phone.canStartCall(),
      inMeeting: this.isInMeeting() && !this.session.softphone,
      call: this.phoneCallView(phone.getSoftPhoneCall() || phone.outgoingCall),
      incoming: this.phoneCallView(phone.getIncomingCall()),
      voicemailAvailable: phone.isResourceAvailable('voicemail'),
      ui: ui ? { phone_visible: ui.phone_visible, tab: ui.phone_tab_visible || 'history',
                 new_events: { all: ui.new_events.all, history: ui.new_events.history,
                               voicemail: ui.new_events.voicemail },
                 activation: !!ui.desktop_activation_visible,
                 empty: { history: ui.resources.history.empty, voicemail: ui.resources.voicemail.empty,
                          recording: ui.resources.recording.empty },
                 clear_all: !!ui.clear_all_visible_func() } : null,
      lists: lists,
      playing: current ? { id: String(current.id), status: current.playbackStatus,
                           currentTime: current.currentTime || 0, duration: current.duration || 0 } : null
    };
  };

  // --- the controller's services ---------------------------------------------
  var basePhoneServices = proto.phoneServices;
  proto.phoneServices = function () {
    var self = this, s = basePhoneServices.call(this);
    s.incomingWindow = {
      show: function () { return self.openWindow('incoming_call', {}); },
      hide: function () {
        self.incomingHiding = true;
        try { self.closeWindow('incoming_call'); } finally { self.incomingHiding = false; }
      }
    };
    s.openDialer = function (number) { return self.openDialer(number, false); };
    // In a meeting the user can host now when it is the user's own; the
    // phone's own session (a call's audio) is no meeting of the user's.
    s.meeting.canHostNow = function () {
      if (!self.signedIn()) return false;
      if (self.isInMeeting() && !self.session.softphone) return !!self.session.host;
      return !self.joining;
    };
    // What the panel's state asks of the application.
    s.phoneUIEnabled = function () { return self.preference('phone.enabled') !== false; };
    s.numberUpdating = function () {
      var pn = self.personalNumber ? self.personalNumber.getNumber() : null;
      return !!(pn && !pn.ready);
    };
    s.confirm = function (text, title, yes) {
      self.pendingPhoneQuestion = { text: String(text), title: String(title || ''), yes: yes };
      self.toPhoneWindows('phone.ui.question', { text: String(text), title: String(title || '') });
    };
    s.message = function (text) {
      self.pendingPhoneQuestion = { text: String(text), title: '', yes: null };
      self.toPhoneWindows('phone.ui.question', { text: String(text), title: '', ok: true });
    };
    // The panel's own window puts the number on the clipboard (the tray
    // document has no clipboard); the controller only tells it was copied.
    s.clipboard = function (text) { self.lastCopiedNumber = String(text); };
    s.setTimeout = function (fn, ms) { return setTimeout(fn, ms); };
    this.phoneServicesCache = s;
    return s;
  };

  // The panel's answer to the question it was shown.
  proto.answerPhoneQuestion = function (yes) {
    var q = this.pendingPhoneQuestion;
    this.pendingPhoneQuestion = null;
    if (q && yes && typeof q.yes === 'function') q.yes();
    return !!q;
  };

  var app = view.app;
  if (!app) return;
  var bridge = app.bridge;
  app.bridge = function (name) { return app.addPhoneBridge(bridge.call(app, name), name); };
  // Show Dialpad and home's Phone button open the panel.
  if (app.windows) app.windows.showDialPad = function () { return app.openDialer('', false); };
  app.subscribe('phone.ui.dialer.open', function (d) {
    app.openWindow('phone', { number: d && d.number ? String(d.number) : '', start_call: !!(d && d.start_call) });
  });
  // The phone contacts loaded: a number looked up before is looked up
  // again (a miss then may be a contact now), and the windows redraw.
  app.subscribe('presence.group.add', function (d) {
    if (!d || !d.phone_contacts) return;
    app.phoneContacts = {};
    app.toPhoneWindows('phone.contacts.loaded', {});
  });
  for (var e = 0; e < EVENTS.length; ++e)
    (function (name) { app.subscribe(name, function (d) { app.toPhoneWindows(name, d); }); })(EVENTS[e]);
})(this);
