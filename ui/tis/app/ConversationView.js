// One conversation on screen, shared by the team chat and the phone's text
// messages: the lines of each conversation in stamp order, the message
// list drawn part by part (only lines whose content changed are built
// again, so a new line in a long history touches one element), older pages
// asked for at the top with the lines in view kept in place, the
// "new messages" mark while scrolled up, the compose box (Enter sends,
// Shift+Enter breaks the line, Escape cancels, typing reported), the
// delivery of own lines (pending until confirmed, "Not sent" with Retry
// after a time-out or a refusal), and keyboard use of the lines (arrows
// move over them, Enter, the space bar, the menu key or Shift+F10 opens a
// line's actions). What a
// line shows and what its actions do belong to the window. ES5 only.
//
//   var cv = ConversationView.create(options)   options: see below
//   cv.show(id)              the conversation on screen ('' for none)
//   cv.lines(id)             its store: { list, complete, error, prepended, ... }
//   cv.put(id, m)            a line in stamp order (replaces the same stamp)
//   cv.find(id, key)         index of the line with that stamp, or -1
//   cv.draw(toEnd)           drawn at the end of this turn of events
//   cv.drawNow(toEnd)        drawn now
//   cv.atEnd(), cv.toEnd()   the newest line in view; scroll there
//   cv.older()               the next older page (as scrolling to the top)
//   cv.anchor(id, key)       keeps that line in view until the user scrolls
//   cv.submit()              sends what the compose box holds
//   cv.send(text, extra)     sends a line through options.send
//   cv.confirmed(id, pendingKey, m)  the server took the pending line
//   cv.settled(id, pendingKey)  the same, the line put by the caller
//   cv.failed(id)            the lines not sent, for the window's Retry
//   cv.retry(index)          one of them again
//   cv.resendLine(key, text) a line the server refused again (resend)
//   cv.focusLine(key), cv.openActions(key), cv.closeActions()
//
// options:
//   history (element, scrolls), newMark (element, optional), text
//   (textarea), sendButton (element, optional)
//   key(m): a line's stamp (default m.timestamp)
//   render(m): the element of a line (its id and tabindex are set here)
//   signature(m): what the line shows; a line is built again only when it
//     changes (default: the line as JSON)
//   head(id) / tail(id): small elements before and after the lines (a
//     load error, the lines not sent, "Seen by"), built on every draw
//   empty(): what shows without a conversation
//   pull(id, oldestKey): asks for the page before that stamp; false when
//     there is none, null when it cannot be asked now (one on its way)
//   reachedEnd(id): the newest line came into view (read marks)
//   send(id, text, extra): the pending line, or null when refused
//   resend(id, key): a line not sent once more, as the same pending line
//     (optional): that line, or null when it is no longer held
//   sendTimeoutMs(): how long a pending line may stay unconfirmed
//   compose(text, extra): a submit the window takes itself (an edit);
//     true when taken
//   extra(): what goes with a submitted text (a quote); cleared by
//     composed()
//   composed(cancelled): the compose box was sent, or cancelled (Escape)
//   typing(id): the user typed in the compose box
//   actions(m): [{ label, run }] of a line, for its menu
//   stores: the object that holds the conversations' stores (optional)
var ConversationView = (function () {
  'use strict';
  var K_ENTER = 0xff0d, K_KP_ENTER = 0xff8d, K_ESCAPE = 0xff1b, K_UP = 0xff52, K_DOWN = 0xff54,
      K_LEFT = 0xff51, K_RIGHT = 0xff53, K_HOME = 0xff50, K_END = 0xff57, K_MENU = 0xff67,
      K_F10 = 0xffc7;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.setAttribute('class', cls);
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function setClass(e, c, yes) {
    var list = (e.getAttribute('class') || '').split(' '), out = [];
    for (var i = 0; i < list.length; ++i) if (list[i] && list[i] !== c) out.push(list[i]);
    if (yes) out.push(c);
    e.setAttribute('class', out.join(' '));
  }
  function hasClass(e, c) { return (' ' + (e.getAttribute('class') || '') + ' ').indexOf(' ' + c + ' ') >= 0; }

  // Text with its web addresses as links and each line break a line of its
  // own, into the box.
  var URL_RE = /(https?:\/\/[^\s<>"]+)/g;
  function fillText(box, text) {
    var lines = String(text || '').split('\n');
    for (var i = 0; i < lines.length; ++i) {
      var line = lines.length > 1 ? el('div', 'line') : box;
      var parts = lines[i].split(URL_RE);
      for (var j = 0; j < parts.length; ++j) {
        if (!parts[j]) continue;
        if (j % 2) {
          var a = el('a', '', parts[j]);
          a.setAttribute('href', parts[j]);
          line.appendChild(a);
        } else {
          line.appendChild(el('span', '', parts[j]));
        }
      }
      if (line !== box) {
        if (!lines[i]) line.appendChild(el('span', '', '\u00a0'));
        box.appendChild(line);
      }
    }
  }
  // Seconds since 1970 as the line's time: the hour today, else the day too,
  // and the year when it is not this one (a line from last December must not
  // read as this December's). The phone's lists show times the same way.
  function timeText(secs) {
    if (!secs || secs >= 4294967295) return '';
    var d = new Date(secs * 1000), now = new Date();
    var two = function (n) { return n < 10 ? '0' + n : String(n); };
    var hour = two(d.getHours()) + ':' + two(d.getMinutes());
    if (d.toDateString() === now.toDateString()) return hour;
    var day = (d.getMonth() + 1) + '/' + d.getDate();
    if (d.getFullYear() !== now.getFullYear()) day += '/' + d.getFullYear();
    return day + ' ' + hour;
  }
  // A line's delivery as words: pending, refused, confirmed, read.
  function deliveryText(m, tr) {
    tr = tr || function (t) { return t; };
    if (m.failed) return tr('Not sent');
    if (m.pending) return tr('Sending…');
    if (!m.self) return '';
    return m.read ? tr('Seen') : tr('Sent');
  }

  function create(o) {
    var keyOf = o.key || function (m) { return String(m.timestamp); };
    var signature = o.signature || function (m) { return JSON.stringify(m); };
    var stores = o.stores || {};
    var current = '';
    // The drawn lines of the conversation on screen: key -> { sig, el }.
    var drawn = {};
    var drawnFor = null;
    var pendingDraw = { timer: 0, toEnd: false };
    var drawing = false;
    var menuFor = null;
    var self;

    function lines(id) {
      return stores[id] || (stores[id] = { list: [], complete: false, error: '', prepended: false, loading: false,
                                           failed: [], pending: {} });
    }
    function find(id, key) {
      var l = lines(id).list;
      key = String(key);
      for (var i = l.length - 1; i >= 0; --i) if (keyOf(l[i]) === key) return i;
      return -1;
    }
    function put(id, m) {
      var l = lines(id).list, key = keyOf(m);
      var at = find(id, key);
      if (at >= 0) { l[at] = m; return at; }
      var i = l.length;
      while (i > 0 && keyOf(l[i - 1]) > key) --i;
      l.splice(i, 0, m);
      return i;
    }
    function removeLine(id, key) {
      var at = find(id, key);
      if (at >= 0) lines(id).list.splice(at, 1);
      return at >= 0;
    }

    function atEnd() {
      var h = o.history;
      return h.scrollTop + h.clientHeight >= h.scrollHeight - 4;
    }
    function setScroll(h, top) { if (Math.abs(h.scrollTop - top) >= 1) h.scrollTop = top; }
    function toEnd() {
      var h = o.history;
      setScroll(h, h.scrollHeight - h.clientHeight);
      if (o.newMark) setClass(o.newMark, 'on', false);
    }
    function markNew(on) { if (o.newMark) setClass(o.newMark, 'on', !!on); }
    function marked() { return o.newMark ? hasClass(o.newMark, 'on') : false; }

    function lineElement(m) {
      var key = keyOf(m), sig = signature(m), d = drawn[key];
      if (d && d.sig === sig) return d.el;
      var e = o.render(m);
      e.setAttribute('id', 'm' + key);
      e.setAttribute('tabindex', '-1');
      e.setAttribute('data-key', key);
      if (menuFor === key) setClass(e, 'open', true);
      drawn[key] = { sig: sig, el: e };
      return e;
    }

    // The history's children made equal to the wanted ones: elements drawn
    // before and still wanted stay where they are (the engine lays out only
    // what was inserted or removed).
    function reconcile(h, wanted) {
      var keep = {}, i;
      for (i = 0; i < wanted.length; ++i) keep[wanted[i].__id] = true;
      var have = h.children;
      for (i = 0; i < have.length; ++i) if (!keep[have[i].__id]) have[i].remove();
      have = h.children;
      var at = 0;
      for (i = 0; i < wanted.length; ++i) {
        if (have[at] === wanted[i]) { ++at; continue; }
        h.insertChild(wanted[i], i);
      }
    }

    function drawNow(wantEnd) {
      pendingDraw.timer = 0;
      var h = o.history;
      drawing = true;
      try {
        if (drawnFor !== current) {
          // Another conversation: nothing drawn is reused.
          drawn = {};
          drawnFor = current;
          menuFor = null;
          var old = h.children;
          for (var r = 0; r < old.length; ++r) old[r].remove();
        }
        var wasAtEnd = wantEnd || atEnd();
        var oldHeight = h.scrollHeight, oldTop = h.scrollTop;
        var wanted = [], i;
        if (!current) {
          if (o.empty) wanted.push(o.empty());
          reconcile(h, wanted);
          return;
        }
        var ls = lines(current);
        var head = o.head ? o.head(current) || [] : [];
        for (i = 0; i < head.length; ++i) wanted.push(head[i]);
        var live = {};
        for (i = 0; i < ls.list.length; ++i) {
          wanted.push(lineElement(ls.list[i]));
          live[keyOf(ls.list[i])] = true;
        }
        for (var k in drawn) if (drawn.hasOwnProperty(k) && !live[k]) delete drawn[k];
        var tail = o.tail ? o.tail(current) || [] : [];
        for (i = 0; i < tail.length; ++i) wanted.push(tail[i]);
        // A focused line built again keeps the focus in its new element, on
        // the same part of it (an action of its open menu, a link), and the
        // "current" mark with it.
        var active = document.activeElement, focused = lineOf(active);
        var focusedKey = focused ? keyOfLine(focused) : null, path = focused ? pathIn(focused, active) : null;
        var wasMarked = !!keyMarked && keyMarked === active;
        reconcile(h, wanted);
        var anchored = ls.anchor ? rowOf(ls.anchor) : null;
        if (focusedKey !== null && !lineOf(document.activeElement) && rowOf(focusedKey)) {
          var again = partAt(rowOf(focusedKey), path, active);
          again.focus();
          if (wasMarked) mark(again);
        }
        if (anchored) {
          anchored.scrollIntoView(true);
        } else if (wasAtEnd) {
          toEnd();
        } else if (ls.prepended) {
          // Older lines above: the lines in view stay where they were.
          setScroll(h, oldTop + (h.scrollHeight - oldHeight));
        } else {
          setScroll(h, oldTop);
        }
        ls.prepended = false;
      } finally {
        // The scroll events of the draw itself are not the user's.
        setTimeout(function () { drawing = false; }, 0);
      }
    }
    // Drawing waits for the events of one turn: a page of history arrives
    // as many events.
    function draw(wantEnd) {
      if (wantEnd) pendingDraw.toEnd = true;
      if (pendingDraw.timer) return;
      pendingDraw.timer = setTimeout(function () {
        var end = pendingDraw.toEnd;
        pendingDraw.toEnd = false;
        drawNow(end);
      }, 0);
    }

    // The line kept in view while lines around it arrive (a search hit),
    // until the user scrolls.
    function anchor(id, key) { lines(id).anchor = key === null || key === undefined ? null : String(key); }
    function show(id) {
      if (current && current !== id) lines(current).anchor = null;
      current = id || '';
      closeActions();
    }

    function older() {
      if (!current || !o.pull) return;
      var ls = lines(current);
      if (ls.complete || ls.loading) return;
      var oldest = ls.list.length ? keyOf(ls.list[0]) : '';
      ls.loading = true;
      ls.prepended = true;
      ls.wantPage = true;
      ls.pageFrom = oldest;
      var ok = o.pull(current, oldest);
      ls.loading = false;
      if (ok === false) { ls.complete = true; ls.prepended = false; }
    }

    // --- delivery ---------------------------------------------------------
    // A pending line on its way: shown as sending until the server confirms
    // it, as not sent when it has not in a while. Each wait is its own: an
    // earlier one that ends finds the line waiting again and leaves it.
    function wait(id, m, text, extra) {
      var ls = lines(id), key = keyOf(m);
      var body = { text: text, extra: extra, key: key };
      ls.pending[key] = body;
      put(id, m);
      setTimeout(function () {
        if (ls.pending[key] !== body) return;
        delete ls.pending[key];
        var at = find(id, key);
        if (at < 0 || !ls.list[at].pending) return;
        ls.list.splice(at, 1);
        // Kept with its key: the client still holds the line, and a late
        // confirmation or a Retry finds it by that key.
        ls.failed.push(body);
        if (id === current) draw(false);
      }, o.sendTimeoutMs ? o.sendTimeoutMs() : 15000);
    }
    function send(text, extra) {
      if (!current) return false;
      text = String(text || '');
      if (!text.replace(/\s+/g, '')) return false;
      var id = current, ls = lines(id);
      var m = o.send(id, text, extra || null);
      if (!m) ls.failed.push({ text: text, extra: extra || null, key: null });
      else wait(id, m, text, extra || null);
      draw(true);
      return !!m;
    }
    // The server took the pending line of that key: no longer sending, nor
    // not sent (a confirmation after the time-out), shown once.
    function settled(id, pendingKey) {
      if (pendingKey === undefined || pendingKey === null) return;
      var ls = lines(id), key = String(pendingKey);
      delete ls.pending[key];
      for (var i = ls.failed.length - 1; i >= 0; --i) if (ls.failed[i].key === key) ls.failed.splice(i, 1);
    }
    function confirmed(id, pendingKey, m) {
      if (pendingKey !== undefined && pendingKey !== null && String(pendingKey) !== keyOf(m)) removeLine(id, pendingKey);
      settled(id, pendingKey);
      put(id, m);
    }
    // A line not sent again: the same pending line when the client still
    // holds it (options.resend), so that the server never gets it twice;
    // sent as a new line only when it never left.
    function retry(index) {
      var id = current, ls = lines(id), f = ls.failed[index];
      if (!f) return false;
      ls.failed.splice(index, 1);
      if (f.key === null || !o.resend) return send(f.text, f.extra);
      var m = o.resend(id, f.key);
      // Not held any more: confirmed meanwhile, its confirmation on its way.
      if (m) wait(id, m, f.text, f.extra);
      draw(true);
      return !!m;
    }
    // A line the server refused (one in the list, not the failed ones
    // kept here), once more through options.resend: the line it answers
    // with takes the refused one's place, shown as sending.
    function resendLine(key, text) {
      var id = current;
      if (!id || !o.resend || find(id, key) < 0) return false;
      var m = o.resend(id, String(key));
      if (!m) return false;
      if (keyOf(m) !== String(key)) removeLine(id, key);
      wait(id, m, String(text || ''), null);
      draw(true);
      return true;
    }
    function submit() {
      var box = o.text, text = box.value, extra = o.extra ? o.extra() : null;
      if (o.compose && o.compose(text, extra)) {
        box.value = '';
        if (o.composed) o.composed();
        return;
      }
      if (!String(text || '').replace(/\s+/g, '')) return;
      send(text, extra);
      box.value = '';
      if (o.composed) o.composed();
    }

    // --- a line's actions by keyboard -------------------------------------
    function lineOf(e) {
      while (e && e !== o.history) {
        if (e.getAttribute('data-key') !== null && e.parentElement === o.history) return e;
        e = e.parentElement;
      }
      return null;
    }
    function rowOf(key) { var d = drawn[String(key)]; return d ? d.el : null; }
    // Where an element lies in its line: the child indexes from the line
    // down to it.
    function pathIn(row, e) {
      var path = [];
      for (; e && e !== row; e = e.parentElement) {
        var p = e.parentElement;
        if (!p) return [];
        path.unshift(p.children.indexOf(e));
      }
      return path;
    }
    // The same part of a line built again: the element at that path when it
    // is still of the kind and text it was, else the line itself.
    function partAt(row, path, was) {
      var e = row;
      for (var i = 0; path && i < path.length && e; ++i) e = e.children[path[i]];
      if (!e || e === row || !was || e.tagName !== was.tagName || e.textContent !== was.textContent) return row;
      return e;
    }
    // What the keyboard moved to is marked "current" (the engine rings only
    // what Tab reaches).
    var keyMarked = null;
    function mark(e) {
      if (keyMarked && keyMarked !== e) setClass(keyMarked, 'current', false);
      keyMarked = e;
      if (e) setClass(e, 'current', true);
    }
    function focusLine(key) {
      var r = rowOf(key);
      if (!r) return false;
      r.scrollIntoView(false);
      r.focus();
      mark(r);
      return true;
    }
    function closeActions() {
      if (menuFor === null) return false;
      var r = rowOf(menuFor);
      menuFor = null;
      if (r) { setClass(r, 'open', false); r.focus(); mark(r); }
      return true;
    }
    // The line's actions, shown in the line and the first one focused
    // (links: Enter runs one, the arrows move over them, Escape closes).
    function openActions(key) {
      key = String(key);
      var r = rowOf(key);
      if (!r) return false;
      var box = r.querySelector('.actions');
      if (!box || !box.children.length) return false;
      if (menuFor !== null && menuFor !== key) closeActions();
      menuFor = key;
      setClass(r, 'open', true);
      box.children[0].focus();
      mark(box.children[0]);
      return true;
    }
    function keyOfLine(r) { return r ? r.getAttribute('data-key') : null; }
    function inHistory(e) {
      for (; e; e = e.parentElement) if (e === o.history) return true;
      return false;
    }
    // The engine hands keys to the document's root: those of the history
    // (a line or its actions focused) are taken here.
    function onHistoryKey(evt) {
      var d = evt.data || {}, k = d.keyCode;
      var focused = document.activeElement;
      if (!inHistory(focused)) return false;
      var row = lineOf(focused);
      var inMenu = row && focused !== row;
      var ls = current ? lines(current).list : [];
      if (!ls.length) return false;
      if (inMenu && (k === K_LEFT || k === K_RIGHT)) {
        var acts = row.querySelector('.actions').children, at = acts.indexOf(focused);
        at = k === K_RIGHT ? Math.min(acts.length - 1, at + 1) : Math.max(0, at - 1);
        acts[at].focus();
        mark(acts[at]);
        return true;
      }
      if (k === K_ESCAPE && menuFor !== null) { closeActions(); return true; }
      if (inMenu) return false;
      var key = keyOfLine(row), index = key === null ? -1 : find(current, key);
      if (k === K_UP || k === K_DOWN || k === K_HOME || k === K_END) {
        closeActions();
        if (k === K_HOME) index = 0;
        else if (k === K_END || index < 0) index = ls.length - 1;
        else index = k === K_DOWN ? Math.min(ls.length - 1, index + 1) : Math.max(0, index - 1);
        // At the top the next older page comes in, as scrolling does.
        if (k === K_UP && index === 0) older();
        focusLine(keyOf(ls[index]));
        return true;
      }
      // (Enter and the space bar on a focused line come as its click.)
      if (row && (k === K_MENU || (k === K_F10 && d.shiftKey))) return openActions(key);
      return false;
    }

    // --- wiring -----------------------------------------------------------
    o.history.addEventListener('scroll', function () {
      if (drawing) return;
      var h = o.history;
      if (current) lines(current).anchor = null;
      if (h.scrollTop <= 2 && h.scrollHeight > h.clientHeight) older();
      if (atEnd()) {
        markNew(false);
        if (current && o.reachedEnd) o.reachedEnd(current);
      }
    });
    document.documentElement.addEventListener('keydown', onHistoryKey);
    // Enter or the space bar on a focused line (the engine's keyboard click
    // on the line itself) opens its actions; the pointer has them on hover.
    o.history.addEventListener('click', function (evt) {
      var row = lineOf(evt.target);
      if (!row || evt.target !== row || !(evt.data && evt.data.keyboard)) return false;
      return openActions(keyOfLine(row));
    });
    if (o.newMark) o.newMark.addEventListener('click', function () {
      toEnd();
      if (current && o.reachedEnd) o.reachedEnd(current);
      return true;
    });
    var typingSent = 0;
    o.text.addEventListener('keydown', function (evt) {
      var d = evt.data || {};
      if ((d.keyCode === K_ENTER || d.keyCode === K_KP_ENTER) && !d.shiftKey) { submit(); return true; }
      if (d.keyCode === K_ESCAPE) { if (o.composed) o.composed(true); return true; }
      return false;
    });
    o.text.addEventListener('input', function () {
      var now = new Date().getTime();
      if (current && o.typing && now - typingSent > 4000) { typingSent = now; o.typing(current); }
    });
    if (o.sendButton) o.sendButton.addEventListener('click', function () { submit(); return true; });

    self = {
      show: show, anchor: anchor, current: function () { return current; }, lines: lines, put: put, find: find,
      remove: removeLine, draw: draw, drawNow: drawNow, atEnd: atEnd, toEnd: toEnd, markNew: markNew,
      marked: marked, older: older, send: send, confirmed: confirmed, settled: settled, retry: retry,
      resendLine: resendLine, submit: submit,
      failed: function (id) { return lines(id).failed; }, focusLine: focusLine, openActions: openActions,
      closeActions: closeActions, menuOpen: function () { return menuFor; },
      drawing: function () { return drawing; }, row: rowOf
    };
    return self;
  }

  return { create: create, fillText: fillText, timeText: timeText, deliveryText: deliveryText, el: el,
           setClass: setClass, hasClass: hasClass };
})();
