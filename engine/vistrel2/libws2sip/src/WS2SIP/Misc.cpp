/*
 * Builds WS2SIP commands as XML text in the current frame and sets up the session that joins the
 * parser and the writer. Each write method first calls beginCommand, which may flush the pending
 * frame, and then appends one whole element with its values encoded. The peer version that the
 * parser stores in the session decides the form of welcome and response, so these depend on the
 * peer's greeting having been parsed first. The listener defaults either log an unexpected command
 * or ignore it.
 */
#include "WS2SIP/Misc.h"

#include "Log/Log.h"
#include "WS2SIP/FrameParser.h"
#include "XML/Encode.h"

#include <cstdio>

namespace WS2SIP {

FrameParserListener::~FrameParserListener() = default;

void FrameParserListener::onRedirect(const std::string& url) {
  VXLOG(Log::PNC, "WS2SIP:: Unexpected redirect [%s]", url.c_str());
}

void FrameParserListener::onKVXPresenter(bool) {}

void FrameParserListener::onVQR(const std::string&) {}

void FrameParserListener::onVideoCfg(unsigned, const std::string&, const std::string&) {
  VXLOG(Log::PNC, "SPP:: unexpected VIDEO-CFG command");
}

void FrameParserListener::onVideoCmd(unsigned, const std::string&) {
  VXLOG(Log::PNC, "SPP:: unexpected VIDEO-CMD command");
}

// The largest 32-bit value, 4294967295, takes 10 digits and a terminator, 11 of the 12 bytes.
void appendUInt(std::string& out, unsigned value) {
  char buf[12];
  const int n = snprintf(buf, sizeof(buf), "%u", value);
  out.append(buf, static_cast<size_t>(n));
}

FrameWriter::FrameWriter(XFL::BaseSession& s) : XFL::BaseFrameWriter(s) {}

// Gives 0 until a hello or welcome has been parsed, and for a session of another type, so an
// unknown peer gets the older formats.
unsigned FrameWriter::peerVersion() const {
  const Session* s = dynamic_cast<const Session*>(&session);
  return s ? s->peerVersion : 0;
}

// The size is checked only between commands, so a flush from here never splits an element. A
// single command may still take the frame past the threshold.
void FrameWriter::beginCommand() {
  if (text.size() > FlushThreshold) doFlush();
}

void FrameWriter::attr(const char* name, const std::string& value) {
  text += ' ';
  text += name;
  text += "=\"";
  XML::appendEncode(text, value);
  text += '"';
}

void FrameWriter::attr(const char* name, unsigned value) {
  text += ' ';
  text += name;
  text += "=\"";
  appendUInt(text, value);
  text += '"';
}

// The body is encoded but attrs is appended as it stands, so it must begin with a space and
// already be valid attribute text.
void FrameWriter::textElement(const char* name, const std::string& body, const char* attrs) {
  text += '<';
  text += name;
  if (attrs) text += attrs;
  text += '>';
  XML::appendEncode(text, body);
  text += "</";
  text += name;
  text += '>';
}

void FrameWriter::writeHello(const HelloCmd& cmd) {
  beginCommand();
  text += "<hello";
  unsigned version = cmd.version;
  // The form depends on userNumber, not on the requested version: when it is empty, cmd.version is
  // replaced by Version7, so that the receiving parser looks for the older names.
  if (!cmd.userNumber.empty()) {
    attr("toNumber", cmd.toNumber);
    attr("userName", cmd.userName);
    if (!cmd.userEmail.empty()) attr("userEmail", cmd.userEmail);
    attr("userNumber", cmd.userNumber);
  } else {
    // Older peers know only these names, and the version that goes with them.
    attr("to", cmd.toNumber);
    attr("fromName", cmd.userName);
    attr("fromNumber", cmd.userEmail);
    version = Version7;
  }
  if (!cmd.userToken.empty()) attr("userToken", cmd.userToken);
  // Other values, such as 3, write nothing, and the parser reads the missing attribute back as 3.
  if (cmd.chat == 1)
    attr("chat", std::string("on"));
  else if (cmd.chat == 2)
    attr("chat", std::string("off"));
  // Only off is written because the parser takes a missing rtp as on.
  if (!cmd.rtp) attr("rtp", std::string("off"));
  attr("version", version);
  attr("ua", cmd.ua);
  text += " />";
}

void FrameWriter::writeWelcome(const WelcomeCmd& cmd) {
  beginCommand();
  text += "<welcome";
  attr("sid", cmd.sid);
  attr("key", cmd.key);
  // Older peers get the addresses under both sets of names and no rtpKey, for which the parser
  // substitutes key.
  if (peerVersion() > Version6) {
    attr("rtpKey", cmd.rtpKey);
    attr("gwURL", cmd.gwURL);
    attr("sbcURL", cmd.sbcURL);
  } else {
    attr("gwDirectURL", cmd.gwURL);
    attr("mySBCURL", cmd.sbcURL);
    attr("gwWEBPath", std::string());
    attr("gwURL", cmd.gwURL);
    attr("sbcURL", cmd.sbcURL);
  }
  attr("version", cmd.version);
  attr("vqr", cmd.vqr);
  if (!cmd.stun.empty()) attr("stun", cmd.stun);
  text += " />";
}

void FrameWriter::writeInvite(const std::string& sdp) {
  beginCommand();
  textElement("invite", sdp);
}

void FrameWriter::writeResponse(int status, const std::string& body) {
  beginCommand();
  // The longest case, -2147483648, gives 21 characters and a terminator, which fits in 24.
  char attrs[24];
  snprintf(attrs, sizeof(attrs), " status=\"%d\"", status);
  textElement(peerVersion() > VersionDefault ? "response" : "reInvite", body, attrs);
}

void FrameWriter::writeMessage(const std::string& t) {
  beginCommand();
  textElement("message", t);
}

void FrameWriter::writeChatMessage(const ChatMessage& msg) {
  beginCommand();
  text += "<chatmsg";
  if (!msg.fromSID.empty()) attr("fromSID", msg.fromSID);
  if (!msg.fromName.empty()) attr("fromName", msg.fromName);
  if (!msg.toSID.empty()) attr("toSID", msg.toSID);
  text += '>';
  if (!msg.text.empty()) textElement("text", msg.text);
  if (!msg.meta.empty()) textElement("meta", msg.meta);
  text += "</chatmsg>";
}

void FrameWriter::writeVideoCfg(unsigned version, const std::string& streams,
                                const std::string& slots) {
  beginCommand();
  text += "<video-cfg";
  attr("version", version);
  attr("streams", streams);
  attr("slots", slots);
  text += " />";
}

void FrameWriter::writeVideoCmd(unsigned version, const std::string& cmd) {
  beginCommand();
  text += "<video-cmd";
  attr("version", version);
  attr("cmd", cmd);
  text += " />";
}

void FrameWriter::writeStop(const char* reason) {
  beginCommand();
  text += "<stoped";
  // A null reason is written as an empty attribute, so reason is present in either case.
  attr("reason", std::string(reason ? reason : ""));
  text += " />";
}

void FrameWriter::writeVQR(const std::string& report) {
  beginCommand();
  text += "<vqr>";
  // The report goes through appendEncodeText, unlike the bodies written by textElement, so that
  // helper is not used here.
  XML::appendEncodeText(text, report);
  text += "</vqr>";
}

Session::Session(bool client_, FrameParserListener* listener)
    : XFL::WSSession(client_), peerVersion(0) {
  parser = new FrameParser(*this, listener);
  writer = new FrameWriter(*this);
}

Session::~Session() = default;

// The cast relies on the constructor having put a FrameParser into parser; replacing it with
// another type would break this.
FrameParser& Session::frameParser() {
  return *static_cast<FrameParser*>(parser);
}

} // namespace WS2SIP
