// The scripts' promise (ES5). A promise settles once, with one or more
// values: resolve(v) passes v, reject(code, retcode) passes both to the
// rejection handler as its arguments. Handlers run as jobs on a later turn
// of the main loop, never inside the call that settled the promise, in the
// order they were attached. A handler's return value (or a promise it
// returns) settles the promise that then() made; a handler that throws
// rejects it with what was thrown.
(function (global) {
  'use strict';

  var PENDING = 0, FULFILLED = 1, REJECTED = 2;
  // Runs a job on a later turn; tests set their own queue.
  var post = function (fn) { setTimeout(fn, 0); };

  function isThenable(v) {
    return v !== null && (typeof v === 'object' || typeof v === 'function') &&
      typeof v.then === 'function';
  }

  function UIPromise(executor) {
    if (!(this instanceof UIPromise)) throw new TypeError('UIPromise needs new');
    this._state = PENDING;
    this._values = [];
    this._handlers = [];
    var self = this;
    var done = false;
    function once(fn) {
      return function () {
        if (done) return;
        done = true;
        fn.apply(null, arguments);
      };
    }
    var resolve = once(function () { adopt(self, Array.prototype.slice.call(arguments)); });
    var reject = once(function () { settle(self, REJECTED, Array.prototype.slice.call(arguments)); });
    try {
      executor(resolve, reject);
    } catch (e) {
      reject(e);
    }
  }

  // Resolves with the values, following a thenable given as the only one.
  function adopt(p, values) {
    var v = values[0];
    if (values.length === 1 && v === p) {
      settle(p, REJECTED, [new TypeError('a promise cannot resolve with itself')]);
      return;
    }
    if (values.length === 1 && isThenable(v)) {
      var called = false;
      try {
        v.then(function () {
          if (called) return;
          called = true;
          adopt(p, Array.prototype.slice.call(arguments));
        }, function () {
          if (called) return;
          called = true;
          settle(p, REJECTED, Array.prototype.slice.call(arguments));
        });
      } catch (e) {
        if (!called) settle(p, REJECTED, [e]);
      }
      return;
    }
    settle(p, FULFILLED, values);
  }

  function settle(p, state, values) {
    if (p._state !== PENDING) return;
    p._state = state;
    p._values = values;
    var handlers = p._handlers;
    p._handlers = [];
    if (handlers.length) post(function () { run(p, handlers); });
  }

  function run(p, handlers) {
    for (var i = 0; i < handlers.length; ++i) {
      var h = handlers[i];
      var fn = p._state === FULFILLED ? h.fulfilled : h.rejected;
      if (typeof fn !== 'function') {
        if (p._state === FULFILLED) adopt(h.next, p._values);
        else settle(h.next, REJECTED, p._values);
        continue;
      }
      var out;
      try {
        out = fn.apply(null, p._values);
      } catch (e) {
        settle(h.next, REJECTED, [e]);
        continue;
      }
      adopt(h.next, [out]);
    }
  }

  UIPromise.prototype.then = function (fulfilled, rejected) {
    var next = new UIPromise(function () {});
    var h = { fulfilled: fulfilled, rejected: rejected, next: next };
    if (this._state === PENDING) this._handlers.push(h);
    else {
      var self = this;
      post(function () { run(self, [h]); });
    }
    return next;
  };

  UIPromise.prototype['catch'] = function (rejected) { return this.then(null, rejected); };

  // Runs fn when the promise settles either way; passes the outcome on.
  UIPromise.prototype.always = function (fn) {
    return this.then(function () {
      fn();
      return UIPromise.resolve.apply(null, arguments);
    }, function () {
      fn();
      return UIPromise.reject.apply(null, arguments);
    });
  };

  UIPromise.resolve = function () {
    var values = Array.prototype.slice.call(arguments);
    if (values.length === 1 && values[0] instanceof UIPromise) return values[0];
    return new UIPromise(function (resolve) { resolve.apply(null, values); });
  };
  UIPromise.reject = function () {
    var values = Array.prototype.slice.call(arguments);
    return new UIPromise(function (resolve, reject) { reject.apply(null, values); });
  };
  // Sets how jobs reach a later turn (fn(job)); for tests.
  UIPromise.setScheduler = function (fn) { post = fn; };

  global.UIPromise = UIPromise;
  if (typeof global.Promise === 'undefined') global.Promise = UIPromise;
})(this);
