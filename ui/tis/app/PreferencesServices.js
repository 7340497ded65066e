// The tray document's side of the preferences window, beside the script
// application (view.app, made by TrayApp.js, which must come first):
// - the mode "preferences.audio" (the preferences on their Audio page);
// - the window's bridge gets `updates` (the running version, a check that
//   answers latest, available or the error, and the user's own update) and
//   `shortcuts` (the stored shortcuts changed; a key is being recorded);
// - the keyboard shortcuts of the preferences: while "Enable keyboard
//   shortcuts" is on, each enabled one is registered as a hot key of the
//   application's windows (its stored key is a universal key code, read
//   through the platform's table), so that it raises the "shortcut" event
//   and its tray menu item ("Change Mute State" for the mute shortcut) is
//   usable. Re-registered when the window changes them; none while a key is
//   being recorded. ES5 only.
(function (global) {
  'use strict';
  var app = typeof view !== 'undefined' ? view.app : null;
  if (!app) return;

  // The hot-key ids of the tray's shortcut table.
  var IDS = { muteShortcut: 153, penToolShortcut: 154, eraseAllToolShortcut: 155 };
  var registered = [];
  var recording = false;

  function log(text) {
    try {
      var logger = app.native && app.native.logger;
      if (logger) logger.push({ level: 'info', file: 'PreferencesServices.js', line: 0, text: '[shortcuts] ' + text });
    } catch (e) { /* no logger */ }
  }
  function keysApi() {
    try { return view.shortcuts(); } catch (e) { return null; }
  }
  function modifiers(s) {
    var out = [];
    if (s.ctrlModifier) out.push('control');
    if (s.optModifier) out.push('option');
    if (s.shiftModifier) out.push('shift');
    if (s.cmdModifier) out.push('command');
    return out.join(' ');
  }
  function unregister(api) {
    for (var i = 0; i < registered.length; ++i) {
      try { api.removeKeyboardShortcutWithId(registered[i], false); } catch (e) { /* gone */ }
    }
    registered = [];
  }
  function register() {
    var api = keysApi();
    if (!api) return 0;
    unregister(api);
    var all = app.preference('shortcuts') || {};
    if (recording || all.shortcutsEnabled !== true) return 0;
    for (var key in IDS) {
      if (!IDS.hasOwnProperty(key)) continue;
      var s = all[key];
      if (!s || s.enabled === false) continue;
      var keysym = 0;
      try { keysym = api.platformKeyCode(s.keyCode | 0) | 0; } catch (e) { keysym = 0; }
      if (!keysym) { log(key + ': its key ' + (s.keyCode | 0) + ' has no key here'); continue; }
      var ok = false;
      try { ok = api.registerKeyboardShortcut(String(s.name || key), keysym, '', modifiers(s), IDS[key], false); }
      catch (e) { ok = false; }
      registered.push(IDS[key]);
      log(key + (ok ? ' registered' : ' not registered'));
    }
    return registered.length;
  }

  // Why the last check or update failed ("network", "parse", "installer",
  // ...), as the update module reports it when it finishes.
  var lastError = '';
  function later(fn) { setTimeout(fn, 0); }
  function updateServices() {
    var updates = function () { return app.updates; };
    return {
      version: function () { return app.config ? String(app.config.VERSION || '') : ''; },
      // Asks the configuration server (no download unless the update is
      // forced, never a launch): done({status: 'latest' | 'available' |
      // 'error', version, error}).
      check: function (done) {
        var u = updates();
        var answer = function (a) { if (typeof done === 'function') done(a); };
        if (!u) { answer({ status: 'error', version: '', error: 'unavailable' }); return false; }
        lastError = '';
        u.checkUpdates({ silent: true }).then(function (status) {
          var info = app.preference('update.update_info') || {};
          var version = String(info.version || '');
          // The reason comes with the "update.finished" event, which is
          // delivered from a posted task queued before this one's.
          if (status === 'error') later(function () { answer({ status: 'error', version: '', error: lastError }); });
          else if (version && u.isNewerThanRunning(version)) answer({ status: 'available', version: version });
          else answer({ status: 'latest', version: '' });
        }, function (e) { answer({ status: 'error', version: '', error: String(e) }); });
        return true;
      },
      // The user's own update: downloaded (its progress as the windows'
      // Update.download.* events) and handed to the platform's launcher.
      update: function (done) {
        var u = updates();
        var answer = function (a) { if (typeof done === 'function') done(a); };
        if (!u) { answer({ status: 'error', version: '', error: 'unavailable' }); return false; }
        lastError = '';
        u.checkUpdates({ userUpdate: true }).then(function (status) {
          if (status === 'updated') answer({ status: 'updating', version: '' });
          else if (status === 'error') later(function () { answer({ status: 'error', version: '', error: lastError }); });
          else answer({ status: 'latest', version: '' });
        }, function (e) { answer({ status: 'error', version: '', error: String(e) }); });
        return true;
      }
    };
  }

  var bridge = app.bridge;
  app.bridge = function (name) {
    var b = bridge.call(app, name);
    if (name === 'preferences') {
      b.updates = updateServices();
      b.shortcuts = {
        changed: function () { return register(); },
        recording: function (on) { recording = !!on; return register(); }
      };
    }
    return b;
  };
  app.modes['preferences.audio'] = function (a) { a.openWindow('preferences', { page: 'audio' }); };
  var main = app.main;
  app.main = function () {
    var result = main.apply(app, arguments);
    app.subscribe('update.finished', function (data) { lastError = data && data.error ? String(data.error) : ''; });
    register();
    return result;
  };
  global.PreferencesServices = { register: register, ids: IDS };
})(this);
