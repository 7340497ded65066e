// The application's texts by key. TR(key) gives the text of the current
// language, falling back to English and then to the key itself; native code
// reaches it through the tray window's translations. ES5 only.
(function (global) {
  'use strict';

  var STRINGS = {
    en: {
      'app.name': 'Quorivox',
      'home.title': 'Quorivox',
      'home.join': 'Join a meeting',
      'home.host': 'Host a meeting',
      'home.preferences': 'Preferences',
      'home.signed_in': 'Signed in as %s',
      'home.signed_in_offline': 'Signed in as %s (offline)',
      'home.signed_out': 'Not signed in',
      'home.signin': 'Sign in',
      'home.signing_in': 'Signing in...',
      'home.signout': 'Sign out',
      'home.email': 'E-mail address',
      'home.password': 'Password',
      'home.signin_missing': 'Enter your e-mail address and password.',
      'home.signin_refused': 'The e-mail address or the password is wrong.',
      'home.signin_offline': 'The service cannot be reached.',
      'home.signin_failed': 'Sign-in failed (%s).',
      'Updating': 'Updating',
      'meeting.title': 'Meeting',
      'meeting.session': 'Session',
      'meeting.attendees': 'Attendees',
      'meeting.chat': 'Chat',
      'meeting.chat_placeholder': 'Message to everyone',
      'meeting.me': 'Me',
      'meeting.rooms': 'Breakout rooms',
      'meeting.room': 'Room',
      'meeting.main_room': 'Main room',
      'meeting.dialing': 'Calling',
      'meeting.reconnecting': 'reconnecting',
      'meeting.clipboard': 'Share clipboard',
      'meeting.leave': 'Leave',
      'meeting.video': 'Video',
      'meeting.camera': 'Camera',
      'meeting.gallery': 'Gallery',
      'meeting.sidebar': 'Sidebar',
      'meeting.not_connected': 'Not connected',
      'meeting.connected': 'Connected',
      'preferences.title': 'Preferences',
      'Same as System': 'Same as System'
    }
  };

  var Localization = {
    lang: 'en',
    setLanguage: function (code) {
      Localization.lang = STRINGS[code] ? code : 'en';
      return Localization.lang;
    },
    TR: function (key) {
      key = String(key);
      var table = STRINGS[Localization.lang] || STRINGS.en;
      if (table.hasOwnProperty(key)) return table[key];
      if (STRINGS.en.hasOwnProperty(key)) return STRINGS.en[key];
      return key;
    },
    // TR with "%s" replaced by the argument.
    TRF: function (key, arg) { return Localization.TR(key).replace('%s', String(arg)); },
    isRTL: function () { return false; }
  };

  global.Localization = Localization;
})(this);
