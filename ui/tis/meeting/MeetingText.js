// Texts of the meeting window that need no document: the chat handler's
// markup read back into plain pieces, clock times and durations, the
// meeting number as people read it. ES5 only.
(function (global) {
  'use strict';

  function unescape(t) {
    return String(t).replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
                    .replace(/&#39;/g, "'").replace(/&amp;/g, '&');
  }

  // The chat handler hands received lines over with the characters of
  // markup escaped, line breaks as <br> and web and mail addresses as
  // anchors. The pieces come back as data, never as markup: text runs,
  // line breaks, and links, of which only http and https ones are kept as
  // links (the rest stay text).
  function pieces(markup) {
    var out = [], s = String(markup === undefined || markup === null ? '' : markup);
    var re = /<a href='([^']*)'[^>]*>([\s\S]*?)<\/a>|<br\s*\/?>/gi, last = 0, m;
    function text(t) {
      t = unescape(t.replace(/<[^>]*>/g, ''));
      if (t) out.push({ text: t });
    }
    while ((m = re.exec(s)) !== null) {
      text(s.substring(last, m.index));
      last = re.lastIndex;
      if (m[1] === undefined) { out.push({ br: true }); continue; }
      var href = unescape(m[1]), label = unescape(m[2].replace(/<[^>]*>/g, ''));
      if (/^https?:\/\/[^\s"<>]+$/i.test(href) && href.length <= 2048) out.push({ link: href, text: label });
      else if (label) out.push({ text: label });
    }
    text(s.substring(last));
    return out;
  }

  // A text cut into runs that a line may break between: a word longer than
  // a panel is wide (a long link, a long number) is cut after the marks of
  // an address (/ ? & = . - _ # :) or else every few letters, so that it
  // wraps inside its panel rather than running past its edge. Short words
  // stay whole; the runs put together give the text back.
  var MAX_RUN = 10;
  function mark(c) { return c !== '' && '/?&=.-_#:'.indexOf(c) >= 0; }
  function runs(text) {
    var t = String(text), out = [], from = 0;
    var words = /\S{17,}/g, m; // longer than 16
    while ((m = words.exec(t)) !== null) {
      var w = m[0], at = m.index, run = 0;
      for (var i = 0; i < w.length; ++i) {
        ++run;
        if ((run >= 3 && mark(w.charAt(i)) && !mark(w.charAt(i + 1))) || run >= MAX_RUN) {
          if (i + 1 < w.length) {
            out.push(t.substring(from, at + i + 1));
            from = at + i + 1;
          }
          run = 0;
        }
      }
    }
    if (from < t.length || !out.length) out.push(t.substring(from));
    return out;
  }

  // A name of at most `most` characters: a longer one cut, with an ellipsis.
  function shortName(name, most) {
    var n = String(name || '');
    return n.length > most ? n.substring(0, most - 1).replace(/\s+$/, '') + '\u2026' : n;
  }

  function escape(t) {
    return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
                    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  // An own line as the handler would have handed it over (escaped, line
  // breaks as <br>, addresses linked), so both kinds show alike.
  function ownMarkup(text) {
    var lines = String(text).split('\n'), out = [];
    for (var i = 0; i < lines.length; ++i) {
      var words = lines[i].split(/(\s+)/), line = '';
      for (var j = 0; j < words.length; ++j) {
        var w = words[j];
        if (/^https?:\/\/[^\s"<>']+$/i.test(w)) line += "<a href='" + escape(w) + "'>" + escape(w) + '</a>';
        else line += escape(w);
      }
      out.push(line);
    }
    return out.join('<br>');
  }

  function two(n) { return n < 10 ? '0' + n : String(n); }
  // A local clock time, hours and minutes.
  function clockTime(ms) {
    var d = new Date(ms);
    return two(d.getHours()) + ':' + two(d.getMinutes());
  }
  // How long something has lasted: m:ss, or h:mm:ss from an hour on.
  function duration(ms) {
    var s = Math.max(0, Math.floor(ms / 1000)), h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60);
    s = s % 60;
    return h > 0 ? h + ':' + two(m) + ':' + two(s) : m + ':' + two(s);
  }
  // A meeting number in groups of three digits (123 456 789).
  function meetingNumber(n) {
    var t = String(n === undefined || n === null ? '' : n).replace(/[^0-9]/g, '').replace(/^0+/, '');
    var out = '';
    for (var i = 0; i < t.length; ++i) {
      if (i > 0 && (t.length - i) % 3 === 0) out += ' ';
      out += t.charAt(i);
    }
    return out;
  }
  // Up to two initials of a name, for a tile without a picture.
  function initials(name) {
    var parts = String(name || '').replace(/^\s+|\s+$/g, '').split(/\s+/), out = '';
    for (var i = 0; i < parts.length && out.length < 2; ++i)
      if (parts[i]) out += parts[i].charAt(0).toUpperCase();
    return out;
  }

  global.MeetingText = { pieces: pieces, runs: runs, shortName: shortName, ownMarkup: ownMarkup, escape: escape, clockTime: clockTime,
                         duration: duration, meetingNumber: meetingNumber, initials: initials };
})(this);
