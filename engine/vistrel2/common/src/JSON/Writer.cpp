/*
 * Builds compact JSON straight into a caller's string, in two ways. The object and array writers
 * share that string by pointer, and each keeps its own first-member flag to place commas and its
 * own closed flag to end once, so nested writers must finish innermost first. appendEntry instead
 * walks a finished tree. Both send keys and strings through appendEscapeString and put the quotes
 * around them.
 */
#include "JSON/Writer.h"

#include "Utils/EString.h"
#include "JSON/Entry.h"

#include <cstring>
#include <vector>

namespace JSON {

void appendEscapeString(std::string& out, const Utils::EString& text) {
  static const char hex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* end = p + text.length();
  const char* run = p;
  for (; p != end; ++p) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, pass for
    // control characters and index hex out of range.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // run marks the first byte not yet copied, so plain stretches go out in one append. For a"b
    // the quote at index 1 flushes a and moves run to 2; the append after the loop adds b.
    out.append(run, static_cast<size_t>(p - run));
    run = p + 1;
    switch (c) {
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default: {
      char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(u, sizeof u);
    }
    }
  }
  out.append(run, static_cast<size_t>(end - run));
}

// ---- ObjectWriter ----

ObjectWriter::ObjectWriter(std::string& out) : m_out(&out) {
  *m_out += '{';
}

ObjectWriter::ObjectWriter(ArrayWriter& parent) : m_out(parent.m_out) {
  // The parent's comma has to come before the brace: a second object in the array starts with ,{
  // this way.
  parent.nextElement();
  *m_out += '{';
}

ObjectWriter::~ObjectWriter() {
  close();
}

void ObjectWriter::close() {
  if (m_closed) return;
  m_closed = true;
  *m_out += '}';
}

void ObjectWriter::addKey(const Utils::EString& key) {
  if (m_first) {
    m_first = false;
    *m_out += '"';
  } else {
    m_out->append(",\"", 2);
  }
  appendEscapeString(*m_out, key);
  m_out->append("\":", 2);
}

void ObjectWriter::addValue(const Utils::EString& key, const Utils::EString& value) {
  addKey(key);
  *m_out += '"';
  appendEscapeString(*m_out, value);
  *m_out += '"';
}

void ObjectWriter::addValue(const Utils::EString& key, const char* value) {
  addValue(key, Utils::EString(value));
}

void ObjectWriter::addValue(const Utils::EString& key, const std::string& value) {
  addValue(key, Utils::EString(value));
}

// ---- ArrayWriter ----

ArrayWriter::ArrayWriter(ObjectWriter& parent, const Utils::EString& key) : m_out(&parent.out()) {
  parent.addKey(key);
  *m_out += '[';
}

ArrayWriter::ArrayWriter(std::string& out) : m_out(&out) {
  *m_out += '[';
}

ArrayWriter::~ArrayWriter() {
  close();
}

void ArrayWriter::close() {
  if (m_closed) return;
  m_closed = true;
  *m_out += ']';
}

void ArrayWriter::nextElement() {
  if (m_first)
    m_first = false;
  else
    *m_out += ',';
}

void ArrayWriter::addValue(const Utils::EString& value) {
  nextElement();
  *m_out += '"';
  appendEscapeString(*m_out, value);
  *m_out += '"';
}

// ---- Trees ----

namespace {

// Values as written; a string escaped and quoted.
void appendValue(std::string& out, const Entry& entry) {
  const Value& v = static_cast<const Value&>(entry);
  if (entry.type == EntryString) {
    out += '"';
    appendEscapeString(out, v.text.view());
    out += '"';
  } else {
    // Numbers, true, false, null and bare words as written.
    out.append(v.text.data(), v.text.size());
  }
}

bool isContainer(const Entry& e) {
  return e.type == EntryObject || e.type == EntryArray;
}

} // namespace

// Without recursion: open containers are kept on a list of their own, so a
// tree of any depth is written with the same stack.
void appendEntry(std::string& out, const Entry& entry) {
  if (!isContainer(entry)) {
    appendValue(out, entry);
    return;
  }
  // next is the index of the child to write when the loop returns to this container; above 0 it
  // also means a comma is due.
  struct Open {
    const Entry* container;
    size_t next;
  };
  std::vector<Open> open;
  auto start = [&](const Entry& e) {
    out += e.type == EntryObject ? '{' : '[';
    open.push_back(Open{&e, 0});
  };
  start(entry);
  while (!open.empty()) {
    Open& top = open.back();
    const Entry* child = nullptr;
    if (top.container->type == EntryObject) {
      const Object& o = *static_cast<const Object*>(top.container);
      if (top.next < o.size()) {
        const Object::Member& m = o.members()[top.next];
        out.append(top.next ? ",\"" : "\"", top.next ? 2 : 1);
        appendEscapeString(out, m.name());
        out.append("\":", 2);
        child = m.entry;
      }
    } else {
      const Array& a = *static_cast<const Array*>(top.container);
      if (top.next < a.size()) {
        if (top.next) out += ',';
        child = a[top.next];
      }
    }
    // No child means next has reached the size. An empty container gets here on its first pass and
    // comes out as {} or [].
    if (!child) {
      out += top.container->type == EntryObject ? '}' : ']';
      open.pop_back();
      continue;
    }
    // Advanced before start(), whose push_back may reallocate the list and leave top dangling;
    // once the child is closed, the parent goes on with its next member.
    ++top.next;
    if (isContainer(*child))
      start(*child); // may move `top`
    else
      appendValue(out, *child);
  }
}

} // namespace JSON
