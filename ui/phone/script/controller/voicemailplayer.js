// The voicemail and recording player of the phone panel: one item at a
// time through the soft-phone handler's "playbackStart" and the control
// object it returns; the item's status follows "playback.status" and its
// current time is read every 700 ms while it plays. Needs
// phoneconstants.js. ES5 only.
//
// new VoicemailPlayer(env): env: proxy, setInterval, clearInterval; the
// controller hands it every "playback.status" (onStatus) and the stores'
// items (findItem(id)).
(function (global) {
  'use strict';

  var Phone = global.Phone;
  var POLL_MS = 700;

  function VoicemailPlayer(env) {
    this.env = env;
    this.current = null; // the item being played
    this.control = null; // the handler's object for it
    this.poll = null;
  }

  VoicemailPlayer.prototype.start = function (item, at) {
    this.stopPolling();
    this.current = item;
    this.control = this.env.proxy.playbackStart(item.id, item.url, at);
  };

  VoicemailPlayer.prototype.togglePlay = function (item) {
    if (item !== this.current) {
      this.start(item, item.currentTime || 0.0);
      return;
    }
    switch (item.playbackStatus) {
    case Phone.PlaybackStatus_Downloading: this.control.stop(); break;
    case Phone.PlaybackStatus_Playing: this.control.pause(); break;
    case Phone.PlaybackStatus_Paused: this.control.play(); break;
    case Phone.PlaybackStatus_Error: break;
    default: // complete or never played: from the start
      item.currentTime = 0.0;
      this.start(item, 0.0);
    }
  };

  VoicemailPlayer.prototype.stop = function () {
    if (this.control && this.current) this.control.stop();
    this.stopPolling();
  };

  VoicemailPlayer.prototype.setPositionPercent = function (item, percent) {
    var at = (item.duration || 0) * percent;
    if (item === this.current && this.control) this.control.setCurrentTime(at);
    item.currentTime = at;
  };

  VoicemailPlayer.prototype.onStatus = function (data, findItem) {
    var item = this.current && this.current.id === data.id ? this.current : findItem(data.id);
    if (!item) return;
    item.playbackStatus = data.status;
    if (item !== this.current) return;
    if (data.status === Phone.PlaybackStatus_Playing) this.startPolling();
    else this.stopPolling();
  };

  VoicemailPlayer.prototype.startPolling = function () {
    if (this.poll !== null) return;
    var self = this;
    this.poll = this.env.setInterval(function () {
      if (self.current && self.control) self.current.currentTime = self.control.getCurrentTime();
    }, POLL_MS);
  };
  VoicemailPlayer.prototype.stopPolling = function () {
    if (this.poll === null) return;
    this.env.clearInterval(this.poll);
    this.poll = null;
  };

  global.VoicemailPlayer = VoicemailPlayer;
})(this);
