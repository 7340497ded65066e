#pragma once

#include "XML/AttributesStorage.h"
#include "XML/StreemPosition.h"

#include <string>

namespace XML {

// A handler of the parser's stack. The handler on top receives each start
// tag, end tag and character of text; from startTag it may return a nested
// handler, which takes over that element's sub-tree (it sees the element's
// own start tag through onFirstTag) and is popped when its endTag returns
// true.
class Listener {
public:
  Listener();
  virtual ~Listener();

  // Appends to text(); character data arrives undecoded.
  virtual void addChar(char c);
  virtual void onFirstTag(std::string& name, AttributesStorage& attrs);
  // Null keeps the tag with this handler.
  virtual Listener* startTag(std::string& name, AttributesStorage& attrs) = 0;
  // True pops this handler (and calls destroyXMLListener).
  virtual bool endTag(std::string& name) = 0;
  // True: the handler returned by startTag replaces this one instead of
  // stacking above it.
  virtual bool isReplace();
  // Called when the stack lets go of the handler; deletes it by default.
  virtual void destroyXMLListener();

  // Character data collected by addChar (never cleared by the base).
  std::string& text() { return m_text; }
  const std::string& text() const { return m_text; }
  // The parser's position at the last tag reported while this was on top.
  const StreemPosition& position() const { return m_position; }
  void setPosition(const StreemPosition& pos) { m_position = pos; }

protected:
  std::string m_text;
  StreemPosition m_position;
};

// Swallows one element with everything inside it, counting nested tags.
class SkipTag : public Listener {
public:
  SkipTag(bool autoDelete, int depth);
  // A self-deleting skipper for the element just opened (depth 1).
  explicit SkipTag(const std::string& name);
  ~SkipTag() override;

  void addChar(char c) override;
  Listener* startTag(std::string& name, AttributesStorage& attrs) override;
  bool endTag(std::string& name) override;
  // Deletes the skipper when autoDelete is set, else rearms it (depth 1).
  void destroyXMLListener() override;

  int depth;
  bool autoDelete;
};

// Stands for one expected element whose child elements are all skipped with a
// log line ("Skip tag '<child>' in '<name>'" or the given format with the
// child's name).
class SkipOneTag : public Listener {
public:
  SkipOneTag(const std::string& name, const char* format, unsigned level);
  ~SkipOneTag() override;

  Listener* startTag(std::string& tag, AttributesStorage& attrs) override;
  bool endTag(std::string& tag) override;
  void destroyXMLListener() override;

  std::string name;
  std::string format;
  unsigned level;
  bool autoDelete;
};

} // namespace XML
