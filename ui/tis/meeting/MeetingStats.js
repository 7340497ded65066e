// The meeting window's video statistics: a window over the stage, opened
// from More, read
// again each second from the script API's util.getVideoStatistics: what
// is sent at 720, 360 and 180 lines, each received tile by its attendee's
// name, the totals, the screen sharing with its delay
// (screenSharing.statistic_update), the camera's rates. A figure the
// engine does not have reads "–". Escape or Close closes it. ES5 only;
// built on the window's parts (MeetingWindow.js).
(function (global) {
  'use strict';
  var P = global.meeting.parts, tr = P.tr, show = P.show;
  var EVERY_MS = 1000, DASH = '\u2013', PEERS = 25;
  var stats = { open: false, timer: 0, delay: -1, source: null, reads: 0, last: null };

  function el(id) { return $('#' + id); }
  // Where the figures come from: the script API, or a source of the
  // document's own (tests).
  function read() {
    if (stats.source) return stats.source();
    try { return document.documentElement.native().util.getVideoStatistics(); } catch (e) { return null; }
  }
  function figure(v) {
    if (v === undefined || v === null || v === '' || v === false) return DASH;
    return String(v);
  }
  function cell(row, text, cls) { return row.appendChild(P.make('td', cls || '', text)); }
  function line(table, label, s, cls) {
    var row = P.make('tr', cls || '');
    cell(row, label, 'what');
    s = s || {};
    cell(row, figure(s.frame_resolution));
    cell(row, figure(s.fps));
    cell(row, figure(s.bitrate));
    cell(row, figure(s.fraction_lost));
    table.appendChild(row);
    return row;
  }
  function head(table) {
    var row = P.make('tr', 'head');
    var names = ['', 'Picture', 'Frames/s', 'Rate', 'Lost'];
    for (var i = 0; i < names.length; ++i) cell(row, tr(names[i]), i ? '' : 'what');
    table.appendChild(row);
  }
  function pair(table, label, value) {
    var row = P.make('tr', 'pair');
    cell(row, label, 'what');
    var c = cell(row, figure(value));
    c.setAttribute('colspan', '4');
    table.appendChild(row);
  }
  function render() {
    var m = stats.last || {};
    var t = el('stats-table');
    P.clear(t);
    head(t);
    // Sent: one line per layer.
    var sent = [['out_720', '720'], ['out_360', '360'], ['out_180', '180']];
    for (var i = 0; i < sent.length; ++i) line(t, tr('Sent') + ' ' + sent[i][1], m[sent[i][0]], 'sent');
    // Received: each tile that has a stream, by its attendee's name.
    var any = false;
    for (var s = 0; s < PEERS; ++s) {
      var r = m['in_' + s];
      if (!r || (!r.frame_resolution && !r.bitrate && !r.transmitted_bytes)) continue;
      any = true;
      var who = P.attendeeOfSource(s), name = who ? P.nameOf(who) : tr('Tile') + ' ' + (s + 1);
      line(t, name, r, 'received').setAttribute('data-source', String(s));
    }
    if (!any) line(t, tr('Received'), null, 'received none');
    pair(t, tr('Sending in all'), m.out_bitrate ? m.out_bitrate + ' (' + figure(m.out_all) + ')' : '');
    pair(t, tr('Receiving in all'), m.in_bitrate ? m.in_bitrate + ' (' + figure(m.in_all) + ')' : '');
    pair(t, tr('Screen sharing sent'), m.ss_out_bitrate ? m.ss_out_bitrate + ' (' + figure(m.ss_out) + ')' : '');
    pair(t, tr('Screen sharing received'), m.ss_in_bitrate ? m.ss_in_bitrate + ' (' + figure(m.ss_in) + ')' : '');
    pair(t, tr('Screen sharing delay'), stats.delay >= 0 ? stats.delay + ' ms' : '');
    pair(t, tr('Camera picture'), m.source_frame ? m.source_frame + (m.scaled_frame && m.scaled_frame !== m.source_frame
                                                                       ? ' \u2192 ' + m.scaled_frame : '') : '');
    pair(t, tr('Camera frames/s'), m.source_rate ? m.source_rate + ' / ' + figure(m.pre_enc_rate) + ' / ' +
                                                   figure(m.post_enc_rate) : '');
    el('stats-note').textContent = stats.last ? '' : tr('No video statistics yet');
  }
  function tick() {
    stats.timer = 0;
    if (!stats.open) return;
    refresh();
    stats.timer = setTimeout(tick, EVERY_MS);
  }
  function refresh() {
    var m = null;
    try { m = read(); } catch (e) { m = null; }
    ++stats.reads;
    stats.last = m && typeof m === 'object' ? m : null;
    render();
    return true;
  }
  function open() {
    if (stats.open) return true;
    stats.open = true;
    el('stats-title').textContent = tr('Video statistics');
    el('stats-close').textContent = tr('Close');
    show(el('video-stats'), true);
    tick();
    el('stats-close').focus();
    return true;
  }
  function close() {
    if (!stats.open) return false;
    stats.open = false;
    if (stats.timer) { clearTimeout(stats.timer); stats.timer = 0; }
    show(el('video-stats'), false);
    return true;
  }
  P.on('screenSharing.statistic_update', function (d) {
    var v = Number(d && d.delay);
    stats.delay = v >= 0 ? Math.round(v) : -1;
    if (stats.open) render();
  });
  P.on('screenSharing.presenting.stopped', function () { stats.delay = -1; });
  P.on('screenSharing.viewer.stopped', function () { stats.delay = -1; });
  el('stats-close').addEventListener('click', function () { close(); return true; });
  P.hooks.escape.push(close);
  P.hooks.state.stats = function () { return { open: stats.open, reads: stats.reads, delay: stats.delay }; };
  P.hooks.more.push({ id: 'video-stats', words: function () { return tr('Video statistics'); }, act: open });
  global.meeting.stats = { open: open, close: close, refresh: refresh, state: stats,
                           useSource: function (fn) { stats.source = fn || null; return true; } };
})(this);
