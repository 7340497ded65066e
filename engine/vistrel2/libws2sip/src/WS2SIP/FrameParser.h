#pragma once

// Turns the WS2SIP elements of received XFL messages into listener calls:
// commands inside a frame (onL1FrameTag) and the few that travel at the top
// level of a message (onL0Tag).

#include "WS2SIP/Misc.h"
#include "XFL/BaseFrameParser.h"

#include <string>

namespace WS2SIP {

class FrameParser : public XFL::BaseFrameParser {
public:
  // Reads one chatmsg element with its text and meta children.
  class ChatMsgParser : public XML::Listener {
  public:
    explicit ChatMsgParser(FrameParser& owner);
    void addChar(char c) override;
    void onFirstTag(std::string& name, XML::AttributesStorage& attrs) override;
    XML::Listener* startTag(std::string& name, XML::AttributesStorage& attrs) override;
    bool endTag(std::string& name) override;
    // A member of the frame parser.
    void destroyXMLListener() override;

  private:
    FrameParser& m_owner;
    unsigned m_depth;
    bool m_collect;
    bool m_intoText; // collecting the text child (else meta)
    std::string m_buffer;
    ChatMessage m_msg;
  };

  FrameParser(XFL::BaseSession& session, FrameParserListener* listener);
  ~FrameParser() override;

  void addChar(char c) override;
  XML::Listener* onL0Tag(std::string& name, XML::AttributesStorage& attrs) override;
  XML::Listener* onL1FrameTag(std::string& name, XML::AttributesStorage& attrs) override;
  void onL1FrameClosed(std::string& name) override;

private:
  XML::Listener* ignoreContent();
  void setPeerVersion(uint32_t version);

  FrameParserListener* m_listener;
  bool m_collect;
  std::string m_buffer;
  std::string m_element;
  int m_status;
  ChatMsgParser m_chat;
};

} // namespace WS2SIP
