// The scripts' web-API client: one queued client through which every script
// reaches the web API. It builds the request objects that the tray
// document's native methods take, keeps at most three requests running,
// tries a signed-in user's stored tokens once before other requests go out,
// follows token renewals and turns each answer into a resolved value or a
// rejection with [code, retcode]. Needs js/Promise.js. ES5 only.
//
// new WebAPIProvider(events, options): events.subscribe(name, fn) delivers
// the UI events; options: native (the object whose methods are the native
// web-API calls; default view), identity() the stored identity or null,
// saveIdentity(identity), param(name) an application parameter,
// localCountryCode(), post(fn) runs fn on a later turn, log(text).
(function (global) {
  'use strict';

  function WebAPIProvider(events, options) {
    options = options || {};
    var self = this;
    this.native = options.native || (typeof view !== 'undefined' ? view : {});
    this.identity = options.identity || function () { return null; };
    this.saveIdentity = options.saveIdentity || function () {};
    this.param = options.param || function () { return undefined; };
    this.localCountryCode = options.localCountryCode || function () { return ''; };
    this.post = options.post || function (fn) { setTimeout(fn, 0); };
    this.log = options.log || function (text) { console.log(text); };

    this.token_cache = {};
    this.requests_queue = [];
    this.active_pool = [];
    this.auth_request_send = false;
    this.auth_request_handled = false;

    if (events && events.subscribe) {
      events.subscribe('session.id.changed', function () {
        if (!self.auth_request_handled) return;
        self.auth_request_send = false;
        self.auth_request_handled = false;
      });
    }
  }

  var P = WebAPIProvider.prototype;

  P.ServerRetcodeNoError = 0;
  P.ServerRetcodeObjectNotFound = 1;
  P.ServerRetcodeServerError = 2;
  P.ServerRetcodeInvalidToken = 3;
  P.ServerRetcodeTokenIsExpired = 4;
  P.ServerRetcodeDuplicateRecord = 5;
  P.ServerRetcodeIncomingParametersValidationError = 6;
  P.ServerRetcodeConflictingPromocode = 7;
  P.ServerRetcodeClientAppNotFound = 8;
  P.ServerRetcodeInvalidSignature = 9;
  P.ResponseStatusSuccess = 200;
  P.ResponseStatusUnauthorized = 401;
  P.ResponseStatusNotFound = 404;
  P.ResponseStatusBruteForce = 429;
  P.active_pool_threshold = 3;

  // The native method of each method name.
  var NATIVE = { PhoneNumberBinding: 'BindPhoneNumber' };

  function isObject(v) {
    return v !== null && typeof v === 'object' && !(v instanceof Array);
  }

  function merge(a, b) {
    var out = {}, k;
    for (k in a) if (a.hasOwnProperty(k)) out[k] = a[k];
    if (b) for (k in b) if (b.hasOwnProperty(k)) out[k] = b[k];
    return out;
  }

  // Valid: an access token and, for version 4, a refresh token that is not
  // empty (an absent one passes); other versions need a subscription id.
  P.isValidIdentity = function (id) {
    if (!isObject(id) || !id.access_token) return false;
    if (id.version === 4) return id.refresh_token !== '';
    return !!id.subscription_id;
  };

  // The classification of a failed answer: [code, retcode].
  P.e = function (obj) {
    var status = obj.status, retcode = obj.retcode, code;
    if (status > 500 && status < 600) code = 'server';
    else if (status >= 600) code = 'network';
    else if (status === 400) code = 'invalid_token';
    else if (retcode === undefined) code = 'server';
    else if (status === 401) code = 'application';
    else if (status === 404 || status === 429) code = 'server';
    else if (status === 200) {
      code = retcode === 1 ? 'notfound' : retcode === 4 ? 'expired_token' :
        retcode === 3 ? 'invalid_token' : retcode === 2 ? 'server' : 'ok';
    } else code = 'server';
    return [code, retcode];
  };

  P.WebAPI = function (method, args, body, custom_handler, add_to_queue) {
    var self = this;
    if (add_to_queue === undefined) add_to_queue = true;
    // Never the arguments: they carry passwords and tokens.
    this.log('WebAPI request: ' + method);
    var sentToken = isObject(args) ? args.access_token : undefined;
    var record = { method: method, data: null, oath: null };
    record.oath = new UIPromise(function (resolve, reject) {
      function fail(pair) {
        self.log('WebAPI request failed: ' + method + ' ' + pair[0] + ' ' + pair[1]);
        reject(pair[0], pair[1]);
      }
      record.fail = fail;
      var data = {
        params: args,
        response: function (answer, status) {
          if (status === 200 && isObject(answer)) {
            if (answer.error === 'server_error') return fail(self.e({ retcode: 2 }));
            if (answer.retcode === 0) {
              var out = custom_handler(answer);
              if (out) return resolve(out);
              return fail(self.e({ retcode: 0 }));
            }
            return fail(self.e({ status: status, retcode: answer.retcode }));
          }
          fail(self.e({ status: status }));
        },
        token_changed: function (tokens) {
          if (sentToken !== undefined && self.token_cache.hasOwnProperty(sentToken)) return;
          var id = self.identity();
          if (self.isValidIdentity(id)) {
            id.access_token = tokens.access_token;
            id.refresh_token = tokens.refresh_token;
            id.version = self.param('WEB_API_VERSION');
            self.saveIdentity(id);
          }
          self.token_cache[sentToken] = { access_token: tokens.access_token,
                                          refresh_token: tokens.refresh_token };
        }
      };
      if (body !== null && body !== undefined) data.body = body;
      record.data = data;
    });
    if (add_to_queue) {
      this.requests_queue.push(record);
      this.checkQueue();
    } else this.sendRequest(record);
    return record.oath;
  };

  P.sendRequest = function (record) {
    var params = record.data.params;
    if (isObject(params) && params.access_token !== undefined &&
        this.token_cache.hasOwnProperty(params.access_token)) {
      var renewed = this.token_cache[params.access_token];
      params.access_token = renewed.access_token;
      params.refresh_token = renewed.refresh_token;
    }
    var name = NATIVE[record.method] || record.method;
    var started = false;
    try {
      started = this.native[name](record.data);
    } catch (e) {
      this.log('WebAPI native call failed: ' + name);
    }
    // Nothing was started, so no answer will come: the request settles now
    // and gives its place up.
    if (started !== true) record.fail(['network', undefined]);
    return record;
  };

  P.postCheck = function () {
    var self = this;
    this.post(function () { self.checkQueue(); });
  };

  P.checkQueue = function () {
    var self = this;
    var id = this.identity();
    if (this.isValidIdentity(id) && !this.auth_request_handled) {
      if (!this.auth_request_send) {
        this.auth_request_send = true;
        var settled = function () {
          self.auth_request_handled = true;
          self.postCheck();
        };
        this.WebAPI('GetAvailableRates', merge(id), null,
                    function (d) { return d; }, false).then(settled, settled);
      }
      return;
    }
    if (this.active_pool.length < this.active_pool_threshold && this.requests_queue.length) {
      var record = this.requests_queue.shift();
      this.active_pool.push(record);
      var done = function () {
        var i = self.active_pool.indexOf(record);
        if (i >= 0) self.active_pool.splice(i, 1);
        self.postCheck();
      };
      record.oath.then(done, done);
      this.sendRequest(record);
    }
  };

  P.GetIdentity = function () { return this.native.GetIdentity(); };
  P.SetIdentity = function (params) { return this.native.SetIdentity(params); };

  function pick(key) { return function (d) { return d[key]; }; }
  function whole(d) { return d; }

  P.GetSubscriptionByEmailPassword = function (email, password) {
    var self = this;
    return new UIPromise(function (resolve, reject) {
      var failed = function (code) { reject(code); };
      self.WebAPI('Authorize', { login: email, password: password }, null, function (d) {
        var r = { subscription: d.subscription };
        if (d.access_token) {
          r.access_token = d.access_token;
          r.refresh_token = d.refresh_token;
        }
        return r;
      }).then(function (first) {
        if (first.subscription) return resolve(first);
        self.WebAPI('GetSubscription', first, null, function (d) {
          return { subscription: d.subscription, access_token: first.access_token,
                   refresh_token: first.refresh_token };
        }).then(resolve, failed);
      }, failed);
    });
  };
  P.PostAccessTokenRequest = function (code, KEYS, redirect_uri) {
    return this.WebAPI('Authorize', { redirect_uri: redirect_uri, code: code }, null, whole);
  };
  P.GetCountryCode = function () { return this.WebAPI('GetCountryCode', {}, null, pick('country_code')); };
  P.withCountry = function (d) {
    var s = d.subscription;
    if (!s) return null;
    s.local_country_code = this.localCountryCode();
    return { subscription: s };
  };
  P.GetSubscriptionByMeetingId = function (meetingId) {
    var self = this;
    return this.WebAPI('GetSubscription', { meeting_id: meetingId }, null,
                       function (d) { return self.withCountry(d); });
  };
  P.GetSubscriptionByDialInNumber = function (dialin_number, access_code) {
    var self = this;
    return this.WebAPI('GetSubscription', { dialin_number: dialin_number, access_code: access_code },
                       null, function (d) { return self.withCountry(d); });
  };
  P.GetSubscriptionByIdentity = function (identity) {
    return this.WebAPI('GetSubscription', identity, null,
                       function (d) { return d.subscription ? { subscription: d.subscription } : null; });
  };
  P.GetURLByNumber = function (number, number_id) {
    return this.WebAPI('GetEquipment', { dial_in_number: number, number_id: number_id }, null,
                       function (d) { return d.equipment && d.equipment.sbc_url; });
  };
  P.GetSharedConfig = function (token) {
    return this.WebAPI('GetSharedConfig', { token: token }, null, pick('shared_config'));
  };
  P.GetCustomerService = function (subscriptionId) {
    return this.WebAPI('GetCustomerService', { subscription_id: subscriptionId }, null,
                       pick('customer_service'));
  };
  P.GetRecording = function (reference_id, identity) {
    return this.WebAPI('GetRecording', merge({ reference_id: reference_id }, identity), null,
                       pick('recording'));
  };
  P.GetShortURL = function (fullURL, identity) {
    return this.WebAPI('GetShortURL', merge({ full_url: fullURL }, identity), null,
                       function (d) { return d.short_url ? { short_url: d.short_url } : null; });
  };
  P.GetUserByAccessToken = function (identity) {
    return this.WebAPI('GetUser', identity, null,
                       function (d) { return d.user ? { user: d.user } : null; });
  };
  P.UpdateSubscription = function (patch, identity) {
    return this.WebAPI('UpdateSubscription', identity, patch, pick('subscription'));
  };
  function invitation(d) {
    if (d.email_template === undefined) d.email_template = '';
    if (d.email_template_html === undefined) d.email_template_html = '';
    return d;
  }
  P.GetInvitationText = function (locale, identity) {
    return this.WebAPI('GetInvitationText', merge({ locale: locale }, identity), null, invitation);
  };
  P.GetInvitationTextByMeetingURL = function (meetingURL, locale, password, identity) {
    return this.WebAPI('GetInvitationText',
                       merge({ meeting_url: meetingURL, locale: locale, password: password || '' },
                             identity), null, invitation);
  };
  P.GetWallBySubscriptionId = function (subscription_Id, signature) {
    return this.WebAPI('GetWall', { subscription_id: subscription_Id, restriction: signature || '' },
                       null, pick('wall'));
  };
  P.GetWall = function (identity) { return this.WebAPI('GetWall', identity, null, pick('wall')); };
  P.CreateBinding = function (obj) {
    return this.WebAPI('PhoneNumberBinding', obj, null,
                       function (d) { return d ? d.redirect_did || '' : ''; });
  };
  P.SendInvitation = function (event, identity) {
    var id = identity && typeof identity.data === 'function' ? identity.data() : identity;
    return this.WebAPI('SendInvitation', merge(event, id), null, whole);
  };
  P.GetSubscriptionsAvatar = function (subscriptions_ids) {
    return this.WebAPI('GetSubscriptionsAvatar', { ids: subscriptions_ids || [] }, null, whole);
  };
  P.SendCredentials = function (email) { return this.WebAPI('SendCredentials', email, null, whole); };
  P.SearchPhoneNumber = function (obj) {
    return this.WebAPI('SearchPhoneNumber', obj, null, function (d) { return d || {}; });
  };
  P.CheckMeetingPassword = function (meeting_url, password, resource) {
    return this.WebAPI('CheckMeetingPassword',
                       { meeting_url: meeting_url, password: password, resource: resource || 'meeting' },
                       null, whole);
  };
  // Resolves with { retcode } (a bare 0 would read as a failure).
  P.PostVote = function (params) {
    return this.WebAPI('PostVote', params, null, function (d) { return { retcode: d.retcode }; });
  };
  ['CreatePoll', 'GetSoftphoneCountries', 'GetAvailableRates', 'GetEnabledRates',
   'CreateAdhocReference', 'GetAdhocReferencesList', 'GetAdhocSubscription',
   'LookupPhoneNumber'].forEach(function (name) {
    P[name] = function (params) { return this.WebAPI(name, params, null, whole); };
  });

  global.WebAPIProvider = WebAPIProvider;
})(this);
