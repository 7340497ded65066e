// The soft phone's constants shared by the phone scripts: accept actions,
// playback statuses (the numbers the native side sends in
// "playback.status"), the sounds the handler plays by name, the client's
// connection states and the name of one stored item. ES5 only.
(function (global) {
  'use strict';

  var Phone = global.Phone || (global.Phone = {});

  Phone.ACCEPT = 'accept';
  Phone.ACCEPT_LEAVE = 'accept-leave';
  Phone.ACCEPT_MERGE = 'merge';

  Phone.PlaybackStatus_Undefined = -1;
  Phone.PlaybackStatus_Error = 0;
  Phone.PlaybackStatus_Downloading = 1;
  Phone.PlaybackStatus_Playing = 2;
  Phone.PlaybackStatus_Paused = 3;
  Phone.PlaybackStatus_Complete = 4;
  Phone.PlaybackStatusText = { 0: 'error', 1: 'downloading', 2: 'playing', 3: 'paused',
                               4: 'complete' };

  Phone.Sounds = {
    Ringing: 'ringing.wav',
    RingBack: 'ringback.wav',
    Connection: 'connection.wav',
    StartTalk: 'start_talk.wav',
    EndTalk: 'end_talk.wav',
    Error: 'error.wav'
  };

  Phone.ST_DISCONNECTED = 0;
  Phone.ST_RECONNECTING = 1;
  Phone.ST_CONNECTING = 2;
  Phone.ST_REGISTER = 3;
  Phone.ST_ESTABLISHED = 4;

  // Calls the service reports as blocked until the subscription is upgraded.
  Phone.BLOCKED_DESTINATION = 'blocked:subscription-upgrade-required:na';
  // Voicemail and history items before this time (seconds since 1970) never
  // count as new.
  Phone.NEW_SINCE_SEC = 1628672400;

  Phone.obj_id = function (resource_id, id) { return { resource_id: resource_id, object_id: id }; };
})(this);
