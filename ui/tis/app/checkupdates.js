// The script application's update module: it asks the configuration server
// (before a meeting is joined and on update checks) whether the build may go
// on and whether an update is due, downloads the installer, checks its
// digest, records it in the preferences and hands it to the platform's
// update launcher, which starts it only when its signature verifies.
//
// Checks and downloads go over HTTPS only (the connection test alone may
// retry over plain HTTP); the installer's file name is the last part of the
// answer's "installer"; a package whose version is not newer than the
// running one is refused (nothing is fetched or launched); an installer
// without "release_signature" (the update key's signature over the file's
// digest and the package's version, which the platform's launcher checks
// with the version) is recorded but never launched; the command line
// restored after the update holds no credentials (the new program signs in
// from its stored tokens).
//
// new UpdateChecker(env): env.config (the configuration table), env.http
// (a script HTTP request: url, params, headers, toFile, success(data,
// status), error(message, status)), env.prefs ({get, set, save}),
// env.launchUpdate(params) (-> integer, 0 started), env.postEvent(name,
// data), env.mediaVar(name), env.fileExists(path), env.kiosk, env.cmdline
// (the parsed command line), env.now() (milliseconds), env.log(text),
// env.inMeeting() (optional: whether a meeting runs), env.setUIEnabled(on)
// (optional: the UI is disabled while an update is applied),
// env.showAlert({caption, text, buttons: [{text, cmd}]}) (a promise of the
// chosen command; optional), env.openUrl(url) (optional),
// env.setHelperServiceUrl(url) (optional: the join answer's helper service
// for the application).
// Needs js/Promise.js. ES5 only.
(function (global) {
  'use strict';

  var P = function () { return global.UIPromise; };

  function parseVersion(text) {
    var core = String(text === undefined || text === null ? '' : text).split('-')[0];
    var parts = core.split('.');
    if (parts.length < 3) return [0, 0, 0];
    var out = [];
    for (var i = 0; i < 3; ++i) {
      var n = parseInt(parts[i], 10);
      out.push(isNaN(n) ? 0 : n);
    }
    return out;
  }

  // MAJOR.MINOR.BUILD of a version as releases are written (an optional
  // "-" and tag of letters, digits and dots after it); null for any other
  // text. The platform's launcher reads versions the same way.
  function releaseVersion(text) {
    var m = /^([0-9]{1,9})\.([0-9]{1,9})\.([0-9]{1,9})(-[0-9A-Za-z.]{1,64})?$/.exec(
      typeof text === 'string' ? text : '');
    return m ? [parseInt(m[1], 10), parseInt(m[2], 10), parseInt(m[3], 10)] : null;
  }

  // Whether `offered` is a later release than `running`.
  function isNewer(offered, running) {
    var a = releaseVersion(offered), b = releaseVersion(running);
    if (!a || !b) return false;
    for (var i = 0; i < 3; ++i)
      if (a[i] !== b[i]) return a[i] > b[i];
    return false;
  }

  function versionsEqual(a, b) {
    var x = parseVersion(a), y = parseVersion(b);
    return x[0] === y[0] && x[1] === y[1] && x[2] === y[2];
  }

  // The last part of a path-like name; empty for what names no file.
  function baseName(name) {
    var parts = String(name || '').split(/[\/\\]/);
    var last = parts[parts.length - 1];
    return last === '.' || last === '..' ? '' : last;
  }

  function isHttps(url) { return /^https:\/\//i.test(String(url || '')); }

  function completePackage(p) {
    return !!(p && p.version && p.installer_url && p.hash && p.installer);
  }

  // The answer for `action`, or null when it does not validate.
  function validate(action, answer) {
    if (!answer || typeof answer !== 'object' || answer.request !== action) return null;
    if (answer['package'] && answer['package'].force !== undefined)
      answer['package'].force = String(answer['package'].force) === 'true';
    if (action === 'check_update') {
      if (answer.action === 'no_update') return answer;
      if ((answer.action === 'update' || answer.action === 'update_available') &&
          completePackage(answer['package']) && isHttps(answer['package'].installer_url))
        return answer;
      return null;
    }
    if (action === 'join_meeting') {
      if (answer.action === 'alert') return answer.alert ? answer : null;
      if (answer.action === 'join_meeting')
        return answer.changelog_dir !== undefined || completePackage(answer['package']) ? answer : null;
      if (answer.action === 'update')
        return completePackage(answer['package']) && isHttps(answer['package'].installer_url) ? answer : null;
      return null;
    }
    if (action === 'check_connection') return answer.voip ? answer : null;
    return answer;
  }

  // Long options whose values are credentials, in the parser's spellings
  // (it also takes them behind a single dash).
  var SECRET_LONG = { pwd: 1, s1: 1, st: 1, shared_token: 1, identity: 1 };

  // The words the program's parser makes of a command line: split at blanks
  // and tabs, quotes grouping and removed, a backslash taking the next
  // quote or backslash as it is. Null when the parser could not read it (a
  // quote left open, an escape it does not know).
  function splitWords(text) {
    var words = [], word = '', inWord = false, quote = '';
    for (var i = 0; i < text.length; ++i) {
      var c = text.charAt(i);
      if (c === '\\') {
        // The parser knows these escapes and fails on any other.
        var e = text.charAt(++i);
        if (e === 'n') e = '\n';
        else if (e !== '\\' && e !== '"' && e !== "'") return null;
        word += e; inWord = true;
      } else if (quote) {
        if (c === quote) quote = ''; else word += c;
      } else if (c === '"' || c === "'") {
        quote = c; inWord = true;
      } else if (c === ' ' || c === '\t') {
        if (inWord) words.push(word);
        word = ''; inWord = false;
      } else {
        word += c; inWord = true;
      }
    }
    if (quote) return null;
    if (inWord) words.push(word);
    return words;
  }

  // Whether one word gives a credential option or is a launch link: "--pwd",
  // "--pwd=x", "-pwd", and short options -s, -t, -i, -r alone or behind the
  // flags -h, -l, -p, -b in one group ("-ls", "-pt...").
  function secretWord(w) {
    if (w.indexOf('://') >= 0) return true;
    if (w.charAt(0) !== '-' || w.length < 2) return false;
    var name = w.charAt(1) === '-' ? w.slice(2) : w.slice(1);
    var eq = name.indexOf('=');
    if (SECRET_LONG.hasOwnProperty(eq >= 0 ? name.slice(0, eq) : name)) return true;
    if (w.charAt(1) === '-') return false;
    return /^-[hlpb]*[stir]/.test(w);
  }

  // Whether a command line must not be restored: a word of it, as the parser
  // reads it or as it reads once its quotes and escapes are taken for blanks
  // (a quoted run of words), is a credential; or it cannot be read at all.
  function holdsCredentials(cmd) {
    var words = splitWords(cmd);
    if (words === null) return true;
    words = words.concat(cmd.split(/[\s"'\\]+/));
    for (var i = 0; i < words.length; ++i)
      if (secretWord(words[i])) return true;
    return false;
  }

  function UpdateChecker(env) {
    this.env = env;
    this.running = null;     // the running check's promise
    this.downloading = null; // the running download's promise
    this.pendingCmdline = '';
    this.lastPackage = null; // the package of the last join check's update
  }

  UpdateChecker.parseVersion = parseVersion;
  UpdateChecker.versionsEqual = versionsEqual;
  UpdateChecker.isNewer = isNewer;
  UpdateChecker.baseName = baseName;
  UpdateChecker.validate = validate;
  UpdateChecker.holdsCredentials = holdsCredentials;

  UpdateChecker.prototype = {
    log: function (text) { if (this.env.log) this.env.log('[update] ' + text); },

    isForceUpdateDisabled: function (ask) {
      var url = (this.env.config && this.env.config.URL) || {};
      return !!(ask || this.env.kiosk || this.env.fileExists(url.LOCAL_DIR + '/disable_update') ||
                this.env.mediaVar('disable_update'));
    },

    // Whether a package may be taken at all: only a version newer than the
    // running one (an older build would bring back what was fixed since).
    isNewerThanRunning: function (version) {
      if (isNewer(version, this.env.config.VERSION)) return true;
      this.log('offered version ' + String(version) + ' is not newer than ' +
               String(this.env.config.VERSION) + ': refused');
      return false;
    },

    isSignificantUpdate: function (version) {
      var mine = parseVersion(this.env.config.VERSION), theirs = parseVersion(version);
      return mine[0] !== theirs[0] || mine[1] !== theirs[1];
    },

    // Plain HTTP only where the caller asks for it (the connection test).
    getUrl: function (https) {
      var url = this.env.config.URL || {};
      return (https === false ? url.CONFIG_URL_HTTP : url.CONFIG_URL_HTTPS) + '/config';
    },

    // buildVersion: the version to report (a build switch asks as "5.0.0").
    loadConfig: function (action, https, buildVersion) {
      var self = this;
      return new (P())(function (resolve, reject) {
        var params = {
          query_action: action,
          // This platform's tag (the engine's os-vendor is GNU here).
          system_platform: 'lin',
          system_version: String(self.env.mediaVar('os-version') || ''),
          build_version: buildVersion || self.env.config.VERSION_SHORT
        };
        if (self.isForceUpdateDisabled()) params.disable_update = 1;
        self.env.http({
          url: self.getUrl(https), type: 'get', params: params,
          headers: { 'Cache-control': 'no-cache' }, output: 'json',
          success: function (data) {
            var answer = validate(action, typeof data === 'string' ? safeParse(data) : data);
            if (answer) resolve(answer);
            else { self.log('Error parsing config'); reject('parse'); }
          },
          error: function () { reject('network'); }
        });
      });
    },

    installerPath: function (pkg) {
      var name = baseName(pkg.installer);
      return name ? this.env.config.URL.DOWNLOADED_DIR + '/' + name : '';
    },

    // Downloads the package's installer; resolves with the recorded update
    // info. Only an installer whose digest matched is ever recorded.
    // beta: a build switch's download (its events are "Update_beta.").
    downloadInstaller: function (pkg, userUpdate, beta) {
      var self = this;
      var ev = beta ? 'Update_beta.download.' : 'Update.download.';
      if (this.downloading) return this.downloading;
      var path = this.installerPath(pkg);
      this.downloading = new (P())(function (resolve, reject) {
        if (!path) { reject('installer_bad_content'); return; }
        var url = pkg.installer_url + (pkg.installer_url.indexOf('?') >= 0 ? '&' : '?') +
                  'q=' + self.env.now();
        self.env.postEvent(ev + 'started', { silent: !userUpdate, userUpdate: !!userUpdate });
        var percents = -1;
        self.env.http({
          url: url, type: 'get', toFile: path,
          progress: function (received, total) {
            var now = total > 0 ? Math.floor(received * 100 / total) : -1;
            if (now >= 0 && now !== percents) {
              percents = now;
              self.env.postEvent(ev + 'progress', { percents: now, userUpdate: !!userUpdate });
            }
            return true;
          },
          success: function (md5) {
            if (!md5) {
              self.env.postEvent(ev + 'failed', {});
              self.log('Unable to write package to ' + path);
              reject('installer_write');
              return;
            }
            self.env.postEvent(ev + 'success', {});
            if (String(md5).toLowerCase() !== String(pkg.hash).toLowerCase()) {
              self.log('[launcher] wrong hash: local=' + md5 + ' remote=' + pkg.hash);
              reject('installer_bad_content');
              return;
            }
            var info = { installer_path: path, version: pkg.version, force: !!pkg.force,
                         release_signature: pkg.release_signature ? String(pkg.release_signature) : '' };
            self.env.prefs.set('update.update_info', info);
            self.env.prefs.save();
            resolve(info);
          },
          error: function () {
            self.env.postEvent(ev + 'failed', {});
            reject('network');
          }
        });
      });
      var done = function () { self.downloading = null; };
      this.downloading.then(done, done);
      return this.downloading;
    },

    // Hands the recorded installer to the platform's launcher; resolves with
    // its result code (0 = started).
    launchInstaller: function (info, userUpdate) {
      if (!info.release_signature) {
        this.log('installer not signed: recorded, not launched');
        this.env.postEvent('update.installer_launched', { code: -1 });
        return -1;
      }
      if (!this.isNewerThanRunning(info.version)) {
        this.env.postEvent('update.installer_launched', { code: -1 });
        return -1;
      }
      var cmd = userUpdate ? '' : this.pendingCmdline;
      if (holdsCredentials(cmd)) cmd = '';
      var code;
      try {
        code = this.env.launchUpdate({ installer_path: info.installer_path, cmd_line: cmd,
                                       on_success: '-u 10', version: String(info.version),
                                       signature: info.release_signature });
      } catch (e) {
        code = 0;
      }
      this.log('installer launched: ' + code);
      this.env.postEvent('update.installer_launched', { code: code });
      return code;
    },

    // One check at a time: a call while one runs gets the running one.
    checkUpdates: function (opts) {
      var self = this;
      opts = opts || {};
      if (this.running) return this.running;
      var beta = !!opts.switch_build;
      if (beta) this.env.postEvent('update_beta.started', {});
      else this.env.postEvent('update.started', { silent: !!opts.silent, user_update: !!opts.userUpdate });
      var finish = function (status, error) {
        self.env.postEvent('update.finished', { status: status, error: error });
        return status;
      };
      this.running = this.loadConfig('check_update', true, beta ? '5.0.0' : '').then(function (answer) {
        if (answer.beta_available !== undefined)
          self.env.prefs.set('update.beta_available', answer.beta_available);
        if (answer.action === 'no_update') {
          self.env.prefs.set('update.update_info', { installer_path: '', version: '', force: false });
          return finish('no_download');
        }
        var pkg = answer['package'];
        if (!self.isNewerThanRunning(pkg.version)) return finish('no_download');
        var saved = self.env.prefs.get('update.update_info') || {};
        // An installer recorded before versions were signed is fetched again.
        var downloaded = !!(saved.installer_path && saved.release_signature &&
                            self.env.fileExists(saved.installer_path) &&
                            versionsEqual(saved.version, pkg.version));
        var forced = answer.action === 'update' || !!pkg.force || beta;
        var disabled = self.isForceUpdateDisabled(opts.disable_force_update);
        if (!opts.userUpdate) {
          var inMeeting = !!(self.env.inMeeting && self.env.inMeeting());
          if (!downloaded && (!forced || disabled || inMeeting)) {
            self.env.prefs.set('update.update_info', { installer_path: '', version: pkg.version, force: forced });
            return finish('user_update');
          }
          if (disabled || (downloaded && opts.silent)) return finish('no_download');
          // The installer is here already: the offer's version and force go
          // into its record first, and only a forced one is launched now
          // (the user takes the others). A download records its installer
          // itself once its digest matched, so a failed one leaves the
          // record as it was.
          if (downloaded) return self.launchRecordedIfForced(saved, pkg, forced, finish);
        }
        var launch = function (info) {
          if (opts.silent && !opts.userUpdate) return finish('downloaded');
          return self.launchInstaller(info, opts.userUpdate) === 0 ? finish('updated')
                                                                   : finish('error', 'installer');
        };
        if (downloaded) return launch(saved);
        return self.downloadInstaller(pkg, opts.userUpdate, beta).then(launch, function (e) {
          return finish('error', e);
        });
      }, function (e) {
        return finish('error', e);
      });
      var done = function () { self.running = null; };
      this.running.then(done, done);
      return this.running;
    },

    launchRecordedIfForced: function (saved, pkg, forced, finish) {
      this.env.prefs.set('update.update_info', {
        installer_path: saved.installer_path, version: pkg.version, force: forced,
        release_signature: saved.release_signature });
      this.env.prefs.save();
      var info = this.env.prefs.get('update.update_info') || {};
      if (!info.installer_path || !info.force) return finish('no_download');
      return this.launchInstaller(info, false) === 0 ? finish('updated') : finish('error', 'installer');
    },

    // The chat service's address and the recordings' addresses from the
    // configuration server ("presence"), into "presence.server" and
    // "presence.recording". Only the address fields are taken: whether a
    // login may go without TLS stays the user's setting. Resolves with
    // whether the answer was stored.
    loadPresenceConfig: function () {
      var self = this;
      return this.loadConfig('presence').then(function (answer) {
        var server = answer.server, recording = answer.recording, stored = false;
        if (server && typeof server === 'object') {
          var port = parseInt(server.port, 10);
          self.env.prefs.set('presence.server.host', String(server.host || ''));
          self.env.prefs.set('presence.server.port', isNaN(port) ? 0 : port);
          self.env.prefs.set('presence.server.ssl_domain', String(server.ssl_domain || ''));
          stored = true;
        }
        if (recording && typeof recording === 'object') {
          self.env.prefs.set('presence.recording.base_url', String(recording.base_url || ''));
          self.env.prefs.set('presence.recording.player_url', String(recording.player_url || ''));
          stored = true;
        }
        if (stored) self.env.prefs.save();
        return stored;
      }, function (e) {
        self.log('presence configuration not loaded: ' + e);
        return false;
      });
    },

    // The soft phone's service from the configuration server
    // ("virtualphone"): resolves with {url} for the phone's connection (it
    // saves it as "phone.url"), or null. Only a wss address is taken: the
    // connection carries the phone's tokens.
    loadPhoneConfig: function () {
      var self = this;
      return this.loadConfig('virtualphone').then(function (answer) {
        var server = answer.server && typeof answer.server === 'object' ? answer.server.url : answer.server;
        var url = String(server || answer.url || '');
        if (!/^wss:\/\//i.test(url)) {
          if (url) self.log('soft-phone address refused: not wss');
          return null;
        }
        return { url: url };
      }, function (e) {
        self.log('soft-phone configuration not loaded: ' + e);
        return null;
      });
    },

    // Another build line (the beta): asked as build "5.0.0", the package is
    // forced and launched as the user's own update.
    switchBuild: function () {
      return this.checkUpdates({ userUpdate: true, switch_build: true });
    },

    // Applies a known update: the recorded installer when its file is still
    // there (launched with `cmdline` restored after it, credentials never),
    // else a silent user-update check that fetches it, `cmdline` kept for
    // the launch. The UI is disabled meanwhile. Resolves with the status.
    updateApplication: function (cmdline) {
      var self = this;
      this.pendingCmdline = String(cmdline === undefined || cmdline === null ? '' : cmdline);
      var info = this.env.prefs.get('update.update_info') || {};
      if (this.env.setUIEnabled) this.env.setUIEnabled(false);
      if (info.installer_path && this.env.fileExists(info.installer_path)) {
        var code = this.launchInstaller(info, false);
        return new (P())(function (resolve) {
          if (code !== 0 && self.env.setUIEnabled) self.env.setUIEnabled(true);
          resolve(code === 0 ? 'updated' : 'error');
        });
      }
      return this.checkUpdates({ silent: true, userUpdate: true });
    },

    // Before a meeting: ok, update (the installer started) or an error.
    checkUpdatesOnJoin: function () {
      var self = this;
      return this.loadConfig('join_meeting').then(null, function (e) {
        if (e === 'network') return { action: 'join_meeting', request: 'join_meeting' };
        throw e;
      }).then(function (answer) {
        if (answer.beta_available !== undefined)
          self.env.prefs.set('update.beta_available', answer.beta_available);
        if (answer.action === 'join_meeting') {
          if (answer.helper_service_url !== undefined && self.env.setHelperServiceUrl)
            self.env.setHelperServiceUrl(String(answer.helper_service_url));
          return 'ok';
        }
        if (answer.action === 'update') {
          // Not newer: nothing to take, the meeting goes on.
          if (!self.isNewerThanRunning(answer['package'].version)) return 'ok';
          // The caller weighs an installer error by the version offered.
          self.lastPackage = answer['package'];
          return self.downloadInstaller(answer['package'], true).then(function (info) {
            if (self.launchInstaller(info, true) === 0) return 'update';
            throw 'installer';
          });
        }
        // An alert (the only action left once the answer validated).
        return self.showAlert(answer.alert).then(function (ends) { return ends ? 'alert' : 'ok'; });
      });
    },

    // The alert's message box: resolves true when the application is to
    // end: the user's command is "cmd.exit", or the alert's "exit" is set. A
    // command that is a web address (http or https) is opened in the browser.
    showAlert: function (alert) {
      var self = this;
      alert = alert || {};
      var buttons = [];
      var list = alert.buttons instanceof Array ? alert.buttons : [];
      for (var i = 0; i < list.length; ++i) {
        var b = list[i] || {};
        buttons.push({ text: String(b.text !== undefined ? b.text : b.caption || ''),
                       cmd: String(b.cmd !== undefined ? b.cmd : b.command || '') });
      }
      var box = { caption: String(alert.caption || ''), text: String(alert.text || ''), buttons: buttons };
      var chosen = this.env.showAlert ? this.env.showAlert(box) : null;
      if (!chosen || typeof chosen.then !== 'function') chosen = P().resolve('');
      var ends = alert.exit === true || alert.exit === 'true';
      return chosen.then(function (cmd) {
        cmd = String(cmd === undefined || cmd === null ? '' : cmd);
        self.log('alert answered: ' + (cmd === 'cmd.exit' ? 'exit' : /^https?:\/\//i.test(cmd) ? 'link' : 'close'));
        if (cmd === 'cmd.exit') return true;
        if (/^https?:\/\//i.test(cmd) && self.env.openUrl) self.env.openUrl(cmd);
        return ends;
      });
    }
  };

  function safeParse(text) {
    try { return JSON.parse(text); } catch (e) { return null; }
  }

  global.UpdateChecker = UpdateChecker;
})(this);
