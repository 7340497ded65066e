// The personal number: a phone number the service lends this installation
// for a while, bound to the installation's identifier (the soft phone's
// application token). The controller binds it after start, renews it ten
// minutes before the binding runs out, retries failures after growing
// delays and posts "personal_number.changed" whenever it saved the number.
// Needs js/Promise.js. ES5 only.
//
// new PersonalNumberController(events, options): events.subscribe(name, fn);
// options: prefs { get(key), set(key, value), save() }; webApi (CreateBinding);
// uuid() a new identifier (default: the native util.generate_uuid, never
// Math.random); loadSubscription() a promise of the stored subscription refreshed from the
// service, rejected with 'no_identity' when nobody is signed in;
// subscriptionUpdate() a promise that settles when a pending update of the
// stored subscription is done (or nothing);
// isValidIdentity(identity); mainBrand, furtherBrand (booleans);
// postEvent(name, data); setTimeout, clearTimeout; now() a Date; log(text).
(function (global) {
  'use strict';

  var UPDATE_PERIOD_SEC = 14400;
  var RENEWAL_MS = UPDATE_PERIOD_SEC * 1000 - 600000;
  var STARTUP_MS = 1000;
  var FIRST_FAILURE_MS = 2000;
  var LONGEST_FAILURE_MS = 30000;

  function PersonalNumberController(events, options) {
    var self = this;
    this.o = options;
    this.setTimeout = options.setTimeout || function (fn, ms) { return setTimeout(fn, ms); };
    this.clearTimeout = options.clearTimeout || function (t) { clearTimeout(t); };
    this.log = options.log || function (t) { console.log(t); };
    this.timer = null;
    this.lastResult = null; // null, 'success' or 'failure'
    this.delay = 0;
    this.updating = false;
    this.waitingForChange = false;

    var stored = options.prefs.get('personal_number') || {};
    this.record = { guid: stored.guid || '', number: stored.number || '',
                    updated_at: stored.updated_at || '', ready: false };
    if (!this.record.guid) {
      this.log('guid is not set !');
      this.ensureGuid();
    }
    this.number_enabled = (!!options.mainBrand || !!options.furtherBrand) && !this.validIdentity();
    this.subscription_softphone_ui_enabled = true;

    if (events && events.subscribe) {
      events.subscribe('preferences.property_changed', function (data) {
        var name = data && (data.name || data.property);
        if (name === 'identity') self.updateNow();
      });
      events.subscribe('phone.subscription_changed', function () {
        if (self.waitingForChange) return;
        self.waitingForChange = true;
        self.updateNow();
      });
    }
    this.schedule(null);
  }

  var P = PersonalNumberController.prototype;
  P.UPDATE_PERIOD_SEC = UPDATE_PERIOD_SEC;

  P.identity = function () { return this.o.prefs.get('identity'); };
  P.validIdentity = function () {
    return !!(this.o.isValidIdentity && this.o.isValidIdentity(this.identity()));
  };

  // The guid is the phone's application token: made once by the host's
  // generator, never stored empty (the next start tries again).
  P.ensureGuid = function () {
    if (this.record.guid) return true;
    var make = this.o.uuid || function () { return view.app.util.generate_uuid(); };
    var guid = '';
    try {
      guid = String(make() || '');
    } catch (e) {
      guid = '';
    }
    if (!guid) return false;
    this.record.guid = guid;
    this.store();
    return true;
  };

  P.store = function () {
    this.o.prefs.set('personal_number', { guid: this.record.guid, number: this.record.number,
                                          updated_at: this.record.updated_at });
    this.o.prefs.save();
  };

  P.getNumber = function () {
    return { number: this.record.number, ready: this.record.ready, guid: this.record.guid,
             enabled: this.number_enabled };
  };
  P.isPhoneUIEnabled = function () {
    var valid = this.validIdentity();
    var main = !!this.o.mainBrand;
    return {
      phone: (valid && this.number_enabled && this.subscription_softphone_ui_enabled) || (!valid && main),
      preferences: this.number_enabled || (!valid && main)
    };
  };
  P.processing = function () { return this.updating; };

  // kind: null (start), 'success' or 'failure'.
  P.schedule = function (kind) {
    if (kind === null) this.delay = STARTUP_MS;
    else if (kind === 'success') this.delay = RENEWAL_MS;
    else if (this.lastResult !== 'failure') this.delay = FIRST_FAILURE_MS;
    else this.delay = Math.min(this.delay * 2, LONGEST_FAILURE_MS);
    if (kind !== null) this.lastResult = kind;
    var self = this;
    if (this.timer !== null) this.clearTimeout(this.timer);
    this.timer = this.setTimeout(function () {
      self.timer = null;
      self.updatePhoneNumber();
    }, this.delay);
  };

  P.updateNow = function () {
    if (this.timer !== null) this.clearTimeout(this.timer);
    this.timer = null;
    this.updatePhoneNumber();
  };

  P.updatePhoneNumber = function () {
    var self = this;
    this.updating = true;
    this.o.loadSubscription().then(function (subscription) {
      var products = (subscription && subscription.products) || [];
      self.number_enabled = products.indexOf('softphone') >= 0;
      var c = (subscription && subscription.customizations) || {};
      self.subscription_softphone_ui_enabled = self.number_enabled && c.softphone_enabled !== 'off';
      self.updatePhoneNumberBinding();
    }, function (code) {
      if (code === 'no_identity') {
        self.number_enabled = !!self.o.mainBrand;
        self.updatePhoneNumberBinding();
        return;
      }
      self.updating = false;
      self.schedule('failure');
    });
  };

  P.updatePhoneNumberBinding = function () {
    var self = this;
    if (!this.number_enabled) {
      this.save('');
      this.schedule('success');
      return;
    }
    if (!this.ensureGuid()) {
      this.save('');
      this.schedule('failure');
      return;
    }
    var request = { guid: this.record.guid, ttl: UPDATE_PERIOD_SEC };
    if (this.validIdentity()) {
      var id = this.identity();
      request.subscription_id = id.subscription_id;
      request.access_token = id.access_token;
    }
    var pending = this.o.subscriptionUpdate ? this.o.subscriptionUpdate() : null;
    var bind = function () {
      self.o.webApi.CreateBinding(request).then(function (number) {
        self.save(number);
        self.schedule('success');
      }, function () {
        self.save('');
        self.schedule('failure');
      });
    };
    if (pending && typeof pending.then === 'function') pending.then(bind, bind);
    else bind();
  };

  P.save = function (number) {
    this.updating = false;
    this.record.number = number || '';
    if (this.record.number) {
      this.record.updated_at = (this.o.now ? this.o.now() : new Date()).toISOString();
      this.record.ready = true;
    } else this.record.ready = false;
    this.store();
    this.waitingForChange = false;
    if (this.o.postEvent) this.o.postEvent('personal_number.changed', this.getNumber());
  };

  global.PersonalNumberController = PersonalNumberController;
})(this);
