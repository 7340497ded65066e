// The script VM on Duktape.
//
// Duktape reports script errors by longjmp. Every entry into the VM goes
// through duk_safe_call or duk_pcall; the C functions called inside them keep
// no object with a destructor in their own frames: what they build lives in
// a Conv owned by the frame outside the protected call, so an error skips
// only trivially destructible frames. Native functions called from scripts
// do their C++ work in a frame that returns before duk_throw runs.

#include "UIEngine/ScriptVM.h"

#include "UIEngine/Cesu.h"
#include "UIValue/Nodes.h"
#include "Utils/ThreadAnnotations.h"

#include <duktape.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sciter {
namespace engine {
namespace {

constexpr int MaxDepth = 256;
constexpr int64_t TicksPerMs = 10000;
constexpr int64_t EpochDiffMs = 11644473600000LL; // 1601-01-01 to 1970-01-01

// Hidden properties (invisible to scripts).
#define HID_NATIVE DUK_HIDDEN_SYMBOL("nv")  // pointer to the native function value
#define HID_MAP DUK_HIDDEN_SYMBOL("m")      // marks an object made from a map
#define HID_KEYS DUK_HIDDEN_SYMBOL("k")     // a map's keys in order
#define HID_DATE DUK_HIDDEN_SYMBOL("Date")  // the built-in Date constructor
#define HID_GETTIME DUK_HIDDEN_SYMBOL("gt") // Date.prototype.getTime
#define HID_FUNCS DUK_HIDDEN_SYMBOL("fns")  // script functions held by native values

struct Core;

// A script function held by native values: released (on the VM's thread)
// with the last of them.
struct ScriptFnHandle {
  std::shared_ptr<Core> core;
  uint32_t id;
  // The function itself: the stash entry keeps it alive (and Duktape never
  // moves objects) while this handle lives, so a call pushes it directly
  // instead of looking it up by id. Null for a function that is no heap
  // object (a light function), which is looked up.
  void* heapptr = nullptr;
  ~ScriptFnHandle();
};

// Pushes the script function a handle holds.
void pushHeld(duk_context* ctx, const ScriptFnHandle& fn) {
  if (fn.heapptr) {
    duk_push_heapptr(ctx, fn.heapptr);
    return;
  }
  duk_push_heap_stash(ctx);
  duk_get_prop_literal(ctx, -1, HID_FUNCS);
  duk_get_prop_index(ctx, -1, fn.id);
  duk_remove(ctx, -2);
  duk_remove(ctx, -2);
}

struct ScriptCallable {
  std::shared_ptr<ScriptFnHandle> handle;
  value operator()(unsigned argc, const value* argv) const;
};

// State shared with the function values that outlive a call: the context
// pointer goes null when the VM is destroyed.
struct Core : std::enable_shared_from_this<Core> {
  duk_context* ctx = nullptr;
  std::thread::id thread = std::this_thread::get_id();
  ScriptVMHost* host = nullptr;
  uint32_t nextId = 1;
  Utils::Mutex releaseMutex;
  std::vector<uint32_t> released VX_GUARDED_BY(releaseMutex); // ids released on other threads
  std::atomic<bool> anyReleased{false};
  // Native function values held by script functions, found by the
  // function's magic number (a 16-bit slot); a function made while every
  // slot is taken keeps its value in a hidden property (magic -1).
  std::vector<value*> slots;
  std::vector<int> freeSlots;
  int takeSlot(value* v) {
    int slot;
    if (!freeSlots.empty()) {
      slot = freeSlots.back();
      freeSlots.pop_back();
    } else if (slots.size() < 32767) {
      slot = static_cast<int>(slots.size());
      slots.push_back(nullptr);
    } else {
      return -1;
    }
    slots[static_cast<size_t>(slot)] = v;
    return slot;
  }
  bool onThread() const { return std::this_thread::get_id() == thread; }
  // A script error to the host's output, as "script: " and its text.
  void reportError(const std::string& text) const {
    std::u16string line = u"script: ";
    appendUtf16(line, text.data(), text.size());
    host->scriptOutput(2, line);
  }
  void releaseFunction(uint32_t id);
  void drainReleased();
};

// Work of one conversion, owned outside the protected calls. Made for every
// crossing, so it holds no allocation until a conversion needs one.
struct Conv {
  Core* core = nullptr;
  // Native to script.
  const value* in = nullptr;
  unsigned argc = 0;
  // CESU-8 of one text being pushed: short texts in the room, longer ones in
  // the buffer.
  char room[256];
  std::string buf;
  // Script to native.
  std::vector<value> stack;
  std::u16string text;
  std::vector<void*> reading;
  std::unordered_map<void*, value> done;
  // Calls by name.
  const char* name = nullptr;
  size_t nameLength = 0;
  int found = 0;
};

std::u16string toU16(const char* s, size_t n) {
  std::u16string out;
  appendUtf16(out, s, n);
  return out;
}

// A string value of the VM's CESU-8 bytes, decoded into its node directly.
value stringOfCesu8(const char* s, size_t n, uint32_t unit) {
  char16_t* chars = nullptr;
  value v = detail::stringOfLength(s ? utf16Length(s, n) : 0, chars, unit);
  if (s) writeUtf16(chars, s, n);
  return v;
}

// Pushes units as a script string: a text short enough for the room at any
// encoding is written there at once, a longer one measured first.
void pushText(duk_context* ctx, Conv& cv, std::u16string_view text) {
  if (text.size() <= sizeof cv.room / 3) {
    const char* end = writeCesu8(cv.room, text);
    duk_push_lstring(ctx, cv.room, static_cast<duk_size_t>(end - cv.room));
    return;
  }
  cv.buf.resize(cesu8Length(text));
  writeCesu8(&cv.buf[0], text);
  duk_push_lstring(ctx, cv.buf.data(), cv.buf.size());
}

std::string errorText(duk_context* ctx, duk_idx_t idx);

// --- native to script ---------------------------------------------------

duk_ret_t nativeTrampoline(duk_context* ctx);
duk_ret_t nativeFinalizer(duk_context* ctx);

bool isArrayIndexKey(std::u16string_view k) {
  if (k.empty() || k.size() > 10) return false;
  if (k.size() > 1 && k[0] == u'0') return false;
  uint64_t n = 0;
  for (char16_t c : k) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  return n < 0xFFFFFFFFull;
}

// The containers being pushed, innermost first, one link in each pushing
// frame: a cycle closes at one of them.
struct Pushing {
  const detail::Node* node;
  const Pushing* outer;
};

void pushValue(duk_context* ctx, Conv& cv, const value& v, int depth,
               const Pushing* outer = nullptr);

void pushKeyText(duk_context* ctx, Conv& cv, const value& key) {
  if (key.is_string()) {
    pushText(ctx, cv, key.get_chars());
  } else {
    cv.text = key.to_string(ConvertSimple);
    pushText(ctx, cv, cv.text);
  }
}

void pushFunction(duk_context* ctx, Conv& cv, const value& v) {
  const auto* node = static_cast<const detail::FunctionNode*>(v.node());
  if (const auto* sc = node->fn.target<ScriptCallable>()) {
    if (sc->handle && sc->handle->core.get() == cv.core) {
      pushHeld(ctx, *sc->handle);
      return;
    }
  }
  duk_push_c_function(ctx, nativeTrampoline, DUK_VARARGS);
  // The holder is owned by the function object from here on (setting the
  // magic cannot fail; the property needs the stack room checked above).
  auto* held = new value(v);
  int slot = cv.core->takeSlot(held);
  duk_set_magic(ctx, -1, slot);
  if (slot < 0) {
    duk_push_pointer(ctx, held);
    duk_put_prop_string(ctx, -2, HID_NATIVE);
  }
  duk_push_c_function(ctx, nativeFinalizer, 1);
  duk_set_finalizer(ctx, -2);
}

// The native value behind a script function made by pushFunction, or null.
value* heldValue(duk_context* ctx, Core* core, duk_idx_t idx) {
  if (duk_get_c_function(ctx, idx) != nativeTrampoline) return nullptr;
  int slot = duk_get_magic(ctx, idx);
  if (slot >= 0)
    return static_cast<size_t>(slot) < core->slots.size() ? core->slots[slot] : nullptr;
  value* held = nullptr;
  if (duk_get_prop_string(ctx, idx, HID_NATIVE))
    held = static_cast<value*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return held;
}

void pushValue(duk_context* ctx, Conv& cv, const value& v, int depth, const Pushing* outer) {
  duk_require_stack(ctx, 8);
  switch (v.kind()) {
  case KindUndefined:
    duk_push_undefined(ctx);
    return;
  case KindNull:
    duk_push_null(ctx);
    return;
  case KindBool:
    duk_push_boolean(ctx, v.get(false));
    return;
  case KindInt:
    duk_push_int(ctx, v.get(0));
    return;
  case KindFloat:
    duk_push_number(ctx, v.get(0.0));
    return;
  case KindString:
    pushText(ctx, cv, v.get_chars());
    return;
  case KindDate: {
    int64_t ticks = v.get_date();
    int64_t ms =
        (ticks >= 0 ? ticks / TicksPerMs : -((-ticks + TicksPerMs - 1) / TicksPerMs)) - EpochDiffMs;
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, HID_DATE);
    duk_remove(ctx, -2);
    duk_push_number(ctx, static_cast<double>(ms));
    duk_new(ctx, 1);
    return;
  }
  case KindBytes: {
    auto b = v.get_bytes();
    void* p = duk_push_fixed_buffer(ctx, b.second);
    if (b.second) std::memcpy(p, b.first, b.second);
    duk_push_buffer_object(ctx, -1, 0, b.second, DUK_BUFOBJ_UINT8ARRAY);
    duk_remove(ctx, -2);
    return;
  }
  case KindFunction:
    pushFunction(ctx, cv, v);
    return;
  default:
    break;
  }
  const detail::Node* node = v.node();
  if (depth >= MaxDepth) {
    duk_push_undefined(ctx);
    return;
  }
  for (const Pushing* p = outer; p; p = p->outer)
    if (p->node == node) {
      duk_push_null(ctx);
      return;
    }
  const Pushing self{node, outer};
  if (v.is_array()) {
    const auto& items = static_cast<const detail::ArrayNode*>(node)->items;
    duk_idx_t arr = duk_push_array(ctx);
    for (size_t i = 0; i < items.size(); ++i) {
      pushValue(ctx, cv, items[i], depth + 1, &self);
      duk_put_prop_index(ctx, arr, static_cast<duk_uarridx_t>(i));
    }
  } else {
    const auto& entries = static_cast<const detail::MapNode*>(node)->entries;
    duk_idx_t obj = duk_push_object(ctx);
    bool indexKeys = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      pushKeyText(ctx, cv, entries[i].first);
      if (!indexKeys && entries[i].first.is_string() &&
          isArrayIndexKey(entries[i].first.get_chars()))
        indexKeys = true;
      pushValue(ctx, cv, entries[i].second, depth + 1, &self);
      // "__proto__" is defined, not assigned, so that it stays a key.
      if (entries[i].first.is_string() && entries[i].first.get_chars() == u"__proto__")
        duk_def_prop(ctx, obj,
                     DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE |
                         DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
      else
        duk_put_prop(ctx, obj);
    }
    if (v.is_map()) {
      duk_push_true(ctx);
      duk_put_prop_literal(ctx, obj, HID_MAP);
      if (indexKeys) {
        duk_idx_t keys = duk_push_array(ctx);
        for (size_t i = 0; i < entries.size(); ++i) {
          pushKeyText(ctx, cv, entries[i].first);
          duk_put_prop_index(ctx, keys, static_cast<duk_uarridx_t>(i));
        }
        duk_put_prop_literal(ctx, obj, HID_KEYS);
      }
    }
  }
}

// duk_safe_call body: pushes cv.argc values from cv.in.
duk_ret_t pushValuesSafe(duk_context* ctx, void* udata) {
  Conv& cv = *static_cast<Conv*>(udata);
  for (unsigned i = 0; i < cv.argc; ++i)
    pushValue(ctx, cv, cv.in[i], 0);
  return static_cast<duk_ret_t>(cv.argc);
}

// --- script to native ---------------------------------------------------

void readValue(duk_context* ctx, Conv& cv, duk_idx_t idx, int depth);

// A whole number within 32 bits (not -0) is an integer, any other a float.
value numberValue(double d) {
  if (d >= -2147483648.0 && d <= 2147483647.0) {
    int i = static_cast<int>(d);
    if (i == d && !(i == 0 && std::signbit(d))) return value(i);
  }
  return value(d);
}

void readString(duk_context* ctx, Conv& cv, duk_idx_t idx, uint32_t unit) {
  duk_size_t n = 0;
  const char* s = duk_get_lstring(ctx, idx, &n);
  cv.stack.push_back(stringOfCesu8(s, n, unit));
}

void readFunction(duk_context* ctx, Conv& cv, duk_idx_t idx) {
  if (value* held = heldValue(ctx, cv.core, idx)) {
    cv.stack.push_back(*held);
    return;
  }
  Core* core = cv.core;
  uint32_t id = core->nextId++;
  duk_push_heap_stash(ctx);
  duk_get_prop_literal(ctx, -1, HID_FUNCS);
  duk_dup(ctx, idx);
  duk_put_prop_index(ctx, -2, id);
  duk_pop_2(ctx);
  ScriptCallable callable;
  callable.handle = std::make_shared<ScriptFnHandle>();
  callable.handle->core = core->shared_from_this();
  callable.handle->id = id;
  callable.handle->heapptr = duk_get_heapptr(ctx, idx);
  cv.stack.push_back(value::make_function(std::move(callable)));
}

void readObject(duk_context* ctx, Conv& cv, duk_idx_t idx, int depth) {
  void* heap = duk_get_heapptr(ctx, idx);
  auto memo = cv.done.find(heap);
  if (memo != cv.done.end()) {
    cv.stack.push_back(memo->second);
    return;
  }
  if (depth >= MaxDepth) {
    cv.stack.emplace_back();
    return;
  }
  if (std::find(cv.reading.begin(), cv.reading.end(), heap) != cv.reading.end()) {
    cv.stack.push_back(value::null());
    return;
  }
  cv.reading.push_back(heap);
  if (duk_is_array(ctx, idx)) {
    duk_size_t n = duk_get_length(ctx, idx);
    cv.stack.push_back(value::make_array());
    size_t at = cv.stack.size() - 1;
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
      readValue(ctx, cv, duk_normalize_index(ctx, -1), depth + 1);
      duk_pop(ctx);
      cv.stack[at].append(cv.stack.back());
      cv.stack.pop_back();
    }
  } else {
    bool isMap = duk_get_prop_literal(ctx, idx, HID_MAP) && duk_get_boolean(ctx, -1);
    duk_pop(ctx);
    // The recorded key order, read first as a native array of strings.
    bool ordered = false;
    if (isMap) {
      if (duk_get_prop_literal(ctx, idx, HID_KEYS) && duk_is_array(ctx, -1)) {
        readValue(ctx, cv, duk_normalize_index(ctx, -1), depth + 1);
        ordered = true;
      }
      duk_pop(ctx);
    }
    cv.stack.push_back(isMap ? value::make_map() : value::make_object());
    size_t at = cv.stack.size() - 1;
    duk_enum(ctx, idx, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
      readString(ctx, cv, -2, UnitSymbol);
      readValue(ctx, cv, duk_normalize_index(ctx, -1), depth + 1);
      duk_pop_2(ctx);
      size_t n = cv.stack.size();
      cv.stack[at].set_item(cv.stack[n - 2], cv.stack[n - 1]);
      cv.stack.pop_back();
      cv.stack.pop_back();
    }
    duk_pop(ctx);
    if (ordered) {
      // cv.stack[at - 1] holds the keys in the map's order.
      value sorted = value::make_map();
      const value& keys = cv.stack[at - 1];
      const value& got = cv.stack[at];
      for (size_t i = 0; i < keys.length(); ++i) {
        value k = value::symbol(std::u16string(keys.get_item(i).get_chars()));
        value v = got.get_item(k);
        if (!v.is_undefined()) sorted.set_item(k, v);
      }
      got.each([&](const value& k, const value& v) {
        if (sorted.get_item(k).is_undefined()) sorted.set_item(k, v);
        return true;
      });
      cv.stack[at - 1] = std::move(sorted);
      cv.stack.pop_back();
    }
  }
  cv.reading.pop_back();
  cv.done.emplace(heap, cv.stack.back());
}

void readValue(duk_context* ctx, Conv& cv, duk_idx_t idx, int depth) {
  duk_require_stack(ctx, 8);
  switch (duk_get_type(ctx, idx)) {
  case DUK_TYPE_NULL:
    cv.stack.push_back(value::null());
    return;
  case DUK_TYPE_BOOLEAN:
    cv.stack.emplace_back(static_cast<bool>(duk_get_boolean(ctx, idx)));
    return;
  case DUK_TYPE_NUMBER:
    cv.stack.push_back(numberValue(duk_get_number(ctx, idx)));
    return;
  case DUK_TYPE_STRING:
    readString(ctx, cv, idx, UnitString);
    return;
  case DUK_TYPE_BUFFER: {
    duk_size_t n = 0;
    void* p = duk_get_buffer_data(ctx, idx, &n);
    cv.stack.push_back(value::bytes(static_cast<const uint8_t*>(p), n));
    return;
  }
  case DUK_TYPE_LIGHTFUNC:
    readFunction(ctx, cv, idx);
    return;
  case DUK_TYPE_OBJECT:
    break;
  default:
    cv.stack.emplace_back();
    return;
  }
  if (duk_is_function(ctx, idx)) {
    readFunction(ctx, cv, idx);
    return;
  }
  if (duk_is_buffer_data(ctx, idx)) {
    duk_size_t n = 0;
    void* p = duk_get_buffer_data(ctx, idx, &n);
    cv.stack.push_back(value::bytes(static_cast<const uint8_t*>(p), n));
    return;
  }
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, HID_DATE);
  bool isDate = duk_instanceof(ctx, idx, -1);
  duk_pop(ctx);
  if (isDate) {
    duk_get_prop_string(ctx, -1, HID_GETTIME);
    duk_dup(ctx, idx);
    duk_call_method(ctx, 0);
    double ms = duk_get_number(ctx, -1);
    duk_pop_2(ctx);
    if (std::isnan(ms)) {
      cv.stack.emplace_back();
    } else {
      cv.stack.push_back(value::date((static_cast<int64_t>(ms) + EpochDiffMs) * TicksPerMs));
    }
    return;
  }
  duk_pop(ctx);
  readObject(ctx, cv, idx, depth);
}

// duk_safe_call body: reads the value on top into cv.stack.
duk_ret_t readTopSafe(duk_context* ctx, void* udata) {
  Conv& cv = *static_cast<Conv*>(udata);
  readValue(ctx, cv, duk_normalize_index(ctx, -1), 0);
  return 0;
}

// Reads every value on the stack (bottom first) into cv.stack.
duk_ret_t readAllSafe(duk_context* ctx, void* udata) {
  Conv& cv = *static_cast<Conv*>(udata);
  duk_idx_t n = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < n; ++i)
    readValue(ctx, cv, i, 0);
  return 0;
}

// --- native functions called from scripts -------------------------------

Core* coreOf(duk_context* ctx) {
  duk_memory_functions mf;
  duk_get_memory_functions(ctx, &mf);
  return static_cast<Core*>(mf.udata);
}

// Reads a number, boolean, string, null or undefined without a protected
// call (nothing here raises a script error; a string's node may fail to
// allocate); false for other kinds.
bool readPrimitive(duk_context* ctx, duk_idx_t i, value& out) {
  switch (duk_get_type(ctx, i)) {
  case DUK_TYPE_UNDEFINED:
    out.clear();
    return true;
  case DUK_TYPE_NULL:
    out = value::null();
    return true;
  case DUK_TYPE_BOOLEAN:
    out = value(static_cast<bool>(duk_get_boolean(ctx, i)));
    return true;
  case DUK_TYPE_NUMBER:
    out = numberValue(duk_get_number(ctx, i));
    return true;
  case DUK_TYPE_STRING: {
    duk_size_t n = 0;
    const char* p = duk_get_lstring(ctx, i, &n);
    out = stringOfCesu8(p, n, UnitString);
    return true;
  }
  default:
    return false;
  }
}

// Pushes a value that needs no allocation beyond the VM's own string; false
// for other kinds. The caller has room for one value on the stack.
bool pushPrimitive(duk_context* ctx, const value& v, Conv& cv) {
  switch (v.kind()) {
  case KindUndefined:
    duk_push_undefined(ctx);
    return true;
  case KindNull:
    duk_push_null(ctx);
    return true;
  case KindBool:
    duk_push_boolean(ctx, v.get(false));
    return true;
  case KindInt:
    duk_push_int(ctx, v.get(0));
    return true;
  case KindFloat:
    duk_push_number(ctx, v.get(0.0));
    return true;
  case KindString:
    pushText(ctx, cv, v.get_chars());
    return true;
  default:
    return false;
  }
}

// Calls the native function value a script function holds. The value stays
// alive through the call without a reference of its own: it is released by
// the script function's finalizer, and a function being called is reachable.
value callHeld(const value& fn, unsigned argc, const value* argv) {
  if (!fn.is_function()) return value();
  const native_function& call = static_cast<const detail::FunctionNode*>(fn.node())->fn;
  return call ? call(argc, argv) : value();
}

// The C++ side of a native call; never lets an exception or a longjmp
// through. Leaves the result (or, returning false, the error text) on top.
bool callNative(duk_context* ctx, const value* fn) {
  constexpr duk_idx_t Inline = 8;
  duk_idx_t argc = duk_get_top(ctx);
  std::string error;
  try {
    value result;
    // Plain arguments are read without a protected call, into room for as
    // many values as there are arguments.
    struct Args {
      alignas(value) unsigned char room[sizeof(value) * Inline];
      duk_idx_t made = 0;
      value* at(duk_idx_t i) { return reinterpret_cast<value*>(room) + i; }
      ~Args() {
        for (duk_idx_t i = 0; i < made; ++i)
          at(i)->~value();
      }
    } args;
    bool plain = argc <= Inline;
    for (duk_idx_t i = 0; plain && i < argc; ++i) {
      new (args.at(i)) value();
      ++args.made;
      plain = readPrimitive(ctx, i, *args.at(i));
    }
    Conv cv;
    cv.core = coreOf(ctx);
    if (plain) {
      result = callHeld(*fn, static_cast<unsigned>(argc), args.at(0));
    } else {
      // A safe call leaves exactly its result count: the error, or undefined.
      if (duk_safe_call(ctx, readAllSafe, &cv, argc, 1) != DUK_EXEC_SUCCESS) {
        error = errorText(ctx, -1);
        duk_pop(ctx);
        throw std::runtime_error(error);
      }
      duk_pop(ctx);
      result = callHeld(*fn, static_cast<unsigned>(cv.stack.size()), cv.stack.data());
      cv.stack.clear();
    }
    if (pushPrimitive(ctx, result, cv)) return true;
    cv.in = &result;
    cv.argc = 1;
    if (duk_safe_call(ctx, pushValuesSafe, &cv, 0, 1) == DUK_EXEC_SUCCESS) return true;
    error = errorText(ctx, -1);
    duk_pop(ctx);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "native function failed";
  }
  duk_push_lstring(ctx, error.data(), error.size());
  return false;
}

duk_ret_t nativeTrampoline(duk_context* ctx) {
  const value* fn = nullptr;
  int slot = duk_get_current_magic(ctx);
  if (slot >= 0) {
    Core* core = coreOf(ctx);
    if (static_cast<size_t>(slot) < core->slots.size()) fn = core->slots[slot];
  } else {
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, HID_NATIVE);
    fn = static_cast<const value*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
  }
  if (!fn) return 0;
  if (callNative(ctx, fn)) return 1;
  // No C++ object lives in this frame: the throw skips nothing. Without a
  // C file the error names the script's line that made the call.
  duk_error_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", duk_get_string(ctx, -1));
  return 0;
}

duk_ret_t nativeFinalizer(duk_context* ctx) {
  Core* core = coreOf(ctx);
  int slot = duk_get_magic(ctx, 0);
  if (slot >= 0 && static_cast<size_t>(slot) < core->slots.size()) {
    delete core->slots[slot];
    core->slots[slot] = nullptr;
    core->freeSlots.push_back(slot);
    duk_set_magic(ctx, 0, -1);
  } else if (duk_get_prop_string(ctx, 0, HID_NATIVE)) {
    delete static_cast<value*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_string(ctx, 0, HID_NATIVE);
  }
  return 0;
}

// --- errors -------------------------------------------------------------

duk_ret_t errorTextSafe(duk_context* ctx, void*) {
  // [err] -> [text]
  if (duk_is_error(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "lineNumber");
    duk_get_prop_string(ctx, -2, "fileName");
    duk_dup(ctx, -3);
    duk_to_string(ctx, -1);
    if (duk_is_number(ctx, -3) && duk_is_string(ctx, -2)) {
      duk_push_sprintf(ctx, "%s (%s:%d)", duk_get_string(ctx, -1), duk_get_string(ctx, -2),
                       duk_get_int(ctx, -3));
      duk_replace(ctx, -5); // [text, line, file, message]
      duk_pop_3(ctx);
    } else {
      duk_replace(ctx, -4); // [message, line, file]
      duk_pop_2(ctx);
    }
  } else {
    duk_to_string(ctx, -1);
  }
  return 1;
}

std::string errorText(duk_context* ctx, duk_idx_t idx) {
  duk_dup(ctx, idx);
  std::string out;
  if (duk_safe_call(ctx, errorTextSafe, nullptr, 1, 1) == DUK_EXEC_SUCCESS)
    out = duk_get_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
  else
    out = "script error";
  duk_pop(ctx);
  return out;
}

// --- script functions held by native values ------------------------------

void Core::releaseFunction(uint32_t id) {
  if (!onThread()) {
    Utils::LockGuard<Utils::Mutex> lock(releaseMutex);
    released.push_back(id);
    anyReleased.store(true, std::memory_order_release);
    return;
  }
  if (!ctx) return;
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, HID_FUNCS);
  duk_del_prop_index(ctx, -1, id);
  duk_pop_2(ctx);
}

void Core::drainReleased() {
  if (!anyReleased.load(std::memory_order_acquire)) return;
  std::vector<uint32_t> ids;
  {
    Utils::LockGuard<Utils::Mutex> lock(releaseMutex);
    ids.swap(released);
    anyReleased.store(false, std::memory_order_relaxed);
  }
  for (uint32_t id : ids)
    releaseFunction(id);
}

ScriptFnHandle::~ScriptFnHandle() {
  if (core) core->releaseFunction(id);
}

struct InvokeArgs {
  Conv* cv;
  const ScriptFnHandle* function;
};

duk_ret_t invokeSafe(duk_context* ctx, void* udata) {
  auto* a = static_cast<InvokeArgs*>(udata);
  pushHeld(ctx, *a->function);
  duk_push_undefined(ctx);
  pushValuesSafe(ctx, a->cv);
  duk_call_method(ctx, static_cast<duk_idx_t>(a->cv->argc));
  return 1;
}

value callStashed(Core& core, const ScriptFnHandle& fn, unsigned argc, const value* argv);

value ScriptCallable::operator()(unsigned argc, const value* argv) const {
  if (!handle || !handle->core) return value();
  Core& core = *handle->core;
  if (!core.ctx) return value();
  if (!core.onThread()) throw std::runtime_error("script function called off the VM's thread");
  return callStashed(core, *handle, argc, argv);
}

// Converts the result on top (popping it); errors in the conversion become
// runtime errors.
value takeTop(duk_context* ctx, Conv& cv) {
  // A primitive (most results) needs no protected call.
  value out;
  bool primitive;
  try {
    primitive = readPrimitive(ctx, -1, out);
  } catch (...) {
    duk_pop(ctx);
    throw;
  }
  if (primitive) {
    duk_pop(ctx);
    return out;
  }
  cv.stack.clear();
  int rc = duk_safe_call(ctx, readTopSafe, &cv, 1, 1);
  if (rc != DUK_EXEC_SUCCESS) {
    std::string text = errorText(ctx, -1);
    duk_pop(ctx);
    throw std::runtime_error(text);
  }
  duk_pop(ctx);
  if (!cv.stack.empty()) out = std::move(cv.stack.back());
  cv.stack.clear();
  return out;
}

// --- the VM -------------------------------------------------------------

void fatalHandler(void*, const char* msg) {
  std::fprintf(stderr, "script VM fatal error: %s\n", msg ? msg : "");
  std::abort();
}

duk_ret_t consoleLog(duk_context* ctx);

class DuktapeVM final : public ScriptVM {
public:
  explicit DuktapeVM(ScriptVMHost& host) : m_core(std::make_shared<Core>()) {
    m_core->host = &host;
    duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, m_core.get(), fatalHandler);
    if (!ctx) throw std::runtime_error("cannot create the script VM");
    m_core->ctx = ctx;
    duk_push_heap_stash(ctx);
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, HID_FUNCS);
    duk_get_global_string(ctx, "Date");
    duk_get_prop_string(ctx, -1, "prototype");
    duk_get_prop_string(ctx, -1, "getTime");
    duk_put_prop_string(ctx, -4, HID_GETTIME);
    duk_pop(ctx);
    duk_put_prop_string(ctx, -2, HID_DATE);
    duk_pop(ctx);
    // console.log/warn/error to the host's output.
    duk_push_object(ctx);
    static const char* names[] = {"log", "warn", "error"};
    for (int i = 0; i < 3; ++i) {
      duk_push_c_function(ctx, consoleLog, DUK_VARARGS);
      duk_set_magic(ctx, -1, i);
      duk_put_prop_string(ctx, -2, names[i]);
    }
    duk_put_global_string(ctx, "console");
  }

  ~DuktapeVM() override {
    duk_context* ctx = m_core->ctx;
    m_core->ctx = nullptr;
    duk_destroy_heap(ctx);
  }

  bool run(std::string_view source, const std::string& name) override {
    duk_context* ctx = enter();
    duk_push_lstring(ctx, name.data(), name.size());
    if (duk_pcompile_lstring_filename(ctx, 0, source.data(), source.size()) != 0 ||
        duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
      report(errorText(ctx, -1));
      duk_pop(ctx);
      return false;
    }
    duk_pop(ctx);
    return true;
  }

  bool evaluate(std::u16string_view text, value& result) override {
    result.clear();
    duk_context* ctx = enter();
    Conv cv = conv();
    if (isDottedName(text)) {
      std::string name;
      appendCesu8(name, text);
      trim(name);
      cv.name = name.data();
      cv.nameLength = name.size();
      if (duk_safe_call(ctx, resolveSafe, &cv, 0, 2) != DUK_EXEC_SUCCESS) {
        report(errorText(ctx, -1));
        duk_pop(ctx);
        return false;
      }
      duk_remove(ctx, -2);
      result = takeTop(ctx, cv);
      return true;
    }
    std::string source;
    appendCesu8(source, text);
    if (duk_peval_lstring(ctx, source.data(), source.size()) != 0) {
      report(errorText(ctx, -1));
      duk_pop(ctx);
      return false;
    }
    try {
      result = takeTop(ctx, cv);
    } catch (const std::runtime_error& e) {
      report(e.what());
      return false;
    }
    return true;
  }

  bool call(std::string_view dotted, unsigned argc, const value* argv, value& result) override {
    result.clear();
    duk_context* ctx = enter();
    Conv cv = conv();
    cv.name = dotted.data();
    cv.nameLength = dotted.size();
    cv.in = argv;
    cv.argc = argc;
    if (duk_safe_call(ctx, callByNameSafe, &cv, 0, 1) != DUK_EXEC_SUCCESS) {
      std::string text = errorText(ctx, -1);
      duk_pop(ctx);
      report(text);
      throw std::runtime_error(text);
    }
    duk_pop(ctx);
    if (!cv.found) return false;
    if (!cv.stack.empty()) result = std::move(cv.stack.back());
    return true;
  }

  void setGlobal(const std::string& name, const value& v) override {
    duk_context* ctx = enter();
    Conv cv = conv();
    cv.in = &v;
    cv.argc = 1;
    if (duk_safe_call(ctx, pushValuesSafe, &cv, 0, 1) != DUK_EXEC_SUCCESS) {
      report(errorText(ctx, -1));
      duk_pop(ctx);
      return;
    }
    duk_put_global_lstring(ctx, name.data(), name.size());
  }

  value getGlobal(const std::string& name) override {
    duk_context* ctx = enter();
    Conv cv = conv();
    duk_get_global_lstring(ctx, name.data(), name.size());
    try {
      return takeTop(ctx, cv);
    } catch (const std::runtime_error& e) {
      report(e.what());
      return value();
    }
  }

  void collect() override {
    duk_context* ctx = enter();
    duk_gc(ctx, 0);
    duk_gc(ctx, 0);
  }

private:
  duk_context* enter() {
    if (!m_core->onThread()) throw std::logic_error("script VM used off its thread");
    m_core->drainReleased();
    return m_core->ctx;
  }

  Conv conv() {
    Conv cv;
    cv.core = m_core.get();
    return cv;
  }

  void report(const std::string& text) { m_core->reportError(text); }

  static void trim(std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  }

  static bool isDottedName(std::u16string_view t) {
    size_t i = 0, n = t.size();
    auto space = [&](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (i < n && space(t[i]))
      ++i;
    while (n > i && space(t[n - 1]))
      --n;
    if (i == n) return false;
    bool start = true;
    for (; i < n; ++i) {
      char16_t c = t[i];
      bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
      bool digit = c >= u'0' && c <= u'9';
      if (c == u'.') {
        if (start) return false;
        start = true;
      } else if (letter || (digit && !start)) {
        start = false;
      } else {
        return false;
      }
    }
    return !start;
  }

  // Leaves [holder, value at the name] (undefined when a part is missing).
  static duk_ret_t resolveSafe(duk_context* ctx, void* udata) {
    Conv& cv = *static_cast<Conv*>(udata);
    duk_push_global_object(ctx);
    duk_push_undefined(ctx);
    duk_swap(ctx, -1, -2); // [undefined(holder), global(current)]
    const char* p = cv.name;
    const char* end = cv.name + cv.nameLength;
    while (p <= end) {
      const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(end - p)));
      const char* stop = dot ? dot : end;
      if (!duk_is_object(ctx, -1) && !duk_is_lightfunc(ctx, -1)) {
        duk_pop(ctx);
        duk_push_undefined(ctx);
        return 2;
      }
      duk_get_prop_lstring(ctx, -1, p, static_cast<duk_size_t>(stop - p));
      duk_remove(ctx, -3); // [current(holder), next]
      if (!dot) break;
      p = dot + 1;
    }
    return 2;
  }

  // Resolves the name, calls the function there with its holder as `this`
  // and reads the result into cv.stack; cv.found tells whether there was a
  // function.
  static duk_ret_t callByNameSafe(duk_context* ctx, void* udata) {
    Conv& cv = *static_cast<Conv*>(udata);
    resolveSafe(ctx, udata); // [holder, fn]
    if (!duk_is_callable(ctx, -1)) return 0;
    cv.found = 1;
    duk_swap(ctx, -1, -2);
    pushValuesSafe(ctx, &cv);
    duk_call_method(ctx, static_cast<duk_idx_t>(cv.argc));
    readValue(ctx, cv, duk_normalize_index(ctx, -1), 0);
    return 0;
  }

  std::shared_ptr<Core> m_core;
};

duk_ret_t consoleLog(duk_context* ctx) {
  Core* core = coreOf(ctx);
  duk_idx_t n = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < n; ++i)
    duk_safe_to_string(ctx, i);
  duk_push_string(ctx, " ");
  duk_insert(ctx, 0);
  duk_join(ctx, n);
  duk_size_t len = 0;
  const char* s = duk_get_lstring(ctx, -1, &len);
  if (core && core->host) {
    unsigned severity = static_cast<unsigned>(duk_get_current_magic(ctx));
    // The host runs C++ code: no longjmp may cross it, and it does not call
    // back into the VM.
    try {
      core->host->scriptOutput(severity, toU16(s, len));
    } catch (...) {
    }
  }
  return 0;
}

value callStashed(Core& core, const ScriptFnHandle& fn, unsigned argc, const value* argv) {
  duk_context* ctx = core.ctx;
  core.drainReleased();
  Conv cv;
  cv.core = &core;
  cv.in = argv;
  cv.argc = argc;
  InvokeArgs a{&cv, &fn};
  if (duk_safe_call(ctx, invokeSafe, &a, 0, 1) != DUK_EXEC_SUCCESS) {
    std::string text = errorText(ctx, -1);
    duk_pop(ctx);
    core.reportError(text);
    throw std::runtime_error(text);
  }
  // Reading the result runs script too (a getter may throw): its error is
  // reported as well, since the callers leave the reporting to the VM.
  try {
    return takeTop(ctx, cv);
  } catch (const std::runtime_error& e) {
    core.reportError(e.what());
    throw;
  }
}

} // namespace

std::unique_ptr<ScriptVM> createScriptVM(ScriptVMHost& host) {
  return std::make_unique<DuktapeVM>(host);
}

} // namespace engine
} // namespace sciter
