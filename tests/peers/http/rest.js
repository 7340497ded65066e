'use strict';
// The service's web API (REST, versions 4 and 3) for the web-services suites,
// served by server.js under /api/. Written from the API's tables: the token
// grants checking the client id and secret; bearer tokens that expire
// (answered 401, or 200 with retcode 3) and refresh tokens that may rotate;
// renewal knobs (400, no refresh_token, a numeric one, no answer); the
// version 4 "sig" (phone-number calls, search form too) and
// "resource_signature"; the version 3 "sig" and "restriction_sig" over
// sorted values with their shared "rand"; a server clock offset with the
// too-old answer, with or without "_t"; knobs for a byte-order mark before
// the answers, the binding's "redirect_did" and the subscription's products
// and customizations. Every request is recorded raw.
//
// Analytics collectors under /collector/<name>/: "gelf" (one JSON event),
// "collect" (one form hit) and "batch" (one hit a line); each collector
// answers as its knob says: 'ok', 'refuse' (400), 'stall' (no answer) or
// '503'. Their requests are recorded like the API's. Segments between the
// name and the kind (/collector/<name>/<run>/<kind>) are the client's own:
// a test uses one to tell its requests from an earlier test's late ones.
//
// Single sign-on's pages (see ssoPage), for the demo's browser.
//
// Commands (JSON lines on stdin, see ../common/json-commands.js):
//   {"cmd":"configure", ...knobs}          sets any of the knobs below
//   {"cmd":"token","access":A,"refresh":R} makes a valid token pair
//   {"cmd":"expire","access":A}            A answers as expired from now on
//   {"cmd":"records"}                      returns and forgets the records
//   {"cmd":"counts"}                       grants and requests so far; with
//                                          "of":"requests"|"grants","atLeast":N
//                                          answered once that count reached N
//                                          (and the request's handler ran as
//                                          far as it goes before an answer)
//   {"cmd":"reset"}                        forgets tokens, records, knobs
//
// Contact lists (the version 4 contact calls answer from them):
//   {"cmd":"contacts","contacts":[..],"blocked":[..],"version_hash":H,
//    "version_timestamp":T}                the phone-contact book and the
//                                          blocked list (contact objects)
//   {"cmd":"contacts-state"}               answers both lists as they are
//   {"cmd":"contacts-answer","route":R,"value":V} | {...,"raw":TEXT}
//                                          every later answer of route R is
//                                          V (or TEXT as it stands, JSON or
//                                          not); neither clears it
//   {"cmd":"contacts-hold","on":B}         list answers wait for release
//   {"cmd":"contacts-release"}             sends the held list answers
// A block moves a contact of the book to the blocked list and answers it as
// "contact"; an unblock moves it back; a blocked bare number becomes a new
// blocked contact; a primary-number change sets that number's flag (and
// clears the others of the contact).

const crypto = require('crypto');

const DEFAULTS = {
  clientId: '0123456789abcdef',
  clientSecret: 'test-client-secret-not-a-real-one',
  user: 'alice', password: 'alice-password',
  name: 'Alice Example',  // the account's display name (user and subscription)
  subscriptionId: '1001', // the account's subscription
  code: 'good-code',
  wallPassword: 'wall-pass', meetingPassword: 'meet-pass',
  rotate: false,          // a refresh grant replaces the refresh token
  unauthorized: '401',    // or 'retcode3': 200 {"retcode":3}
  renewal: 'ok',          // 'status400', 'noRefresh', 'numericRefresh', 'noAnswer'
  clockOffset: 0,         // server clock minus this machine's, in seconds
  maxSkew: 30,            // a signed request older or newer than this is too old
  tooOldWithTime: true,   // the too-old answer carries "_t"
  tooOldError: 'request_is_too_old',
  renewalDelayMs: 0,      // a renewal answer waits this long
  issueExpired: false,    // granted access tokens answer as expired at once
  collectors: {},         // collector name -> 'ok' | 'refuse' | 'stall' | '503'
  bom: false,             // API answers begin with a UTF-8 byte-order mark
  redirect_did: null,     // a phone-number binding answers this "redirect_did"
  products: null,         // the subscription's "products" (absent when null)
  wsToken: null,          // the subscription's web-socket token "ws_token" (absent when null)
  customizations: null,   // the subscription's "customizations" (absent when null)
  // The subscription's meeting room: { dial_in_number, access_code, sbc_url,
  // toll_number }.
  // Its subscription answers carry the number and code, the equipment
  // answers the border controller; absent when null.
  room: null,
  // The meeting rooms a meeting ID names (the demo's): [{ access_code,
  // dial_in_number, sbc_url, name, password }]. When set, a meeting ID that
  // is none of their access codes is answered "not found" (retcode 1); a
  // room with a password answers "password_protected" and its password
  // check compares the SHA-256 of that password.
  rooms: null,
  wallUrl: null,          // the wall's address in the "wall" answers (absent when null)
  invitation: null,       // the invitation answers' "email_template" (absent when null)
};

let knobs = { ...DEFAULTS };
let access = new Map();   // access token -> { expired }
let refresh = new Set();
let records = [];
let issued = 0;
let counts = { grants: 0, requests: 0 };

// "counts" commands answered once their count holds: check() gives the
// answer's fields then, null before. Asked again after each counted request,
// once that request's synchronous handling (a hold, a record) is done.
const waiters = require('../common/waiters').makeWaiters();
const { whenHolds, settle: settleWaiters } = waiters;
function counted(name) {
  counts[name] += 1;
  if (waiters.pending()) setImmediate(settleWaiters);
}

// ---- contact lists ----
let book = { contacts: [], blocked: [], version_hash: '', version_timestamp: 0 };
let contactAnswers = {};
let holdLists = false;
let heldLists = [];
let nextContactId = 900000;

function resetContacts() {
  book = { contacts: [], blocked: [], version_hash: '', version_timestamp: 0 };
  contactAnswers = {};
  holdLists = false;
  for (const release of heldLists) release();
  heldLists = [];
  nextContactId = 900000;
}

function listAnswer(list) {
  return answer(200, { retcode: 0, version_hash: book.version_hash, version_timestamp: book.version_timestamp,
                       contacts: list });
}

// The answer of a contact route (after its token was checked).
function contactRoute(route, params, body) {
  const forced = contactAnswers[route];
  if (forced) return forced.raw !== undefined ? { status: 200, raw: forced.raw } : answer(200, forced.value);
  let j = {};
  try { j = body ? JSON.parse(body) : {}; } catch (e) { return answer(400, { retcode: 2, error: 'bad JSON body' }); }
  const same = (c, id) => String(c.id) === String(id);
  switch (route) {
    case 'getContacts':
    case 'getBlockedContacts': {
      const make = () => listAnswer(route === 'getContacts' ? book.contacts : book.blocked);
      if (holdLists) return new Promise((resolve) => heldLists.push(() => resolve(make())));
      return make();
    }
    case 'blockContact': {
      const id = params[0];
      if (j.blocked === true) {
        const at = book.contacts.findIndex((c) => same(c, id));
        const known = book.blocked.find((c) => same(c, id));
        if (at < 0 && !known) return answer(200, { retcode: 4, error: 'not_found' });
        const contact = known || book.contacts.splice(at, 1)[0];
        if (!known) book.blocked.push(contact);
        return answer(200, { retcode: 0, contact });
      }
      if (j.blocked === false) {
        const at = book.blocked.findIndex((c) => same(c, id));
        if (at < 0) return answer(200, { retcode: 4, error: 'not_found' });
        book.contacts.push(book.blocked.splice(at, 1)[0]);
        return answer(200, { retcode: 0 });
      }
      return answer(200, { retcode: 2, error: 'blocked missing' });
    }
    case 'blockNumber': {
      if (typeof j.phone_number !== 'string' || !j.phone_number) return answer(200, { retcode: 2, error: 'phone_number missing' });
      const n = j.phone_number;
      const contact = { id: nextContactId++, display_name: '', contact_phone_numbers: [
        { id: 1, phone_number: n, primary: false, international_format_phone_number: n, e164_phone_number: n }] };
      book.blocked.push(contact);
      return answer(200, { retcode: 0, contact });
    }
    case 'updateContactPhoneNumber': {
      const contact = book.contacts.find((c) => same(c, params[0])) || book.blocked.find((c) => same(c, params[0]));
      if (!contact) return answer(200, { retcode: 4, error: 'not_found' });
      for (const n of contact.contact_phone_numbers || [])
        n.primary = String(n.id) === params[1] ? j.primary === true : (j.primary === true ? false : n.primary);
      return answer(200, { retcode: 0 });
    }
    default:
      return null;
  }
}

function reset() {
  resetContacts();
  knobs = { ...DEFAULTS };
  access = new Map();
  refresh = new Set();
  records = [];
  counts = { grants: 0, requests: 0 };
  waiters.clear();
}

const commands = {
  configure(c) {
    for (const [k, v] of Object.entries(c)) if (k !== 'cmd' && k !== 'seq') knobs[k] = v;
  },
  token(c) {
    access.set(c.access, { expired: false });
    if (c.refresh) refresh.add(c.refresh);
  },
  expire(c) {
    if (access.has(c.access)) access.get(c.access).expired = true;
  },
  records() {
    const r = records;
    records = [];
    return { records: r };
  },
  counts(c) {
    if (c.atLeast === undefined) return { ...counts };
    if (!Object.prototype.hasOwnProperty.call(counts, c.of)) throw new Error(`no count ${c.of}`);
    return whenHolds(() => (counts[c.of] >= c.atLeast ? { ...counts } : null));
  },
  contacts(c) {
    book = { contacts: c.contacts || [], blocked: c.blocked || [], version_hash: c.version_hash || '',
             version_timestamp: c.version_timestamp || 0 };
  },
  'contacts-state'() {
    return { book };
  },
  'contacts-answer'(c) {
    if (c.raw !== undefined) contactAnswers[c.route] = { raw: String(c.raw) };
    else if (c.value !== undefined) contactAnswers[c.route] = { value: c.value };
    else delete contactAnswers[c.route];
  },
  'contacts-hold'(c) {
    holdLists = !!c.on;
  },
  'contacts-release'() {
    const held = heldLists;
    heldLists = [];
    holdLists = false;
    for (const release of held) release();
    return { released: held.length };
  },
  reset() {
    reset();
  },
};

const sha256 = (t) => crypto.createHash('sha256').update(t, 'latin1').digest('hex');
const md5 = (t) => crypto.createHash('md5').update(t, 'latin1').digest('hex');
const serverNow = () => Math.floor(Date.now() / 1000) + knobs.clockOffset;

// application/x-www-form-urlencoded (or a query): '+' is a blank.
function parseForm(text) {
  const out = {};
  if (!text) return out;
  for (const pair of text.split('&')) {
    if (!pair) continue;
    const eq = pair.indexOf('=');
    const dec = (s) => Buffer.from(decodeURIComponent(s.replace(/\+/g, ' ')), 'utf8').toString('latin1');
    const name = dec(eq < 0 ? pair : pair.slice(0, eq));
    out[name] = eq < 0 ? '' : dec(pair.slice(eq + 1));
  }
  return out;
}

function issue() {
  issued += 1;
  const a = `at-${issued}-${crypto.randomBytes(4).toString('hex')}`;
  const r = `rt-${issued}-${crypto.randomBytes(4).toString('hex')}`;
  access.set(a, { expired: !!knobs.issueExpired });
  refresh.add(r);
  // Like every answer of the service, a grant carries "retcode" (the
  // scripts' sign-in takes no answer without retcode 0).
  return { retcode: 0, access_token: a, refresh_token: r, token_type: 'bearer', expires_in: 3600 };
}

function validToken(t) {
  const e = access.get(t);
  return !!e && !e.expired;
}

// ---- answers ----

function answer(status, value) {
  return { status, value };
}
const ok = (route, extra) => answer(200, { retcode: 0, route, ...(extra || {}) });
function unauthorized() {
  if (knobs.unauthorized === 'retcode3')
    return answer(200, { retcode: 3, error: 'invalid_token', error_description: 'The access token expired' });
  return answer(401, { error: 'invalid_token' });
}
const badSignature = () => answer(403, { retcode: 13, error: 'invalid_signature' });
function tooOld() {
  const v = { retcode: 12, error: knobs.tooOldError };
  if (knobs.tooOldWithTime) v._t = serverNow();
  return answer(200, v);
}

// ---- grants ----

async function grant(form, version) {
  counted('grants');
  if (form.client_id !== knobs.clientId || form.client_secret !== knobs.clientSecret)
    return answer(401, { error: 'invalid_client' });
  const renewal = form.grant_type === 'refresh_token' || form.grant_type === 'upgrade_token';
  if (renewal && knobs.renewalDelayMs) await new Promise((r) => setTimeout(r, knobs.renewalDelayMs));
  if (renewal && knobs.renewal === 'noAnswer') return 'stall';
  if (renewal && knobs.renewal === 'status400') return answer(400, { error: 'invalid_grant' });
  let tokens;
  switch (form.grant_type) {
    case 'password':
      if (version !== 4 || form.username !== knobs.user || form.password !== knobs.password)
        return answer(400, { error: 'invalid_grant' });
      tokens = issue();
      break;
    case 'authorization_code':
      if (form.code !== knobs.code || !form.redirect_uri) return answer(400, { error: 'invalid_grant' });
      tokens = issue();
      break;
    case 'refresh_token': {
      if (!refresh.has(form.refresh_token)) return answer(400, { error: 'invalid_grant' });
      tokens = issue();
      if (knobs.rotate) refresh.delete(form.refresh_token);
      else { refresh.delete(tokens.refresh_token); tokens.refresh_token = form.refresh_token; }
      break;
    }
    case 'upgrade_token':
      if (version !== 4 || !access.has(form.ws_access_token)) return answer(400, { error: 'invalid_grant' });
      tokens = issue();
      break;
    default:
      return answer(400, { error: 'unsupported_grant_type' });
  }
  if (renewal && knobs.renewal === 'noRefresh') delete tokens.refresh_token;
  if (renewal && knobs.renewal === 'numericRefresh') tokens.refresh_token = 12345;
  return answer(200, tokens);
}

// ---- version 4 ----

function bearerOf(req) {
  const a = req.headers['authorization'];
  if (a === undefined) return null;
  return a.startsWith('Bearer ') ? a.slice(7) : '';
}

// The phone-number signature: over client id, time and secret; the search
// form adds subscription id and token in front and the phone number last.
function checkV4Sig(req, q, search) {
  if (q.client_id !== knobs.clientId || !/^-?\d+$/.test(q._t || '')) return badSignature();
  let text = '';
  if (search) text += (q.subscription_id || '') + (bearerOf(req) || '');
  text += knobs.clientId + q._t + knobs.clientSecret;
  if (search) text += q.phone_number || '';
  if (sha256(text) !== q.sig) return badSignature();
  if (Math.abs(Number(q._t) - serverNow()) > knobs.maxSkew) return tooOld();
  return null;
}

const seg = '([^/]*)';
const V4 = [
  // [method, path pattern, auth, route name, extra check]
  ['GET', 'country_code', 'none', 'getCountryCode'],
  ['GET', 'customer_services', 'none', 'getCustomerService'],
  ['GET', 'time_zones', 'none', 'getTimeZones'],
  ['GET', `time_zones/(\\d+)`, 'none', 'getTimeZone'],
  ['GET', `shared_configs/${seg}`, 'none', 'getSharedConfig'],
  ['GET', 'equipment/', 'none', 'getEquipment'],
  ['GET', `phone_numbers/${seg}/equipment`, 'none', 'getEquipmentById'],
  ['GET', `equipment/${seg}`, 'none', 'getEquipmentByPhoneNumber'],
  ['GET', 'subscription', 'bearer', 'getSubscription'],
  ['GET', `meeting_url/${seg}/subscription`, 'none', 'getSubscriptionByMeetingUrl'],
  ['GET', `dial_in_number/${seg}/subscription`, 'none', 'getSubscriptionByDialinNumber'],
  ['PATCH', 'subscription', 'bearer', 'updateSubscription'],
  ['GET', 'subscription/rates', 'bearer', 'getAvailableRates'],
  ['GET', 'subscription/rates/enabled', 'bearer', 'getEnabledRates'],
  ['GET', 'subscription/ad_hoc_references', 'bearer', 'getAdHocReferences'],
  ['POST', 'subscription/ad_hoc_references', 'bearer', 'generateAdHocReferences'],
  ['POST', 'subscription/send_credentials', 'none', 'sendCredentials'],
  ['POST', 'subscriptions/avatars', 'none', 'getSubscriptionsAvatar'],
  ['GET', `subscriptions/${seg}`, 'bearer', 'getAdHocSubscription'],
  ['GET', 'user', 'query', 'getUser'],
  ['GET', 'conferences/', 'query', 'getConferenceList'],
  ['GET', `conferences/${seg}`, 'bearer', 'getConference'],
  ['GET', `recordings/${seg}`, 'bearer', 'getRecording'],
  ['GET', 'broadcast_resources/', 'bearer', 'getBroadcastResources'],
  ['POST', `conferences/${seg}/calls/${seg}/user_polls`, 'none', 'createPoll'],
  ['GET', 'votes', 'none', 'sendUserVote'],
  ['GET', 'wall', 'bearer', 'getWall', 'wall'],
  ['GET', `meeting_url/(.*)/wall/`, 'none', 'getWallByMeetingUrl', 'wall'],
  ['GET', `subscriptions/${seg}/wall/`, 'none', 'getWallBySubscriptionId', 'wall'],
  ['PATCH', 'wall', 'bearer', 'updateWall'],
  ['POST', `meeting_url/(.*)/check_password`, 'none', 'checkResourcePassword', 'meeting'],
  ['POST', 'short_urls', 'bearer', 'getShortUrl'],
  ['GET', 'invites/email_template', 'bearer', 'getInvitationText'],
  ['GET', `meeting_url/(.*)/invites/email_template`, 'optional', 'getInvitationTextByMeetingUrl', 'meeting'],
  ['POST', 'invites', 'bearer', 'sendInvitation'],
  ['GET', 'softphone_countries', 'bearer', 'getSoftphoneCountries'],
  ['GET', 'contacts', 'bearer', 'getContacts'],
  ['GET', 'contacts/version', 'bearer', 'getContactsVersion'],
  ['GET', 'contacts/blocked', 'bearer', 'getBlockedContacts'],
  ['POST', 'contacts/blocked', 'bearer', 'blockNumber'],
  ['PATCH', `contacts/${seg}`, 'bearer', 'blockContact'],
  ['PATCH', `contacts/${seg}/contact_phone_numbers/(-?\\d+)`, 'bearer', 'updateContactPhoneNumber'],
  ['POST', 'phone_numbers/binding', 'none', 'bindPhoneNumber', 'sig'],
  ['POST', `subscriptions/${seg}/phone_numbers/binding`, 'bearer', 'bindPhoneNumberForSubscription', 'sig'],
  ['GET', 'phone_numbers/search', 'bearer', 'searchPhoneNumber', 'search'],
  ['GET', `phone_numbers/${seg}/lookup`, 'none', 'lookupPhoneNumber', 'sig'],
].map(([method, path, auth, route, check]) => ({ method, re: new RegExp(`^${path}$`), auth, route, check }));

const CONTACT_ROUTES = new Set(['getContacts', 'getBlockedContacts', 'blockContact', 'blockNumber',
                                 'updateContactPhoneNumber']);

function v4(req, path, q, body) {
  for (const r of V4) {
    if (r.method !== req.method) continue;
    const m = r.re.exec(path);
    if (!m) continue;
    const bearer = bearerOf(req);
    if (r.auth === 'bearer' && !validToken(bearer)) return unauthorized();
    if (r.auth === 'optional' && bearer !== null && !validToken(bearer)) return unauthorized();
    if (r.auth === 'query' && !validToken(q.access_token)) return unauthorized();
    if (r.check === 'sig' || r.check === 'search') {
      const bad = checkV4Sig(req, q, r.check === 'search');
      if (bad) return bad;
    }
    const extra = { params: m.slice(1).map((s) => decodeURIComponent(s)) };
    if (CONTACT_ROUTES.has(r.route)) return contactRoute(r.route, extra.params, body);
    if (knobs.rooms) {
      const named = roomRoute(r.route, extra.params, q);
      if (named) return named;
    }
    if (r.check === 'wall' && q.resource_signature !== undefined)
      extra.password_ok = q.resource_signature === sha256(knobs.wallPassword);
    if (r.check === 'meeting' && q.resource_signature !== undefined)
      extra.password_ok = q.resource_signature === sha256(knobs.meetingPassword);
    if (r.route === 'getSubscription' || (r.route === 'getSubscriptionByMeetingUrl' && knobs.room)) {
      extra.subscription = { id: knobs.subscriptionId, meeting_url: 'alice', name: knobs.name };
      if (knobs.products !== null) extra.subscription.products = knobs.products;
      if (knobs.wsToken !== null) extra.subscription.ws_token = knobs.wsToken;
      if (knobs.customizations !== null) extra.subscription.customizations = knobs.customizations;
      if (knobs.room) {
        extra.subscription.dial_in_number = String(knobs.room.dial_in_number || '');
        extra.subscription.access_code = String(knobs.room.access_code || '');
        if (knobs.room.toll_number) extra.subscription.toll_numbers = [String(knobs.room.toll_number)];
      }
    }
    if (r.route.startsWith('getEquipment') && knobs.room)
      extra.equipment = { sbc_url: String(knobs.room.sbc_url || '') };
    if (r.route === 'getUser') extra.user = { login: knobs.user, name: knobs.name };
    if (r.route.startsWith('getWall') && knobs.wallUrl !== null) extra.wall = { url: knobs.wallUrl };
    if (r.route.startsWith('getInvitationText') && knobs.invitation !== null)
      extra.email_template = knobs.invitation;
    if (r.route.startsWith('bindPhoneNumber') && knobs.redirect_did !== null)
      extra.redirect_did = knobs.redirect_did;
    return ok(r.route, extra);
  }
  return answer(404, { error: 'not_found' });
}

// The answers of the routes a meeting room decides (the "rooms" knob); null
// for the others.
function roomRoute(route, params, q) {
  const byCode = (code) => knobs.rooms.find((x) => String(x.access_code) === String(code));
  if (route === 'getSubscriptionByMeetingUrl') {
    const room = byCode(params[0]);
    if (!room) return answer(200, { retcode: 1, error: 'not_found' });
    return ok(route, { params, subscription: {
      id: String(room.subscription_id || knobs.subscriptionId), meeting_url: String(room.access_code),
      name: String(room.name || knobs.name), dial_in_number: String(room.dial_in_number || ''),
      access_code: String(room.access_code), password_protected: !!room.password } });
  }
  if (route === 'getEquipmentByPhoneNumber') {
    const room = knobs.rooms.find((x) => String(x.dial_in_number) === params[0]);
    if (room) return ok(route, { params, equipment: { sbc_url: String(room.sbc_url || '') } });
    return null;
  }
  if (route === 'checkResourcePassword') {
    const room = byCode(params[0]);
    if (!room) return answer(200, { retcode: 1, error: 'not_found' });
    return ok(route, { params, password_ok: !room.password || q.resource_signature === sha256(String(room.password)) });
  }
  return null;
}

// ---- version 3 ----

// MD5 over the sorted values (first, second, client id, extra, rand) and
// the key (the client secret, or the resource password).
function v3Digest(first, second, extra, rand, key) {
  const values = [first, second, knobs.clientId, extra, rand].sort();
  return md5(values.join('') + key);
}

function checkV3(q, first, second, extra, kind) {
  if (q.client_app_id !== knobs.clientId || !/^\d{1,3}$/.test(q.rand || '')) return false;
  const key = kind === 'wall' ? knobs.wallPassword : kind === 'meeting' ? knobs.meetingPassword : knobs.clientSecret;
  const target = kind === 'sig' ? q.sig : q.restriction_sig;
  return v3Digest(first, second, extra, q.rand, key) === target;
}

const V3 = [
  // [method, path, route, signatures: list of [kind, first, second, extra] builders]
  ['GET', 'subscriptions/get_access_token', 'getSubscriptionByEmailPassword'],
  ['GET', 'subscriptions/by_meeting_id', 'getSubscriptionByMeetingId'],
  ['GET', 'subscriptions/current', 'getSubscriptionByAccessToken', null, 'query'],
  ['POST', 'subscriptions/by_social_token', 'getSubscriptionBySocialToken'],
  ['GET', 'subscriptions/by_dial_in_number', 'getSubscriptionByDialinNumber'],
  ['GET', 'user', 'getUser', null, 'query'],
  ['POST', 'subscriptions/send_credentials', 'sendCredentials'],
  ['GET', 'subscriptions/avatars', 'getSubscriptionsAvatar'],
  ['GET', `subscriptions/by_meeting_url/(.*)/invites/email_template`, 'getInvitationTextByMeetingUrl',
    (m, q) => (q.restriction_sig !== undefined ? [['meeting', '', '', '']] : [])],
  ['POST', `subscriptions/by_meeting_url/(.*)/check_password`, 'checkMeetingPassword',
    (m, q) => (q.restriction_sig !== undefined ? [['meeting', '', '', '']] : [])],
  ['GET', `subscriptions/${seg}/conferences/${seg}`, 'getConference', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['GET', `subscriptions/${seg}/conferences/`, 'getConferenceList', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['GET', `subscriptions/${seg}/recordings/${seg}`, 'getRecording', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['GET', `subscriptions/${seg}/broadcast_resources`, 'getBroadcastResources', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['GET', `subscriptions/${seg}/invites/email_template`, 'getInvitationText', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['POST', `subscriptions/${seg}/invites`, 'sendInvitation', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['POST', `subscriptions/${seg}/vote`, 'postVote'],
  ['GET', `subscriptions/${seg}/softphone_countries`, 'getSoftphoneCountries', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['GET', `subscriptions/${seg}`, 'getSubscriptionBySubscriptionId', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['PATCH', `subscriptions/${seg}`, 'updateSubscription', (m, q) => [['sig', m[0], q.access_token || '', '']], 'query'],
  ['POST', 'short_url', 'getShortURL', (m, q) => [['sig', q.subscription_id || '', q.access_token || '', '']], 'query'],
  ['POST', `conferences/${seg}/calls/${seg}/user_polls`, 'createPoll'],
  ['GET', `walls/${seg}`, 'getWall', (m, q) => [
    ...(q.sig !== undefined ? [['sig', m[0], q.access_token || '', '']] : []),
    ...(q.restriction_sig !== undefined ? [['wall', m[0], q.access_token || '', '']] : [])]],
  ['PATCH', `walls/${seg}`, 'updateWall', (m, q) => [
    ['sig', m[0], q.access_token || '', ''],
    ...(q.restriction_sig !== undefined ? [['wall', m[0], q.access_token || '', '']] : [])], 'query'],
  ['PATCH', `walls/${seg}/update_image`, 'updateWallImage', (m, q) => [
    ['sig', m[0], q.access_token || '', ''],
    ...(q.restriction_sig !== undefined ? [['wall', m[0], q.access_token || '', '']] : [])], 'query'],
  ['POST', 'phonenumbers/binding', 'bindPhoneNumber', (m, q, body) => {
    let sub = '';
    try { const j = JSON.parse(body); if (j.subscription_id !== undefined) sub = String(j.subscription_id); } catch (e) { sub = '<bad JSON>'; }
    return [['sig', sub, q.access_token || '', '']];
  }, 'query'],
  ['GET', `phonenumbers/${seg}/lookup`, 'lookupPhoneNumber', () => [['sig', '', '', '']]],
  ['GET', 'phonenumbers/search', 'searchPhoneNumber', (m, q) => [['sig', q.subscription_id || '', q.access_token || '', q.phonenumber || '']], 'query'],
  ['GET', 'country_code', 'getCountryCode'],
  ['GET', 'zones', 'getTimeZones'],
  ['GET', `zones/(\\d+)`, 'getTimeZone'],
  ['GET', 'customer_services', 'getCustomerService'],
  ['GET', `equipment/${seg}`, 'getEquipment'],
  ['GET', `shared_configs/${seg}`, 'getSharedConfig'],
].map(([method, path, route, sigs, token]) => ({ method, re: new RegExp(`^${path}$`), route, sigs, token }));

function v3(req, path, q, body) {
  for (const r of V3) {
    if (r.method !== req.method) continue;
    const m = r.re.exec(path);
    if (!m) continue;
    const params = m.slice(1).map((s) => decodeURIComponent(s));
    const extra = { params };
    if (r.sigs) {
      const list = r.sigs(params, q, body);
      const verdicts = list.map(([kind, first, second, x]) => checkV3(q, first, second, x, kind));
      if (verdicts.includes(false)) return badSignature();
      extra.signatures = list.map((s) => s[0]);
    }
    // An access token that is sent must be valid (an empty one is none).
    if (r.token === 'query' && q.access_token && !validToken(q.access_token)) return unauthorized();
    if (r.route === 'getSubscriptionByEmailPassword') {
      if (q.email !== knobs.user || q.password !== knobs.password) return answer(200, { retcode: 5, error: 'invalid_credentials' });
      return answer(200, { retcode: 0, ...issue() });
    }
    if (r.route === 'getUser') extra.user = { login: knobs.user, name: knobs.name };
    return ok(r.route, extra);
  }
  return answer(404, { error: 'not_found' });
}

// ---- analytics collectors ----

function collector(req, path, body) {
  const parts = path.split('/');
  const name = parts[0];
  const kind = parts[parts.length - 1];
  const mode = knobs.collectors[name] || 'ok';
  if (mode === 'stall') return 'stall';
  if (mode === 'refuse') return answer(400, { error: 'refused' });
  if (mode === '503') return answer(503, { error: 'unavailable' });
  if (req.method !== 'POST') return answer(405, { error: 'method' });
  if (kind === 'gelf') {
    try { JSON.parse(body); } catch (e) { return answer(400, { error: 'not JSON' }); }
    return answer(200, { ok: true, events: 1 });
  }
  if (kind === 'collect') return answer(200, { ok: true, events: 1 });
  if (kind === 'batch') return answer(200, { ok: true, events: body.split('\n').filter((l) => l).length });
  return answer(404, { error: 'not_found' });
}

// ---- single sign-on pages ----

// The identity provider's pages of a single sign-on, each titled with its
// own address (the client finds them by the browser window's title): the
// authorization page /api/v4/authorize?...&_t=T with its "Allow" and
// "Refuse" links, and the result pages they lead to, /wall/sso?code=CODE&_t=T
// (the code the authorization-code grant takes) or
// /auth/sso?error=access_denied&_t=T. Only a decimal "_t" is carried over.
function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}
function ssoPage(req, path, q) {
  const host = /^[A-Za-z0-9.:\[\]-]{1,100}$/.test(req.headers.host || '') ? req.headers.host : '127.0.0.1';
  const self = `https://${host}${req.target}`;
  const t = /^[0-9]{1,19}$/.test(q._t || '') ? q._t : '';
  const page = (text, links) => ({
    status: 200,
    html: `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escapeHtml(self)}</title></head><body>` +
      `<p>${escapeHtml(text)}</p>` +
      links.map(([label, href]) => `<a class="choice" href="${escapeHtml(href)}">${escapeHtml(label)}</a>`).join(' ') +
      '</body></html>',
  });
  const redirect = (to) => ({ status: 302, location: to });
  if (req.method !== 'GET') return answer(405, { error: 'method' });
  if (path === '/api/v4/authorize')
    return page('Sign in to the demo account with single sign-on?',
                [['Allow', `/api/v4/authorize/allow?_t=${t}`], ['Refuse', `/api/v4/authorize/refuse?_t=${t}`]]);
  if (path === '/api/v4/authorize/allow') return redirect(`/wall/sso?code=${encodeURIComponent(knobs.code)}&_t=${t}`);
  if (path === '/api/v4/authorize/refuse') return redirect(`/auth/sso?error=access_denied&_t=${t}`);
  if (path === '/wall/sso') return page('Signed in. You can go back to the application.', []);
  if (path === '/auth/sso') return page('The sign-in was refused.', []);
  return answer(404, { error: 'not_found' });
}

// ---- entry from server.js ----

// Returns { status, value } to send, or 'stall'.
async function handle(req, body) {
  counted('requests');
  const target = req.target;
  const qi = target.indexOf('?');
  const path = qi < 0 ? target : target.slice(0, qi);
  const bodyText = body.toString('latin1');
  const q = parseForm(qi < 0 ? '' : target.slice(qi + 1));
  const contentType = (req.headers['content-type'] || '').split(';')[0].trim();
  const form = req.method === 'POST' && contentType === 'application/x-www-form-urlencoded' ? parseForm(bodyText) : {};
  const record = { method: req.method, target, lines: req.lines, body: bodyText };
  records.push(record);
  const all = { ...q, ...form };
  let out;
  if (path === '/api/v4/token' && req.method === 'POST') out = await grant(form, 4);
  else if (path.startsWith('/api/v4/authorize') || path.startsWith('/wall/') || path.startsWith('/auth/'))
    out = ssoPage(req, path, q);
  else if (path === '/api/v3/token' && req.method === 'POST') out = await grant(form, 3);
  else if (path.startsWith('/api/v4/')) out = await v4(req, path.slice(8), all, bodyText);
  else if (path.startsWith('/api/v3/')) out = v3(req, path.slice(8), all, bodyText);
  else if (path.startsWith('/collector/')) out = collector(req, path.slice(11), bodyText);
  else out = answer(404, { error: 'not_found' });
  if (out !== 'stall') {
    record.status = out.status;
    if (knobs.bom && path.startsWith('/api/')) out.bom = true;
  }
  return out;
}

module.exports = { handle, commands };
