// The meeting window's host controls, only for the host (role 1) and absent
// for everyone else: a bar button opens a menu that mutes everyone (so
// that they may unmute themselves, or not), unmutes everyone, locks or
// unlocks the meeting, holds and resumes everyone, and starts or stops its
// recording; each refusal is
// said in words. ES5 only; built on the window's parts (MeetingWindow.js).
(function (global) {
  'use strict';
  var P = global.meeting.parts, tr = P.tr, call = P.call, show = P.show;
  // The mute policies of the speakers' group.
  var POLICY = { off: 0, strict: 1, relaxed: 2 };
  var host = { open: false, locked: false, recording: false, held: false, asked: '' };

  function render() {
    var on = P.isHost() && P.live();
    show($('#host'), on);
    if (!on && host.open) close();
    $('#host-label').textContent = tr('Host');
    $('#host').setAttribute('title', tr('The host\'s controls'));
    $('#host').setAttribute('class', host.open ? 'on' : '');
    $('#host-mute-relaxed').textContent = tr('Mute everyone');
    $('#host-mute-relaxed').setAttribute('title', tr('They may unmute themselves'));
    $('#host-mute-strict').textContent = tr('Mute everyone and keep them muted');
    $('#host-mute-strict').setAttribute('title', tr('Only the host can unmute them'));
    $('#host-unmute').textContent = tr('Unmute everyone');
    $('#host-hold').textContent = host.held ? tr('Resume everyone') : tr('Put everyone on hold');
    $('#host-hold').setAttribute('title', host.held ? tr('They hear the meeting again')
                                                    : tr('They hear nothing and are not heard'));
    $('#host-lock').textContent = host.locked ? tr('Unlock the meeting') : tr('Lock the meeting');
    $('#host-lock').setAttribute('title', host.locked ? tr('Let new people join again')
                                                      : tr('Nobody new can join'));
    $('#host-record').textContent = host.recording ? tr('Stop recording') : tr('Start recording');
  }
  function openMenu() {
    if (!P.isHost() || !P.live()) return false;
    P.closeRowMenu();
    host.open = true;
    var menu = $('#host-menu'), b = $('#host').box();
    render();
    show(menu, true);
    // Above the bar, at the button's left edge, inside the window.
    if (b) {
      var items = 0, h, bar = $('#controls').box();
      for (var i = 0; i < menu.children.length; ++i) if (!menu.children[i].hasAttribute('hidden')) ++items;
      h = Math.max(menu.box()[3] || 0, items * 30 + 2);
      menu.setStyle('left', Math.max(0, Math.min(Math.round(b[0]), $('#page').box()[2] - 304)) + 'px');
      menu.setStyle('top', Math.max(0, Math.round(bar[1] - h - 6)) + 'px');
    }
    $('#host-mute-relaxed').focus();
    return true;
  }
  function close() {
    if (!host.open) return false;
    host.open = false;
    show($('#host-menu'), false);
    render();
    return true;
  }
  function act(what) {
    close();
    if (!P.isHost()) return false;
    host.asked = what;
    if (what === 'mute-relaxed') { call('muteGroup', [POLICY.relaxed]); P.notice(tr('Everyone was muted; they may unmute themselves')); }
    else if (what === 'mute-strict') { call('muteGroup', [POLICY.strict]); P.notice(tr('Everyone was muted')); }
    else if (what === 'unmute') { call('muteGroup', [POLICY.off]); P.notice(tr('Everyone was unmuted')); }
    else if (what === 'hold') {
      call('holdGroup', [!host.held]);
      P.notice(host.held ? tr('Everyone was taken off hold') : tr('Everyone was put on hold'));
    } else if (what === 'lock') call('toggleLock');
    else if (what === 'record') call('toggleRecording');
    else return false;
    return true;
  }
  function reason(d) { return d && d.description ? ': ' + String(d.description) : ''; }
  // The speakers' group says whether it is held (the event carries no hold).
  P.on('session.group.changed', function (d) {
    if (Number(d.groupCallRole) !== 2) return;
    var g = call('getGroupState', [2]);
    if (g && g.hold !== undefined) host.held = !!g.hold;
    render();
  });
  P.on('session.locked', function () { host.locked = true; render(); });
  P.on('session.unlocked', function () { host.locked = false; render(); });
  P.on('session.lock_failed', function (d) { P.notice(tr('The meeting could not be locked') + reason(d)); });
  P.on('session.unlock_failed', function (d) { P.notice(tr('The meeting could not be unlocked') + reason(d)); });
  P.on('session.recording.started', function () { host.recording = true; render(); });
  P.on('session.recording.stopped', function () { host.recording = false; render(); });
  P.on('session.recording.start_failed', function (d) {
    P.notice(tr('The recording could not start') + reason(d));
  });
  P.on('session.recording.stop_failed', function (d) {
    P.notice(tr('The recording could not be stopped') + reason(d));
  });
  P.on('attendee.role_changed', render);
  P.on('attendee.joined', render);
  P.on('session.started', render);
  P.on('session.joined', render);
  P.on('session.ended', render);
  P.on('session.terminated', render);
  P.on('session.dropped', render);

  $('#host').addEventListener('click', function () { if (host.open) close(); else openMenu(); return true; });
  var items = { 'host-mute-relaxed': 'mute-relaxed', 'host-mute-strict': 'mute-strict', 'host-unmute': 'unmute',
                'host-hold': 'hold', 'host-lock': 'lock', 'host-record': 'record' };
  function bind(id) { $('#' + id).addEventListener('click', function () { return act(items[id]); }); }
  for (var id in items) if (items.hasOwnProperty(id)) bind(id);
  P.hooks.escape.push(close);
  // Other parts' items in the menu: each closes it when clicked.
  P.hostMenu = { close: close, render: render };
  P.hooks.state.host = function () {
    return { shown: !$('#host').hasAttribute('hidden'), open: host.open, locked: host.locked,
             recording: host.recording, held: host.held, asked: host.asked };
  };
  render();
  global.meeting.host = { open: openMenu, close: close, act: act, state: host };
})(this);
