/*
 * Turns parsed XML events into calls on a FrameParserListener. Commands made only of attributes
 * are reported as soon as their start tag arrives, and the rest of the element is then skipped.
 * Elements with a body (invite, message, vqr, response) are collected character by character and
 * reported when they close, while chatmsg is handed to a nested parser that gathers its children.
 * A hello or welcome also stores the peer's version in the session, where the frame writer reads
 * it to choose its format. The listener may be null; parsing then goes on without reports.
 */
#include "WS2SIP/FrameParser.h"

#include "Log/Log.h"
#include "XML/AttributesStorage.h"
#include "XML/Encode.h"

namespace WS2SIP {

namespace {

const std::string AttrVersion("version");
const std::string On("on");
const std::string Off("off");
const std::string Empty;

} // namespace

// --- chatmsg ---------------------------------------------------------------

FrameParser::ChatMsgParser::ChatMsgParser(FrameParser& owner)
    : m_owner(owner), m_depth(0), m_collect(false), m_intoText(false) {}

void FrameParser::ChatMsgParser::addChar(char c) {
  if (m_collect) m_buffer += c;
}

// One ChatMsgParser serves all chat messages of the frame parser, so everything left from the
// previous message is reset here. Depth 1 means inside chatmsg itself.
void FrameParser::ChatMsgParser::onFirstTag(std::string&, XML::AttributesStorage& attrs) {
  m_depth = 1;
  m_collect = false;
  m_buffer.clear();
  m_msg = ChatMessage();
  m_msg.fromSID = attrs.getString("fromSID", Empty);
  m_msg.fromName = attrs.getString("fromName", Empty);
  m_msg.toSID = attrs.getString("toSID", Empty);
}

// Only direct children named text or meta are collected. A tag nested inside one of them is logged
// and counted, but collection stays on, so its characters still join the body.
XML::Listener* FrameParser::ChatMsgParser::startTag(std::string& name, XML::AttributesStorage&) {
  if (m_depth == 1 && (name == "text" || name == "meta")) {
    m_intoText = name == "text";
    m_buffer.clear();
    m_collect = true;
  } else {
    VXLOG(Log::WRN, "Skip tag [%s] in chatmsg (deep: %u)", name.c_str(), m_depth);
  }
  ++m_depth;
  return nullptr;
}

bool FrameParser::ChatMsgParser::endTag(std::string&) {
  // Depth 2 is the end of a direct child. The buffer is decoded as a whole because characters
  // arrive singly and an entity is complete only now. A repeated text or meta child is appended to
  // the earlier one.
  if (m_depth == 2 && m_collect) {
    (m_intoText ? m_msg.text : m_msg.meta) += XML::strDecode(m_buffer);
    m_collect = false;
    m_buffer.clear();
  }
  // For a chatmsg with one text child the depth runs 1, 2, 1, 0; the message is delivered at 0,
  // and true is returned only then.
  if (--m_depth > 0) return false;
  if (m_owner.m_listener) m_owner.m_listener->onChatMessage(m_msg);
  return true;
}

void FrameParser::ChatMsgParser::destroyXMLListener() {}

// --- frame parser ----------------------------------------------------------

FrameParser::FrameParser(XFL::BaseSession& s, FrameParserListener* listener)
    : XFL::BaseFrameParser(s), m_listener(listener), m_collect(false), m_status(0), m_chat(*this) {}

FrameParser::~FrameParser() = default;

void FrameParser::addChar(char c) {
  if (m_collect) m_buffer += c;
}

// A session of another type is left alone; FrameWriter::peerVersion then reports 0.
void FrameParser::setPeerVersion(uint32_t version) {
  if (Session* s = dynamic_cast<Session*>(session)) s->peerVersion = version;
}

// The same skipTag object is reused for each ignored element, so its depth is set afresh, counting
// the element already open.
XML::Listener* FrameParser::ignoreContent() {
  skipTag.depth = 1;
  return &skipTag;
}

XML::Listener* FrameParser::onL0Tag(std::string& name, XML::AttributesStorage& attrs) {
  if (name == "replaced") {
    if (m_listener) m_listener->onConnectionReplaced();
  } else if (name == "redirect") {
    const std::string& url = attrs.getString("url");
    if (m_listener) m_listener->onRedirect(url);
  } else if (name == "kvxpresent") {
    const bool paused = attrs.getBool("paused", On, Off);
    if (m_listener) m_listener->onKVXPresenter(paused);
  } else if (name == "asn") {
    const bool on = attrs.getBool("mode", On, Off);
    if (m_listener) m_listener->onASNMode(on);
  } else if (name == "video" || name == "webmt") {
    VXLOG(Log::DBG, "Ignore incoming tag '%s'", name.c_str());
  } else {
    return panicSkipTag(name);
  }
  return ignoreContent();
}

XML::Listener* FrameParser::onL1FrameTag(std::string& name, XML::AttributesStorage& attrs) {
  if (name == "invite" || name == "message" || name == "vqr" || name == "response") {
    // The status is kept in a member because the body, and with it the listener call, comes only
    // when the element closes.
    if (name == "response") m_status = attrs.getInt("status");
    m_element = name;
    m_buffer.clear();
    m_collect = true;
    // No child listener takes over, so this parser stays in charge and counts the open element
    // itself.
    ++depth;
    return nullptr;
  }
  if (name == "chatmsg") return &m_chat;

  if (name == "hello") {
    HelloCmd cmd;
    cmd.version = attrs.getUnsigned(AttrVersion, VersionDefault);
    // Peers up to Version7 use other names. Their fromNumber goes into userEmail, and userNumber
    // stays empty, which mirrors what FrameWriter::writeHello sends in that case.
    if (cmd.version > Version7) {
      cmd.toNumber = attrs.getString("toNumber");
      cmd.userName = attrs.getString("userName", Empty);
      cmd.userEmail = attrs.getString("userEmail", Empty);
      cmd.userNumber = attrs.getString("userNumber", Empty);
    } else {
      cmd.toNumber = attrs.getString("to");
      cmd.userName = attrs.getString("fromName");
      cmd.userEmail = attrs.getString("fromNumber");
    }
    cmd.ua = attrs.getString("ua", Empty);
    cmd.userToken = attrs.getString("userToken", Empty);
    cmd.rtp = attrs.getBool("rtp", On, Off, true);
    const std::string chat = attrs.getString("chat", "rt");
    // Here 1 is on, 2 is off, and 3 is anything else, including a missing attribute, which
    // defaults to rt.
    cmd.chat = chat == "off" ? 2 : chat == "on" ? 1 : 3;
    // Stored before the listener is called, so that a welcome written from within onHello already
    // sees the peer's version.
    setPeerVersion(cmd.version);
    if (m_listener) m_listener->onHello(cmd);
  } else if (name == "welcome") {
    WelcomeCmd cmd;
    cmd.version = attrs.getUnsigned(AttrVersion, VersionDefault);
    cmd.sid = attrs.getUnsigned("sid");
    cmd.key = attrs.getUnsigned("key");
    cmd.rtpKey = attrs.getUnsigned("rtpKey", cmd.key);
    // If either current name is present, the older pair is not consulted, even when one of the two
    // is missing.
    if (attrs.isPresent("sbcURL") || attrs.isPresent("gwURL")) {
      cmd.sbcURL = attrs.getString("sbcURL", Empty);
      cmd.gwURL = attrs.getString("gwURL", Empty);
    } else {
      cmd.sbcURL = attrs.getString("mySBCURL", Empty);
      cmd.gwURL = attrs.getString("gwDirectURL", Empty);
    }
    cmd.vqr = attrs.getString("vqr", Empty);
    cmd.stun = attrs.getString("stun", Empty);
    setPeerVersion(cmd.version);
    if (m_listener) m_listener->onWelcome(cmd);
  } else if (name == "stoped") {
    const std::string& reason = attrs.getString("reason");
    if (m_listener) m_listener->onStoped(reason);
  } else if (name == "video-cfg") {
    const unsigned version = attrs.getUnsigned(AttrVersion);
    const std::string& streams = attrs.getString("streams");
    const std::string& slots = attrs.getString("slots");
    if (m_listener) m_listener->onVideoCfg(version, streams, slots);
  } else if (name == "video-cmd") {
    const unsigned version = attrs.getUnsigned(AttrVersion);
    const std::string& cmd = attrs.getString("cmd");
    if (m_listener) m_listener->onVideoCmd(version, cmd);
  } else if (name == "dtmf") {
    const std::string& event = attrs.getString("event");
    if (m_listener) m_listener->onDTMF(event);
  } else if (name == "asn") {
    const bool on = attrs.getBool("mode", On, Off);
    if (m_listener) m_listener->onASNMode(on);
  } else {
    return panicSkipTag(name);
  }
  return ignoreContent();
}

void FrameParser::onL1FrameClosed(std::string& name) {
  // The flag and buffer are reset before the listener check and call, so the next element starts
  // afresh with or without a listener.
  if (m_collect && name == m_element) {
    m_collect = false;
    const std::string body = XML::strDecode(m_buffer);
    m_buffer.clear();
    if (!m_listener) return;
    if (name == "invite")
      m_listener->onInvite(body);
    else if (name == "response")
      m_listener->onResponse(m_status, body);
    else if (name == "message")
      m_listener->onMessage(body);
    else if (name == "vqr")
      m_listener->onVQR(body);
    return;
  }
  m_collect = false;
}

} // namespace WS2SIP
