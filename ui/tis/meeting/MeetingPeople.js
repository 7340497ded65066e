// The meeting window's people: the host's row menu (rename, make host or
// participant, remove after asking), the lobby (the host lets waiting
// people in or refuses them; a waiting user is told that the host knows),
// questions and answers (anyone raises a hand; the host lets raised hands
// talk, one by one or the next in turn, and clears the queue) and
// reactions (anyone reacts; every row shows its reaction and the list
// narrows to one). Each step says what it is doing, and what failed, in
// words. The question box over the window (a text, a count or a plain
// yes/no) serves the window's other parts too. ES5 only; built on the
// window's parts (MeetingWindow.js).
(function (global) {
  'use strict';
  var P = global.meeting.parts, tr = P.tr, call = P.call, show = P.show, make = P.make, add = P.add;
  var clear = P.clear;
  var KEY = { Enter: 0xff0d, KPEnter: 0xff8d, Escape: 0xff1b };
  // A step without the bridge's answer within this time failed.
  var ANSWER_MS = 10000;
  var REACTIONS = [{ code: 1, name: 'Yes', icon: 'object-select-symbolic' },
                   { code: 2, name: 'Funny', icon: 'face-laugh-symbolic' },
                   { code: 3, name: 'Wow', icon: 'face-surprise-symbolic' },
                   { code: 4, name: 'Love it', icon: 'emblem-favorite-symbolic' },
                   { code: 5, name: 'Great', icon: 'starred-symbolic' },
                   { code: 6, name: 'Sad', icon: 'face-sad-symbolic' }];
  var LOBBY = { off: 1, wait: 2 };
  var st = {
    // The lobby: its mode, who waits (by id, in arrival order), who is
    // being let in or refused, and the own wait.
    lobbyMode: 0, lobbyAsked: 0, waiting: [], deciding: {}, own: 'none',
    // Questions and answers: the mode, raised hands in order, who talks,
    // the own hand and its pending change.
    qa: false, qaAsked: 0, hands: [], talking: {}, hand: false, handAsked: 0,
    // Reactions by id, the own one, the list's reaction filter.
    reactions: {}, mine: 0, filter: 0, reacting: false,
    // The row menu's steps waiting for their answer: id -> {what, at}.
    pending: {}
  };

  function name(id) { return P.nameOf(id); }
  function now() { return P.now(); }
  function indexOf(list, id) { for (var i = 0; i < list.length; ++i) if (list[i] === id) return i; return -1; }
  function drop(list, id) { var i = indexOf(list, id); if (i >= 0) list.splice(i, 1); return i >= 0; }
  function reactionOf(code) {
    for (var i = 0; i < REACTIONS.length; ++i) if (REACTIONS[i].code === code) return REACTIONS[i];
    return null;
  }

  // ---- the question box over the window ----
  // ask({ text, detail, input (its first value), count {min, max, value},
  //       yes, danger, no, extra {label, act}, answer(value) }): answer
  // returns '' to close or the words of what is wrong, shown under it.
  var question = null;
  function ask(q) {
    closeQuestion();
    question = q;
    question.before = document.activeElement;
    $('#people-text').textContent = q.text;
    $('#people-detail').textContent = q.detail || '';
    show($('#people-detail'), !!q.detail);
    var input = $('#people-input');
    show(input, q.input !== undefined);
    if (q.input !== undefined) input.value = String(q.input);
    input.setAttribute('placeholder', q.placeholder || '');
    show($('#people-count'), !!q.count);
    if (q.count) $('#people-number').textContent = String(q.count.value);
    note('');
    $('#people-yes').textContent = q.yes;
    $('#people-yes').setAttribute('class', q.danger ? 'danger' : '');
    $('#people-no').textContent = q.no || tr('Cancel');
    show($('#people-extra'), !!q.extra);
    if (q.extra) $('#people-extra').textContent = q.extra.label;
    show($('#people-question'), true);
    if (q.input !== undefined) input.focus();
    else if (q.danger) $('#people-no').focus();
    else $('#people-yes').focus();
    return true;
  }
  function note(text) {
    $('#people-note').textContent = text;
    show($('#people-note'), !!text);
  }
  function closeQuestion() {
    if (!question) return false;
    var before = question.before;
    question = null;
    show($('#people-question'), false);
    try { if (before) before.focus(); } catch (e) { /* gone */ }
    return true;
  }
  function answer() {
    if (!question) return false;
    var q = question, value = q.count ? q.count.value : String($('#people-input').value);
    var wrong = q.answer(value);
    if (wrong) { note(wrong); return true; }
    if (question === q) closeQuestion();
    return true;
  }
  function count(by) {
    if (!question || !question.count) return false;
    var c = question.count;
    c.value = Math.max(c.min, Math.min(c.max, c.value + by));
    $('#people-number').textContent = String(c.value);
    return true;
  }
  $('#people-yes').addEventListener('click', function () { return answer(); });
  $('#people-no').addEventListener('click', function () { closeQuestion(); return true; });
  $('#people-extra').addEventListener('click', function () {
    var q = question;
    closeQuestion();
    if (q && q.extra) q.extra.act();
    return true;
  });
  $('#people-less').addEventListener('click', function () { return count(-1); });
  $('#people-more').addEventListener('click', function () { return count(1); });
  $('#people-input').addEventListener('keydown', function (e) {
    var k = (e.data || {}).keyCode | 0;
    if (k === KEY.Enter || k === KEY.KPEnter) return answer();
    return false;
  });
  P.ask = ask;
  P.closeQuestion = closeQuestion;

  // ---- the row menu: rename, role, remove, hang up ----
  P.hooks.menu.push(function (id) {
    var host = P.isHost(), dialing = typeof id === 'string', other = id !== P.me.id;
    var p = P.person(id) || {};
    show($('#menu-rename'), !dialing && (host || !other));
    $('#menu-rename').textContent = other ? tr('Rename\u2026') : tr('Change my name\u2026');
    show($('#menu-role'), !dialing && host && other);
    $('#menu-role').textContent = p.role === 1 ? tr('Make participant') : tr('Make host');
    show($('#menu-drop'), !dialing && host && other);
    $('#menu-drop').textContent = tr('Remove from the meeting\u2026');
    show($('#menu-hangup'), dialing && host);
    $('#menu-hangup').textContent = tr('Hang up');
  });
  // The name is kept with the step: the window forgets a left attendee's
  // before this part hears of the leave.
  function wait(id, what) { st.pending[id] = { what: what, at: now(), name: name(id) }; }
  function rename(id) {
    if (typeof id !== 'number' || (!P.isHost() && id !== P.me.id)) return false;
    return ask({ text: id === P.me.id ? tr('Change your name') : tr('Rename') + ' ' + name(id),
                 detail: tr('Everyone in the meeting sees the new name.'), input: (P.person(id) && name(id)) || '',
                 placeholder: tr('A name'), yes: tr('Rename'),
                 answer: function (value) {
                   var text = String(value).replace(/^\s+|\s+$/g, '').replace(/\s+/g, ' ');
                   if (!text) return tr('Enter a name');
                   if (text.length > 64) return tr('A name has at most 64 characters');
                   if (text === name(id)) return '';
                   call('setAttendeeCustomName', [id, text]);
                   wait(id, 'rename');
                   P.notice(tr('Renaming') + ' ' + name(id) + '\u2026');
                   return '';
                 } });
  }
  function setRole(id, role) {
    if (!P.isHost() || typeof id !== 'number' || id === P.me.id) return false;
    call('setAttendeeRole', [id, role]);
    wait(id, role === 1 ? 'host' : 'participant');
    P.notice((role === 1 ? tr('Making') + ' ' + name(id) + ' ' + tr('host')
                         : tr('Making') + ' ' + name(id) + ' ' + tr('a participant')) + '\u2026');
    return true;
  }
  function remove(id) {
    if (!P.isHost() || typeof id !== 'number' || id === P.me.id) return false;
    return ask({ text: tr('Remove') + ' ' + name(id) + ' ' + tr('from the meeting?'),
                 detail: tr('They leave the meeting at once.'), yes: tr('Remove'), danger: true,
                 answer: function () {
                   call('dropAttendee', [id]);
                   wait(id, 'drop');
                   P.notice(tr('Removing') + ' ' + name(id) + '\u2026');
                   return '';
                 } });
  }
  function hangUp(id) {
    if (!P.isHost() || typeof id !== 'string') return false;
    var r = call('attlistDropPSTNDialOut', [id.replace(/^pstn_/, '')]);
    P.notice(r === 1 ? tr('Hanging up\u2026') : tr('That call has ended already'));
    return true;
  }
  var fromMenu = P.fromMenu;
  $('#menu-rename').addEventListener('click', fromMenu(rename));
  $('#menu-role').addEventListener('click', fromMenu(function (id) {
    var p = P.person(id) || {};
    setRole(id, p.role === 1 ? 2 : 1);
  }));
  $('#menu-drop').addEventListener('click', fromMenu(remove));
  $('#menu-hangup').addEventListener('click', fromMenu(hangUp));
  function answered(id, what) {
    var p = st.pending[id];
    if (!p || (what && p.what !== what)) return null;
    delete st.pending[id];
    return p;
  }
  P.on('attendee.custom_name_changed', function (d) {
    var id = Number(d.sessionId) >>> 0;
    if (answered(id, 'rename')) P.notice(tr('Renamed to') + ' ' + name(id));
  });
  P.on('attendee.set_custom_name_failed', function (d) {
    var id = Number(d.sessionId) >>> 0;
    answered(id, 'rename');
    P.notice(name(id) + ' ' + tr('could not be renamed'));
  });
  P.on('attendee.role_changed', function (d) {
    var id = Number(d.sessionId) >>> 0, role = Number(d.role);
    if (answered(id, role === 1 ? 'host' : 'participant'))
      P.notice(role === 1 ? name(id) + ' ' + tr('is a host now') : name(id) + ' ' + tr('is a participant now'));
    renderAll();
  });
  P.on('attendee.drop_failed', function (d) {
    var id = Number(d.sessionId) >>> 0;
    var p = answered(id, 'drop');
    P.notice((p ? p.name : name(id)) + ' ' + tr('could not be removed') + (d.reason ? ' (' + tr('reason') + ' ' + d.reason + ')' : ''));
  });
  P.on('session.dialout_drop_failed', function () { P.notice(tr('The call could not be hung up')); });
  function checkPending() {
    var t = now();
    for (var id in st.pending) {
      if (!st.pending.hasOwnProperty(id) || t - st.pending[id].at < ANSWER_MS) continue;
      var what = st.pending[id].what, who = st.pending[id].name;
      delete st.pending[id];
      if (what === 'drop') P.notice(who + ' ' + tr('could not be removed'));
      else if (what === 'rename') P.notice(who + ' ' + tr('could not be renamed'));
      else P.notice(tr('The role of') + ' ' + who + ' ' + tr('did not change'));
    }
    if (st.lobbyAsked && t - st.lobbyAsked >= ANSWER_MS) {
      st.lobbyAsked = 0;
      P.notice(tr('The lobby could not be switched'));
      renderMenu();
    }
    if (st.qaAsked && t - st.qaAsked >= ANSWER_MS) {
      st.qaAsked = 0;
      P.notice(tr('Questions and answers could not be switched'));
      renderMenu();
    }
    if (st.handAsked && t - st.handAsked >= ANSWER_MS) {
      st.handAsked = 0;
      P.notice(tr('Your hand could not be raised or lowered'));
      renderBar();
    }
  }

  // ---- the host's menu: the lobby and questions and answers ----
  function renderMenu() {
    var lobby = st.lobbyMode === LOBBY.wait;
    $('#host-lobby').textContent = lobby ? tr('Let new people in at once') : tr('Let new people wait in the lobby');
    $('#host-lobby').setAttribute('title', lobby ? tr('New people now wait until you let them in')
                                                 : tr('New people wait until you let them in'));
    $('#host-qa').textContent = st.qa ? tr('End questions and answers') : tr('Start questions and answers');
    $('#host-qa').setAttribute('title', st.qa ? tr('Everyone may talk again')
                                              : tr('People raise their hand; you let them talk'));
  }
  function setLobby(on) {
    if (!P.isHost()) return false;
    call('conferenceAttributeSet', ['conference_lobby', on ? 'wait' : 'off']);
    st.lobbyAsked = now();
    P.notice(on ? tr('Turning the lobby on\u2026') : tr('Turning the lobby off\u2026'));
    return true;
  }
  function setQA(on) {
    if (!P.isHost()) return false;
    call('qaMode', [!!on]);
    st.qaAsked = now();
    P.notice(on ? tr('Starting questions and answers\u2026') : tr('Ending questions and answers\u2026'));
    return true;
  }
  function fromHostMenu(fn) {
    return function () {
      if (P.hostMenu) P.hostMenu.close();
      fn();
      return true;
    };
  }
  $('#host-lobby').addEventListener('click', fromHostMenu(function () { setLobby(st.lobbyMode !== LOBBY.wait); }));
  $('#host-qa').addEventListener('click', fromHostMenu(function () { setQA(!st.qa); }));
  P.on('session.lobby.mode', function (d) {
    var mode = Number(d.mode) | 0, was = st.lobbyMode;
    st.lobbyMode = mode;
    if (st.lobbyAsked || (was && was !== mode))
      P.notice(mode === LOBBY.wait ? tr('New people now wait in the lobby') : tr('New people now join at once'));
    st.lobbyAsked = 0;
    renderMenu();
    refreshWaiting();
  });
  P.on('session.qaMode.changed', function (d) {
    var on = !!d.qaMode, was = st.qa;
    st.qa = on;
    if (st.qaAsked || was !== on)
      P.notice(on ? tr('Questions and answers: raise your hand to talk') : tr('Questions and answers ended'));
    st.qaAsked = 0;
    if (!on) { st.hands = []; st.talking = {}; }
    renderAll();
  });

  // ---- the lobby ----
  function waitingChanged(id, on) {
    // The own wait is the waiting user's view, not a row to admit.
    if (on && id === P.me.id) return;
    var had = indexOf(st.waiting, id) >= 0;
    if (on && !had) st.waiting.push(id);
    if (!on) { drop(st.waiting, id); delete st.deciding[id]; }
    if (had !== on) P.changed(id);
  }
  // The session's own list, when it has one, replaces what the events said.
  function refreshWaiting() {
    var list = call('getWaitingList');
    if (list === undefined || list === null || typeof list.length !== 'number') {
      if (list === undefined && P.live()) for (var j = st.waiting.length - 1; j >= 0; --j) waitingChanged(st.waiting[j], false);
      renderLobby();
      return;
    }
    var keep = {};
    for (var i = 0; i < list.length; ++i) { keep[Number(list[i]) >>> 0] = true; waitingChanged(Number(list[i]) >>> 0, true); }
    for (var k = st.waiting.length - 1; k >= 0; --k) if (!keep[st.waiting[k]]) waitingChanged(st.waiting[k], false);
    renderLobby();
  }
  function decide(id, admit) {
    if (!P.isHost()) return false;
    if (call('lobbyAdmitReject', [id, !!admit]) !== true) {
      waitingChanged(id, false);
      renderLobby();
      P.notice(name(id) + ' ' + tr('is no longer waiting'));
      return false;
    }
    st.deciding[id] = admit ? 'admit' : 'reject';
    P.notice((admit ? tr('Letting') + ' ' + name(id) + ' ' + tr('in') : tr('Refusing') + ' ' + name(id)) + '\u2026');
    renderLobby();
    return true;
  }
  function admitAll() {
    var ids = st.waiting.slice();
    for (var i = 0; i < ids.length; ++i) if (!st.deciding[ids[i]]) decide(ids[i], true);
    return true;
  }
  // A person's row: its buttons (added by buttons()), then the name, cut
  // with an ellipsis before the buttons in a narrow list (the whole name
  // in the row's tooltip). The rows of one list are fitted together.
  function personRow(list, id, extra, buttons, rows) {
    var row = add(list, 'asking', '');
    row.setAttribute('data-id', String(id));
    if (buttons) buttons(row);
    var text = name(id), who = row.appendChild(make('span', 'who'));
    var nameEl = who.appendChild(make('span', 'name', text));
    var notes = extra ? who.appendChild(make('span', 'talking', extra)) : null;
    // The leftmost button is the last one added (they float right).
    var end = row.children.length > 1 ? row.children[row.children.length - 2] : null;
    var full = text + (extra ? ' \u00b7 ' + extra : '');
    row.setAttribute('title', full);
    rows.push({ row: row, end: end, outer: true, who: who, name: nameEl, notes: notes, text: text, full: full });
    return row;
  }
  // A panel's title: its words cut with an ellipsis before the buttons in
  // a narrow list, the count after them always whole; the whole title in
  // its tooltip.
  function fitTitle(el, words, count) {
    clear(el);
    var nameEl = el.appendChild(make('span', 'name', words));
    el.appendChild(make('span', 'count', count));
    var head = el.parentElement, end = null;
    for (var i = 0; i < head.children.length; ++i) {
      var c = head.children[i];
      if (c !== el && !c.hasAttribute('hidden')) end = c;
    }
    head.setAttribute('title', words + count);
    P.fitNames([{ row: head, end: end, outer: true, who: el, name: nameEl, notes: null, text: words,
                  full: words + count }]);
  }
  // Buttons float right: the first one added is the rightmost.
  function button(row, cls, text, title, act) {
    var b = row.appendChild(make('button', cls, text));
    if (title) b.setAttribute('title', title);
    b.addEventListener('click', function () { act(); return true; });
    return b;
  }
  function renderLobby() {
    var on = P.isHost() && st.waiting.length > 0 && P.live();
    show($('#lobby-panel'), on);
    $('#lobby-admit-all').textContent = tr('Admit all');
    show($('#lobby-admit-all'), st.waiting.length > 1);
    var list = $('#lobby-list'), rows = [];
    clear(list);
    if (!on) return;
    fitTitle($('#lobby-title'), tr('Waiting to join'), ' (' + st.waiting.length + ')');
    for (var i = 0; i < st.waiting.length; ++i) {
      var id = st.waiting[i], d = st.deciding[id];
      personRow(list, id, d === 'admit' ? tr('letting in\u2026') : d === 'reject' ? tr('refusing\u2026') : '',
                d ? null : (function (id) {
                  return function (row) {
                    // Right to left: Refuse, then Admit.
                    button(row, 'no', tr('Refuse'), tr('Do not let') + ' ' + name(id) + ' ' + tr('in'), function () { decide(id, false); });
                    button(row, 'yes', tr('Admit'), tr('Let') + ' ' + name(id) + ' ' + tr('in'), function () { decide(id, true); });
                  };
                })(id), rows);
    }
    P.fitNames(rows);
  }
  $('#lobby-admit-all').addEventListener('click', function () { return admitAll(); });
  P.on('attendee.joined', function (d) {
    var a = d.attendee || {}, id = Number(a.id !== undefined ? a.id : d.sessionId) >>> 0;
    if (a.isInLobby !== undefined && id !== P.me.id) waitingChanged(id, !!a.isInLobby);
    renderLobby();
    renderHands();
  });
  P.on('attendee.lobby.admit', function (d) {
    var id = Number(d.sessionId) >>> 0;
    if (id === P.me.id) { ownAdmitted(); return; }
    if (indexOf(st.waiting, id) >= 0 || st.deciding[id]) P.notice(name(id) + ' ' + tr('was let in'));
    waitingChanged(id, false);
    renderLobby();
  });
  P.on('attendee.lobby.reject', function (d) {
    var id = Number(d.sessionId) >>> 0;
    if (id === P.me.id) { ownRefused(); return; }
    if (indexOf(st.waiting, id) >= 0 || st.deciding[id]) P.notice(name(id) + ' ' + tr('was not let in'));
    waitingChanged(id, false);
    renderLobby();
  });
  P.on('attendee.left', function (d) {
    var id = Number(d.sessionId) >>> 0;
    var removed = answered(id, 'drop');
    if (removed) P.notice(removed.name + ' ' + tr('was removed from the meeting'));
    waitingChanged(id, false);
    drop(st.hands, id);
    delete st.talking[id];
    delete st.reactions[id];
    renderAll();
  });

  // The own wait in the lobby.
  function renderOwnWait() {
    var shown = st.own === 'waiting' || st.own === 'refused';
    show($('#lobby-wait'), shown);
    if (!shown) return;
    var waiting = st.own === 'waiting';
    $('#lobby-wait-text').textContent = waiting ? tr('Waiting for the host to let you in') : tr('The host did not let you in');
    $('#lobby-wait-detail').textContent = waiting ? tr('The host knows you are here. You can leave at any time.')
                                                  : tr('You are not in the meeting.');
    $('#lobby-wait-leave').textContent = waiting ? tr('Leave') : tr('Close');
  }
  function ownAdmitted() {
    if (st.own !== 'waiting') return;
    st.own = 'admitted';
    P.notice(tr('The host let you in'));
    renderOwnWait();
  }
  function ownRefused() {
    st.own = 'refused';
    renderOwnWait();
    $('#lobby-wait-leave').focus();
  }
  P.on('session.joined', function (d) {
    if (d.isInLobby) { st.own = 'waiting'; renderOwnWait(); $('#lobby-wait-leave').focus(); }
    refreshWaiting();
  });
  P.on('session.lobby.admit', ownAdmitted);
  P.on('session.lobby.reject', ownRefused);
  $('#lobby-wait-leave').addEventListener('click', function () {
    var refused = st.own === 'refused';
    st.own = 'none';
    renderOwnWait();
    if (!refused) global.meeting.leave();
    return true;
  });

  // ---- questions and answers ----
  function renderBar() {
    var b = $('#hand');
    show(b, P.live());
    var talking = !!st.talking[P.me.id];
    b.setAttribute('class', st.handAsked ? 'pending' : talking ? 'on' : st.hand ? 'on' : '');
    $('#hand-icon').setAttribute('src', P.icon(st.hand || talking ? 'audio-input-microphone-symbolic' : 'system-users-symbolic', 16));
    $('#hand-label').textContent = talking ? tr('You may talk') : st.hand ? tr('Lower hand') : tr('Raise hand');
    b.setAttribute('title', st.hand ? tr('Lower your hand') : tr('Raise your hand to ask to talk'));
    $('#react-label').textContent = tr('React');
    $('#react').setAttribute('title', tr('React for everyone to see'));
    $('#react').setAttribute('class', st.reacting ? 'on' : st.mine ? 'on' : '');
    show($('#react'), P.live());
  }
  function raiseHand(up) {
    up = up === undefined ? !st.hand : !!up;
    if (!P.live()) return false;
    call('qaRequest', [P.me.id, up]);
    st.handAsked = now();
    st.handWanted = up;
    renderBar();
    return true;
  }
  $('#hand').addEventListener('click', function () { raiseHand(); return true; });
  function handChanged(id, up) {
    var had = indexOf(st.hands, id) >= 0;
    if (up && !had) st.hands.push(id);
    if (!up) drop(st.hands, id);
    if (id === P.me.id) {
      var asked = st.handAsked;
      st.handAsked = 0;
      st.hand = up;
      if (asked) P.notice(up ? tr('Your hand is raised') : tr('Your hand is down'));
      else if (!up && had && !st.talking[id]) P.notice(tr('The host lowered your hand'));
    }
    if (had !== up) P.changed(id);
  }
  P.on('attendee.qa_request_changed', function (d) {
    handChanged(Number(d.sessionId) >>> 0, !!d.hasQARequest);
    renderAll();
  });
  P.on('attendee.qa_talk_changed', function (d) {
    var id = Number(d.sessionId) >>> 0, talk = !!d.hasQATalk, was = !!st.talking[id];
    if (talk) st.talking[id] = true; else delete st.talking[id];
    if (talk) handChanged(id, false);
    if (id === P.me.id && talk !== was) P.notice(talk ? tr('The host lets you talk now') : tr('Your turn to talk ended'));
    else if (talk && !was && P.isHost()) P.notice(name(id) + ' ' + tr('may talk now'));
    P.changed(id);
    renderAll();
  });
  function allow(id, on) {
    if (!P.isHost()) return false;
    call('qaAllowTalk', [id, !!on]);
    P.notice(on ? tr('Letting') + ' ' + name(id) + ' ' + tr('talk\u2026') : tr('Ending the turn of') + ' ' + name(id) + '\u2026');
    return true;
  }
  function talkNext() {
    if (!P.isHost() || !st.hands.length) return false;
    call('qaTalkNext');
    P.notice(tr('Letting the next raised hand talk\u2026'));
    return true;
  }
  function clearHands() {
    if (!P.isHost() || !st.hands.length) return false;
    call('qaClearQueue');
    P.notice(tr('Lowering every hand\u2026'));
    return true;
  }
  function renderHands() {
    var talkers = [];
    for (var t in st.talking) if (st.talking.hasOwnProperty(t)) talkers.push(Number(t));
    var on = P.isHost() && P.live() && (st.hands.length > 0 || talkers.length > 0);
    show($('#hands-panel'), on);
    $('#hands-next').textContent = tr('Talk next');
    $('#hands-next').setAttribute('title', tr('The first raised hand may talk'));
    $('#hands-clear').textContent = tr('Clear');
    $('#hands-clear').setAttribute('title', tr('Lower every hand'));
    show($('#hands-next'), st.hands.length > 0);
    show($('#hands-clear'), st.hands.length > 0);
    var list = $('#hands-list'), rows = [];
    clear(list);
    if (!on) return;
    fitTitle($('#hands-title'), tr('Raised hands'), ' (' + st.hands.length + ')');
    for (var i = 0; i < talkers.length; ++i) {
      (function (id) {
        personRow(list, id, tr('talking'), function (row) {
          button(row, 'no', tr('Stop'), tr('End the turn of') + ' ' + name(id), function () { allow(id, false); });
        }, rows);
      })(talkers[i]);
    }
    for (var j = 0; j < st.hands.length; ++j) {
      (function (id) {
        personRow(list, id, '', function (row) {
          button(row, 'yes', tr('Allow'), tr('Let') + ' ' + name(id) + ' ' + tr('talk'), function () { allow(id, true); });
        }, rows);
      })(st.hands[j]);
    }
    P.fitNames(rows);
  }
  $('#hands-next').addEventListener('click', function () { return talkNext(); });
  $('#hands-clear').addEventListener('click', function () { return clearHands(); });

  // ---- reactions ----
  function openReactions() {
    if (!P.live()) return false;
    P.closeRowMenu();
    if (P.hostMenu) P.hostMenu.close();
    var menu = $('#react-menu');
    clear(menu);
    for (var i = 0; i <= REACTIONS.length; ++i) {
      var r = REACTIONS[i], b = menu.appendChild(make('button', r && st.mine === r.code ? 'chosen' : ''));
      b.setAttribute('role', 'menuitem');
      if (r) {
        P.img(b, r.icon, 16, '#1d2733');
        b.appendChild(make('span', '', tr(r.name)));
      } else b.appendChild(make('span', '', tr('Take back my reaction')));
      b.setAttribute('data-code', String(r ? r.code : 0));
      if (!r && !st.mine) b.setAttribute('disabled', '');
      b.addEventListener('click', function (e) {
        var t = e.target;
        while (t && !t.hasAttribute('data-code')) t = t.parentElement;
        react(t ? Number(t.getAttribute('data-code')) : 0);
        return true;
      });
    }
    st.reacting = true;
    show(menu, true);
    // Over its button, or over More when the button is folded into it.
    var at = $('#react').hasAttribute('folded') && $('#more') ? $('#more') : $('#react');
    var bb = at.box(), bar = $('#controls').box(), h = (REACTIONS.length + 1) * 30 + 2;
    if (bb && bar) {
      menu.setStyle('left', Math.max(0, Math.min(Math.round(bb[0]), $('#page').box()[2] - 204)) + 'px');
      menu.setStyle('top', Math.max(0, Math.round(bar[1] - h - 6)) + 'px');
    }
    menu.children[0].focus();
    renderBar();
    return true;
  }
  function closeReactions() {
    if (!st.reacting) return false;
    st.reacting = false;
    show($('#react-menu'), false);
    renderBar();
    return true;
  }
  function react(code) {
    closeReactions();
    code = Number(code) | 0;
    if (!P.live() || (code && !reactionOf(code))) return false;
    call('reactWithEmoji', [code]);
    st.mine = code;
    P.notice(code ? tr('You reacted:') + ' ' + tr(reactionOf(code).name) : tr('Your reaction was taken back'));
    renderBar();
    return true;
  }
  $('#react').addEventListener('click', function () { if (st.reacting) closeReactions(); else openReactions(); return true; });
  P.on('attendee.reaction.changed', function (d) {
    var id = Number(d.sessionId) >>> 0, code = Number(d.code) | 0;
    if (code) st.reactions[id] = code; else delete st.reactions[id];
    if (id === P.me.id) st.mine = code;
    // A filter on a reaction nobody shows any more ends.
    if (st.filter && !counts()[st.filter]) filterBy(0);
    P.changed(id);
    renderReactions();
    renderBar();
  });
  function counts() {
    var c = {};
    for (var id in st.reactions) if (st.reactions.hasOwnProperty(id)) c[st.reactions[id]] = (c[st.reactions[id]] || 0) + 1;
    return c;
  }
  function filterBy(code) {
    st.filter = Number(code) | 0;
    call('attlistSetReactionFilter', [st.filter]);
    renderReactions();
    return true;
  }
  function renderReactions() {
    var bar = $('#reactions-bar'), c = counts(), any = false;
    clear(bar);
    for (var i = 0; i < REACTIONS.length; ++i) {
      var r = REACTIONS[i];
      if (!c[r.code]) continue;
      any = true;
      var b = bar.appendChild(make('button', st.filter === r.code ? 'on' : ''));
      P.img(b, r.icon, 12, st.filter === r.code ? '#ffffff' : '#1d2733');
      b.appendChild(make('span', '', String(c[r.code])));
      b.setAttribute('data-code', String(r.code));
      b.setAttribute('title', st.filter === r.code ? tr('Show everyone again')
                                                   : tr('Show only who reacted:') + ' ' + tr(r.name));
      b.addEventListener('click', function (e) {
        var t = e.target;
        while (t && !t.hasAttribute('data-code')) t = t.parentElement;
        var code = t ? Number(t.getAttribute('data-code')) : 0;
        filterBy(st.filter === code ? 0 : code);
        return true;
      });
    }
    show(bar, any && P.live());
  }

  // ---- the rows: raised hands, talking, waiting, reactions ----
  P.hooks.row.push(function (id, state) {
    var r = reactionOf(st.reactions[id]);
    if (r) P.img(state, r.icon, 14, '#1a5fb4', tr(r.name));
  });
  P.hooks.where.push(function (id) {
    if (typeof id === 'string') return '';
    if (st.talking[id]) return ' \u00b7 ' + tr('talking');
    if (indexOf(st.hands, id) >= 0) return ' \u00b7 ' + tr('hand raised');
    if (indexOf(st.waiting, id) >= 0) return ' \u00b7 ' + tr('waiting');
    return '';
  });

  function renderAll() {
    renderMenu();
    renderLobby();
    renderHands();
    renderReactions();
    renderBar();
  }
  function sessionGone() {
    st.waiting = []; st.deciding = {}; st.hands = []; st.talking = {}; st.hand = false; st.handAsked = 0;
    st.reactions = {}; st.mine = 0; st.filter = 0; st.pending = {}; st.lobbyAsked = 0; st.qaAsked = 0;
    if (st.own === 'waiting') st.own = 'none';
    closeReactions();
    closeQuestion();
    renderOwnWait();
    renderAll();
  }
  P.on('session.started', renderAll);
  P.on('session.ended', sessionGone);
  P.on('session.terminated', sessionGone);
  P.on('session.dropped', sessionGone);
  P.hooks.escape.push(function () { return closeReactions() || closeQuestion(); });
  // The list narrowed or widened: the names are fitted to it again.
  P.hooks.width.push(function () { renderLobby(); renderHands(); });
  P.hooks.poll.push(function () {
    checkPending();
    // Someone may have come into the lobby unseen (the events' list is
    // the session's, read now and then while the lobby is on).
    if (P.isHost() && st.lobbyMode === LOBBY.wait && ++lobbyTicks % 10 === 0) refreshWaiting();
  });
  var lobbyTicks = 0;
  P.hooks.state.people = function () {
    return { lobby: st.lobbyMode, waiting: st.waiting, deciding: st.deciding, own: st.own, qa: st.qa,
             hands: st.hands, talking: st.talking, hand: st.hand, handPending: !!st.handAsked,
             reactions: st.reactions, mine: st.mine, filter: st.filter, reacting: st.reacting,
             pending: st.pending, question: question ? $('#people-text').textContent : '' };
  };
  renderAll();
  renderOwnWait();
  global.meeting.people = {
    state: st, rename: rename, setRole: setRole, remove: remove, hangUp: hangUp, setLobby: setLobby,
    admit: function (id) { return decide(Number(id), true); }, refuse: function (id) { return decide(Number(id), false); },
    admitAll: admitAll, setQA: setQA, raiseHand: raiseHand, allow: allow, talkNext: talkNext,
    clearHands: clearHands, react: react, openReactions: openReactions, filter: filterBy,
    ask: ask, answer: answer, closeQuestion: closeQuestion
  };
})(this);
