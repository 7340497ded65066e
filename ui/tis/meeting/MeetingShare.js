// The meeting window's own sharing and the hand-over of presenting: the
// picker (each screen by its name, the windows by title, the whiteboard,
// the sound where the call can share it), the strip of the own sharing
// ("Starting…", then what is shared with Pause/Resume, the sound and
// Stop), its failures in words; the host's Make presenter in the row menu,
// the wait for the answer with Cancel and each outcome in its own line;
// Take back and Stop presenter over someone else's shared screen; being
// made presenter opens the picker. The own screen is never shown back to
// the one who shares it. ES5 only; built on the window's parts
// (MeetingWindow.js).
(function (global) {
  'use strict';
  var P = global.meeting.parts, tr = P.tr, call = P.call, show = P.show;
  var START_TIMEOUT_MS = 15000;

  // The native namespace that lists and selects what is shared; replaceable
  // so that the document can be tried with a list of its own.
  function source() {
    if (share.source) return share.source;
    try { return document.documentElement.native().screenShare; } catch (e) { return null; }
  }

  // state: off, picking, requested (asked, nothing heard yet), starting,
  // on, paused, stopping.
  var share = { state: 'off', name: '', whiteboard: false, sound: false, soundPaused: false,
                soundRefused: false, since: 0, list: null, rows: [], chosen: -1, source: null,
                // The hand-over: whom the presenting was offered to, and since when.
                offeredTo: 0, withControl: false, lastOutcome: '', takingBack: false };
  function sharing() { return share.state === 'on' || share.state === 'paused' || share.state === 'stopping'; }
  function busy() { return share.state === 'requested' || share.state === 'starting' || sharing(); }

  // ---- the picker ----
  function pickRows(list) {
    var rows = [], seen = {};
    var monitors = (list && list.monitors) || [], names = (list && list.monitor_names) || [];
    for (var m = 0; m < monitors.length; ++m) {
      var label = monitors.length > 1 ? tr('Screen') + ' ' + (m + 1) : tr('Entire screen');
      if (names[m]) label += ' \u2014 ' + String(names[m]);
      rows.push({ kind: 'screen', monitor: m, name: label });
    }
    for (var k = 0; k < monitors.length; ++k) {
      var entries = monitors[k] || [];
      for (var i = 0; i < entries.length; ++i) {
        var e = entries[i];
        // This program's own windows are not offered: sharing them shows
        // the meeting to itself.
        if (!e || String(e.type) !== 'app' || seen[e.id]) continue;
        seen[e.id] = true;
        rows.push({ kind: 'window', monitor: k, id: e.id, name: String(e.name || e.filename || tr('Window')) });
      }
    }
    rows.push({ kind: 'whiteboard', monitor: 0, name: tr('Whiteboard') });
    return rows;
  }
  function renderPicker() {
    var list = $('#picker-list');
    P.clear(list);
    var windowsTitled = false;
    for (var i = 0; i < share.rows.length; ++i) {
      var r = share.rows[i];
      if (r.kind === 'window' && !windowsTitled) { windowsTitled = true; P.add(list, 'group', tr('Windows')); }
      if (r.kind === 'whiteboard') P.add(list, 'group', tr('Draw together'));
      var row = P.add(list, i === share.chosen ? 'pick chosen' : 'pick', '');
      row.setAttribute('data-index', String(i));
      P.img(row, r.kind === 'screen' ? 'video-display-symbolic' : r.kind === 'window' ? 'window-new-symbolic'
                                                                      : 'document-edit-symbolic', 16, '#1d2733');
      row.appendChild(P.make('span', 'label', r.name));
    }
    if (share.rows.length === 1) P.add(list, 'none', tr('No screen can be shared on this computer'));
    var s = $('#picker-sound');
    s.textContent = (share.sound ? '\u2713 ' : '') + tr('Share sound');
    s.setAttribute('class', share.sound ? 'on' : '');
    s.setAttribute('aria-checked', share.sound ? 'true' : 'false');
    if (share.soundRefused) s.setAttribute('disabled', ''); else s.removeAttribute('disabled');
    s.setAttribute('title', share.soundRefused ? tr('This computer cannot share its sound')
                                               : tr('The others hear what this computer plays'));
    $('#picker-sound-note').textContent = share.soundRefused ? tr('Sound cannot be shared here') : '';
    var go = $('#picker-share');
    if (share.chosen < 0) go.setAttribute('disabled', ''); else go.removeAttribute('disabled');
  }
  // made: this attendee was just made presenter (the one before may still
  // be presenting while the hand-over goes on).
  function openPicker(made) {
    if (busy()) return false;
    if (!P.live()) { P.notice(tr('Join the meeting to share your screen')); return false; }
    // One screen is shared at a time: the host takes it back first. (The
    // presenter's id may outlast its sharing; its stream says whether it
    // still shares.)
    var other = P.presenterId();
    if (other && other !== P.me.id && made !== true && (P.screen.streaming || P.screen.shown)) {
      P.notice(P.nameOf(other) + ' ' + (P.isHost() ? tr('is sharing: Take back first') : tr('is sharing now')));
      return false;
    }
    var src = source(), list = null;
    try { list = src ? src.getWindowsToShare() : null; } catch (e) { list = null; }
    share.list = list;
    share.rows = pickRows(list);
    // The screen shared last, else the first one.
    share.chosen = 0;
    var last = list ? Number(list.sharedMonitor) : 0;
    for (var i = 0; i < share.rows.length; ++i)
      if (share.rows[i].kind === 'screen' && share.rows[i].monitor === last) { share.chosen = i; break; }
    share.state = 'picking';
    P.closeRowMenu();
    $('#picker-title').textContent = tr('Share your screen');
    $('#picker-share').textContent = tr('Share');
    $('#picker-cancel').textContent = tr('Cancel');
    renderPicker();
    show($('#share-picker'), true);
    $('#picker-list').focus();
    renderShare();
    return true;
  }
  function closePicker() {
    if (share.state !== 'picking') return false;
    share.state = 'off';
    show($('#share-picker'), false);
    renderShare();
    return true;
  }
  function choose(index) {
    if (index < 0 || index >= share.rows.length) return false;
    share.chosen = index;
    renderPicker();
    return true;
  }
  // Sound goes with the picture only where the call can share it: the
  // answer of the switch itself says so.
  function setSound(on) {
    on = !!on;
    if (on && share.soundRefused) return false;
    var r = call('setSoundSharingEnabled', [on]);
    share.sound = on && r === true;
    if (on && r !== true) share.soundRefused = true;
    if (share.state === 'picking') renderPicker();
    return share.sound;
  }
  // The chosen row as the capture's selection: the screen's desktop, or one
  // window alone; nothing else, and no window opened later.
  function selection(row) {
    var list = share.list || {}, monitors = list.monitors || [], out = [];
    for (var m = 0; m < monitors.length; ++m) {
      var entries = monitors[m] || [], copy = [];
      for (var i = 0; i < entries.length; ++i) {
        var e = entries[i], type = String(e.type), on = false;
        if (type === 'desktop') on = row.kind === 'screen' && m === row.monitor;
        else if (type === 'app') on = row.kind === 'window' && e.id === row.id;
        copy.push({ id: e.id, type: type, shared: on });
      }
      out.push(copy);
    }
    return { sharedMonitor: row.monitor, shareNew: false, monitors: out };
  }
  function start() {
    if (share.state !== 'picking' || share.chosen < 0) return false;
    var row = share.rows[share.chosen];
    if (row.kind !== 'whiteboard') {
      var src = source(), ok = false;
      try { ok = !!src && src.setWindowsToShare('global', selection(row)) === true &&
                 src.setScreenToShare(row.monitor) === true; } catch (e) { ok = false; }
      if (!ok) {
        $('#picker-sound-note').textContent = tr('That can no longer be shared: choose again');
        return false;
      }
    }
    call('setSharingMode', [row.kind === 'whiteboard' ? 'whiteboard' : 'screen']);
    show($('#share-picker'), false);
    share.name = row.name;
    share.whiteboard = row.kind === 'whiteboard';
    share.soundPaused = false;
    share.state = 'requested';
    share.since = P.now();
    call('startScreenSharing');
    renderShare();
    return true;
  }
  function failed(text) {
    share.state = 'off';
    if (share.sound) setSound(false);
    P.notice(text);
    renderShare();
  }
  function check() {
    if ((share.state === 'requested' || share.state === 'starting') && P.now() - share.since >= START_TIMEOUT_MS)
      failed(tr('Your screen could not be shared: no answer from the meeting'));
  }

  // ---- the own sharing's strip ----
  function stop() {
    if (!sharing() && share.state !== 'starting' && share.state !== 'requested') return false;
    share.state = 'stopping';
    call('stopScreenSharing');
    renderShare();
    return true;
  }
  function togglePause() {
    if (share.state !== 'on' && share.state !== 'paused') return false;
    call('toggleScreenSharingPause');
    return true;
  }
  function toggleSoundPause() {
    if (!share.sound || !sharing()) return false;
    var want = !share.soundPaused;
    if (call('setSoundSharingPaused', [want]) === true) share.soundPaused = want;
    else P.notice(tr('The sound could not be switched'));
    renderShare();
    return true;
  }
  // The strips span the stage: sized in pixels (a percentage of an
  // absolute box is not its container's here), again when the window is
  // resized.
  var stripWidth = 0;
  function sizeStrips() {
    var b = $('#stage').box(), w = b && b[2] > 0 ? b[2] : 0;
    if (!w || w === stripWidth) return;
    stripWidth = w;
    var ids = ['#share-bar', '#handover', '#viewer-bar', '#control-bar'];
    for (var i = 0; i < ids.length; ++i) $(ids[i]).setStyle('width', w + 'px');
  }
  function renderShare() {
    sizeStrips();
    var bar = $('#share-bar'), st = share.state;
    var b = $('#share');
    b.setAttribute('class', sharing() ? 'off' : st === 'requested' || st === 'starting' ? 'pending' : '');
    $('#share-icon').setAttribute('src', P.icon(sharing() ? 'media-playback-stop-symbolic' : 'screen-shared-symbolic', 18));
    $('#share-label').textContent = sharing() ? tr('Stop sharing') : busy() ? tr('Starting\u2026') : tr('Share');
    b.setAttribute('title', sharing() ? tr('Stop sharing your screen') : tr('Share your screen or a whiteboard'));
    show(bar, busy() || st === 'stopping');
    bar.setAttribute('class', st === 'paused' ? 'paused' : st === 'on' || st === 'stopping' ? '' : 'starting');
    var text = st === 'requested' || st === 'starting' ? tr('Starting\u2026')
             : st === 'stopping' ? tr('Stopping\u2026')
             : st === 'paused' ? tr('Paused: others see a still picture')
             : tr('You are sharing') + ' ' + share.name;
    $('#share-text').textContent = text;
    // (Paused, the short words fit the strip at the window's first size;
    // what is shared is in the tooltip.)
    $('#share-text').setAttribute('title', st === 'paused' ? tr('Paused: the others see the last picture of') + ' ' +
                                           share.name : text);
    $('#share-stop').textContent = tr('Stop');
    $('#share-stop').setAttribute('title', tr('Stop sharing your screen'));
    var pause = $('#share-pause');
    pause.textContent = st === 'paused' ? tr('Resume') : tr('Pause');
    pause.setAttribute('title', st === 'paused' ? tr('Let the others see your screen again')
                                                : tr('The others keep the last picture until you resume'));
    show(pause, st === 'on' || st === 'paused');
    var sound = $('#share-sound');
    sound.textContent = share.soundPaused ? tr('Sound off') : tr('Sound on');
    sound.setAttribute('title', share.soundPaused ? tr('Share the sound again') : tr('Stop sharing the sound'));
    show(sound, share.sound && (st === 'on' || st === 'paused'));
    // The own screen is not shown back: the tiles stay.
    if (busy() && P.screen.shown) { P.screen.shown = false; P.renderScreen(); }
    renderViewer();
  }

  // ---- someone else's sharing: Take back, Stop presenter ----
  // The attendee the strip names (0: none), so that a join or a rename
  // costs no look at the session unless it is that one.
  var viewerNames = 0;
  function renderViewer() {
    var presenter = P.presenterId(), other = presenter && presenter !== P.me.id && !busy();
    var bar = $('#viewer-bar');
    show(bar, !!other && P.screen.shown);
    viewerNames = other ? presenter : 0;
    if (!other) return;
    $('#viewer-text').textContent = P.nameOf(presenter) + ' ' + tr('is sharing');
    var host = P.isHost();
    show($('#viewer-take-back'), host);
    show($('#viewer-stop-presenter'), host);
    $('#viewer-take-back').textContent = tr('Take back');
    $('#viewer-take-back').setAttribute('title', tr('Present again yourself'));
    $('#viewer-stop-presenter').textContent = tr('Stop presenter');
    $('#viewer-stop-presenter').setAttribute('title', tr('End this sharing for everyone'));
  }
  function takeBack() {
    if (!P.isHost()) return false;
    call('initiateTakeBackSequence');
    share.takingBack = true;
    P.notice(tr('Taking presenting back\u2026'));
    return true;
  }
  // The take-back is done once the own presenting starts (or fails, or the
  // session goes): its notice goes with it.
  function tookBack() {
    share.takingBack = false;
    P.endNotice(tr('Taking presenting back\u2026'));
  }
  function stopPresenter() {
    if (!P.isHost()) return false;
    call('stopPresenter');
    return true;
  }

  // ---- the hand-over ----
  function offer(id, withControl) {
    if (!P.isHost() || !id || id === P.me.id) return false;
    share.offeredTo = id;
    share.withControl = !!withControl;
    share.lastOutcome = '';
    call('promoteAsPresenter', [id, !!withControl]);
    renderHandover();
    return true;
  }
  function cancelOffer() {
    if (!share.offeredTo) return false;
    call('cancelBroadcastPromotion');
    return true;
  }
  function endOffer(text) {
    share.offeredTo = 0;
    share.lastOutcome = text;
    P.notice(text);
    renderHandover();
  }
  function renderHandover() {
    var on = share.offeredTo !== 0;
    show($('#handover'), on);
    if (!on) return;
    // 1 the offer is out, 2 it was accepted and presenting is starting.
    var st = Number(call('getPresenterTransferState'));
    var who = P.nameOf(share.offeredTo);
    $('#handover-text').textContent = st === 2 ? who + ' ' + tr('accepted; the sharing is starting\u2026')
                                               : tr('Waiting for') + ' ' + who + '\u2026';
    $('#handover-cancel').textContent = tr('Cancel');
    $('#handover-cancel').setAttribute('title', tr('Withdraw the offer'));
  }
  function who(d) { var id = Number(d && d.sessionId) >>> 0; return P.nameOf(id || share.offeredTo); }
  var outcomes = {
    'screenSharing.promotion_success': function () {
      // The offer reached the attendee; the wait goes on until it presents.
      renderHandover();
    },
    'screenSharing.promotion_failed': function () { endOffer(who() + ' ' + tr('declined to present')); },
    'screenSharing.promotion_timeout': function (d) { endOffer(who(d) + ' ' + tr('did not answer in time')); },
    'screenSharing.promotion_acceptance_timeout': function () {
      endOffer(who() + ' ' + tr('accepted but did not start sharing'));
    },
    'screenSharing.promotion_canceled': function (d) { endOffer(tr('The offer to') + ' ' + who(d) + ' ' + tr('was withdrawn')); },
    'screenSharing.promotion_stopped': function (d) { endOffer(tr('The hand-over to') + ' ' + who(d) + ' ' + tr('was stopped')); },
    'screenSharing.promotion_user_dropped': function (d) { endOffer(who(d) + ' ' + tr('left the meeting')); }
  };
  for (var name in outcomes) if (outcomes.hasOwnProperty(name)) P.on(name, outcomes[name]);
  // The attendee offered the role presents: the wait ends with its name.
  function presenterStarted() {
    if (!share.offeredTo) return;
    var p = P.presenterId();
    if (p === share.offeredTo) endOffer(P.nameOf(p) + ' ' + tr('is presenting now'));
  }
  P.on('screenSharing.stream_started', function () { presenterStarted(); renderViewer(); });
  P.on('screenSharing.viewer.started', function () { presenterStarted(); renderShare(); });
  P.on('screenSharing.viewer.restarted', function () { renderShare(); });
  P.on('screenSharing.viewer.stopped', renderViewer);
  P.on('screenSharing.stream_stopped', renderViewer);
  // Made presenter: said, and the picker opens for what to share.
  function madePresenter(text) {
    if (share.state === 'picking') closePicker();
    P.notice(text);
    openPicker(true);
  }
  P.on('screenSharing.promoted_as_presenter', function () {
    madePresenter(tr('You were made presenter: choose what to share'));
  });
  P.on('screenSharing.promoted_allow_control', function (d) {
    madePresenter(tr('You were made presenter;') + ' ' + P.nameOf(Number(d.toWhom) >>> 0) + ' ' +
                  tr('may control your screen'));
  });
  P.on('screenSharing.return_presenter', function () {
    madePresenter(tr('Presenting came back to you: choose what to share'));
  });

  // ---- the own sharing's events ----
  function starting() {
    if (share.state === 'requested' || share.state === 'starting') { share.state = 'starting'; renderShare(); }
  }
  P.on('screenSharing.will_start', starting);
  P.on('screenSharing.presenting.will_start', starting);
  P.on('screenSharing.presenting.started', function () {
    if (share.state === 'off' || share.state === 'picking') {
      // Started without the picker (the session went on with the last choice).
      closePicker();
      share.name = share.name || tr('your screen');
    }
    if (share.state !== 'paused') share.state = 'on';
    tookBack();
    renderShare();
  });
  P.on('screenSharing.start_failed', function () {
    if (share.state === 'requested' || share.state === 'starting')
      failed(tr('Your screen could not be shared'));
  });
  P.on('screenSharing.presenting.start_failed', function () {
    if (busy()) failed(tr('Presenting could not start'));
    else if (share.takingBack) P.notice(tr('Presenting could not start'));
    tookBack();
  });
  function stopped() {
    if (!busy() && share.state !== 'stopping') return;
    var wasStopping = share.state === 'stopping';
    share.state = 'off';
    if (share.sound) setSound(false);
    if (!wasStopping) P.notice(tr('Your sharing ended'));
    renderShare();
  }
  P.on('screenSharing.presenting.stopped', stopped);
  P.on('screenSharing.stopped', function () { if (share.state === 'stopping') stopped(); });
  P.on('screenSharing.revoked', function (d) {
    var id = Number(d.sessionId) >>> 0;
    if ((id === 0 || id === P.me.id) && busy()) {
      share.state = 'off';
      if (share.sound) setSound(false);
      P.notice(tr('The host stopped your sharing'));
      renderShare();
    }
  });
  function stopFailed() {
    if (share.state === 'stopping') share.state = 'on';
    P.notice(tr('Your sharing could not be stopped'));
    renderShare();
  }
  P.on('screenSharing.stop_failed', stopFailed);
  P.on('screenSharing.presenting.stop_failed', stopFailed);
  P.on('screenSharing.paused', function () { if (share.state === 'on') { share.state = 'paused'; renderShare(); } });
  P.on('screenSharing.unpaused', function () { if (share.state === 'paused') { share.state = 'on'; renderShare(); } });
  function sessionGone() {
    tookBack();
    closePicker();
    share.offeredTo = 0;
    if (busy()) { share.state = 'off'; renderShare(); }
    renderHandover();
  }
  P.on('session.ended', sessionGone);
  P.on('session.terminated', sessionGone);
  P.on('session.dropped', sessionGone);
  P.on('attendee.role_changed', function () { renderViewer(); });
  // A name learnt or changed after the strip was drawn (the presenter's
  // record may come after its stream) shows at once.
  function named(d) {
    var id = Number(d && d.sessionId) >>> 0;
    if (!id) return;
    if (id === viewerNames) renderViewer();
    if (id === share.offeredTo) renderHandover();
  }
  P.on('attendee.joined', named);
  P.on('attendee.custom_name_changed', named);

  // ---- the row menu's hand-over items ----
  P.hooks.menu.push(function (id) {
    // A call being dialled (a text id) presents nothing.
    var host = P.isHost() && typeof id !== 'string', other = id !== P.me.id, presenter = P.presenterId();
    var make = host && other && presenter !== id;
    show($('#menu-presenter'), make);
    show($('#menu-presenter-control'), make);
    $('#menu-presenter').textContent = tr('Make presenter');
    $('#menu-presenter-control').textContent = tr('Make presenter and control their screen');
    show($('#menu-stop-presenter'), host && other && presenter === id);
    $('#menu-stop-presenter').textContent = tr('Stop presenter');
    show($('#menu-take-back'), host && other && presenter === id);
    $('#menu-take-back').textContent = tr('Take back presenting');
  });
  var fromMenu = P.fromMenu;
  $('#menu-presenter').addEventListener('click', fromMenu(function (id) { offer(id, false); }));
  $('#menu-presenter-control').addEventListener('click', fromMenu(function (id) { offer(id, true); }));
  $('#menu-stop-presenter').addEventListener('click', fromMenu(function () { stopPresenter(); }));
  $('#menu-take-back').addEventListener('click', fromMenu(function () { takeBack(); }));

  // ---- controls and keys ----
  $('#share').addEventListener('click', function () {
    if (sharing()) stop(); else if (!busy()) openPicker(false);
    return true;
  });
  $('#share-stop').addEventListener('click', function () { stop(); return true; });
  $('#share-pause').addEventListener('click', function () { togglePause(); return true; });
  $('#share-sound').addEventListener('click', function () { toggleSoundPause(); return true; });
  $('#picker-share').addEventListener('click', function () { start(); return true; });
  $('#picker-cancel').addEventListener('click', function () { closePicker(); return true; });
  $('#picker-sound').addEventListener('click', function () { setSound(!share.sound); return true; });
  $('#handover-cancel').addEventListener('click', function () { cancelOffer(); return true; });
  $('#viewer-take-back').addEventListener('click', function () { takeBack(); return true; });
  $('#viewer-stop-presenter').addEventListener('click', function () { stopPresenter(); return true; });
  var pickList = $('#picker-list');
  pickList.addEventListener('click', function (e) {
    // Enter on the focused list starts with the chosen row.
    if (!e.data) return start();
    var t = e.target;
    while (t && t !== pickList && !t.hasAttribute('data-index')) t = t.parentElement;
    if (t && t !== pickList) choose(Number(t.getAttribute('data-index')));
    return true;
  });
  pickList.addEventListener('dblclick', function () { return start(); });
  var pickFocused = false;
  pickList.addEventListener('focus', function () { pickFocused = true; return false; });
  pickList.addEventListener('blur', function () { pickFocused = false; return false; });
  document.documentElement.on('keydown', function (e) {
    if (share.state !== 'picking') return false;
    var k = (e.data || {}).keyCode | 0;
    if (k === 0xff1b) return closePicker();
    if (!pickFocused) return false;
    if (k === 0xff52) return choose(Math.max(0, share.chosen - 1));
    if (k === 0xff54) return choose(Math.min(share.rows.length - 1, share.chosen + 1));
    if (k === 0xff0d || k === 0xff8d) return start();
    return false;
  });
  P.hooks.poll.push(function () { sizeStrips(); check(); if (share.offeredTo) renderHandover(); });
  P.hooks.state.share = function () {
    return { state: share.state, name: share.name, whiteboard: share.whiteboard, sound: share.sound,
             soundPaused: share.soundPaused, soundRefused: share.soundRefused, chosen: share.chosen,
             rows: share.rows.length, offeredTo: share.offeredTo, outcome: share.lastOutcome,
             viewerBar: !$('#viewer-bar').hasAttribute('hidden') };
  };
  $('#share-stop').textContent = tr('Stop');
  renderShare();
  renderHandover();

  global.meeting.share = {
    state: share, open: function () { return openPicker(false); }, close: closePicker, choose: choose, start: start, stop: stop,
    pause: togglePause, sound: setSound, soundPause: toggleSoundPause, offer: offer, cancel: cancelOffer,
    takeBack: takeBack, stopPresenter: stopPresenter,
    // A list of its own for the picker (an object with the screenShare
    // namespace's three functions), or null for the native one.
    useSource: function (s) { share.source = s || null; return true; }
  };
})(this);
