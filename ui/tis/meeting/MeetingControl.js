// Remote control of a shared screen in the meeting window. The viewer asks
// (Request control shows the request pending), is let in (the button in
// green, "You control NAME's screen", Release) or is
// refused or stopped, each in words. The presenter is asked "NAME asks to
// control your screen" (Allow, Decline; Escape declines) and, while
// controlled, has a strip with Take back. ES5 only; built on the window's
// parts (MeetingWindow.js).
(function (global) {
  'use strict';
  var P = global.meeting.parts, tr = P.tr, call = P.call, show = P.show;
  // The director's answers and ends (directorPromoteStatus).
  var YES = 2, NO = 3, END = 4;
  var rc = { pending: false, controlling: 0, asking: 0, controlledBy: 0 };
  function id(v) { return Number(v) >>> 0; }

  // ---- the viewer ----
  function renderViewer() {
    var label = rc.controlling ? tr('Release control') : rc.pending ? tr('Control requested\u2026')
                                                                  : tr('Request control');
    $('#screen-control-label').textContent = label;
    $('#screen-control').setAttribute('title', label);
    $('#screen-control').setAttribute('class', rc.controlling ? 'on' : rc.pending ? 'pending' : '');
    $('#screen').setAttribute('class', rc.controlling ? 'controlled' : '');
  }
  function release(text) {
    if (!rc.controlling && !rc.pending) return false;
    var who = rc.controlling;
    rc.controlling = 0;
    rc.pending = false;
    if (text) P.notice(text);
    renderViewer();
    return who;
  }
  $('#screen-control').addEventListener('click', function () {
    // The window's own listener asks; this one follows the request or
    // lets go.
    if (rc.controlling) {
      var who = release(tr('You released the control'));
      call('directorPromoteStatus', [who, END]);
    } else if (!rc.pending && P.presenterId()) {
      rc.pending = true;
      renderViewer();
    }
    return true;
  });
  P.on('screenSharing.director_promote', function (d) {
    var who = id(d.who), to = id(d.toWhom);
    if (to !== P.me.id) return;
    rc.pending = false;
    rc.controlling = who || P.presenterId();
    call('directorPromoteStatus', [rc.controlling, YES]);
    P.notice(tr('You control') + ' ' + P.nameOf(rc.controlling) + tr('\u2019s screen'));
    renderViewer();
  });
  P.on('screenSharing.director_promote_status', function (d) {
    var status = Number(d.status), to = id(d.toWhom), who = id(d.who);
    // The presenter's answer to this viewer.
    if (to === P.me.id && (status === NO || status === END) && (rc.pending || rc.controlling)) {
      release(status === NO ? P.nameOf(who) + ' ' + tr('declined your request to control the screen')
                            : P.nameOf(who) + ' ' + tr('took back the control'));
    }
    // The director this presenter let in answered or let go.
    if (rc.controlledBy && who === rc.controlledBy && (status === NO || status === END)) {
      rc.controlledBy = 0;
      if (status === END) P.notice(P.nameOf(who) + ' ' + tr('released the control'));
      renderPresenter();
    }
  });
  function stopped() {
    if (release(rc.controlling ? tr('The control of the shared screen ended') : '') === false) return;
  }
  P.on('screenSharing.presenter_take_control', function () {
    if (rc.controlling) release(P.nameOf(rc.controlling) + ' ' + tr('took back the control'));
  });
  P.on('screenSharing.revoked', stopped);
  P.on('screenSharing.ended', stopped);
  P.on('screenSharing.viewer.stopped', stopped);

  // ---- the presenter ----
  function renderPresenter() {
    show($('#control-ask'), rc.asking !== 0);
    if (rc.asking) {
      $('#control-ask-text').textContent = P.nameOf(rc.asking) + ' ' + tr('asks to control your screen');
      $('#control-allow').textContent = tr('Allow');
      $('#control-decline').textContent = tr('Decline');
    }
    show($('#control-bar'), rc.controlledBy !== 0);
    if (rc.controlledBy) {
      $('#control-text').textContent = P.nameOf(rc.controlledBy) + ' ' + tr('controls your screen');
      $('#control-take-back').textContent = tr('Take back');
      $('#control-take-back').setAttribute('title', tr('Stop the remote control'));
    }
  }
  function answer(allow) {
    var who = rc.asking;
    if (!who) return false;
    rc.asking = 0;
    if (allow) { call('directorPromote', [who]); rc.controlledBy = who; }
    else call('directorPromoteStatus', [who, NO]);
    renderPresenter();
    return true;
  }
  function takeBack() {
    var who = rc.controlledBy;
    if (!who) return false;
    rc.controlledBy = 0;
    call('directorPromoteStatus', [who, END]);
    P.notice(tr('You took back the control of your screen'));
    renderPresenter();
    return true;
  }
  P.on('screenSharing.director_request', function (d) {
    var who = id(d.who), to = id(d.toWhom);
    if (!who || who === P.me.id || (to && to !== P.me.id)) return;
    rc.asking = who;
    renderPresenter();
    $('#control-allow').focus();
  });
  P.on('screenSharing.presenter_release_control', function () {
    if (rc.controlledBy) { rc.controlledBy = 0; renderPresenter(); }
  });
  function presentingEnded() { rc.asking = 0; rc.controlledBy = 0; renderPresenter(); }
  // The asker's or controller's name learnt or changed meanwhile.
  function named(d) {
    var who = id(d && d.sessionId);
    if (who && (who === rc.asking || who === rc.controlledBy)) renderPresenter();
  }
  P.on('attendee.joined', named);
  P.on('attendee.custom_name_changed', named);
  P.on('screenSharing.presenting.stopped', presentingEnded);
  P.on('session.ended', presentingEnded);
  P.on('session.terminated', presentingEnded);
  P.on('session.dropped', presentingEnded);
  $('#control-allow').addEventListener('click', function () { return answer(true); });
  $('#control-decline').addEventListener('click', function () { return answer(false); });
  $('#control-take-back').addEventListener('click', function () { return takeBack(); });
  P.hooks.escape.push(function () { return answer(false); });
  P.hooks.state.control = function () {
    return { pending: rc.pending, controlling: rc.controlling, asking: rc.asking, controlledBy: rc.controlledBy };
  };
  renderViewer();
  renderPresenter();
  global.meeting.control = { state: rc, answer: answer, takeBack: takeBack };
})(this);
