// The meeting window: the control bar (microphone, camera, layout, leave),
// the session's header, its attendees, the video tiles and the chat, from
// the events of the native meeting handlers (through the UQ event module
// the window's handlers raise into) and their polled attendee list; the
// clipboard-sharing switch, the connection check and a shared screen. Its
// root element's behaviours own the handlers: the script calls on the root
// go to them. ES5 only.
(function (global) {
  'use strict';
  var app = view.parameters && view.parameters.app;
  var root = document.documentElement;
  var model = { state: 'connecting', conferenceNumber: '', attendees: {}, order: [], chat: [],
                clipboard: false,
                // Video: the shown views by source (0 to 24 peers, 256 the own
                // camera), the presenting mask and the layout.
                video: { views: {}, mask: 0, layout: 'sidebar', camera: false } };
  var SELF = 256, PEERS = 25;
  // What the window shows beyond the model: the own attendee, the
  // microphone, the call and the camera; each attendee's state by id; the
  // session's header.
  var me = { id: 0, role: 0 };
  // callWant: what the call's own mute should be (undefined: nothing asked);
  // callAsked: when the toggle not yet answered went out (0: none).
  var mic = { muted: false, strict: false, callMuted: false, pending: false,
              callWant: undefined, callAsked: 0 };
  var call_ = { state: 'none', hold: false, stalled: false };
  var camera = { state: 'off', since: 0 };
  var people = {};
  var header = { started: 0, recording: false, locked: false, reason: '' };
  // Which attendee each video source shows (from the video handler), and
  // which one the presenters' chain has put on it since (its pictures come
  // once the new attendee's stream starts).
  var sourceOf = {};
  var chainOf = {};
  // The time source: replaceable so that rules over time are tried without
  // waiting.
  var clock = function () { return Date.now(); };
  // Attendees still in the meeting whose link is lost (by id), kept out of
  // the model like the lists' state.
  var reconnecting = {};
  // Whether this window is in the meeting (MeetingConnection.js).
  var conn = MeetingConnection.create();
  // The paged lists' state, kept out of the model: the attendee list's
  // offset, total and page of row ids, the rooms list object and its page,
  // and the rooms the attendees are in (from the events).
  var PAGE = 40, ROW_H = 30, ROOM_PAGE = 6, POLL_MS = 200;
  var lists = { native: false, offset: 0, total: 0, listTotal: 0, first: 0, ids: [], volumes: {},
                dialouts: 0, dialStates: {}, dialNames: {}, selected: -1, filter: '', rooms: null, roomOffset: 0, roomTotal: 0,
                roomFirst: 0, roomRows: [], roomOf: {} };
  // The places the window's other parts hook into (see parts below).
  var hooks = { menu: [], escape: [], poll: [], state: {}, more: [], row: [], where: [], width: [] };
  var CAMERA_TIMEOUT_MS = 15000, DELIVERY_TIMEOUT_MS = 15000, NOTICE_MS = 8000;

  function tr(key) { return app ? app.tr(key) : Localization.TR(key); }
  function clear(el) { var c = el.children; for (var i = 0; i < c.length; ++i) c[i].remove(); }
  function make(tag, cls, text) {
    var el = document.createElement(tag);
    if (cls) el.setAttribute('class', cls);
    if (text !== undefined) el.textContent = text;
    return el;
  }
  function add(parent, cls, text) { return parent.appendChild(make('div', cls, text)); }
  function icon(name, size, color) {
    return 'icon:' + name + '?size=' + (size || 16) + '&color=' + (color || '#ffffff');
  }
  function img(parent, name, size, color, tip) {
    var i = make('img');
    i.setAttribute('src', icon(name, size, color));
    if (tip) i.setAttribute('title', tip);
    return parent.appendChild(i);
  }
  function show(el, on) { if (on) el.removeAttribute('hidden'); else el.setAttribute('hidden', ''); }
  function live() { return model.state === 'connected' || model.state === 'connecting' || model.state === 'reconnecting'; }

  // ---- the status word of the bar ----
  var noticeTimer = 0, noticeText = '';
  function notice(text) {
    noticeText = String(text || '');
    $('#notice').textContent = noticeText;
    show($('#notice'), !!noticeText);
    if (noticeTimer) clearTimeout(noticeTimer);
    noticeTimer = noticeText ? setTimeout(function () { noticeTimer = 0; notice(''); }, NOTICE_MS) : 0;
  }
  // A notice of something under way ends with it, unless another one took
  // its place meanwhile.
  function endNotice(text) { if (noticeText === String(text)) notice(''); }

  // ---- the header ----
  function renderSession() {
    var n = MeetingText.meetingNumber(model.conferenceNumber);
    $('#meeting-title').textContent = n ? tr('Meeting') + ' ' + n : tr('Meeting');
    var words = { connecting: tr('Connecting\u2026'), connected: tr('meeting.connected'),
                  reconnecting: tr('Reconnecting\u2026'), ended: tr('meeting.not_connected') };
    var shown = shownState();
    var s = words[shown] || words.ended;
    if (conn.state() === 'lost') s = tr('The meeting was lost');
    else if (shown === 'ended' && header.reason) s += ' \u2014 ' + header.reason;
    var st = $('#session-state');
    // What the header says, in the log as it changes: what the user saw when.
    if (s !== st.textContent && app && app.log) app.log('meeting header: ' + s);
    st.textContent = s;
    st.setAttribute('class', shown);
    $('#rejoin').textContent = tr('Rejoin');
    show($('#rejoin'), conn.state() === 'lost');
    // The old one-line form, kept for the tray's readers.
    $('#session-text').textContent = tr('meeting.session') + ': ' + s + (n ? ' \u2014 ' + n : '');
    // The voice stopped arriving while the call is on (held calls are said
    // as held).
    var stalled = mediaStalled();
    $('#audio-state').textContent = tr('Audio interrupted');
    show($('#audio-state'), stalled);
    $('#recording').textContent = '\u25cf ' + tr('Recording');
    show($('#recording'), header.recording);
    $('#locked').textContent = tr('Locked');
    show($('#locked'), header.locked);
    renderTime();
  }
  // The header's state: the session's, unless the link is down or the
  // meeting is being joined again (or was lost).
  function shownState() {
    var c = conn.state();
    if (c === 'reconnecting') return 'reconnecting';
    if (c === 'lost') return 'ended';
    return model.state;
  }
  // The connection changed: the header, the list's mark, the chat's
  // lines that can no longer be delivered.
  function connectionChanged() {
    renderSession();
    renderAttendees();
  }
  function renderTime() {
    $('#meeting-time').textContent = header.started && model.state !== 'ended'
                                         ? MeetingText.duration(clock() - header.started) : '';
  }

  // ---- the control bar ----
  function micState() {
    if (mic.strict) return 'strict';
    if (mic.pending) return 'pending';
    return mic.muted || mic.callMuted ? 'off' : 'on';
  }
  // The application hears of the microphone's and camera's changes (the
  // tray's In-meeting Commands follow them) when its bridge offers it.
  var told = '';
  function tellApp(st) {
    var now = st + ' ' + camera.state;
    if (now === told || !app || typeof app.meetingState !== 'function') return;
    told = now;
    try { app.meetingState({ muted: st !== 'on', strict: st === 'strict', camera: camera.state }); }
    catch (e) { /* an older bridge */ }
  }
  function renderBar() {
    var m = $('#mic'), st = micState();
    tellApp(st);
    var noAudio = call_.state === 'failed' || call_.state === 'stopped';
    m.setAttribute('class', st === 'on' ? '' : st);
    $('#mic-icon').setAttribute('src', icon(st === 'on' ? 'microphone-sensitivity-high-symbolic'
                                                       : 'microphone-sensitivity-muted-symbolic', 18));
    var label = st === 'strict' ? tr('Muted by the host') : st === 'on' ? tr('Mute') : tr('Unmute');
    if (call_.hold) label = tr('On hold');
    else if (noAudio) label = tr('No audio');
    $('#mic-label').textContent = label;
    m.setAttribute('title', st === 'strict' ? tr('The host muted you; only the host can unmute you')
                                            : (st === 'on' ? tr('Mute') : tr('Unmute')) + ' (Ctrl+D)');
    var c = $('#camera'), cs = camera.state;
    c.setAttribute('class', cs === 'on' ? 'on' : cs === 'starting' ? 'pending' : '');
    $('#camera-icon').setAttribute('src', icon(cs === 'off' ? 'camera-disabled-symbolic' : 'camera-web-symbolic', 18));
    $('#camera-label').textContent = cs === 'on' ? tr('Stop camera') : cs === 'starting' ? tr('Starting camera\u2026')
                                                                     : tr('Start camera');
    c.setAttribute('title', (cs === 'off' ? tr('Start camera') : tr('Stop camera')) + ' (Ctrl+E)');
    var gallery = model.video.layout === 'gallery';
    $('#layout-icon').setAttribute('src', icon(gallery ? 'view-dual-symbolic' : 'view-grid-symbolic', 18));
    $('#layout-label').textContent = gallery ? tr('meeting.sidebar') : tr('meeting.gallery');
    $('#layout').setAttribute('title', gallery ? tr('Show the speaker large') : tr('Show everyone alike'));
    $('#show-attendees').setAttribute('class', panels.attendees ? 'on' : '');
    $('#show-attendees').setAttribute('title', panels.attendees ? tr('Hide the attendees') : tr('Show the attendees'));
    $('#show-chat').setAttribute('class', panels.chat ? 'on' : '');
    $('#show-chat').setAttribute('title', panels.chat ? tr('Hide the chat') : tr('Show the chat'));
  }

  // The own microphone: the conference's mute of the own attendee (what
  // the others see and the bridge applies) and the call's own mute (what
  // leaves this machine) move together. A host's strict mute cannot be
  // lifted here: it is said, not tried.
  function rootCall(name, args) {
    if (!root) return undefined;
    return root[name].apply(root, args || []);
  }
  function call(name, args) {
    try { return rootCall(name, args); } catch (e) { return undefined; /* not hosted */ }
  }
  // The call's mute is only ever toggled, and the SDK turns its own flag
  // over at each answer: a second toggle sent before the first is answered
  // reads the old flag, so two of them leave the line open while the flag
  // says muted (or the reverse). One toggle at a time, then, towards what
  // is wanted; each answer is checked against it again. A toggle that was
  // never answered is given up after a while, and tried again.
  var CALL_MUTE_WAIT_MS = 5000;
  function syncCallMute() {
    if (mic.callAsked && clock() - mic.callAsked < CALL_MUTE_WAIT_MS) return;
    mic.callAsked = 0;
    if (call_.state !== 'on' || mic.callWant === undefined || mic.callMuted === mic.callWant) return;
    mic.callAsked = clock();
    call('toggleMute');
  }
  function wantCallMuted(mute) {
    mic.callWant = !!mute;
    syncCallMute();
  }
  function callMuteAnswered(muted) {
    mic.callMuted = muted;
    mic.callAsked = 0;
    syncCallMute();
  }
  function setMicrophone(mute) {
    mute = !!mute;
    if (!mute && mic.strict) { notice(tr('The host muted you; only the host can unmute you')); return false; }
    if (call_.hold) { notice(tr('The call is on hold')); return false; }
    mic.pending = mute !== (mic.muted || mic.callMuted);
    call('muteSelf', [me.id, mute, false]);
    // The call's own mute follows; its answer is "call.muted" or "call.unmuted".
    // A call that started before this window could hear of it is asked
    // too: a mute must never rest on the bridge alone (its answer says the
    // call is on; "call.mute_failed" that there is none).
    var unseen = call_.state === 'none' && model.state === 'connected' && mute && !mic.callMuted;
    if (unseen && !mic.callAsked) {
      mic.callWant = true;
      mic.callAsked = clock();
      call('toggleMute');
    } else {
      wantCallMuted(mute);
    }
    if (call_.state !== 'on') mic.pending = false, mic.muted = mute;
    renderBar();
    return true;
  }
  function toggleMicrophone() { return setMicrophone(!(mic.muted || mic.callMuted || mic.strict)); }

  // The own camera: on asks the video handler and shows "starting" until
  // the own picture's first frame; a failure, or no picture in time, turns
  // it off with a word.
  function setCamera(on) {
    on = !!on;
    if (on && camera.state !== 'off') return;
    if (!on && camera.state === 'off') return;
    camera.state = on ? 'starting' : 'off';
    camera.since = clock();
    model.video.camera = on;
    try { if (on) root.startVideo(); else root.stopVideo(); } catch (e) { /* not hosted */ }
    if (!on) delete model.video.views[SELF];
    renderBar();
    renderVideo();
  }
  function cameraFailed(text) {
    camera.state = 'off';
    model.video.camera = false;
    delete model.video.views[SELF];
    try { root.stopVideo(); } catch (e) { /* not hosted */ }
    notice(text);
    renderBar();
    renderVideo();
  }
  function checkCamera() {
    if (camera.state === 'starting' && clock() - camera.since >= CAMERA_TIMEOUT_MS)
      cameraFailed(tr('No camera found'));
  }
  // The call's video follows the layout: the primary stream large with
  // the own picture small in the sidebar layout, every peer's stream the
  // call can receive (25) alike in the gallery (the presenting mask then
  // names them). The self view and its mirroring stay as the video handler
  // has them.
  function setLayout(layout) {
    model.video.layout = layout === 'gallery' ? 'gallery' : 'sidebar';
    var gallery = model.video.layout === 'gallery';
    try {
      var util = root.native().util;
      util.setConferenceMode({ layout: gallery ? 'Gallery' : 'Sidebar', streams: gallery ? PEERS : 1 });
    } catch (e) { /* not hosted */ }
    renderBar();
    renderVideo();
  }

  // The side panels fold away; the video takes their room.
  var panels = { attendees: true, chat: true };
  function setPanel(name, on) {
    panels[name] = !!on;
    $('#' + name).setAttribute('class', on ? '' : 'collapsed');
    renderBar();
    return panels[name];
  }


  // ---- attendees ----
  function person(id) {
    var p = people[id];
    if (!p) p = people[id] = { role: 0, mute: false, strict: false, media: 1, hold: false, custom: '' };
    return p;
  }
  function nameOf(id) {
    var a = model.attendees[id];
    return a && a.name ? a.name : '#' + id;
  }
  function isHost() { return me.role === 1; }
  function presenting(id) {
    var p = people[id];
    return !!((p && (p.media & 8)) || (id !== 0 && ss.streaming && presenterId() === id));
  }
  // The list: one page of the native list's rows (the session's speaker
  // order with the dial-outs) once it answered, between spacers as tall as
  // the rows before and after it, so that its scrollbar is the whole
  // list's; before that (no session, or the scripts on their own) the
  // attendees of the events.
  function rowName(id) {
    if (typeof id === 'string') return tr('meeting.dialing') + ' ' + (lists.dialNames[id] || id.replace(/^(pstn|user)_/, ''));
    return nameOf(id);
  }
  // What follows the name: the parts' notes (a call's state; an
  // attendee's raised hand, turn to talk or wait), the room the attendee
  // is in, a lost link. An attendee's notes come first and give way to
  // the name in a narrow row (fitRows); the rest always shows.
  function rowNotes(id) {
    var more = '';
    for (var h = 0; h < hooks.where.length; ++h) more += hooks.where[h](id) || '';
    return more;
  }
  function rowWhere(id) {
    if (typeof id === 'string') return '';
    var text = '', room = lists.roomOf[id];
    if (room > 0) text += ' \u00b7 ' + tr('meeting.room') + ' ' + room;
    return reconnecting[id] ? text + ' \u00b7 ' + tr('meeting.reconnecting') : text;
  }
  function rowClass(id, index) {
    var cls = typeof id === 'string' ? 'attendee dialout' : reconnecting[id] ? 'attendee reconnecting' : 'attendee';
    if (typeof id !== 'string' && lists.volumes[id] > 0) cls += ' speaking';
    if (index === lists.selected) cls += ' selected';
    return cls;
  }
  function fillRow(row, id) {
    if (typeof id === 'string') return null;
    var p = people[id] || {};
    var st = row.appendChild(make('span', 'state'));
    for (var h = 0; h < hooks.row.length; ++h) hooks.row[h](id, st);
    if (p.hold) st.appendChild(make('span', 'note', tr('on hold')));
    if (presenting(id)) img(st, 'screen-shared-symbolic', 14, '#1a5fb4', tr('Presenting'));
    if ((p.media === undefined ? 1 : p.media) & 4) img(st, 'camera-web-symbolic', 14, '#5b6776', tr('Camera on'));
    if (p.phone) img(st, 'call-start-symbolic', 14, '#5b6776', tr('On the phone'));
    if (p.mute) img(st, 'microphone-sensitivity-muted-symbolic', 14, '#b3261e', p.strict ? tr('Muted by the host') : tr('Muted'));
    else if ((p.media === undefined ? 1 : p.media) & 1)
      img(st, 'microphone-sensitivity-high-symbolic', 14, lists.volumes[id] > 0 ? '#2e9d4a' : '#5b6776', tr('Microphone on'));
    return st.children.length ? st : null;
  }
  // The rows drawn, for fitting their names beside their state icons.
  var drawnRows = [];
  // A row is built aside and goes into the list whole: each child put into
  // a row already in the document is laid out on its own (a page of forty
  // rows cost some three hundred partial layouts at every poll that
  // changed it), a row that goes in with its children once.
  function addRow(list, id, index) {
    var row = make('div', rowClass(id, index), '');
    var st = fillRow(row, id);
    var who = row.appendChild(make('span', 'who'));
    var text = rowName(id), name = who.appendChild(make('span', 'name', text));
    var notes = rowNotes(id), where = rowWhere(id);
    var notesEl = notes ? who.appendChild(make('span', 'where', notes)) : null;
    if (where) who.appendChild(make('span', 'where', where));
    var p = people[id];
    if (p && p.role === 1) who.appendChild(make('span', 'tag', tr('Host')));
    // A call's state is its row's whole story: it never gives way.
    list.appendChild(row);
    drawnRows.push({ row: row, end: st, who: who, name: name, notes: typeof id === 'string' ? null : notesEl,
                     text: text, full: text + notes + where });
    return row;
  }
  // A name too long for its row ends in an ellipsis before the state
  // icons (the whole name in its tooltip); the icons keep their place, and
  // what follows the name stays whole, but an attendee's note (a raised
  // hand, a turn to talk, a wait) that would leave fewer than NAME_MIN
  // letters of the name goes to the tooltip: the name comes first (the
  // hands and the lobby have panels of their own). The rows are measured
  // together, so a page costs a few layouts, not one a row.
  // Each row: { row, end (what the names stop before, null for the row's
  // end), outer (end is a button: its margin, border and padding count),
  // who (the name and what follows it), name, notes (may give way), text
  // (the whole name), full (the tooltip) }; the lobby's and the raised
  // hands' rows are fitted alike before their buttons.
  var NAME_MIN = 4;
  function fitRows() {
    var rows = drawnRows;
    drawnRows = [];
    fitNames(rows);
  }
  // What lies left of an element's box (a button's margin, border and
  // padding): the names stop before all of it.
  function outerLeft(e) {
    var n = 0, sides = ['margin-left', 'border-left-width', 'padding-left'];
    for (var i = 0; i < sides.length; ++i) n += parseInt(e.getStyle(sides[i]), 10) || 0;
    return n;
  }
  function fitNames(rows) {
    for (var pass = 0; pass < 5 && rows.length; ++pass) {
      var cut = [], again = [];
      for (var i = 0; i < rows.length; ++i) {
        var r = rows[i], rb = r.row.box(), wb = r.who.box(), nb = r.name.box();
        if (!rb || !wb || !nb || rb[2] <= 0) continue;
        var sb = r.end ? r.end.box() : null;
        var end = sb && sb[2] > 0 ? sb[0] - (r.outer ? outerLeft(r.end) : 0) - 6 : rb[0] + rb[2] - 6;
        var over = wb[0] + wb[2] - end;
        if (over <= 0) continue;
        var chars = r.name.textContent.replace(/\u2026$/, '').length;
        var per = nb[2] / Math.max(1, chars + 1);
        var keep = Math.floor((nb[2] - over) / per) - 1;
        if (keep < Math.min(NAME_MIN, r.text.length) && r.notes) {
          r.notes.remove();
          r.notes = null;
          r.name.textContent = r.text;
          r.row.setAttribute('title', r.full);
          again.push(r);
          continue;
        }
        cut.push({ r: r, keep: Math.max(1, Math.min(chars - 1, keep)) });
      }
      for (var j = 0; j < cut.length; ++j) {
        var c = cut[j];
        c.r.name.textContent = c.r.text.substring(0, c.keep).replace(/\s+$/, '') + '\u2026';
        c.r.row.setAttribute('title', c.r.full);
      }
      rows = again;
      for (var k = 0; k < cut.length; ++k) if (cut[k].keep > 1) rows.push(cut[k].r);
    }
  }
  function renderCount() {
    var n = lists.native ? lists.total - lists.dialouts : model.order.length;
    // Not current while the meeting cannot tell who is there.
    $('#attendee-list').setAttribute('class', conn.stale() ? 'stale' : '');
    $('#attendees-stale').textContent = conn.state() === 'lost' ? tr('Not current') : tr('Not current while reconnecting');
    show($('#attendees-stale'), conn.stale());
    $('#attendees-title').textContent = tr('meeting.attendees') + ' (' + n + ')';
    $('#attendees-extra').textContent = lists.dialouts > 0 ? lists.dialouts + ' ' + tr('calling') : '';
  }
  function renderAttendees() {
    var list = $('#attendee-list');
    clear(list);
    if (lists.native) {
      var top = add(list, 'spacer', '');
      top.setStyle('height', lists.first * ROW_H + 'px');
      for (var r = 0; r < lists.ids.length; ++r) addRow(list, lists.ids[r], lists.first + r);
      var bottom = add(list, 'spacer', '');
      bottom.setStyle('height', Math.max(0, lists.listTotal - lists.first - lists.ids.length) * ROW_H + 'px');
      renderCount();
      fitRows();
      return;
    }
    for (var i = 0; i < model.order.length; ++i) {
      var a = model.attendees[model.order[i]];
      if (a) addRow(list, a.id, i);
    }
    renderCount();
    fitRows();
  }
  // An attendee's event redraws the list only when its row is on the page
  // shown (a meeting of thousands joins in a burst; the next poll brings
  // the rows that moved).
  // The tiles and the chat's recipients follow at the next poll: one
  // redraw for a burst of events.
  var dirty = false, dirtyRows = false;
  function attendeeChanged(id) {
    // The events' own list at once; a row of the polled list's page with
    // the next poll (thousands join in a burst).
    if (!lists.native) renderAttendees();
    else if (lists.ids.indexOf(id) >= 0) dirtyRows = true;
    dirty = true;
  }
  // The recipients' menu lists everyone: rebuilt at most every two seconds
  // while people join (and whenever the user picks from it).
  var recipientsDue = false, recipientsAt = 0;
  function redraw(now) {
    if (dirtyRows) { dirtyRows = false; renderAttendees(); }
    if (dirty) { dirty = false; renderTiles(); recipientsDue = true; }
    var t = Date.now();
    if (recipientsDue && (now || t - recipientsAt >= 2000)) {
      recipientsDue = false;
      recipientsAt = t;
      renderRecipients();
    }
  }
  function renderRooms() {
    var list = $('#rooms-list'), rooms = false;
    clear(list);
    for (var i = 0; i < lists.roomRows.length; ++i) {
      var row = lists.roomRows[i];
      if (row.room) {
        if (row.room_number !== 0) rooms = true;
        var title = row.room_number === 0 ? tr('meeting.main_room') : tr('meeting.room') + ' ' + row.room_number;
        add(list, row.isOpened ? 'row room open' : 'row room', title + ' (' + row.count + ')')
            .setAttribute('data-room', String(row.room_number));
      } else {
        add(list, 'row member', nameOf(row.id)).setAttribute('data-id', String(row.id));
      }
    }
    // The rooms panel shows while the meeting has breakout rooms.
    show($('#rooms-panel'), rooms);
  }
  // The ids of the rows in view order, with their list index.
  function rowIdAt(index) {
    if (lists.native) {
      var k = index - lists.first;
      return k >= 0 && k < lists.ids.length ? lists.ids[k] : undefined;
    }
    return model.order[index];
  }
  function rowCount() { return lists.native ? lists.listTotal : model.order.length; }
  // Keyboard selection: the arrows move it, the page follows.
  function selectRow(index) {
    var n = rowCount();
    if (n === 0) { lists.selected = -1; return; }
    index = Math.max(0, Math.min(n - 1, index));
    lists.selected = index;
    var list = $('#attendee-list');
    if (lists.native && (index < lists.first || index >= lists.first + lists.ids.length)) {
      scrollAttendees(Math.max(0, index - 5));
    } else {
      var top = index * ROW_H, st = list.scrollTop, h = list.clientHeight;
      if (top < st) list.scrollTop = top;
      else if (top + ROW_H > st + h) list.scrollTop = top + ROW_H - h;
    }
    renderAttendees();
  }

  // ---- the row menu: what the own role may do to the attendee ----
  var menuFor = null;
  function openRowMenu(index, x, y) {
    var id = rowIdAt(index);
    if (id === undefined) return false;
    var dialing = typeof id === 'string';
    // A call being dialled has only what the other parts offer (Hang up).
    if (dialing && !hooks.menu.length) return false;
    closeRowMenu();
    menuFor = id;
    var p = people[id] || {};
    var m = $('#menu-mute');
    show(m, !dialing);
    show($('#menu-private'), !dialing);
    // The host mutes and unmutes anyone; everyone mutes and unmutes
    // themselves (a strict mute stays the host's).
    var may = isHost() || id === me.id;
    m.textContent = p.mute ? tr('Unmute') : tr('Mute');
    if (may && !(p.mute && p.strict && id === me.id && !isHost())) m.removeAttribute('disabled');
    else m.setAttribute('disabled', '');
    $('#menu-private').textContent = tr('Send a private message');
    if (id === me.id) $('#menu-private').setAttribute('disabled', '');
    else $('#menu-private').removeAttribute('disabled');
    for (var h = 0; h < hooks.menu.length; ++h) hooks.menu[h](id);
    var menu = $('#row-menu');
    var b = $('#attendee-list').box();
    menu.setStyle('left', Math.round(x === undefined ? b[0] + 40 : x) + 'px');
    menu.setStyle('top', Math.round(y === undefined ? b[1] + (index - Math.floor($('#attendee-list').scrollTop / ROW_H) + 1) * ROW_H : y) + 'px');
    // The first item that can be used takes the focus; a menu with none
    // (a call being dialled, for a participant) does not open.
    var items = menu.children, first = null;
    for (var f = 0; f < items.length && !first; ++f)
      if (!items[f].hasAttribute('hidden') && !items[f].hasAttribute('disabled')) first = items[f];
    if (!first) { menuFor = null; return false; }
    show(menu, true);
    first.focus();
    return true;
  }
  function closeRowMenu() {
    if (menuFor === null) return false;
    menuFor = null;
    show($('#row-menu'), false);
    $('#attendee-list').focus();
    return true;
  }
  function muteAttendee(id, mute) {
    if (id === me.id) return setMicrophone(mute);
    call('muteAttendee', [id, !!mute]);
    return true;
  }


  // ---- video tiles ----
  // One box a source: the picture while its view runs, else the attendee's
  // initials on a plain background; always the name and the microphone
  // state, and a green frame while the attendee speaks. The sidebar layout
  // shows the primary source large and the own picture small; the gallery
  // every presenting source alike, each attendee once.
  // The tiles are built once and stay: kept at hand, since a selector
  // walks the whole document and the tiles are drawn again at every poll
  // that changed the list (52 walks over every row of a large meeting).
  var tileEls = {}, boxEls = {};
  function tile(source) { return tileEls[source] || $('#tile-' + source); }
  function box(source) { return boxEls[source] || $('#tilebox-' + source); }
  function attendeeOfSource(s) {
    if (s === SELF) return me.id;
    if (sourceOf[s] !== undefined) return sourceOf[s];
    var id = call('videoPresenter', [s]);
    return typeof id === 'number' && id > 0 ? id : 0;
  }
  var speakerId = 0;
  function speaking(id) { return id !== 0 && (lists.volumes[id] > 0 || speakerId === id); }
  // A source still showing an attendee the chain has moved to another
  // source keeps that attendee's last picture, which no longer moves (as
  // when the chain gave its place to one who sends no video): the source
  // the chain put the attendee on is the attendee's tile.
  function movedAway(s, id) {
    if (chainOf[s] === undefined || chainOf[s] === id) return false;
    for (var o = 0; o < PEERS; ++o)
      if (o !== s && chainOf[o] === id && attendeeOfSource(o) === id) return true;
    return false;
  }
  function shownSources() {
    var v = model.video, out = [], seen = {};
    for (var s = 0; s < PEERS; ++s) {
      var presentingSource = ((v.mask >>> s) & 1) === 1;
      if (v.layout !== 'gallery' ? s !== 0 || !(presentingSource || v.views[s]) : !presentingSource && !v.views[s])
        continue;
      var id = attendeeOfSource(s);
      if (id && seen[id]) continue;
      if (id && v.layout === 'gallery' && movedAway(s, id)) continue;
      // The own picture is the own tile's: the gallery's slot of the own
      // session would show it twice (or black while the camera is off).
      if (v.layout === 'gallery' && id && id === me.id) continue;
      if (id) seen[id] = true;
      out.push(s);
    }
    if (camera.state !== 'off') out.push(SELF);
    return out;
  }
  // A view shows its picture while its attendee's camera is on: one whose
  // camera went off keeps no picture that no longer moves.
  function pictureOf(s) {
    if (!model.video.views[s]) return false;
    if (s === SELF) return true;
    var id = attendeeOfSource(s), p = id ? people[id] : null;
    return !(p && p.mediaKnown && !(p.media & 4));
  }
  // What each tile shows, as last drawn: a tile whose state is unchanged
  // is left alone (a gallery of 25 is drawn again at every view that
  // starts, every speaker change and every attendee change).
  var tileDrawn = {};
  function renderTile(s, shown) {
    var b = box(s), t = tile(s), picture = pictureOf(s);
    if (!shown) {
      if (tileDrawn[s] === '') return;
      tileDrawn[s] = '';
      show(b, false);
      show(t, false);
      return;
    }
    var id = attendeeOfSource(s), p = people[id] || {};
    var cls = 'tilebox' + (s === SELF ? ' self' : '') + (speaking(id) ? ' speaking' : '');
    var name = s === SELF ? tr('You') : id ? nameOf(id) : '';
    var muted = s === SELF ? micState() !== 'on' : !!p.mute;
    // A picture shown while the call's media stopped does not move.
    var frozen = !!model.video.views[s] && s !== SELF && mediaStalled();
    var initials = s === SELF && camera.state === 'starting' ? tr('Starting camera\u2026')
                                                             : MeetingText.initials(name);
    var state = [picture, cls, name || tr('Video'), muted ? tr('Muted') : tr('Microphone on'), frozen,
                 tr('Picture frozen'), initials].join('\u0001');
    if (tileDrawn[s] === state) return;
    tileDrawn[s] = state;
    show(b, true);
    show(t, picture);
    b.setAttribute('class', cls);
    var label = b.querySelector('.name');
    clear(label);
    img(label, muted ? 'microphone-sensitivity-muted-symbolic' : 'microphone-sensitivity-high-symbolic', 12,
        muted ? '#ff8a80' : '#ffffff', muted ? tr('Muted') : tr('Microphone on'));
    label.appendChild(make('span', 'who', name || tr('Video')));
    var frozenNote = b.querySelector('.frozen');
    frozenNote.textContent = tr('Picture frozen');
    show(frozenNote, frozen);
    var ini = b.querySelector('.initials');
    ini.textContent = initials;
    show(ini, !picture);
  }
  function mediaStalled() {
    return call_.stalled && call_.state === 'on' && !call_.hold && model.state !== 'ended';
  }
  function renderTiles() {
    var v = model.video, shownList = shownSources(), on = {};
    for (var i = 0; i < shownList.length; ++i) on[shownList[i]] = true;
    var peers = shownList.length - (on[SELF] ? 1 : 0);
    var n = v.layout === 'gallery' ? shownList.length : peers;
    $('#video').setAttribute('class', v.layout + (v.layout === 'gallery' ? ' n' + Math.min(PEERS + 1, Math.max(1, n)) : ''));
    for (var s = 0; s < PEERS; ++s) renderTile(s, !!on[s]);
    renderTile(SELF, !!on[SELF]);
    // The own picture alone in the sidebar layout: it takes the stage.
    var alone = v.layout !== 'gallery' && on[SELF] && peers === 0;
    if (alone) {
      box(SELF).setAttribute('class', 'tilebox');
      delete tileDrawn[SELF]; // its class is set again when no longer alone
    }
    sizeTiles(shownList, alone);
    var empty = $('#video-empty');
    empty.textContent = live() ? tr('No one is sending video') : '';
    show(empty, shownList.length === 0);
  }
  // Each tile's size in pixels from the stage's: the video element draws
  // its picture fitted into the box it had when laid out, so the boxes are
  // sized outright (the sidebar's primary tile takes the stage, the own
  // picture a corner; the gallery's tiles share it in a grid).
  var stageSize = '', tileSized = {};
  function sizeTiles(shownList, alone) {
    var b = $('#video-tiles').box();
    if (!b || !(b[2] > 0) || !(b[3] > 0)) return;
    stageSize = b[2] + 'x' + b[3];
    var gallery = model.video.layout === 'gallery', n = shownList.length;
    var cols = gallery ? Math.max(1, Math.ceil(Math.sqrt(n))) : 1;
    var rows = gallery ? Math.max(1, Math.ceil(n / cols)) : 1;
    var w = Math.max(16, Math.floor(b[2] / cols) - 4), h = Math.max(16, Math.floor(b[3] / rows) - 4);
    for (var i = 0; i < shownList.length; ++i) {
      var s = shownList[i], small = !gallery && s === SELF && !alone;
      var tw = small ? Math.min(192, Math.floor(b[2] / 3)) : w;
      var th = small ? Math.round(tw * 9 / 16) : h;
      if (tileSized[s] === tw + 'x' + th) continue;
      tileSized[s] = tw + 'x' + th;
      box(s).setStyle('width', tw + 'px');
      box(s).setStyle('height', th + 'px');
      tile(s).setStyle('width', tw + 'px');
      tile(s).setStyle('height', th + 'px');
    }
  }
  // A window resized: the tiles follow (looked at with the poll).
  var listWidth = -1;
  function followStage() {
    var b = $('#video-tiles').box();
    if (b && b[2] + 'x' + b[3] !== stageSize) renderTiles();
    // The rows' names are fitted to the list's width.
    var l = $('#attendee-list').box(), lw = l ? l[2] : 0;
    if (lw !== listWidth) {
      listWidth = lw;
      renderAttendees();
      for (var h = 0; h < hooks.width.length; ++h) hooks.width[h]();
    }
  }
  function renderVideo() { renderTiles(); }
  function buildTiles() {
    var area = $('#video-tiles');
    function build(source) {
      // Children go into a box that is in the document already: the
      // engine indexes what it attaches, not a detached box's children.
      var b = area.appendChild(make('div', 'tilebox'));
      b.setAttribute('id', 'tilebox-' + source);
      b.setAttribute('hidden', '');
      var el = make('div', 'tile');
      el.setAttribute('id', 'tile-' + source);
      el.setAttribute('src', String(source));
      el.setAttribute('hidden', '');
      b.appendChild(el);
      b.appendChild(make('div', 'initials'));
      b.appendChild(make('div', 'name'));
      var frozen = b.appendChild(make('div', 'frozen'));
      frozen.setAttribute('hidden', '');
      boxEls[source] = b;
      tileEls[source] = el;
    }
    for (var s = 0; s < PEERS; ++s) build(s);
    build(SELF);
  }
  function showView(d) {
    var s = Number(d.source);
    if (s === SELF || (s >= 0 && s < PEERS)) model.video.views[s] = { width: d.width, height: d.height };
    if (s === SELF && camera.state === 'starting') { camera.state = 'on'; renderBar(); }
    renderVideo();
  }

  // ---- the chat ----
  // The whole scrollback, kept at its newest line unless the user scrolled
  // up (then a mark says that new lines came). Each line: its sender, its
  // time and its text, links opened by the engine's opener; an own line
  // carries its delivery: sent once the chat handler confirmed it, "not
  // delivered" with a retry when it failed or no answer came in time.
  var lines = [];
  var unseen = 0;
  var recipients = [0];
  var policy = { enabled: true, textOnly: false, publicToAll: true, privateToAll: true, privateToHost: true };
  function chatAtEnd() {
    var l = $('#chat-list');
    return l.scrollTop + l.clientHeight >= l.scrollHeight - 4;
  }
  function renderNewMark() {
    var mark = $('#chat-new');
    mark.textContent = unseen === 1 ? tr('1 new message \u2193') : unseen + ' ' + tr('new messages \u2193');
    show(mark, unseen > 0);
  }
  function toEnd() {
    var l = $('#chat-list'), c = l.children;
    if (c.length) c[c.length - 1].scrollIntoView(false);
    unseen = 0;
    renderNewMark();
  }
  function fillText(el, m) {
    if (m.file) {
      // A shared file: its fields as text; only an https address links.
      var f = make(m.file.https ? 'a' : 'div', 'file', m.file.name);
      if (m.file.https) f.setAttribute('href', m.file.url);
      el.appendChild(f);
      return;
    }
    var t = add(el, 'text', '');
    var ps = MeetingText.pieces(m.text);
    for (var i = 0; i < ps.length; ++i) {
      var p = ps[i];
      if (p.br) t.appendChild(make('br'));
      else if (p.link) {
        var a = make('a', '');
        a.setAttribute('href', p.link);
        a.setAttribute('title', p.link);
        addRuns(a, p.text || p.link);
        t.appendChild(a);
      } else addRuns(t, p.text);
    }
  }
  // A text in runs of its own, so that a long word breaks inside the panel.
  function addRuns(parent, text) {
    var rs = MeetingText.runs(text);
    for (var i = 0; i < rs.length; ++i) parent.appendChild(make('span', '', rs[i]));
  }
  function renderDelivery(line) {
    if (!line.own) return;
    var d = line.el.querySelector('.delivery'), r = line.el.querySelector('.retry');
    line.el.setAttribute('class', 'message own ' + line.state);
    d.textContent = line.state === 'sent' ? tr('sent') : line.state === 'failed' ? tr('not delivered') : tr('sending\u2026');
    show(r, line.state === 'failed');
    // Each own line's marks in the log (by its place, never its text).
    if (line.logged !== line.state && app && app.log) {
      line.logged = line.state;
      app.log('meeting chat line ' + lines.indexOf(line) + ': ' + d.textContent);
    }
  }
  function appendLine(m, line) {
    var list = $('#chat-list'), atEnd = chatAtEnd();
    var el = add(list, line.own ? 'message own' : 'message', '');
    var head = add(el, 'head', '');
    // One line in the narrow panel: a long name is cut short (the whole
    // name in its tooltip), the time and "(private)" stay.
    var from = head.appendChild(make('span', 'from', MeetingText.shortName(m.from, 15)));
    from.setAttribute('title', m.from);
    head.appendChild(make('span', 'time', MeetingText.clockTime(line.time)));
    if (line.to) {
      var to = head.appendChild(make('span', 'private', tr('to') + ' ' + MeetingText.shortName(nameOf(line.to), 11) +
                                                        ' ' + tr('(private)')));
      to.setAttribute('title', tr('to') + ' ' + nameOf(line.to) + ' ' + tr('(private)'));
    } else if (line.privately) head.appendChild(make('span', 'private', tr('(private)')));
    fillText(el, m);
    // An own line's delivery under its text, at the right: the head keeps
    // to one line in the narrow panel, whoever the line goes to.
    if (line.own) {
      var status = add(el, 'status', '');
      status.appendChild(make('span', 'delivery', ''));
      var retry = status.appendChild(make('button', 'retry', tr('Retry')));
      retry.setAttribute('hidden', '');
      retry.addEventListener('click', function () { resend(line); return true; });
    }
    line.el = el;
    renderDelivery(line);
    // (The engine keeps a list at its end only once it was scrolled there:
    // the line that first overflows the panel is brought into view here.)
    if (line.own || atEnd) toEnd();
    else { ++unseen; renderNewMark(); }
  }
  function addChat(m, line) {
    line.time = line.time || clock();
    model.chat.push(m);
    lines.push(line);
    appendLine(m, line);
  }
  function sendText(line) {
    var rid = line.to ? call('sendPrivateMessage', [line.to, line.text, false])
                      : call('sendBroadcastMessage', [7, line.text]);
    if (rid === undefined) return false;
    line.requestId = Number(rid);
    line.sentAt = clock();
    line.state = 'sending';
    return true;
  }
  function resend(line) {
    if (!conn.canSend() || !sendText(line)) { line.state = 'failed'; notice(tr('Not connected: the message was not sent')); }
    renderDelivery(line);
    return true;
  }
  function lineOf(requestId) {
    for (var i = lines.length - 1; i >= 0; --i)
      if (lines[i].own && lines[i].requestId === requestId) return lines[i];
    return null;
  }
  // A line's time for an answer counts only while the link is up: the
  // session resends it once the link is back, and a retry meanwhile would
  // send it twice.
  function checkDeliveries() {
    if (conn.linkDown()) return;
    var now = clock();
    for (var i = 0; i < lines.length; ++i) {
      var l = lines[i];
      if (l.own && l.state === 'sending' && now - l.sentAt >= DELIVERY_TIMEOUT_MS) {
        l.state = 'failed';
        renderDelivery(l);
      }
    }
  }
  function recipient() { return recipients[Math.max(0, $('#chat-to').selectedIndex)] || 0; }
  // Why the chosen recipient cannot be written to now, or '' when it can.
  function blocked(to) {
    if (!policy.enabled) return tr('The host turned the chat off');
    if (isHost()) return '';
    if (!to) return policy.publicToAll ? '' : tr('The host allows no messages to everyone');
    var p = people[to];
    if (policy.privateToAll || (policy.privateToHost && p && p.role === 1)) return '';
    return policy.privateToHost ? tr('Private messages go to the host only') : tr('The host allows no private messages');
  }
  function renderPolicy() {
    var why = blocked(recipient()), input = $('#chat-input');
    if (!policy.enabled) input.setAttribute('disabled', ''); else input.removeAttribute('disabled');
    $('#chat-policy').textContent = why;
    show($('#chat-policy'), !!why);
    input.setAttribute('placeholder', recipient() ? tr('Private message to') + ' ' + nameOf(recipient())
                                                  : tr('meeting.chat_placeholder'));
  }
  function renderRecipients() {
    var want = [0];
    for (var i = 0; i < model.order.length; ++i) if (model.order[i] !== me.id) want.push(model.order[i]);
    var current = recipient(), same = want.length === recipients.length;
    for (var k = 0; same && k < want.length; ++k) same = want[k] === recipients[k];
    if (same) {
      // Names may have changed.
      var opts = $('#chat-to').children;
      for (var n = 0; n < opts.length; ++n) opts[n].textContent = n === 0 ? tr('Everyone') : nameOf(recipients[n]);
      renderPolicy();
      return;
    }
    recipients = want;
    var sel = $('#chat-to');
    clear(sel);
    for (var j = 0; j < want.length; ++j) {
      var o = make('option', '', j === 0 ? tr('Everyone') : nameOf(want[j]));
      o.setAttribute('value', String(want[j]));
      sel.appendChild(o);
    }
    var at = want.indexOf(current);
    sel.selectedIndex = at < 0 ? 0 : at;
    renderPolicy();
  }
  function chooseRecipient(id) {
    renderRecipients();
    var at = recipients.indexOf(id);
    $('#chat-to').selectedIndex = at < 0 ? 0 : at;
    renderPolicy();
    setPanel('chat', true);
    $('#chat-input').focus();
  }
  // Enter sends to the chosen recipient and shows the own line; an empty
  // text sends nothing; a text the policy stops stays in the box.
  function sendChat() {
    var field = $('#chat-input');
    var text = String(field.value).replace(/^\s+|\s+$/g, '');
    if (!text) return true;
    var to = recipient(), why = blocked(to);
    if (why) { notice(why); return true; }
    var line = { own: true, to: to, text: text, state: 'sending' };
    if (!conn.canSend() || !sendText(line)) { notice(tr('Not connected: the message was not sent')); return true; }
    field.value = '';
    // Kept escaped as the handler hands received lines over.
    addChat({ from: tr('meeting.me'), text: MeetingText.ownMarkup(text) }, line);
    return true;
  }
  // A storage-file message arrives as the sender's JSON text, unescaped: it
  // is read as data (never run) and only its string fields are kept.
  function storageFile(text) {
    if (text.charAt(0) !== '{') return null;
    var o;
    try { o = JSON.parse(text); } catch (e) { return null; }
    if (!o || String(o.type) !== 'TARVEX.STORAGE.FILE') return null;
    var url = typeof o.url === 'string' ? o.url : '';
    return { name: typeof o.name === 'string' ? o.name : '', url: url,
             https: /^https:\/\/[^\s]+$/i.test(url) };
  }

  // ---- the handlers' events ----
  function selfMuteChanged(mute, strict) {
    mic.muted = !!mute;
    mic.strict = !!mute && !!strict;
    mic.pending = false;
    // A mute from elsewhere (the host) silences this machine too.
    if (mute) wantCallMuted(true);
    renderBar();
    renderTiles();
  }
  function forgetAttendees() {
    model.attendees = {};
    model.order = [];
    people = {};
    reconnecting = {};
    attendeeChanged(0);
  }
  function joinedAttendee(d) {
    var a = d.attendee || { id: d.sessionId };
    if (!model.attendees[a.id]) model.order.push(a.id);
    model.attendees[a.id] = { id: a.id, name: String(a.customName || a.name || '') };
    var p = person(a.id);
    if (a.role !== undefined) p.role = Number(a.role) || 0;
    if (a.mute !== undefined) { p.mute = !!a.mute; p.strict = !!a.mute_strict; }
    if (a.mediaFlags !== undefined) p.media = Number(a.mediaFlags) >>> 0, p.mediaKnown = true;
    if (a.hold !== undefined) p.hold = !!a.hold;
    // A session that came in by telephone (a caller, or the phone leg of
    // someone whose computer left).
    if (a.origin !== undefined) p.phone = Number(a.origin) === 2;
    if (a.id === me.id && me.id) {
      if (a.role !== undefined) me.role = p.role;
      if (a.mute !== undefined) selfMuteChanged(p.mute, p.strict);
    }
    attendeeChanged(a.id);
  }
  // The session's own lines still unanswered get no answer now: each says
  // "not delivered" with its retry.
  function undeliverable() {
    for (var i = 0; i < lines.length; ++i) {
      var l = lines[i];
      if (l.own && l.state === 'sending') {
        l.state = 'failed';
        renderDelivery(l);
      }
    }
  }
  function sessionEnded(reason) {
    model.state = 'ended';
    if (reason !== undefined) header.reason = reason;
    call_.state = 'stopped';
    if (conn.ended(header.reason)) undeliverable();
    renderAttendees();
    renderSession();
    renderBar();
    closeQuestion();
  }
  var handlers = {
    'session.started': function (d) {
      // Joined again after a loss: the new session announces who is there.
      if (model.state === 'ended') forgetAttendees();
      conn.started();
      model.state = 'connected';
      if (!header.started) header.started = clock();
      if (d.conferenceNumber !== undefined) model.conferenceNumber = String(d.conferenceNumber);
      if (d.sessionId !== undefined) me.id = Number(d.sessionId) >>> 0;
      header.reason = '';
      connectionChanged();
      call('announceActiveSpeaker', [true, true]);
    },
    'session.joined': function (d) {
      if (d.sessionId !== undefined) me.id = Number(d.sessionId) >>> 0;
      if (model.state !== 'ended') model.state = 'connected';
      renderSession();
    },
    'session.restarted': function () { model.state = 'reconnecting'; renderSession(); },
    // The signalling link: lost and being taken up again, or back.
    'session.connection': function (d) {
      var back = !!d.connected && conn.linkDown();
      conn.link(!!d.connected);
      if (back)
        for (var i = 0; i < lines.length; ++i) if (lines[i].own && lines[i].state === 'sending') lines[i].sentAt = clock();
      connectionChanged();
    },
    'session.ended': function () { sessionEnded(); },
    'session.terminated': function () { sessionEnded(header.reason || tr('the meeting ended')); },
    'session.termination_notification': function (d) {
      header.reason = String(d.reason || '');
      renderSession();
    },
    'session.dropped': function () { sessionEnded(tr('the connection was lost')); },
    // The recording attribute says whether the meeting may (or does on its
    // own) record, not that it records now: the mark follows the starts
    // and stops.
    'session.recording.started': function () { header.recording = true; renderSession(); },
    'session.recording.stopped': function () { header.recording = false; renderSession(); },
    'session.locked': function () { header.locked = true; renderSession(); },
    'session.unlocked': function () { header.locked = false; renderSession(); },
    'session.chatPolicyChanged': function (d) {
      policy.publicToAll = !!d.publicMessageToAll;
      policy.privateToAll = !!d.privateMessageToAll;
      policy.privateToHost = !!d.privateMessageToHost;
      renderPolicy();
    },
    'session.chatEnabled': function (d) {
      policy.enabled = !!d.enabled;
      policy.textOnly = !!d.textOnly;
      renderPolicy();
    },
    // A second join of a known id replaces the attendee, listed once.
    'attendee.joined': joinedAttendee,
    'attendee.left': function (d) {
      delete model.attendees[d.sessionId];
      delete reconnecting[d.sessionId];
      delete people[d.sessionId];
      for (var i = 0; i < model.order.length; ++i)
        if (model.order[i] === d.sessionId) { model.order.splice(i, 1); break; }
      attendeeChanged(d.sessionId);
    },
    'attendee.mute_state_changed': function (d) {
      var id = Number(d.sessionId) >>> 0, p = person(id);
      p.mute = !!d.mute;
      p.strict = !!d.mute && !!d.mute_strict;
      if (id === me.id && me.id) selfMuteChanged(p.mute, p.strict);
      attendeeChanged(id);
    },
    'attendee.mute_failed': function (d) {
      var id = Number(d.sessionId) >>> 0;
      if (id === me.id || id === 0) {
        mic.pending = false;
        notice(tr('Your microphone could not be switched'));
        renderBar();
      } else notice(nameOf(id) + ': ' + tr('could not be muted or unmuted'));
    },
    'attendee.media_changed': function (d) {
      var id = Number(d.sessionId) >>> 0;
      person(id).media = Number(d.flags) >>> 0;
      person(id).mediaKnown = true;
      attendeeChanged(id);
    },
    'attendee.role_changed': function (d) {
      var id = Number(d.sessionId) >>> 0;
      person(id).role = Number(d.role) || 0;
      if (id === me.id) { me.role = person(id).role; renderPolicy(); }
      attendeeChanged(id);
    },
    'attendee.custom_name_changed': function (d) {
      var id = Number(d.sessionId) >>> 0, a = model.attendees[id];
      if (a && d.customName !== undefined) a.name = String(d.customName);
      attendeeChanged(id);
    },
    'attendee.hold_state_changed': function (d) {
      var id = Number(d.sessionId) >>> 0;
      person(id).hold = !!d.hold;
      attendeeChanged(id);
    },
    // A call being dialled: the number or user it calls, for its row.
    'dialout.joined': function (d) { lists.dialNames[String(d.id)] = String(d.name || ''); dirtyRows = true; },
    'dialout.left': function (d) { delete lists.dialNames[String(d.id)]; delete lists.dialStates[String(d.id)]; },
    'attendee.subconference.enter': function (d) { lists.roomOf[d.sessionId] = Number(d.room); attendeeChanged(d.sessionId); },
    'attendee.subconference.leave': function (d) { delete lists.roomOf[d.sessionId]; attendeeChanged(d.sessionId); },
    // The call: audio on, off or failed, its own mute, hold.
    'call.started': function () {
      call_.state = 'on';
      mic.callMuted = false;
      // A mute chosen before the call had its audio applies now.
      if (mic.muted) mic.callWant = true;
      syncCallMute();
      renderBar();
    },
    'call.start_failed': function () {
      call_.state = 'failed';
      notice(tr('The audio could not start'));
      renderBar();
    },
    'call.stopped': function () { call_.state = 'stopped'; call_.stalled = false; mic.callMuted = false; mic.callAsked = 0; renderBar(); renderSession(); renderTiles(); },
    // The call's voice stopped arriving (the media path went quiet), or
    // flows again.
    'call.audio_flow': function (d) {
      call_.stalled = !d.flowing;
      if (app && app.log) app.log('meeting audio ' + (d.flowing ? 'flows' : 'interrupted'));
      renderSession();
      renderTiles();
    },
    'call.muted': function () {
      if (call_.state === 'none') call_.state = 'on';
      mic.pending = false; callMuteAnswered(true); renderBar(); renderTiles();
    },
    'call.unmuted': function () {
      if (call_.state === 'none') call_.state = 'on';
      mic.pending = false; callMuteAnswered(false); renderBar(); renderTiles();
    },
    'call.mute_failed': function () {
      mic.pending = false;
      // Not asked again by itself: the next click or change asks.
      mic.callAsked = 0;
      mic.callWant = mic.callMuted;
      notice(call_.state === 'on' ? tr('Your microphone could not be switched') : tr('No audio: the call has not started'));
      renderBar();
    },
    'call.media_on_hold': function (d) {
      call_.hold = !!d.onHold;
      if (call_.hold) notice(tr('The call is on hold'));
      renderBar();
      renderSession();
      renderTiles();
    },
    'video.view_started': showView,
    'video.view_restarted': showView,
    'video.view_stopped': function (d) { delete model.video.views[Number(d.source)]; renderVideo(); },
    'video.presenting.changed': function (d) { model.video.mask = Number(d.streams_mask) >>> 0; renderVideo(); },
    'video.presenter.changed': function (d) {
      var s = Number(d.source);
      if (s >= 0 && s < PEERS) sourceOf[s] = Number(d.sessionId) >>> 0;
      renderVideo();
    },
    'video.presenter.changing': function (d) {
      var s = Number(d.source);
      if (s >= 0 && s < PEERS) chainOf[s] = Number(d.sessionId) >>> 0;
      renderVideo();
    },
    'video.start_failed': function () { cameraFailed(tr('The camera could not start')); },
    'video.device_start_failed': function (d) {
      cameraFailed(d.no_picture ? tr('The camera gives no picture') : tr('No camera found'));
    },
    'chat.message_received_from': function (d) {
      var text = String(d.message || '');
      var m = { from: nameOf(d.sessionId), text: text };
      var file = storageFile(text);
      if (file) m.file = file;
      addChat(m, { own: false, privately: Number(d.type) === 0 });
    },
    'chat.message_sent': function (d) {
      var l = lineOf(Number(d.requestId));
      if (l) { l.state = 'sent'; renderDelivery(l); }
    },
    'chat.message_sent_failed': function (d) {
      var l = lineOf(Number(d.requestId));
      if (l) { l.state = 'failed'; renderDelivery(l); }
    }
  };

  function deliver(name, data) {
    UQEvents.each(name, data, function (n, d) {
      var h = handlers[n];
      if (h) h(d || {});
    });
  }
  // The native handlers' events arrive here (UQ.sendEvent, UQ.sendEventSync).
  global.UQ = UQEvents.create({ deliver: deliver });

  function setClipboardSharing(on) {
    model.clipboard = !!on;
    renderClipboard();
    call('setClipboardSharingActive', [model.clipboard]);
    if (app) app.setClipboardSharing(model.clipboard);
  }
  // The switch says its state in its colour and its tooltip.
  function renderClipboard() {
    var c = $('#clipboard');
    c.setAttribute('class', model.clipboard ? 'on' : '');
    c.setAttribute('aria-pressed', model.clipboard ? 'true' : 'false');
    c.setAttribute('title', model.clipboard ? tr('Clipboard shared with the presenter (click to stop)')
                                            : tr('Share your clipboard with the presenter'));
  }

  // ---- the check-connection popup ----
  // The native connection test (the root's test_connection_window behaviour)
  // runs the media-server and bandwidth items; this page checks the online
  // configuration and the web services through the application and posts
  // their results. Items are named by the test's item names.
  var ITEMS = ['online_configuration', 'web_services', 'media_server', 'available_bandwidth'];
  var check = { started: false, run: 0 };
  UQ.eOnlineConfiguration = 0;
  UQ.eWebServices = 1;
  UQ.startTest = function () { return rootCall('startTest'); };
  UQ.stopTest = function () { return rootCall('stopTest'); };
  UQ.postTestConnectionCompleted = function (testType, result) {
    return rootCall('postTestConnectionCompleted', [testType, result]);
  };
  function hosted() {
    try { rootCall('testStandalone'); return true; } catch (e) { return false; }
  }
  function resetItems() {
    for (var i = 0; i < ITEMS.length; ++i) {
      var item = $('#' + ITEMS[i]);
      item.setAttribute('class', 'idle');
      clear(item.querySelector('ul.details'));
    }
  }
  function itemState(d) {
    var item = $('#' + d.item);
    if (!item) return;
    var classes = (item.getAttribute('class') || '').split(' '), kept = [];
    for (var i = 0; i < classes.length; ++i)
      if (classes[i] && classes[i] !== 'idle' && classes[i] !== 'in_progress') kept.push(classes[i]);
    kept.push(String(d.state));
    item.setAttribute('class', kept.join(' '));
  }
  function itemReportLine(d) {
    var item = $('#' + d.item);
    if (!item) return;
    var li = document.createElement('li');
    li.textContent = d.report_line === undefined || d.report_line === null ? '' : String(d.report_line);
    item.querySelector('ul.details').appendChild(li);
  }
  // Without the native side (scripts tried on their own) a fixed sample run.
  function playSample() {
    var sample = [['item.state', { item: 'online_configuration', state: 'success' }],
                  ['item.state', { item: 'web_services', state: 'success' }],
                  ['item.state', { item: 'media_server', state: 'success' }],
                  ['item.report_line', { item: 'available_bandwidth', report_line: 'Latency: 35ms' }],
                  ['item.state', { item: 'available_bandwidth', state: 'success' }],
                  ['complete', {}]];
    for (var i = 0; i < sample.length; ++i) deliver(sample[i][0], sample[i][1]);
  }
  function checkWebServices(run, gateway) {
    var done = function (r) {
      if (!check.started || run !== check.run) return; // dismissed meanwhile
      UQ.postTestConnectionCompleted(UQ.eWebServices,
                                     { success: !!(r && r.success), report: String((r && r.report) || ''),
                                       gateway: gateway });
    };
    if (app && app.checkWebServices) app.checkWebServices(gateway, done);
    else done({ success: false, report: tr('Unable to reach the web services') });
  }
  function showCheckConnection() {
    $('#check-connection').removeAttribute('hidden');
    resetItems();
    $('#check-connection-cancel').textContent = tr('Cancel');
    check.started = true;
    var run = ++check.run;
    if (app && app.uiEvent) app.uiEvent('checkConnection', 'start');
    if (!hosted()) { playSample(); return; }
    UQ.startTest();
    var done = function (r) {
      if (!check.started || run !== check.run) return;
      var gateway = String((r && r.gateway) || '');
      UQ.postTestConnectionCompleted(UQ.eOnlineConfiguration,
                                     { success: !!(r && r.success), gateway: gateway,
                                       report: String((r && r.report) || '') });
      if (r && r.success) checkWebServices(run, gateway);
    };
    if (app && app.checkOnlineConfiguration) app.checkOnlineConfiguration(done);
    else done({ success: false, report: tr('Unable to load the online configuration') });
  }
  function dismissCheckConnection() {
    if (hosted()) UQ.stopTest();
    resetItems();
    check.started = false;
    $('#check-connection').setAttribute('hidden', '');
  }
  handlers['item.state'] = itemState;
  handlers['item.report_line'] = itemReportLine;
  handlers['complete'] = function () { $('#check-connection-cancel').textContent = tr('OK'); };
  var itemNames = { online_configuration: 'Online configuration', web_services: 'Web services',
                    media_server: 'Media server', available_bandwidth: 'Available bandwidth' };
  for (var n = 0; n < ITEMS.length; ++n) $('#' + ITEMS[n]).querySelector('span.name').textContent = tr(itemNames[ITEMS[n]]);
  $('#check-connection-title').textContent = tr('Check connection');
  $('#check-label').textContent = tr('Check connection');
  $('#check').setAttribute('title', tr('Check connection'));
  $('#check').addEventListener('click', function () { showCheckConnection(); return true; });
  $('#check-connection-cancel').addEventListener('click', function () { dismissCheckConnection(); return true; });

  // ---- the shared screen ----
  // Another attendee's screen (source 300) shows fitted and centred in
  // #screen-video from "screenSharing.viewer.started" until
  // "screenSharing.viewer.stopped"; the presenter's cursor is drawn over it
  // from the stream's cursor events. While the presenter lets this attendee
  // direct, the view's pointer, wheel and keys go to the presenter in the
  // shared screen's coordinates. A whiteboard painter's picture (source
  // 500) lies over the same box; presses and releases on it go to the
  // painter (moves come from the platform's pointer watcher, which reads
  // the geometry set here).
  var ss = { shown: false, width: 0, height: 0, area: { x: 0, y: 0, width: 0, height: 0 },
             board: false, boardWidth: 0, boardHeight: 0, control: false, selfId: 0,
             hotX: 0, hotY: 0, cursor: null, pressed: -1, lastDown: null, lastWheel: 0, mods: 0,
             boardActions: 0, streaming: false, lostPresenter: 0, stalled: false };
  // Where a picture of w x h lies in an element's box: as the video
  // element draws it (the whole picture, scaled to fit, centred).
  function fitted(el, w, h) {
    var b = el.box();
    if (!b || !(w > 0) || !(h > 0)) return null;
    var scale = Math.min(b[2] / w, b[3] / h);
    return { box: b, scale: scale, left: (b[2] - w * scale) / 2, top: (b[3] - h * scale) / 2,
             width: w * scale, height: h * scale };
  }
  // A window point over the shown picture, in the shared screen's
  // coordinates; null outside the picture.
  function screenPoint(x, y) {
    var f = fitted($('#screen-video'), ss.width, ss.height);
    if (!f) return null;
    var px = x - f.box[0] - f.left, py = y - f.box[1] - f.top;
    if (px < 0 || py < 0 || px >= f.width || py >= f.height) return null;
    return { x: ss.area.x + Math.floor(px / f.scale), y: ss.area.y + Math.floor(py / f.scale) };
  }
  function renderScreen() {
    // A shared screen replaces the video area while it is shown; so does
    // the presenter's own whiteboard (the own screen never does).
    var on = ss.shown || !!ss.ownBoard;
    if (on) $('#screen').removeAttribute('hidden'); else $('#screen').setAttribute('hidden', '');
    if (on) $('#video').setAttribute('hidden', ''); else $('#video').removeAttribute('hidden');
    if (on && ss.board) $('#screen-board').removeAttribute('hidden');
    else $('#screen-board').setAttribute('hidden', '');
    var c = $('#screen-control');
    if (ss.shown) c.removeAttribute('hidden'); else c.setAttribute('hidden', '');
    c.setAttribute('class', ss.control ? 'on' : '');
    var stalled = $('#screen-stalled');
    stalled.textContent = tr('Shared screen not updating');
    show(stalled, ss.shown && ss.stalled);
    renderCursor();
    layoutBoard();
  }
  // The cursor's picture at its last position, hot spot on the point.
  function renderCursor() {
    var img = $('#screen-cursor'), p = ss.cursor;
    var f = ss.shown && p && img.getAttribute('src') ? fitted($('#screen-video'), ss.width, ss.height) : null;
    if (!f) { img.setAttribute('hidden', ''); return; }
    var x = (p.x - ss.area.x) * f.scale + f.left - ss.hotX, y = (p.y - ss.area.y) * f.scale + f.top - ss.hotY;
    if (x + ss.hotX < f.left || y + ss.hotY < f.top || x + ss.hotX >= f.left + f.width ||
        y + ss.hotY >= f.top + f.height) { img.setAttribute('hidden', ''); return; }
    img.setStyle('left', Math.round(x) + 'px');
    img.setStyle('top', Math.round(y) + 'px');
    img.removeAttribute('hidden');
  }
  var B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  function base64(bytes) {
    var out = '', n = bytes.length, i;
    for (i = 0; i + 2 < n; i += 3) {
      var t = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out += B64.charAt(t >> 18) + B64.charAt((t >> 12) & 63) + B64.charAt((t >> 6) & 63) + B64.charAt(t & 63);
    }
    if (n - i === 1) {
      var a = bytes[i] << 16;
      out += B64.charAt(a >> 18) + B64.charAt((a >> 12) & 63) + '==';
    } else if (n - i === 2) {
      var b = (bytes[i] << 16) | (bytes[i + 1] << 8);
      out += B64.charAt(b >> 18) + B64.charAt((b >> 12) & 63) + B64.charAt((b >> 6) & 63) + '=';
    }
    return out;
  }
  // The whiteboard's geometry for the handler: the picture's rectangle on
  // the screen, its scale, no scroll, and the shown area's corner on the
  // presenter's screen.
  function layoutBoard() {
    if (!(ss.shown || ss.ownBoard) || !ss.board) return;
    var el = $('#screen-board'), under = $('#screen-video').box();
    // Exactly over the shared screen's element (a percentage width of an
    // absolute box is not the container's here).
    if (under) {
      el.setStyle('width', under[2] + 'px');
      el.setStyle('height', under[3] + 'px');
    }
    var f = fitted(el, ss.boardWidth || ss.width, ss.boardHeight || ss.height), r = el.rootBox();
    if (!f || !r) return;
    var x1 = Math.round(r[0] + f.left), y1 = Math.round(r[1] + f.top);
    call('setWhiteboardScreenRect', [{ x1: x1, y1: y1, x2: x1 + Math.round(f.width) - 1,
                                       y2: y1 + Math.round(f.height) - 1 }]);
    call('setWhiteboardScale', [f.scale]);
    call('setWhiteboardOffset', [{ x: 0, y: 0 }]);
    call('setWhiteboardScreenOffset', [{ x: ss.area.x, y: ss.area.y }]);
  }
  function boardPress(action, e) {
    // A viewer draws once the presenter lets the others draw.
    if (!ss.board || ss.noDraw) return false;
    layoutBoard();
    var el = $('#screen-board');
    var f = fitted(el, ss.boardWidth || ss.width, ss.boardHeight || ss.height);
    if (!f) return false;
    call('whiteboardMouseData', [{ action: action, x: Math.round(e.data.x - f.box[0] - f.left),
                                   y: Math.round(e.data.y - f.box[1] - f.top) }]);
    ++ss.boardActions;
    return true;
  }
  // GDK's buttons (1 main, 2 middle, 3 secondary) as the presenter reads them.
  function buttonOf(b) { return b === 3 ? 1 : (b === 2 ? 2 : 0); }
  function sendPointer(type, e) {
    if (!ss.control || ss.board) return false;
    var p = screenPoint(e.data.x, e.data.y);
    if (!p) return false;
    var button = type === 1 || type === 2 ? buttonOf(e.data.button | 0) : (ss.pressed >= 0 ? ss.pressed : 0);
    var clicks = 0;
    if (type === 1) {
      var now = Date.now(), last = ss.lastDown;
      clicks = last && now - last.t < 400 && last.button === button &&
               Math.abs(last.x - p.x) < 4 && Math.abs(last.y - p.y) < 4 ? 2 : 1;
      ss.lastDown = { t: now, button: button, x: p.x, y: p.y };
      ss.pressed = button;
    } else if (type === 2) {
      clicks = 1;
      ss.pressed = -1;
    }
    call('directorMouseData', [{ type: type, button: button, clicks: clicks, x: p.x, y: p.y,
                                 modifiers: ss.mods }]);
    return true;
  }
  var SHORTCUTS = { 97: 1, 102: 1, 122: 1, 120: 1, 99: 1, 118: 1, 65: 1, 70: 1, 90: 1, 88: 1, 67: 1, 86: 1 };
  function keyMods(d) {
    var m = (d.shiftKey ? 0x01 : 0) | (d.ctrlKey ? 0x02 : 0) | (d.metaKey ? 0x04 : 0) | (d.altKey ? 0x08 : 0);
    if ((d.ctrlKey || d.metaKey) && SHORTCUTS[d.keyCode | 0]) m |= 0x10;
    return m;
  }
  function sendKey(down, e) {
    var d = e.data || {};
    ss.mods = keyMods(d);
    if (!ss.control || !ss.shown) return false;
    call('directorKeyboardData', [{ characters: down && d.charCode ? d.charCode | 0 : '', keydown: down,
                                    modifiers: ss.mods, keycode: d.keyCode | 0 }]);
    return true;
  }
  function setControl(on) { ss.control = !!on; ss.pressed = -1; renderScreen(); }
  function showScreen(d) {
    ss.shown = true;
    ss.width = Number(d.width) || 0;
    ss.height = Number(d.height) || 0;
    renderScreen();
  }
  // Joined, the window receives shared screens; a stream that starts is
  // shown through source 300 (the handler restarts it when the own sharing
  // starts). It receives the others' video too, with the own camera off.
  handlers['session.started'] = (function (started) {
    return function (d) {
      ss.selfId = Number(d.sessionId) >>> 0;
      started(d);
      call('enableScreenSharingStream');
      call('enableVideo');
      call('enableVideoPeersStreams');
    };
  })(handlers['session.started']);
  // A shared screen whose stream stops while its presenter still presents
  // (the meeting ended no broadcast) means the presenter's link is lost: the
  // presenter is still in the meeting, and its row says it is reconnecting
  // until its stream starts again or its broadcast or session ends. A
  // broadcast's own end may come a moment after its stream's, so the stop
  // is judged after a grace period.
  var RECONNECT_GRACE_MS = 1500;
  function setReconnecting(id, on) {
    if (!!reconnecting[id] === on) return;
    if (on) reconnecting[id] = true; else delete reconnecting[id];
    attendeeChanged(id);
  }
  function presenterId() { return (Number(call('getPresenterId')) || 0) >>> 0; }
  function checkReconnecting() {
    var p = presenterId();
    for (var id in reconnecting)
      if (reconnecting.hasOwnProperty(id) && Number(id) !== p) setReconnecting(Number(id), false);
    if (ss.streaming || !ss.lostPresenter || p !== ss.lostPresenter) return;
    setReconnecting(p, true);
  }
  // The shown screen's data stopped arriving (its picture is old) or flow
  // again; a stream that starts or stops ends the mark.
  function setScreenStalled(on) {
    if (ss.stalled === on) return;
    ss.stalled = on;
    if (app && app.log) app.log('meeting shared screen ' + (on ? 'stalled' : 'flows'));
    renderScreen();
  }
  handlers['screenSharing.data_flow'] = function (d) { setScreenStalled(!d.flowing); };
  handlers['screenSharing.stream_started'] = function () {
    setScreenStalled(false);
    ss.streaming = true;
    ss.lostPresenter = 0;
    for (var id in reconnecting)
      if (reconnecting.hasOwnProperty(id)) setReconnecting(Number(id), false);
    call('startScreenSharingStream');
  };
  handlers['screenSharing.stream_stopped'] = function () {
    setScreenStalled(false);
    ss.streaming = false;
    var p = presenterId();
    ss.lostPresenter = p && p !== ss.selfId ? p : 0;
    if (ss.lostPresenter) setTimeout(checkReconnecting, RECONNECT_GRACE_MS);
    call('stopScreenSharingStream');
  };
  handlers['screenSharing.viewer.started'] = showScreen;
  handlers['screenSharing.viewer.restarted'] = showScreen;
  handlers['screenSharing.viewer.area'] = function (d) {
    var a = d.area || {};
    ss.area = { x: Number(a.x) || 0, y: Number(a.y) || 0, width: Number(a.width) || 0, height: Number(a.height) || 0 };
    renderScreen();
  };
  handlers['screenSharing.viewer.stopped'] = function () {
    ss.shown = false;
    ss.cursor = null;
    setControl(false);
  };
  handlers['screenSharing.director_promote'] = function (d) {
    setControl(ss.selfId !== 0 && (Number(d.toWhom) >>> 0) === ss.selfId);
  };
  // The control ends by the director's own release or the presenter's
  // refusal or end: keys and the pointer stay here again.
  handlers['screenSharing.director_promote_status'] = function (d) {
    var status = Number(d.status);
    if ((status === 3 || status === 4) && (Number(d.toWhom) >>> 0) === ss.selfId) setControl(false);
  };
  handlers['screenSharing.presenter_take_control'] = function () { setControl(false); };
  handlers['screenSharing.revoked'] = function () { setControl(false); };
  handlers['screenSharing.ended'] = function () { setControl(false); };
  handlers['whiteboard.painter-ready'] = function (d) {
    ss.board = !!d.ready;
    ss.boardWidth = ss.boardHeight = 0;
    if (ss.board) call('setWhiteboardTool', [{ tool: 'pen', color: 0xD01010 }]);
    renderScreen();
  };
  handlers['whiteboard.stream.restarted'] = function (d) {
    ss.boardWidth = Number(d.width) || 0;
    ss.boardHeight = Number(d.height) || 0;
    layoutBoard();
  };
  var screenView = $('#screen');
  var screenVideo = $('#screen-video');
  screenVideo.on('cursorposition', function (e) {
    var list = e.data;
    if (!list || !list.length) return true;
    var last = list[list.length - 1];
    ss.cursor = { x: last.x | 0, y: last.y | 0 };
    renderCursor();
    return true;
  });
  screenVideo.on('cursorimage', function (e) {
    var d = e.data || {};
    if (!d.image || !d.image.length) return true;
    ss.hotX = d.hotSpotX | 0;
    ss.hotY = d.hotSpotY | 0;
    $('#screen-cursor').setAttribute('src', 'data:image/png;base64,' + base64(d.image));
    renderCursor();
    return true;
  });
  var board = $('#screen-board');
  board.on('mousedown', function (e) { return boardPress(1, e); });
  board.on('mouseup', function (e) { return boardPress(2, e); });
  screenView.on('mousedown', function (e) { return sendPointer(1, e); });
  screenView.on('mouseup', function (e) { return sendPointer(2, e); });
  screenView.on('mousemove', function (e) { return sendPointer(ss.pressed >= 0 ? 3 : 0, e); });
  screenView.on('wheel', function (e) {
    var dy = Number(e.data.deltaY) || 0, now = Date.now();
    if (!ss.control || ss.board || dy === 0 || !screenPoint(e.data.x, e.data.y)) return false;
    if (now - ss.lastWheel < 10) return true;
    ss.lastWheel = now;
    // A turn away from the user (up) is the positive one.
    call('directorScrollWheelData', [{ deltaX: 0, deltaY: dy < 0 ? 1 : -1, modifiers: ss.mods }]);
    return true;
  });
  root.on('keydown', function (e) { return sendKey(true, e); });
  root.on('keyup', function (e) { return sendKey(false, e); });
  $('#screen-control-label').textContent = tr('Request control');
  $('#screen-control').setAttribute('title', tr('Request control'));
  $('#screen-control').addEventListener('click', function () {
    var presenter = call('getPresenterId');
    // While controlling, the click lets go (MeetingControl.js tells the
    // presenter): from now on the keys are this window's again.
    if (ss.control) setControl(false);
    else if (presenter) call('directorRequest', [presenter]);
    return true;
  });


  // ---- leaving ----
  // Leave ends the session at once. The title bar's close button and
  // Ctrl+W ask first while a session runs: the window goes only by leaving,
  // never with a live microphone behind it.
  var leaving = { left: false, asked: false, before: null };
  function leaveNow() {
    if (leaving.left) return true;
    leaving.left = true;
    closeQuestion();
    if (app) app.leave();
    else try { root.native().stopMeetingSession(); } catch (e) { /* not hosted */ }
    return true;
  }
  function askToLeave() {
    if (!live() || leaving.left) return false;
    if (leaving.asked) return true;
    leaving.asked = true;
    leaving.before = null;
    $('#leave-text').textContent = tr('Leave the meeting?');
    $('#leave-detail').textContent = tr('Your microphone and camera go off and the others see you leave.');
    $('#leave-confirm').textContent = tr('Leave');
    $('#leave-stay').textContent = tr('Stay');
    show($('#leave-question'), true);
    $('#leave-stay').focus();
    return true;
  }
  function closeQuestion() {
    if (!leaving.asked) return false;
    leaving.asked = false;
    show($('#leave-question'), false);
    $('#leave-stay').blur();
    return true;
  }
  // The window's close request (the title bar's button): true keeps the
  // window and asks; false lets it close (no session runs).
  function closeRequested() {
    if (askToLeave()) return true;
    if (!leaving.left && app && app.closed) app.closed();
    return false;
  }

  // ---- keyboard ----
  var KEY = { Tab: 0xff09, Enter: 0xff0d, KPEnter: 0xff8d, Escape: 0xff1b, Up: 0xff52, Down: 0xff54,
              Home: 0xff50, End: 0xff57, PageUp: 0xff55, PageDown: 0xff56, Menu: 0xff67, F10: 0xffc7,
              Space: 0x20 };
  var attendeeList = $('#attendee-list');
  function letter(d, c) { return (d.keyCode | 0) === c.charCodeAt(0) || (d.keyCode | 0) === c.toUpperCase().charCodeAt(0); }
  root.on('keydown', function (e) {
    var d = e.data || {};
    if (d.ctrlKey && !d.altKey) {
      if (letter(d, 'd')) { toggleMicrophone(); return true; }
      if (letter(d, 'e')) { setCamera(camera.state === 'off'); return true; }
      if (letter(d, 'w')) { if (!askToLeave()) view.close(); return true; }
    }
    if ((d.keyCode | 0) === KEY.Escape) {
      if (closeRowMenu() || closeQuestion()) return true;
      for (var h = 0; h < hooks.escape.length; ++h) if (hooks.escape[h]()) return true;
      if (check.started) { dismissCheckConnection(); return true; }
    }
    if (listFocused && menuFor === null && !d.ctrlKey && !d.altKey) return listKey(d);
    return false;
  });
  // Keys reach the focused element and bubble up here; the list takes the
  // arrows, Enter and the menu key while it has the focus.
  var listFocused = false;
  attendeeList.addEventListener('focus', function () { listFocused = true; return false; });
  attendeeList.addEventListener('blur', function () { listFocused = false; return false; });
  function listKey(d) {
    var k = d.keyCode | 0, page = Math.max(1, Math.floor(attendeeList.clientHeight / ROW_H) - 1);
    var at = lists.selected < 0 ? 0 : lists.selected;
    if (k === KEY.Down) selectRow(lists.selected < 0 ? 0 : at + 1);
    else if (k === KEY.Up) selectRow(at - 1);
    else if (k === KEY.PageDown) selectRow(at + page);
    else if (k === KEY.PageUp) selectRow(at - page);
    else if (k === KEY.Home) selectRow(0);
    else if (k === KEY.End) selectRow(rowCount() - 1);
    else if (k === KEY.Enter || k === KEY.KPEnter || k === KEY.Menu || (k === KEY.F10 && d.shiftKey))
      return lists.selected >= 0 && openRowMenu(lists.selected);
    else return false;
    return true;
  }
  function rowIndexAt(y) {
    var b = attendeeList.box();
    return Math.floor((y - b[1] + attendeeList.scrollTop) / ROW_H) - (lists.native ? 0 : 0);
  }
  attendeeList.addEventListener('click', function (e) {
    // The space bar on the focused list: the selected row's menu.
    if (!e.data || e.data.keyboard) return lists.selected >= 0 && openRowMenu(lists.selected);
    var i = rowIndexAt(e.data.y);
    if (i >= 0 && i < rowCount()) selectRow(i);
    return false;
  });
  attendeeList.addEventListener('contextmenu', function (e) {
    var i = rowIndexAt(e.data.y);
    if (i < 0 || i >= rowCount()) return false;
    selectRow(i);
    return openRowMenu(i, e.data.x, e.data.y);
  });
  $('#menu-mute').addEventListener('click', function () {
    var id = menuFor, p = people[id] || {};
    closeRowMenu();
    if (id !== null) muteAttendee(id, !p.mute);
    return true;
  });
  $('#menu-private').addEventListener('click', function () {
    var id = menuFor;
    closeRowMenu();
    if (id !== null && id !== me.id) chooseRecipient(id);
    return true;
  });
  // The filter narrows the native list by name.
  $('#attendee-filter').addEventListener('input', function () {
    lists.filter = String($('#attendee-filter').value);
    call('attlistSetFilter', [lists.filter]);
    lists.selected = -1;
    scrollAttendees(0);
    return false;
  });

  // ---- the bar's and panels' controls ----
  $('#mic').addEventListener('click', function () { toggleMicrophone(); return true; });
  $('#camera').addEventListener('click', function () { setCamera(camera.state === 'off'); return true; });
  $('#layout').addEventListener('click', function () {
    setLayout(model.video.layout === 'gallery' ? 'sidebar' : 'gallery'); return true; });
  $('#show-attendees').addEventListener('click', function () { setPanel('attendees', !panels.attendees); return true; });
  $('#show-chat').addEventListener('click', function () { setPanel('chat', !panels.chat); return true; });
  $('#attendees-fold').addEventListener('click', function () { setPanel('attendees', false); return true; });
  $('#chat-fold').addEventListener('click', function () { setPanel('chat', false); return true; });
  $('#attendees-fold').textContent = '\u2715';
  $('#attendees-fold').setAttribute('title', tr('Hide the attendees'));
  $('#chat-fold').textContent = '\u2715';
  $('#chat-fold').setAttribute('title', tr('Hide the chat'));
  $('#clipboard-label').textContent = tr('meeting.clipboard');
  renderClipboard();
  $('#clipboard').addEventListener('click', function () {
    setClipboardSharing(!model.clipboard);
    notice(model.clipboard ? tr('Clipboard sharing on') : tr('Clipboard sharing off'));
    return true;
  });
  $('#leave-label').textContent = tr('meeting.leave');
  $('#leave').setAttribute('title', tr('Leave the meeting'));
  $('#leave').addEventListener('click', function () { return leaveNow(); });
  $('#leave-confirm').addEventListener('click', function () { return leaveNow(); });
  $('#leave-stay').addEventListener('click', function () { closeQuestion(); return true; });
  $('#attendee-filter').setAttribute('placeholder', tr('Find an attendee'));
  $('#chat-title').textContent = tr('meeting.chat');
  $('#chat-to-label').textContent = tr('To:');
  $('#chat-input').addEventListener('keydown', function (e) {
    var d = e.data || {}, k = d.keyCode | 0;
    // Enter sends, Shift+Enter breaks the line.
    if ((k === KEY.Enter || k === KEY.KPEnter) && !d.shiftKey && !d.ctrlKey && !d.altKey) return sendChat();
    return false;
  });
  $('#chat-input').addEventListener('submit', function () { return sendChat(); });
  $('#chat-to').addEventListener('change', function () { renderPolicy(); return true; });
  $('#chat-to').addEventListener('focus', function () { if (recipientsDue) redraw(true); return false; });
  $('#chat-list').addEventListener('scroll', function () {
    if (unseen && chatAtEnd()) { unseen = 0; renderNewMark(); }
    return false;
  });
  $('#chat-new').addEventListener('click', function () { toEnd(); return true; });

  // The application's events for this window: the tray's In-meeting
  // Commands and the preferences' shortcuts act as the bar does.
  function command(what) {
    if (what === 'mute') return setMicrophone(true);
    if (what === 'unmute') return setMicrophone(false);
    if (what === 'toggle_mute' || what === 'mute_shortcut') return toggleMicrophone();
    if (what === 'camera' || what === 'toggle_camera') { setCamera(camera.state === 'off'); return true; }
    if (what === 'leave') return leaveNow();
    return false;
  }
  // The tray's hot keys arrive by their ids in its shortcut table: 153
  // "Change Mute State" (the in-meeting command and the preferences' mute
  // shortcut share it), 162 "Show Attendee List", 163 "Show Chat".
  function shortcut(data) {
    var id = Number(data && data.id) | 0;
    if (id === 153 || (data && String(data.name) === 'mute')) return toggleMicrophone();
    if (id === 162) { setPanel('attendees', true); return true; }
    if (id === 163) {
      setPanel('chat', true);
      try { $('#chat-input').focus(); } catch (e) { /* not shown */ }
      return true;
    }
    return false;
  }
  // A lost meeting is joined again by the user's click.
  $('#rejoin').addEventListener('click', function () {
    var started = false;
    try { started = !!(app && app.rejoin && app.rejoin()); } catch (e) { started = false; }
    conn.application(started ? 'reconnecting' : 'lost');
    if (!started) notice(tr('The meeting could not be joined'));
    connectionChanged();
    return true;
  });
  // The application's events for this window.
  function fromApplication(name, data) {
    if (name === 'meeting.command') command(String((data && data.command) || ''));
    else if (name === 'meeting.connection') {
      conn.application(String((data && data.state) || ''));
      connectionChanged();
    } else if (name === 'shortcut') shortcut(data);
    // The application's own way to the statistics (IAppUI's
    // showVideoStatistics), beside More's item.
    else if (name === 'video_statistics') { if (global.meeting.stats) global.meeting.stats.open(); }
    // Reactions reach the application's scripts, which pass them on.
    else if (name === 'attendee.reaction.changed') deliver(name, data || {});
  }
  if (app && app.listen) app.listen(fromApplication);

  // ---- polling the native lists ----
  // Both lists answer "updated" only when something changed or the request
  // did, so a poll of an unchanged page costs next to nothing.
  function pollAttendees(force) {
    var a;
    try {
      a = root.attlistGetUpdatesPresence({ showAll: true, offset: lists.offset, limit: PAGE,
                                           ignoreUpdates: !!force,
                                           sizeLimits: { maxList1Size: Math.floor(attendeeList.clientHeight / ROW_H) + 1 } });
    } catch (e) { return; }
    if (!a || !a.updated || !a.list) return;
    lists.native = true;
    lists.total = Number(a.total) || Number(a.list.total) || 0;
    lists.listTotal = Number(a.list.total) || 0;
    lists.first = Number(a.list.offset) || 0;
    lists.offset = lists.first;
    lists.ids = [];
    lists.volumes = {};
    var items = a.list.items || [], dial = 0;
    for (var i = 0; i < items.length; ++i) {
      lists.ids.push(items[i].id);
      if (typeof items[i].id === 'string') ++dial, lists.dialStates[items[i].id] = Number(items[i].dialout_state) || 0;
      else lists.volumes[items[i].id] = Number(items[i].volume);
    }
    // The dial-outs follow the attendees: counted once the page reaches the end.
    if (lists.first + items.length >= lists.listTotal) lists.dialouts = dial;
    renderAttendees();
    renderTiles();
  }
  function pollRooms(force) {
    if (!lists.rooms) {
      try { lists.rooms = root.roomsStartList(); } catch (e) { return; }
      if (!lists.rooms) return;
    }
    var a = lists.rooms.getUpdates({ offset: lists.roomOffset, limit: ROOM_PAGE, ignoreUpdates: !!force });
    if (!a || !a.updated || !a.list) return;
    lists.roomTotal = Number(a.list.total) || 0;
    lists.roomFirst = Number(a.list.offset) || 0;
    lists.roomOffset = lists.roomFirst;
    lists.roomRows = a.list.items || [];
    renderRooms();
  }
  function pollSpeaker() {
    var s = call('getActiveSpeaker');
    var id = s && Number(s.level) > 0 ? Number(s.sessionId) >>> 0 : 0;
    if (id !== speakerId) { speakerId = id; renderTiles(); }
  }
  var ticks = 0;
  function poll() {
    redraw();
    followStage();
    pollAttendees(false);
    pollRooms(false);
    pollSpeaker();
    // A reconnecting presenter whose broadcast ended is no longer waited for.
    for (var id in reconnecting) {
      if (reconnecting.hasOwnProperty(id)) { checkReconnecting(); break; }
    }
    if (++ticks % 5 === 0) { checkDeliveries(); checkCamera(); syncCallMute(); renderTime(); }
    for (var h = 0; h < hooks.poll.length; ++h) hooks.poll[h]();
    setTimeout(poll, POLL_MS);
  }
  // Scrolling moves the page's offset; the native list keeps it in range
  // (past the end it answers the last page). The page's first row is the
  // view's top row.
  function scrollAttendees(offset) {
    lists.offset = Math.max(0, Math.floor(Number(offset) || 0));
    pollAttendees(false);
    if (lists.native) attendeeList.scrollTop = lists.first * ROW_H;
  }
  function scrollRooms(offset) {
    lists.roomOffset = Math.max(0, Math.floor(Number(offset) || 0));
    pollRooms(false);
  }
  function wheelRows(e) { var d = e && e.data ? Number(e.data.deltaY) || 0 : 0; return d > 0 ? 3 : d < 0 ? -3 : 0; }
  attendeeList.addEventListener('wheel', function (e) {
    if (!lists.native) return false;
    scrollAttendees(lists.first + wheelRows(e)); return true; });
  // A scroll while the rows' height changed is the engine keeping the end
  // of a growing list in view: the page stays where it was. Otherwise the
  // user moved the list and the page follows.
  var listHeight = 0;
  attendeeList.addEventListener('scroll', function () {
    if (!lists.native) return false;
    if (attendeeList.scrollHeight !== listHeight) {
      listHeight = attendeeList.scrollHeight;
      attendeeList.scrollTop = lists.first * ROW_H;
      return false;
    }
    var top = Math.floor(attendeeList.scrollTop / ROW_H);
    if (top !== lists.first) {
      lists.offset = Math.max(0, top);
      pollAttendees(false);
    }
    return false;
  });
  $('#rooms-list').addEventListener('wheel', function (e) {
    scrollRooms(lists.roomFirst + wheelRows(e)); return true; });
  function toggleRoom(number) {
    if (!lists.rooms) return false;
    var r = lists.rooms.toggleRoom(Number(number));
    pollRooms(false);
    return r;
  }
  // The host moves an attendee into a room (the bridge confirms it).
  function moveToRoom(id, room) {
    try { root.enterSubconferenceAttendee(Number(id), Number(room)); return true; } catch (e) { return false; }
  }
  $('#rooms-title').textContent = tr('meeting.rooms');

  buildTiles();
  renderBar();
  renderVideo();
  renderSession();
  renderAttendees();
  renderRecipients();
  view.show();
  try { root.mainWindowShown(); } catch (e) { /* not hosted */ }
  poll();
  // What the window's other parts (sharing, the hand-over of presenting)
  // build on: the window's helpers, its handlers' table (a part's handler
  // runs after the window's own) and the places it hooks into.
  var parts = {
    tr: tr, call: call, notice: notice, endNotice: endNotice, show: show, make: make, add: add, clear: clear, icon: icon,
    img: img, me: me, nameOf: nameOf, isHost: isHost, live: live, presenterId: presenterId, fitNames: fitNames,
    attendeeOfSource: attendeeOfSource,
    screen: ss, renderScreen: renderScreen, closeRowMenu: closeRowMenu, hooks: hooks,
    app: app, person: function (id) { return people[id]; }, attendees: function () { return model.order; },
    changed: attendeeChanged, dialState: function (id) { return lists.dialStates[id]; },
    rooms: function () { return lists.rooms; }, roomRows: function () { return lists.roomRows; },
    pollRooms: function () { pollRooms(true); }, roomOf: function (id) { return lists.roomOf[id]; },
    now: function () { return clock(); },
    menuFor: function () { return menuFor; },
    // A row menu item's click: the menu closes, then fn(the row's id).
    fromMenu: function (fn) {
      return function () {
        var id = menuFor;
        closeRowMenu();
        if (id !== null) fn(id);
        return true;
      };
    },
    on: function (name, fn) {
      var before = handlers[name];
      handlers[name] = before ? function (d) { before(d); fn(d); } : fn;
    } };
  global.meeting = {
    model: model, parts: parts, setClipboardSharing: setClipboardSharing,
    deliver: function (name, data) { deliver(name, data); redraw(true); },
    fromApplication: function (name, data) { fromApplication(name, data); redraw(true); },
    setCamera: setCamera, setLayout: setLayout, setMicrophone: setMicrophone,
    toggleMicrophone: toggleMicrophone, setPanel: setPanel, command: command, shortcut: shortcut,
    leave: leaveNow, closeRequested: closeRequested, askToLeave: askToLeave,
    // Time-bound rules tried at once: the clock is replaced, then checked.
    setClock: function (fn) { clock = fn; return true; },
    check: function () {
      checkDeliveries(); checkCamera(); syncCallMute(); renderTime();
      for (var h = 0; h < hooks.poll.length; ++h) hooks.poll[h]();
      return true;
    },
    screen: { state: ss, point: screenPoint, layoutBoard: layoutBoard },
    checkConnection: { show: showCheckConnection, dismiss: dismissCheckConnection, state: check },
    json: function () { return JSON.stringify(model); },
    // What the window shows, for the tray's commands and for tests.
    state: function () {
      var own = [];
      for (var i = 0; i < lines.length; ++i)
        if (lines[i].own) own.push({ text: lines[i].text, state: lines[i].state, to: lines[i].to || 0 });
      var o = { mic: micState(), muted: micState() !== 'on', callMuted: mic.callMuted,
                              selfMuted: mic.muted, call: call_.state, hold: call_.hold,
                              camera: camera.state, layout: model.video.layout, notice: noticeText,
                              session: model.state, reason: header.reason, me: me.id, role: me.role,
                              connection: conn.state(), audio: mediaStalled() ? 'interrupted' : 'flowing',
                              recording: header.recording, locked: header.locked, asked: leaving.asked,
                              left: leaving.left, panels: panels, selected: lists.selected,
                              menu: menuFor, unseen: unseen, own: own, recipient: recipient(),
                              policy: $('#chat-policy').textContent, tiles: shownSources(),
                              share: hooks.state.share ? hooks.state.share() : null,
                              host: hooks.state.host ? hooks.state.host() : null,
                              control: hooks.state.control ? hooks.state.control() : null };
      // The other parts' states under their own names.
      for (var k in hooks.state) if (hooks.state.hasOwnProperty(k) && !o.hasOwnProperty(k)) o[k] = hooks.state[k]();
      return JSON.stringify(o);
    },
    chat: { send: sendChat, choose: chooseRecipient, toEnd: toEnd, atEnd: chatAtEnd },
    rows: { select: selectRow, menu: openRowMenu, closeMenu: closeRowMenu },
    lists: { scrollAttendees: scrollAttendees, scrollRooms: scrollRooms, toggleRoom: toggleRoom,
             moveToRoom: moveToRoom, poll: function () { pollAttendees(true); pollRooms(true); },
             json: function () {
               return JSON.stringify({ native: lists.native, total: lists.total, first: lists.first,
                                       ids: lists.ids, roomTotal: lists.roomTotal,
                                       roomFirst: lists.roomFirst, roomRows: lists.roomRows,
                                       roomOf: lists.roomOf, dialouts: lists.dialouts });
             } } };
  global.ready = true;
})(this);
