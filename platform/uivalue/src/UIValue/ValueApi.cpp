/*
 * Exposes sciter::value through flat functions that answer with result codes. A typical call
 * checks its pointers, then the value's kind where that matters, and only then hands the work to a
 * method of value. A refused call returns before it writes anything, so the caller's outputs keep
 * their old contents. Results of type value are assigned, not constructed, so raw storage must go
 * through ValueInit first. SAPI hands out the same functions as a table.
 */
#include "UIValue/Value.h"

#include <new>

using sciter::value;

namespace {
constexpr int Ok = sciter::ResultOk;
constexpr int Bad = sciter::ResultBadParameter;
constexpr int Incompatible = sciter::ResultIncompatible;
} // namespace

int ValueInit(value* v) {
  if (!v) return Bad;
  // Constructs in place and releases nothing. On a value that already holds shared data this would
  // lose its reference, so live values go through ValueClear.
  new (v) value();
  return Ok;
}

int ValueClear(value* v) {
  if (!v) return Bad;
  v->clear();
  return Ok;
}

int ValueCopy(value* dst, const value* src) {
  if (!dst || !src) return Bad;
  *dst = *src;
  return Ok;
}

int ValueIsolate(value* v) {
  if (!v) return Bad;
  *v = v->isolate();
  return Ok;
}

int ValueType(const value* v, uint32_t* kind, uint32_t* unit) {
  if (!v) return Bad;
  if (kind) *kind = v->kind();
  if (unit) *unit = v->unit();
  return Ok;
}

int ValueIntData(const value* v, int* out) {
  if (!v || !out) return Bad;
  // A bool passes too and reads as 1 or 0.
  if (!v->is_int() && !v->is_bool()) return Incompatible;
  *out = v->get(0);
  return Ok;
}

int ValueIntDataSet(value* v, int data, uint32_t kind, uint32_t unit) {
  if (!v) return Bad;
  switch (kind) {
  case sciter::KindInt:
    *v = value(data);
    break;
  // Any nonzero data is stored as true, so 5 reads back as 1.
  case sciter::KindBool:
    *v = value(data != 0);
    break;
  default:
    return Incompatible;
  }
  (void)unit;
  return Ok;
}

int ValueFloatData(const value* v, double* out) {
  if (!v || !out) return Bad;
  // Stricter than value::get(double): an int or bool is refused here, not widened.
  if (!v->is_float()) return Incompatible;
  *out = v->get(0.0);
  return Ok;
}

int ValueFloatDataSet(value* v, double data, uint32_t kind, uint32_t) {
  if (!v) return Bad;
  if (kind != sciter::KindFloat) return Incompatible;
  *v = value(data);
  return Ok;
}

int ValueInt64Data(const value* v, int64_t* out) {
  if (!v || !out) return Bad;
  if (!v->is_date()) return Incompatible;
  *out = v->get_date();
  return Ok;
}

int ValueInt64DataSet(value* v, int64_t data, uint32_t kind, uint32_t) {
  if (!v) return Bad;
  if (kind != sciter::KindDate) return Incompatible;
  *v = value::date(data);
  return Ok;
}

int ValueStringData(const value* v, const char16_t** chars, uint32_t* length) {
  if (!v || !chars) return Bad;
  if (!v->is_string()) return Incompatible;
  // The caller receives a pointer into the value's own text, not a copy, and must not free it or
  // use it after the text is released.
  std::u16string_view t = v->get_chars();
  *chars = t.data();
  if (length) *length = static_cast<uint32_t>(t.size());
  return Ok;
}

int ValueStringDataSet(value* v, const char16_t* chars, uint32_t length, uint32_t unit) {
  // Null chars with length 0 make an empty string; null with a nonzero length is refused.
  if (!v || (!chars && length)) return Bad;
  *v = value::string(chars ? chars : u"", length, unit);
  return Ok;
}

int ValueBinaryData(const value* v, const uint8_t** bytes, uint32_t* length) {
  if (!v || !bytes) return Bad;
  if (!v->is_bytes()) return Incompatible;
  auto b = v->get_bytes();
  *bytes = b.first;
  if (length) *length = static_cast<uint32_t>(b.second);
  return Ok;
}

int ValueBinaryDataSet(value* v, const uint8_t* bytes, uint32_t length, uint32_t kind, uint32_t) {
  if (!v || (!bytes && length)) return Bad;
  if (kind != sciter::KindBytes) return Incompatible;
  *v = value::bytes(bytes, length);
  return Ok;
}

int ValueElementsCount(const value* v, int* count) {
  if (!v || !count) return Bad;
  *count = static_cast<int>(v->length());
  return Ok;
}

int ValueNthElementValue(const value* v, int n, value* out) {
  // An index past the end is no error: out becomes undefined and the call returns Ok.
  if (!v || !out || n < 0) return Bad;
  *out = v->get_item(static_cast<size_t>(n));
  return Ok;
}

int ValueNthElementValueSet(value* v, int n, const value* val) {
  if (!v || !val || n < 0) return Bad;
  // Only an undefined value turns into an array. Setting n = 2 on it gives three elements, the
  // first two undefined; a map or an int is Incompatible.
  if (v->is_undefined()) *v = value::make_array();
  return v->set_item(static_cast<size_t>(n), *val) ? Ok : Incompatible;
}

int ValueNthElementKey(const value* v, int n, value* out) {
  if (!v || !out || n < 0) return Bad;
  if (!v->has_keys()) return Incompatible;
  *out = v->key(static_cast<size_t>(n));
  return Ok;
}

int ValueEnumElements(const value* v, ValueEnumCallback callback, void* param) {
  if (!v || !callback) return Bad;
  if (!v->has_keys() && !v->is_array()) return Incompatible;
  // A false return from the callback ends the walk early, yet the result is still Ok. Copy the key
  // or value to keep it beyond the callback.
  v->each([&](const value& k, const value& val) { return callback(param, &k, &val); });
  return Ok;
}

int ValueGetValueOfKey(const value* v, const value* key, value* out) {
  if (!v || !key || !out) return Bad;
  *out = v->get_item(*key);
  return Ok;
}

int ValueSetValueToKey(value* v, const value* key, const value* val) {
  if (!v || !key || !val) return Bad;
  value k = *key, item = *val; // either may live inside *v
  v->set_item(k, item);
  return Ok;
}

int ValueCompare(const value* a, const value* b) {
  if (!a || !b) return Bad;
  // Equal gives -1 and different gives 0, which is also Ok, so a test for Ok means "not equal".
  return a->equals(*b) ? sciter::ResultTrue : Ok;
}

uint32_t ValueFromString(value* v, const char16_t* text, uint32_t length, uint32_t how) {
  if (!v) return length;
  if (!text) length = 0;
  if (how == sciter::ConvertSimple) {
    *v = value::string(text ? text : u"", length);
    return 0;
  }
  *v = sciter::parse_json_literal(text, length, sciter::maxParseDepth());
  // Parsing is all or nothing: a 7-character text that yields undefined returns 7, however far the
  // reader got.
  return v->is_undefined() ? length : 0;
}

int ValueToString(value* v, uint32_t how) {
  if (!v) return Bad;
  // Unknown modes are refused here, whereas ValueFromString parses for every mode but
  // ConvertSimple. The text replaces the value as a plain string, so a symbol loses its unit.
  if (how != sciter::ConvertSimple && how != sciter::ConvertJsonLiteral) return Bad;
  *v = value(v->to_string(how));
  return Ok;
}

int ValueInvoke(const value* function, const value* self, uint32_t argc, const value* argv,
                value* result, const char16_t* url) {
  (void)self;
  (void)url;
  if (!function || !result || (argc && !argv)) return Bad;
  if (!function->is_function()) return Incompatible;
  *result = function->call(argc, argv);
  return Ok;
}

const ValueAPI* SAPI() {
  // Entries are matched to the ValueAPI fields by position, so both orders must change together.
  // Some neighbours, such as ValueInit and ValueClear, share a type, and the compiler would accept
  // them swapped.
  static const ValueAPI api = {
      ValueInit,
      ValueClear,
      ValueCopy,
      ValueIsolate,
      ValueType,
      ValueIntData,
      ValueIntDataSet,
      ValueFloatData,
      ValueFloatDataSet,
      ValueInt64Data,
      ValueInt64DataSet,
      ValueStringData,
      ValueStringDataSet,
      ValueBinaryData,
      ValueBinaryDataSet,
      ValueElementsCount,
      ValueNthElementValue,
      ValueNthElementValueSet,
      ValueNthElementKey,
      ValueEnumElements,
      ValueGetValueOfKey,
      ValueSetValueToKey,
      ValueCompare,
      ValueFromString,
      ValueToString,
      ValueInvoke,
  };
  return &api;
}
