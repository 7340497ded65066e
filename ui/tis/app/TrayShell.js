// The tray application's shell (view.app): what the tray menu and the home
// window reach besides meetings themselves. The tray learns who is signed
// in (notifyUserLoggedIn, for "View wall"); the in-meeting commands are
// registered as the meeting starts and removed when it ends, and their
// "shortcut" events go to the meeting window (Show Dialpad to the dial
// pad, Invite Others and Show Dial-in Numbers to the invitation text);
// "View wall" opens the wall in the browser; a join by meeting ID or link
// is checked with the web API first (unknown meetings, passwords) and
// opens no meeting window when it fails; web-API calls that fail for the
// network mark the service unreachable until one succeeds; About, the
// problem report (packed logs and the last crash report, posted to the
// collector on Send only), the question after a crash (the report offered
// once, sent only when the user says so), the welcome at a
// new Home's first run and the single sign-on in the browser. ES5 only;
// loaded after tis/app/TrayApp.js.
(function (global) {
  'use strict';
  var app = global.view && view.app;
  if (!app || typeof global.TrayApp !== 'function') return;

  function tr(key) { return Localization.TR(key); }
  function log(text) {
    try {
      if (app.native && app.native.logger)
        app.native.logger.push({ level: 'info', file: 'TrayShell.js', line: 0, text: '[shell] ' + text });
    } catch (e) { /* no logger */ }
  }
  function util() { return app.native && app.native.util ? app.native.util : null; }
  function clock() { return app.shellClock || { set: setTimeout, clear: clearTimeout, now: function () { return new Date().getTime(); } }; }

  // ---- the meeting ID or link ---------------------------------------------
  // Digits (blanks, dashes and dots between them ignored), or a link that
  // names the meeting after "join": a qzv:// link as the desktop hands it
  // ("qzv://--join%207000001"), a join page's address (".../join/7000001")
  // or "JOIN=7000001". Empty when the text names no meeting.
  function meetingIdOf(text) {
    var t = String(text === undefined || text === null ? '' : text).replace(/^\s+|\s+$/g, '');
    if (!t) return '';
    if (/^[0-9][0-9 .\-]*$/.test(t)) {
      var digits = t.replace(/[ .\-]/g, '');
      return digits.length >= 4 && digits.length <= 15 ? digits : '';
    }
    var m = /join(?:%20|%3d|[\s=\/:])+([0-9]{4,15})(?![0-9])/i.exec(t);
    return m ? m[1] : '';
  }
  app.meetingIdOf = meetingIdOf;

  // ---- reachability of the service ----------------------------------------
  // A call that fails for the network, or brings no answer in 10 s, marks
  // the service unreachable; any answer marks it reachable again.
  var UNREACHABLE_MS = 10000;
  app.reachable = true;
  function setReachable(on) {
    on = !!on;
    if (app.reachable === on) return;
    app.reachable = on;
    log(on ? 'the service answers again' : 'the service cannot be reached');
    app.toWindow('home', 'service.reachable', { reachable: on });
  }
  app.setReachable = setReachable;
  // Only the application's own client counts: the late answers of one it
  // no longer uses say nothing about the service it uses now.
  function watchWebApi(api) {
    if (!api || api.__watched) return;
    api.__watched = true;
    var call = api.WebAPI;
    api.WebAPI = function () {
      var p = call.apply(this, arguments);
      var settled = false;
      var timer = clock().set(function () {
        timer = null;
        if (!settled && app.webApi === api) setReachable(false);
      }, UNREACHABLE_MS);
      var done = function (network) {
        settled = true;
        if (timer !== null) { clock().clear(timer); timer = null; }
        if (app.webApi === api) setReachable(!network);
      };
      if (p && typeof p.then === 'function')
        p.then(function () { done(false); }, function (code) { done(code === 'network'); });
      return p;
    };
  }

  // ---- signed in ------------------------------------------------------------
  function tellTray() {
    var signed = app.signedIn();
    try { if (util()) util().notifyUserLoggedIn(signed); } catch (e) { /* not hosted */ }
  }
  var identityChanged = app.identityChanged;
  app.identityChanged = function () {
    identityChanged.apply(this, arguments);
    tellTray();
  };

  // ---- in-meeting commands ------------------------------------------------
  // Shortcut ids of the tray's "In-meeting Commands" (the scripts' table)
  // with their keys (X keysyms) and modifier words.
  var COMMANDS = [
    { id: 153, name: 'Change Mute State', key: 0x6d, modifiers: 'option shift' },
    { id: 160, name: 'Show Dialpad', key: 0x64, modifiers: 'control shift' },
    { id: 161, name: 'Show Dial-in Numbers', key: 0x6e, modifiers: 'control shift' },
    { id: 162, name: 'Show Attendee List', key: 0x6c, modifiers: 'control shift' },
    { id: 163, name: 'Show Chat', key: 0x68, modifiers: 'control shift' },
    { id: 164, name: 'Invite Others', key: 0x69, modifiers: 'control shift' },
    { id: 166, name: 'Start/Stop Recording', key: 0x72, modifiers: 'control shift' }
  ];
  app.meetingCommands = COMMANDS;
  // Show Dialpad opens the phone's panel: offered whenever the account has
  // its phone, in a meeting or not. A phone call runs in a session of its
  // own without a meeting window: of the commands only Show Dialpad (the
  // call's panel) has something to show there; the others stay greyed
  // rather than do nothing.
  var DIAL_PAD = 160;
  var session = ''; // '', 'meeting' or 'call'
  var active = {}; // id -> true: registered now
  function shortcutsApi() {
    try { return view.shortcuts(); } catch (e) { return null; }
  }
  function wanted(id) {
    if (id === DIAL_PAD) return !!app.phone || session !== '';
    return session === 'meeting';
  }
  function syncCommands() {
    var api = shortcutsApi();
    if (!api) return;
    var changed = false;
    for (var i = 0; i < COMMANDS.length; ++i) {
      var c = COMMANDS[i], on = wanted(c.id);
      if (!!active[c.id] === on) continue;
      changed = true;
      try {
        if (on) api.registerKeyboardShortcut(c.name, c.key, String.fromCharCode(c.key), c.modifiers, c.id, false);
        else api.removeKeyboardShortcutWithId(c.id, false);
        if (on) active[c.id] = true;
        else delete active[c.id];
      } catch (e) { log('shortcut ' + c.id + ': ' + e.message); }
    }
    if (!changed) return;
    // Change Mute State has the id of the preferences' mute shortcut: the
    // keys the user recorded for it (while the shortcuts are on) take its
    // place in the meeting, and stay once the meeting's commands go.
    if (global.PreferencesServices) global.PreferencesServices.register();
  }
  // on: false, true (a meeting) or 'call'.
  function registerCommands(on) {
    var kind = on === 'call' ? 'call' : on ? 'meeting' : '';
    if (session === kind) return;
    session = kind;
    log(kind === 'meeting' ? 'in-meeting commands registered' : kind === 'call' ? 'the call\'s commands registered'
                                                                                : 'in-meeting commands removed');
    // The tray's Leave Meeting says Hang Up during a call.
    try { if (util() && util().notifyPhoneCall) util().notifyPhoneCall(kind === 'call'); }
    catch (e) { log('phone call mark: ' + e.message); }
    syncCommands();
  }
  // The phone comes with the account's personal number.
  var startPhone = app.startPhone;
  app.startPhone = function () {
    var r = startPhone.apply(this, arguments);
    syncCommands();
    return r;
  };
  syncCommands();
  app.registerMeetingCommands = registerCommands;

  var MEETING_END = /^session\.(ended|terminated|dropped)$/;
  var dispatch = app.dispatch;
  app.dispatch = function (name, data) {
    // Whose session starts, as its start marked it (its listeners may
    // leave it at once).
    var call = !!(app.session && app.session.softphone);
    dispatch.call(this, name, data);
    if (name === 'session.started') {
      if (attempt) attempt.started = true;
      if (app.isInMeeting()) registerCommands(call ? 'call' : true);
    }
    else if (name === 'session.termination_notification') { if (attempt) attempt.reason = String(data && data.reason || ''); }
    else if (MEETING_END.test(name)) { ++sessionEnds; registerCommands(false); startEnded(); afterMeeting(); }
    else if (name === 'shortcut') shortcut(data && data.id !== undefined ? data.id | 0 : 0);
    else if (name === 'session.security_code_required') providePassword();
    else if (name === 'crash.report.sent') crashReportSent(data || {});
    else if (name === 'service.archive.file.zipped' || name === 'service.archive.all.completed' ||
             name === 'service.archive.all.failed') report.archiveEvent(name, data || {});
  };
  // The tray's Show (and a second start) during a meeting: the meeting
  // window comes forward; during a phone call, which has none, the call's
  // panel.
  var activated = app.notifyAppActivated;
  app.notifyAppActivated = function (active) {
    var r = activated.apply(this, arguments);
    if (!active || !app.isInMeeting()) return r;
    if (app.session.softphone) { if (app.windows && app.windows.showDialPad) app.windows.showDialPad(); }
    else if (app.opened.meeting && app.opened.meeting.isAlive) app.opened.meeting.show();
    return r;
  };
  var leaveMeeting = app.leaveMeeting;
  app.leaveMeeting = function () {
    registerCommands(false);
    attempt = null;
    var r = leaveMeeting.apply(this, arguments);
    afterMeeting();
    return r;
  };

  // ---- a start that never reached the meeting -----------------------------
  // A session the user started (not the application's own rejoin, not the
  // phone's) that ends before it was ever in the meeting, with no reason of
  // the bridge's, never reached the border controller: its window goes and
  // the join says the service cannot be reached.
  // A start made while the phone's call runs in its own session (the call
  // moved into a meeting) replaces that session: its end, which comes
  // later and says nothing of whose it is, is not the new start's.
  var attempt = null; // {meetingId, wsURL, started, reason, endsToSkip}
  var sessionEnds = 0;
  var startSession = app.startSession;
  app.startSession = function (meetingId, host, extra) {
    var rejoining = !!(app.rejoin && app.rejoin.state() === 'rejoining');
    var replacing = !!(app.session && app.session.softphone), ends = sessionEnds;
    var r = startSession.apply(this, arguments);
    attempt = rejoining ? null : {
      meetingId: String(meetingId || ''), started: false, reason: '',
      wsURL: String(extra && extra.wsURL || app.preference('session.sbc_url') || ''),
      endsToSkip: replacing && sessionEnds === ends ? 1 : 0
    };
    return r;
  };
  function startEnded() {
    var a = attempt;
    if (a && a.endsToSkip > 0) {
      --a.endsToSkip;
      log('the end of the replaced session, not of the start of ' + (a.meetingId || 'the own meeting'));
      return;
    }
    if (!a || a.started || a.reason || app.session.softphone) return;
    attempt = null;
    log('the session of ' + (a.meetingId || 'the own meeting') + ' never reached the border controller');
    app.leaveMeeting();
    app.joinUnreachable(a.meetingId, 'sbc', a.wsURL);
  }
  // What could not be reached at the last join: 'web' (the web API) or
  // 'sbc' (the border controller), with the meeting and the address.
  app.unreachableAt = null;
  app.joinUnreachable = function (meetingId, what, wsURL) {
    var id = meetingIdOf(meetingId);
    app.unreachableAt = { what: what, meetingId: id, wsURL: String(wsURL || '') };
    log('join of ' + (id || 'the own meeting') + ': the service cannot be reached (' +
        (what === 'sbc' ? 'border controller' : 'web API') + ')');
    if (app.reachable) setReachable(false);
    else app.toWindow('home', 'service.reachable', { reachable: false });
    app.showHome('join');
    app.toWindow('home', 'join.failed', { ok: false, error: 'unreachable', meetingId: id });
  };

  // ---- a forced update left for the meeting's end -------------------------
  // An update that had to be applied while a meeting ran (recorded, forced,
  // newer than this build) is applied once the meeting is over: the
  // application starts over and the new document applies it first.
  function forcedUpdatePending() {
    var info = app.preference('update.update_info');
    return !!(app.updates && info && info.force === true && info.version &&
              app.updates.isNewerThanRunning(String(info.version)));
  }
  var updateReload = false;
  function afterMeeting() {
    if (updateReload || app.closing || app.finalizing || !forcedUpdatePending()) return;
    updateReload = true;
    // After the events of this end have gone round.
    clock().set(function () {
      if (app.closing || app.finalizing || app.isInMeeting() || app.joining) { updateReload = false; return; }
      log('starting over to apply the update');
      app.reload({ request: 'update-application' });
    }, 0);
  }

  function shortcut(id) {
    if (id === 160) { app.windows.showDialPad(); return; }
    if (id === 161 || id === 164) { app.showInvitation(); return; }
    // The meeting window's own actions (attendee list, chat, recording, mute).
    app.toMeeting('shortcut', { id: id });
  }

  // The invitation text of the running meeting (the signed-in user's own
  // room, else the meeting joined by its ID), in the home window.
  app.showInvitation = function () {
    var api = app.webApi;
    app.showHome('invite');
    if (!api) return false;
    var done = function (d) { app.toWindow('home', 'invitation', { text: String(d && d.email_template || '') }); };
    var failed = function (code) { app.toWindow('home', 'invitation', { error: String(code) }); };
    if (app.signedIn() && (!app.session.meetingId || app.session.meetingId === app.ownMeetingId))
      api.GetInvitationText(Localization.lang, app.storedIdentity()).then(done, failed);
    else
      api.GetInvitationTextByMeetingURL(String(app.session.meetingId || ''), Localization.lang,
                                        app.joinPassword || '', null).then(done, failed);
    return true;
  };

  // ---- the wall -------------------------------------------------------------
  app.openWall = function () {
    if (!app.webApi || !app.signedIn()) { app.showHome('signin'); return false; }
    app.webApi.GetWall(app.storedIdentity()).then(function (wall) {
      var url = wall && wall.url ? String(wall.url) : '';
      var opened = false;
      try { opened = !!url && view.openInBrowser(url) === true; } catch (e) { opened = false; }
      log(opened ? 'wall opened in the browser' : 'wall not opened');
      if (!opened) app.showHome('wall');
      app.toWindow('home', 'wall', { opened: opened });
    }, function (code) {
      app.showHome('wall');
      app.toWindow('home', 'wall', { opened: false, error: String(code) });
    });
    return true;
  };

  // ---- joining --------------------------------------------------------------
  // Checks a meeting with the web API before a session starts: answers
  // through done({ok, error, meetingId}) with the errors 'bad_id',
  // 'unknown', 'password_needed', 'wrong_password', 'unreachable' and
  // 'server'.
  app.checkMeeting = function (text, password, done) {
    var id = meetingIdOf(text);
    var answered = false;
    var reply = function (r) {
      if (answered) return;
      answered = true;
      if (timer !== null) clock().clear(timer);
      r.meetingId = id;
      if (typeof done === 'function') done(r);
    };
    var timer = null;
    if (!id) { reply({ ok: false, error: 'bad_id' }); return false; }
    if (!app.webApi) { reply({ ok: false, error: 'server' }); return false; }
    timer = clock().set(function () { timer = null; setReachable(false); reply({ ok: false, error: 'unreachable' }); },
                        UNREACHABLE_MS);
    var failed = function (code) {
      if (code === 'network') setReachable(false);
      reply({ ok: false, error: code === 'notfound' ? 'unknown' : code === 'network' ? 'unreachable' : 'server' });
    };
    app.webApi.GetSubscriptionByMeetingId(id).then(function (r) {
      setReachable(true);
      // Only a "not found" says there is no such meeting; an answer
      // without the subscription's record lets the join go on.
      var sub = r && r.subscription;
      if (!sub) { reply({ ok: true }); return; }
      if (!sub.password_protected) { reply({ ok: true }); return; }
      if (!password) { reply({ ok: false, error: 'password_needed' }); return; }
      app.webApi.CheckMeetingPassword(String(sub.meeting_url || id), String(password), 'meeting')
        .then(function (answer) {
          reply(answer && answer.password_ok === true ? { ok: true } : { ok: false, error: 'wrong_password' });
        }, function (code) {
          reply({ ok: false, error: code === 'network' ? 'unreachable' : 'wrong_password' });
        });
    }, failed);
    return true;
  };

  // The bridge's join: checked first; the session starts only for a meeting
  // that exists and whose password (when it asks one) is right. The
  // password is kept for the session's own request of it and forgotten when
  // the meeting ends.
  var joinMeeting = app.joinMeeting;
  app.joinChecked = function (text, name, password, done, begun) {
    if (app.joining || app.isInMeeting()) {
      if (done) done({ ok: false, error: 'busy' });
      if (begun) begun(false);
      return false;
    }
    return app.checkMeeting(text, password, function (r) {
      if (r.ok) {
        if (name) app.setPreference('general.name', String(name));
        app.joinPassword = password ? String(password) : '';
        joinMeeting.call(app, r.meetingId, false, begun);
      } else {
        log('join of ' + (r.meetingId || 'no meeting') + ' refused: ' + r.error);
      }
      if (typeof done === 'function') done(r);
      if (!r.ok && begun) begun(false);
    });
  };
  // Joins that come from elsewhere (a link, a second start) are checked the
  // same way; a failure shows the join page with the words. Hosting needs a
  // signed-in user.
  app.joinMeeting = function (meetingId, host, begun) {
    if (host || !meetingId) {
      if (!app.signedIn()) {
        app.showHome('signin');
        if (begun) begun(false);
        return false;
      }
      return joinMeeting.call(app, meetingId, host, begun);
    }
    // An unreachable web API hands the join on: its own end is told then.
    var handedOn = false;
    return app.joinChecked(meetingId, '', app.commandLinePassword || '', function (r) {
      // A link or a launcher names its meeting itself: when only the web
      // API cannot be asked, the session's own connection says whether the
      // service is there.
      if (!r.ok && r.error === 'unreachable') {
        log('join of ' + meetingId + ' goes on without the web API');
        handedOn = true;
        joinMeeting.call(app, r.meetingId, false, begun);
        return;
      }
      if (!r.ok) {
        app.showHome('join');
        app.toWindow('home', 'join.failed', r);
      }
    }, begun && function (started) { if (!handedOn) begun(started); });
  };
  function providePassword() {
    if (!app.joinPassword) return;
    try { view.providePassword(app.joinPassword); } catch (e) { log('password not handed to the session'); }
  }
  var applyCommandLine = app.applyCommandLine;
  app.applyCommandLine = function (cmdline) {
    var c = cmdline && cmdline.credentials;
    app.commandLinePassword = c && c.join_password ? String(c.join_password) : '';
    if (cmdline && cmdline.join && !(c && c.meetingId)) {
      // Join without a meeting: the join page, or the sign-in when nobody is.
      app.lastCommandLine = cmdline;
      app.activate('join');
      return;
    }
    if (cmdline && cmdline.host && !app.signedIn()) {
      app.lastCommandLine = cmdline;
      app.showHome('signin');
      return;
    }
    applyCommandLine.apply(this, arguments);
  };
  app.modes.join = function (a) { a.showHome(a.signedIn() ? 'join' : 'signin'); };
  app.modes.host = function (a) {
    if (!a.signedIn()) { a.showHome('signin'); return; }
    a.joinMeeting('', true);
  };
  app.modes.studio = app.modes.host;

  // ---- about ------------------------------------------------------------------
  app.aboutInfo = function () {
    var c = app.config || {};
    var version = String(c.VERSION || '');
    var site = c.URL && c.URL.WEB_SITE_URL ? String(c.URL.WEB_SITE_URL) : '';
    return {
      name: String(c.APP_NAME || 'Quorivox'),
      version: String(c.VERSION_SHORT || version),
      build: version,
      installation: String(app.preference('personal_number.guid') || ''),
      support: site ? site + 'support' : ''
    };
  };
  app.openSupport = function () {
    var url = app.aboutInfo().support;
    try { return !!url && view.openInBrowser(url) === true; } catch (e) { return false; }
  };

  // ---- the problem report ---------------------------------------------------
  // Packing (the chosen files gzip-compressed as archive jobs), then one
  // upload per attachment and the report itself, to the collector. The
  // states reach the home window as "report.state".
  var report = {
    state: 'idle', // 'idle', 'packing', 'sending', 'sent', 'failed'
    error: '',
    pending: null,
    archiveEvent: function (name, data) {
      var p = this.pending;
      if (!p || this.state !== 'packing') return;
      if (name === 'service.archive.file.zipped') {
        var path = String(data.path || '');
        for (var i = 0; i < p.items.length; ++i) if (p.items[i].path === path) p.items[i].packed = true;
        return;
      }
      if (String(data.archiveID || '') !== p.id) return;
      if (name === 'service.archive.all.failed') { this.finish(false, 'packing'); return; }
      this.send();
    },
    set: function (state, error) {
      this.state = state;
      this.error = error || '';
      log('problem report ' + state + (error ? ' (' + error + ')' : ''));
      app.toWindow('home', 'report.state', { state: state, error: this.error });
    },
    finish: function (ok, error) {
      this.pending = null;
      this.set(ok ? 'sent' : 'failed', error);
    },
    request: function (params, next) {
      var self = this;
      params.output = 'string';
      params.success = function () { next(); };
      params.error = function (e) {
        var status = e && typeof e === 'object' ? e.status || e.code : e;
        self.finish(false, String(status || 'network'));
      };
      try { view.httpRequest(params); } catch (e) { this.finish(false, 'network'); }
    },
    send: function () {
      var self = this, p = this.pending;
      var base = app.reportCollector();
      if (!base) { this.finish(false, 'no collector'); return; }
      if (base.charAt(base.length - 1) !== '/') base += '/';
      this.set('sending');
      var at = 0;
      var next = function () {
        if (self.pending !== p) return;
        while (at < p.items.length && !p.items[at].packed) ++at;
        if (at < p.items.length) {
          var item = p.items[at++];
          self.request({ url: base + 'problem/' + p.id + '/' + item.kind, type: 'post', fromFile: item.path }, next);
          return;
        }
        var about = app.aboutInfo();
        self.request({ url: base + 'problem/' + p.id, type: 'post',
                       params: { description: p.description, email: p.email,
                                 installation_id: about.installation, app_version: about.build,
                                 attachments: p.kinds.join(',') } },
                     function () { if (self.pending === p) self.finish(true); });
      };
      next();
    }
  };
  app.report = report;
  // The collector of crash reports takes problem reports too.
  app.reportCollector = function () {
    var c = app.config || {};
    return c.URL && c.URL.CRASH_COLLECTOR ? String(c.URL.CRASH_COLLECTOR) : '';
  };
  app.lastCrashReport = function () {
    try { return String(util().getMostRecentCrashReportFilePath() || ''); } catch (e) { return ''; }
  };
  // Packs what the user chose and sends it; nothing leaves before this.
  app.sendReport = function (form) {
    form = form || {};
    if (report.state === 'packing' || report.state === 'sending') return false;
    var c = app.config || {};
    var id = 'problem_' + clock().now();
    var temp = c.URL && c.URL.TEMP_DIR ? String(c.URL.TEMP_DIR) : '/tmp/';
    var items = [];
    if (form.logs && c.URL && c.URL.LOG_FILE)
      items.push({ kind: 'log', file: String(c.URL.LOG_FILE), path: temp + id + '-log.gz' });
    var crash = form.crash ? app.lastCrashReport() : '';
    if (crash) items.push({ kind: 'crash', file: crash, path: temp + id + '-crash.gz' });
    var kinds = [];
    for (var i = 0; i < items.length; ++i) kinds.push(items[i].kind);
    report.pending = { id: id, items: items, kinds: kinds,
                       description: String(form.description || ''), email: String(form.email || '') };
    if (!items.length) { report.send(); return true; }
    report.set('packing');
    var started = false;
    try {
      started = view.serviceZipFiles(items.map(function (x) { return { file: x.file, path: x.path }; }), id) === true;
    } catch (e) { started = false; }
    if (!started) report.finish(false, 'packing');
    return true;
  };

  // ---- starting over --------------------------------------------------------
  // "Try again" once the service could not be reached: the application
  // starts over (a new tray document) on the page it was on, the join page
  // with the meeting it was given; no password is carried.
  // When the border controller was what could not be reached, the
  // connection check's online configuration is asked first: a border
  // controller of its own (wss only: the session's tokens go over it) other
  // than the one that failed starts the application over with it
  // ("check-connection"), the same page and meeting kept.
  app.tryAgain = function (mode, meetingId) {
    var request = { request: 'try-again', mode: String(mode || ''), credentials: {} };
    var id = meetingIdOf(meetingId);
    if (id) request.credentials.meetingId = id;
    var at = app.unreachableAt;
    var plain = function () {
      log('starting over (try again) on ' + (request.mode || 'home'));
      app.reload(request);
    };
    if (!at || at.what !== 'sbc' || typeof app.checkOnlineConfiguration !== 'function') { plain(); return true; }
    var answered = false;
    app.checkOnlineConfiguration(function (r) {
      if (answered) return;
      answered = true;
      var gateway = r && r.success ? String(r.gateway || '') : '';
      if (!/^wss:\/\/[^\s]+$/i.test(gateway) || gateway === at.wsURL) { plain(); return; }
      request.request = 'check-connection';
      request.sbc_url = gateway;
      log('starting over with the border controller of the connection check');
      app.reload(request);
    });
    return true;
  };

  // ---- after a crash --------------------------------------------------------
  // The report a crash left is offered once at the next start: Send, Don't
  // send, or Always (the handler then sends each report itself). The
  // answer is kept by the report's file name, so a report is never offered
  // again once answered; nothing is sent without one of the two sends.
  var crash = { path: '', state: 'idle' }; // 'idle', 'asked', 'sending', 'sent', 'failed'
  function reportName(path) { return String(path).replace(/^.*\//, ''); }
  function setCrashState(state) {
    crash.state = state;
    log('crash report ' + state);
    app.toWindow('home', 'crash.state', { state: state });
  }
  app.offerCrashReport = function () {
    if (app.preference('crash_reports.upload') === true) return false;
    var path = app.lastCrashReport();
    if (!path || String(app.preference('crash_reports.answered') || '') === reportName(path)) return false;
    crash.path = path;
    setCrashState('asked');
    app.showHome('crash');
    return true;
  };
  // choice: 'send', 'dont' or 'always'.
  app.answerCrashReport = function (choice) {
    if (!crash.path || crash.state === 'sending') return false;
    var name = reportName(crash.path);
    if (choice === 'dont') {
      app.setPreference('crash_reports.answered', name);
      crash.path = '';
      setCrashState('idle');
      return true;
    }
    if (choice === 'always') {
      app.setPreference('crash_reports.upload', true);
      try { util().setCrashReportUploads(true); } catch (e) { log('crash uploads not switched on'); }
    }
    var started = false;
    try { started = util().sendCrashReport(crash.path) === true; } catch (e) { started = false; }
    setCrashState(started ? 'sending' : 'failed');
    return started;
  };
  function crashReportSent(data) {
    if (!crash.path || String(data.path || '') !== crash.path) return;
    if (data.sent === true) {
      app.setPreference('crash_reports.answered', reportName(crash.path));
      crash.path = '';
    }
    setCrashState(data.sent === true ? 'sent' : 'failed');
  }
  app.crashState = function () { return { state: crash.state }; };

  // ---- welcome --------------------------------------------------------------
  app.windows.showWelcome = function () { app.showHome('welcome'); };
  // Shown at every start until the user says not again (a new Home has it).
  app.dontShowWelcome = function (off) { return off ? app.setPreference('general.new_ui_first_run', false) : true; };

  // ---- single sign-on ---------------------------------------------------------
  // The identity provider's page opens in the browser; its result page's
  // title (the address with the code) is looked for every 600 ms until it
  // shows, the user cancels or five minutes pass.
  var SSO_PATTERNS = { auth_token: 'wall/.*?code=|wall/.*error=|auth/.*?error=', login_token: 'api/.*/authorize' };
  var sso = { timer: null, started: 0 };
  app.ssoAddress = function () {
    var c = app.config || {};
    return c.URL && c.URL.SSO ? String(c.URL.SSO) : '';
  };
  app.ssoStart = function (done) {
    var address = app.ssoAddress();
    if (!address || !util()) { if (done) done({ ok: false, error: 'unavailable' }); return false; }
    app.ssoCancel();
    try { util().ssoLogin(SSO_PATTERNS); } catch (e) { if (done) done({ ok: false, error: 'unavailable' }); return false; }
    var sep = address.indexOf('?') < 0 ? '?' : '&';
    var opened = false;
    try { opened = view.openInBrowser(address + sep + '_t=' + Math.floor(clock().now() / 1000)) === true; }
    catch (e) { opened = false; }
    if (!opened) { if (done) done({ ok: false, error: 'browser' }); return false; }
    sso.started = clock().now();
    sso.done = done;
    var poll = function () {
      sso.timer = null;
      var title = '';
      try { title = String(util().ssoAccessToken() || ''); } catch (e) { title = ''; }
      if (title) { ssoFinish(title); return; }
      if (clock().now() - sso.started > 300000) { ssoEnd({ ok: false, error: 'timeout' }); return; }
      sso.timer = clock().set(poll, 600);
    };
    sso.timer = clock().set(poll, 600);
    log('single sign-on: waiting for the browser');
    return true;
  };
  function ssoEnd(r) {
    if (!r.ok) log('single sign-on ended: ' + r.error);
    if (sso.timer !== null) clock().clear(sso.timer);
    sso.timer = null;
    var done = sso.done;
    sso.done = null;
    if (typeof done === 'function') done(r);
  }
  app.ssoCancel = function () { if (sso.timer !== null || sso.done) ssoEnd({ ok: false, error: 'cancelled' }); };
  // The result page's title holds the address with "code=" or "error=":
  // the code finishes the sign-in through the web API; it goes to no log.
  function ssoFinish(title) {
    var error = /[?&]error=([^&\s]*)/.exec(title);
    var code = /[?&]code=([^&\s]*)/.exec(title);
    // The provider's error code (a window title's text): only a plain word
    // goes on, to the form's words and the log.
    var word = error ? String(error[1]) : '';
    if (error || !code) { ssoEnd({ ok: false, error: /^[a-z_]{1,40}$/.test(word) ? word : 'refused' }); return; }
    var keys = app.config && app.config.KEYS ? app.config.KEYS : {};
    app.webApi.PostAccessTokenRequest(decodeURIComponent(code[1]), keys, app.ssoAddress()).then(function (r) {
      if (!r || !r.access_token) { ssoEnd({ ok: false, error: 'server' }); return; }
      app.setPreference('identity', { version: 4, access_token: r.access_token,
                                      refresh_token: r.refresh_token || '', subscription_id: '' });
      app.identityState = 'checking';
      app.checkIdentity();
      app.identityChanged();
      log('single sign-on: signed in');
      ssoEnd({ ok: true });
    }, function (c) { ssoEnd({ ok: false, error: String(c) }); });
  }

  // ---- start ----------------------------------------------------------------
  var main = app.main;
  app.main = function (config, cmdline) {
    var r = main.apply(this, arguments);
    watchWebApi(app.webApi);
    tellTray();
    var reload = cmdline && cmdline.reload;
    var request = reload && typeof reload === 'object' ? String(reload.request || '') : '';
    if (request === 'check-connection') {
      // The border controller the connection check found, for the joins
      // of this document (as the command line's would be).
      var sbc = String(reload.sbc_url || '');
      if (/^wss:\/\/[^\s]+$/i.test(sbc)) {
        app.lastCommandLine = app.lastCommandLine || {};
        app.lastCommandLine.sbc_url = sbc;
        log('border controller from the connection check');
      }
    }
    if ((request === 'try-again' || request === 'check-connection') && reload.mode === 'join') {
      var id = reload.credentials ? meetingIdOf(reload.credentials.meetingId) : '';
      app.openWindow('home', id ? { section: 'join', meetingId: id } : { section: 'join' });
    }
    if (request === 'update-application') applyUpdate();
    var fresh = !reload;
    if (fresh && app.preference('general.new_ui_first_run') === true &&
        !(cmdline && (cmdline.join || cmdline.host)))
      app.windows.showWelcome();
    else if (fresh)
      app.offerCrashReport();
    return r;
  };

  // The update left for the meeting's end, applied by this new document:
  // the installer is launched and the application ends for it; when it
  // cannot be, the application goes on and the log says why.
  function applyUpdate() {
    if (!app.updates) return;
    log('applying the update');
    app.updates.updateApplication('').then(function (status) {
      log('update application: ' + status);
      if (status === 'updated') app.finalize();
    }, function (e) { log('update application failed: ' + e); });
  }

  // ---- signing out ------------------------------------------------------------
  // Nothing of the account stays behind: out of a meeting, the application
  // starts over on its home page ("splash"). The home window goes with this
  // document, so it is closed before the sign-out reaches it: else it shows
  // the sign-in form for the moment the start-over takes, and what the user
  // types there is lost with the window. The new document's home window
  // offers the form.
  var signOut = app.signOut;
  app.signOut = function () {
    var over = !app.isInMeeting() && !app.joining;
    if (over) app.closeWindow('home');
    var r = signOut.apply(this, arguments);
    if (over) {
      log('signed out: starting over on the home page');
      app.reload({ request: 'splash' });
    }
    return r;
  };

  // What the home window may call besides the application's own bridge.
  var bridge = app.bridge;
  app.bridge = function (name) {
    var b = bridge.call(this, name);
    b.meetingIdOf = function (text) { return meetingIdOf(text); };
    b.joinChecked = function (text, userName, password, done) { return app.joinChecked(String(text || ''), String(userName || ''), password ? String(password) : '', done); };
    b.reachable = function () { return app.reachable; };
    b.tryAgain = function (mode, meetingId) { return app.tryAgain(String(mode || ''), String(meetingId || '')); };
    b.about = function () { return app.aboutInfo(); };
    b.openSupport = function () { return app.openSupport(); };
    b.checkForUpdates = function () { return !!app.openWindow('preferences', { page: 'update', check: true }); };
    b.lastCrashReport = function () { return app.lastCrashReport(); };
    b.sendReport = function (form) { return app.sendReport(form); };
    b.reportState = function () { return { state: report.state, error: report.error }; };
    b.crashState = function () { return app.crashState(); };
    b.answerCrashReport = function (choice) { return app.answerCrashReport(String(choice || '')); };
    b.dontShowWelcome = function (off) { return app.dontShowWelcome(!!off); };
    b.ssoAvailable = function () { return !!app.ssoAddress(); };
    b.ssoStart = function (done) { return app.ssoStart(done); };
    b.ssoCancel = function () { return app.ssoCancel(); };
    b.reportAProblem = function () { return app.windows.showReportIssue(); };
    b.showAbout = function () { return app.activate('about'); };
    b.openWall = function () { return app.openWall(); };
    return b;
  };
})(this);
