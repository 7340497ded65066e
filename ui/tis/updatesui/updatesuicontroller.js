// The update overlay of a window: while the user's own update downloads, a
// message ("Updating ...", then "Updating 42%...") over the window's content,
// so that nothing is started meanwhile. A download the user did not ask for
// shows it only once a meeting is starting. Progress is shown at most every
// 500 ms. One controller per window that hosts the overlay. ES5 only.
//
// new UpdatesUIController(options): options.show(text) adds the overlay (or
// changes its message), options.hide() removes it, options.tr(key) the
// translation, options.now() milliseconds (default Date). The window hands
// it the application's events with handle(name, data).
(function (global) {
  'use strict';

  var PROGRESS_MS = 500;

  function UpdatesUIController(options) {
    this.o = options || {};
    this.now = this.o.now || function () { return new Date().getTime(); };
    this.shown = false;
    this.meetingStarting = false;
    this.lastProgress = null;
  }

  UpdatesUIController.prototype = {
    tr: function (key) { return this.o.tr ? this.o.tr(key) : key; },
    show: function (text) {
      this.shown = true;
      if (this.o.show) this.o.show(text);
    },
    hide: function () {
      var was = this.shown;
      this.shown = false;
      this.meetingStarting = false;
      this.lastProgress = null;
      if (was && this.o.hide) this.o.hide();
    },

    // True when the event was one of the overlay's.
    handle: function (name, data) {
      data = data || {};
      var beta = /^Update_beta\./.test(name);
      var what = beta ? name.substring(12) : /^Update\./.test(name) ? name.substring(7) : '';
      if (name === 'meeting.starting') {
        this.meetingStarting = true;
        return true;
      }
      if (what === 'download.started') {
        if (data.userUpdate && !data.silent) this.show(this.tr('Updating') + ' ...');
        return true;
      }
      if (what === 'download.progress') {
        var t = this.now();
        if (this.lastProgress !== null && t - this.lastProgress < PROGRESS_MS) return true;
        this.lastProgress = t;
        if (this.shown || this.meetingStarting) {
          var percents = Math.max(0, Math.min(100, Math.floor(Number(data.percents) || 0)));
          this.show(this.tr('Updating') + ' ' + percents + '%...');
        }
        return true;
      }
      if (what === 'download.success' || what === 'download.failed') {
        this.hide();
        return true;
      }
      return false;
    }
  };

  global.UpdatesUIController = UpdatesUIController;
})(this);
