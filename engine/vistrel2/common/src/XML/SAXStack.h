#pragma once

#include "XML/StreemPosition.h"

#include <string>
#include <vector>

namespace XML {

class AttributesStorage;
class Listener;

// The open elements and the stack of handlers. Tags go to the pre-processor
// first (when one is set) and otherwise to the handler on top.
class SAXStack {
public:
  class PreProcessor {
  public:
    virtual ~PreProcessor();
    // True when the tag was consumed.
    virtual bool ppStartTag(std::string& name, AttributesStorage& attrs) = 0;
    virtual bool ppStopTag(std::string& name) = 0;
  };

  SAXStack();
  // Lets go of every handler still stacked, top first (destroyXMLListener).
  virtual ~SAXStack();

  SAXStack(const SAXStack&) = delete;
  SAXStack& operator=(const SAXStack&) = delete;

  void startTag(std::string& name, AttributesStorage& attrs);
  void stopTag(std::string& name);
  // Copies pos into the stack and into the handler on top.
  void setPosition(const StreemPosition& pos);

  void pushListener(Listener* l) { m_handlers.push_back(l); }
  Listener* topListener() const { return m_handlers.empty() ? nullptr : m_handlers.back(); }
  bool handlersEmpty() const { return m_handlers.empty(); }
  size_t handlersDepth() const { return m_handlers.size(); }
  // Number of open elements.
  size_t tagDepth() const { return m_tagCount; }

  void setPreProcessor(PreProcessor* pp) { m_preProcessor = pp; }
  PreProcessor* preProcessor() const { return m_preProcessor; }
  void setStreamName(const std::string& name) { m_streamName = name; }
  const std::string& streamName() const { return m_streamName; }
  const StreemPosition& position() const { return m_position; }

private:
  PreProcessor* m_preProcessor = nullptr;
  // Names of the open elements: slots [0, m_tagCount); later slots keep their
  // capacity for the next elements.
  std::vector<std::string> m_tags;
  size_t m_tagCount = 0;
  std::vector<Listener*> m_handlers;
  std::string m_streamName;
  StreemPosition m_position;
};

} // namespace XML
