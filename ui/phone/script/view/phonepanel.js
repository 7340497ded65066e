// The phone panel's view (phone.html): the header with the user's number
// and the phone's state, the desktop-activation guide, the dialer with its
// key tones, the call (calling, ringing, connected with its running time,
// ended) with mute, keypad, "Move to my meeting" and hang up, the History,
// Voicemail and Recordings lists with their new counts, rows and actions,
// and the voicemail and recording player with its progress and transcript.
// It reaches the phone controller through the application's bridge
// (view.parameters.app, functions under the controller's names) and redraws
// from the bridge's phoneSnapshot() on every phone event; the call's mute
// and keypad go to the window's own VoIP handler (view.toggleMute,
// view.sendDTMFCommand), whose "call.muted" and "call.unmuted" come back
// through UQ. ES5 only.
(function (global) {
  'use strict';

  var KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', '#'];
  var START_FAILURES = {
    invalid_number: 'That is not a number that can be called.',
    audio_not_enabled: 'No microphone or speaker is available for the call.',
    'pstn-forbiden': 'Calls to this number are not allowed on your subscription.',
    'subscription-upgrade-required': 'Your subscription has to be upgraded for this call.',
    'fraud-detected': 'The call was refused by the service.'
  };
  var PLAYBACK_TEXT = { '-1': '', 0: 'The message could not be played.', 1: 'Downloading...',
                        2: 'Playing', 3: 'Paused', 4: 'Played' };
  var TABS = ['history', 'voicemail', 'recording'];
  var EMPTY = { history: 'No calls yet.', voicemail: 'No voicemail.', recording: 'No recordings.' };
  // X key symbols.
  var K = { backspace: 0xff08, enter: 0xff0d, kpEnter: 0xff8d, escape: 0xff1b, del: 0xffff,
            up: 0xff52, down: 0xff54 };

  function two(n) { return n < 10 ? '0' + n : String(n); }
  function clock(seconds) {
    seconds = Math.max(0, Math.round(seconds || 0));
    var h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
    return (h ? h + ':' + two(m) : String(m)) + ':' + two(s);
  }
  function when(ms) {
    return ms ? ConversationView.timeText(ms / 1000) : '';
  }
  function keyOf(code, charCode) {
    if (code >= 0x30 && code <= 0x39) return String.fromCharCode(code);
    if (code >= 0xffb0 && code <= 0xffb9) return String(code - 0xffb0);
    if (code === 0x2a || code === 0xffaa) return '*';
    if (code === 0x23) return '#';
    if (code === 0x2b || code === 0xffab) return '+';
    if (charCode === 0x2a) return '*';
    if (charCode === 0x23) return '#';
    if (charCode === 0x2b) return '+';
    return null;
  }

  function Panel(doc) {
    this.app = view.parameters && view.parameters.app;
    this.number = '';
    this.snap = { available: false };
    this.notice = null; // { text, error, until }
    this.muted = false;
    this.keypadOpen = false;
    this.tab = 'history';
    this.selected = null; // { list, id } the item the player shows
    this.menuFor = null; // { list, id, number }
    this.lastCallId = null;
    this.transcripts = {};
    this.timer = null;
  }

  Panel.prototype.call = function (name) {
    var app = this.app;
    if (!app || typeof app[name] !== 'function') return undefined;
    return app[name].apply(app, Array.prototype.slice.call(arguments, 1));
  };

  // --- the number ------------------------------------------------------------
  Panel.prototype.setNumber = function (n) {
    this.number = String(n || '').replace(/[^0-9*#+]/g, '').substring(0, 32);
    var el = $('#number');
    el.textContent = this.number || 'Enter a number';
    el.setAttribute('class', this.number ? '' : 'empty');
    this.renderCallButton();
  };
  Panel.prototype.press = function (key) {
    var call = this.snap.call;
    if (call && call.status !== 5) {
      // In a call the keys go to the other side.
      if (key === '+') return;
      this.call('playDialPadKeySound', key);
      try { view.sendDTMFCommand(key); } catch (e) { /* no call audio yet */ }
      this.flash('Sent ' + key, false);
      return;
    }
    if (key !== '+') this.call('playDialPadKeySound', key);
    if (key === '+' && this.number.length) return;
    this.setNumber(this.number + key);
  };
  Panel.prototype.backspace = function () {
    if (this.number) this.setNumber(this.number.substring(0, this.number.length - 1));
  };

  Panel.prototype.startCall = function () {
    var s = this.snap;
    if (!this.number) { this.flash('Enter a number to call.', true); return; }
    if (s.call && s.call.status !== 5) {
      this.ask('Leave Call', 'You are already participating in the call. Do you want to leave it and hop to the new call?');
      return;
    }
    this.call('audioInfo', this.audioReady());
    this.clearNotice();
    if (!this.call('startCall', this.number) && !this.notice)
      this.flash(this.whyNot() || 'The call could not be started.', true);
    this.refresh();
  };

  // A microphone and a speaker, as the window's behaviour finds them.
  Panel.prototype.audioReady = function () {
    try { return view.audioDevicesReady() === true; } catch (e) { return false; }
  };

  Panel.prototype.whyNot = function () {
    var s = this.snap;
    if (!s.available) return 'The phone is not available.';
    if (!s.ready) return s.connecting ? 'The phone is connecting...' : 'The phone is not connected.';
    if (s.inMeeting) return 'You are in a meeting.';
    if (s.call && s.call.status !== 5) return 'You are in a call.';
    if (!this.number) return '';
    return s.canStartCall ? '' : 'A call cannot be started now.';
  };
  Panel.prototype.renderCallButton = function () {
    var why = this.whyNot(), b = $('#call-button');
    if (why || !this.number) b.setAttribute('disabled', 'disabled');
    else b.removeAttribute('disabled');
    $('#why').textContent = why;
  };

  // --- notices and the question --------------------------------------------
  Panel.prototype.flash = function (text, error, ms) {
    this.notice = { text: text, error: !!error, until: new Date().getTime() + (ms || 6000) };
    this.renderNotice();
  };
  Panel.prototype.clearNotice = function () { this.notice = null; this.renderNotice(); };
  Panel.prototype.renderNotice = function () {
    var n = this.notice, el = $('#notice');
    if (n && new Date().getTime() > n.until) n = this.notice = null;
    el.textContent = n ? n.text : '';
    el.setAttribute('class', n && n.error ? 'error' : '');
    el.setStyle('display', n ? 'block' : 'none');
  };
  Panel.prototype.ask = function (title, text, local) {
    this.question = { title: title, text: text, local: local !== false };
    $('#question-title').textContent = title;
    $('#question-text').textContent = text;
    $('#question-no').setStyle('display', 'inline-block');
    $('#question').setStyle('display', 'block');
    $('#question-yes').focus();
  };
  Panel.prototype.answer = function (yes) {
    var q = this.question;
    this.question = null;
    $('#question').setStyle('display', 'none');
    if (!q) return;
    if (q.fromTray) { this.call('answerQuestion', yes); return; }
    if (q.title === 'Leave Call' && yes) {
      // The new number replaces the call: the call ends, the dialer calls.
      var n = this.number;
      this.call('endCall');
      this.pendingStart = n;
    } else if (q.title === 'Clear all' && yes) {
      this.call('removeAll', this.tab);
    }
  };

  // --- the snapshot ----------------------------------------------------------
  Panel.prototype.refresh = function () {
    this.snap = this.call('phoneSnapshot') || { available: false };
    this.render();
  };

  Panel.prototype.render = function () {
    var s = this.snap;
    $('#my-number').textContent = s.number ? 'My number ' + s.number : 'Phone';
    var state = !s.available ? 'The phone is not available' :
      s.ready ? 'Ready' : s.connecting || s.state === 2 || s.state === 3 ? 'Connecting...' :
      s.error ? s.error : 'Not connected';
    $('#state').textContent = state;
    $('#state').setAttribute('class', s.ready ? '' : 'bad');
    $('#activation').setStyle('display', s.ui && s.ui.activation ? 'block' : 'none');
    this.renderCall();
    this.renderCallButton();
    this.renderTabs();
    this.renderList();
    this.renderPlayer();
    this.renderNotice();
    // A call coming up shows over the conversation.
    if (this.smsOpen && s.call && s.call.status !== 5 && this.conversation) this.conversation.close();
    if (this.smsOpen) this.hideMain();
    if (this.pendingStart && !(s.call && s.call.status !== 5) && s.canStartCall) {
      var n = this.pendingStart;
      this.pendingStart = null;
      this.setNumber(n);
      this.startCall();
    }
  };

  Panel.prototype.callStatusText = function (c) {
    if (c.status === 5) return 'Call ended ' + clock(c.talk);
    if (c.connected) return 'Connected ' + clock(c.talk);
    if (c.incoming) return 'Connecting...';
    if (c.clientStatus === 3) return 'Ringing...';
    return 'Calling...';
  };

  Panel.prototype.renderCall = function () {
    var c = this.snap.call, inCall = !!c;
    if (!c && this.ended && new Date().getTime() < this.ended.until) c = this.ended.call;
    $('#dialer').setStyle('display', c ? 'none' : 'block');
    $('#call').setStyle('display', c ? 'block' : 'none');
    if (!c) { this.keypadOpen = false; return; }
    if (inCall) { this.lastCall = c; this.lastCallAt = new Date().getTime(); }
    $('#call-name').textContent = c.name || c.number;
    $('#call-number').textContent = c.name && c.name !== c.number ? c.number :
      (c.remoteName && c.remoteName !== c.number ? c.remoteName : '');
    var status = this.callStatusText(c);
    $('#call-status').textContent = status;
    $('#call-status').setAttribute('class', c.status === 5 ? 'ended' : '');
    var live = c.status !== 5;
    $('#call-actions').setStyle('display', live ? 'block' : 'none');
    $('#mute').textContent = this.muted ? 'Unmute' : 'Mute';
    $('#mute').setAttribute('class', this.muted ? 'on' : '');
    $('#keypad').setAttribute('class', this.keypadOpen ? 'on' : '');
    $('#call-keys').setStyle('display', live && this.keypadOpen ? 'block' : 'none');
    var connected = status.indexOf('Connected') === 0;
    if (connected) $('#mute').removeAttribute('disabled'); else $('#mute').setAttribute('disabled', 'disabled');
    if (connected) $('#move').removeAttribute('disabled'); else $('#move').setAttribute('disabled', 'disabled');
  };

  // A finished call stays shown a few seconds with its length.
  Panel.prototype.onCallStatus = function () {
    var before = this.lastCall;
    this.refresh();
    // A call that failed to start goes back to the dialer with its reason.
    if (!this.snap.call && this.failed) { this.failed = false; this.lastCall = null; return; }
    if (!this.snap.call && before && before.status !== 5) {
      var ended = {};
      for (var k in before) if (before.hasOwnProperty(k)) ended[k] = before[k];
      ended.status = 5;
      // Its talk time as it last was, the seconds since then added.
      if (before.connected) ended.talk = before.talk + Math.floor((new Date().getTime() - this.lastCallAt) / 1000);
      else ended.talk = 0;
      this.ended = { call: ended, until: new Date().getTime() + 4000 };
      this.lastCall = null;
      this.muted = false;
      this.render();
    }
  };

  Panel.prototype.renderTabs = function () {
    var s = this.snap, ui = s.ui || { new_events: {} };
    var counts = { history: s.lists ? s.lists.history.length : 0,
                   voicemail: s.lists ? s.lists.voicemail.length : 0,
                   recording: s.lists ? s.lists.recording.length : 0 };
    $('#tab-voicemail').setStyle('display', s.voicemailAvailable ? 'block' : 'none');
    for (var i = 0; i < TABS.length; ++i) {
      var t = TABS[i], n = ui.new_events ? ui.new_events[t] : 0;
      $('#tab-' + t).setAttribute('class', 'tab' + (t === this.tab ? ' current' : ''));
      // The tab's count: new entries not seen when there are, else the size.
      $('#count-' + t).textContent = n ? '(' + n + ' new)' : '(' + counts[t] + ')';
      $('#count-' + t).setAttribute('class', n ? 'count' : '');
    }
    if (this.tab === 'voicemail' && !s.voicemailAvailable) this.tab = 'history';
    $('#clear-all').setStyle('display', ui.clear_all ? 'inline-block' : 'none');
    $('#mark-all').setStyle('display', this.tab !== 'recording' && this.items(this.tab).length ? 'inline-block' : 'none');
  };

  Panel.prototype.items = function (list) {
    return this.snap.lists && this.snap.lists[list] ? this.snap.lists[list] : [];
  };
  Panel.prototype.item = function (list, id) {
    var all = this.items(list);
    for (var i = 0; i < all.length; ++i) if (all[i].id === id) return all[i];
    return null;
  };

  Panel.prototype.rowText = function (list, it) {
    var who = it.name || it.number || 'Unknown';
    if (list === 'history') {
      var dir = it.missed ? 'Missed' : it.direction === 'outgoing' ? 'Outgoing' :
        it.direction === 'incoming' ? 'Incoming' : 'Call';
      return { who: who + (it.count > 1 ? ' (' + it.count + ')' : ''),
               what: dir + (it.name ? ' - ' + it.number : '') + ' - ' + when(it.time) };
    }
    return { who: who, what: (it.name ? it.number + ' - ' : '') + when(it.time) + ' - ' + clock(it.duration) };
  };

  Panel.prototype.renderList = function () {
    var self = this, list = this.tab, all = this.items(list), rows = $('#rows');
    var key = list + ':' + JSON.stringify(all) + ':' + (this.selected ? this.selected.id : '');
    if (key === this.listKey) return;
    this.listKey = key;
    var focusedId = null, f = document.activeElement;
    if (f && f.getAttribute && f.getAttribute('data-id')) focusedId = f.getAttribute('data-id');
    var old = rows.children;
    for (var i = 0; i < old.length; ++i) old[i].remove();
    $('#empty').textContent = EMPTY[list];
    $('#empty').setStyle('display', all.length ? 'none' : 'block');
    all.forEach(function (it, index) {
      var t = self.rowText(list, it);
      var row = document.createElement('div');
      row.setAttribute('class', 'row' + (it.missed ? ' missed' : '') + (it.isNew ? ' new' : ''));
      row.setAttribute('tabindex', '0');
      row.setAttribute('data-id', it.id);
      row.setAttribute('id', 'row-' + index);
      row.setAttribute('aria-label', t.who + ', ' + t.what);
      var acts = document.createElement('div');
      acts.setAttribute('class', 'acts');
      var main = document.createElement('button');
      main.setAttribute('class', 'main');
      main.textContent = list === 'history' ? 'Call' : (self.isPlaying(list, it) ? 'Pause' : 'Play');
      var more = document.createElement('button');
      more.setAttribute('class', 'more');
      more.setAttribute('aria-label', 'More actions');
      more.textContent = '...';
      acts.appendChild(main);
      acts.appendChild(more);
      row.appendChild(acts);
      var who = document.createElement('div');
      who.setAttribute('class', 'who');
      who.textContent = t.who;
      var what = document.createElement('div');
      what.setAttribute('class', 'what');
      what.textContent = t.what;
      row.appendChild(who);
      row.appendChild(what);
      rows.appendChild(row);
      main.addEventListener('click', function () { self.rowMain(list, it.id); return true; });
      more.addEventListener('click', function () { self.openMenu(list, it.id, more); return true; });
      row.addEventListener('contextmenu', function () { self.openMenu(list, it.id, row); return true; });
      row.addEventListener('click', function () {
        if (list !== 'history') self.select(list, it.id);
        row.focus();
        return true;
      });
      if (focusedId === it.id) row.focus();
    });
  };

  Panel.prototype.isPlaying = function (list, it) { return it.playbackStatus === 2; };

  Panel.prototype.rowMain = function (list, id) {
    var it = this.item(list, id);
    if (!it) return;
    if (list === 'history') {
      this.setNumber(it.number);
      this.startCall();
      return;
    }
    this.select(list, id);
    this.call('togglePlay', list, id);
    this.refresh();
  };

  Panel.prototype.select = function (list, id) {
    this.selected = { list: list, id: id };
    this.call('useResource', list, id);
    var self = this, it = this.item(list, id);
    if (list === 'voicemail' && it && it.hasTranscript && this.transcripts[id] === undefined) {
      this.transcripts[id] = null;
      this.call('loadTranscript', id, function (ok, text) {
        self.transcripts[id] = ok ? text : '';
        if (!ok) self.flash('The transcript could not be loaded.', true);
        self.renderPlayer();
      });
    }
    this.refresh();
  };

  Panel.prototype.renderPlayer = function () {
    var sel = this.selected, it = sel ? this.item(sel.list, sel.id) : null;
    $('#player').setStyle('display', it && sel.list === this.tab ? 'block' : 'none');
    if (!it) return;
    $('#player-title').textContent = (sel.list === 'voicemail' ? 'Voicemail from ' : 'Recording with ') +
      (it.name || it.number);
    var st = it.playbackStatus;
    $('#play').textContent = st === 2 ? 'Pause' : st === 1 ? 'Stop' : 'Play';
    var total = it.duration || 0, at = it.currentTime || 0;
    if (st === 4) at = total;
    var pct = total ? Math.max(0, Math.min(100, Math.round(at * 100 / total))) : 0;
    $('#bar-fill').setStyle('width', pct + '%');
    var text = PLAYBACK_TEXT[String(st)] || '';
    $('#player-status').textContent = (text ? text + ' - ' : '') + clock(at) + ' / ' + clock(total);
    var tr = this.transcripts[it.id];
    $('#transcript').textContent = sel.list !== 'voicemail' ? '' :
      tr === null ? 'Loading the transcript...' : tr ? 'Transcript: ' + tr : '';
  };

  // --- the row menu ------------------------------------------------------------
  Panel.prototype.openMenu = function (list, id, anchor) {
    var it = this.item(list, id);
    if (!it) return;
    this.menuFor = { list: list, id: id, number: it.number };
    $('#menu-call').textContent = list === 'history' ? 'Call back' : 'Call';
    $('#menu-message').setStyle('display', this.snap.smsEnabled ? 'block' : 'none');
    $('#menu').setStyle('display', 'block');
    $('#menu').popup(anchor, 2);
    $('#menu-call').focus();
  };
  Panel.prototype.menuAction = function (what) {
    var m = this.menuFor;
    try { $('#menu').closePopup(); } catch (e) { /* not shown */ }
    $('#menu').setStyle('display', 'none');
    this.menuFor = null;
    if (!m) return;
    if (what === 'call') { this.setNumber(m.number); this.startCall(); }
    else if (what === 'message') this.openConversation(m.number);
    else if (what === 'copy') this.copy(m.number);
    else if (what === 'delete') this.call('remove', m.list, m.id);
  };
  Panel.prototype.copy = function (number) {
    try { view.copyToClipboard(String(number)); } catch (e) { /* no clipboard */ }
    this.call('copyNumber', number);
  };
  Panel.prototype.openConversation = function (number) {
    if (this.conversation && this.snap.smsEnabled) this.conversation.open(number);
    else this.flash('Messages are not available.', true);
  };
  // The conversation in place of the dialer, the call and the lists.
  var MAIN_PARTS = ['dialer', 'call', 'tabs', 'list-actions', 'list', 'player'];
  var SMS_PARTS = ['sms-head', 'sms-history', 'sms-compose'];
  Panel.prototype.showSms = function (on) {
    this.smsOpen = !!on;
    for (var i = 0; i < SMS_PARTS.length; ++i) $('#' + SMS_PARTS[i]).setStyle('display', on ? 'block' : 'none');
    if (on) this.hideMain();
    else this.render();
  };
  Panel.prototype.hideMain = function () {
    for (var i = 0; i < MAIN_PARTS.length; ++i) $('#' + MAIN_PARTS[i]).setStyle('display', 'none');
  };
  // A number's name as the lists know it.
  Panel.prototype.nameOf = function (number) {
    var lists = ['history', 'voicemail', 'recording'], d = String(number || '').replace(/[^0-9]/g, '');
    for (var l = 0; l < lists.length; ++l) {
      var all = this.items(lists[l]);
      for (var i = 0; i < all.length; ++i)
        if (all[i].name && String(all[i].number || '').replace(/[^0-9]/g, '') === d) return all[i].name;
    }
    return '';
  };

  Panel.prototype.showTab = function (list) {
    this.tab = list;
    this.call('phonePanelVisible', list);
    this.refresh();
  };

  // --- events ----------------------------------------------------------------
  Panel.prototype.onEvent = function (name, data) {
    if (name.indexOf('presence.chat.') === 0) {
      if (this.conversation) this.conversation.onEvent(name, data);
      return;
    }
    if (name === 'ui.softphone.call.start_failed') {
      var reason = data && data.status;
      this.failed = true;
      this.flash(START_FAILURES[reason] || ('The call could not be made' + (reason ? ' (' + reason + ').' : '.')), true);
    } else if (name === 'number.copiedToClipboard') {
      this.flash('Copied', false, 2500);
    } else if (name === 'phone.ui.question') {
      this.ask(data.title || 'Phone', data.text || '');
      this.question.fromTray = true;
      if (data.ok) $('#question-no').setStyle('display', 'none');
    } else if (name === 'window.section') {
      this.openSection(data || {});
    } else if (name === 'call.muted' || name === 'call.unmuted') {
      this.muted = name === 'call.muted';
    }
    if (name === 'ui.softphone.call.status' || name === 'ui.softphone.call.drop' ||
        name === 'ui.softphone.call.changed')
      this.onCallStatus();
    else
      this.refresh();
  };

  Panel.prototype.openSection = function (section) {
    if (section.number) this.setNumber(section.number);
    if (section.start_call && this.number) this.startCall();
  };

  Panel.prototype.onKey = function (evt) {
    var d = evt.data || {}, code = d.keyCode, f = document.activeElement;
    if (d.altKey) return false;
    // The conversation's keys are its own (its compose box takes digits);
    // Escape goes back to the phone.
    if (this.smsOpen) {
      if (code === K.escape && this.conversation) { this.conversation.close(); return true; }
      return false;
    }
    var focusedId = f && f.getAttribute ? f.getAttribute('data-id') : null;
    var c = this.snap.call, live = c && c.status !== 5;
    if (d.ctrlKey) {
      if ((code === 0x64 || code === 0x44) && live) { this.toggleMute(); return true; }
      return false;
    }
    if (code === K.escape) {
      if (this.question) { this.answer(false); return true; }
      if (this.menuFor) { this.menuAction(null); return true; }
      return false;
    }
    if (focusedId && (code === K.enter || code === K.kpEnter)) {
      this.rowMain(this.tab, focusedId);
      return true;
    }
    if (focusedId && code === K.del) {
      this.call('remove', this.tab, focusedId);
      return true;
    }
    var key = keyOf(code, d.charCode);
    if (key) { this.press(key); return true; }
    if (code === K.backspace && !live) { this.backspace(); return true; }
    if ((code === K.enter || code === K.kpEnter) && !live && this.number) { this.startCall(); return true; }
    return false;
  };

  Panel.prototype.toggleMute = function () {
    try { view.toggleMute(); } catch (e) { this.flash('The microphone cannot be muted now.', true); }
  };

  Panel.prototype.keys = function (holder) {
    var self = this;
    KEYS.forEach(function (k) {
      var b = document.createElement('button');
      b.setAttribute('class', 'key');
      b.setAttribute('id', holder.getAttribute('id') + '-' + (k === '*' ? 'star' : k === '#' ? 'pound' : k));
      b.setAttribute('aria-label', 'Key ' + k);
      b.textContent = k;
      holder.appendChild(b);
      b.addEventListener('click', function () { self.press(k); return true; });
    });
  };

  Panel.prototype.wire = function () {
    var self = this;
    var on = function (id, fn) { $('#' + id).addEventListener('click', function () { fn(); return true; }); };
    this.keys($('#keys'));
    this.keys($('#call-keys'));
    on('backspace', function () { self.backspace(); });
    on('call-button', function () { self.startCall(); });
    on('mute', function () { self.toggleMute(); });
    on('keypad', function () { self.keypadOpen = !self.keypadOpen; self.render(); });
    on('move', function () {
      if (!self.call('joinCallToMyMeeting')) self.flash('The call cannot be moved to your meeting now.', true);
      self.refresh();
    });
    on('hangup', function () { self.call('endCall'); self.onCallStatus(); });
    on('activation-ok', function () { self.call('showDesktopActivation', false); });
    on('question-yes', function () { self.answer(true); });
    on('question-no', function () { self.answer(false); });
    on('mark-all', function () { self.call('markAllOld', self.tab); });
    on('clear-all', function () {
      self.ask('Clear all', 'Delete every entry of this list?');
    });
    on('play', function () {
      if (self.selected) { self.call('togglePlay', self.selected.list, self.selected.id); self.refresh(); }
    });
    $('#bar').addEventListener('click', function (evt) {
      var b = $('#bar').box(), x = evt.data && typeof evt.data.x === 'number' ? evt.data.x : -1;
      if (!self.selected || b[2] <= 0 || x < 0) return true;
      self.call('setPositionPercent', self.selected.list, self.selected.id, (x - b[0]) / b[2]);
      self.refresh();
      return true;
    });
    on('menu-call', function () { self.menuAction('call'); });
    on('menu-message', function () { self.menuAction('message'); });
    on('menu-copy', function () { self.menuAction('copy'); });
    on('menu-delete', function () { self.menuAction('delete'); });
    $('#menu').addEventListener('popupdismissed', function () {
      $('#menu').setStyle('display', 'none');
      self.menuFor = null;
      return false;
    });
    TABS.forEach(function (t) { on('tab-' + t, function () { self.showTab(t); }); });
    document.documentElement.addEventListener('keydown', function (evt) { return self.onKey(evt); });
  };

  Panel.prototype.start = function () {
    var self = this;
    this.wire();
    if (global.PhoneConversation && global.ConversationView) this.conversation = global.PhoneConversation.create(this);
    // The window's own handlers (VoIP) raise their events through UQ.
    global.UQ = { sendEvent: function (name, data) { self.onEvent(String(name), data || {}); return true; },
                  sendEventSync: function (name, data) { self.onEvent(String(name), data || {}); return true; } };
    if (this.app) {
      this.app.listen(function (name, data) { self.onEvent(name, data); });
      this.app.phoneVisible(true);
    }
    this.refresh();
    this.openSection((view.parameters && view.parameters.section) || {});
    // The running call time and the playback's progress.
    this.timer = setInterval(function () {
      var s = self.snap;
      if ((s.call && s.call.status !== 5) || s.playing || self.notice || self.ended) {
        if (self.ended && new Date().getTime() > self.ended.until) self.ended = null;
        self.refresh();
      }
    }, 500);
    view.show();
    global.ready = true;
  };

  global.PhonePanel = { start: function (g) { var p = new Panel(g.document); g.panel = p; p.start(); return p; } };
})(this);
