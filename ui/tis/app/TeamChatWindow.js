// The team chat window: the signed-in user's status and the chat link, the
// recent chats (favourites first), one conversation with its history,
// compose, reply, edit, delete, reactions, files and calls, search in the
// chat, the members of a group, and the contacts (directory, phone
// contacts, blocked). Everything goes through the tray's presence handler:
// calls through the window's bridge (app.presence(name, args)), events
// relayed by the tray document (app.listen). ES5 only.
(function (global) {
  'use strict';
  try { main(global); } catch (e) { global.teamchatError = String(e.stack || e); throw e; }
})(this);
function main(global) {
  'use strict';
  var app = view.parameters && view.parameters.app;
  var STATUS = { 0: 'Offline', 1: 'Available', 2: 'Available', 3: 'Away', 4: 'Not available', 5: 'Busy', 6: 'Invisible' };
  var LINK = { 0: 'Not connected', 1: 'Connecting…', 2: 'Connecting…', 3: 'Signing in…', 4: 'Loading contacts…', 5: 'Connected' };
  var REACTIONS = ['1f44d', '2764', '1f602', '1f62e'];
  // The reactions' names as the desktop's fonts surely draw them.
  var FACES = { '1f44d': '+1', '2764': '\u2665', '1f602': 'haha', '1f62e': 'wow' };
  function face(code) { return FACES[code] || code; }
  var PAGE = 30;
  // How long a line may stay unconfirmed before it shows as not sent.
  var settings = { sendTimeoutMs: 15000, offlineSendTimeoutMs: 1500 };

  var model = {
    link: { state: 0, reason: '', error: null },
    me: { jid: '', name: '', code: 1, text: '' },
    users: {},       // user jid -> user object
    chats: {},       // chat jid -> talk object
    last: {},        // chat jid -> newest message object
    open: '',        // the open chat's jid
    lines: {},       // chat jid -> the conversation's store (ConversationView)
    typing: {},      // chat jid -> { user jid: name }
    seen: {},        // chat jid -> { user jid: mrs val }
    calls: {},       // chat jid -> call object (ringing or current)
    invitation: null,
    transfers: {},   // transfer id -> { jid, timestamp, progress, total, kind, path }
    reply: null,     // { timestamp, text, name }
    editing: null,   // timestamp of the line being edited
    search: '',
    tab: 'chats',
    contacts: { found: [], phone: [], blocked: [] },
    marked: {},      // chat jid -> the newest stamp marked read
    previews: {},    // chat jid -> when its row asked for its newest line
    previewLoaded: {} // chat jid -> true once that line came from the service
  };

  function P(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    if (!app) return undefined;
    try { return app.presence(name, args); } catch (e) { notice(String(e.message || e)); return undefined; }
  }
  function tr(key) { return app && app.tr ? app.tr(key) : key; }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.setAttribute('class', cls);
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  // An action in a row: a link, so that Tab reaches it and Enter runs it.
  function action(cls, text) {
    var a = el('a', cls, text);
    a.setAttribute('href', '#');
    return a;
  }
  function clear(e) { var c = e.children; for (var i = 0; i < c.length; ++i) c[i].remove(); }
  function on(id, name, fn) { $('#' + id).addEventListener(name, fn); }
  function click(id, fn) { on(id, 'click', function (evt) { fn(evt); return true; }); }
  function hasClass(e, c) { return (' ' + (e.getAttribute('class') || '') + ' ').indexOf(' ' + c + ' ') >= 0; }
  function setClass(e, c, yes) {
    var list = (e.getAttribute('class') || '').split(' '), out = [];
    for (var i = 0; i < list.length; ++i) if (list[i] && list[i] !== c) out.push(list[i]);
    if (yes) out.push(c);
    e.setAttribute('class', out.join(' '));
  }
  var noticeTimer = 0;
  // The notice takes the header's free middle, between the own status and
  // the link's state, so that it hides no control; where the window is too
  // narrow for it there, the foot of the conversation above the compose
  // row (the list's foot while the list alone shows).
  var NOTICE_MIN = 160;
  function placeNotice(n) {
    var hb = $('#header').box(), sb = $('#status-button').box(), lb = $('#link').box();
    if (!hb || !sb || !lb) return;
    // (Boxes are content boxes: the button's padding lies beyond it.)
    var left = sb[0] + sb[2] + 22, right = lb[0] - 12;
    if (right - left >= NOTICE_MIN) {
      n.setStyle('left', left + 'px');
      n.setStyle('top', hb[1] + Math.max(0, Math.floor((hb[3] - 28) / 2)) + 'px');
      n.setStyle('max-width', (right - left - 24) + 'px');
      return;
    }
    var convShown = $('#conv').box(), side = $('#side').box();
    var area = convShown && convShown[2] > 0 ? convShown : side;
    var foot = $('#compose').box();
    var bottom = convShown && convShown[2] > 0 && foot && foot[3] > 0 ? foot[1] - 26 : area[1] + area[3];
    n.setStyle('left', area[0] + 10 + 'px');
    n.setStyle('top', Math.max(hb[1] + hb[3], bottom - 34) + 'px');
    n.setStyle('max-width', Math.max(NOTICE_MIN, area[2] - 44) + 'px');
  }
  function notice(text) {
    var n = $('#notice');
    n.textContent = text;
    n.setAttribute('title', text);
    placeNotice(n);
    setClass(n, 'on', true);
    if (noticeTimer) clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () { setClass(n, 'on', false); noticeTimer = 0; }, 4000);
  }

  // 20-digit stamps: seconds in the upper half.
  function seconds(m) { return m && m.seconds ? Number(m.seconds) : 0; }
  var timeText = ConversationView.timeText;
  function userName(jid) {
    var u = model.users[jid];
    if (jid && jid === model.me.jid) return model.me.name || tr('Me');
    return u && u.name ? u.name : (jid ? 'User ' + jid : '');
  }
  function statusOf(jid) {
    if (jid === model.me.jid) return model.me.code;
    var u = model.users[jid];
    return u ? (u.online_status | 0) : 0;
  }
  function dot(e, code) { e.setAttribute('class', 'dot s' + (code | 0)); }

  var fillText = ConversationView.fillText;

  // --- header ---------------------------------------------------------
  function renderHeader() {
    $('#me-name').textContent = model.me.name || tr('Team Chat');
    dot($('#me-dot'), model.link.state === 5 ? model.me.code : 0);
    $('#me-status').textContent = tr(STATUS[model.me.code] || 'Available') + (model.me.text ? ' – ' + model.me.text : '');
    var l = model.link, text;
    var down = l.state === 0;
    if (down) {
      var why = l.reason || (l.error ? (l.error.errInfo || l.error.opInfo || ('error ' + l.error.errCode)) : '');
      text = tr('Not connected') + (why ? ': ' + why : '');
    } else {
      text = tr(LINK[l.state] || 'Connecting…');
    }
    $('#link-state').textContent = text;
    setClass($('#link'), 'down', down);
  }

  // --- chat list ------------------------------------------------------
  function chatOrder() {
    var list = [];
    for (var jid in model.chats) if (model.chats.hasOwnProperty(jid)) {
      var c = model.chats[jid];
      if (c.removed) continue;
      list.push(c);
    }
    list.sort(function (a, b) {
      if (!!a.favorite !== !!b.favorite) return a.favorite ? -1 : 1;
      var ta = String(a.timestamp || ''), tb = String(b.timestamp || '');
      return ta < tb ? 1 : ta > tb ? -1 : 0;
    });
    return list;
  }
  function chatTitle(c) {
    // A text-message chat's title is its number.
    if (c.phone && c.title && app && app.phoneTitle) return app.phoneTitle(c.title) || c.title;
    if (c.title) return c.title;
    if (c.peer_jid) return userName(c.peer_jid);
    return tr('Chat');
  }
  function lastLine(jid) {
    var m = model.last[jid];
    if (!m) return '';
    if (m.type === 1 || m.type === 2) return userName(m.from) + ' ' + (m.type === 1 ? tr('joined') : tr('left'));
    if (m.type === 4) return tr('The call ended');
    var who = m.self ? tr('You') + ': ' : (m.group && m.from ? userName(m.from) + ': ' : '');
    if (m.file) return who + tr('File');
    if (m.call) return who + tr('A meeting was started in this chat');
    if (!m.message && m.edit_timestamp && m.edit_timestamp !== m.timestamp) return who + tr('This message was deleted');
    return who + String(m.message || '').replace(/\n/g, ' ');
  }
  // A chat the service's recent list names comes without its lines: each
  // row in view asks for its chat's newest line, once, as the list
  // scrolls; a few at a time (one waiting too long no longer counts).
  var PREVIEWS_AT_ONCE = 6, PREVIEW_WAIT_MS = 10000;
  function previewsWaiting(now) {
    var n = 0;
    for (var jid in model.previews) if (model.previews.hasOwnProperty(jid)) {
      var at = model.previews[jid];
      if (at > 0 && now - at < PREVIEW_WAIT_MS) ++n;
    }
    return n;
  }
  function askLastLines() {
    if (model.link.state !== 5 || model.tab !== 'chats') return;
    var list = $('#chats'), lb = list.box();
    if (!lb || lb[2] <= 0 || lb[3] <= 0) return;
    var now = new Date().getTime(), waiting = previewsWaiting(now);
    var rows = list.children;
    for (var i = 0; i < rows.length && waiting < PREVIEWS_AT_ONCE; ++i) {
      var id = rows[i].getAttribute('id') || '';
      if (id.indexOf('chat-') !== 0) continue;
      var rb = rows[i].box();
      if (!rb) continue;
      if (rb[1] >= lb[1] + lb[3]) break;
      if (rb[1] + rb[3] <= lb[1]) continue;
      var jid = id.substring(5);
      // The open chat loads its own first page.
      if (model.last[jid] || model.previews.hasOwnProperty(jid) || jid === model.open) continue;
      var m = P('presenceRecentChatMessage', jid);
      if (m) { model.last[jid] = m; rows[i].querySelector('.last').textContent = lastLine(jid); continue; }
      // The chat holds no line: its newest comes from the service (the
      // load's end says so), nothing is delivered to the conversation.
      model.previews[jid] = now;
      ++waiting;
      P('presencePullChatHistoryTo', jid, '', 1, false, 0);
    }
  }
  var askTimer = 0;
  function askLastLinesSoon() {
    if (askTimer) clearTimeout(askTimer);
    askTimer = setTimeout(function () { askTimer = 0; askLastLines(); }, 150);
  }
  // A row's load ended (its line, or none): it is not asked again.
  function previewEnded(jid) {
    if (!model.previews.hasOwnProperty(jid) || model.previews[jid] === 0) return false;
    model.previews[jid] = 0;
    var m = P('presenceRecentChatMessage', jid);
    if (m) model.last[jid] = m;
    renderChats();
    return true;
  }
  // Drawing waits for the events of one turn: each draw rebuilds what the
  // engine lays out, and a page of history arrives as many events.
  var pending = { chats: false, conv: false, toEnd: false, timer: 0 };
  var drawing = false;
  function flushDraw() {
    pending.timer = 0;
    drawing = true;
    try {
      if (pending.chats) { pending.chats = false; renderChatsNow(); }
      if (pending.conv) { var end = pending.toEnd; pending.conv = pending.toEnd = false; renderConversationNow(end); }
    } finally {
      // The scroll events of the draw itself are not the user's.
      setTimeout(function () { drawing = false; }, 0);
    }
  }
  function schedule() { if (!pending.timer) pending.timer = setTimeout(flushDraw, 0); }
  function renderChats() { pending.chats = true; schedule(); }
  function renderConversation(toEnd) { pending.conv = true; if (toEnd) pending.toEnd = true; schedule(); }

  function renderChatsNow() {
    var box = $('#chats');
    // The list keeps its place: built again from empty, the engine would
    // take it as a list at its end and follow its end as it grows.
    var top = box.scrollTop;
    clear(box);
    var list = chatOrder();
    if (model.search) list = searched(list);
    var favSeen = false;
    for (var i = 0; i < list.length; ++i) {
      var c = list[i];
      if (c.favorite && !favSeen) { box.appendChild(el('div', 'section', tr('Favourites'))); favSeen = true; }
      if (favSeen && !c.favorite && list[i - 1] && list[i - 1].favorite) box.appendChild(el('div', 'section', tr('Recent')));
      box.appendChild(chatRow(c));
    }
    if (!list.length)
      box.appendChild(el('div', 'row more', model.link.state === 5 ? tr('No chats yet') : tr('Chats appear once connected')));
    else if (!model.search && !model.allLoaded) {
      var more = el('div', 'row more', tr('Older chats'));
      more.setAttribute('id', 'more-chats');
      more.addEventListener('click', function () { pullOlderChats(); return true; });
      box.appendChild(more);
    }
    if (box.scrollTop !== top) box.scrollTop = top;
    askLastLines();
  }
  function chatRow(c) {
    var row = el('div', 'row' + (c.jid === model.open ? ' open' : ''));
    row.setAttribute('id', 'chat-' + c.jid);
    row.setAttribute('tabindex', '-1');
    var title = el('div', 'title');
    if (!c.is_group && c.peer_jid) {
      var d = el('span', 'dot');
      dot(d, statusOf(c.peer_jid));
      title.appendChild(d);
    }
    if (c.favorite) title.appendChild(el('span', 'fav', '★'));
    title.appendChild(el('span', 'name', chatTitle(c)));
    title.appendChild(el('span', 'time', timeText(Number(c.seconds || 0))));
    // The count of the unread lines the chat holds; a chat whose unread
    // lines are not loaded yet shows that it has some.
    if ((c.unread_count | 0) > 0 && !countShort(c)) title.appendChild(el('span', 'unread', String(c.unread_count | 0)));
    else if (c.has_unread || (c.unread_count | 0) > 0) title.appendChild(el('span', 'unread', tr('new')));
    if (c.mute) title.appendChild(el('span', 'muted', tr('muted')));
    row.appendChild(title);
    row.appendChild(el('div', 'last', lastLine(c.jid)));
    row.addEventListener('click', function () { openChat(c.jid); return true; });
    // The list's arrows move the focus over its rows; Enter or Space opens one.
    row.addEventListener('keydown', function (evt) {
      var k = (evt.data || {}).keyCode;
      if (k !== 0xff0d && k !== 0xff8d && k !== 0x20) return false;
      openChat(c.jid);
      return true;
    });
    return row;
  }
  // The model counts the unread lines it has loaded: for a chat whose row
  // loaded only its newest line that is too few, unless that line reaches
  // back to the user's read mark.
  function countShort(c) {
    if (!model.previewLoaded[c.jid]) return false;
    var ls = lines(c.jid);
    if (ls.paged || ls.complete) return false;
    var mrs = c.mrs && c.mrs.val ? String(c.mrs.val) : '';
    return !(ls.list.length && mrs && stampNotAfter(ls.list[0].timestamp, mrs));
  }
  // Stamps are decimal texts: the shorter one is the smaller.
  function stampNotAfter(a, b) {
    a = String(a), b = String(b);
    return a.length !== b.length ? a.length < b.length : a <= b;
  }
  function searched(list) {
    var found = P('presenceSearchChats', model.search, { filter: 'all', with_email: true }) || [];
    var ids = {};
    for (var i = 0; i < found.length; ++i) if (found[i] && found[i].jid) {
      ids[found[i].jid] = true;
      if (!model.chats[found[i].jid]) model.chats[found[i].jid] = found[i];
    }
    var out = [];
    for (var j = 0; j < list.length; ++j) if (ids[list[j].jid]) out.push(list[j]);
    return out;
  }
  function upsertChat(c) {
    if (!c || !c.jid) return;
    var old = model.chats[c.jid] || {};
    for (var k in c) if (c.hasOwnProperty(k)) old[k] = c[k];
    model.chats[c.jid] = old;
    if (!model.last[c.jid]) {
      var m = P('presenceRecentChatMessage', c.jid);
      if (m) model.last[c.jid] = m;
    }
  }
  function refreshChat(jid) {
    var c = P('presenceGetChatInfo', jid);
    if (c) upsertChat(c);
    var m = P('presenceRecentChatMessage', jid);
    if (m) model.last[jid] = m;
  }
  function oldestChatJid() {
    var list = chatOrder();
    return list.length ? list[list.length - 1].jid : '';
  }
  function pullOlderChats() {
    var from = oldestChatJid();
    var ok = from ? P('presencePullRecentFrom', from, 20) : P('presencePullRecent', PAGE);
    if (ok === false && P('presenceRecentChatsLoaded')) { model.allLoaded = true; renderChats(); }
  }
  // Paging as the list scrolls to its end.
  on('chats', 'scroll', function () {
    askLastLinesSoon();
    if (drawing) return;
    var b = $('#chats');
    if (!model.search && !model.allLoaded && b.scrollTop + b.clientHeight >= b.scrollHeight - 8) pullOlderChats();
  });

  // --- conversation ---------------------------------------------------
  function lines(jid) { return conv.lines(jid); }
  function findLine(jid, ts) { return conv.find(jid, ts); }
  function insertLine(jid, m) { conv.put(jid, m); }

  function openChat(jid) {
    if (model.open && model.open !== jid) {
      P('presenceSetChatVisible', model.open, false);
      closeFind();
    }
    model.open = jid;
    conv.show(jid);
    model.editing = null;
    model.reply = null;
    setClass($('body'), 'open', true);
    var c = model.chats[jid] || P('presenceGetChatInfo', jid);
    if (c) upsertChat(c);
    P('presenceActivateChats', true);
    P('presenceSetChatVisible', jid, true);
    var ls = lines(jid);
    // The newest page, once; older ones as the conversation scrolls up.
    // What came before it (a line received live, its row's newest line)
    // is no page.
    if (!ls.paged && !ls.complete) {
      ls.paged = true;
      ls.loading = true;
      ls.wantPage = true;
      ls.pageFrom = '';
      P('presencePullChatHistoryTo', jid, '', PAGE, false, 0);
      ls.loading = false;
    }
    renderChats();
    renderConversation(true);
    markRead(jid);
    setClass($('#conv'), 'none', false);
    $('#text').focus();
  }

  function renderConversationHead() {
    var c = model.chats[model.open];
    var head = $('#conv-title'), sub = $('#conv-sub'), d = $('#conv-dot');
    // Without a chat its tools and compose have nothing to act on.
    setClass($('#conv'), 'none', !c);
    if (!c) {
      head.textContent = tr('No chat open');
      sub.textContent = '';
      d.setAttribute('class', 'dot');
      d.setStyle('display', 'none');
      return;
    }
    head.textContent = chatTitle(c);
    if (!c.is_group && c.peer_jid) {
      d.setStyle('display', 'inline-block');
      dot(d, statusOf(c.peer_jid));
      sub.textContent = tr(STATUS[statusOf(c.peer_jid)] || 'Offline');
    } else {
      d.setStyle('display', 'none');
      var n = c.items ? c.items.length : 0;
      sub.textContent = n ? n + ' ' + tr('members') : '';
    }
    $('#fav-button').textContent = c.favorite ? tr('Unfavourite') : tr('Favourite');
    $('#mute-button').textContent = c.mute ? tr('Unmute') : tr('Mute');
  }

  // The read mark moves only when a newer line is in view (each move
  // raises read-status events that draw the conversation again).
  function markRead(jid) {
    var ls = lines(jid).list;
    var newest = ls.length ? String(ls[ls.length - 1].timestamp) : '';
    if (model.marked[jid] === newest) return;
    model.marked[jid] = newest;
    P('presenceMarkChatRead', jid);
    // The model counts the chat read at once; its row follows (no event
    // says so for the user's own mark).
    refreshChat(jid);
    renderChats();
  }
  function atEnd() { return conv.atEnd(); }

  function renderConversationNow(toEnd) {
    renderConversationHead();
    if (model.open !== conv.current()) conv.show(model.open);
    conv.drawNow(toEnd);
    renderTyping();
    renderBanner();
    renderMembers();
  }
  // Before the lines: why the history did not load, with Retry.
  function historyHead(jid) {
    var ls = lines(jid);
    if (!ls.error) return [];
    var err = el('div', 'load-error', tr('History not loaded') + ': ' + ls.error + ' ');
    var retry = action('retry', tr('Retry'));
    retry.addEventListener('click', function () { ls.error = ''; conv.older(); return true; });
    err.appendChild(retry);
    return [err];
  }
  // After them: the lines not sent, and who has seen the newest own line.
  function historyTail(jid) {
    var out = [], f = conv.failed(jid);
    for (var j = 0; j < f.length; ++j) out.push(failedView(f[j], j));
    var seen = seenText(jid);
    if (seen) { var s = el('div', 'seen', seen); s.setAttribute('id', 'seen'); out.push(s); }
    return out;
  }
  function emptyView() {
    var e = el('div', '', tr('Choose a chat on the left, or start one from Contacts.'));
    e.setAttribute('id', 'empty');
    return e;
  }
  // What a line shows beyond itself: names, its transfer, the previews'
  // setting; a line is built again only when this changes.
  function lineSignature(m) {
    var t = transferOf(m.jid, m.timestamp) || (m.pending_timestamp ? transferOf(m.jid, m.pending_timestamp) : null);
    return JSON.stringify(m) + '|' + userName(m.from) + '|' + (model.me.name || '') + '|' +
      (t ? [t.progress, t.total, !!t.done, t.kind].join(',') : '') + '|' + previewsShown();
  }

  function lineView(m) {
    var system = m.type === 1 || m.type === 2 || m.type === 4;
    var cls = 'msg' + (system ? ' system' : '') + (m.pending ? ' pending' : '') + (m.deleted ? ' deleted' : '');
    var row = el('div', cls);
    if (system) {
      var who = userName(m.from);
      var what = m.type === 1 ? who + ' ' + tr('joined') : m.type === 2 ? who + ' ' + tr('left') : tr('The call ended');
      row.appendChild(el('span', '', what + '  '));
      row.appendChild(el('span', 'when', timeText(seconds(m))));
      return row;
    }
    var deleted = !m.file && !m.message && m.edit_timestamp !== m.timestamp;
    if (!m.pending && !deleted) row.appendChild(actions(m));
    row.appendChild(el('span', 'from', m.self ? (model.me.name || tr('You')) : userName(m.from)));
    row.appendChild(el('span', 'when', m.pending ? '' : timeText(seconds(m))));
    if (m.pending) row.appendChild(el('span', 'mark', tr('Sending…')));
    else if (m.self) row.appendChild(el('span', 'mark', m.read ? tr('Seen') : tr('Sent')));
    if (!deleted && edited(m)) row.appendChild(el('span', 'edited', tr('(edited)')));
    if (m.quoted_message && m.quoted_message.timestamp && Number(m.quoted_message.timestamp) > 0) {
      var q = el('div', 'quote');
      q.appendChild(el('span', 'from', m.quoted_message.name || userName(m.quoted_message.from)));
      q.appendChild(el('span', '', String(m.alt_text || '').replace(/<br>/g, ' ').replace(/<[^>]*>/g, '')));
      row.appendChild(q);
    }
    var text = el('div', 'text');
    if (deleted) { setClass(row, 'deleted', true); text.textContent = tr('This message was deleted'); }
    else if (m.call) text.textContent = tr('A meeting was started in this chat');
    else fillText(text, m.message);
    row.appendChild(text);
    if (m.file) row.appendChild(fileView(m));
    if (!deleted) previewCard(row, m);
    if (m.reactions) row.appendChild(reactionsView(m));
    return row;
  }

  // A reaction moves a line's edit stamp as an edit does: a line with
  // reactions counts as edited only when its text changed while shown.
  function edited(m) {
    if (m.text_edited) return true;
    // The chat model's own edit right after a send (its previews) falls in
    // the second of the send.
    // A file line's commit after its upload is no edit either.
    return !!m.edit_timestamp && m.edit_seconds !== m.seconds && !m.reactions_applied && !m.file;
  }

  function actions(m) {
    var box = el('div', 'actions');
    var add = function (label, fn) {
      var a = action('', label);
      a.addEventListener('click', function () { conv.closeActions(); fn(); return true; });
      box.appendChild(a);
    };
    // A file line's transfer first: its Download, or the Cancel of its
    // transfer under way, as its file box offers them.
    if (m.file) {
      var t = transferOf(m.jid, m.timestamp) || (m.pending_timestamp ? transferOf(m.jid, m.pending_timestamp) : null);
      if (t && !t.done) add(tr('Cancel'), function () { P('presenceStopLoader', t.id); });
      else if (!(t && t.done && t.kind === 'down') && !m.pending && fileInfo(m).status !== 'failed')
        add(tr('Download'), function () { download(m); });
    }
    add(tr('Reply'), function () { startReply(m); });
    for (var i = 0; i < REACTIONS.length; ++i) (function (code) {
      add(face(code), function () { react(m, code); });
    })(REACTIONS[i]);
    add(tr('Copy'), function () { copyLine(m); });
    if (m.self && !m.file) {
      add(tr('Edit'), function () { startEdit(m); });
      add(tr('Delete'), function () { askDelete(m); });
    }
    return box;
  }

  // The line's text (a file's name) onto the clipboard.
  function copyLine(m) {
    var text = m.file ? fileInfo(m).name : String(m.message || '');
    var done = false;
    try { done = view.copyToClipboard(text); } catch (e) { done = false; }
    notice(done ? tr('Copied') : tr('The text could not be copied'));
  }

  function reactionsView(m) {
    var box = el('div', 'reactions');
    for (var code in m.reactions) if (m.reactions.hasOwnProperty(code)) {
      var users = m.reactions[code] || [];
      if (!users.length) continue;
      var r = el('span', code === m.my_reaction ? 'mine' : '', face(code) + ' ' + users.length);
      r.setAttribute('title', users.map ? users.map(userName).join(', ') : '');
      (function (c) { r.addEventListener('click', function () { react(m, c); return true; }); })(code);
      box.appendChild(r);
    }
    return box;
  }

  function previewsShown() {
    return !(app && app.preference && app.preference('presence.settings.show_link_previews') === false);
  }
  function previewCard(row, m) {
    if (!m.links_preview_data || !previewsShown()) return;
    var data = null;
    try { data = JSON.parse(m.links_preview_data); } catch (e) { data = null; }
    var first = data && (data.length ? data[0] : (data.urls ? data.urls[0] : data));
    if (!first || typeof first !== 'object') return;
    var title = first.title || first['og:title'] || '';
    var url = first.url || first.link || '';
    if (!title && !url) return;
    var card = el('div', 'card');
    var t = el('div', 'ctitle', title || url);
    card.appendChild(t);
    var desc = first.description || first['og:description'] || '';
    if (desc) card.appendChild(el('div', 'cdesc', desc));
    if (url) {
      card.addEventListener('click', function () { if (app && app.openUrl) app.openUrl(url); return true; });
      card.setAttribute('title', url);
    }
    row.appendChild(card);
  }

  function sizeText(s) {
    if (!s) return '';
    if (s.gigabytes) return s.gigabytes + ' GB';
    if (s.megabytes) return s.megabytes + ' MB';
    if (s.kilobytes) return s.kilobytes + ' KB';
    return (s.bytes | 0) + ' B';
  }
  function metaOf(m) { try { return JSON.parse(m.data || '{}'); } catch (e) { return {}; } }
  function fileInfo(m) {
    var meta = metaOf(m);
    var f = meta.files && meta.files.length ? meta.files[0] : (meta.file || meta);
    return { name: String(f.name || f.file_name || meta.name || tr('File')), size: Number(f.size || f.file_size || 0),
             sid: String(f.sid || f.id || ''), uri: String(f.publishURI || f.publish_uri || f.url || ''),
             status: String(f.status || meta.status || '') };
  }
  // The line's transfer to show: one under way, else a finished download
  // (an upload done leaves the line's Download).
  function transferOf(jid, ts) {
    var done = null;
    for (var id in model.transfers) if (model.transfers.hasOwnProperty(id)) {
      var t = model.transfers[id];
      if (t.jid !== jid || t.timestamp !== ts) continue;
      if (!t.done) return t;
      if (t.kind === 'down') done = t;
    }
    return done;
  }
  function fileView(m) {
    var info = fileInfo(m);
    var box = el('div', 'file');
    box.appendChild(el('span', 'fname', info.name));
    var size = info.size ? P('presenceGetFileSize', String(info.size)) : null;
    if (size) box.appendChild(el('span', 'when', '  ' + sizeText(size)));
    var t = transferOf(m.jid, m.timestamp) || (m.pending_timestamp ? transferOf(m.jid, m.pending_timestamp) : null);
    if (t && !t.done) {
      var bar = el('div', 'bar'), fill = el('div');
      var pct = t.total > 0 ? Math.min(100, Math.floor(t.progress * 100 / t.total)) : 0;
      fill.setStyle('width', pct * 2 + 'px');
      bar.appendChild(fill);
      box.appendChild(el('span', 'when', '  ' + (t.kind === 'up' ? tr('Uploading') : tr('Downloading')) + ' ' + pct + ' %'));
      var cancel = action('get', tr('Cancel'));
      cancel.addEventListener('click', function () { P('presenceStopLoader', t.id); return true; });
      box.appendChild(cancel);
      box.appendChild(bar);
    } else if (t && t.done && t.kind === 'down') {
      box.appendChild(el('span', 'get', tr('Saved')));
    } else if (info.status === 'failed') {
      // Its upload failed: nothing stored to download.
      box.appendChild(el('span', 'get upfailed', tr('Upload failed')));
    } else if (!m.pending) {
      var get = action('get', tr('Download'));
      get.addEventListener('click', function () { download(m); return true; });
      box.appendChild(get);
    }
    return box;
  }

  function failedView(f, index) {
    var row = el('div', 'msg failed');
    row.appendChild(el('span', 'from', model.me.name || tr('You')));
    row.appendChild(el('span', 'mark', tr('Not sent')));
    var r = action('retry', tr('Retry'));
    r.addEventListener('click', function () { conv.retry(index); return true; });
    row.appendChild(r);
    var t = el('div', 'text');
    fillText(t, f.text);
    row.appendChild(t);
    return row;
  }

  function seenText(jid) {
    var s = model.seen[jid], ls = lines(jid).list;
    if (!s || !ls.length) return '';
    var newestOwn = '';
    for (var i = ls.length - 1; i >= 0; --i) if (ls[i].self && !ls[i].pending) { newestOwn = ls[i].timestamp; break; }
    if (!newestOwn) return '';
    var who = [];
    for (var u in s) if (s.hasOwnProperty(u) && u !== model.me.jid && String(s[u]) >= String(newestOwn)) who.push(userName(u));
    return who.length ? tr('Seen by') + ' ' + who.join(', ') : '';
  }

  function renderTyping() {
    var t = model.typing[model.open] || {}, names = [];
    for (var u in t) if (t.hasOwnProperty(u)) names.push(t[u]);
    $('#typing').textContent = names.length ? names.join(', ') + ' ' + (names.length > 1 ? tr('are typing…') : tr('is typing…')) : '';
  }

  // --- compose ---------------------------------------------------------
  function send(text, quote) { return conv.send(text, quote); }
  function sendLine(jid, text, quote) {
    var m = P('presenceSendMessage', jid, text, quote || null);
    if (!m) notice(tr('The message was not sent'));
    return m || null;
  }
  // An edit goes out as the edit of its line; what else is typed is sent.
  function composeEdit(text) {
    if (!model.editing) return false;
    var ts = model.editing;
    model.editing = null;
    if (P('presenceEditMessage', model.open, text, ts) === false) notice(tr('The message cannot be edited'));
    return true;
  }
  function composeExtra() {
    return model.reply ? { timestamp: model.reply.timestamp, quoted_text: model.reply.text } : null;
  }
  function startReply(m) {
    model.editing = null;
    model.reply = { timestamp: m.timestamp, text: String(m.message || '').substring(0, 200), name: userName(m.from) };
    $('#reply-text').textContent = tr('Reply to') + ' ' + (m.self ? tr('yourself') : userName(m.from)) + ': ' + model.reply.text;
    setClass($('#reply'), 'on', true);
    $('#text').focus();
  }
  function startEdit(m) {
    model.reply = null;
    model.editing = m.timestamp;
    $('#reply-text').textContent = tr('Editing your message');
    setClass($('#reply'), 'on', true);
    $('#text').value = String(m.message || '');
    $('#text').focus();
  }
  function cancelCompose() {
    model.reply = null;
    model.editing = null;
    setClass($('#reply'), 'on', false);
  }
  var conv = ConversationView.create({
    history: $('#history'), newMark: $('#new-mark'), text: $('#text'), sendButton: $('#send'),
    stores: model.lines, render: lineView, signature: lineSignature, head: historyHead, tail: historyTail,
    empty: emptyView,
    // A pull refused while a page is still on its way is no end of the
    // history: only a chat whose history is all loaded has none before.
    pull: function (jid, oldest) {
      var ok = P('presencePullChatHistoryTo', jid, oldest, PAGE, false, 0);
      return ok === false && !P('presenceChatHistoryLoaded', jid) ? null : ok;
    },
    reachedEnd: function (jid) { markRead(jid); },
    send: sendLine,
    resend: function (jid, key) { return P('presenceRetryMessage', jid, key) || null; },
    sendTimeoutMs: function () { return model.link.state === 5 ? settings.sendTimeoutMs : settings.offlineSendTimeoutMs; },
    compose: composeEdit, extra: composeExtra, composed: cancelCompose,
    typing: function (jid) { P('presenceMeTyping', jid, 5); }
  });
  click('reply-cancel', function () { cancelCompose(); $('#text').value = ''; });
  function react(m, code) {
    P('presenceReactToMessage', m.jid || model.open, m.timestamp, m.my_reaction === code ? '' : code);
  }
  var asking = null;
  function askDelete(m) {
    asking = m;
    $('#ask-text').textContent = tr('Delete this message for everyone?');
    setClass($('#ask'), 'on', true);
    $('#ask-no').focus();
  }
  click('ask-yes', function () {
    var m = asking;
    asking = null;
    setClass($('#ask'), 'on', false);
    if (m && P('presenceDeleteMessage', m.jid || model.open, m.timestamp) === false) notice(tr('The message cannot be deleted'));
  });
  click('ask-no', function () { asking = null; setClass($('#ask'), 'on', false); });

  // --- files -------------------------------------------------------------
  click('attach', function () {
    if (!model.open) { notice(tr('Open a chat first')); return; }
    var jid = model.open;
    var opened = app && app.selectFile ? app.selectFile({ title: tr('Attach a file') }, function (paths) {
      if (!paths || !paths.length) return;
      var r = P('presenceUploadFile', String(paths[0]), jid, '', '');
      if (!r || r.error_code === 'failed') notice(tr('The file cannot be sent'));
      else if (r.error_code === 'too_large') notice(tr('The file is larger than 300 MB'));
      else if (r.message) {
        model.transfers[r.id] = { id: r.id, jid: jid, timestamp: r.message.timestamp, progress: 0, total: 0, kind: 'up' };
        insertLine(jid, r.message);
        if (jid === model.open) renderConversation(true);
      }
    }) : false;
    if (!opened) notice(tr('The file dialog did not open'));
  });
  function saveFolder() {
    var f = app && app.preference ? app.preference('presence.settings.file_save_folder') : '';
    return f ? String(f) : '';
  }
  function download(m) {
    var info = fileInfo(m), folder = saveFolder();
    if (!folder) { notice(tr('Choose a download folder in the preferences')); return; }
    var safe = info.name.replace(/[\/\\]/g, '_').replace(/^\.+/, '_') || 'file';
    var sid = info.sid.replace(/[^A-Za-z0-9_-]/g, '') || m.timestamp;
    var path = folder.replace(/\/+$/, '') + '/' + sid + '/' + safe;
    var r = P('presenceDownloadFile', { path: path, name: info.name, sid: info.sid, publishURI: info.uri, id: '',
                                        jid: m.jid || model.open, timestamp: m.timestamp });
    if (!r || !r.id) { notice(tr('The file cannot be downloaded')); return; }
    model.transfers[r.id] = { id: r.id, jid: m.jid || model.open, timestamp: m.timestamp, progress: 0, total: info.size,
                              kind: 'down', path: path };
    renderConversation(false);
  }
  // A transfer's progress redraws its line a few times a second at most
  // (one event comes per written chunk, and each draw builds the line
  // again); its end, and its last share, are drawn at once.
  var PROGRESS_DRAW_MS = 250;
  var progressDraw = { timer: 0, last: 0 };
  function drawProgress(now) {
    var wait = now ? 0 : progressDraw.last + PROGRESS_DRAW_MS - new Date().getTime();
    if (wait <= 0) {
      if (progressDraw.timer) { clearTimeout(progressDraw.timer); progressDraw.timer = 0; }
      progressDraw.last = new Date().getTime();
      renderConversation(false);
    } else if (!progressDraw.timer) {
      progressDraw.timer = setTimeout(function () { progressDraw.timer = 0; drawProgress(true); }, wait);
    }
  }
  function transferEvent(name, d) {
    var t = d && model.transfers[d.id];
    if (!t) return;
    var bytes = function (s) { return s ? (s.kilobytes | 0) * 1024 + ((s.bytes | 0) || 0) : 0; };
    if (name === 'presence.file.upload.progress' || name === 'presence.file.download.progress') {
      // (Never backwards: a late event of an earlier chunk.)
      t.progress = Math.max(t.progress || 0, bytes(d.progress_size));
      t.total = bytes(d.total_size) || t.total;
      if (t.jid === model.open) drawProgress(t.total > 0 && t.progress >= t.total);
      return;
    } else if (name === 'presence.file.uploaded' || name === 'presence.file.downloaded') {
      t.done = true;
      if (name === 'presence.file.downloaded') notice(tr('Saved to') + ' ' + t.path);
    } else if (name === 'presence.file.upload.error' || name === 'presence.file.download.error' ||
               name === 'presence.file.loading.stop') {
      delete model.transfers[d.id];
      if (name !== 'presence.file.loading.stop') notice(tr('The transfer failed') + (d.message ? ': ' + d.message : ''));
    }
    if (t.jid === model.open) drawProgress(true);
  }

  // --- calls and invitations ---------------------------------------------
  function renderBanner() {
    var b = $('#banner'), call = model.calls[model.open];
    if (model.invitation) {
      $('#banner-text').textContent = userName(String(model.invitation.from || '').replace(/^u/, '')) + ' ' + tr('invites you to a meeting');
      setClass(b, 'on', true);
      return;
    }
    if (call && !call.joined) {
      $('#banner-text').textContent = (call.self ? tr('Your meeting is waiting') : userName(call.from) + ' ' + tr('started a meeting'));
      setClass(b, 'on', true);
      return;
    }
    setClass(b, 'on', false);
    stopCamera();
  }
  // The camera check before joining with video: the self view starts, and
  // its first picture says the camera works; without a camera, in words.
  var camera = { on: false };
  function cameraButton(text) { $('#banner-camera').textContent = tr(text); }
  function stopCamera() {
    if (!camera || !camera.on) return;
    camera.on = false;
    P('presenceStopVideoPreview');
    cameraButton('Check camera');
  }
  click('banner-camera', function () {
    if (camera.on) { stopCamera(); return; }
    if (P('presenceStartVideoPreview') !== true) { notice(tr('No camera found')); return; }
    camera.on = true;
    cameraButton('Checking the camera…');
  });
  function cameraEvent(name, d) {
    if (!camera.on) return;
    if (name === 'presence.video.self.started') {
      cameraButton('Stop camera check');
      notice(tr('The camera works') + ' (' + (d.width | 0) + ' × ' + (d.height | 0) + ')');
    } else {
      camera.on = false;
      cameraButton('Check camera');
    }
  }
  click('banner-join', function () {
    stopCamera();
    if (model.invitation) {
      var inv = model.invitation;
      model.invitation = null;
      P('presenceAcceptInvitation', inv.invitation_id);
      if (inv.online_id && app && app.joinCall) app.joinCall(String(inv.online_id));
      renderBanner();
      return;
    }
    var call = model.calls[model.open];
    if (!call) return;
    P('presenceJoinCall', call.jid);
    if (app && app.joinCall) app.joinCall(String(call.online_id || call.access_code || ''), call.jid);
    call.joined = true;
    renderBanner();
  });
  click('banner-decline', function () {
    stopCamera();
    if (model.invitation) {
      var inv = model.invitation;
      model.invitation = null;
      P('presenceDeclineInvitation', inv.invitation_id);
      renderBanner();
      return;
    }
    var call = model.calls[model.open];
    if (!call) return;
    P('presenceDeclineCall', call.jid);
    delete model.calls[model.open];
    renderBanner();
  });
  click('start-call', function () {
    if (!model.open) { notice(tr('Open a chat first')); return; }
    var call = P('presenceStartCall', model.open);
    if (!call) { notice(tr('The meeting could not be started')); return; }
    call.joined = true;
    model.calls[model.open] = call;
    if (app && app.hostCall) app.hostCall(model.open);
    notice(tr('Starting the meeting…'));
  });
  function callEvent(name, d) {
    if (!d || !d.jid) return;
    if (name === 'presence.chat.call.finished' || name === 'presence.chat.call.declined') delete model.calls[d.jid];
    else if (name === 'presence.chat.call.failed' || name === 'presence.chat.call.busy') {
      delete model.calls[d.jid];
      notice(tr('The meeting could not be started') + (d.message ? ': ' + d.message : ''));
    } else {
      var old = model.calls[d.jid];
      model.calls[d.jid] = d;
      if (old && old.joined) d.joined = true;
    }
    if (d.jid === model.open) renderBanner();
  }

  // --- members -------------------------------------------------------------
  // The panel is built again only when what it shows changed: a rebuild
  // under the pointer or the focus would lose a click or a key on it.
  var membersShown = null;
  var membersTyped = { jid: '', title: '' };
  function renderMembers() {
    var box = $('#members');
    var c = model.chats[model.open];
    var items = c ? c.items || [] : [];
    var sig = c ? JSON.stringify([c.jid, !!c.is_group, c.title || '', items.map(function (m) {
      return [m.jid, userName(m.jid), statusOf(m.jid)];
    })]) : '';
    if (sig === membersShown) return;
    membersShown = sig;
    // What the user was typing survives a member's change drawing the
    // panel again (a status that changed, someone who joined).
    var typed = null, focused = document.activeElement;
    if (c && membersTyped.jid === c.jid) {
      var oldAdd = $('#add-member'), oldTitle = $('#rename-title');
      typed = { add: oldAdd ? oldAdd.value : '', title: oldTitle && oldTitle.value !== membersTyped.title ? oldTitle.value : null,
                focus: focused && (focused === oldAdd || focused === oldTitle) ? focused.getAttribute('id') : '' };
    }
    membersTyped = { jid: c ? c.jid : '', title: c ? chatTitle(c) : '' };
    clear(box);
    if (!c) return;
    box.appendChild(el('div', 'section', c.is_group ? tr('Members') : tr('Private chat')));
    // (items as above)
    for (var i = 0; i < items.length; ++i) {
      var m = items[i], row = el('div', 'member');
      var d = el('span', 'dot');
      dot(d, statusOf(m.jid));
      row.appendChild(d);
      row.appendChild(el('span', '', userName(m.jid)));
      if (c.is_group && m.jid !== model.me.jid) (function (jid) {
        var k = action('act', tr('Remove'));
        k.addEventListener('click', function () { P('presenceKickFromChat', c.jid, jid); return true; });
        row.appendChild(k);
      })(m.jid);
      box.appendChild(row);
    }
    var add = el('input');
    add.setAttribute('type', 'text');
    add.setAttribute('id', 'add-member');
    add.setAttribute('placeholder', c.is_group ? tr('Add by name') : tr('Add to make a group'));
    add.addEventListener('submit', function () {
      var found = P('presenceSearchUsers', add.value, { with_email: true }) || [];
      if (!found.length) { notice(tr('No such user')); return true; }
      var uid = found[0].user.jid;
      if (c.is_group) { P('presenceAddToChat', c.jid, uid); add.value = ''; }
      else {
        var g = P('presenceUpgradeToGroupChat', c.jid, [uid], chatTitle(c) + ', ' + found[0].user.name);
        if (g) { upsertChat(g); openChat(g.jid); }
      }
      return true;
    });
    box.appendChild(add);
    if (c.is_group) {
      // The title in a field of its own, changed by Rename or Enter (a
      // Rename that took its words from the field for adding people did
      // nothing while that was empty, and said nothing).
      var title = el('input');
      title.setAttribute('type', 'text');
      title.setAttribute('id', 'rename-title');
      title.setAttribute('placeholder', tr('Title'));
      title.value = chatTitle(c);
      var rename = function () {
        var t = String(title.value || '').replace(/^\s+|\s+$/g, '');
        if (!t || t === chatTitle(c)) { notice(tr('Type the new title first')); title.focus(); return true; }
        if (P('presenceSetChatTitle', c.jid, t) === false) notice(tr('The title cannot be changed'));
        return true;
      };
      title.addEventListener('submit', rename);
      var named = el('div', 'member');
      named.appendChild(title);
      var ren = action('act safe', tr('Rename'));
      ren.setAttribute('id', 'rename');
      ren.addEventListener('click', rename);
      named.appendChild(ren);
      box.appendChild(named);
      var tools = el('div', 'member');
      var leave = action('act', tr('Leave'));
      leave.addEventListener('click', function () { P('presenceLeaveChat', c.jid); return true; });
      tools.appendChild(leave);
      box.appendChild(tools);
    }
    var del = el('div', 'member');
    var d2 = action('act', tr('Delete chat'));
    d2.addEventListener('click', function () {
      P('presenceRemoveFromFavorites', c.jid);
      if (P('presenceDeleteChat', c.jid) === false) notice(tr('The chat cannot be deleted'));
      return true;
    });
    del.appendChild(d2);
    box.appendChild(del);
    if (typed) {
      add.value = typed.add;
      if (typed.title !== null && $('#rename-title')) $('#rename-title').value = typed.title;
      if (typed.focus && $('#' + typed.focus)) $('#' + typed.focus).focus();
    }
  }
  click('members-button', function () { setClass($('#conv'), 'members', !hasClass($('#conv'), 'members')); renderMembers(); });
  click('fav-button', function () {
    var c = model.chats[model.open];
    if (!c) return;
    P(c.favorite ? 'presenceRemoveFromFavorites' : 'presenceAddToFavorites', c.jid);
    c.favorite = !c.favorite;
    renderChats();
    renderConversationHead();
  });
  click('mute-button', function () {
    var c = model.chats[model.open];
    if (!c) return;
    P(c.mute ? 'presenceUnmuteChat' : 'presenceMuteChat', c.jid);
    c.mute = !c.mute;
    renderChats();
    renderConversationHead();
  });
  click('back', function () {
    setClass($('body'), 'open', false);
    if (model.open) P('presenceSetChatVisible', model.open, false);
    $('#chats').focus();
    askLastLinesSoon();
  });

  // --- search in the chat --------------------------------------------------
  var findType = 1;
  function openFind() {
    if (!model.open) return;
    setClass($('#find'), 'on', true);
    $('#find-text').focus();
  }
  function closeFind() {
    if (model.open && hasClass($('#find'), 'on')) P('presenceSearchInChatClose', model.open, -1);
    setClass($('#find'), 'on', false);
    setClass($('#find-results'), 'on', false);
    clear($('#find-results'));
  }
  function findPage(type) { return type === 1 ? 100 : 30; }
  function runFind(type) {
    findType = type;
    clear($('#find-results'));
    var text = $('#find-text').value;
    var call = type === 1 ? 'presenceSearchInChatByMessage' : type === 2 ? 'presenceSearchInChatByFile' : 'presenceSearchInChatByLink';
    if (P(call, model.open, text, findPage(type), '') === false) notice(tr('Search is not available'));
    setClass($('#find-results'), 'on', true);
  }
  // A full page of hits may have more behind it: the next page on asking.
  function moreHits(type) {
    var more = el('div', 'hit more', tr('More results'));
    more.setAttribute('id', 'find-more');
    more.setAttribute('tabindex', '0');
    more.addEventListener('click', function () {
      more.remove();
      if (P('presenceSearchInChatLoadMore', model.open, findPage(type), type) === false) notice(tr('Search is not available'));
      return true;
    });
    return more;
  }
  click('find-button', openFind);
  click('find-close', closeFind);
  click('find-messages', function () { runFind(1); });
  click('find-files', function () { runFind(2); });
  click('find-links', function () { runFind(3); });
  on('find-text', 'submit', function () { runFind(findType); return true; });
  function searchEvent(name, d) {
    if (!d || d.jid !== model.open) return;
    var box = $('#find-results');
    if (name === 'presence.chat.search.message.new' && d.message) {
      var m = d.message;
      var hit = el('div', 'hit', timeText(seconds(m)) + '  ' + userName(m.from) + ': ' + String(m.message || fileInfo(m).name));
      hit.addEventListener('click', function () { showHit(m, d.search_type); return true; });
      var old = $('#find-more');
      if (old) old.remove();
      box.appendChild(hit);
    } else if (name === 'presence.chat.search.finished' && !(d.count | 0) && !box.children.length) {
      box.appendChild(el('div', 'hit', tr('Nothing found')));
    } else if (name === 'presence.chat.search.finished' && (d.count | 0) >= findPage(d.search_type | 0 || findType)) {
      if (!$('#find-more')) box.appendChild(moreHits(d.search_type | 0 || findType));
    } else if (name === 'presence.chat.search.failed') {
      box.appendChild(el('div', 'hit', tr('Search failed') + (d.error ? ': ' + d.error : '')));
    }
  }
  function showHit(m, type) {
    var jid = model.open, ls = lines(jid);
    if (findLine(jid, m.timestamp) < 0) {
      // The hit's place: the lines around it.
      ls.list = [];
      ls.complete = false;
      insertLine(jid, m);
      P('presencePullChatHistoryFrom', jid, m.timestamp, PAGE, false, 0);
      P('presencePullChatHistoryTo', jid, m.timestamp, 10, false, 0);
    }
    // The hit stays in view (and takes the focus) while the lines around
    // it come in, until the user scrolls.
    conv.anchor(jid, m.timestamp);
    renderConversationNow(false);
    conv.focusLine(m.timestamp);
  }

  // --- contacts ------------------------------------------------------------
  function renderContacts() {
    var box = $('#contacts');
    clear(box);
    var text = $('#search').value;
    box.appendChild(el('div', 'section', tr('Directory')));
    var users = P('presenceSearchUsers', text, { with_email: true, with_chat: true }) || [];
    for (var i = 0; i < users.length; ++i) box.appendChild(userRow(users[i].user));
    if (!users.length) box.appendChild(el('div', 'contact', model.link.state === 5 ? tr('Nobody found') : tr('Not connected')));
    box.appendChild(el('div', 'section', tr('Phone contacts')));
    var phone = text ? (P('presenceSearchPhoneContacts', text, { by_name: true, by_number: true }) || []) : model.contacts.phone;
    for (var j = 0; j < phone.length; ++j) box.appendChild(phoneRow(phone[j], false));
    if (!phone.length) box.appendChild(el('div', 'contact', tr('No phone contacts')));
    box.appendChild(el('div', 'section', tr('Blocked')));
    var blocked = model.contacts.blocked;
    for (var k = 0; k < blocked.length; ++k) box.appendChild(phoneRow(blocked[k], true));
    var add = el('input');
    add.setAttribute('id', 'block-number');
    add.setAttribute('type', 'text');
    add.setAttribute('placeholder', tr('Block a number'));
    add.addEventListener('submit', function () {
      var n = String(add.value || '').replace(/[^0-9+]/g, '');
      if (!/^\+?[0-9]{3,15}$/.test(n)) { notice(tr('Not a phone number')); return true; }
      P('blockNumber', n);
      add.value = '';
      return true;
    });
    box.appendChild(add);
  }
  function userRow(u) {
    var row = el('div', 'contact');
    row.setAttribute('id', 'user-' + u.jid);
    var d = el('span', 'dot');
    dot(d, u.online_status | 0);
    row.appendChild(d);
    row.appendChild(el('span', '', u.name || u.email || u.jid));
    var chat = action('act', tr('Chat'));
    chat.addEventListener('click', function () {
      var c = P('presenceFindPrivateChatByUID', u.jid) || P('presenceCreatePrivateChat', u.jid);
      if (!c) { notice(tr('The chat could not be opened')); return true; }
      upsertChat(c);
      showTab('chats');
      openChat(c.jid);
      return true;
    });
    row.appendChild(chat);
    return row;
  }
  // Every number in one form: the book's international form, or, for a
  // number the book has in no such form (one blocked as typed), that form
  // made from its E.164 digits where the plan is known (+1 AAA-EEE-NNNN),
  // else its E.164 form.
  function numberText(n) {
    if (!n) return '';
    var intl = String(n.formatted_number || ''), e164 = String(n.e164_number || ''), raw = String(n.phone_number || '');
    if (/[^0-9+]/.test(intl)) return intl;
    var digits = (e164 || intl || raw).replace(/[^0-9+]/g, '');
    var nanp = /^\+1([2-9][0-9]{2})([0-9]{3})([0-9]{4})$/.exec(digits);
    if (nanp) return '+1 ' + nanp[1] + '-' + nanp[2] + '-' + nanp[3];
    return digits || raw;
  }
  function phoneRow(c, blocked) {
    var row = el('div', 'contact');
    var numbers = c.numbers || [];
    var shown = numberText;
    var main = c.primary_number || numbers[0];
    var first = shown(main);
    var dial = main ? String(main.e164_number || main.phone_number || '') : '';
    // Several numbers (not blocked): the name alone, each number on a line
    // of its own under it, the primary one first and the others with their
    // Make primary (beside the name they do not fit the column).
    var several = !blocked && numbers.length > 1 && !!c.name;
    row.appendChild(el('span', '', several ? c.name : (c.name || first) + (c.name && first ? '  ' + first : '')));
    var act = action('act', blocked ? tr('Unblock') : tr('Block'));
    act.addEventListener('click', function () {
      if (c.id !== undefined && c.id !== null && String(c.id) !== '0') P('blockContact', String(c.id), !blocked);
      else if (!blocked && dial) P('blockNumber', dial);
      return true;
    });
    row.appendChild(act);
    if (!several) return row;
    setClass(row, 'more', true);
    var primary = el('div', 'alt');
    primary.appendChild(el('span', 'mark', tr('Primary')));
    primary.appendChild(el('span', '', first));
    row.appendChild(primary);
    for (var i = 0; i < numbers.length; ++i) (function (n) {
      if (main && n.phone_number === main.phone_number) return;
      var line = el('div', 'alt');
      var p = action('act', tr('Make primary'));
      p.addEventListener('click', function () { P('presenceSetPrimaryPhoneNumber', String(c.id), String(n.phone_number || '')); return true; });
      line.appendChild(p);
      line.appendChild(el('span', '', shown(n)));
      row.appendChild(line);
    })(numbers[i]);
    return row;
  }
  function showTab(tab) {
    model.tab = tab;
    setClass($('#side'), 'contacts', tab === 'contacts');
    setClass($('#tab-chats'), 'on', tab === 'chats');
    setClass($('#tab-contacts'), 'on', tab === 'contacts');
    if (tab === 'contacts') {
      if (!model.contactsLoaded && app && app.identity) {
        var id = app.identity();
        model.contactsLoaded = true;
        P('presenceLoadPhoneContacts', id.subscription_id, id.access_token);
        P('loadBlockedContacts');
        var b = P('getAllBlockedContacts');
        if (b) model.contacts.blocked = b;
      }
      renderContacts();
    } else {
      renderChats();
    }
  }
  // A new group: its title and its members by name (each the first user
  // the directory finds for it); it opens once made.
  function createGroup() {
    var title = String($('#group-title').value || '').replace(/^\s+|\s+$/g, '');
    var names = String($('#group-members').value || '').split(','), uids = [], missing = [];
    for (var i = 0; i < names.length; ++i) {
      var name = names[i].replace(/^\s+|\s+$/g, '');
      if (!name) continue;
      var found = P('presenceSearchUsers', name, { with_email: true }) || [];
      var u = found.length && found[0].user ? found[0].user : null;
      if (!u || String(u.jid) === String(model.me.jid)) missing.push(name);
      else if (uids.indexOf(String(u.jid)) < 0) uids.push(String(u.jid));
    }
    if (missing.length) { notice(tr('No such user') + ': ' + missing.join(', ')); return; }
    if (!uids.length) { notice(tr('Name the members of the group')); $('#group-members').focus(); return; }
    var g = P('presenceCreateGroupChat', uids, title);
    if (!g) { notice(tr('The group could not be created')); return; }
    $('#group-title').value = '';
    $('#group-members').value = '';
    // It opens once the server has started it (under its own id).
    model.pendingGroup = { title: title, at: new Date().getTime() };
    notice(tr('Creating the group…'));
  }
  function isPendingGroup(d) {
    var g = model.pendingGroup;
    return !!g && !!d.is_group && String(d.title || '') === g.title && new Date().getTime() - g.at < 60000;
  }
  click('group-create', createGroup);
  on('group-title', 'submit', function () { $('#group-members').focus(); return true; });
  on('group-members', 'submit', function () { createGroup(); return true; });
  click('tab-chats', function () { showTab('chats'); });
  click('tab-contacts', function () { showTab('contacts'); });
  on('search', 'input', function () {
    model.search = $('#search').value;
    if (model.tab === 'contacts') renderContacts(); else renderChats();
  });
  click('mark-read', function () {
    P('presenceMarkAllChatsRead');
    for (var jid in model.chats) if (model.chats.hasOwnProperty(jid)) { model.chats[jid].unread_count = 0; model.chats[jid].has_unread = false; }
    renderChats();
    notice(tr('All chats marked read'));
  });

  // --- own status ------------------------------------------------------------
  function toggleStatusMenu(open) {
    var menu = $('#status-menu');
    var was = hasClass(menu, 'open');
    setClass(menu, 'open', open === undefined ? !was : open);
    // The first item takes the focus once the click that opened the menu
    // has given it to the button; a closed menu gives it back.
    if (hasClass(menu, 'open')) setTimeout(function () { if (hasClass(menu, 'open')) focusStatusItem(0); }, 0);
    else if (was) $('#status-button').focus();
  }
  // The item focused is marked "current" (the engine rings only what Tab
  // reaches).
  function focusStatusItem(at) {
    var list = $('#status-menu').querySelectorAll('.item');
    for (var i = 0; i < list.length; ++i) setClass(list[i], 'current', i === at);
    list[at].focus();
  }
  // Up and Down over the menu's items (Enter chooses, Escape closes).
  function statusMenuKey(k) {
    if (!hasClass($('#status-menu'), 'open') || (k !== 0xff54 && k !== 0xff52)) return false;
    var list = $('#status-menu').querySelectorAll('.item'), at = -1, f = document.activeElement;
    var code = f && hasClass(f, 'item') ? f.getAttribute('data-code') : null;
    for (var i = 0; i < list.length; ++i) if (code !== null && list[i].getAttribute('data-code') === code) at = i;
    focusStatusItem(k === 0xff54 ? Math.min(list.length - 1, at + 1) : Math.max(0, at - 1));
    return true;
  }
  click('status-button', function () { toggleStatusMenu(); });
  var items = $('#status-menu').querySelectorAll('.item');
  for (var si = 0; si < items.length; ++si) (function (item) {
    item.addEventListener('click', function () {
      var code = Number(item.getAttribute('data-code')) | 0;
      P('presenceSetOnlineStatus', code, $('#status-text').value);
      toggleStatusMenu(false);
      return true;
    });
  })(items[si]);
  click('retry', function () {
    model.link.reason = '';
    $('#link-state').textContent = tr('Connecting…');
    if (app && app.retry) app.retry();
  });

  // --- keyboard ----------------------------------------------------------------
  document.documentElement.addEventListener('keydown', function (evt) {
    var d = evt.data || {};
    if (d.ctrlKey && (d.keyCode === 0x66 || d.keyCode === 0x46)) { openFind(); return true; }
    if (statusMenuKey(d.keyCode)) return true;
    if (d.keyCode === 0xff1b) {
      if (hasClass($('#ask'), 'on')) { setClass($('#ask'), 'on', false); asking = null; return true; }
      if (hasClass($('#status-menu'), 'open')) { toggleStatusMenu(false); return true; }
      if (hasClass($('#find'), 'on')) { closeFind(); return true; }
      if (hasClass($('#conv'), 'members')) { setClass($('#conv'), 'members', false); return true; }
    }
    return false;
  });
  // Arrows and Enter in the chat list.
  on('chats', 'keydown', function (evt) {
    var d = evt.data || {}, list = chatOrder();
    if (!list.length) return false;
    var at = -1;
    for (var i = 0; i < list.length; ++i) if (list[i].jid === model.open) at = i;
    if (d.keyCode === 0xff54 || d.keyCode === 0xff52) {
      at = d.keyCode === 0xff54 ? Math.min(list.length - 1, at + 1) : Math.max(0, at - 1);
      openChat(list[at].jid);
      $('#chats').focus();
      var row = $('#chat-' + list[at].jid);
      if (row) row.scrollIntoView(false);
      return true;
    }
    if (d.keyCode === 0xff0d && at >= 0) { $('#text').focus(); return true; }
    return false;
  });

  // --- events from the tray ----------------------------------------------------
  function messageEvent(name, m, pulled) {
    if (!m || !m.jid) return;
    if (name === 'presence.chat.message.sent') {
      var pts = m.pending_timestamp;
      if (pts !== undefined && pts !== null && String(pts) !== String(m.timestamp)) conv.remove(m.jid, pts);
      conv.settled(m.jid, pts);
      for (var id in model.transfers) if (model.transfers.hasOwnProperty(id) && model.transfers[id].timestamp === pts)
        model.transfers[id].timestamp = m.timestamp;
    }
    var at = findLine(m.jid, m.timestamp), known = at >= 0;
    if (known && name === 'presence.chat.message.changed') {
      var before = lines(m.jid).list[at];
      if (before.text_edited || String(before.message || '') !== String(m.message || '')) m.text_edited = true;
    }
    insertLine(m.jid, m);
    if (pulled) return;
    // A line loaded with an older page comes as a received one too: only
    // the chat's newest line is its last line, or new to the user.
    var l = lines(m.jid).list, newest = l.length > 0 && String(l[l.length - 1].timestamp) === String(m.timestamp);
    if (newest || !model.last[m.jid]) model.last[m.jid] = m;
    refreshChat(m.jid);
    if (m.jid === model.open) {
      // A new line keeps the conversation at its end, or, scrolled up,
      // shows the mark instead.
      var end = atEnd() && !conv.marked();
      renderConversation(m.self || end);
      if (!m.self && !known && newest && name === 'presence.chat.message.received') {
        if (end) markRead(m.jid);
        else conv.markNew(true);
      }
    }
    renderChats();
  }

  var handlers = {
    'presence.state_changed': function (d) {
      model.link.state = d.state | 0;
      if (d.jid) model.me.jid = String(d.jid).replace(/^u/, '');
      if (d.user) {
        model.me.name = d.user.name || model.me.name;
        model.me.code = (d.user.online_status | 0) || model.me.code;
        model.users[d.user.jid] = d.user;
      }
      if (model.link.state === 5) model.link.reason = '';
      renderHeader();
    },
    'presence.roster.loaded': function () { P('presencePullRecent', PAGE); renderChats(); },
    'presence.error': function (d) { model.link.error = d; renderHeader(); },
    // The meeting of a chat's call was left: its banner offers Join again
    // while the call goes on.
    'teamchat.call.left': function (d) {
      var call = d && model.calls[d.jid];
      if (call) call.joined = false;
      if (d && d.jid === model.open) renderBanner();
    },
    'teamchat.link': function (d) { model.link.reason = d.reason || ''; model.link.state = d.state | 0; renderHeader(); },
    'presence.online_status.update': function (d) { model.me.code = d.code | 0; model.me.text = d.text || ''; renderHeader(); },
    'presence.group.expand': function (d) {
      var list = d.items || [];
      for (var i = 0; i < list.length; ++i) model.users[list[i].jid] = list[i];
      renderChats();
      if (model.tab === 'contacts') renderContacts();
    },
    'presence.group.add': function (d) { if (d.phone_contacts) { model.contacts.phone = d.phone_contacts; if (model.tab === 'contacts') renderContacts(); } },
    'presence.contact.update': function (d) {
      if (d.phone) {
        // A phone contact changed (its primary number): its row follows.
        var book = model.contacts.phone || [];
        for (var i = 0; i < book.length; ++i) if (String(book[i].id) === String(d.id)) book[i] = d;
        if (model.tab === 'contacts') renderContacts();
        return;
      }
      if (d.jid) model.users[d.jid] = d;
      if (d.jid === model.me.jid) { model.me.code = d.online_status | 0; renderHeader(); }
      renderChats();
      if (model.open) renderConversationHead();
      if (model.tab === 'contacts') renderContacts();
    },
    'presence.chat.placed': function (d) { upsertChat(d); renderChats(); },
    'presence.chat.pulled': function (d) { upsertChat(d); },
    'presence.chats.pull.finished': function () { renderChats(); },
    'presence.chats.load.finished': function (d) {
      if ((d.count | 0) === 0) model.allLoaded = true;
      renderChats();
    },
    'presence.chat.started': function (d) {
      // A chat the user made is listed under a stand-in id until the
      // server starts it: that entry goes (the same entry of the list).
      var wasOpen = false;
      if (d.object_id !== undefined) for (var j in model.chats) if (model.chats.hasOwnProperty(j)) {
        if (j === d.jid || String(model.chats[j].object_id) !== String(d.object_id)) continue;
        if (model.open === j) { wasOpen = true; model.open = ''; }
        delete model.chats[j];
      }
      upsertChat(d);
      if (isPendingGroup(d)) { model.pendingGroup = null; showTab('chats'); wasOpen = true; }
      if (wasOpen) openChat(d.jid);
      renderChats();
    },
    'presence.chat.removed': function (d) {
      if (!d.jid) return;
      // The removal of an entry the list has replaced (a new sign-in's
      // chats come as new entries of the same chats, and a pull delivers
      // them before an earlier removal arrives) leaves the new one.
      var c = model.chats[d.jid];
      if (c && c.object_id !== undefined && d.object_id !== undefined && String(c.object_id) !== String(d.object_id)) return;
      delete model.chats[d.jid];
      if (d.jid === model.open) model.open = '';
      renderChats();
      renderConversation(false);
    },
    'presence.chat.delete': function (d) { handlers['presence.chat.removed'](d); },
    'presence.chat.title.updated': function (d) { upsertChat(d); renderChats(); if (d.jid === model.open) renderConversationHead(); },
    'presence.chat.participant.joined': function (d) { upsertChat(d); if (d.jid === model.open) renderMembers(); },
    'presence.chat.participant.leave': function (d) { upsertChat(d); if (d.jid === model.open) renderMembers(); },
    'presence.favorites.add': function (d) { if (model.chats[d.jid]) model.chats[d.jid].favorite = true; renderChats(); },
    'presence.favorites.remove': function (d) { if (model.chats[d.jid]) model.chats[d.jid].favorite = false; renderChats(); },
    'presence.chat.config.changed': function (d) { if (model.chats[d.jid]) model.chats[d.jid].mute = !!d.mute; renderChats(); },
    'presence.chat.history.pull.finished': function (d) {
      if ((d.count | 0) > 0) lines(d.jid).wantPage = false;
      if (d.top && !(d.count | 0)) lines(d.jid).complete = true;
      previewEnded(d.jid);
      if (d.jid === model.open) renderConversation(!lines(d.jid).prepended);
    },
    'presence.chat.history.load.finished': function (d) {
      var ls = lines(d.jid);
      if (d.top && !(d.count | 0)) ls.complete = true;
      // A row's newest line: the chat opened while it loaded asks for its
      // whole first page now (the one line is not a page).
      var preview = previewEnded(d.jid);
      if (preview && (d.count | 0) > 0) model.previewLoaded[d.jid] = true;
      if (d.jid === model.open) {
        // The loaded page arrives in the model: pull it into view, from
        // where the page was asked for. (Its lines may have come as
        // received ones already: a pull from the new oldest line would
        // load the page after it as well.) One page a request: a pull
        // that finds too few lines asks the server again, and those come
        // with the next page.
        if (!ls.wantPage) return;
        ls.wantPage = false;
        var oldest = ls.list.length ? ls.list[0].timestamp : '';
        var from = ls.pageFrom !== undefined && ls.pageFrom !== null ? ls.pageFrom : oldest;
        ls.pageFrom = null;
        ls.prepended = !!from;
        if (preview && !ls.complete) {
          // The row's one line loaded while the chat opened (the opening's
          // pull was refused while it loaded): it is no page, but it is
          // the newest line of the page asked for, which is asked again
          // from where it was (from the page before it, the chat would
          // open with a page and a line).
          ls.wantPage = true;
          ls.pageFrom = from;
          P('presencePullChatHistoryTo', d.jid, from, PAGE, false, 0);
        } else if ((d.count | 0) > 0) {
          P('presencePullChatHistoryTo', d.jid, from, Math.min(PAGE, d.count | 0), false, 0);
        }
        renderConversation(!ls.prepended);
      } else if (!preview && model.chats[d.jid]) {
        // (A chat's lines loaded while it was not open: its row follows.)
        var m = P('presenceRecentChatMessage', d.jid);
        if (m) { model.last[d.jid] = m; renderChats(); }
      }
    },
    'presence.chat.history.load.error': function (d) {
      lines(d.jid).error = d.message || ('error ' + d.code);
      previewEnded(d.jid);
      if (d.jid === model.open) renderConversation(false);
    },
    'presence.chat.typing.changed': function (d) {
      var t = model.typing[d.jid] || (model.typing[d.jid] = {});
      // The event names the user; the member says whether it types.
      var u = d.user || {};
      var member = u.jid ? P('presenceFindChatMember', d.jid, u.jid) : null;
      if (member && member.typing) t[u.jid] = u.name || userName(u.jid); else delete t[u.jid];
      // Its time-out ends it as well, when no event says so.
      if (member && member.typing) setTimeout(function () {
        var again = P('presenceFindChatMember', d.jid, u.jid);
        if (!again || !again.typing) { delete t[u.jid]; if (d.jid === model.open) renderTyping(); }
      }, 11000);
      if (d.jid === model.open) renderTyping();
    },
    'presence.chat.mrs.user.changed': function (d) {
      var m = d.member;
      if (!m || !m.mrs) return;
      (model.seen[d.jid] || (model.seen[d.jid] = {}))[m.jid] = m.mrs.val;
      var ls = lines(d.jid).list;
      for (var i = 0; i < ls.length; ++i) if (ls[i].self && String(ls[i].timestamp) <= String(m.mrs.val) && m.jid !== model.me.jid) ls[i].read = true;
      if (d.jid === model.open) renderConversation(false);
    },
    'presence.chat.mrs.changed': function (d) {
      if (model.chats[d.jid]) { model.chats[d.jid].unread_count = d.unread_count | 0; model.chats[d.jid].has_unread = !!d.has_unread; }
      renderChats();
    },
    'presence.invitation': function (d) { model.invitation = d; renderBanner(); },
    'presence.invitation.cancelled': function (d) {
      if (model.invitation && model.invitation.invitation_id === d.invitation_id) model.invitation = null;
      renderBanner();
    },
    'contacts.blocked.loaded': function (d) { model.contacts.blocked = d.contacts || []; if (model.tab === 'contacts') renderContacts(); },
    'contacts.blocked': function (d) {
      var b = P('getAllBlockedContacts');
      model.contacts.blocked = b || [];
      notice(d.blocked ? tr('Blocked') : tr('Unblocked'));
      if (model.tab === 'contacts') renderContacts();
    },
    'contacts.blocked.failed': function () { notice(tr('Blocking failed')); },
    'contacts.blocked.load_failed': function () { notice(tr('The blocked contacts could not be loaded')); }
  };
  var MESSAGE = /^presence\.chat\.message\.(join\.|leave\.|call\.end\.)?(received|pulled)$|^presence\.chat\.message\.(sent|changed)$/;
  function handle(name, data) {
    data = data || {};
    if (MESSAGE.test(name)) { messageEvent(name, data, /pulled$/.test(name)); return; }
    if (name.indexOf('presence.file.') === 0) { transferEvent(name, data); return; }
    if (name.indexOf('presence.chat.call.') === 0) { callEvent(name, data); return; }
    if (name.indexOf('presence.chat.search.') === 0) { searchEvent(name, data); return; }
    if (name.indexOf('presence.video.self.') === 0) { cameraEvent(name, data); return; }
    var h = handlers[name];
    if (h) h(data);
  }

  if (app) {
    app.listen(function (name, data) {
      try { handle(String(name), data); } catch (e) { notice('[' + name + '] ' + e.message); }
    });
    var l = app.link ? app.link() : null;
    if (l) {
      model.link.state = l.state | 0;
      model.link.reason = l.reason || '';
      model.link.error = l.error || null;
      if (l.user) { model.me.name = l.user.name || ''; model.me.jid = l.user.jid || ''; model.me.code = (l.user.online_status | 0) || 1; }
    }
    if (model.link.state === 5) {
      var all = P('presenceSearchUsers', '', { with_self: true }) || [];
      for (var i = 0; i < all.length; ++i) if (all[i].user) model.users[all[i].user.jid] = all[i].user;
      P('presencePullRecent', PAGE);
    }
  }
  renderHeader();
  renderChatsNow();
  renderConversationNow(true);
  view.show();
  $('#chats').focus();
  global.teamchat = {
    model: model, settings: settings, open: openChat, send: send, showTab: showTab, handle: handle, conv: conv,
    cancelCompose: cancelCompose,
    // The line of the open chat with that stamp: edited, reacted to, or
    // deleted after asking (what its hover actions do).
    edit: function (ts, text) { return P('presenceEditMessage', model.open, String(text), String(ts)); },
    react: function (ts, code) { var at = findLine(model.open, String(ts)); if (at >= 0) react(lines(model.open).list[at], code); },
    remove: function (ts) { var at = findLine(model.open, String(ts)); if (at >= 0) askDelete(lines(model.open).list[at]); },
    json: function () { return JSON.stringify({ open: model.open, link: model.link, me: model.me }); }
  };
  global.ready = true;
}
