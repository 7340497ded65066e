/*
 * Turns soft-phone commands into XML text for the peer, supplies log-only defaults for the
 * commands a listener receives, and ties a parser and a writer to one session. A write method
 * opens an element with begin(), appends attributes to the shared buffer text, and finishes it
 * with closeTag(), a ready-made end tag or a constant that needs neither. begin() also marks where
 * the element starts, so that refuse() can cut a half-written command out of the buffer when a
 * string value holds a byte XML forbids. Phone numbers take another path and are reduced to
 * dialable characters instead of being refused. Session creates both halves and passes
 * acknowledgements on to the listener on the client side.
 */
#include "SPP/Misc.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "SPP/FrameParser.h"
#include "SPP/Words.h"
#include "XML/Encode.h"
#include "JSON/Writer.h"

#include <cstring>

namespace SPP {

// --- listener defaults -------------------------------------------------------

#define SPP_UNEXPECTED(word) VXLOG(Log::PNC, "SPP:: unexpected " word " command")

FrameParserListener::~FrameParserListener() = default;
// Silent, unlike the other defaults: Session::onACKReceived calls this on the client for
// acknowledgements, which are not commands and need no override.
void FrameParserListener::onACKReceived() {}
void FrameParserListener::onHello(const HelloCmd&) {
  // A default handler logs the command and drops it, so a listener overrides only what its side of
  // the connection expects. The macro joins its argument to the message at compile time, so the
  // argument must be a string literal.
  SPP_UNEXPECTED("HELLO");
}
void FrameParserListener::onWelcome(const WelcomeCmd&) {
  SPP_UNEXPECTED("WELCOME");
}
void FrameParserListener::onRefer(const std::string&) {
  SPP_UNEXPECTED("REFER");
}
void FrameParserListener::onRegister(const std::string&) {
  SPP_UNEXPECTED("REGISTER");
}
void FrameParserListener::onRegistered(const std::string&) {
  SPP_UNEXPECTED("REGISTERED");
}
void FrameParserListener::onReady(const std::string&) {
  SPP_UNEXPECTED("READY");
}
void FrameParserListener::onSubscriptionChanged() {
  SPP_UNEXPECTED("SUBSCRIPTION-CHANGED");
}
void FrameParserListener::onDevice(const DeviceInfo&) {
  SPP_UNEXPECTED("DEVICE");
}
void FrameParserListener::onHistoryLoad(uint64_t, uint32_t) {
  SPP_UNEXPECTED("HISTORY-LOAD");
}
void FrameParserListener::onHistoryItem(const HistoryItem&) {
  SPP_UNEXPECTED("HISTORY-ITEM");
}
void FrameParserListener::onHistoryLoadStatus(uint32_t, uint64_t) {
  SPP_UNEXPECTED("HISTORY-LOAD-STATUS");
}
void FrameParserListener::onCHIMarkOld(uint64_t) {
  SPP_UNEXPECTED("CHI-MARK-OLD");
}
void FrameParserListener::onCHIDelete(uint64_t) {
  SPP_UNEXPECTED("CHI-DELETE");
}
void FrameParserListener::onCHIClear(uint64_t) {
  SPP_UNEXPECTED("CHI-CLEAR");
}
void FrameParserListener::onVMailLoad() {
  SPP_UNEXPECTED("VMAIL-LOAD");
}
void FrameParserListener::onVoiceMail(const VoiceMail&) {
  SPP_UNEXPECTED("VOICE-MAIL");
}
void FrameParserListener::onVoiceMailListEnd(uint32_t, uint32_t) {
  SPP_UNEXPECTED("VML-END");
}
void FrameParserListener::onVMMarkOld(const std::string&) {
  SPP_UNEXPECTED("VM-MARK-OLD");
}
void FrameParserListener::onVMDelete(const std::string&) {
  SPP_UNEXPECTED("VM-DELETE");
}
void FrameParserListener::onVMDeleteAll() {
  SPP_UNEXPECTED("VM-DELETE-ALL");
}
void FrameParserListener::onRecLoad() {
  SPP_UNEXPECTED("REC-LOAD");
}
void FrameParserListener::onRecording(const Recording&) {
  SPP_UNEXPECTED("RECORDING");
}
void FrameParserListener::onRecListEnd(uint32_t, uint32_t) {
  SPP_UNEXPECTED("REC-LIST-EDN");
}
void FrameParserListener::onRecDelete(const std::string&) {
  SPP_UNEXPECTED("REC-DELETE");
}
void FrameParserListener::onRecDeleteAll() {
  SPP_UNEXPECTED("REC-DELETE-ALL");
}
void FrameParserListener::onLoadRecentChats() {
  SPP_UNEXPECTED("LOAD-RECENT-CHATS");
}
void FrameParserListener::onLoadChatHistory(const std::string&, uint32_t) {
  SPP_UNEXPECTED("LOAD-CHAT-HISTORY");
}
void FrameParserListener::onChat(const std::string&, uint32_t) {
  SPP_UNEXPECTED("CHAT");
}
void FrameParserListener::onChatListEnd(uint32_t, uint32_t) {
  SPP_UNEXPECTED("CHAT-LIST-END");
}
void FrameParserListener::onSMS(const SMSMessage&) {
  SPP_UNEXPECTED("SMS");
}
void FrameParserListener::onChatHistoryEnd(const std::string&, uint32_t, uint32_t) {
  SPP_UNEXPECTED("CHAT-HISTORY-END");
}
void FrameParserListener::onSendSMS(const std::string&, const std::string&, const std::string&) {
  SPP_UNEXPECTED("SEND-SMS");
}
void FrameParserListener::onMarkSMS(const std::string&, const std::string&) {
  SPP_UNEXPECTED("MARK-SMS");
}
void FrameParserListener::onDeleteSMS(const std::string&, const std::string&) {
  SPP_UNEXPECTED("DELETE-SMS");
}
void FrameParserListener::onCall(const CallInfo&) {
  SPP_UNEXPECTED("CALL");
}
void FrameParserListener::onStartCall(const StartCall&) {
  SPP_UNEXPECTED("START-CALL");
}
void FrameParserListener::onAcceptCall(uint64_t, const std::string&) {
  SPP_UNEXPECTED("ACCEPT-CALL");
}
void FrameParserListener::onTransferCall(const TransferCall&) {
  SPP_UNEXPECTED("TRANSFER-CALL");
}
void FrameParserListener::onDropCall(uint64_t) {
  SPP_UNEXPECTED("DROP-CALL");
}
void FrameParserListener::onDetachCall(uint64_t) {
  SPP_UNEXPECTED("DETACH-CALL");
}
// Requests and responses travel under the same element name. The parser picks between this handler
// and the next by its welcomed flag, not by the attributes it finds.
void FrameParserListener::onNumberLookupRequest(const LookupRequest&) {
  SPP_UNEXPECTED("NUMBER-LOOKUP (request)");
}
void FrameParserListener::onNumberLookupResponse(const LookupResponse&) {
  SPP_UNEXPECTED("NUMBER-LOOKUP (response)");
}
void FrameParserListener::onBye(const std::string&) {
  SPP_UNEXPECTED("BYE");
}

#undef SPP_UNEXPECTED

// --- writer -------------------------------------------------------------------

namespace {

// Digits of v written backwards into the end of buf; returns the first one.
char* digits(char* end, uint64_t v) {
  char* p = end;
  // The loop body runs before the test so that 0 still yields one digit. For 507 it stores 7, 0
  // and 5 from right to left and returns the address of the 5. The largest 64-bit value takes 20
  // digits, so callers must leave at least that much room before end, plus one for a sign.
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return p;
}

// Fixed attribute values that hold nothing to encode, which is why they can go through raw() and
// skip the checks in str().
const Utils::ConstString DirWordIn("in");
const Utils::ConstString DirWordOut("out");
const Utils::ConstString Yes("yes");
const Utils::ConstString No("no");

// Returns null for a status with no word of its own; writeCallInfo then leaves the status
// attribute out instead of sending a made-up value. A new CallStatus needs a case here before it
// can reach the peer.
const Utils::EString* callStatusWord(CallStatus s) {
  switch (s) {
  case CSNew:
    return &W::StNew;
  case CSStarted:
    return &W::StStarted;
  case CSRinging:
    return &W::StRinging;
  case CSEstablished:
    return &W::StEstablished;
  case CSFinished:
    return &W::StFinished;
  default:
    return nullptr;
  }
}

} // namespace

FrameWriter::FrameWriter(XFL::BaseSession& s) : XFL::BaseFrameWriter(s) {}
FrameWriter::~FrameWriter() = default;

void FrameWriter::begin(const Utils::EString& head) {
  // The flush comes before the new element is started, so it falls between commands and never
  // sends half of one. The size may pass the threshold by the length of the last command, and text
  // below it stays buffered until a later flush.
  if (text.size() > FlushThreshold) doFlush();
  // Taken after the possible flush, because the flush can change the buffer size. refuse() cuts
  // back to this offset, so a write method must call begin() before it appends anything.
  m_elementStart = text.size();
  text.append(head.data(), head.length());
}

namespace {

// XML 1.0 allows no control character but TAB, LF and CR, not even as a
// character reference: a frame holding one is not well formed.
bool xmlForbidden(unsigned char c) {
  // Bytes from 0x80 up pass, so multi-byte UTF-8 text is not rejected here; neither is 0x7f.
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The first forbidden byte of s, or -1.
int firstForbidden(const char* s, size_t n) {
  // A NUL byte is forbidden too and is returned as 0, so callers must test for a result >= 0 and
  // not for a non-zero one. The length is passed explicitly so that a NUL inside the string is
  // found instead of ending the scan.
  for (size_t i = 0; i < n; ++i)
    if (xmlForbidden(static_cast<unsigned char>(s[i]))) return static_cast<unsigned char>(s[i]);
  return -1;
}

// Separators people write numbers with; dropped without a word.
bool numberSeparator(char c) {
  return c == ' ' || c == '-' || c == '(' || c == ')' || c == '.';
}

} // namespace

void FrameWriter::refuse(const Utils::EString& name, unsigned char byte) {
  // Drops the whole unfinished command, including attributes already appended, and keeps the
  // commands written before it. This must happen before the exception leaves, or the next command
  // would be appended to a broken element.
  text.resize(m_elementStart);
  // The attribute constant reads ` name="`: show the name alone.
  Utils::EString shown = name;
  const char* p = shown.data();
  unsigned n = shown.length();
  while (n && (*p == ' ')) {
    ++p;
    --n;
  }
  // Cuts the trailing equals sign and quote. For ` phone="` the loop skips the space, leaving 7
  // characters, and this leaves the 5 of `phone`. The result is not NUL-terminated, hence the
  // explicit precision in the message.
  if (n >= 2) n -= 2;
  Exception::raisef(
      "SPP:: control byte 0x%02x in the text of attribute '%.*s': command not written", byte,
      static_cast<int>(n), p);
}

// Appends without encoding or checking, so it is meant for the constants of the word table and not
// for values from outside.
void FrameWriter::raw(const Utils::EString& t) {
  text.append(t.data(), t.length());
}

void FrameWriter::str(const Utils::EString& name, const std::string& value) {
  // Checked before the attribute name is appended. Encoding cannot rescue such a byte, so the
  // command is given up instead of making the whole frame unreadable.
  const int bad = firstForbidden(value.data(), value.size());
  if (bad >= 0) refuse(name, static_cast<unsigned char>(bad));
  text.append(name.data(), name.length());
  XML::appendEncode(text, Utils::EString(value.data(), static_cast<unsigned>(value.size())));
  // The name constant already brings the leading space, the equals sign and the opening quote;
  // only the closing quote is left to add. The other attribute writers rely on the same shape.
  text += '"';
}

// Leaves the attribute out when the value is empty, whereas str() writes it with an empty value.
// Which of the two a command uses decides whether the peer can tell "empty" from "absent".
void FrameWriter::strNE(const Utils::EString& name, const std::string& value) {
  if (!value.empty()) str(name, value);
}

void FrameWriter::number(const Utils::EString& name, const std::string& value) {
  text.append(name.data(), name.length());
  // Marks where the value begins, so the test below can tell whether any character has been kept
  // yet.
  const size_t start = text.size();
  bool dropped = false;
  for (char c : value) {
    // A plus sign counts only before the first kept character: "(+44) 20" becomes "+4420", since
    // the bracket is dropped and does not count, while "12+3" becomes "123" with a warning. Only
    // digits, star, hash and plus get through, so the result needs no XML encoding and control
    // bytes are dropped here, not refused.
    if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c == '+' && text.size() == start))
      text += c;
    else if (!numberSeparator(c))
      dropped = true;
  }
  // Streamed, not printed: a NUL in the number must not end the text.
  if (dropped)
    VXLOGS(Log::WRN, "SPP:: number [" << value << "] written as ["
                                      << text.substr(start, text.size() - start) << "]");
  text += '"';
}

void FrameWriter::numberNE(const Utils::EString& name, const std::string& value) {
  // The test looks at the value before filtering: "--" is not empty, so the attribute is still
  // written, with nothing between its quotes.
  if (!value.empty()) number(name, value);
}

void FrameWriter::u64(const Utils::EString& name, uint64_t value) {
  // 24 bytes hold the 20 digits of the largest value. The text is not terminated; its length comes
  // from the two pointers.
  char buf[24];
  char* end = buf + sizeof(buf);
  char* p = digits(end, value);
  text.append(name.data(), name.length());
  text.append(p, static_cast<size_t>(end - p));
  text += '"';
}

void FrameWriter::u32(const Utils::EString& name, uint32_t value) {
  u64(name, value);
}

void FrameWriter::i32(const Utils::EString& name, int32_t value) {
  char buf[24];
  char* end = buf + sizeof(buf);
  // Widened to 64 bits before the sign is flipped, because the lowest value has no positive
  // counterpart in 32 bits: -2147483648 gives the magnitude 2147483648. The minus sign is then put
  // in front of the digits, 11 characters in all.
  const uint64_t mag = value < 0 ? uint64_t(-int64_t(value)) : uint64_t(value);
  char* p = digits(end, mag);
  if (value < 0) *--p = '-';
  text.append(name.data(), name.length());
  text.append(p, static_cast<size_t>(end - p));
  text += '"';
}

// Empty strings are left out, but the version is written even when it is 0.
void FrameWriter::writeHello(const HelloCmd& c) {
  begin(W::HHello);
  strNE(W::AMyName, c.myName);
  strNE(W::ASubscriptionId, c.subscriptionId);
  strNE(W::ASubscriptionToken, c.subscriptionToken);
  strNE(W::AApp, c.app);
  u32(W::AVersion, c.version);
  strNE(W::AUa, c.ua);
  closeTag();
}

// Unlike hello, writes its strings even when they are empty, so the peer finds the full set of
// attributes in each welcome.
void FrameWriter::writeWelcome(const WelcomeCmd& c) {
  begin(W::HWelcome);
  str(W::ASid, c.sid);
  str(W::AKey, c.key);
  str(W::AMyURL, c.myURL);
  str(W::ASbc, c.sbc);
  str(W::AConfDID, c.confDID);
  u32(W::AIoTimeout, c.ioTimeout);
  u32(W::ASessionWaitTime, c.sessionWaitTime);
  u32(W::AVersion, c.version);
  closeTag();
}

void FrameWriter::writeRefer(const std::string& url) {
  begin(W::HRefer);
  strNE(W::AUrl, url);
  closeTag();
}

void FrameWriter::writeRegister(const std::string& phone) {
  // The phone goes through number(), so "(202) 555-0143" is sent as "2025550143". Code that
  // compares it with a stored number must expect the reduced form.
  begin(W::HRegister);
  number(W::APhone, phone);
  closeTag();
}

void FrameWriter::writeRegistered(const std::string& phone) {
  begin(W::HRegistered);
  number(W::APhone, phone);
  closeTag();
}

void FrameWriter::writeReady(const std::string& phone) {
  begin(W::HReady);
  number(W::APhone, phone);
  closeTag();
}

void FrameWriter::writeSubscriptionChanged() {
  // No closeTag() follows, so the constant has to carry the complete element. begin() is still
  // needed for its flush and for the start mark.
  begin(W::FSubscriptionChanged);
}

void FrameWriter::writeDevice(const DeviceInfo& d) {
  begin(W::HDevice);
  str(W::AAppId, d.appId);
  str(W::AAppUID, d.appUID);
  str(W::AStdToken, d.stdToken);
  str(W::AVoipToken, d.voipToken);
  closeTag();
}

void FrameWriter::writeCallInfo(const CallInfo& c) {
  begin(W::HCall);
  u64(W::AId, c.id);
  // A direction that is neither in nor out leaves the attribute out, as an unknown status does
  // below, so a reader must cope with both missing.
  if (c.dir == DirIn) {
    text.append(W::ADir.data(), W::ADir.length());
    raw(DirWordIn);
    text += '"';
  } else if (c.dir == DirOut) {
    text.append(W::ADir.data(), W::ADir.length());
    raw(DirWordOut);
    text += '"';
  }
  if (const Utils::EString* w = callStatusWord(c.status)) {
    raw(W::AStatus);
    raw(*w);
    text += '"';
  }
  // Both parties go through the string writer, not number(), so names or addresses with letters
  // survive unchanged.
  strNE(W::ALocal, c.local);
  strNE(W::ARemote, c.remote);
  strNE(W::ARemoteName, c.remoteName);
  strNE(W::ARemoteProfile, c.remoteProfile);
  strNE(W::ADestination, c.destination);
  strNE(W::AReason, c.reason);
  closeTag();
}

void FrameWriter::writeStartCall(const StartCall& c) {
  begin(W::HStartCall);
  number(W::APhone, c.phone);
  number(W::ATo, c.to);
  strNE(W::ADestination, c.destination);
  closeTag();
}

void FrameWriter::writeAcceptCall(const AcceptCall& c) {
  begin(W::HAcceptCall);
  number(W::APhone, c.phone);
  u64(W::AId, c.id);
  str(W::ADestination, c.destination);
  closeTag();
}

void FrameWriter::writeTransfer(const TransferCall& c) {
  begin(W::HTransferCall);
  u64(W::ACallId, c.callId);
  // A call id of 0 means no target call and is not written, just as an empty target number is left
  // out. If both are set, both are sent.
  if (c.toCall) u64(W::AToCall, c.toCall);
  numberNE(W::AToNumber, c.toNumber);
  closeTag();
}

void FrameWriter::writeDropCall(const DropCall& c) {
  begin(W::HDropCall);
  number(W::APhone, c.phone);
  u64(W::AId, c.id);
  closeTag();
}

// Shares the DropCall structure because it carries the same two fields; only the element name
// tells the peer which action is meant.
void FrameWriter::writeDetachCall(const DropCall& c) {
  begin(W::HDetachCall);
  number(W::APhone, c.phone);
  u64(W::AId, c.id);
  closeTag();
}

void FrameWriter::writeHistoryRequest(uint64_t from, uint32_t limit) {
  begin(W::HHistoryLoad);
  u64(W::AFrom, from);
  u32(W::ALimit, limit);
  closeTag();
}

void FrameWriter::writeHistoryItem(const HistoryItem& h) {
  begin(W::HHistoryItem);
  u64(W::AId, h.id);
  u64(W::AMtime, h.mtime);
  raw(W::ANew);
  // The flag is written as yes or no in each history item, whereas writeSMS() sends it only when
  // it is set.
  raw(h.isNew ? Yes : No);
  text += '"';
  raw(W::ADir);
  // Two-way choice: any direction other than DirIn goes out as "out". writeCallInfo() and
  // writeSMS() instead omit a direction they do not know.
  raw(h.dir == DirIn ? DirWordIn : DirWordOut);
  text += '"';
  str(W::ALocal, h.local);
  str(W::ARemote, h.remote);
  str(W::ARemoteName, h.remoteName);
  // Signed writers are used for the status and the two millisecond fields, so negative values keep
  // their sign; the start time is unsigned.
  i32(W::AStatus, h.status);
  str(W::ADestination, h.destination);
  u32(W::AStartTime, h.startTime);
  i32(W::AAnswerMS, h.answerMS);
  i32(W::AStopMS, h.stopMS);
  closeTag();
}

// The time comes first and the count second here, while the listener's onHistoryLoadStatus takes
// the 32-bit value first. Swapped arguments would still compile through integer conversion.
void FrameWriter::writeHistoryLoadStatus(uint64_t lastMTime, uint32_t count) {
  begin(W::HHistoryLoadStatus);
  u64(W::ALastMTime, lastMTime);
  u32(W::ACount, count);
  closeTag();
}

void FrameWriter::writeCHIMarkOld(uint64_t callId) {
  begin(W::HCHIMarkOld);
  u64(W::ACallId, callId);
  closeTag();
}

void FrameWriter::writeCHIDelete(uint64_t callId) {
  begin(W::HCHIDelete);
  u64(W::ACallId, callId);
  closeTag();
}

void FrameWriter::writeCHIClear(uint64_t mtime) {
  begin(W::HCHIClear);
  u64(W::AMtime, mtime);
  closeTag();
}

void FrameWriter::writeVMailLoad(uint32_t limit) {
  begin(W::HVMailLoad);
  u32(W::ALimit, limit);
  closeTag();
}

void FrameWriter::writeVoiceMail(const VoiceMail& v) {
  begin(W::HVoiceMail);
  str(W::AId, v.id);
  raw(W::ANew);
  raw(v.isNew ? Yes : No);
  text += '"';
  str(W::ACaller, v.caller);
  str(W::ACallerName, v.callerName);
  u64(W::ACallId, v.callId);
  u32(W::ACallTime, v.callTime);
  u32(W::ADuration, v.duration);
  str(W::AUrl, v.url);
  // The transcript fields are the only optional ones here; the other strings are sent even when
  // empty.
  strNE(W::ATranscriptStatus, v.transcriptStatus);
  strNE(W::ATranscriptURL, v.transcriptURL);
  closeTag();
}

// Both parameters have the same type, so the compiler cannot catch a swap: the count comes first,
// then the time.
void FrameWriter::writeVMListEnd(uint32_t count, uint32_t mtime) {
  begin(W::HVMLEnd);
  u32(W::ACount, count);
  u32(W::AMtime, mtime);
  closeTag();
}

void FrameWriter::writeVMMarkOld(const std::string& id) {
  begin(W::HVMMarkOld);
  str(W::AId, id);
  closeTag();
}

void FrameWriter::writeVMDelete(const std::string& id) {
  begin(W::HVMDelete);
  str(W::AId, id);
  closeTag();
}

void FrameWriter::writeVMDeleteAll() {
  begin(W::FVMDeleteAll);
}

void FrameWriter::writeRecLoad(uint32_t limit) {
  begin(W::HRecLoad);
  u32(W::ALimit, limit);
  closeTag();
}

void FrameWriter::writeRecording(const Recording& r) {
  begin(W::HRecording);
  str(W::AId, r.id);
  u64(W::ACallId, r.callId);
  str(W::ARemote, r.remote);
  str(W::ARemoteName, r.remoteName);
  u32(W::AStartTime, r.startTime);
  u32(W::ADuration, r.duration);
  str(W::AUrl, r.url);
  closeTag();
}

void FrameWriter::writeRecListEnd(uint32_t count, uint32_t mtime) {
  begin(W::HRecListEnd);
  u32(W::ACount, count);
  u32(W::AMtime, mtime);
  closeTag();
}

void FrameWriter::writeRecDelete(const std::string& id) {
  begin(W::HRecDelete);
  str(W::AId, id);
  closeTag();
}

void FrameWriter::writeRecDeleteAll() {
  begin(W::FRecDeleteAll);
}

void FrameWriter::writeLoadRecentChats(uint32_t limit) {
  begin(W::HLoadRecentChats);
  u32(W::ALimit, limit);
  closeTag();
}

void FrameWriter::writeLoadChatHistory(const std::string& remote, uint32_t limit) {
  begin(W::HLoadChatHistory);
  // Reduced to dialable characters, while writeChat() sends its remote as it stands. A remote such
  // as "INFO" would become an empty value here.
  number(W::ARemote, remote);
  u32(W::ALimit, limit);
  closeTag();
}

void FrameWriter::writeChat(const std::string& remote, uint32_t lastTime) {
  begin(W::HChat);
  str(W::ARemote, remote);
  u32(W::ALastTime, lastTime);
  closeTag();
}

void FrameWriter::writeChatListEnd(uint32_t count, uint32_t lastTime) {
  begin(W::HChatListEnd);
  u32(W::ACount, count);
  u32(W::ALastTime, lastTime);
  closeTag();
}

void FrameWriter::writeSMS(const SMSMessage& m) {
  begin(W::HSMS);
  str(W::AId, m.id);
  str(W::ALocal, m.local);
  str(W::ARemote, m.remote);
  // As in writeCallInfo(), an unknown direction is left out.
  if (m.dir == DirIn || m.dir == DirOut) {
    raw(W::ADir);
    raw(m.dir == DirIn ? DirWordIn : DirWordOut);
    text += '"';
  }
  i32(W::AStatus, m.status);
  u32(W::AStartTime, m.startTime);
  u32(W::AStopTime, m.stopTime);
  str(W::AText, m.text);
  strNE(W::AReason, m.reason);
  // Live and new are written only when set, so a missing attribute stands for false.
  if (m.live) {
    raw(W::ALive);
    raw(Yes);
    text += '"';
  }
  if (m.isNew) {
    raw(W::ANew);
    raw(Yes);
    text += '"';
  }
  // Without media the element is closed at once. With media the start tag is ended by hand, the
  // children follow, and the end tag must come last; attributes can no longer be added after that
  // point.
  if (m.media.empty()) {
    closeTag();
    return;
  }
  text += '>';
  for (const std::string& url : m.media) {
    // Uses raw() and not begin(), which could flush in the middle of the message and would move
    // the start mark. As it is, a forbidden byte in a media address removes the entire sms, not
    // just the child.
    raw(W::HMedia);
    str(W::AUrl, url);
    closeTag();
  }
  raw(W::ESMS);
}

void FrameWriter::writeChatHistoryEnd(const std::string& remote, uint32_t count,
                                      uint32_t lastTime) {
  begin(W::HChatHistoryEnd);
  str(W::ARemote, remote);
  u32(W::ACount, count);
  u32(W::ALastTime, lastTime);
  closeTag();
}

void FrameWriter::writeSendSMS(const std::string& remote, const std::string& t,
                               const std::string& url) {
  begin(W::HSendSMS);
  number(W::ARemote, remote);
  str(W::AText, t);
  strNE(W::AUrl, url);
  closeTag();
}

void FrameWriter::writeMarkSMS(const std::string& id, const std::string& remote) {
  begin(W::HMarkSMS);
  str(W::AId, id);
  number(W::ARemote, remote);
  closeTag();
}

void FrameWriter::writeDeleteSMS(const std::string& id, const std::string& phone) {
  begin(W::HDeleteSMS);
  str(W::AId, id);
  number(W::APhone, phone);
  closeTag();
}

// Profile and price are plain yes flags asking for that data; in the response the same attribute
// names carry the data itself. An unset flag is left out.
void FrameWriter::writeNumberLookupRequest(const LookupRequest& r) {
  begin(W::HNumberLookup);
  strNE(W::AId, r.id);
  str(W::ARequest, r.request);
  strNE(W::AStatus, r.status);
  if (r.profile) {
    raw(W::AProfile);
    raw(Yes);
    text += '"';
  }
  if (r.price) {
    raw(W::APrice);
    raw(Yes);
    text += '"';
  }
  closeTag();
}

// Builds a small JSON object by hand, escaping both values so that a quote cannot end its string
// early. Both keys are present even if one price is empty: "0.01" and an empty string give
// {"call_price":"0.01","sms_price":""}.
std::string writePriceJSON(const std::string& callPrice, const std::string& smsPrice) {
  std::string json = "{\"call_price\":\"";
  JSON::appendEscapeString(
      json, Utils::EString(callPrice.data(), static_cast<unsigned>(callPrice.size())));
  json += "\",\"sms_price\":\"";
  JSON::appendEscapeString(json,
                           Utils::EString(smsPrice.data(), static_cast<unsigned>(smsPrice.size())));
  json += "\"}";
  return json;
}

void FrameWriter::writeNumberLookupResponse(const LookupResponse& r) {
  begin(W::HNumberLookup);
  strNE(W::AId, r.id);
  str(W::ARequest, r.request);
  str(W::AResponse, r.response);
  strNE(W::AInCountry, r.inCountry);
  strNE(W::AName, r.name);
  strNE(W::AProfile, r.profile);
  // One known price is enough to send the attribute. The JSON is escaped first and XML-encoded
  // second by str(), so a reader has to undo the XML layer before parsing it.
  if (!r.callPrice.empty() || !r.smsPrice.empty())
    str(W::APrice, writePriceJSON(r.callPrice, r.smsPrice));
  strNE(W::AStatus, r.status);
  closeTag();
}

void FrameWriter::writeBye(const char* reason) {
  begin(W::HBye);
  // A null reason leaves the attribute out, while an empty string writes it with an empty value.
  // The byte check from str() is repeated here because the reason is a C string, and it has to run
  // before the attribute name is appended.
  if (reason) {
    const int bad = firstForbidden(reason, std::strlen(reason));
    if (bad >= 0) refuse(W::AReason, static_cast<unsigned char>(bad));
    raw(W::AReason);
    XML::appendEncode(text, reason);
    text += '"';
  }
  closeTag();
}

// --- session ------------------------------------------------------------------

Session::Session(bool client_, FrameParserListener* listener_)
    : XFL::WSSession(client_), listener(listener_) {
  // Both objects take a reference to this session, whose base part is already constructed at this
  // point. The listener goes to the parser for commands and is also kept here for
  // acknowledgements.
  parser = new FrameParser(*this, listener_);
  writer = new FrameWriter(*this);
}

Session::~Session() = default;

FrameParser& Session::frameParser() {
  // The cast is unchecked and relies on the constructor having put an SPP FrameParser into the
  // base class pointer; code that replaces the parser must keep to that type.
  return *static_cast<FrameParser*>(parser);
}

void Session::onACKReceived(unsigned lastReceivedId) {
  // The base class handles the acknowledged id first, so the listener is called after that work is
  // done. Only the client side passes the event on, without the id, and only while both parser and
  // listener are set.
  XFL::WSSession::onACKReceived(lastReceivedId);
  if (client && parser && listener) listener->onACKReceived();
}

} // namespace SPP
