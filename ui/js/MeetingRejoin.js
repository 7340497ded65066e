// Whether the application joins its meeting again by itself. The call can
// end under the user: the border controller no longer knows the session
// after an outage (its resume refused, the call lost with no reason from
// the bridge), or the meeting's data show the conference dropped this
// participant. Then the same meeting is started once more with the same
// identity, saying "Reconnecting…" meanwhile; when that start fails too,
// "The meeting was lost". A meeting the user left, or that the bridge ended
// with a reason of its own (ended by the host, removed), is not joined again.
//
// MeetingRejoin.create({ rejoin: fn(), show: fn(state, text) }) gives an
// object told of the session's life; `rejoin` starts the same meeting again
// (true when a start was made), `show` tells the windows: 'reconnecting',
// 'lost' or 'connected'.
var MeetingRejoin = (function () {
  var TEXTS = { reconnecting: 'Reconnecting\u2026', lost: 'The meeting was lost', connected: '' };

  function create(o) {
    var state = 'idle'; // idle, in (joined), rejoining, lost
    var reason = null; // the bridge's reason for the end, when it gave one
    var dropped = false; // the conference dropped this participant

    function show(s) {
      if (o.show) o.show(s, TEXTS[s]);
    }
    function lose() {
      state = 'lost';
      show('lost');
      return 'lost';
    }

    return {
      state: function () { return state; },
      // A start the user asked for: a new meeting, nothing tried yet.
      starting: function () {
        if (state !== 'rejoining') state = 'idle';
        reason = null;
        dropped = false;
      },
      // The session is in the meeting (again).
      joined: function () {
        var back = state === 'rejoining';
        state = 'in';
        reason = null;
        dropped = false;
        if (back) show('connected');
      },
      // The bridge said why it ends the session.
      endedWith: function (text) { reason = String(text || ''); },
      // The meeting's data show this participant gone from the conference;
      // the session's end that follows is a loss whatever its reason.
      dropped: function () { if (state === 'in') dropped = true; },
      // The user leaves: whatever follows is not a loss.
      left: function () {
        state = 'idle';
        reason = null;
        dropped = false;
      },
      // The session is over: 'terminated' (the call went without the user),
      // 'ended' (hung up, or its start failed). Returns what was done:
      // 'rejoin', 'lost' or 'none'.
      ended: function (how) {
        if (state === 'rejoining') return lose(); // the one new start failed
        if (state !== 'in') return 'none';
        // A hang-up, or a reason of the bridge's own (not the transport's
        // empty one), is an end the user is to see, not a loss to heal.
        if (!dropped && (how !== 'terminated' || reason)) {
          state = 'idle';
          return 'none';
        }
        state = 'rejoining';
        show('reconnecting');
        var started = false;
        try { started = !!o.rejoin(); } catch (e) { started = false; }
        return started ? 'rejoin' : lose();
      }
    };
  }

  return { create: create, texts: TEXTS };
})();
