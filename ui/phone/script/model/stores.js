// The phone's stored lists, fed by the soft-phone handler's events: call
// history (neighbouring missed calls of one number merged into one entry),
// voicemail (with the transcript loaded on demand) and recordings. Each
// store posts "resource.added" and "resource.removed" on the phone
// controller's bus. Needs phoneconstants.js. ES5 only.
//
// new CallHistoryStore(env), new VoicemailStore(env), new RecordingStore(env);
// env: proxy (the handler's calls), bus { post(name, data) }, log(text),
// formatNumber(n), httpGetString(url) a promise of the text.
(function (global) {
  'use strict';

  var Phone = global.Phone;

  function ResourceStore(id, env) {
    this.resource_id = id;
    this.env = env;
    this.items = [];
  }
  ResourceStore.prototype.isEmpty = function () { return this.items.length === 0; };
  ResourceStore.prototype.count = function () { return this.items.length; };
  ResourceStore.prototype.clear = function () { this.items = []; };
  ResourceStore.prototype.find = function (id) {
    for (var i = 0; i < this.items.length; ++i)
      if (this.items[i].id === id) return i;
    return -1;
  };
  // Added at the front for index 0, at the end otherwise.
  ResourceStore.prototype.put = function (item, idx) {
    if (idx === 0) this.items.unshift(item);
    else this.items.push(item);
    this.env.bus.post('resource.added', { resource_id: this.resource_id, item: item });
  };
  // The item at idx when it is the one, else the one of that id.
  ResourceStore.prototype.locate = function (id, idx) {
    if (typeof idx === 'number' && this.items[idx] && this.items[idx].id === id) return idx;
    var at = this.find(id);
    if (at < 0) this.env.log('phone store ' + this.resource_id + ': no item ' + id);
    return at;
  };
  ResourceStore.prototype.take = function (at) {
    var item = this.items.splice(at, 1)[0];
    this.env.bus.post('resource.removed', { resource_id: this.resource_id, item: item });
    return item;
  };

  function isNewAt(isNew, seconds) { return !!isNew && seconds >= Phone.NEW_SINCE_SEC; }

  // ---- call history ----

  var DIRS = ['unknown', 'incoming', 'outgoing'];
  var STATUSES = ['unknown', 'finished', 'not_answered'];

  function CallHistoryStore(env) { ResourceStore.call(this, 'history', env); }
  CallHistoryStore.prototype = Object.create(ResourceStore.prototype);

  CallHistoryStore.prototype.makeItem = function (r, isNew) {
    var item = {
      id: r.id, ids: [r.id], count: 1, remoteNumber: r.remoteNumber, remoteName: r.remoteName,
      localNumber: r.localNumber, direction: DIRS[r.dir] || 'unknown',
      status: STATUSES[r.status] || 'unknown', startTime: new Date(r.startTime * 1000),
      isNew: isNewAt(isNew, r.startTime)
    };
    // Shown as new only when it is a missed incoming call.
    item.showNew = item.isNew && item.direction === 'incoming' && item.status === 'not_answered';
    return item;
  };
  function sameKind(a, b) {
    return a.remoteNumber === b.remoteNumber && a.status === b.status &&
      a.direction === b.direction && a.isNew === b.isNew;
  }
  CallHistoryStore.prototype.onAdded = function (data) {
    var item = this.makeItem(data.item, data.isNew);
    var atFront = data.idx === 0;
    var neighbour = atFront ? this.items[0] : this.items[this.items.length - 1];
    if (neighbour && sameKind(neighbour, item)) {
      neighbour.count += 1;
      neighbour.ids.push(item.id);
      if (item.startTime > neighbour.startTime) neighbour.startTime = item.startTime;
      // Each merged call is still a call the user has not seen: it counts.
      this.env.bus.post('resource.added', { resource_id: this.resource_id, item: item });
      return neighbour;
    }
    this.put(item, data.idx);
    return item;
  };
  // The history searches by id, merged ids included.
  CallHistoryStore.prototype.onRemoved = function (data) {
    var id = data.item.id;
    for (var i = 0; i < this.items.length; ++i) {
      var e = this.items[i], k = e.ids.indexOf(id);
      if (k < 0) continue;
      if (e.ids.length > 1) {
        e.ids.splice(k, 1);
        e.count -= 1;
        if (e.id === id) e.id = e.ids[0];
        // The merged call no longer counts; the entry stays.
        this.env.bus.post('resource.removed', { resource_id: this.resource_id, item: { id: id } });
        return;
      }
      this.take(i);
      return;
    }
    this.env.log('phone store history: no item ' + id);
  };
  // Deleting an entry deletes every call merged into it.
  CallHistoryStore.prototype.remove = function (item) {
    var ids = item.ids.slice();
    for (var i = 0; i < ids.length; ++i) this.env.proxy.deleteCall(ids[i]);
  };
  CallHistoryStore.prototype.removeAll = function () { this.env.proxy.deleteAllCalls(); };
  CallHistoryStore.prototype.markAllOld = function () { this.env.proxy.markAllCallsOld(); };

  // ---- voicemail ----

  function VoicemailStore(env) { ResourceStore.call(this, 'voicemail', env); }
  VoicemailStore.prototype = Object.create(ResourceStore.prototype);

  VoicemailStore.prototype.makeItem = function (r, isNew) {
    return {
      id: r.id, url: r.url, duration: r.durationSec,
      caller: this.env.formatNumber ? this.env.formatNumber(r.caller) : r.caller,
      callerName: r.callerName, callTime: new Date(r.callTime * 1000),
      transcriptURL: r.transcriptURL, transcript: undefined, isNew: isNewAt(isNew, r.callTime),
      showNew: isNewAt(isNew, r.callTime), playbackStatus: Phone.PlaybackStatus_Undefined,
      currentTime: 0.0
    };
  };
  VoicemailStore.prototype.onAdded = function (data) {
    var item = this.makeItem(data.item, data.isNew);
    this.put(item, data.idx);
    return item;
  };
  VoicemailStore.prototype.onRemoved = function (data) {
    var at = this.locate(data.item.id, data.idx);
    if (at >= 0) this.take(at);
  };
  VoicemailStore.prototype.onChanged = function (data) {
    var at = this.locate(data.item.id, data.idx);
    if (at < 0) return;
    var old = this.items[at], fresh = this.makeItem(data.item, old.isNew);
    fresh.transcript = old.transcript;
    fresh.playbackStatus = old.playbackStatus;
    fresh.currentTime = old.currentTime;
    this.items[at] = fresh;
  };
  // The transcript as text, loaded once.
  VoicemailStore.prototype.loadTranscript = function (item) {
    if (item.transcript !== undefined || !item.transcriptURL)
      return global.UIPromise.resolve(item.transcript);
    return this.env.httpGetString(item.transcriptURL).then(function (text) {
      item.transcript = text;
      return text;
    });
  };
  VoicemailStore.prototype.remove = function (item) { this.env.proxy.deleteVoiceMail(item.id); };
  VoicemailStore.prototype.removeAll = function () { this.env.proxy.deleteAllVoiceMails(); };
  VoicemailStore.prototype.markAllOld = function () { this.env.proxy.markAllVmOld(); };

  // ---- recordings ----

  function RecordingStore(env) { ResourceStore.call(this, 'recording', env); }
  RecordingStore.prototype = Object.create(ResourceStore.prototype);

  // Recording records carry no call time: never new.
  RecordingStore.prototype.onAdded = function (data) {
    var r = data.item;
    var item = { id: r.id, url: r.url, duration: r.durationSec, remoteNumber: r.remoteNumber,
                 remoteName: r.remoteName, startTime: new Date(r.startTime * 1000),
                 isNew: false, showNew: false, playbackStatus: Phone.PlaybackStatus_Undefined,
                 currentTime: 0.0 };
    this.put(item, data.idx);
    return item;
  };
  RecordingStore.prototype.onRemoved = VoicemailStore.prototype.onRemoved;
  RecordingStore.prototype.remove = function (item) { this.env.proxy.deleteRecording(item.id); };
  RecordingStore.prototype.removeAll = function () { this.env.proxy.deleteAllRecordings(); };

  global.CallHistoryStore = CallHistoryStore;
  global.VoicemailStore = VoicemailStore;
  global.RecordingStore = RecordingStore;
})(this);
