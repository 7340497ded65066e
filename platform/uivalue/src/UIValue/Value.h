#pragma once

// The UI engine's value: what native code and the UI scripts exchange.
//
// Kinds: undefined, null, bool, integer, float, string (unit 0) and symbol
// (a string with unit 0xFFFF), date, bytes, array, map, script object (a map
// by another name), native function. Strings and bytes are immutable and
// shared; arrays, maps, objects and functions are reference values: a copy
// shares them, isolate() separates. Reference counts are atomic, so a value
// may be copied on one thread and released on another; the data inside an
// array or map is not guarded.
//
// Rules that the callers rely on and that are fixed here:
// - integers are 32-bit; a whole number outside that range reads as float;
// - a float read from text is bit-equal to the float the text was written
//   from (shortest round-trip form, always with a '.' or an exponent);
// - bool is its own kind, yet the integer reading (ValueIntData) accepts both;
// - dates are 64-bit counts of 100 ns ticks since 1601-01-01 UTC;
// - a map keeps its keys in insertion order (numeric-looking keys too); a
//   string key and a symbol key with the same text are the same key;
// - storing undefined under a key removes the key; storing a key into a value
//   that is not a map (or object) first makes it a new empty map;
// - the JSON-literal writer escapes control characters, quotes, backslashes
//   and unpaired surrogates, writes dates as ISO-8601 UTC strings, and writes
//   functions, bytes, objects and non-finite floats as null;
// - a reference cycle (a map holding itself) is written as null where it
//   closes and is never freed.
//
// Where the members are defined:
//   Value.cpp        kinds, construction, access, arrays, maps, functions
//   JsonLiteral.cpp  the JSON-literal reader and writer (to_string)

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace sciter {

class value;

// Kind codes (the integer code 3 is fixed: ValueIntDataSet(v, n, 3)).
enum ValueKind : uint32_t {
  KindUndefined = 0,
  KindNull = 1,
  KindBool = 2,
  KindInt = 3,
  KindFloat = 4,
  KindString = 5,
  KindDate = 6,
  KindBytes = 7,
  KindArray = 8,
  KindMap = 9,
  KindObject = 10,
  KindFunction = 11,
};

// String units: a plain string or a symbol.
enum : uint32_t { UnitString = 0, UnitSymbol = 0xFFFF };

// Results of the value operations.
enum ValueResult : int {
  ResultTrue = -1,
  ResultOk = 0,
  ResultBadParameter = 1,
  ResultIncompatible = 2
};

// Text conversions: the simple text of a value, or its JSON-literal text.
enum ValueConversion : uint32_t { ConvertSimple = 0, ConvertJsonLiteral = 1 };

// A native function: receives the argument count and array, returns a value.
using native_function = std::function<value(unsigned argc, const value* argv)>;

namespace detail {
struct Node;
}

class value {
public:
  value() noexcept = default;
  ~value() { release(); }
  value(const value& o) noexcept;
  value(value&& o) noexcept : m_kind(o.m_kind), m_unit(o.m_unit), m_data(o.m_data) { o.reset(); }
  value& operator=(const value& o) noexcept;
  value& operator=(value&& o) noexcept;

  value(bool b) noexcept : m_kind(KindBool), m_data(b ? 1 : 0) {}
  value(int i) noexcept : m_kind(KindInt), m_data(static_cast<uint32_t>(i)) {}
  value(double f) noexcept;
  // UTF-16 text: a plain string (unit 0).
  value(const std::u16string& text);
  value(const char16_t* text);
  // UTF-8 text: a symbol (unit 0xFFFF), as the engine's helpers make it.
  value(const std::string& utf8);
  value(const char* utf8);

  static value null();
  static value string(const char16_t* text, size_t length, uint32_t unit = UnitString);
  static value symbol(const std::u16string& text) {
    return string(text.data(), text.size(), UnitSymbol);
  }
  static value date(int64_t ticks1601);
  static value bytes(const uint8_t* data, size_t length);
  static value make_array(size_t length = 0); // `length` undefined elements
  static value make_map();
  // An empty map with room for `room` entries (one allocation up to there).
  static value make_map(size_t room);
  static value make_object();
  static value make_function(native_function fn);

  uint32_t kind() const { return m_kind; }
  uint32_t unit() const { return m_unit; }
  bool is_undefined() const { return m_kind == KindUndefined; }
  bool is_null() const { return m_kind == KindNull; }
  bool is_bool() const { return m_kind == KindBool; }
  bool is_int() const { return m_kind == KindInt; }
  bool is_float() const { return m_kind == KindFloat; }
  bool is_string() const { return m_kind == KindString; }
  bool is_symbol() const { return m_kind == KindString && m_unit == UnitSymbol; }
  bool is_date() const { return m_kind == KindDate; }
  bool is_bytes() const { return m_kind == KindBytes; }
  bool is_array() const { return m_kind == KindArray; }
  bool is_map() const { return m_kind == KindMap; }
  bool is_object() const { return m_kind == KindObject; }
  bool is_function() const { return m_kind == KindFunction; }
  // Maps and script objects hold keys.
  bool has_keys() const { return m_kind == KindMap || m_kind == KindObject; }

  // Readings with a default: the integer content of an int or bool; the
  // float content of a float (an int or bool widens); "other than 0" of an
  // int or bool.
  int get(int def) const;
  double get(double def) const;
  bool get(bool def) const;
  int64_t get_date() const { return is_date() ? static_cast<int64_t>(m_data) : 0; }
  // String or symbol text; empty for other kinds.
  std::u16string_view get_chars() const;
  // Bytes; empty for other kinds.
  std::pair<const uint8_t*, size_t> get_bytes() const;

  // Elements of an array, entries of a map (0 for other kinds).
  size_t length() const;
  // Array element i, or the value of a map's i-th entry; undefined when out
  // of range.
  value get_item(size_t index) const;
  value get_item(int index) const {
    return index < 0 ? value() : get_item(static_cast<size_t>(index));
  }
  // The i-th key of a map; undefined otherwise.
  value key(size_t index) const;
  // The value of a map's key; undefined when absent or when this is no map.
  value get_item(const value& key) const;
  value get_item(const char* key) const { return get_item(value(key)); }
  value get_item(const std::u16string& key) const { return get_item(value(key)); }
  value get_item(const char16_t* key) const { return get_item(value(key)); }
  // Stores under a key (undefined removes it); a non-map becomes a map first.
  void set_item(const value& key, const value& v);
  void set_item(const char* key, const value& v) { set_item(value(key), v); }
  void set_item(const std::u16string& key, const value& v) { set_item(value(key), v); }
  void set_item(const char16_t* key, const value& v) { set_item(value(key), v); }
  // Replaces array element i (growing the array with undefined); false when
  // this is no array.
  bool set_item(size_t index, const value& v);
  // Appends to an array; a non-array becomes an empty array first.
  void append(const value& v);
  // Calls fn(key, value) for each map entry in order, or (index, element) for
  // each array element; stops when fn returns false.
  void each(const std::function<bool(const value& key, const value& val)>& fn) const;

  // A deep copy of plain values: arrays and maps below are new, and script
  // objects become maps; strings, bytes and functions are shared (they are
  // immutable). Shared parts stay shared and cycles stay cycles.
  value isolate() const;

  // Calls a native function; undefined for other kinds.
  value call(unsigned argc = 0, const value* argv = nullptr) const;

  // The simple text (ConvertSimple) or the JSON-literal text.
  std::u16string to_string(uint32_t how = ConvertSimple) const;

  // Same kind and content; arrays and maps element by element (maps in
  // order); strings by text and unit; floats bit by bit.
  bool equals(const value& o) const;
  bool operator==(const value& o) const { return equals(o); }
  bool operator!=(const value& o) const { return !equals(o); }

  void clear() noexcept {
    release();
    reset();
  }

  // Raw access for the value operations below.
  uint64_t raw_data() const { return m_data; }
  detail::Node* node() const;
  void assign_raw(uint32_t kind, uint32_t unit, uint64_t data) noexcept;

private:
  void release() noexcept;
  void reset() noexcept { m_kind = KindUndefined, m_unit = 0, m_data = 0; }
  bool holds_node() const { return m_kind >= KindString && m_kind != KindDate; }

  uint32_t m_kind = KindUndefined;
  uint32_t m_unit = 0;
  uint64_t m_data = 0;
};

// The process-wide nesting bound of the JSON-literal reader (512 by default,
// as deep as the SDK's JSON reader goes): deeper text reads as undefined.
void setMaxParseDepth(unsigned depth);
unsigned maxParseDepth();

// Parses JSON-literal text; undefined when it does not parse or nests deeper
// than maxDepth.
value parse_json_literal(const char16_t* text, size_t length, unsigned maxDepth);
inline value parse_json_literal(const std::u16string& text) {
  return parse_json_literal(text.data(), text.size(), maxParseDepth());
}
// Appends the JSON-literal text of v.
void write_json_literal(std::u16string& out, const value& v);

} // namespace sciter

// The engine's value operations, the flat interface its callers use. Every
// pointer may be null (ResultBadParameter).
using ValueEnumCallback = bool (*)(void* param, const sciter::value* key, const sciter::value* val);

// Makes raw storage an undefined value without releasing anything.
int ValueInit(sciter::value* v);
int ValueClear(sciter::value* v);
int ValueCopy(sciter::value* dst, const sciter::value* src);
int ValueIsolate(sciter::value* v);
int ValueType(const sciter::value* v, uint32_t* kind, uint32_t* unit);
// Succeeds for integers and booleans.
int ValueIntData(const sciter::value* v, int* out);
int ValueIntDataSet(sciter::value* v, int data, uint32_t kind, uint32_t unit);
int ValueFloatData(const sciter::value* v, double* out);
int ValueFloatDataSet(sciter::value* v, double data, uint32_t kind, uint32_t unit);
// Dates: ticks since 1601.
int ValueInt64Data(const sciter::value* v, int64_t* out);
int ValueInt64DataSet(sciter::value* v, int64_t data, uint32_t kind, uint32_t unit);
int ValueStringData(const sciter::value* v, const char16_t** chars, uint32_t* length);
int ValueStringDataSet(sciter::value* v, const char16_t* chars, uint32_t length, uint32_t unit);
int ValueBinaryData(const sciter::value* v, const uint8_t** bytes, uint32_t* length);
int ValueBinaryDataSet(sciter::value* v, const uint8_t* bytes, uint32_t length, uint32_t kind,
                       uint32_t unit);
int ValueElementsCount(const sciter::value* v, int* count);
int ValueNthElementValue(const sciter::value* v, int n, sciter::value* out);
int ValueNthElementValueSet(sciter::value* v, int n, const sciter::value* val);
int ValueNthElementKey(const sciter::value* v, int n, sciter::value* out);
int ValueEnumElements(const sciter::value* v, ValueEnumCallback callback, void* param);
int ValueGetValueOfKey(const sciter::value* v, const sciter::value* key, sciter::value* out);
int ValueSetValueToKey(sciter::value* v, const sciter::value* key, const sciter::value* val);
// ResultTrue when equal, ResultOk when not.
int ValueCompare(const sciter::value* a, const sciter::value* b);
// Text to value: mode ConvertSimple makes a string of the text, mode
// ConvertJsonLiteral parses it (undefined when it does not parse). Returns
// the number of characters left unread: 0 when the whole text was read.
uint32_t ValueFromString(sciter::value* v, const char16_t* text, uint32_t length, uint32_t how);
// Replaces the value by its text in the given mode.
int ValueToString(sciter::value* v, uint32_t how);
int ValueInvoke(const sciter::value* function, const sciter::value* self, uint32_t argc,
                const sciter::value* argv, sciter::value* result, const char16_t* url);

// The value operations as one table, for code that calls them through the
// engine's API object.
struct ValueAPI {
  decltype(&::ValueInit) ValueInit;
  decltype(&::ValueClear) ValueClear;
  decltype(&::ValueCopy) ValueCopy;
  decltype(&::ValueIsolate) ValueIsolate;
  decltype(&::ValueType) ValueType;
  decltype(&::ValueIntData) ValueIntData;
  decltype(&::ValueIntDataSet) ValueIntDataSet;
  decltype(&::ValueFloatData) ValueFloatData;
  decltype(&::ValueFloatDataSet) ValueFloatDataSet;
  decltype(&::ValueInt64Data) ValueInt64Data;
  decltype(&::ValueInt64DataSet) ValueInt64DataSet;
  decltype(&::ValueStringData) ValueStringData;
  decltype(&::ValueStringDataSet) ValueStringDataSet;
  decltype(&::ValueBinaryData) ValueBinaryData;
  decltype(&::ValueBinaryDataSet) ValueBinaryDataSet;
  decltype(&::ValueElementsCount) ValueElementsCount;
  decltype(&::ValueNthElementValue) ValueNthElementValue;
  decltype(&::ValueNthElementValueSet) ValueNthElementValueSet;
  decltype(&::ValueNthElementKey) ValueNthElementKey;
  decltype(&::ValueEnumElements) ValueEnumElements;
  decltype(&::ValueGetValueOfKey) ValueGetValueOfKey;
  decltype(&::ValueSetValueToKey) ValueSetValueToKey;
  decltype(&::ValueCompare) ValueCompare;
  decltype(&::ValueFromString) ValueFromString;
  decltype(&::ValueToString) ValueToString;
  decltype(&::ValueInvoke) ValueInvoke;
};
const ValueAPI* SAPI();
