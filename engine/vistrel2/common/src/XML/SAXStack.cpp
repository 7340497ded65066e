/*
 * Checks that tags balance and routes each one to the pre-processor or the handler on top. A
 * handler's startTag() may return another handler, which is stacked and stays until its endTag()
 * returns true. Names and handlers are stacked separately, since one handler may serve many nested
 * elements.
 */
#include "XML/SAXStack.h"

#include "Exception/Exception.h"
#include "XML/Listener.h"
#include "XML/XMLException.h"

namespace XML {

SAXStack::PreProcessor::~PreProcessor() = default;

SAXStack::SAXStack() = default;

SAXStack::~SAXStack() {
  while (!m_handlers.empty()) {
    Listener* l = m_handlers.back();
    m_handlers.pop_back();
    l->destroyXMLListener();
  }
}

void SAXStack::setPosition(const StreemPosition& pos) {
  m_position = pos;
  if (!m_handlers.empty()) m_handlers.back()->setPosition(pos);
}

void SAXStack::startTag(std::string& name, AttributesStorage& attrs) {
  if (m_tags.size() <= m_tagCount) m_tags.resize(m_tagCount + 1);
  m_tags[m_tagCount++].assign(name);
  if (m_preProcessor && m_preProcessor->ppStartTag(name, attrs)) return;
  if (m_handlers.empty()) throw XMLException("Handler stack is Empty!", m_streamName, m_position);
  Listener* top = m_handlers.back();
  Listener* next = top->startTag(name, attrs);
  if (!next) return;
  // With A on top, a returned B gives [A, B], or [B] with A destroyed when B replaces. A handler
  // returning itself as the replacement is re-pushed, not destroyed.
  if (next->isReplace()) {
    m_handlers.pop_back();
    if (top != next) top->destroyXMLListener();
  }
  m_handlers.push_back(next);
  next->onFirstTag(name, attrs);
}

void SAXStack::stopTag(std::string& name) {
  if (m_tagCount == 0)
    Exception::raisef("XML:: end tag [%s] found, but SAX stack is empty", name.c_str());
  const std::string& top = m_tags[m_tagCount - 1];
  if (top != name)
    throw XMLException("Try close tag '" + name + "' but open tag '" + top + "'", m_streamName,
                       m_position);
  // Dropped before the handler is told, so tagDepth() within endTag() no longer counts the closing
  // element.
  --m_tagCount;
  if (m_preProcessor && m_preProcessor->ppStopTag(name)) return;
  if (m_handlers.empty()) throw XMLException("Handler stack is Empty!", m_streamName, m_position);
  Listener* l = m_handlers.back();
  if (l->endTag(name)) {
    m_handlers.pop_back();
    l->destroyXMLListener();
  }
}

} // namespace XML
