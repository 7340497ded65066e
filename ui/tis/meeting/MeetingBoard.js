// The whiteboard's tools in the meeting window, over a shared screen or a
// shared whiteboard while a painter is held: the pen in six colours, the
// eraser and the arrow (the chosen one marked), Undo, Clear mine, Delete my
// arrow; the presenter also clears everything, deletes every arrow and lets
// the others draw or not. Until the presenter lets them, a viewer's tools
// are off and say why. Resting the pointer on a stroke names who drew it.
// The presenter's own whiteboard is shown to draw on (the own screen never
// is). Save picture keeps a picture of what the user shares, as PNG or
// JPEG by the name's ending. ES5 only; built on the window's parts
// (MeetingWindow.js).
(function (global) {
  'use strict';
  var P = global.meeting.parts, tr = P.tr, call = P.call, show = P.show, ss = P.screen;
  var COLOURS = [{ name: 'Red', rgb: 0xD01010 }, { name: 'Blue', rgb: 0x1A5FB4 }, { name: 'Green', rgb: 0x2E9D4A },
                 { name: 'Yellow', rgb: 0xE0A000 }, { name: 'Purple', rgb: 0x8A3FFC }, { name: 'Black', rgb: 0x000000 }];
  var FRAME_WAIT_MS = 500, AUTHOR_NEAR = 12;
  var board = { ready: false, local: false, allowed: false, tool: 'pen', colour: 0, pid: 0, width: 0, height: 0,
                hover: null, rested: null, asked: null, author: 0, saving: false, frameTimer: 0, saved: '' };

  function hex(rgb) { var s = (rgb | 0).toString(16); while (s.length < 6) s = '0' + s; return '#' + s; }
  function el(id) { return $('#' + id); }
  // Viewers draw only once the presenter lets them; the presenter always.
  function mayDraw() { return board.ready && (board.local || board.allowed); }
  function ownBoard() {
    var st = P.hooks.state.share ? P.hooks.state.share() : null;
    return !!(st && st.whiteboard && (st.state === 'on' || st.state === 'paused'));
  }

  // ---- the tool strip ----
  function build() {
    var strip = el('board-tools');
    P.clear(strip);
    for (var i = 0; i < COLOURS.length; ++i) {
      var b = P.make('button', 'swatch');
      b.setAttribute('id', 'board-colour-' + i);
      b.setAttribute('role', 'radio');
      var dot = b.appendChild(P.make('span', 'dot'));
      dot.setAttribute('data-colour', hex(COLOURS[i].rgb));
      dot.setStyle('background-color', hex(COLOURS[i].rgb));
      strip.appendChild(b);
      bindColour(b, i);
    }
    tool('eraser', 'Eraser', 'edit-clear-symbolic', function () { choose('eraser'); });
    tool('arrow', 'Arrow', 'go-next-symbolic', function () { choose('arrow'); });
    tool('undo', 'Undo', 'edit-undo-symbolic', function () { call('whiteboardUndo'); P.notice(tr('Undone')); });
    tool('clear-mine', 'Clear mine', 'edit-clear-all-symbolic', function () {
      call('whiteboardClear', [false]); P.notice(tr('Your drawings were cleared')); });
    tool('clear-all', 'Clear all', 'user-trash-symbolic', function () {
      call('whiteboardClear', [true]); P.notice(tr('All drawings were cleared')); });
    tool('arrows', 'Delete arrows', 'edit-delete-symbolic', function () {
      call('whiteboardDeleteArrow', [board.local]);
      P.notice(board.local ? tr('All arrows were deleted') : tr('Your arrow was deleted'));
    });
    tool('let-draw', 'Let others draw', 'document-edit-symbolic', function () {
      call('setRemoteWhiteboardAllowed', [!board.allowed]);
    });
    strip.appendChild(P.make('span', 'note')).setAttribute('id', 'board-note');
  }
  function tool(id, words, iconName, act) {
    var b = P.make('button', 'tool');
    b.setAttribute('id', 'board-' + id);
    b.setAttribute('data-words', words);
    P.img(b, iconName, 16, '#1d2733');
    el('board-tools').appendChild(b);
    b.addEventListener('click', function () {
      if (b.hasAttribute('disabled')) return true;
      act();
      render();
      return true;
    });
  }
  function bindColour(b, i) {
    b.addEventListener('click', function () {
      if (b.hasAttribute('disabled')) return true;
      board.colour = i;
      if (board.tool === 'eraser') board.tool = 'pen';
      apply();
      render();
      return true;
    });
  }
  function choose(t) {
    // The chosen eraser or arrow again: back to the pen.
    board.tool = board.tool === t ? 'pen' : t;
    apply();
  }
  function apply() {
    if (!board.ready) return;
    call('setWhiteboardTool', [{ tool: mayDraw() ? board.tool : 'none', color: COLOURS[board.colour].rgb }]);
  }
  function setOn(b, on) { b.setAttribute('class', String(b.getAttribute('class') || '').replace(/ ?\bon\b/g, '') + (on ? ' on' : '')); }
  // Off, a tool is drawn grey (its icon and its colour's dot).
  function enable(b, on, why) {
    if (on) b.removeAttribute('disabled'); else b.setAttribute('disabled', '');
    var pic = b.querySelector('img'), dot = b.querySelector('.dot');
    if (pic) pic.setAttribute('src', String(pic.getAttribute('src')).replace(/color=#[0-9a-fA-F]+/, on ? 'color=#1d2733' : 'color=#aab4c2'));
    if (dot) dot.setStyle('background-color', on ? dot.getAttribute('data-colour') : '#c9d3e0');
    var words = b.getAttribute('data-words');
    b.setAttribute('title', on ? tr(words || '') : why);
  }
  function render() {
    var strip = el('board-tools'), shownNow = board.ready && ss.board && (ss.shown || ss.ownBoard);
    ss.noDraw = !mayDraw();
    show(strip, shownNow);
    if (!shownNow) { show(el('board-author'), false); return; }
    var may = mayDraw(), why = tr('The presenter has not let others draw');
    for (var i = 0; i < COLOURS.length; ++i) {
      var c = el('board-colour-' + i);
      setOn(c, board.tool !== 'eraser' && board.colour === i);
      c.setAttribute('aria-checked', String(board.tool !== 'eraser' && board.colour === i));
      enable(c, may, why);
      if (may) c.setAttribute('title', tr('Pen') + ': ' + tr(COLOURS[i].name));
    }
    setOn(el('board-eraser'), board.tool === 'eraser');
    setOn(el('board-arrow'), board.tool === 'arrow');
    var ids = ['eraser', 'arrow', 'undo', 'clear-mine', 'arrows'];
    for (var k = 0; k < ids.length; ++k) enable(el('board-' + ids[k]), may, why);
    el('board-arrows').setAttribute('data-words', board.local ? 'Delete all arrows' : 'Delete my arrow');
    if (may) el('board-arrows').setAttribute('title', board.local ? tr('Delete all arrows') : tr('Delete my arrow'));
    // Everyone's drawings and the others' pens are the presenter's.
    show(el('board-clear-all'), board.local);
    show(el('board-let-draw'), board.local);
    setOn(el('board-let-draw'), board.allowed);
    el('board-let-draw').setAttribute('aria-pressed', String(board.allowed));
    el('board-let-draw').setAttribute('title', board.allowed ? tr('Others may draw: click to stop them')
                                                             : tr('Let others draw'));
    el('board-note').textContent = board.local ? (board.allowed ? tr('Others may draw') : '')
                                               : (may ? '' : why);
  }

  // ---- who drew a stroke ----
  // A pointer that rests on the board asks the painter once for the
  // nearest drawing; a near one is named by its author.
  function hoverPoint(e) {
    var f = boardFit();
    if (!f || !e.data) return null;
    var x = e.data.x - f.box[0] - f.left, y = e.data.y - f.box[1] - f.top;
    if (x < 0 || y < 0 || x >= f.width || y >= f.height) return null;
    return { x: Math.round(x), y: Math.round(y), wx: e.data.x, wy: e.data.y };
  }
  function boardFit() {
    var b = el('screen-board').box(), w = ss.boardWidth || board.width || ss.width, h = ss.boardHeight || board.height || ss.height;
    if (!b || !(w > 0) || !(h > 0)) return null;
    var scale = Math.min(b[2] / w, b[3] / h);
    return { box: b, scale: scale, left: (b[2] - w * scale) / 2, top: (b[3] - h * scale) / 2, width: w * scale,
             height: h * scale };
  }
  function askAuthor() {
    var p = board.hover;
    if (!board.ready || !p || ss.pressing) { board.rested = null; return; }
    if (!board.rested || board.rested.x !== p.x || board.rested.y !== p.y) { board.rested = p; return; }
    if (board.asked && board.asked.x0 === p.x && board.asked.y0 === p.y) return;
    var r = call('whiteboardRequestDrawInfo', [{ x: p.x, y: p.y }]);
    if (r) board.asked = { x: Number(r.x), y: Number(r.y), x0: p.x, y0: p.y, wx: p.wx, wy: p.wy };
  }
  function drawInfo(d) {
    var a = board.asked;
    if (!a || Number(d.x) !== a.x || Number(d.y) !== a.y) return;
    var tip = el('board-author'), who = Number(d.sessionId) >>> 0;
    var near = who !== 0 && Number(d.distance) <= AUTHOR_NEAR && board.hover &&
               board.hover.x === a.x0 && board.hover.y === a.y0;
    board.author = near ? who : 0;
    show(tip, near);
    if (!near) return;
    tip.textContent = who === P.me.id ? tr('Drawn by you') : tr('Drawn by') + ' ' + P.nameOf(who);
    var page = el('page').box();
    tip.setStyle('left', Math.max(0, Math.min(Math.round(a.wx + 12), page[2] - 220)) + 'px');
    tip.setStyle('top', Math.max(0, Math.round(a.wy + 16)) + 'px');
  }

  // ---- a picture of what is shared ----
  // Written only when what it shows changes: it runs at every poll, and
  // each change of the document costs a rebuild.
  var saveShown = '';
  function renderSave() {
    var st = P.hooks.state.share ? P.hooks.state.share() : null;
    var on = !!(st && (st.state === 'on' || st.state === 'paused'));
    var key = [on, st && st.whiteboard, board.saving, board.ready, board.local, !!ss.ownBoard, board.allowed].join();
    if (key === saveShown) return;
    saveShown = key;
    var b = el('share-save');
    // A picture is of the shared screen (a whiteboard is no capture).
    show(b, on && !st.whiteboard);
    b.textContent = board.saving ? tr('Saving\u2026') : tr('Save picture');
    b.setAttribute('title', tr('Save a picture of what you share'));
    // Over a shared screen the others draw on the presenter's painter; its
    // own screen is not shown here, so the strip lets them or not and
    // clears what they drew.
    var screenBoard = on && board.ready && board.local && !ss.ownBoard;
    var d = el('share-draw'), c = el('share-clear');
    show(d, screenBoard);
    show(c, screenBoard);
    d.textContent = board.allowed ? tr('Stop others drawing') : tr('Let others draw');
    d.setAttribute('class', board.allowed ? 'on' : '');
    d.setAttribute('aria-pressed', String(board.allowed));
    c.textContent = tr('Clear drawings');
  }
  function savePicture() {
    if (board.saving) return false;
    board.saving = true;
    board.saved = '';
    renderSave();
    call('requestScreenSharingFrame');
    board.frameTimer = setTimeout(function () {
      board.frameTimer = 0;
      if (!board.saving) return;
      board.saving = false;
      P.notice(tr('No picture yet'));
      renderSave();
    }, FRAME_WAIT_MS);
    return true;
  }
  function frameReady() {
    if (!board.saving || !board.frameTimer) return;
    clearTimeout(board.frameTimer);
    board.frameTimer = 0;
    var opened = false;
    try {
      opened = view.saveFile({ title: tr('Save picture'), name: 'shared-screen.png',
                               filters: [{ name: tr('Pictures'), patterns: ['*.png', '*.jpg', '*.jpeg'] }] },
                             saveTo);
    } catch (e) { opened = false; }
    if (!opened) { board.saving = false; P.notice(tr('The picture was not saved')); renderSave(); }
  }
  function saveTo(paths) {
    board.saving = false;
    renderSave();
    if (!paths || !paths.length) return;
    var path = String(paths[0]), jpeg = /\.jpe?g$/i.test(path);
    if (!jpeg && !/\.png$/i.test(path)) path += '.png';
    var ok = call('saveScreenSharingFrame', [path, jpeg ? 'jpeg' : 'png']);
    board.saved = ok === true ? path : '';
    P.notice(ok === true ? tr('Picture saved') + ': ' + path.replace(/^.*\//, '') : tr('The picture was not saved'));
  }

  // ---- events ----
  P.on('whiteboard.painter-ready', function (d) {
    board.ready = !!d.ready;
    board.local = !!d.local;
    board.pid = Number(d.pid) || 0;
    board.width = Number(d.width) || 0;
    board.height = Number(d.height) || 0;
    board.asked = board.rested = null;
    if (board.ready && board.local) {
      try { board.allowed = !!call('isWhiteboardAllowed'); } catch (e) { /* not hosted */ }
    }
    // The presenter's own whiteboard is drawn on here; the board's size is
    // the painter's until its stream says.
    ss.ownBoard = board.ready && board.local && ownBoard();
    if (ss.ownBoard && !ss.boardWidth) { ss.boardWidth = board.width; ss.boardHeight = board.height; }
    render();
    apply();
    P.renderScreen();
  });
  P.on('whiteboard.allowed', function (d) { board.allowed = !!d.allowed; apply(); render(); renderSave(); });
  P.on('whiteboard.draw-info', drawInfo);
  P.on('whiteboard.stream.restarted', function () { render(); });
  P.on('screenSharing.viewer.started', render);
  P.on('screenSharing.viewer.stopped', function () { show(el('board-author'), false); render(); });
  P.on('screenSharing.stream_stopped', function () { ss.ownBoard = false; P.renderScreen(); render(); });
  P.on('screenSharing.presenting.stopped', function () { ss.ownBoard = false; P.renderScreen(); render(); });
  P.on('screenSharing.requested_frame_ready', frameReady);

  var boardEl = el('screen-board');
  boardEl.on('mousemove', function (e) {
    board.hover = hoverPoint(e);
    if (!board.hover || (board.author && board.asked &&
                         (board.asked.x0 !== board.hover.x || board.asked.y0 !== board.hover.y))) {
      board.author = 0;
      show(el('board-author'), false);
    }
    return false;
  });
  boardEl.on('mouseleave', function () { board.hover = null; show(el('board-author'), false); return false; });
  boardEl.on('mousedown', function () { ss.pressing = true; show(el('board-author'), false); return false; });
  boardEl.on('mouseup', function () { ss.pressing = false; return false; });

  // Save picture sits in the own sharing's strip, after its buttons.
  var save = P.make('button');
  save.setAttribute('id', 'share-save');
  save.setAttribute('hidden', '');
  var bar = el('share-bar'), at = 0, kids = bar.children;
  while (at < kids.length && kids[at].getAttribute('id') !== 'share-text') ++at;
  bar.insertChild(save, at);
  save.addEventListener('click', function () { savePicture(); return true; });
  var draw = P.make('button'), clearAll = P.make('button');
  draw.setAttribute('id', 'share-draw');
  clearAll.setAttribute('id', 'share-clear');
  draw.setAttribute('hidden', '');
  clearAll.setAttribute('hidden', '');
  bar.insertChild(draw, at + 1);
  bar.insertChild(clearAll, at + 2);
  draw.addEventListener('click', function () { call('setRemoteWhiteboardAllowed', [!board.allowed]); return true; });
  clearAll.addEventListener('click', function () {
    call('whiteboardClear', [true]);
    P.notice(tr('All drawings were cleared'));
    return true;
  });

  build();
  // What the strip shows follows the sharing's state and the viewer's.
  var drawn = '';
  P.hooks.poll.push(function () {
    askAuthor();
    renderSave();
    var own = board.ready && board.local && ownBoard();
    if (own !== !!ss.ownBoard) {
      ss.ownBoard = own;
      if (own && !ss.boardWidth) { ss.boardWidth = board.width; ss.boardHeight = board.height; }
      P.renderScreen();
    }
    var now = [board.ready, ss.board, ss.shown, ss.ownBoard].join();
    if (now !== drawn) { drawn = now; render(); }
    // A board just shown binds its picture on its first draw: asked again
    // until it has it (an unchanged painter costs nothing).
    if (board.ready && !el('board-tools').hasAttribute('hidden')) call('whiteboardRequestUpdate');
  });
  P.hooks.state.board = function () {
    return { ready: board.ready, local: board.local, allowed: board.allowed, tool: board.tool,
             colour: COLOURS[board.colour].rgb, author: board.author, saving: board.saving, saved: board.saved,
             shown: !el('board-tools').hasAttribute('hidden') };
  };
  render();
  renderSave();
  global.meeting.board = { save: savePicture, state: board, colours: COLOURS };
})(this);
