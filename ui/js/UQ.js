// The event module of the application's windows. Native handlers raise
// events with UQ.sendEvent(name, data) (data.eventId is the name); the module
// queues them and delivers the queue from one posted task: a single event as
// it is, several as one "compound" event whose `events` array the receiver
// unpacks in order (UQEvents.each). The end of a session is delivered at
// once, with everything queued before it. UQ.sendEventSync delivers at once.
// ES5 only.
(function (global) {
  'use strict';

  var AT_ONCE = {
    'session.ended': true,
    'session.terminated': true,
    'session.termination_notification': true
  };
  // A delivery pending longer than this is posted again at the next event.
  var PILEUP_MS = 2000;

  function defaultHasView() {
    try { return typeof view !== 'undefined' && !!view.root; } catch (e) { return false; }
  }

  // options: deliver(name, data) the receiver; initialize(params) the
  // session controller's start; now() milliseconds; post(fn) runs fn as a
  // later task; log(text); hasView() whether the document still has a view.
  function create(options) {
    options = options || {};
    var now = options.now || function () { return Date.now(); };
    var post = options.post || function (fn) { setTimeout(fn, 0); };
    var log = options.log || function (text) { console.log(text); };
    var hasView = options.hasView || defaultHasView;
    var queue = [];
    var postedAt = null; // when the pending delivery was posted; null: none

    function deliver(list) {
      if (!list.length || !options.deliver) return;
      if (list.length === 1) options.deliver(list[0].eventId, list[0]);
      else options.deliver('compound', { eventId: 'compound', events: list });
    }
    function flush() {
      var list = queue;
      queue = [];
      postedAt = null;
      deliver(list);
    }
    function schedule() {
      postedAt = now();
      post(function () { if (queue.length) flush(); });
    }
    function tagged(name, data) {
      if (data === null || typeof data !== 'object') data = {};
      data.eventId = name;
      return data;
    }

    return {
      sendEvent: function (name, data) {
        if (!hasView()) return undefined;
        name = String(name);
        queue.push(tagged(name, data));
        if (AT_ONCE[name] === true) {
          flush();
        } else if (postedAt === null) {
          schedule();
        } else if (now() - postedAt > PILEUP_MS) {
          log('Events handling pileup. Events in queue: ' + queue.length);
          schedule();
        }
        return true;
      },
      sendEventSync: function (name, data) {
        if (!hasView()) return undefined;
        name = String(name);
        deliver([tagged(name, data)]);
        return true;
      },
      Initialize: function (params) {
        if (options.initialize) options.initialize(params);
        return true;
      },
      // Events waiting for the posted delivery.
      pending: function () { return queue.length; }
    };
  }

  // Calls fn(name, data) for each event a delivery carries, in order. A
  // handler's own "compound" (the attendee backlog at the join) may ride in
  // the module's compound beside other events: it is unpacked too.
  function each(name, data, fn) {
    if (name === 'compound' && data && data.events) {
      for (var i = 0; i < data.events.length; ++i) each(data.events[i].eventId, data.events[i], fn);
    } else {
      fn(name, data);
    }
  }

  global.UQEvents = { create: create, each: each };
})(this);
