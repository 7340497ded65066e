#pragma once

// Reads the soft-phone commands of each received frame and hands them, one
// by one and in document order, to the listener.

#include "SPP/Misc.h"
#include "XFL/BaseFrameParser.h"

#include <string>

namespace SPP {

class FrameParser : public XFL::BaseFrameParser {
public:
  // Reads one sms element with its media children; made for each sms.
  class SMSParser : public XML::Listener {
  public:
    explicit SMSParser(FrameParser& owner);
    ~SMSParser() override;
    void onFirstTag(std::string& name, XML::AttributesStorage& attrs) override;
    XML::Listener* startTag(std::string& name, XML::AttributesStorage& attrs) override;
    bool endTag(std::string& name) override;

    FrameParser& owner;
    SMSMessage msg;
    // The start tag failed to read: the element is skipped, not delivered.
    bool bad;
  };

  FrameParser(XFL::BaseSession& session, FrameParserListener* listener);
  ~FrameParser() override;

  XML::Listener* onL1FrameTag(std::string& name, XML::AttributesStorage& attrs) override;

  FrameParserListener* listener;
  // Set by each welcome, cleared by each hello: number-lookup is then read
  // as a response (the client's side) rather than a request.
  bool welcomed;

private:
  XML::Listener* skipContent(const std::string& tag);
  void dispatch(int command, XML::AttributesStorage& attrs);
};

} // namespace SPP
