// The team chat's side of the tray application (view.app): the presence
// handler is the tray window's one instance, so the tray connects it after
// sign-in (the chat server from the configuration server's "presence"
// answer, the subscription id with its web-socket token), disconnects it at
// sign-out, opens the team chat window ("Show Team Chat", showTeamChat) and
// relays every presence.* and contacts.* event to it. The window calls the
// handler through its bridge (presence(name, args)). ES5 only; loaded after
// tis/app/TrayApp.js.
(function (global) {
  'use strict';
  var app = global.view && view.app;
  if (!app || typeof global.TrayApp !== 'function') return;

  var NAME = 'teamchat';
  var DOC = { url: 'this://app/teamchat.html', width: 1000, height: 680 };
  var RELAYED = /^(presence\.|contacts\.)/;
  // The handler's calls the window may make: its own script calls only.
  var CALLS = /^(presence[A-Z][A-Za-z]*|blockContact|blockNumber|loadBlockedContacts|getAllBlockedContacts)$/;

  function log(text) {
    try {
      if (app.native && app.native.logger)
        app.native.logger.push({ level: 'info', file: 'TeamChatRelay.js', line: 0, text: '[chat] ' + text });
    } catch (e) { /* no logger */ }
  }

  // What the window shows of the link before any event of its own: the
  // last connection state, the last error, why the tray did not connect.
  var link = { state: 0, wanted: false, reason: '', error: null, user: null };

  function callView(name, args) {
    args = args || [];
    switch (args.length) {
      case 0: return view[name]();
      case 1: return view[name](args[0]);
      case 2: return view[name](args[0], args[1]);
      case 3: return view[name](args[0], args[1], args[2]);
      case 4: return view[name](args[0], args[1], args[2], args[3]);
      default: return view[name](args[0], args[1], args[2], args[3], args[4]);
    }
  }

  function relay(name, data) {
    if (name === 'presence.state_changed') {
      link.state = data && data.state !== undefined ? data.state | 0 : 0;
      if (link.state === 5) { link.error = null; link.reason = ''; }
      if (data && data.user) link.user = data.user;
      app.toWindow('home', 'teamchat.link', {});
    } else if (name === 'presence.error') {
      link.error = data || {};
    }
    app.toWindow(NAME, name, data === undefined ? {} : data);
  }

  // Every window's bridge tells whether the team chat can be opened (home's
  // entry): for a signed-in user, or while the chat server's link is up.
  var bridgeOf = app.bridge;
  app.bridge = function (name) {
    var b = bridgeOf.call(app, name);
    b.hasTeamChat = function () { return app.signedIn() || link.state === 5; };
    return b;
  };

  // The chat whose call the meeting was joined for: the meeting's session
  // id goes to that call once the session has started (again, after a
  // rejoin), and the meeting's end or the user's leaving leaves the call,
  // once.
  var chatCall = { jid: '', sid: '' };
  // Joins under way for each chat's call (a count: a second click while
  // the first one's join goes on).
  var joinsFor = {};
  function leaveCallOf(jid, why) {
    log('leaving the call of ' + jid + (why ? ': ' + why : ''));
    try { view.presenceLeaveCall(jid); } catch (e) { log('leaving the call failed: ' + e.message); }
    app.toWindow(NAME, 'teamchat.call.left', { jid: jid });
  }
  function leaveChatCall() {
    var jid = chatCall.jid;
    if (!jid) return;
    chatCall.jid = '';
    chatCall.sid = '';
    leaveCallOf(jid);
  }
  function joinChatCall(jid) {
    jid = String(jid || '');
    if (chatCall.jid && chatCall.jid !== jid) leaveChatCall();
    chatCall.jid = jid;
  }
  function sessionEvent(name, data) {
    if (!chatCall.jid) return;
    if (name === 'session.started' && data && data.sessionId !== undefined) {
      var sid = String(data.sessionId);
      if (sid === chatCall.sid) return;
      chatCall.sid = sid;
      log('session ' + sid + ' for the call of ' + chatCall.jid);
      try { view.presenceSetMySessionIdForChat(chatCall.jid, sid); }
      catch (e) { log('the call\'s session id was not taken: ' + e.message); }
    } else if ((name === 'session.ended' || name === 'session.terminated') && app.session.state === 'ended') {
      leaveChatCall();
    }
  }
  var leaveMeeting = app.leaveMeeting;
  app.leaveMeeting = function () {
    var r = leaveMeeting.apply(this, arguments);
    leaveChatCall();
    return r;
  };

  var dispatch = app.dispatch;
  app.dispatch = function (name, data) {
    dispatch.call(this, name, data);
    if (RELAYED.test(name)) relay(name, data);
    else if (/^session\./.test(name)) sessionEvent(name, data);
  };

  // The chat server the configuration server names, into the preferences
  // "presence.server" (the update module asks; "presence.load_config" off
  // keeps what the preferences hold).
  function loadServer() {
    if (!app.updates || typeof app.updates.loadPresenceConfig !== 'function' ||
        app.preference('presence.load_config') === false)
      return UIPromise.resolve(false);
    return app.updates.loadPresenceConfig();
  }

  // The subscription's web-socket token: the identity's, else the
  // subscription's as the web API hands it.
  function chatToken() {
    var id = app.storedIdentity() || {};
    if (id.ws_token) return UIPromise.resolve(String(id.ws_token));
    return app.loadSubscription().then(function (s) { return s && s.ws_token ? String(s.ws_token) : ''; });
  }

  var connecting = false;
  function connect(reset) {
    if (connecting || !app.signedIn()) return false;
    connecting = true;
    link.wanted = true;
    link.reason = '';
    var done = function () { connecting = false; };
    loadServer().then(function () { return chatToken(); }).then(function (token) {
      done();
      var id = app.storedIdentity() || {};
      if (!app.signedIn()) return;
      if (!app.preference('presence.server.host')) {
        link.reason = Localization.TR('No chat server is configured');
      } else if (!token || !id.subscription_id) {
        link.reason = Localization.TR('The account has no chat access');
      } else {
        log('connecting as subscription ' + id.subscription_id);
        try { view.presenceConnect(String(id.subscription_id), token, true, !!reset); }
        catch (e) { link.reason = String(e.message); }
      }
      if (link.reason) {
        log('not connected: ' + link.reason);
        app.toWindow(NAME, 'teamchat.link', linkState());
      }
    }, function (e) {
      done();
      link.reason = Localization.TR('The chat sign-in failed') + ' (' + e + ')';
      app.toWindow(NAME, 'teamchat.link', linkState());
    });
    return true;
  }

  function disconnect() {
    link.wanted = false;
    link.user = null;
    try { view.presenceDisconnect(); } catch (e) { /* no handler */ }
    app.closeWindow(NAME);
  }

  function linkState() {
    return { state: link.state, wanted: link.wanted, reason: link.reason, error: link.error,
             user: link.user, signedIn: app.signedIn() };
  }

  var identityChanged = app.identityChanged;
  app.identityChanged = function () {
    identityChanged.call(this);
    if (app.signedIn() && (app.identityState === 'verified' || app.identityState === 'unchecked')) {
      if (!link.wanted) connect(false);
    } else if (link.wanted) {
      disconnect();
    }
  };

  function openTeamChat() {
    var handle = app.opened[NAME];
    if (handle && handle.isAlive) {
      handle.show();
      return handle;
    }
    var bridge = app.bridge(NAME);
    bridge.presence = call;
    bridge.link = function () { return linkState(); };
    bridge.retry = function () { return connect(true); };
    bridge.identity = function () {
      var id = app.storedIdentity() || {};
      return { subscription_id: String(id.subscription_id || ''), access_token: String(id.access_token || '') };
    };
    bridge.selectFile = function (options, done) { return view.selectFile(options, done); };
    bridge.openUrl = function (url) {
      try { return view.openInBrowser(String(url)) === true; } catch (e) { return false; }
    };
    // A chat call's meeting: the meeting window in that meeting.
    // (`jid`: the chat whose call it is.)
    // The chat's call is bound once the join starts its session: a join
    // that starts none (refused, unreachable, another join under way) binds
    // nothing, so that no later meeting is taken for that chat's call.
    // The call the window already joined or started for a join that starts
    // no meeting is left again, so that the window offers Join once more and
    // the others see no one there.
    var bindOnStart = function (jid) {
      jid = String(jid || '');
      if (jid) joinsFor[jid] = (joinsFor[jid] || 0) + 1;
      return function (started) {
        if (!jid) return;
        if (!--joinsFor[jid]) delete joinsFor[jid];
        if (started) joinChatCall(jid);
        else if (!joinsFor[jid] && chatCall.jid !== jid) leaveCallOf(jid, 'its meeting did not start');
      };
    };
    bridge.joinCall = function (meetingId, jid) {
      return app.joinMeeting(String(meetingId || ''), false, bindOnStart(jid));
    };
    bridge.hostCall = function (jid) {
      return app.joinMeeting('', true, bindOnStart(jid));
    };
    bridge.meetingState = function () { return app.state(); };
    // A text-message chat's title: its contact's name when the phone
    // contacts know the number, else the number as the phone windows
    // write it.
    bridge.phoneTitle = function (number) {
      number = String(number || '');
      var named = number ? app.phoneContactNames({ remoteNumber: number }) : null;
      if (named) return named.primary;
      try { return String(app.native.util.formatPhoneNumber(number, false)); } catch (e) { return number; }
    };
    handle = view.window({ url: DOC.url, type: View.FRAME_WINDOW, width: DOC.width, height: DOC.height,
                           alignment: 5, parameters: { app: bridge, section: {} } });
    if (handle) app.opened[NAME] = handle;
    else log('cannot open the team chat');
    return handle;
  }

  app.modes.team_chat = function () { openTeamChat(); };
  // The tray menu's "Show Team Chat" asks for the main screen (the splash
  // mode): with the welcome view off, a signed-in user's main screen is
  // the team chat.
  var splash = app.modes.splash;
  app.modes.splash = function (a) {
    if (app.signedIn() && app.preference('presence.welcome_view') === false) openTeamChat();
    else splash(a);
  };
  // The handler's calls for other windows of the tray (the phone's text
  // messages), under the same rule as the team chat's own.
  function call(name, args) {
    name = String(name);
    if (!CALLS.test(name)) throw new Error('not a presence call: ' + name);
    return callView(name, args);
  }
  app.teamChat = { open: openTeamChat, connect: connect, disconnect: disconnect, link: linkState, call: call };
  // A stored identity checked before this script ran.
  if (app.signedIn() && (app.identityState === 'verified' || app.identityState === 'unchecked')) connect(false);
})(this);
