// The soft phone's call model: one call of the soft-phone client as the
// phone scripts follow it from ringing (or being placed) through the
// meeting that carries its audio to its end. Needs phoneconstants.js.
// ES5 only.
//
// IncomingCall.create('softphone_incoming', record, env) and
// IncomingCall.create('softphone_outgoing', record, env) make the calls; env:
// proxy (the soft-phone handler's calls), uiEvents { post(name, data) },
// now() a Date, names(record) { primary, secondary } (the contacts look-up).
(function (global) {
  'use strict';

  var Phone = global.Phone;

  function IncomingCall() {}

  IncomingCall.create = function (kind, record, env) {
    if (kind === 'softphone_incoming') return new SoftPhoneIncomingCall(record, env);
    if (kind === 'softphone_outgoing') return new SoftPhoneOutgoingCall(record, env);
    return null;
  };

  function SoftPhoneCall(record, env) {
    this.env = env;
    this.status = SoftPhoneCall.UNDEFINED;
    this.createdAt = env.now();
    this.startedAt = null;
    this.finishedAt = null;
    this.joined2WithAudio = false;
    this.dropped_by_user = false;
    this.error_reported = false;
    this.joining_to_another_meeting = false;
    this.finished = false;
    this.update(record);
  }
  SoftPhoneCall.prototype = Object.create(IncomingCall.prototype);
  SoftPhoneCall.prototype.constructor = SoftPhoneCall;

  SoftPhoneCall.UNDEFINED = 0;
  SoftPhoneCall.INCOMING = 1;
  SoftPhoneCall.CREATING = 2;
  SoftPhoneCall.ACCEPTING = 3;
  SoftPhoneCall.JOINED = 4;
  SoftPhoneCall.FINISHED = 5;

  // The client's call statuses.
  SoftPhoneCall.CS_UNKNOWN = 0;
  SoftPhoneCall.CS_NEW = 1;
  SoftPhoneCall.CS_STARTED = 2;
  SoftPhoneCall.CS_RINGING = 3;
  SoftPhoneCall.CS_ESTABLISHED = 4;
  SoftPhoneCall.CS_FINISHED = 6;

  SoftPhoneCall.prototype.update = function (record) {
    this.record = record || {};
    this.id = this.record.id;
    var n = this.env.names ? this.env.names(this.record) : null;
    this.primaryName = n ? n.primary : this.record.remoteNumber;
    this.secondaryName = n ? n.secondary : this.record.remoteName;
  };

  SoftPhoneCall.prototype.setStatus = function (status) {
    if (this.status === status) return;
    this.status = status;
    if (status !== SoftPhoneCall.UNDEFINED && status !== SoftPhoneCall.INCOMING)
      this.env.uiEvents.post('ui.softphone.call.status', { status: status, call: this });
  };

  SoftPhoneCall.prototype.inMeetingSession = function () {
    return this.status === SoftPhoneCall.JOINED;
  };
  SoftPhoneCall.prototype.started = function () { return this.joined2WithAudio; };
  // Seconds: 0 before it is accepted, its whole length once it ended.
  SoftPhoneCall.prototype.duration = function () {
    if (!this.startedAt || this.status < SoftPhoneCall.ACCEPTING) return 0;
    var end = this.finishedAt || this.env.now();
    return Math.max(0, Math.round((end.getTime() - this.startedAt.getTime()) / 1000));
  };
  SoftPhoneCall.prototype.isBlocked = function () {
    return this.record.destination === Phone.BLOCKED_DESTINATION;
  };

  // The handler accepts the call towards its own destination.
  SoftPhoneCall.prototype.accept = function () {
    var ok = this.env.proxy.phoneAcceptCall(this.id);
    this.startedAt = this.env.now();
    this.setStatus(SoftPhoneCall.ACCEPTING);
    this.env.proxy.playRingingTone(Phone.Sounds.Connection, true);
    return ok;
  };
  SoftPhoneCall.prototype.drop = function () { return this.env.proxy.phoneDropCall(this.id); };
  SoftPhoneCall.prototype.detach = function () { this.env.proxy.phoneDetachCall(this.id); };
  SoftPhoneCall.prototype.moveToMeeting = function (number, code) {
    return this.env.proxy.moveToMeeting(this.id, number, code);
  };

  // "phone.joined_2_with_audio": the call is connected with audio; its talk
  // time starts now.
  SoftPhoneCall.prototype.onJoinedWithAudio = function () {
    if (this.finished) return false;
    this.joined2WithAudio = true;
    this.startedAt = this.env.now();
    this.env.proxy.playRingingTone(Phone.Sounds.StartTalk, false);
    this.env.uiEvents.post('ui.softphone.call.joined_2_with_audio', { call: this });
    return true;
  };

  // The end: no more events reach it; the end-talk sound unless a failure
  // was reported or the controller moves the call elsewhere (quiet).
  SoftPhoneCall.prototype.finish = function (quiet) {
    if (this.finished) return;
    this.finished = true;
    this.finishedAt = this.env.now();
    this.joined2WithAudio = false;
    this.setStatus(SoftPhoneCall.FINISHED);
    if (!this.error_reported && !quiet) this.env.proxy.playRingingTone(Phone.Sounds.EndTalk, false);
  };

  function SoftPhoneIncomingCall(record, env) {
    SoftPhoneCall.call(this, record, env);
    this.incoming = true;
    this.options = env.options || {};
    this.setStatus(SoftPhoneCall.INCOMING);
  }
  SoftPhoneIncomingCall.prototype = Object.create(SoftPhoneCall.prototype);
  SoftPhoneIncomingCall.prototype.constructor = SoftPhoneIncomingCall;

  function SoftPhoneOutgoingCall(record, env) {
    SoftPhoneCall.call(this, record, env);
    this.incoming = false;
    this.setStatus(SoftPhoneCall.CREATING);
    env.proxy.playRingingTone(Phone.Sounds.Connection, true);
  }
  SoftPhoneOutgoingCall.prototype = Object.create(SoftPhoneCall.prototype);
  SoftPhoneOutgoingCall.prototype.constructor = SoftPhoneOutgoingCall;

  global.IncomingCall = IncomingCall;
  global.SoftPhoneCall = SoftPhoneCall;
  global.SoftPhoneIncomingCall = SoftPhoneIncomingCall;
  global.SoftPhoneOutgoingCall = SoftPhoneOutgoingCall;
})(this);
