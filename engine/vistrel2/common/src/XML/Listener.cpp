/*
 * Supplies the default behaviour of parser handlers and two handlers that ignore content. SkipTag
 * swallows a sub-tree by counting depth up at start tags and down at end tags. SkipOneTag stays on
 * the stack for its own element and gives each child to a new SkipTag.
 */
#include "XML/Listener.h"

#include "Log/Log.h"

namespace XML {

Listener::Listener() = default;
Listener::~Listener() = default;

void Listener::addChar(char c) {
  m_text += c;
}

void Listener::onFirstTag(std::string&, AttributesStorage&) {}

bool Listener::isReplace() {
  return false;
}

void Listener::destroyXMLListener() {
  delete this;
}

SkipTag::SkipTag(bool autoDelete_, int depth_) : depth(depth_), autoDelete(autoDelete_) {}

SkipTag::SkipTag(const std::string&) : depth(1), autoDelete(true) {}

SkipTag::~SkipTag() = default;

// A skipped sub-tree's text is of no use; collecting it would only grow.
void SkipTag::addChar(char) {}

Listener* SkipTag::startTag(std::string&, AttributesStorage&) {
  ++depth;
  return nullptr;
}

bool SkipTag::endTag(std::string&) {
  // The opened element itself counts as 1, so one nested child takes depth through 2, 1 and 0, and
  // only the last step pops.
  return --depth <= 0;
}

void SkipTag::destroyXMLListener() {
  if (autoDelete)
    delete this;
  else
    depth = 1;
}

SkipOneTag::SkipOneTag(const std::string& name_, const char* format_, unsigned level_)
    : name(name_), format(format_ ? format_ : ""), level(level_), autoDelete(true) {}

SkipOneTag::~SkipOneTag() = default;

Listener* SkipOneTag::startTag(std::string& tag, AttributesStorage&) {
  if (Log::Logger::isEnabled(level)) {
    if (format.empty())
      Log::Logger::_sPrintf(level, __FILE__, __LINE__, "Skip tag '%s' in '%s'", tag.c_str(),
                            name.c_str());
    else
      Log::Logger::_sPrintf(level, __FILE__, __LINE__, format.c_str(), tag.c_str());
  }
  // The skipper also takes the child's end tag, so a child with this element's name does not end
  // this handler.
  return new SkipTag(tag);
}

bool SkipOneTag::endTag(std::string& tag) {
  return tag == name;
}

void SkipOneTag::destroyXMLListener() {
  if (autoDelete) delete this;
}

} // namespace XML
