#pragma once

// The SDK's event-driven JSON reader. The root must be an object or an array.
// Lenient where the service's data need it (bare-word keys and values), strict
// elsewhere (no trailing commas, no exponents, one root container). Errors
// throw Exception with a text that starts with "JSON error:".

#include "Utils/EString.h"

#include <cstring>
#include <string>
#include <vector>

namespace JSON {

enum EntryType : unsigned {
  EntryString = 1,
  EntryNumber = 2,
  EntryBoolean = 3, // the words true and false
  EntryNull = 4,
  EntryObject = 5,
  EntryArray = 6,
  EntryWord = 7, // any other bare word
};

class Parser {
public:
  // A text handed to listeners: a view into the input, or into its own string
  // when escapes had to be decoded.
  class StrBuf : public Utils::EString {
  public:
    void view(const char* p, unsigned n) { set(p, n); }
    void viewOwn() { set(own.data(), static_cast<unsigned>(own.size())); }
    std::string own;
  };

  // Receives the events of the containers it stands for. `name` is null for
  // array elements. Texts are valid only during the call.
  class Listener {
  public:
    Listener() : depth(1) {}
    virtual ~Listener() = default;
    // Called when the parser lets go of the listener; deletes it by default.
    virtual void jsonDestroyListener();
    virtual void jsonOnValue(const Utils::EString& value, EntryType type,
                             const Utils::EString* name);
    // A non-null result is pushed and receives the container's contents; null
    // keeps this listener in charge (the default counts the depth).
    virtual Listener* jsonOnObject(const Utils::EString* name);
    virtual Listener* jsonOnArray(const Utils::EString* name);
    // True when the listener's own container has closed (it is then popped).
    virtual bool jsonOnEntryClosed();

    // Open containers of this listener, 1 for its own.
    int depth;
  };

  explicit Parser(Listener* root);
  // Lets go of every listener still stacked (after an error).
  virtual ~Parser();

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void onValue(EntryType type, bool inArray);
  void onObject(bool inArray);
  void onArray(bool inArray);
  void onEntryClosed();
  // 4 for "null", 3 for "true" or "false", 7 otherwise.
  EntryType detectEntryType() const;

protected:
  Listener* top() const;

  StrBuf m_name;
  StrBuf m_value;
  std::vector<Listener*> m_listeners;
};

// Compared at fixed lengths, so that no call is needed.
inline EntryType Parser::detectEntryType() const {
  const char* p = m_value.data();
  unsigned n = m_value.length();
  if (n == 4 && std::memcmp(p, "null", 4) == 0) return EntryNull;
  if ((n == 4 && std::memcmp(p, "true", 4) == 0) || (n == 5 && std::memcmp(p, "false", 5) == 0))
    return EntryBoolean;
  return EntryWord;
}

class Entry;

class SimpleParser : public Parser {
public:
  // Containers nested deeper than this fail the document: the input comes
  // from servers, and each level costs memory.
  static constexpr unsigned DefaultMaxDepth = 512;

  explicit SimpleParser(Listener* root);
  ~SimpleParser() override;

  // False for empty or white-space-only text (no events); true after a
  // complete document. Errors throw Exception.
  bool parse(const Utils::EString& text);

  void setMaxDepth(unsigned depth) { m_maxDepth = depth ? depth : 1; }
  unsigned maxDepth() const { return m_maxDepth; }

private:
  // Trees are built through run() with a sink of their own, so that their
  // events skip the listener dispatch.
  friend class Entry;

  // The reader: reports the document's events to `sink` (see
  // SimpleParserRun.h). parse() runs it with the listener dispatch.
  template <class Sink> bool run(const Utils::EString& text, Sink& sink);

  void skipBlanks();
  // A string after its opening quote: a view into the input, or decoded
  // into the buffer's own string from its first backslash on.
  void loadString(StrBuf& buf);
  // The rest of a string from p, its first backslash.
  void loadEscapedString(StrBuf& buf, const char* p);
  void loadUnicodeChar(std::string& out);
  unsigned loadHex4();
  void loadNumber(const char* first);
  void loadWord(StrBuf& buf, const char* first);
  [[noreturn]] void incomplete() const;
  [[noreturn]] void badChar(const char* at, char expected = 0) const;

  const char* m_cur = nullptr;
  const char* m_end = nullptr;
  const char* m_begin = nullptr;
  unsigned m_total = 0;
  unsigned m_maxDepth = DefaultMaxDepth;
  // Kinds of the open containers ('{' or '['), the root first.
  std::vector<char> m_open;
};

} // namespace JSON
