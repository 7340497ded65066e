// Whether the meeting window is in the meeting, from what the session and
// the application tell it: the session's signalling link lost and being
// taken up again ("session.connection"), the session over, the application
// joining the same meeting again after a loss or giving up
// ("meeting.connection": reconnecting, lost, connected). The window shows
// the header's words, marks the attendee list as not current and the own
// chat lines that can no longer be delivered from it. No document needed.
// ES5 only.
//
// MeetingConnection.create() gives an object told of each of these; its
// state() is 'connected' (or 'connecting' before the first start),
// 'reconnecting' (the link is down, or the meeting is being joined again),
// 'lost' (given up: Rejoin or Leave) or 'ended' (over, with its reason).
(function (global) {
  'use strict';

  function create() {
    var started = false;
    var linkDown = false; // the session's link is lost, the session stays
    var rejoining = false; // the session is over, a new start is under way
    var lost = false; // the new start failed too, or none could be made
    var ended = false;
    var reason = '';

    function state() {
      if (lost) return 'lost';
      if (rejoining) return 'reconnecting';
      if (ended) return 'ended';
      if (linkDown) return 'reconnecting';
      return started ? 'connected' : 'connecting';
    }

    return {
      state: state,
      reason: function () { return lost ? '' : reason; },
      // The attendees shown are the meeting's as they were: while the link
      // is down or the session is being made again nothing updates them.
      stale: function () { var s = state(); return s === 'reconnecting' || s === 'lost'; },
      // The session joined (again): in the meeting.
      started: function () {
        started = true;
        linkDown = rejoining = lost = ended = false;
        reason = '';
      },
      // Whether a chat line can go now: the session is there (its link may
      // be down: the line then leaves once it is back).
      canSend: function () { return !ended && !rejoining && !lost; },
      linkDown: function () { return linkDown && !ended; },
      // "session.connection": the link went (false) or is back (true).
      link: function (connected) { linkDown = !connected; },
      // The session is over, with the words of its end. Returns true when
      // it was in the meeting until now: its unanswered commands (an own
      // chat line among them) will get no answer.
      ended: function (why) {
        var was = !ended;
        ended = true;
        linkDown = false;
        if (why !== undefined) reason = String(why);
        return was;
      },
      // "meeting.connection" from the application. Its "connected" can
      // come before this window has even seen the old session's end (each
      // has its own queue of the session's events): the window's own start
      // of the new session ends the reconnecting here.
      application: function (s) {
        if (s === 'reconnecting') {
          rejoining = true;
          lost = false;
        } else if (s === 'lost') {
          rejoining = false;
          lost = true;
        }
      }
    };
  }

  global.MeetingConnection = { create: create };
})(this);
