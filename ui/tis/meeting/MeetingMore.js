// The meeting window's bar when the window is too narrow for all of it:
// the controls that do not fit before Leave fold, from the bar's end, into
// a More menu, each item with its control's icon, words and state; an item
// acts as its control does. Wide again, they come back. The window's
// other parts add items of their own after them (P.hooks.more). The menu is a
// role="menu" list (arrows move, Enter chooses, Escape closes). ES5 only;
// built on the window's parts (MeetingWindow.js).
(function (global) {
  'use strict';
  var P = global.meeting.parts, tr = P.tr, show = P.show;
  // The bar's controls in their order; the first ones (microphone, camera,
  // share) are the last to fold.
  var BAR = ['mic', 'camera', 'share', 'host', 'layout', 'show-attendees', 'show-chat', 'clipboard', 'check',
             'screen-control', 'hand', 'react'];
  var GAP = 4;
  var more = { folded: [], open: false, drawn: '' };

  function el(id) { return $('#' + id); }
  function shown(e) { return e && !e.hasAttribute('hidden'); }
  // What a control says: its label's words, else its tooltip.
  function wordsOf(b) {
    var l = b.querySelector('.label'), t = l ? String(l.textContent) : '';
    return t || String(b.getAttribute('title') || '');
  }
  function stateOf(b) { return String(b.getAttribute('class') || ''); }
  // A button's outer left and right (box() is the content's; its padding
  // and border lie around it): where it is seen to start and end.
  function edges(e) {
    var b = e.box() || [0, 0, 0, 0];
    function px(n) { return parseInt(e.getStyle(n), 10) || 0; }
    var left = b[0] - px('padding-left') - px('border-left-width');
    return { left: left, right: b[0] + b[2] + px('padding-right') + px('border-right-width') };
  }
  // What decides the fold: the bar's width, which controls are there, and
  // their words (a longer word may push the last one out) and states (the
  // menu and More show them).
  function signature() {
    var s = [Math.round(el('controls').box()[2] || 0)];
    for (var i = 0; i < BAR.length; ++i) {
      var b = el(BAR[i]);
      s.push(shown(b) ? wordsOf(b) + '/' + stateOf(b) + '/' + b.hasAttribute('disabled') : '-');
    }
    s.push(el('leave').box()[2] || 0);
    return s.join('|');
  }
  // The parts' own items, always in More (after the folded controls).
  function extras() { return P.hooks.more || []; }
  function fold() {
    var sig = signature();
    if (sig === more.drawn) return false;
    more.drawn = sig;
    var i, b, moreButton = el('more');
    for (i = 0; i < BAR.length; ++i) el(BAR[i]).removeAttribute('folded');
    // More at the bar's end, measured; the room left of Leave.
    show(moreButton, true);
    var mb = edges(moreButton), need = mb.right - mb.left + GAP, limit = edges(el('leave')).left - GAP, fits = true;
    // With items of its own More stays, and the controls leave it room.
    var room = extras().length ? limit - need : limit;
    for (i = 0; i < BAR.length; ++i) {
      b = el(BAR[i]);
      if (!shown(b)) continue;
      if (edges(b).right > room) fits = false;
    }
    more.folded = [];
    if (fits && !extras().length) show(moreButton, false);
    else if (!fits) {
      // Fold back from the end until More fits too.
      for (i = BAR.length - 1; i >= 0; --i) {
        b = el(BAR[i]);
        if (!shown(b)) continue;
        if (edges(b).right > limit - need) {
          more.folded.unshift(BAR[i]);
          b.setAttribute('folded', '');
        }
      }
    }
    renderMore();
    if (more.open) fillMenu();
    return true;
  }
  // The More button shows a state that a folded control holds (a muted
  // microphone, a pending request), so that nothing goes unseen.
  function renderMore() {
    var m = el('more'), st = '';
    for (var i = 0; i < more.folded.length; ++i) {
      var s = stateOf(el(more.folded[i]));
      if (s === 'off' || s === 'strict' || s === 'pending') st = st || s;
    }
    m.setAttribute('class', more.open ? 'on' : st);
    el('more-label').textContent = tr('More');
    m.setAttribute('title', tr('More controls'));
  }
  function fillMenu() {
    var menu = el('more-menu');
    P.clear(menu);
    for (var i = 0; i < more.folded.length; ++i) {
      var id = more.folded[i], b = el(id), item = P.make('button', 'more-item ' + stateOf(b));
      item.setAttribute('id', 'more-' + id);
      item.setAttribute('role', 'menuitem');
      var pic = b.querySelector('img');
      // The bar's white icon, dark on the menu's white.
      if (pic && pic.getAttribute('src')) {
        var dark = P.make('img');
        dark.setAttribute('src', String(pic.getAttribute('src')).replace(/color=#[0-9a-fA-F]+/, 'color=#1d2733'));
        item.appendChild(dark);
      }
      item.appendChild(P.make('span', 'words', wordsOf(b)));
      if (b.hasAttribute('disabled')) item.setAttribute('disabled', '');
      menu.appendChild(item);
      bind(item, id);
    }
    var x = extras();
    for (var k = 0; k < x.length; ++k) {
      var extra = P.make('button', 'more-item extra' + (k === 0 && more.folded.length ? ' first' : ''));
      extra.setAttribute('id', 'more-' + x[k].id);
      extra.setAttribute('role', 'menuitem');
      extra.appendChild(P.make('span', 'words', x[k].words()));
      menu.appendChild(extra);
      bindExtra(extra, x[k]);
    }
  }
  function bindExtra(item, extra) {
    item.addEventListener('click', function () { close(); extra.act(); return true; });
  }
  function bind(item, id) {
    item.addEventListener('click', function () { choose(id); return true; });
  }
  function openMenu() {
    if (!more.folded.length && !extras().length) return false;
    P.closeRowMenu();
    more.open = true;
    fillMenu();
    var menu = el('more-menu'), b = el('more').box(), bar = el('controls').box(), page = el('page').box();
    show(menu, true);
    var h = Math.max(menu.box()[3] || 0, (more.folded.length + extras().length) * 30 + 2), w = menu.box()[2] || 240;
    // Above the bar, its right edge at the button's, inside the window.
    menu.setStyle('left', Math.max(0, Math.min(Math.round(b[0] + b[2] - w), page[2] - w)) + 'px');
    menu.setStyle('top', Math.max(0, Math.round(bar[1] - h - 6)) + 'px');
    renderMore();
    var first = menu.children[0];
    if (first) first.focus();
    return true;
  }
  function close() {
    if (!more.open) return false;
    more.open = false;
    show(el('more-menu'), false);
    renderMore();
    return true;
  }
  // A folded control's item: the control's own click. A menu that the
  // control opens over the bar (the host's) opens at More instead.
  function choose(id) {
    if (more.folded.indexOf(id) < 0) return false;
    var at = el('more').box();
    close();
    el(id).sendEvent('click', {});
    var hostMenu = el('host-menu');
    if (id === 'host' && hostMenu && shown(hostMenu)) {
      var w = hostMenu.box()[2] || 300;
      hostMenu.setStyle('left', Math.max(0, Math.min(Math.round(at[0] + at[2] - w), el('page').box()[2] - w)) + 'px');
    }
    more.drawn = '';
    fold();
    return true;
  }

  el('more').addEventListener('click', function () { if (more.open) close(); else openMenu(); return true; });
  P.hooks.escape.push(close);
  P.hooks.poll.push(fold);
  P.hooks.state.more = function () { return { folded: more.folded, open: more.open }; };
  renderMore();
  fold();
  global.meeting.more = { fold: function () { more.drawn = ''; return fold(); }, open: openMenu, close: close,
                          choose: choose, state: more };
})(this);
