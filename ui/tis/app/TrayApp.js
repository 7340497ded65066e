// The script application of the tray document (view.app): it receives the
// configuration table and the parsed command line in main, opens and keeps
// the visible windows (home, preferences, meeting), takes the native
// handlers' events through the UQ event module and hands them to its
// subscribers and windows, and answers the application UI's calls (modes,
// busy and meeting state, exit, locale, notifications). The windows it opens
// get `view.parameters.app`, a small bridge back to it. At start it makes
// the scripts' web-API client (webApi) and the personal-number controller,
// checks a stored identity with the web API and signs in with e-mail and
// password without keeping the password; its update module (updates) asks
// the configuration server before a meeting, once when the application is
// ready and then every "update.check_timeout" milliseconds. After the
// personal number it makes the soft phone's controller (phone) with the
// application services it takes. ES5 only; needs js/UQ.js, js/Promise.js,
// tis/app/Localization.js, tis/app/WebAPI.js,
// tis/app/personalnumbercontroller.js, tis/app/checkupdates.js and, for the
// phone, the phone/script/ model and controller scripts.
(function (global) {
  'use strict';

  var DOCUMENTS = {
    home: { url: 'this://app/home.html', width: 380, height: 600 },
    preferences: { url: 'this://app/preferences.html', width: 760, height: 640 },
    meeting: { url: 'this://app/meeting.html', width: 900, height: 600 }
  };

  // The application log through the native logger once main has it; the
  // console before (and where there is no native logger).
  var nativeLogger = null;
  // Application events every open window is handed as well.
  var WINDOW_EVENTS = /^(Update|Update_beta)\.download\.|^meeting\.starting$/;

  function log(text) {
    try {
      if (nativeLogger) nativeLogger.push({ level: 'info', file: 'TrayApp.js', line: 0, text: '[app] ' + text });
      else console.log('[app] ' + text);
    } catch (e) { /* no console */ }
  }

  function App() {
    var self = this;
    this.config = null;
    this.cmdline = null;
    this.native = null;
    this.busy = false;
    this.finalizing = false;
    this.closing = false;
    this.started = false;
    this.opened = {};        // window name -> handle
    this.windowEvents = {};  // window name -> function (name, data)
    this.subscribers = {};   // event name -> [fn]
    this.notifications = []; // shown ones, newest last
    this.lastCommandLine = null;
    this.webApi = null;
    this.personalNumber = null;
    this.subscription = null;
    // The stored identity: 'none', 'checking', 'verified' or 'unchecked'
    // (the service could not be asked; the tokens are kept).
    this.identityState = 'none';
    this.updates = null;
    this.updateTimer = null;
    this.phone = null;
    this.phoneContacts = null; // number -> contact, for the phone's names
    this.session = { state: 'idle', meetingId: '', attendees: {}, chat: [] };
    // A meeting lost under the user is joined again once by itself.
    this.lastStart = null; // {meetingId, host, extra, made}
    this.rejoin = MeetingRejoin.create({
      rejoin: function () { return self.startAgain(); },
      show: function (state, text) { self.showConnection(state, text); }
    });
    this.events = UQEvents.create({
      deliver: function (name, data) { UQEvents.each(name, data, function (n, d) { self.dispatch(n, d); }); },
      log: log
    });
    // Native code keeps these two and calls them without a holder.
    this.sendEvent = function (name, data) { return self.events.sendEvent(name, data); };
    this.sendEventSync = function (name, data) { return self.events.sendEventSync(name, data); };
    this.modes = {
      join: function (app) { app.showHome('join'); },
      host: function (app) { app.showHome('host'); },
      studio: function (app) { app.showHome('host'); },
      about: function (app) { app.showHome('about'); },
      splash: function (app) { app.showHome(''); },
      team_chat: function (app) { app.showHome('team_chat'); },
      invite: function (app) { app.showHome('invite'); },
      preferences: function (app) { app.openWindow('preferences', { page: 'general' }); },
      'preferences.update': function (app) { app.openWindow('preferences', { page: 'update' }); },
      'preferences.general': function (app) { app.openWindow('preferences', { page: 'general' }); },
      close: function (app) { app.closeWindow('home'); }
    };
    this.windows = {
      showWelcome: function () { self.showHome('welcome'); },
      showCameraController: function () { log('camera controller: no camera on this desktop'); },
      showDialPad: function () { self.showHome('dial_pad'); },
      showVideoStatistics: function () { self.toMeeting('video_statistics', {}); },
      showReportIssue: function () { self.showHome('report_issue'); },
      isModalWindowShown: function () { return false; }
    };
  }

  App.prototype = {
    // --- start ------------------------------------------------------------
    main: function (config, cmdline) {
      this.config = config || {};
      this.cmdline = cmdline || {};
      try { this.native = view.native(); } catch (e) { this.native = null; }
      nativeLogger = this.native && this.native.logger ? this.native.logger : null;
      var lang = this.preference('general.lang');
      Localization.setLanguage(typeof lang === 'string' && lang ? lang : 'en');
      this.started = true;
      this.startServices();
      this.startUpdates();
      this.startPhone();
      var reload = this.cmdline.reload;
      if (reload && typeof reload === 'object') {
        log('reload: ' + reload.request);
        this.showHome(reload.request === 'try-again' ? (reload.mode || '') : '');
      } else {
        this.applyCommandLine(this.cmdline);
      }
      return true;
    },

    // --- web API, sign-in, personal number ----------------------------------
    startServices: function () {
      var self = this;
      if (typeof WebAPIProvider !== 'function') return;
      this.webApi = new WebAPIProvider(this, {
        native: view,
        identity: function () { return self.storedIdentity(); },
        saveIdentity: function (id) { self.setPreference('identity', id); },
        param: function (name) { return self.config[name]; },
        localCountryCode: function () { return self.countryCode || ''; },
        log: log
      });
      if (typeof PersonalNumberController === 'function') {
        this.personalNumber = new PersonalNumberController(this, {
          prefs: {
            get: function (key) { return self.preference(key); },
            set: function (key, value) { self.setPreference(key, value); },
            save: function () { return true; }
          },
          webApi: this.webApi,
          uuid: function () { return self.native.util.generate_uuid(); },
          loadSubscription: function () { return self.loadSubscription(); },
          isValidIdentity: function (id) { return self.webApi.isValidIdentity(id); },
          mainBrand: true,
          furtherBrand: false,
          postEvent: function (name, data) { self.sendEvent(name, data); },
          log: log
        });
      }
      this.checkIdentity();
    },

    // A copy: the client may replace the tokens of what it is handed.
    storedIdentity: function () {
      var id = this.preference('identity');
      if (!id || typeof id !== 'object') return null;
      var copy = {};
      for (var k in id) if (id.hasOwnProperty(k)) copy[k] = id[k];
      return copy;
    },
    signedIn: function () {
      return !!(this.webApi && this.webApi.isValidIdentity(this.storedIdentity()));
    },

    // A stored identity is shown as signed in while the web API is asked
    // whether its tokens still hold; refused ones are forgotten.
    checkIdentity: function () {
      var self = this;
      if (!this.signedIn()) {
        this.identityState = 'none';
        return null;
      }
      this.identityState = 'checking';
      return this.webApi.GetUserByAccessToken(this.storedIdentity()).then(function (r) {
        self.identityState = 'verified';
        if (r.user && r.user.name) self.setPreference('general.name', String(r.user.name));
        log('sign-in: stored identity accepted');
        self.identityChanged();
      }, function (code) {
        if (code === 'invalid_token' || code === 'expired_token' || code === 'application') {
          log('sign-in: stored identity refused (' + code + ')');
          self.forgetIdentity();
        } else {
          self.identityState = 'unchecked';
          log('sign-in: stored identity not checked (' + code + ')');
          self.identityChanged();
        }
      });
    },

    // E-mail and password go to the web API once and are kept nowhere: what
    // is stored is the token pair the service hands back. Resolves with the
    // user's name, rejects with the web-API client's error code.
    signIn: function (email, password) {
      var self = this;
      email = String(email === undefined || email === null ? '' : email);
      password = String(password === undefined || password === null ? '' : password);
      return new UIPromise(function (resolve, reject) {
        if (!self.webApi) { reject('application'); return; }
        if (!email || !password) { reject('invalid_token'); return; }
        log('sign-in: with e-mail and password');
        self.webApi.GetSubscriptionByEmailPassword(email, password).then(function (r) {
          var s = r.subscription || {};
          if (!r.access_token) {
            log('sign-in: the answer holds no tokens');
            reject('server');
            return;
          }
          self.setPreference('identity', {
            version: 4, access_token: r.access_token, refresh_token: r.refresh_token || '',
            subscription_id: s.id === undefined ? '' : String(s.id)
          });
          self.subscription = s;
          self.setPreference('general.name', String(s.name || email));
          self.identityState = 'verified';
          log('sign-in: signed in');
          self.identityChanged();
          resolve(String(s.name || email));
        }, function (code) {
          log('sign-in: refused (' + code + ')');
          reject(code);
        });
      });
    },

    signOut: function () {
      log('sign-in: signed out');
      this.forgetIdentity();
      return true;
    },
    forgetIdentity: function () {
      this.identityState = 'none';
      this.subscription = null;
      this.setPreference('identity', { access_token: '', refresh_token: '', ws_token: '',
                                       subscription_id: '' });
      this.identityChanged();
    },
    identityChanged: function () { this.toWindow('home', 'identity.changed', {}); },

    // The signed-in user's subscription, refreshed from the service;
    // rejected with 'no_identity' when nobody is signed in.
    loadSubscription: function () {
      var self = this;
      if (!this.signedIn())
        return new UIPromise(function (resolve, reject) { reject('no_identity'); });
      return this.webApi.GetSubscriptionByIdentity(this.storedIdentity()).then(function (r) {
        self.subscription = r.subscription;
        return r.subscription;
      });
    },

    // --- configuration requests and self-update --------------------------
    startUpdates: function () {
      var self = this;
      if (typeof UpdateChecker !== 'function') return;
      this.updates = new UpdateChecker({
        config: this.config,
        http: function (request) { return view.httpRequest(request); },
        prefs: {
          get: function (key) { return self.preference(key); },
          set: function (key, value) { self.setPreference(key, value); },
          save: function () { return true; }
        },
        launchUpdate: function (params) { return self.native.linux_util.launchUpdate(params); },
        inMeeting: function () { return self.isInMeeting(); },
        showAlert: function (box) { return self.showAlert(box); },
        // The engine has no way to hand an address to the desktop's browser
        // yet: the link is left, the alert answered as for closing it.
        // The engine takes http and https addresses only and starts the
        // desktop's opener without a shell; the address stays out of the log.
        openUrl: function (url) {
          var opened = false;
          try { opened = view.openInBrowser(String(url)) === true; } catch (e) { opened = false; }
          log(opened ? 'alert link opened in the browser' : 'alert link not opened');
          return opened;
        },
        postEvent: function (name, data) { self.sendEvent(name, data); },
        mediaVar: function (name) {
          try { var vars = view.mediaVars(); return vars ? vars[name] : undefined; }
          catch (e) { return undefined; }
        },
        fileExists: function (path) {
          try { return self.native.util.fileSize(path) >= 0; } catch (e) { return false; }
        },
        kiosk: false,
        cmdline: this.cmdline,
        now: function () { return new Date().getTime(); },
        setHelperServiceUrl: function (url) { self.setHelperServiceUrl(url); },
        log: log
      });
      // Each finished check arms the next one.
      this.subscribe('update.finished', function (data) {
        log('update check finished: ' + (data && data.status) + (data && data.error ? ' ' + data.error : ''));
        self.armUpdateTimer();
      });
      // Once when the application is ready: after main has returned.
      this.updateTimer = setTimeout(function () { self.backgroundCheck(); }, 0);
      setTimeout(function () { self.loadPresenceConfig(); }, 0);
    },

    // The join answer's helper service, kept for the meetings that follow.
    setHelperServiceUrl: function (url) {
      this.helperServiceUrl = url;
      log('helper service ' + (url ? 'given' : 'cleared') + ' by the configuration server');
    },

    // The chat service's and the recordings' addresses, asked of the
    // configuration server unless "presence.load_config" is off.
    loadPresenceConfig: function () {
      if (this.closing || this.finalizing || !this.updates) return;
      if (this.preference('presence.load_config') === false) return;
      this.updates.loadPresenceConfig();
    },

    backgroundCheck: function () {
      this.updateTimer = null;
      if (this.closing || this.finalizing || !this.updates) return;
      this.updates.checkUpdates({ silent: true });
      if (this.webApi && this.signedIn())
        this.webApi.GetEnabledRates(this.storedIdentity()).then(null, function () {});
    },

    armUpdateTimer: function () {
      var self = this;
      if (this.updateTimer !== null) clearTimeout(this.updateTimer);
      this.updateTimer = null;
      if (this.closing || this.finalizing) return;
      var ms = Number(this.preference('update.check_timeout'));
      if (!(ms > 0)) ms = 3600000;
      this.updateTimer = setTimeout(function () { self.backgroundCheck(); }, ms);
    },

    // Before a meeting: resolves true to go on, false when the meeting must
    // not start (an update was launched and the application ends, or the
    // check failed in a way the user must see).
    checkBeforeMeeting: function () {
      var self = this;
      if (!this.updates) return UIPromise.resolve(true);
      return this.updates.checkUpdatesOnJoin(true).then(function (result) {
        if (result === 'update') {
          log('update installer started: the application ends');
          self.finalize();
          return false;
        }
        if (result === 'alert') {
          log('alert: the application ends');
          self.finalize();
          return false;
        }
        return true;
      }, function (error) {
        log('update check before the meeting failed: ' + error);
        // An installer error of an update that is not significant does not
        // keep the user out of the meeting.
        var pkg = self.updates.lastPackage;
        if (String(error).indexOf('installer') === 0 && pkg &&
            !self.updates.isSignificantUpdate(pkg.version))
          return true;
        self.showHome('update_error');
        return false;
      });
    },

    // The configuration server's alert in the home window; resolves with the
    // command of the button the user chose ('' when it went unanswered).
    showAlert: function (box) {
      var self = this;
      return new UIPromise(function (resolve) {
        if (self.pendingAlert) self.pendingAlert.resolve('');
        self.pendingAlert = { box: box, resolve: resolve };
        self.showHome('alert');
        self.toWindow('home', 'alert', box);
      });
    },
    currentAlert: function () { return this.pendingAlert ? this.pendingAlert.box : null; },
    answerAlert: function (index) {
      var pending = this.pendingAlert;
      if (!pending) return false;
      this.pendingAlert = null;
      var button = pending.box.buttons[index | 0];
      pending.resolve(button ? button.cmd : '');
      this.toWindow('home', 'alert.closed', {});
      return true;
    },

    // A command line handed over (by a second start or a link): joining or
    // hosting opens the home window at that entry; a call link (tel:,
    // callto:) calls its number from the phone's dialer, or leaves it there
    // when the phone is not ready yet.
    applyCommandLine: function (cmdline) {
      this.lastCommandLine = cmdline || {};
      var credentials = this.lastCommandLine.credentials || {};
      if (this.lastCommandLine.join && credentials.meetingId)
        this.joinMeeting(String(credentials.meetingId), false);
      else if (this.lastCommandLine.join) this.activate('join');
      else if (this.lastCommandLine.host) this.activate('host');
      else if (this.lastCommandLine.leave) this.leaveMeeting();
      else if (this.lastCommandLine.tel && typeof this.openDialer === 'function')
        this.openDialer(String(this.lastCommandLine.tel), true);
      else this.showHome('');
    },

    // --- modes and windows ----------------------------------------------
    activate: function (mode) {
      var action = this.modes[String(mode)];
      if (!action) {
        log('unknown mode ' + mode);
        return false;
      }
      action(this);
      return true;
    },

    bridge: function (name) {
      var self = this;
      return {
        name: name,
        activate: function (mode) { return self.activate(mode); },
        tr: function (key) { return Localization.TR(key); },
        state: function () { return self.state(); },
        join: function (meetingId) { return self.joinMeeting(String(meetingId || ''), false); },
        host: function () { return self.joinMeeting('', true); },
        leave: function () { return self.leaveMeeting(); },
        // The same meeting once more, after it was lost.
        rejoin: function () { return self.startAgain(); },
        // How the meeting was reached: its dial-in number and access code
        // (a phone called into it is dialled from them).
        meetingRoom: function () {
          var last = self.lastStart || {}, extra = last.extra || {};
          return { phoneNumber: String(extra.phoneNumber || ''), accessCode: String(last.meetingId || '') };
        },
        // A line of the window's into the application's log.
        log: function (text) { log(String(text)); return true; },
        setClipboardSharing: function (on) { return self.setClipboardSharing(!!on); },
        sendChat: function (text) { return self.sendChat(String(text)); },
        preference: function (path) { return self.preference(String(path)); },
        // A window's own functions cross into this script, its promises do
        // not: the outcome comes back through done(ok, name or code).
        signIn: function (email, password, done) {
          var p = self.signIn(email, password);
          if (typeof done === 'function')
            p.then(function (name) { done(true, name); }, function (code) { done(false, code); });
          return true;
        },
        signOut: function () { return self.signOut(); },
        alert: function () { return self.currentAlert(); },
        answerAlert: function (index) { return self.answerAlert(index); },
        setPreference: function (path, value) { return self.setPreference(String(path), value); },
        // The connection test's two checks of the scripts; each outcome comes
        // back through done({success, gateway, report}).
        checkOnlineConfiguration: function (done) { return self.checkOnlineConfiguration(done); },
        checkWebServices: function (gateway, done) {
          return self.checkWebServices(String(gateway || ''), done);
        },
        // An analytics UI event of the window ("checkConnection", "start").
        uiEvent: function (event, value) { return self.uiEvent(String(event), String(value)); },
        // The window tells how it takes the application's events.
        listen: function (fn) { self.windowEvents[name] = fn; return true; },
        closed: function () { delete self.opened[name]; delete self.windowEvents[name]; return true; }
      };
    },

    // The connection test's online configuration: the "check_connection"
    // answer over HTTPS, once more over plain HTTP when that fails; the
    // gateway to test is the command line's border controller, else the
    // answer's first VoIP base address.
    checkOnlineConfiguration: function (done) {
      var self = this;
      var reply = function (success, gateway, report) {
        if (typeof done === 'function') done({ success: success, gateway: gateway, report: report });
      };
      if (!this.updates) { reply(false, '', Localization.TR('Unable to load the online configuration')); return true; }
      var ok = function (answer) {
        var urls = answer && answer.voip && answer.voip.baseURLs;
        var given = self.lastCommandLine && self.lastCommandLine.sbc_url;
        reply(true, String(given || (urls && urls.length ? urls[0] : '')), '');
      };
      var failed = function () { reply(false, '', Localization.TR('Unable to load the online configuration')); };
      var updates = this.updates;
      updates.loadConfig('check_connection', true).then(ok, function () {
        updates.loadConfig('check_connection', false).then(ok, failed);
      });
      return true;
    },

    // An analytics UI event, queued for the next batch to every provider;
    // nothing is recorded while the user turned analytics events off.
    uiEvent: function (event, value) {
      if (!this.native || !this.native.analytics) return false;
      if (this.preference('analytics.events') === false) return false;
      try {
        this.native.analytics.trackEvent(false, 'all', { type: 'ui_event', event: event, value: value });
        return true;
      } catch (e) { return false; }
    },

    // The connection test's web services: a subscription request under the
    // probe's credentials (the preference "connection_test", which no account
    // holds); any answer but a network failure means the service is
    // reachable. The credentials go to no log line.
    checkWebServices: function (gateway, done) {
      var reply = function (success, report) {
        if (typeof done === 'function') done({ success: success, report: report, gateway: gateway });
      };
      if (!this.webApi) { reply(false, Localization.TR('Unable to reach the web services')); return true; }
      var probe = this.preference('connection_test') || {};
      this.webApi.GetSubscriptionByEmailPassword(String(probe.email || ''), String(probe.password || ''))
        .then(function () { reply(true, ''); }, function (code) {
          if (code === 'network') reply(false, Localization.TR('Unable to reach the web services'));
          else reply(true, '');
        });
      return true;
    },

    openWindow: function (name, extra) {
      var handle = this.opened[name];
      if (handle && handle.isAlive) {
        handle.show();
        if (extra && this.windowEvents[name]) this.windowEvents[name]('window.section', extra);
        return handle;
      }
      var parameters = { app: this.bridge(name), section: extra || {} };
      var doc = DOCUMENTS[name];
      handle = view.window({ url: doc.url, type: View.FRAME_WINDOW, width: doc.width,
                             height: doc.height, alignment: 5, parameters: parameters });
      if (handle) this.opened[name] = handle;
      else log('cannot open ' + name);
      return handle;
    },

    closeWindow: function (name) {
      var handle = this.opened[name];
      delete this.opened[name];
      delete this.windowEvents[name];
      if (handle && handle.isAlive) handle.close();
    },

    showHome: function (section) { return this.openWindow('home', { section: section || '' }); },

    toWindow: function (name, event, data) {
      var fn = this.windowEvents[name];
      if (!fn) return false;
      try { fn(event, data); } catch (e) { log(name + ' failed on ' + event + ': ' + e.message); }
      return true;
    },
    toMeeting: function (event, data) { return this.toWindow('meeting', event, data); },

    // --- soft phone ---------------------------------------------------------
    // The phone controller over the soft-phone handler (the view's phone
    // calls), the native events and the application's own events.
    startPhone: function () {
      var self = this;
      if (typeof PhoneController !== 'function' || !this.personalNumber) return;
      var events = {
        subscribe: function (name, fn) { self.subscribe(name, fn); },
        post: function (name, data) { self.sendEvent(name, data === undefined ? {} : data); }
      };
      try {
        this.phone = new PhoneController(view, events, events,
                                         { spc_call_to: this.cmdline.spc_call_to || null },
                                         this.phoneServices());
      } catch (e) {
        this.phone = null;
        log('phone controller failed: ' + e.message);
      }
    },

    phoneServices: function () {
      var self = this;
      var prefs = {
        get: function (key) { return self.preference(key); },
        set: function (key, value) { self.setPreference(key, value); },
        save: function () { return true; }
      };
      var strip = function (n) {
        var t = String(n === undefined || n === null ? '' : n), out = '';
        for (var i = 0; i < t.length; ++i) {
          var c = t.charAt(i);
          if (c >= '0' && c <= '9') out += c;
          else if (c === '+' && out === '') out = '+';
        }
        return out;
      };
      return {
        prefs: prefs,
        // This build speaks to the production service; "phone.url" overrides.
        production: true,
        personalNumber: function () { return self.personalNumber ? self.personalNumber.getNumber() : null; },
        identity: function () { return self.storedIdentity(); },
        isValidIdentity: function (id) { return !!(self.webApi && self.webApi.isValidIdentity(id)); },
        loadSubscription: function () { return self.loadSubscription(); },
        // The configuration server's soft-phone service ("virtualphone").
        loadPhoneConfig: function () {
          return self.updates ? self.updates.loadPhoneConfig() : UIPromise.resolve(null);
        },
        meeting: {
          isOpen: function () { return self.isInMeeting(); },
          isJoining: function () { return !!self.joining || self.session.state === 'connecting'; },
          isSoftPhoneMeeting: function () { return self.isInMeeting() && !!self.session.softphone; },
          canHostNow: function () { return self.signedIn() && !self.isInMeeting() && !self.joining; },
          start: function (params) { return self.startPhoneMeeting(params || {}, false); },
          startOwn: function (params) { return self.startPhoneMeeting(params || {}, true); },
          endCall: function () { return self.leaveMeeting(); },
          tollNumber: function () {
            var s = self.subscription;
            return s && s.toll_numbers && s.toll_numbers.length ? String(s.toll_numbers[0]) : '';
          },
          accessCode: function () { return self.subscription ? String(self.subscription.access_code || '') : ''; }
        },
        // No presence window rings in this application.
        presenceRinging: function () { return false; },
        contacts: {
          reset: function () { self.phoneContacts = {}; },
          load: function () {
            var id = self.storedIdentity();
            try { view.presenceLoadPhoneContacts(String(id.subscription_id || ''), String(id.access_token || '')); }
            catch (e) { log('phone contacts: ' + e.message); }
          },
          names: function (record) { return self.phoneContactNames(record); }
        },
        forcedUpdate: {
          // A forced update the update module recorded and did not apply.
          pending: function () {
            var info = self.preference('update.update_info');
            return !!(self.updates && info && info.force === true && info.version);
          },
          offer: function (cmdline) { return self.updates.updateApplication(cmdline || ''); }
        },
        numbers: {
          strip: strip,
          isValid: function (n) { return /^\+?[0-9]{3,15}$/.test(strip(n)); },
          format: function (n) {
            try { return String(self.native.util.formatPhoneNumber(String(n), false)); }
            catch (e) { return String(n); }
          }
        },
        voipRestricted: function () { return false; },
        openDialer: function (number) { return self.showHome('dial_pad'); },
        httpGetString: function (url) {
          return new UIPromise(function (resolve, reject) {
            view.httpRequest({ url: url, type: 'get', output: 'string',
                               success: function (data) { resolve(String(data)); },
                               error: function (e) { reject(e); } });
          });
        },
        setInterval: function (fn, ms) { return setInterval(fn, ms); },
        clearInterval: function (t) { clearInterval(t); },
        now: function () { return new Date(); },
        log: log
      };
    },

    // The contact a call's number belongs to, by the presence handler's
    // phone contacts; remembered until the phone's contacts are reset.
    phoneContactNames: function (record) {
      var number = record && record.remoteNumber ? String(record.remoteNumber) : '';
      if (!number) return null;
      if (!this.phoneContacts) this.phoneContacts = {};
      var c = this.phoneContacts[number];
      if (c === undefined) {
        try { c = view.presenceGetPhoneContactByNumber(number) || null; } catch (e) { c = null; }
        this.phoneContacts[number] = c;
      }
      if (!c || !c.name) return null;
      return { primary: String(c.name), secondary: number };
    },

    // A meeting session for the phone: the call's own border controller and
    // number, another meeting's dial-in number and access code, or the
    // user's own meeting; the started session is marked as the phone's.
    startPhoneMeeting: function (p, own) {
      var self = this, soft = p.softphone || null;
      var extra = {
        audio: p.audio !== false, enableRingingTone: !!p.ringing, enableBusyTone: !!p.busy,
        enableWelcomePrompt: p.welcome_prompt !== false
      };
      if (soft) {
        extra.wsURL = String(soft.sbc_url || '');
        extra.phoneNumber = String(soft.phone_number || '');
        var started = this.startSession('', false, extra);
        this.session.softphone = true;
        return started;
      }
      if (p.dial_in) extra.phoneNumber = String(p.dial_in);
      var meetingId = own ? '' : String(p.access_code || '');
      // A meeting the call moves to is reached as a join reaches it: its
      // room gives the border controller (and, for the own meeting, the
      // number and access code), else the session would have neither.
      var start = function (room) {
        var id = meetingId;
        if (room) {
          extra.wsURL = room.wsURL;
          if (!extra.phoneNumber) extra.phoneNumber = room.phoneNumber;
          if (own) id = room.accessCode || '';
        }
        self.startSession(id, !!own, extra);
        self.session.softphone = false;
      };
      this.meetingRoom(meetingId).then(start, function (e) {
        log('meeting room of ' + (meetingId || 'the account') + ' not found: ' + e);
        start(null);
      });
      return true;
    },

    // --- meeting ----------------------------------------------------------
    state: function () {
      var attendees = [];
      for (var id in this.session.attendees)
        if (this.session.attendees.hasOwnProperty(id)) attendees.push(this.session.attendees[id]);
      return {
        session: this.session.state, meetingId: this.session.meetingId, attendees: attendees,
        chat: this.session.chat.slice(), signedIn: this.signedIn(),
        identity: this.identityState, name: this.preference('general.name') || '',
        // 'reconnecting', 'lost', 'connected' (back) or '' (as started).
        connection: this.session.connection || ''
      };
    },

    // The configuration server is asked first; the session starts when it
    // lets the meeting go on. A room the web API cannot be asked for (it
    // fails for the network, or gives no answer in 10 s) starts no session
    // unless a border controller is given: the join says the service
    // cannot be reached (joinUnreachable) and opens no meeting window.
    // `begun` (optional) hears once how this join went: true just before its
    // session starts, false when it starts none (a join already under way
    // takes the click, the check says no, the service cannot be reached).
    joinMeeting: function (meetingId, host, begun) {
      var self = this;
      var told = false, tell = function (started) {
        if (told || typeof begun !== 'function') return;
        told = true;
        try { begun(started); } catch (e) { log('a join\'s listener failed: ' + e.message); }
      };
      if (this.joining) { tell(false); return true; }
      this.joining = true;
      this.sendEvent('meeting.starting', { meetingId: meetingId, host: !!host });
      this.checkBeforeMeeting().then(function (goOn) {
        if (!goOn || self.closing) { self.joining = false; tell(false); return; }
        var clock = self.shellClock || { set: setTimeout, clear: clearTimeout };
        var timer = null, settled = false;
        var settle = function () {
          if (settled) return false;
          settled = true;
          if (timer !== null) clock.clear(timer);
          timer = null;
          self.joining = false;
          return !self.closing;
        };
        var start = function (room) {
          if (!settle()) { tell(false); return; }
          tell(true);
          if (room) self.startSession(room.accessCode || meetingId, host,
                                      { phoneNumber: room.phoneNumber, wsURL: room.wsURL });
          else self.startSession(meetingId, host);
        };
        var unreachable = function () {
          var given = self.givenBorderController();
          if (given) { start({ accessCode: meetingId, phoneNumber: '', wsURL: given }); return; }
          if (!settle()) { tell(false); return; }
          if (self.joinUnreachable) { tell(false); self.joinUnreachable(meetingId, 'web', ''); }
          else { tell(true); self.startSession(meetingId, host); }
        };
        timer = clock.set(function () {
          timer = null;
          log('meeting room of ' + (meetingId || 'the account') + ': no answer in 10 s');
          unreachable();
        }, 10000);
        self.meetingRoom(meetingId).then(start, function (e) {
          log('meeting room of ' + (meetingId || 'the account') + ' not found: ' + e);
          if (e === 'network') unreachable();
          else start(null);
        });
      }, function () { self.joining = false; tell(false); });
      return true;
    },
    // The border controller the user set or the command line (or a
    // connection check) gave, else ''.
    givenBorderController: function () {
      return String(this.preference('session.sbc_url') ||
                    (this.lastCommandLine && this.lastCommandLine.sbc_url) || '');
    },

    // The room a meeting is dialled into: the subscription of the meeting id
    // (the signed-in user's own without one) gives its dial-in number and
    // access code, the number's equipment the border controller. A border
    // controller the user set (session.sbc_url) or the command line gave is
    // kept.
    meetingRoom: function (meetingId) {
      var self = this;
      var api = this.webApi;
      if (!api) return UIPromise.reject('no web API');
      var lookup = meetingId ? api.GetSubscriptionByMeetingId(meetingId)
        : this.signedIn() ? api.GetSubscriptionByIdentity(this.storedIdentity())
          : UIPromise.reject('no identity');
      return lookup.then(function (r) {
        var sub = r && r.subscription;
        var number = sub && sub.dial_in_number ? String(sub.dial_in_number) : '';
        if (!number) return UIPromise.reject('no dial-in number');
        var room = { phoneNumber: number, accessCode: String(sub.access_code || ''), wsURL: '' };
        var given = self.givenBorderController();
        if (given) { room.wsURL = given; return room; }
        return api.GetURLByNumber(number, '').then(function (url) {
          if (!url) return UIPromise.reject('no border controller for ' + number);
          room.wsURL = String(url);
          return room;
        });
      });
    },

    startSession: function (meetingId, host, extra) {
      this.rejoin.starting();
      this.lastStart = { meetingId: meetingId, host: host, extra: extra, made: false };
      this.session.meetingId = meetingId;
      this.session.state = 'connecting';
      var started = false;
      var params = {
        meetingId: meetingId, isModerator: !!host, callingName: this.preference('general.name') || '',
        email: this.preference('general.email') || '', locale: Localization.lang,
        wsURL: this.preference('session.sbc_url') || '', audio: true, chatEnabled: true
      };
      if (extra)
        for (var k in extra) if (extra.hasOwnProperty(k) && extra[k] !== '') params[k] = extra[k];
      try {
        if (this.native && this.native.startMeetingSession) {
          this.native.startMeetingSession(params);
          started = true;
        }
      } catch (e) { log('session start failed: ' + e.message); }
      this.lastStart.made = started;
      log('session start ' + (host ? 'as host' : meetingId) + (started ? '' : ' (no session)'));
      this.openWindow('meeting', {});
      this.toMeeting('meeting.state', this.state());
      return true;
    },

    // The same meeting, the same identity, once more; true when a start
    // was made.
    startAgain: function () {
      var last = this.lastStart;
      if (!last) return false;
      log('meeting lost: joining ' + (last.host ? 'as host' : last.meetingId) + ' again');
      // The new join announces who is there; the chat so far stays.
      this.session.attendees = {};
      this.startSession(last.meetingId, last.host, last.extra);
      return this.lastStart.made;
    },
    // "Reconnecting…", "The meeting was lost" or back: the meeting window
    // and the application's state hear it.
    showConnection: function (state, text) {
      this.session.connection = state;
      this.toMeeting('meeting.connection', { state: state, text: text });
      this.toMeeting('meeting.state', this.state());
    },

    leaveMeeting: function () {
      this.rejoin.left();
      try { if (this.native && this.native.stopMeetingSession) this.native.stopMeetingSession(); }
      catch (e) { log('session stop failed: ' + e.message); }
      this.session = { state: 'idle', meetingId: '', attendees: {}, chat: [] };
      this.closeWindow('meeting');
      return true;
    },
    endMeeting: function () {
      try { if (this.native && this.native.stopConference) this.native.stopConference(); }
      catch (e) { log('conference stop failed: ' + e.message); }
      return this.leaveMeeting();
    },
    videoDump: function () { log('video dump requested'); return true; },
    isInMeeting: function () { return this.session.state === 'connected' || this.session.state === 'connecting'; },
    getSM: function () { return this.opened.meeting ? this.state() : undefined; },

    setClipboardSharing: function (on) {
      // The meeting window's own script call reaches the native flag; the
      // application keeps the state for windows that open later.
      this.session.clipboard = on;
      return on;
    },

    sendChat: function (text) {
      this.session.chat.push({ from: this.preference('general.name') || 'me', text: text, own: true });
      this.toMeeting('meeting.state', this.state());
      return true;
    },

    // --- events -----------------------------------------------------------
    subscribe: function (name, fn) {
      (this.subscribers[name] || (this.subscribers[name] = [])).push(fn);
    },
    dispatch: function (name, data) {
      this.track(name, data || {});
      var list = (this.subscribers[name] || []).slice();
      for (var i = 0; i < list.length; ++i) {
        try { list[i](data); } catch (e) { log('subscriber of ' + name + ' failed: ' + e.message); }
      }
      // The windows' update overlays follow the downloads and meeting starts.
      if (WINDOW_EVENTS.test(name))
        for (var w in this.windowEvents)
          if (this.windowEvents.hasOwnProperty(w)) this.toWindow(w, name, data || {});
      // Reactions reach the application, not the meeting window's handlers.
      if (name === 'attendee.reaction.changed') this.toMeeting(name, data || {});
    },
    // What the meeting window shows, from the session, attendee and chat
    // events of the native handlers.
    track: function (name, data) {
      var s = this.session, changed = true;
      if (name === 'session.started' || name === 'session.connected') {
        s.state = 'connected';
        if (name === 'session.started') this.rejoin.joined();
        // The phone's controller tells its own sessions by this mark.
        if (s.softphone && data.softphone === undefined) data.softphone = true;
        if (data.meetingId) s.meetingId = String(data.meetingId);
        if (name === 'session.started') log('session started (conference ' + (data.conferenceId || 0) + ')');
      } else if (name === 'session.termination_notification') {
        this.rejoin.endedWith(data.reason);
        changed = false;
      } else if (name === 'session.dropped') {
        this.rejoin.dropped();
        changed = false;
      } else if (name === 'session.ended' || name === 'session.terminated') {
        // Joined again: the new start's own state stands.
        if (this.rejoin.ended(name === 'session.terminated' ? 'terminated' : 'ended') !== 'rejoin')
          s.state = 'ended';
      } else if (name === 'attendee.joined' || name === 'attendee.updated') {
        if (data.id !== undefined) s.attendees[data.id] = { id: data.id, name: String(data.name || ''), talking: !!data.talking };
      } else if (name === 'attendee.left') {
        delete s.attendees[data.id];
      } else if (name === 'chat.message') {
        s.chat.push({ from: String(data.from || ''), text: String(data.text || ''), own: false });
      } else {
        changed = false;
      }
      if (changed) this.toMeeting('meeting.state', this.state());
    },

    // --- application state -------------------------------------------------
    isBusy: function () { return this.busy || this.finalizing || this.closing; },
    setBusy: function (busy) { this.busy = !!busy; },

    exit: function (silent) {
      if (this.closing) return true;
      if (this.isInMeeting() && !silent) {
        this.showHome('exit');
        return false;
      }
      this.finalize();
      return true;
    },
    exitWithShortcut: function () { return this.exit(false); },
    finalize: function () {
      this.finalizing = true;
      if (this.updateTimer !== null) clearTimeout(this.updateTimer);
      this.updateTimer = null;
      try { if (this.native && this.native.util) this.native.util.setFinalizing(1); } catch (e) { /* gone */ }
      this.leaveMeeting();
      for (var name in this.opened) if (this.opened.hasOwnProperty(name)) this.closeWindow(name);
      this.closing = true;
      view.close();
    },
    reload: function (request) {
      try { if (this.native && this.native.util) this.native.util.requestReload(request); } catch (e) { /* gone */ }
      this.finalize();
    },

    updatedRects: function (rects) { this.rects = rects; },
    openWall: function () { this.showHome('wall'); },
    willSleepNotification: function () { log('system goes to sleep'); },
    willResumeNotification: function () { log('system resumed'); },
    systemSessionLocked: function () { this.locked = true; },
    systemSessionUnlocked: function () { this.locked = false; },
    notifyAppActivated: function (active) { this.active = !!active; },
    notifyViewerSwitched: function (mainView) { this.mainView = !!mainView; },

    locale: function () { return { code: Localization.lang, rtl: Localization.isRTL() }; },

    showNotification: function (n) {
      this.notifications.push(n || {});
      if (this.notifications.length > 20) this.notifications.shift();
      this.toWindow('home', 'notification', n || {});
    },
    handleAction: function (action) {
      var name = action && action.name ? String(action.name) : '';
      log('notification action ' + name);
      if (name.indexOf('show.') === 0) this.showHome(name.substring(5));
    },

    // --- preferences -------------------------------------------------------
    preference: function (path) {
      try { return this.native ? this.native.preferences.getProperty(path) : undefined; }
      catch (e) { return undefined; }
    },
    setPreference: function (path, value) {
      try {
        if (!this.native) return false;
        this.native.preferences.setProperty(path, value);
        return this.native.preferences.save();
      } catch (e) { return false; }
    }
  };

  // Builds the screen-share blur patterns from the archive's two images, as
  // ARGB bytes with their sizes (the tray window hands them to the capture).
  var Util = global.Util || {};
  Util.getSSBlurPattern = function () {
    var bg = view.imageData('images/ss_blur_pattern/background.jpg');
    var text = view.imageData('images/ss_blur_pattern/text.png');
    if (!bg || !text) return {};
    return {
      bgImageData: bg.data, bgImageWidth: bg.width, bgImageHeight: bg.height,
      textImageData: text.data, textImageWidth: text.width, textImageHeight: text.height
    };
  };
  global.Util = Util;

  global.TrayApp = App;
  view.app = new App();
})(this);
