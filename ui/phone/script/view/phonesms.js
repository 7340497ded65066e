// The phone panel's text messages (phone.html): "Message" on a row opens
// the conversation with that number. The chat is started through the
// presence handler (presenceStartChatByPhone: the number is looked up,
// then the conversation placed), its history pulled page by page, what is
// typed sent (presenceSendMessage); each own line shows whether it is
// sending, sent or not sent, from the presence.chat.message.* events, and
// one not sent has Retry (presenceRetryMessage: the same message). The
// lines, paging, compose box and delivery are the shared conversation view
// (tis/app/ConversationView.js), as in the team chat. ES5 only.
(function (global) {
  'use strict';

  var PAGE = 30;
  var START_FAILED = { deny: 'Messages to this number are not allowed.',
                       'not-found': 'This number cannot get messages.' };

  function digits(n) { return String(n || '').replace(/[^0-9]/g, ''); }

  function create(panel) {
    var CV = global.ConversationView;
    var state = { number: '', jid: '', waiting: false, error: '' };
    var stores = {};

    function P(name) {
      var app = panel.app, args = Array.prototype.slice.call(arguments, 1);
      if (!app || typeof app.presence !== 'function') return undefined;
      try { return app.presence(name, args); } catch (e) { return undefined; }
    }

    function lineView(m) {
      var row = CV.el('div', 'sms-line' + (m.self ? ' self' : '') + (m.error ? ' failed' : ''));
      var text = CV.el('div', 'sms-text');
      CV.fillText(text, m.message);
      row.appendChild(text);
      var meta = CV.timeText(Number(m.seconds));
      var delivery = m.self ? CV.deliveryText({ failed: !!m.error, pending: !!m.pending, self: true }) : '';
      if (m.error && m.reason) delivery += ' (' + m.reason + ')';
      row.appendChild(CV.el('div', 'sms-meta', meta + (delivery ? ' - ' + delivery : '')));
      // A line the service refused goes again in its own place.
      if (m.self && m.error) {
        var retry = CV.el('button', 'sms-retry', 'Retry');
        retry.addEventListener('click', function () {
          if (!cv.resendLine(m.timestamp, m.message)) panel.flash('The message was not sent.', true);
          return true;
        });
        row.appendChild(retry);
      }
      return row;
    }
    function head(jid) {
      var ls = cv.lines(jid);
      return ls.error ? [CV.el('div', 'sms-error', 'The messages could not be loaded: ' + ls.error)] : [];
    }
    // The lines the service refused or never confirmed, each with Retry.
    function tail(jid) {
      var out = [], f = cv.failed(jid);
      for (var i = 0; i < f.length; ++i) (function (index) {
        var row = CV.el('div', 'sms-line self failed');
        row.appendChild(CV.el('div', 'sms-text', f[index].text));
        var retry = CV.el('button', 'sms-retry', 'Retry');
        retry.addEventListener('click', function () { cv.retry(index); return true; });
        row.appendChild(CV.el('div', 'sms-meta', 'Not sent'));
        row.appendChild(retry);
        out.push(row);
      })(i);
      return out;
    }
    function empty() {
      return CV.el('div', 'sms-empty', state.error ? state.error :
        state.waiting ? 'Opening the conversation...' : 'No messages yet.');
    }

    var cv = CV.create({
      history: $('#sms-history'), newMark: $('#sms-new'), text: $('#sms-text'),
      sendButton: $('#sms-send'), stores: stores, render: lineView, head: head, tail: tail, empty: empty,
      signature: function (m) {
        return [m.message, m.self, m.pending, m.error, m.reason, m.seconds].join('|');
      },
      // Escape in the compose box goes back to the phone.
      composed: function (cancelled) { if (cancelled) close(); },
      pull: function (jid, oldest) { return P('presencePullChatHistoryTo', jid, oldest, PAGE, false, 0); },
      reachedEnd: function (jid) { P('presenceMarkChatRead', jid); },
      send: function (jid, text) {
        var m = P('presenceSendMessage', jid, text, null);
        if (!m) panel.flash('The message was not sent.', true);
        return m || null;
      },
      // The same message again, never a second copy: one still on its way
      // is left to its answer, a refused one goes in its place.
      resend: function (jid, key) { return P('presenceRetryMessage', jid, key) || null; }
    });

    function render() {
      if (!state.number) return;
      var name = panel.nameOf ? panel.nameOf(state.number) : '';
      var app = panel.app, shown = state.number;
      // The phone contacts' name when the lists have none; the number as
      // the phone's lists write it.
      try {
        var named = !name && app && app.contacts && app.contacts.names({ remoteNumber: state.number });
        if (named) name = named.primary;
        if (app && app.numbers && app.numbers.format) shown = String(app.numbers.format(state.number) || shown);
      } catch (e) { /* the number as given */ }
      $('#sms-title').textContent = 'Messages with ' + (name || shown);
      $('#sms-number').textContent = name ? shown : '';
      if (state.jid) $('#sms-text').removeAttribute('disabled');
      else $('#sms-text').setAttribute('disabled', 'disabled');
      cv.draw(false);
    }

    function useChat(jid) {
      state.jid = jid;
      state.waiting = false;
      cv.show(jid);
      P('presenceActivateChats', true);
      P('presenceSetChatVisible', jid, true);
      var ls = cv.lines(jid);
      if (!ls.list.length) {
        ls.wantPage = true;
        P('presencePullChatHistoryTo', jid, '', PAGE, false, 0);
      }
      render();
      cv.draw(true);
      $('#sms-text').focus();
    }

    function open(number) {
      close();
      state = { number: String(number || ''), jid: '', waiting: true, error: '' };
      cv.show('');
      panel.showSms(true);
      render();
      if (P('presenceStartChatByPhone', state.number) !== true) {
        state.waiting = false;
        state.error = 'Messages are not available now.';
        render();
      }
    }
    function close() {
      if (state.jid) P('presenceSetChatVisible', state.jid, false);
      state = { number: '', jid: '', waiting: false, error: '' };
      cv.show('');
      cv.markNew(false);
      panel.showSms(false);
    }

    // The chat the request placed: its key holds the number's digits.
    function mine(d) {
      if (!state.number || !d || !d.jid || !d.phone) return false;
      var a = digits(d.jid), b = digits(state.number);
      return a && b && (a === b || a.slice(-b.length) === b || b.slice(-a.length) === a);
    }

    function onEvent(name, d) {
      d = d || {};
      if (name === 'presence.chat.started' || name === 'presence.chat.placed') {
        if (state.waiting && mine(d)) useChat(String(d.jid));
        return;
      }
      if (name === 'presence.chat.start.failed') {
        if (!state.waiting || digits(d.number) !== digits(state.number)) return;
        state.waiting = false;
        state.error = START_FAILED[d.reason] || ('Messages cannot be sent to ' + state.number +
                                                  (d.reason ? ' (' + d.reason + ').' : '.'));
        render();
        return;
      }
      if (!d.jid || String(d.jid) !== state.jid) return;
      var jid = state.jid, ls = cv.lines(jid);
      if (name === 'presence.chat.message.sent') {
        var pts = d.pending_timestamp;
        cv.confirmed(jid, pts, d);
        cv.draw(true);
      } else if (name === 'presence.chat.message.received' || name === 'presence.chat.message.pulled' ||
                 name === 'presence.chat.message.changed') {
        var end = cv.atEnd();
        cv.put(jid, d);
        if (name === 'presence.chat.message.received') {
          if (end) P('presenceMarkChatRead', jid);
          else cv.markNew(true);
        }
        cv.draw(end);
      } else if (name === 'presence.chat.message.removed') {
        cv.remove(jid, d.timestamp);
        cv.draw(false);
      } else if (name === 'presence.chat.history.pull.finished') {
        if ((d.count | 0) > 0) ls.wantPage = false;
        if (d.top && !(d.count | 0)) ls.complete = true;
        cv.draw(!ls.prepended);
      } else if (name === 'presence.chat.history.load.finished') {
        if (d.top && !(d.count | 0)) ls.complete = true;
        // The loaded page is pulled into view, one page a request.
        if (!ls.wantPage) return;
        ls.wantPage = false;
        var oldest = ls.list.length ? ls.list[0].timestamp : '';
        ls.prepended = !!oldest;
        if ((d.count | 0) > 0) P('presencePullChatHistoryTo', jid, oldest, Math.min(PAGE, d.count | 0), false, 0);
        cv.draw(!oldest);
      } else if (name === 'presence.chat.history.load.error') {
        ls.error = d.message || ('error ' + d.code);
        cv.draw(false);
      }
    }

    $('#sms-back').addEventListener('click', function () { close(); return true; });

    return { open: open, close: close, onEvent: onEvent, isOpen: function () { return !!state.number; },
             jid: function () { return state.jid; }, view: cv };
  }

  global.PhoneConversation = { create: create };
})(this);
