// The phone panel's state for its views: which list is shown, how many new
// missed calls and voicemails the user has not seen, whether the lists are
// empty, the desktop-activation guide, and opening the dialer by the
// phone's state. The views redraw on "phone.ui.state". ES5 only.
//
// new PhoneUIController(uiEvents, phoneBus, proxy, stores, phone, app):
// phoneBus carries the stores' "resource.added" and "resource.removed";
// stores { history, voicemail, recording } (each count()); phone: the phone
// controller (level, incomingCall, softPhoneCall, isPhoneReady(),
// isPhoneConnecting(), setTelNumber(n), endCall()); app: prefs { get, set,
// save }, meeting { isOpen(), isSoftPhoneMeeting() }, phoneUIEnabled(),
// numberUpdating(), confirm(text, title, yes) (yes called on Yes),
// message(text), clipboard(text), setTimeout(fn, ms).
(function (global) {
  'use strict';

  var TRACKED = ['history', 'voicemail'];
  var LISTS = ['history', 'voicemail', 'recording'];
  var DISABLED_TEXT = 'The virtual phone is disabled in the application. Please enable the ' +
    'feature or contact customer support for more information';

  function PhoneUIController(uiEvents, phoneBus, proxy, stores, phone, app) {
    var self = this;
    this.uiEvents = uiEvents;
    this.proxy = proxy;
    this.stores = stores;
    this.phone = phone;
    this.app = app;
    this.state = {
      phone_visible: false,
      phone_tab_visible: undefined,
      new_events: { all: 0, history: 0, voicemail: 0 },
      desktop_activation_visible: false,
      resources: { history: { empty: true }, voicemail: { empty: true },
                   recording: { empty: true } },
      clear_all_visible_func: function () { return self.clearAllVisible(); }
    };
    this.remembered = { history: {}, voicemail: {} };
    this.dialerRequest = null;

    phoneBus.subscribe('resource.added', function (d) { self.onAdded(d.resource_id, d.item); });
    phoneBus.subscribe('resource.removed', function (d) { self.onRemoved(d.resource_id, d.item); });
    uiEvents.subscribe('ui.incoming_call.requested', function () {
      if (!self.state.desktop_activation_visible) return;
      self.state.desktop_activation_visible = false;
      self.post();
    });
    uiEvents.subscribe('app.finalized', function () {
      var r = self.dialerRequest;
      self.dialerRequest = null;
      if (!r || !r.number) return;
      app.setTimeout(function () { self.openDialer(r.number, r.start_call); }, 0);
    });
  }

  PhoneUIController.prototype.post = function () {
    this.uiEvents.post('phone.ui.state', this.state);
  };
  PhoneUIController.prototype.getState = function () { return this.state; };

  function tracked(list) { return TRACKED.indexOf(list) >= 0; }

  PhoneUIController.prototype.shown = function (list) {
    return this.state.phone_visible && this.state.phone_tab_visible === list;
  };

  PhoneUIController.prototype.onAdded = function (list, item) {
    var changed = false, counts = this.state.new_events;
    if (item && item.showNew && tracked(list) && !this.remembered[list][item.id]) {
      item.markedNew = true;
      this.remembered[list][item.id] = item;
      if (!this.shown(list)) {
        counts[list] += 1;
        counts.all += 1;
        changed = true;
      }
    }
    var r = this.state.resources[list];
    if (r && r.empty) {
      r.empty = false;
      changed = true;
    }
    if (changed) this.post();
  };

  PhoneUIController.prototype.onRemoved = function (list, item) {
    var changed = false, counts = this.state.new_events;
    if (item && tracked(list) && this.remembered[list][item.id]) {
      delete this.remembered[list][item.id];
      item.markedNew = false;
      if (!this.shown(list)) {
        if (counts[list] > 0) {
          counts[list] -= 1;
          changed = true;
        }
        if (counts.all > 0) counts.all -= 1;
      }
    }
    var store = this.stores[list], r = this.state.resources[list];
    if (r && !r.empty && store && store.count() === 0) {
      r.empty = true;
      changed = true;
    }
    if (changed) this.post();
  };

  // The user opened the item: no longer new.
  PhoneUIController.prototype.useResource = function (list, item) { this.onRemoved(list, item); };

  PhoneUIController.prototype.phonePanelVisible = function (panel) {
    var counts = this.state.new_events;
    this.state.phone_tab_visible = panel;
    if (tracked(panel)) {
      counts.all = Math.max(0, counts.all - counts[panel]);
      counts[panel] = 0;
    }
    this.post();
  };

  PhoneUIController.prototype.activationShowsItself = function () {
    var p = this.phone;
    if (this.app.prefs.get('phone.show_activation') === false && p.level > 1) return false;
    return !p.incomingCall && !p.softPhoneCall;
  };

  PhoneUIController.prototype.phoneVisible = function (visible) {
    visible = !!visible;
    if (visible === this.state.phone_visible) return;
    this.state.phone_visible = visible;
    if (visible) {
      this.proxy.phonePanelLoaded();
      if (this.activationShowsItself()) this.state.desktop_activation_visible = true;
      this.phonePanelVisible('history');
      return;
    }
    var counts = this.state.new_events;
    for (var i = 0; i < TRACKED.length; ++i) {
      var list = TRACKED[i];
      counts.all = Math.max(0, counts.all - counts[list]);
      counts[list] = 0;
      for (var id in this.remembered[list])
        if (Object.prototype.hasOwnProperty.call(this.remembered[list], id))
          this.remembered[list][id].markedNew = false;
      this.remembered[list] = {};
    }
    this.state.phone_tab_visible = undefined;
    this.post();
  };

  PhoneUIController.prototype.clear = function () {
    var counts = this.state.new_events;
    counts.all = counts.history = counts.voicemail = 0;
    for (var i = 0; i < LISTS.length; ++i) this.state.resources[LISTS[i]].empty = true;
    this.remembered = { history: {}, voicemail: {} };
    this.post();
  };

  PhoneUIController.prototype.clearAllVisible = function () {
    var list = this.state.phone_tab_visible || 'history';
    if (this.state.resources[list].empty) return false;
    return list !== 'voicemail' || this.phone.level === 3;
  };

  PhoneUIController.prototype.showDesktopActivation = function (show) {
    this.state.desktop_activation_visible = !!show;
    if (!show) {
      this.app.prefs.set('phone.show_activation', false);
      if (this.app.prefs.save) this.app.prefs.save();
    }
    this.post();
  };

  PhoneUIController.prototype.selectPhoneNumber = function (number) {
    this.uiEvents.post('phone.ui.number_selected', { number: number });
  };

  PhoneUIController.prototype.copyNumber = function (number) {
    this.app.clipboard(number);
    this.uiEvents.post('number.copiedToClipboard');
  };

  PhoneUIController.prototype.showPhoneDisabledMessage = function () {
    this.app.message(DISABLED_TEXT);
  };

  PhoneUIController.prototype.openDialer = function (number, start_call) {
    var self = this, m = this.app.meeting, phone = this.phone;
    this.dialerRequest = null;
    if (m.isOpen()) {
      if (!m.isSoftPhoneMeeting()) return;
      this.app.confirm('You are already participating in the call. Do you want to leave it and ' +
                       'hop to the new call?', 'Leave Call', function () {
        self.dialerRequest = { number: number, start_call: true };
        phone.endCall();
      });
      return;
    }
    if (this.app.phoneUIEnabled() && phone.isPhoneReady()) {
      this.uiEvents.post('phone.ui.dialer.open', { number: number, start_call: !!start_call });
    } else if (this.app.numberUpdating() || phone.isPhoneConnecting()) {
      phone.setTelNumber(number);
    } else {
      this.showPhoneDisabledMessage();
    }
  };

  global.PhoneUIController = PhoneUIController;
})(this);
