// The soft phone's controller in the tray document: connects the soft-phone
// handler with the personal number and the subscription's rights, rings,
// accepts, places, moves and ends calls, and carries each accepted call's
// audio in a meeting session joined with the call's border controller and
// number. Feeds the call-history, voicemail and recording stores and the
// voicemail player. Needs phoneconstants.js, model/call.js, model/stores.js,
// controller/voicemailplayer.js and js/Promise.js. ES5 only.
//
// new PhoneController(proxy, notifications, uiEvents, cmdline, app):
// proxy: the handler's calls (the tray document's view); notifications: the
// native events { subscribe(name, fn) }; uiEvents { subscribe, post };
// cmdline { spc_call_to }; app: the application's services, one facade:
//   prefs { get, set, save }, production, personalNumber() { number, guid,
//   ready }, identity(), isValidIdentity(i), loadSubscription() and
//   loadPhoneConfig() promises, meeting { isOpen(), isJoining(),
//   isSoftPhoneMeeting(), canHostNow(), start(params), startOwn(params),
//   endCall(), tollNumber(), accessCode() }, presenceRinging(), contacts {
//   reset(), load(), names(record) }, incomingWindow { show(call), hide() },
//   forcedUpdate { pending(), offer(cmdline) }, numbers { strip(n),
//   isValid(n), format(n) }, voipRestricted(), openDialer(number),
//   httpGetString(url), setInterval, clearInterval, now(), log(text).
(function (global) {
  'use strict';

  var Phone = global.Phone;
  var Call = global.SoftPhoneCall;
  var FAILURE_REASONS = ['pstn-forbiden', 'subscription-upgrade-required', 'fraud-detected'];

  function Bus() { this.subscribers = {}; }
  Bus.prototype.subscribe = function (name, fn) {
    (this.subscribers[name] || (this.subscribers[name] = [])).push(fn);
  };
  Bus.prototype.post = function (name, data) {
    var list = (this.subscribers[name] || []).slice();
    for (var i = 0; i < list.length; ++i) list[i](data);
  };

  // Both promises settled, whatever their outcome: [value or undefined] x 2.
  function settleBoth(a, b, done) {
    var out = [undefined, undefined], left = 2;
    function one(i, p) {
      p.then(function (v) { out[i] = v; }, function () {}).always(function () {
        if (--left === 0) done(out[0], out[1]);
      });
    }
    one(0, a);
    one(1, b);
  }

  function PhoneController(proxy, notifications, uiEvents, cmdline, app) {
    var self = this;
    this.proxy = proxy;
    this.uiEvents = uiEvents;
    this.app = app;
    this.bus = new Bus();
    this.softPhoneState = Phone.ST_DISCONNECTED;
    this.connecting = false;
    this.number = {};
    this.level = 0;
    this.freePlusEnabled = false;
    this.subscription = null;
    this.incomingCall = null;
    this.outgoingCall = null;
    this.softPhoneCall = null;
    this.isSoftPhoneCall = false;
    this.leaveAndJoinCall = null;
    this.joinToAnotherMeetingId = null;
    this.acceptedWhileJoining = [];
    this.rejoining = false;
    this.upgrading = false;
    this.sessionStartInitiated = false;
    this.sessionStarted = false;
    this.sessionJoined = false;
    this.sessionEndHandled = false;
    this.audioEnabled = undefined;
    this.lastIdentity = undefined;
    // A sign-in while the history check is under way (see settleHistory).
    this.historyCheckPending = false;
    this.cmdline_call_to = cmdline && cmdline.spc_call_to ? cmdline.spc_call_to : null;
    this.tel_number = null;
    this.log = app.log || function () {};

    var storeEnv = { proxy: proxy, bus: this.bus, log: this.log,
                     formatNumber: app.numbers && app.numbers.format,
                     httpGetString: app.httpGetString };
    this.history = new global.CallHistoryStore(storeEnv);
    this.voicemail = new global.VoicemailStore(storeEnv);
    this.recordings = new global.RecordingStore(storeEnv);
    this.player = new global.VoicemailPlayer({ proxy: proxy, setInterval: app.setInterval,
                                               clearInterval: app.clearInterval });
    this.contacts = app.contacts;
    // The panel's state, when its script is loaded too.
    this.UI = global.PhoneUIController ?
      new global.PhoneUIController(uiEvents, this.bus, proxy,
                                   { history: this.history, voicemail: this.voicemail,
                                     recording: this.recordings }, this, app) : null;

    var on = function (name, fn) { notifications.subscribe(name, function (d) { fn.call(self, d || {}); }); };
    on('phone.state_changed', this.onStateChanged);
    on('phone.error', this.onError);
    on('phone.new_call', this.onNewCall);
    on('phone.outgoing_call', this.onOutgoingCall);
    on('phone.call_changed', this.onCallChanged);
    on('phone.call_finished', this.onCallFinished);
    on('phone.call_joined_to_meeting', this.onCallJoinedToMeeting);
    on('phone.joined_2_with_audio', function () {
      if (this.softPhoneCall) this.softPhoneCall.onJoinedWithAudio();
    });
    on('phone.history_item.added', function (d) { this.history.onAdded(d); });
    on('phone.history_item.removed', function (d) { this.history.onRemoved(d); });
    on('phone.voicemail.added', function (d) { this.voicemail.onAdded(d); });
    on('phone.voicemail.removed', function (d) { this.voicemail.onRemoved(d); });
    on('phone.voicemail.changed', function (d) { this.voicemail.onChanged(d); });
    on('phone.recording.added', function (d) { this.recordings.onAdded(d); });
    on('phone.recording.removed', function (d) { this.recordings.onRemoved(d); });
    on('playback.status', function (d) {
      this.player.onStatus(d, function (id) {
        var i = self.voicemail.find(id);
        if (i >= 0) return self.voicemail.items[i];
        i = self.recordings.find(id);
        return i >= 0 ? self.recordings.items[i] : null;
      });
    });
    // The devices handler's "audio.info" says "enabled".
    on('audio.info', function (d) {
      var v = typeof d.enabled === 'boolean' ? d.enabled : d.ready;
      if (typeof v === 'boolean') this.audioEnabled = v;
    });
    on('session.started', this.onSessionStarted);
    on('session.start_initiated', function () {
      this.sessionStartInitiated = true;
      this.sessionStarted = false;
      this.sessionJoined = false;
    });
    on('session.ended', this.onSessionEnded);
    on('session.terminated', this.onSessionEnded);
    on('session.dropped', this.onSessionEnded);
    on('session.join_failed', this.onSessionJoinFailed);

    uiEvents.subscribe('personal_number.changed', function () { self.connect(); });
    uiEvents.subscribe('system.resumed', function () {
      if (self.number.number) proxy.phoneForceReconnect();
    });
    // A new identity while the phone is ready at level 1 (the number lent to
    // the installation) deletes the whole call history: someone else's calls
    // are not shown to who signs in. The user the history belongs to
    // signing in again (out and in, or a renewed identity) keeps it: the
    // deletion is on the service, and the calls were theirs.
    // A sign-in stores the identity before its subscription is known: who
    // signed in is decided at the connect that follows.
    uiEvents.subscribe('preferences.property_changed', function (d) {
      if (!d || d.name !== 'identity') return;
      if (!self.isPhoneReady() || self.level !== 1) return;
      var identity = app.identity ? app.identity() : null;
      var valid = !!(identity && app.isValidIdentity(identity));
      if (valid && !identity.subscription_id) {
        self.historyCheckPending = true;
        return;
      }
      self.settleHistory(valid ? identity.subscription_id : null);
    });
    this.connect();
  }

  // ---- connection ----

  PhoneController.prototype.connect = function () {
    var self = this, app = this.app;
    var pn = app.personalNumber ? app.personalNumber() : null;
    if (!pn || !pn.ready) {
      if (this.softPhoneState !== Phone.ST_DISCONNECTED) this.disconnect();
      return;
    }
    var prefs = app.prefs;
    var params = { url: prefs.get('phone.url') ||
                        prefs.get(app.production ? 'phone.prod.url' : 'phone.qa.url'),
                   appToken: pn.guid, phoneNumber: pn.number };
    var identity = app.identity ? app.identity() : null;
    var valid = !!(identity && app.isValidIdentity(identity));
    if (valid) {
      params.subscriptionId = identity.subscription_id;
      params.subscriptionToken = identity.ws_token;
    }
    var identityKey = valid ? identity.subscription_id : null;
    var newIdentity = identityKey !== this.lastIdentity;
    this.lastIdentity = identityKey;
    if (this.historyCheckPending) this.settleHistory(identityKey);
    if (identityKey && identityKey !== this.historyOwner()) {
      prefs.set('phone.history_owner', identityKey);
      if (prefs.save) prefs.save();
    }
    this.connecting = true;
    settleBoth(app.loadSubscription(), app.loadPhoneConfig(), function (sub, config) {
      var level = 1, free = false;
      if (sub) {
        var c = sub.customizations || {};
        var bought = (sub.products || []).indexOf('softphone') >= 0 &&
          (c.softphone === 'domestic' || c.softphone === 'international');
        level = bought ? 3 : 2;
        if (level === 2 && newIdentity && c.softphone_ringing !== undefined)
          prefs.set('phone.accept_incoming_calls', c.softphone_ringing);
        free = c.softphone === 'free+';
        if (valid && sub.ws_token && sub.ws_token !== params.subscriptionToken)
          params.subscriptionToken = sub.ws_token;
        params.myName = sub.join_name;
      }
      if (config && config.url) {
        prefs.set('phone.url', config.url);
        if (prefs.save) prefs.save();
        params.url = config.url;
      }
      self.subscription = sub || null;
      var changed = self.number.number !== pn.number || self.level !== level ||
        self.freePlusEnabled !== free;
      if (self.isPhoneReady() && changed) {
        self.clearStores();
        self.player.stop();
        self.disconnect();
      }
      self.number = { number: pn.number, guid: pn.guid };
      self.level = level;
      self.freePlusEnabled = free;
      if (self.contacts) {
        self.contacts.reset();
        if (valid && self.level > 1) self.contacts.load();
      }
      self.proxy.phoneConnect(params);
      self.uiEvents.post('ui.softphone.status', { ready: self.isPhoneReady() });
    });
  };

  // The signed-in user (subscription id) the phone last connected for: the
  // call history is theirs. Kept in the preferences: the controller does
  // not outlive a sign-out.
  PhoneController.prototype.historyOwner = function () {
    return this.app.prefs.get('phone.history_owner') || null;
  };

  // The identity `key` (a subscription id, null when nobody is signed in)
  // now stored while the phone ran at level 1: the history goes unless it
  // is its owner's.
  PhoneController.prototype.settleHistory = function (key) {
    this.historyCheckPending = false;
    if (!this.isPhoneReady() || this.level !== 1) return;
    if (key && key === this.historyOwner()) {
      this.log('phone: the call history stays with its user, signed in again');
      return;
    }
    this.proxy.deleteAllCalls();
  };

  // The handler puts a fresh, unconnected phone in place.
  PhoneController.prototype.disconnect = function () {
    this.proxy.phoneDisconnect();
    var wasReady = this.isPhoneReady();
    this.softPhoneState = Phone.ST_DISCONNECTED;
    this.connecting = false;
    if (wasReady) this.uiEvents.post('ui.softphone.status', { ready: false });
  };

  PhoneController.prototype.clearStores = function () {
    this.history.clear();
    this.voicemail.clear();
    this.recordings.clear();
    if (this.UI) this.UI.clear();
  };

  PhoneController.prototype.onStateChanged = function (d) {
    var wasReady = this.isPhoneReady();
    this.softPhoneState = d.newState;
    var ready = this.isPhoneReady();
    if (ready) this.connecting = false;
    if (ready === wasReady) return;
    this.uiEvents.post('ui.softphone.status', { ready: ready });
    if (!ready) return;
    if (this.cmdline_call_to) {
      var n = this.cmdline_call_to;
      this.cmdline_call_to = null;
      this.startCall(n);
    }
    if (this.tel_number) {
      var t = this.tel_number;
      this.tel_number = null;
      if (this.app.openDialer) this.app.openDialer(t);
    }
  };

  PhoneController.prototype.onError = function (d) {
    this.log('phone error ' + d.type + ' ' + d.code + ' ' + d.message);
    this.tel_number = null;
    this.connecting = false;
  };

  // ---- incoming calls ----

  PhoneController.prototype.allowAcceptIncomingCalls = function () {
    var v = this.app.prefs.get('phone.accept_incoming_calls');
    if (v === 'on') return true;
    if (v === 'off') return false;
    if (v === 'auto') return this.level === 3;
    this.log('phone: unknown phone.accept_incoming_calls value ' + v);
    return false;
  };
  PhoneController.prototype.enableIncomingCalls = function (value) {
    this.app.prefs.set('phone.accept_incoming_calls', value ? 'on' : 'off');
    if (this.app.prefs.save) this.app.prefs.save();
  };

  PhoneController.prototype.callEnv = function (options) {
    var app = this.app;
    return { proxy: this.proxy, uiEvents: this.uiEvents, now: app.now, options: options,
             names: this.contacts && this.contacts.names ?
               function (r) { return app.contacts.names(r); } : null };
  };

  PhoneController.prototype.onNewCall = function (d) {
    var m = this.app.meeting;
    if (this.outgoingCall || this.incomingCall || m.isJoining() ||
        (this.app.presenceRinging && this.app.presenceRinging())) {
      this.proxy.phoneDropCall(d.call.id);
      return;
    }
    var inMeeting = m.isOpen() && !m.isSoftPhoneMeeting();
    var actions = inMeeting ? [Phone.ACCEPT_LEAVE] : [Phone.ACCEPT];
    if (inMeeting && m.canHostNow()) actions.push(Phone.ACCEPT_MERGE);
    var call = global.IncomingCall.create('softphone_incoming', d.call,
                                          this.callEnv({ context: inMeeting ? 'meeting' : 'call',
                                                         actions: actions }));
    this.incomingCall = call;
    if (call.isBlocked() || !this.allowAcceptIncomingCalls()) {
      call.silent = true;
      this.uiEvents.post('ui.incoming_call.silent', { call: call });
      return;
    }
    if (!m.isOpen()) this.proxy.playRingingTone(Phone.Sounds.Ringing, true);
    if (this.app.incomingWindow) this.app.incomingWindow.show(call);
    this.uiEvents.post('ui.incoming_call.requested', { call: call });
  };

  PhoneController.prototype.endRinging = function () {
    var call = this.incomingCall;
    if (!call) return;
    if (call.status < Call.ACCEPTING) this.proxy.stopPlayRingingTone();
    if (this.app.incomingWindow) this.app.incomingWindow.hide();
    this.incomingCall = null;
    this.uiEvents.post('ui.incoming_call.cancelled');
  };

  PhoneController.prototype.getIncomingCall = function () { return this.incomingCall; };

  PhoneController.prototype.declineIncomingCall = function () {
    var call = this.incomingCall;
    if (!call) return false;
    call.drop();
    this.endRinging();
    return true;
  };

  PhoneController.prototype.acceptIncomingCall = function (acceptId) {
    var call = this.incomingCall, m = this.app.meeting;
    if (!call) return false;
    if (this.app.forcedUpdate && this.app.forcedUpdate.pending()) {
      this.app.forcedUpdate.offer();
      return false;
    }
    if (acceptId === Phone.ACCEPT) {
      if (m.isOpen() || m.isJoining()) return false;
      this.softPhoneCall = call;
      call.accept();
      this.joinMeeting(call);
    } else if (acceptId === Phone.ACCEPT_LEAVE) {
      if (m.isJoining()) return false;
      this.leaveAndJoinCall = call;
      this.rejoining = true;
      call.accept();
      m.endCall();
    } else if (acceptId === Phone.ACCEPT_MERGE) {
      if (m.isJoining()) {
        this.acceptedWhileJoining.push(call);
      } else if (m.isSoftPhoneMeeting()) {
        this.joinCallToMyMeeting(call);
      } else if (m.isOpen()) {
        call.moveToMeeting(m.tollNumber(), m.accessCode());
      } else {
        return false;
      }
    } else {
      return false;
    }
    this.endRinging();
    return true;
  };

  // ---- outgoing calls ----

  PhoneController.prototype.audioUsable = function () {
    if (this.audioEnabled === undefined) {
      var a = this.proxy.phoneAreDevicesReady();
      if (a !== undefined) this.audioEnabled = !!a;
    }
    return this.audioEnabled === true && !(this.app.voipRestricted && this.app.voipRestricted());
  };

  PhoneController.prototype.reportStartFailure = function (reason) {
    this.proxy.playRingingTone(Phone.Sounds.Error, false);
    this.uiEvents.post('ui.softphone.call.start_failed', { status: reason });
  };

  PhoneController.prototype.canStartCall = function () {
    var m = this.app.meeting;
    return !this.outgoingCall && this.isPhoneReady() && !m.isOpen() && !m.isJoining() &&
      !this.softPhoneCall;
  };

  PhoneController.prototype.startCall = function (number) {
    if (!this.canStartCall()) return false;
    if (this.incomingCall) this.declineIncomingCall();
    var nums = this.app.numbers;
    var stripped = nums.strip(String(number || ''));
    if (!nums.isValid(stripped)) {
      this.reportStartFailure('invalid_number');
      return false;
    }
    if (!this.audioUsable()) {
      this.reportStartFailure('audio_not_enabled');
      return false;
    }
    if (this.app.forcedUpdate && this.app.forcedUpdate.pending()) {
      this.app.forcedUpdate.offer('-spc_call_to ' + stripped);
      return false;
    }
    this.uiEvents.post('ui.softphone.call.starting', { number: stripped });
    if (this.proxy.phoneStartCall(stripped, '') !== true) return false;
    this.outgoingCall = global.IncomingCall.create(
      'softphone_outgoing', { id: '__OUTGOING_NEW__', remoteNumber: stripped }, this.callEnv());
    return true;
  };

  PhoneController.prototype.onOutgoingCall = function (d) {
    var call = this.outgoingCall;
    if (!call) {
      if (!this.softPhoneCall || this.softPhoneCall.id !== d.call.id)
        this.proxy.phoneDropCall(d.call.id);
      return;
    }
    this.outgoingCall = null;
    call.update(d.call);
    this.softPhoneCall = call;
    this.joinMeeting(call);
  };

  PhoneController.prototype.onCallChanged = function (d) {
    if (this.incomingCall && this.incomingCall.id === d.id && d.status === Call.CS_ESTABLISHED &&
        this.incomingCall !== this.softPhoneCall) {
      // Answered on another device.
      this.endRinging();
      return;
    }
    var call = this.softPhoneCall;
    if (!call || call.id !== d.id) return;
    call.clientStatus = d.status;
    if (d.remoteNumber) call.record.remoteNumber = d.remoteNumber;
    call.update(call.record);
    if (!call.incoming) {
      if (d.status === Call.CS_RINGING) this.proxy.playRingingTone(Phone.Sounds.RingBack, true);
      if ((d.status === Call.CS_RINGING || d.status === Call.CS_ESTABLISHED) &&
          call.status < Call.ACCEPTING) {
        call.startedAt = this.app.now();
        call.setStatus(Call.ACCEPTING);
      }
    }
    this.uiEvents.post('ui.softphone.call.changed', { number: call.record.remoteNumber });
  };

  PhoneController.prototype.onCallFinished = function (d) {
    if (this.incomingCall && this.incomingCall.id === d.id &&
        this.incomingCall !== this.softPhoneCall) {
      this.incomingCall.finish(true);
      this.endRinging();
      return;
    }
    var call = this.softPhoneCall;
    if (!call && this.outgoingCall) call = this.outgoingCall; // finished before it was reported
    if (!call || (call !== this.outgoingCall && call.id !== d.id)) return;
    if (!call.incoming && !call.dropped_by_user &&
        (call.status < Call.ACCEPTING || FAILURE_REASONS.indexOf(d.reason) >= 0)) {
      call.error_reported = true;
      this.reportStartFailure(d.reason);
    }
    if (call.inMeetingSession() && !call.joining_to_another_meeting) this.app.meeting.endCall();
    this.finishCall(call);
  };

  PhoneController.prototype.finishCall = function (call, quiet) {
    call.finish(quiet || this.rejoining);
    if (this.softPhoneCall === call) this.softPhoneCall = null;
    if (this.outgoingCall === call) this.outgoingCall = null;
  };

  // The user hangs up.
  PhoneController.prototype.endCall = function () {
    var call = this.softPhoneCall || this.outgoingCall;
    if (!call) return false;
    this.app.meeting.endCall();
    call.dropped_by_user = true;
    if (call.id !== '__OUTGOING_NEW__') call.drop();
    this.uiEvents.post('ui.softphone.call.drop');
    return true;
  };

  // ---- the call's meeting ----

  PhoneController.prototype.joinMeeting = function (call) {
    this.sessionStartInitiated = true;
    this.app.meeting.start({ audio: true, ringing: false, busy: false,
                             softphone: { sbc_url: call.record.voipSBC,
                                          phone_number: call.record.voipHostDID } });
  };

  PhoneController.prototype.onSessionStarted = function (d) {
    this.rejoining = false;
    this.sessionStarted = true;
    this.sessionJoined = true;
    this.sessionEndHandled = false;
    var soft = !!d.softphone;
    this.isSoftPhoneCall = soft;
    if (soft) {
      var call = this.softPhoneCall;
      if (!call) {
        if (!this.upgrading) this.app.meeting.endCall();
        return;
      }
      call.setStatus(Call.JOINED);
      if (this.joinToAnotherMeetingId) {
        var target = this.joinToAnotherMeetingId;
        this.joinToAnotherMeetingId = null;
        call.joining_to_another_meeting = true;
        this.joinToPeerMeeting(call, target);
      }
      return;
    }
    var waiting = this.acceptedWhileJoining;
    this.acceptedWhileJoining = [];
    for (var i = 0; i < waiting.length; ++i)
      waiting[i].moveToMeeting(this.app.meeting.tollNumber(), this.app.meeting.accessCode());
  };

  PhoneController.prototype.onSessionEnded = function () {
    if (this.sessionEndHandled) return;
    this.sessionEndHandled = true;
    if (this.incomingCall && this.incomingCall !== this.leaveAndJoinCall) this.declineIncomingCall();
    var call = this.softPhoneCall;
    if (call && this.isSoftPhoneCall && call.inMeetingSession()) {
      if (!call.joining_to_another_meeting) call.drop();
      this.finishCall(call, call.joining_to_another_meeting);
    } else if (call && !this.sessionStarted) {
      this.finishCall(call);
    }
    this.isSoftPhoneCall = false;
    this.sessionStarted = false;
    if (this.leaveAndJoinCall) {
      var next = this.leaveAndJoinCall;
      this.leaveAndJoinCall = null;
      this.softPhoneCall = next;
      this.joinMeeting(next);
    }
  };

  PhoneController.prototype.onSessionJoinFailed = function () {
    var call = this.softPhoneCall;
    if (call) {
      call.drop();
      this.finishCall(call);
    }
    var waiting = this.acceptedWhileJoining;
    this.acceptedWhileJoining = [];
    for (var i = 0; i < waiting.length; ++i) waiting[i].drop();
  };

  PhoneController.prototype.onCallJoinedToMeeting = function (d) {
    var call = this.softPhoneCall;
    if (!call || call.id !== d.id) return;
    if (call.inMeetingSession()) {
      call.joining_to_another_meeting = true;
      this.joinToPeerMeeting(call, d.destination_value);
    } else {
      this.joinToAnotherMeetingId = d.destination_value;
    }
  };

  // The call's destination value "number_code" names the meeting to move to.
  PhoneController.prototype.joinToPeerMeeting = function (call, destination) {
    var parts = String(destination || '').split('_');
    if (parts.length < 2) {
      this.log('phone: cannot move the call to meeting "' + destination + '"');
      return false;
    }
    this.app.meeting.start({ dial_in: parts[0], access_code: parts[1], audio: true,
                             softphone_upgrade: true, welcome_prompt: false });
    call.detach();
    this.finishCall(call, true);
    return true;
  };

  PhoneController.prototype.joinCallToMyMeeting = function (second) {
    var call = this.softPhoneCall, sub = this.subscription;
    if (!call || !this.app.meeting.canHostNow() || !sub) return false;
    var toll = (sub.toll_numbers || [])[0], code = sub.access_code;
    call.moveToMeeting(toll, code);
    call.detach();
    if (second && second !== call) second.moveToMeeting(toll, code);
    this.upgrading = true;
    this.app.meeting.startOwn({ audio: true, softphone_upgrade: true, welcome_prompt: false });
    this.finishCall(call, true);
    return true;
  };

  // ---- what the views and the rest of the application ask ----

  PhoneController.prototype.isPhoneReady = function () {
    return this.softPhoneState === Phone.ST_ESTABLISHED;
  };
  PhoneController.prototype.isPhoneConnecting = function () { return this.connecting; };
  PhoneController.prototype.setTelNumber = function (n) {
    if (this.isPhoneReady() && this.app.openDialer) this.app.openDialer(n);
    else this.tel_number = n;
  };
  PhoneController.prototype.getSoftPhoneCall = function () { return this.softPhoneCall; };
  PhoneController.prototype.getHistory = function () { return this.history; };
  PhoneController.prototype.getResource = function (id) {
    return id === 'history' ? this.history : id === 'voicemail' ? this.voicemail :
      id === 'recording' ? this.recordings : null;
  };
  PhoneController.prototype.isResourceAvailable = function (id) {
    if (!this.isPhoneReady()) return false;
    return id === 'voicemail' ? this.level === 3 : true;
  };
  PhoneController.prototype.getVoicemailPlayer = function () { return this.player; };
  PhoneController.prototype.getRate = function () {
    return this.subscription ? this.subscription.rate : undefined;
  };
  PhoneController.prototype.playDialPadKeySound = function (key) {
    this.proxy.playDialPadKeySound(String(key));
  };
  PhoneController.prototype.settings = function () {
    return { accept_incoming_calls: this.app.prefs.get('phone.accept_incoming_calls') };
  };
  PhoneController.prototype.upgrade = function () {
    this.upgrading = true;
    return this.joinCallToMyMeeting();
  };
  PhoneController.prototype.getState = function () {
    var c = (this.subscription && this.subscription.customizations) || {};
    var sms = c.softphone_sms_enabled === undefined ? 'on' : c.softphone_sms_enabled;
    return { ready: this.isPhoneReady(), incomingCall: this.incomingCall,
             softPhoneCall: this.softPhoneCall, level: this.level, number: this.number.number,
             rejoining: this.rejoining, upgrading: this.upgrading,
             audioEnabled: this.audioEnabled, smsEnabled: this.level === 3 && sms === 'on',
             contactsEnabled: this.level > 1, freePlusEnabled: this.freePlusEnabled };
  };

  global.PhoneController = PhoneController;
})(this);
