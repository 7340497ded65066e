#pragma once

// The work of the JSON fuzz target, shared with the test that replays its
// seed corpus. jsonFuzzOne() parses the input several ways and returns false
// when an invariant broke; crashes, leaks and out-of-bounds reads are left to
// the sanitizers.

#include "Exception/Exception.h"
#include "JSON/Entry.h"
#include "JSON/Parser.h"
#include "JSON/Writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vxfuzz {

// Counts events with the default depth counting of the base listener.
class JsonCounter : public JSON::Parser::Listener {
public:
  explicit JsonCounter(int& alive) : m_alive(alive) { ++m_alive; }
  ~JsonCounter() override { --m_alive; }
  void jsonOnValue(const Utils::EString& value, JSON::EntryType type,
                   const Utils::EString* name) override {
    bytes += value.length() + (name ? name->length() : 0) + type;
  }
  // Every third container gets a listener of its own.
  JSON::Parser::Listener* jsonOnObject(const Utils::EString* name) override {
    if (++containers % 3 == 0) return new JsonCounter(m_alive);
    return Listener::jsonOnObject(name);
  }
  JSON::Parser::Listener* jsonOnArray(const Utils::EString* name) override {
    if (++containers % 3 == 0) return new JsonCounter(m_alive);
    return Listener::jsonOnArray(name);
  }

  size_t bytes = 0;
  unsigned containers = 0;

private:
  int& m_alive;
};

struct JsonRun {
  bool threw = false;
  bool result = false;
  std::string error;
};

template <class Fn> JsonRun jsonRun(Fn&& fn) {
  JsonRun r;
  try {
    r.result = fn();
  } catch (const Exception& e) {
    r.threw = true;
    r.error = e.what();
  }
  return r;
}

inline void jsonTouchGetters(const JSON::Object& o) {
  for (const auto& m : o) {
    const std::string k = m.nameStr();
    o.entry(k);
    o.value(k);
    o.object(k);
    o.array(k);
    o.string(k, "d");
    o.boolean(k, true);
    o.u32(k, 1);
    o.u64(k, 1);
    o.i32(k, 1);
  }
}

inline bool jsonSame(const JsonRun& a, const JsonRun& b) {
  return a.threw == b.threw && a.result == b.result && a.error == b.error;
}

inline bool jsonFuzzOne(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return true;
  Utils::EString text(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));

  int alive = 0;
  JsonRun events = jsonRun([&] {
    JSON::SimpleParser p(new JsonCounter(alive));
    return p.parse(text);
  });
  // Every listener was released, after an error too.
  if (alive != 0) return false;

  // The outcome does not depend on the listeners.
  JSON::Object object;
  JsonRun asObject = jsonRun([&] { return object.parse(text); });
  JSON::Array array;
  JsonRun asArray = jsonRun([&] { return array.parse(text); });
  if (!jsonSame(events, asObject) || !jsonSame(events, asArray)) return false;
  if (events.threw) {
    // Whatever was read before the error is still a sound tree.
    std::string partial;
    JSON::appendEntry(partial, object);
    JSON::appendEntry(partial, array);
    return true;
  }

  // The writer's output parses back to the same tree.
  jsonTouchGetters(object);
  for (const JSON::Entry* root :
       {static_cast<const JSON::Entry*>(&object), static_cast<const JSON::Entry*>(&array)}) {
    std::string first;
    JSON::appendEntry(first, *root);
    std::unique_ptr<JSON::Entry> again(root->type == JSON::EntryArray
                                           ? static_cast<JSON::Entry*>(new JSON::Array)
                                           : new JSON::Object);
    JsonRun re = jsonRun([&] { return again->parse(Utils::EString(first)); });
    if (re.threw || !re.result) return false;
    std::string second;
    JSON::appendEntry(second, *again);
    if (first != second) return false;
  }
  return true;
}

} // namespace vxfuzz
