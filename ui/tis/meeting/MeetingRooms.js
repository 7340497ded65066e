// The meeting window's calls and rooms, for the host: a phone called into
// the meeting (its row says ringing, answered, busy, no answer or failed,
// and Hang up ends it) and breakout rooms (made, closed, and a room's
// people moved in and out from its own list, narrowed by name). Every
// step says what it does and what failed. ES5 only; built on the window's
// parts (MeetingWindow.js) and its question box (MeetingPeople.js).
(function (global) {
  'use strict';
  var P = global.meeting.parts, tr = P.tr, call = P.call, show = P.show, make = P.make, add = P.add;
  var clear = P.clear;
  var KEY = { Enter: 0xff0d, KPEnter: 0xff8d, Space: 0x20, Up: 0xff52, Down: 0xff54 };
  var ANSWER_MS = 10000, ROOM_PAGE = 40;
  var STATES = { 1: 'Ringing', 2: 'Answered', 3: 'Refused', 4: 'No answer', 5: 'Busy', 6: 'Failed', 7: 'Ended' };
  var st = { calling: '', callAsked: 0, rooms: [], roomsAsked: 0, roomsWanted: -1, popup: null, room: 0,
             inRoom: true, filter: '', rows: [], moving: {}, selected: -1 };

  // ---- calling a phone into the meeting ----
  // The meeting's own dial-in number and access code, which the bridge
  // dials from (the application knows how the meeting was reached).
  function room() {
    var r = null;
    try { r = P.app && P.app.meetingRoom ? P.app.meetingRoom() : null; } catch (e) { r = null; }
    return { number: r ? String(r.phoneNumber || '') : '', code: r ? String(r.accessCode || '') : '' };
  }
  function dialOut() {
    if (!P.isHost() || !P.live()) return false;
    return P.ask({ text: tr('Call a phone into the meeting'),
                   detail: tr('The meeting calls the number; when it answers, it joins.'), input: '',
                   placeholder: '+1 555 0100', yes: tr('Call'),
                   answer: function (value) {
                     var number = String(value).replace(/[\s().-]/g, '');
                     if (!/^\+?[0-9]{3,15}$/.test(number)) return tr('Enter a phone number: digits, a + at the start');
                     var r = room();
                     if (!r.number) return tr('This meeting has no dial-in number to call from');
                     call('attlistPSTNDialOut', [number, r.number, r.code, '']);
                     st.calling = number;
                     st.callAsked = P.now();
                     P.notice(tr('Calling') + ' ' + number + '\u2026');
                     return '';
                   } });
  }
  P.on('session.dialout_started', function () { st.callAsked = 0; });
  P.on('dialout.joined', function () { st.callAsked = 0; });
  P.on('session.dialout_failed', function () {
    st.callAsked = 0;
    P.notice(tr('The call to') + ' ' + (st.calling || tr('the phone')) + ' ' + tr('could not be made'));
  });
  // A call's row says how it goes.
  P.hooks.where.push(function (id) {
    if (typeof id !== 'string') return '';
    var s = P.dialState(id);
    return STATES[s] ? ' \u00b7 ' + tr(STATES[s]) : '';
  });
  $('#host-dialout').addEventListener('click', function () {
    if (P.hostMenu) P.hostMenu.close();
    dialOut();
    return true;
  });

  // ---- breakout rooms ----
  function roomsText(rooms) {
    var names = [];
    for (var i = 0; i < rooms.length; ++i) if (rooms[i] > 0) names.push(String(rooms[i]));
    return names.join(', ');
  }
  function manageRooms() {
    if (!P.isHost() || !P.live()) return false;
    var open = roomsText(st.rooms);
    return P.ask({ text: tr('Breakout rooms'),
                   detail: open ? tr('Open rooms:') + ' ' + open + '. ' + tr('Make a new set, or close them all.')
                                : tr('How many rooms? Then move people into them from the rooms list.'),
                   count: { min: 1, max: 9, value: Math.max(2, st.rooms.length) }, yes: tr('Make rooms'),
                   extra: open ? { label: tr('Close all rooms'), act: closeRooms } : null,
                   answer: function (n) {
                     call('createRooms', [n]);
                     st.roomsAsked = P.now();
                     st.roomsWanted = n;
                     P.notice(tr('Making') + ' ' + n + ' ' + (n === 1 ? tr('room') : tr('rooms')) + '\u2026');
                     return '';
                   } });
  }
  function closeRooms() {
    if (!P.isHost()) return false;
    call('closeAllRooms');
    st.roomsAsked = P.now();
    st.roomsWanted = 0;
    P.notice(tr('Closing every room\u2026'));
    return true;
  }
  function closeRoom(n) {
    if (!P.isHost() || n <= 0) return false;
    var keep = [];
    for (var i = 0; i < st.rooms.length; ++i) if (st.rooms[i] !== n && st.rooms[i] > 0) keep.push(st.rooms[i]);
    call('updateRooms', [keep]);
    st.roomsAsked = P.now();
    st.roomsWanted = keep.length;
    P.notice(tr('Closing room') + ' ' + n + '\u2026');
    return true;
  }
  $('#host-rooms').addEventListener('click', function () {
    if (P.hostMenu) P.hostMenu.close();
    manageRooms();
    return true;
  });
  P.on('session.subconference.rooms-changed', function (d) {
    var rooms = [], list = d.rooms || [];
    for (var i = 0; i < list.length; ++i) rooms.push(Number(list[i]) | 0);
    var asked = st.roomsAsked;
    st.roomsAsked = 0;
    st.rooms = rooms;
    var open = roomsText(rooms);
    if (asked || open !== roomsText(st.shown || [])) P.notice(open ? tr('Open rooms:') + ' ' + open : tr('The breakout rooms are closed'));
    st.shown = rooms;
    if (st.popup && indexOf(rooms, st.room) < 0) closePopup();
    renderMenu();
  });
  function indexOf(list, x) { for (var i = 0; i < list.length; ++i) if (list[i] === x) return i; return -1; }

  // A room's people: who is in it, or who may be moved there.
  function openPopup(n) {
    n = Number(n) | 0;
    if (!P.isHost() || n <= 0) return false;
    var rooms = P.rooms();
    if (!rooms) { P.pollRooms(); rooms = P.rooms(); }
    if (!rooms) { P.notice(tr('The rooms cannot be reached now')); return false; }
    closePopup();
    st.popup = rooms.attendeesPopupStartList(n);
    if (!st.popup) { P.notice(tr('The rooms cannot be reached now')); return false; }
    st.room = n;
    st.inRoom = true;
    st.filter = '';
    st.rows = [];
    st.selected = -1;
    $('#room-filter').value = '';
    show($('#room-popup'), true);
    renderPopup();
    pollPopup(true);
    $('#room-list').focus();
    return true;
  }
  function closePopup() {
    if (!st.popup) return false;
    try { st.popup.stop(); } catch (e) { /* gone */ }
    st.popup = null;
    show($('#room-popup'), false);
    return true;
  }
  function setMode(inRoom) {
    if (!st.popup) return false;
    st.inRoom = !!inRoom;
    st.popup.setInRoom(st.inRoom);
    st.selected = -1;
    renderPopup();
    pollPopup(true);
    return true;
  }
  function pollPopup(force) {
    if (!st.popup) return;
    var a = st.popup.getUpdates({ offset: 0, limit: ROOM_PAGE, ignoreUpdates: !!force });
    if (!a || !a.updated || !a.list) return;
    var items = a.list.items || [], rows = [];
    for (var i = 0; i < items.length; ++i) rows.push(Number(items[i].id) >>> 0);
    st.rows = rows;
    st.total = Number(a.list.total) || rows.length;
    renderRows();
  }
  function move(id) {
    if (!st.popup || !P.isHost()) return false;
    if (st.inRoom) call('leaveSubconferenceAttendee', [id]);
    else call('enterSubconferenceAttendee', [id, st.room]);
    st.moving[id] = { room: st.inRoom ? 0 : st.room, at: P.now(), name: P.nameOf(id) };
    P.notice(st.inRoom ? tr('Moving') + ' ' + P.nameOf(id) + ' ' + tr('back to the main room\u2026')
                       : tr('Moving') + ' ' + P.nameOf(id) + ' ' + tr('to room') + ' ' + st.room + '\u2026');
    renderRows();
    return true;
  }
  function renderPopup() {
    $('#room-title').textContent = tr('Room') + ' ' + st.room;
    $('#room-in').textContent = tr('In this room');
    $('#room-in').setAttribute('class', st.inRoom ? 'on' : '');
    $('#room-add').textContent = tr('Add people');
    $('#room-add').setAttribute('class', st.inRoom ? '' : 'on');
    $('#room-filter').setAttribute('placeholder', tr('Find a person'));
    $('#room-close').textContent = tr('Close');
    $('#room-end').textContent = tr('Close this room');
    $('#room-end').setAttribute('title', tr('Its people go back to the main room'));
    renderRows();
  }
  function renderRows() {
    var list = $('#room-list');
    clear(list);
    if (!st.rows.length) {
      add(list, 'none', st.inRoom ? tr('Nobody is in this room yet') : tr('Nobody else to move here'));
      return;
    }
    for (var i = 0; i < st.rows.length; ++i) {
      (function (id, index) {
        var row = add(list, 'asking' + (index === st.selected ? ' selected' : ''), '');
        row.setAttribute('data-id', String(id));
        var moving = st.moving[id];
        if (!moving) {
          var b = row.appendChild(make('button', st.inRoom ? 'no' : 'yes', st.inRoom ? tr('Move out') : tr('Move here')));
          b.addEventListener('click', function () { move(id); return true; });
        }
        var who = row.appendChild(make('span', 'who', P.nameOf(id)));
        if (moving) who.appendChild(make('span', 'talking', tr('moving\u2026')));
        var where = P.roomOf(id);
        if (!st.inRoom && where > 0) who.appendChild(make('span', 'talking', tr('room') + ' ' + where));
      })(st.rows[i], i);
    }
  }
  $('#room-in').addEventListener('click', function () { return setMode(true); });
  $('#room-add').addEventListener('click', function () { return setMode(false); });
  $('#room-close').addEventListener('click', function () { closePopup(); return true; });
  $('#room-end').addEventListener('click', function () {
    var n = st.room;
    closePopup();
    closeRoom(n);
    return true;
  });
  $('#room-filter').addEventListener('input', function () {
    if (!st.popup) return false;
    st.filter = String($('#room-filter').value);
    st.popup.setNameFilter(st.filter);
    pollPopup(true);
    return false;
  });
  // The room list's keys: the arrows choose a person, Enter moves them.
  $('#room-list').addEventListener('keydown', function (e) {
    var k = (e.data || {}).keyCode | 0;
    if (!st.rows.length) return false;
    if (k === KEY.Down) st.selected = Math.min(st.rows.length - 1, st.selected + 1);
    else if (k === KEY.Up) st.selected = Math.max(0, st.selected - 1);
    else if ((k === KEY.Enter || k === KEY.KPEnter || k === KEY.Space) && st.selected >= 0) return move(st.rows[st.selected]);
    else return false;
    renderRows();
    return true;
  });
  function moved(d, entered) {
    var id = Number(d.sessionId) >>> 0, m = st.moving[id];
    if (!m) return;
    delete st.moving[id];
    P.notice(entered ? m.name + ' ' + tr('is in room') + ' ' + Number(d.room) : m.name + ' ' + tr('is back in the main room'));
    // The list of people to add is built again only when asked.
    if (st.popup) st.popup.setInRoom(st.inRoom);
    pollPopup(true);
  }
  P.on('attendee.subconference.enter', function (d) { moved(d, true); });
  P.on('attendee.subconference.leave', function (d) { moved(d, false); });

  // The rooms panel: a click (or Enter on the focused panel) on a room
  // opens its people for the host; anyone else opens or folds it.
  var roomsList = $('#rooms-list');
  roomsList.setAttribute('tabindex', '0');
  roomsList.setAttribute('title', tr('Breakout rooms'));
  function roomRows() {
    var rows = P.roomRows() || [], out = [];
    for (var i = 0; i < rows.length; ++i) if (rows[i].room) out.push(Number(rows[i].room_number));
    return out;
  }
  function pick(n) {
    if (P.isHost() && n > 0) return openPopup(n);
    return global.meeting.lists.toggleRoom(n);
  }
  roomsList.addEventListener('click', function (e) {
    var t = e.target;
    while (t && t !== roomsList && !t.hasAttribute('data-room')) t = t.parentElement;
    if (!t || t === roomsList) return false;
    return pick(Number(t.getAttribute('data-room')));
  });
  var roomKeyAt = -1;
  roomsList.addEventListener('keydown', function (e) {
    var k = (e.data || {}).keyCode | 0, rows = roomRows();
    if (!rows.length) return false;
    if (k === KEY.Down) roomKeyAt = Math.min(rows.length - 1, roomKeyAt + 1);
    else if (k === KEY.Up) roomKeyAt = Math.max(0, roomKeyAt - 1);
    else if ((k === KEY.Enter || k === KEY.KPEnter || k === KEY.Space) && roomKeyAt >= 0) return pick(rows[roomKeyAt]);
    else return false;
    P.notice(rows[roomKeyAt] === 0 ? tr('meeting.main_room') : tr('Room') + ' ' + rows[roomKeyAt]);
    return true;
  });

  function renderMenu() {
    $('#host-dialout').textContent = tr('Call a phone into the meeting\u2026');
    $('#host-rooms').textContent = st.rooms.length ? tr('Breakout rooms') + ' (' + roomsText(st.rooms) + ')\u2026'
                                                   : tr('Breakout rooms\u2026');
  }
  function check() {
    var t = P.now();
    if (st.callAsked && t - st.callAsked >= ANSWER_MS) {
      st.callAsked = 0;
      P.notice(tr('The call to') + ' ' + st.calling + ' ' + tr('could not be made'));
    }
    if (st.roomsAsked && t - st.roomsAsked >= ANSWER_MS) {
      st.roomsAsked = 0;
      P.notice(st.roomsWanted ? tr('The rooms could not be made') : tr('The rooms could not be closed'));
    }
    for (var id in st.moving) {
      if (st.moving.hasOwnProperty(id) && t - st.moving[id].at >= ANSWER_MS) {
        P.notice(st.moving[id].name + ' ' + tr('could not be moved'));
        delete st.moving[id];
        renderRows();
      }
    }
  }
  P.hooks.poll.push(function () { check(); pollPopup(false); });
  P.hooks.escape.push(closePopup);
  function sessionGone() {
    closePopup();
    st.rooms = []; st.shown = []; st.callAsked = 0; st.roomsAsked = 0; st.moving = {};
    renderMenu();
  }
  P.on('session.ended', sessionGone);
  P.on('session.terminated', sessionGone);
  P.on('session.dropped', sessionGone);
  P.hooks.state.rooms = function () {
    return { rooms: st.rooms, popup: st.popup ? st.room : 0, inRoom: st.inRoom, rows: st.rows,
             moving: st.moving, calling: st.calling, filter: st.filter };
  };
  renderMenu();
  global.meeting.rooms = { state: st, dialOut: dialOut, manage: manageRooms, closeAll: closeRooms,
                           close: closeRoom, open: openPopup, closePopup: closePopup, setMode: setMode,
                           move: move, poll: function () { pollPopup(true); } };
})(this);
