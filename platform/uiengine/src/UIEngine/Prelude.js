// The script side of the engine: documents, elements, the view, timers and
// events over the natives in __ui. ES5 only.
(function (global, ui) {
  'use strict';
  var wrappers = {};      // element id -> wrapper (proxy)
  var listeners = {};     // element id -> { name -> [fn] }

  function Element(id) { this.__id = id; }
  function wrap(id) {
    if (!id) return null;
    var w = wrappers[id];
    if (w) return w;
    var target = new Element(id);
    // Methods the element does not have are offered to its behaviours.
    w = new Proxy(target, {
      get: function (t, k) {
        if (k in t || typeof k !== 'string') return t[k];
        return function () {
          var r = ui.call(id, k, Array.prototype.slice.call(arguments));
          if (!r[0]) throw new TypeError('element has no method ' + k);
          return r[1];
        };
      }
    });
    wrappers[id] = w;
    return w;
  }
  function wrapAll(ids) {
    var out = [];
    for (var i = 0; i < ids.length; ++i) out.push(wrap(ids[i]));
    return out;
  }
  function idOf(el) { return el && el.__id ? el.__id : 0; }

  Element.prototype = {
    get tagName() { return ui.tag(this.__id); },
    get id() {
      var v = ui.attr(this.__id, 'id');
      return v === null ? '' : v;
    },
    get parentElement() { return wrap(ui.parent(this.__id)); },
    get children() { return wrapAll(ui.children(this.__id)); },
    get textContent() { return ui.text(this.__id); },
    set textContent(t) { ui.setText(this.__id, String(t)); },
    getAttribute : function(n) { return ui.attr(this.__id, String(n)); },
    setAttribute : function(n, v) { ui.setAttr(this.__id, String(n), String(v)); },
    removeAttribute : function(n) { ui.setAttr(this.__id, String(n), null); },
    hasAttribute : function(n) { return ui.attr(this.__id, String(n)) !== null; },
    getStyle : function(n) { return ui.style(this.__id, String(n)); },
    setStyle : function(
        n,
        v) { ui.setStyle(this.__id, String(n), v === null || v === undefined ? null : String(v)); },
    querySelector : function(s) { return wrap(ui.select(this.__id, String(s), false)); },
    querySelectorAll : function(s) { return wrapAll(ui.select(this.__id, String(s), true)); },
    appendChild : function(c) {
      ui.insert(this.__id, idOf(c), -1);
      return c;
    },
    insertChild : function(c, at) {
      ui.insert(this.__id, idOf(c), at | 0);
      return c;
    },
    remove : function() { ui.remove(this.__id); },
    box : function() { return ui.box(this.__id); },
    // The box on the screen: [x, y, width, height] in root coordinates.
    rootBox : function() { return ui.rootBox(this.__id); },
    // Scrolling (an element with overflow auto or scroll; the root element
    // for the document): offsets in pixels.
    get scrollTop() { return ui.scrollTop(this.__id); },
    set scrollTop(v) { ui.setScrollTop(this.__id, +v); },
    get scrollHeight() { return ui.scrollHeight(this.__id); },
    get clientHeight() { return ui.clientHeight(this.__id); },
    scrollIntoView : function(alignToTop) { ui.scrollIntoView(this.__id, alignToTop); },
    // An input's current text (other elements: their "value" attribute).
    get value() { return ui.inputValue(this.__id); },
    set value(v) { ui.setInputValue(this.__id, v === null || v === undefined ? '' : String(v)); },
    // A checkbox's or radio's state, a select's chosen option (-1: none);
    // set by a script, they raise no "change".
    get checked() { return ui.checked(this.__id); },
    set checked(v) { ui.setChecked(this.__id, !!v); },
    get selectedIndex() { return ui.selectedIndex(this.__id); },
    set selectedIndex(i) { ui.setSelectedIndex(this.__id, +i | 0); },
    focus : function() { return ui.focus(this.__id); },
    blur : function() {
      if (ui.focusedId() === this.__id) ui.focus(0);
    },
    addEventListener : function(name, fn) {
      var l = listeners[this.__id] || (listeners[this.__id] = {});
      (l[name] || (l[name] = [])).push(fn);
    },
    removeEventListener : function(name, fn) {
      var l = listeners[this.__id], list = l && l[name];
      if (!list) return;
      var i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    },
    // Shows the element in a window of its own against the anchor (null:
    // the view): placement a keypad digit (2 below by default), mode an
    // ElementWindow value (POPUP by default).
    popup : function(anchor, placement, mode) {
      return ui.popup(this.__id, idOf(anchor), placement === undefined ? 2 : placement | 0,
                      mode === undefined ? 1 : mode | 0);
    },
    closePopup : function() { return ui.closePopup(this.__id); },
    get isPopupShown() { return ui.popupShown(this.__id); },
    postEvent : function(name, data) { ui.post(this.__id, String(name), data); },
    sendEvent : function(name, data) { return ui.send(this.__id, String(name), data); }
  };
  Element.prototype.on = Element.prototype.addEventListener;

  // Native side: delivers a custom event along the path from the target up.
  // True when a listener returned true.
  global.__ui_dispatch = function (path, name, data, reason) {
    var handled = false;
    // preventDefault: the engine's own default (following a link) is
    // skipped, as a listener returning true does.
    var evt = { type: name, data: data, reason: reason, target: wrap(path[0]),
                defaultPrevented: false,
                preventDefault: function () { this.defaultPrevented = true; } };
    for (var i = 0; i < path.length && !handled; ++i) {
      var l = listeners[path[i]], list = l && l[name];
      if (!list) continue;
      evt.currentTarget = wrap(path[i]);
      list = list.slice();
      for (var j = 0; j < list.length; ++j)
        if (list[j].call(evt.currentTarget, evt) === true) handled = true;
    }
    return handled || evt.defaultPrevented;
  };
  global.__ui_forget = function (ids) {
    for (var i = 0; i < ids.length; ++i) { delete wrappers[ids[i]]; delete listeners[ids[i]]; }
  };

  var document = {
    get documentElement() { return wrap(ui.root()); },
    get body() { return wrap(ui.select(0, 'body', false)); },
    get activeElement() { return wrap(ui.focusedId()); },
    querySelector: function (s) { return wrap(ui.select(0, String(s), false)); },
    querySelectorAll: function (s) { return wrapAll(ui.select(0, String(s), true)); },
    getElementById: function (id) { return wrap(ui.byId(String(id))); },
    createElement: function (tag) { return wrap(ui.create(String(tag))); },
    createTextNode: function (t) { return String(t); }
  };
  global.document = document;
  global.$ = function (s) { return document.querySelector(s); };

  // The view: its own members, then the window's native handlers.
  var viewTarget = {
    show: function () { ui.show(true); },
    hide: function () { ui.show(false); },
    close: function () { ui.close(); },
    move: function (x, y, w, h) { ui.move(x | 0, y | 0, w === undefined ? -1 : w | 0, h === undefined ? -1 : h | 0); },
    get root() { return wrap(ui.root()); },
    get document() { return document; },
    // Windows this view opens: a handle that closes, shows or hides them.
    window: function (params) { return opened(ui.openWindow(params || {}, false)); },
    dialog: function (params) { return opened(ui.openWindow(params || {}, true)); },
    get parameters() { return ui.parameters(); },
    mediaVars: function () { return ui.mediaVars(); },
    get screens() { return ui.screens(); },
    screenBox: function (n, what, part) {
      return ui.screenBox(n | 0, String(what || 'frame'), String(part || 'xywh'));
    },
    screenInfo: function (n) { return ui.screenInfo(n | 0); },
    // Shows a web address (http or https) in the desktop's browser; the
    // application's own documents only. False when nothing was started.
    openInBrowser: function (url) { return ui.openWebAddress(String(url)); },
    // The desktop's file dialogs: done(paths) later, with an array of
    // paths or null (cancelled); true when the dialog opened.
    selectFile: function (options, done) { return ui.selectFile(options || {}, done); },
    saveFile: function (options, done) { return ui.saveFile(options || {}, done); },
    // An image's pixels: { width, height, data: 32-bit ARGB words as bytes }.
    imageData: function (url) { return ui.imageData(String(url)); }
  };
  function OpenedView(id) { this.__id = id; }
  OpenedView.prototype = {
    close: function () { return ui.windowCommand(this.__id, 'close'); },
    show: function () { return ui.windowCommand(this.__id, 'show'); },
    hide: function () { return ui.windowCommand(this.__id, 'hide'); },
    get isAlive() { return ui.windowCommand(this.__id, 'alive'); }
  };
  function opened(id) { return id ? new OpenedView(id) : null; }
  global.ElementWindow = { POPUP: 1, PINNED: 2, POPUP_FOCUS: 3, DETACHED: 4 };
  global.View = { POPUP_WINDOW: 2, TOOL_WINDOW: 3, CHILD_WINDOW: 4, FRAME_WINDOW: 5, DIALOG_WINDOW: 6 };
  global.view = new Proxy(viewTarget, {
    get: function (t, k) {
      if (k in t || typeof k !== 'string') return t[k];
      return function () {
        var r = ui.viewCall(k, Array.prototype.slice.call(arguments));
        if (!r[0]) throw new TypeError('view has no method ' + k);
        return r[1];
      };
    }
  });

  function timer(fn, ms, repeat, args) {
    if (typeof fn !== 'function') return 0;
    return ui.setTimer(function () { fn.apply(global, args); }, Math.max(0, +ms || 0), repeat);
  }
  global.setTimeout = function (fn, ms) { return timer(fn, ms, false, Array.prototype.slice.call(arguments, 2)); };
  global.setInterval = function (fn, ms) { return timer(fn, ms, true, Array.prototype.slice.call(arguments, 2)); };
  global.clearTimeout = global.clearInterval = function (id) { ui.clearTimer(id | 0); };
})(this, __ui);
