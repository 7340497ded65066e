#pragma once

// Streaming writers of compact JSON (no white space) into a caller's string,
// and JSON escaping. A writer must be closed (or destroyed) before its parent
// writes again.

#include <string>

namespace Utils {
class EString;
}

namespace JSON {

class Entry;
class ArrayWriter;

// Appends text with JSON escapes (no quotes are added): \b \t \n \f \r, \" and
// \\, \u00XX for other bytes below 0x20; every other byte as it is.
void appendEscapeString(std::string& out, const Utils::EString& text);

// Appends the compact JSON of a tree (members in name order); the result
// parses back to an equal tree.
void appendEntry(std::string& out, const Entry& entry);

class ObjectWriter {
public:
  // Appends '{'.
  explicit ObjectWriter(std::string& out);
  // An object as the next element of an array.
  explicit ObjectWriter(ArrayWriter& parent);
  // Closes when still open.
  ~ObjectWriter();

  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Appends '}' once.
  void close();

  // Appends "key": (with the comma before all but the first member); the
  // caller appends the value text itself.
  void addKey(const Utils::EString& key);
  // A member with a string value: "key":"value", both escaped.
  void addValue(const Utils::EString& key, const char* value);
  void addValue(const Utils::EString& key, const std::string& value);
  void addValue(const Utils::EString& key, const Utils::EString& value);

  std::string& out() { return *m_out; }

private:
  std::string* m_out;
  bool m_closed = false;
  bool m_first = true;
};

class ArrayWriter {
public:
  // An array as the value of `key` in an object: "key":[
  ArrayWriter(ObjectWriter& parent, const Utils::EString& key);
  // An array as the root or as a value whose key the caller has written.
  explicit ArrayWriter(std::string& out);
  // Closes when still open.
  ~ArrayWriter();

  ArrayWriter(const ArrayWriter&) = delete;
  ArrayWriter& operator=(const ArrayWriter&) = delete;

  // Appends ']' once.
  void close();

  // Starts the next element (a comma before all but the first); the caller
  // appends the element text itself.
  void nextElement();
  // A string element, escaped.
  void addValue(const Utils::EString& value);

  std::string& out() { return *m_out; }

private:
  friend class ObjectWriter;
  std::string* m_out;
  bool m_closed = false;
  bool m_first = true;
};

} // namespace JSON
