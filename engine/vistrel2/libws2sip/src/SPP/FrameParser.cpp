/*
 * Turns the tags of a frame into typed records and hands them to a FrameParserListener.
 * onL1FrameTag looks the tag name up in a table; most known tags go to dispatch, which reads the
 * attributes and makes one listener call, while an sms gets a parser of its own, since its media
 * children must be collected before it is reported. The welcomed flag, set by a welcome and
 * cleared by a hello, decides how a number lookup is read. A malformed tag is logged and dropped,
 * except a welcome, whose error goes on to the caller.
 */
#include "SPP/FrameParser.h"

#include "Log/Log.h"
#include "SPP/Words.h"
#include "XML/AttributesStorage.h"
#include "XML/XMLException.h"
#include "JSON/Entry.h"

#include <exception>
#include <unordered_map>

namespace SPP {

namespace {

// The enum and the name table below expand the same SPP_TAGS list, so a tag added there gets its
// constant and its table entry together. The values follow the list order and are used only in
// this source, so reordering the list is harmless.
enum Command {
#define SPP_ENUM(c, t) C##c,
  SPP_TAGS(SPP_ENUM)
#undef SPP_ENUM
};

const std::unordered_map<std::string, int>& commands() {
  // Built on the first call, which C++ makes safe between threads, and const from then on.
  static const std::unordered_map<std::string, int> table = {
#define SPP_ENTRY(c, t) {t, C##c},
      SPP_TAGS(SPP_ENTRY)
#undef SPP_ENTRY
  };
  return table;
}

const std::string Empty;
const std::string YesWord("yes");
const std::string NoWord("no");
const std::string InWord("in");
const std::string OutWord("out");

bool flag(XML::AttributesStorage& a, const std::string& name) {
  // An absent attribute reads as false.
  return a.getBool(name, YesWord, NoWord, false);
}

// call and history-item: "in" 1, "out" 2, anything else (or none) 0.
Direction callDir(XML::AttributesStorage& a) {
  const std::string& d = a.getString(W::NDir, Empty);
  if (d == InWord) return DirIn;
  if (d == OutWord) return DirOut;
  return DirUnknown;
}

// An unknown word does not fail the call: it is still reported, with CSUnknown. The comparison is
// exact, case included.
CallStatus callStatus(const std::string& s) {
  if (s == W::StNew.str()) return CSNew;
  if (s == W::StStarted.str()) return CSStarted;
  if (s == W::StRinging.str()) return CSRinging;
  if (s == W::StEstablished.str()) return CSEstablished;
  if (s == W::StFinished.str()) return CSFinished;
  return CSUnknown;
}

// The attribute holds a JSON object, for example {"call_price":"0.01","sms_price":"0.02"}. A parse
// error is only logged, so the rest of the lookup response still reaches the listener, without the
// prices.
void readPrice(const std::string& text, LookupResponse& r) {
  if (text.empty()) return;
  try {
    JSON::Object o;
    o.parse(Utils::EString(text.data(), static_cast<unsigned>(text.size())));
    r.callPrice = o.string("call_price", Empty).str();
    r.smsPrice = o.string("sms_price", Empty).str();
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "Fail parse price JSON [%s]: %s", text.c_str(), e.what());
  }
}

} // namespace

// --- sms ----------------------------------------------------------------------

FrameParser::SMSParser::SMSParser(FrameParser& owner_) : owner(owner_), bad(false) {}

FrameParser::SMSParser::~SMSParser() = default;

// Only fills msg: nothing is reported yet, because the media children come after these attributes.
// If a getter raises, msg stays partly filled and the bad flag keeps endTag from passing it on.
void FrameParser::SMSParser::onFirstTag(std::string&, XML::AttributesStorage& a) {
  try {
    msg.id = a.getString(W::NId);
    msg.local = a.getString(W::NLocal);
    msg.remote = a.getString(W::NRemote);
    // Differs from callDir: any value present other than "in" counts as outgoing here, where
    // callDir would give DirUnknown. Without the attribute msg.dir keeps its initial value.
    if (a.isPresent(W::NDir)) msg.dir = a.getString(W::NDir) == InWord ? DirIn : DirOut;
    msg.status = a.getInt(W::NStatus);
    msg.startTime = a.getUnsigned(W::NStartTime);
    msg.stopTime = a.getUnsigned(W::NStopTime);
    msg.text = a.getString(W::NText);
    msg.reason = a.getString(W::NReason, Empty);
    msg.live = flag(a, W::NLive);
    msg.isNew = flag(a, W::NNew);
  } catch (const Exception& e) {
    // The frame was acknowledged already: failing it would lose the rest.
    bad = true;
    VXLOG(Log::FLT, "SPP:: skip malformed sms: %s", e.what());
  }
}

XML::Listener* FrameParser::SMSParser::startTag(std::string& name, XML::AttributesStorage& a) {
  if (name == W::TMedia.str()) {
    const std::string& url = a.getString(W::NUrl, Empty);
    // An empty URL costs only this attachment; the message is still delivered.
    if (url.empty())
      VXLOG(Log::PNC, "Found media for SMS with empty URL");
    else
      msg.media.push_back(url);
    return owner.skipContent(name);
  }
  VXLOG(Log::WRN, "Skip tag '%s' in SMS message", name.c_str());
  return new XML::SkipTag(name);
}

bool FrameParser::SMSParser::endTag(std::string&) {
  // The message goes out only here, when all its media URLs are known. Unlike dispatch, this path
  // has no fallback listener, hence the null test.
  if (!bad && owner.listener) owner.listener->onSMS(msg);
  return true;
}

// --- frame parser ---------------------------------------------------------------

FrameParser::FrameParser(XFL::BaseSession& s, FrameParserListener* listener_)
    : XFL::BaseFrameParser(s), listener(listener_), welcomed(false) {}

FrameParser::~FrameParser() = default;

// One shared object serves the skipped tags in turn, which saves an allocation for each. It must
// not be handed out again while an earlier skip is still running, as that would overwrite its
// name. autoDelete is off because the object was not allocated with new.
XML::Listener* FrameParser::skipContent(const std::string& tag) {
  skipOneTag.name = tag;
  skipOneTag.autoDelete = false;
  return &skipOneTag;
}

XML::Listener* FrameParser::onL1FrameTag(std::string& name, XML::AttributesStorage& attrs) {
  const auto& table = commands();
  const auto it = table.find(name);
  // A media tag has a meaning only inside an sms, where SMSParser takes it. At this level it is
  // treated like an unknown name.
  if (it == table.end() || it->second == CMedia) return panicSkipTag(name);
  const int command = it->second;
  if (command == CSMS) return new SMSParser(*this);
  // Updated before dispatch, so the listener already sees the new state during onHello or
  // onWelcome. After a hello this end receives lookup requests; after a welcome it receives the
  // responses.
  if (command == CHello) welcomed = false;
  if (command == CWelcome) welcomed = true;
  try {
    dispatch(command, attrs);
  } catch (const XML::XMLException& e) {
    // Without a valid welcome the session cannot go on.
    if (command == CWelcome) throw;
    // The frame was acknowledged already: failing it would lose the rest.
    VXLOG(Log::FLT, "SPP:: skip malformed %s: %s", name.c_str(), e.what());
  }
  // The commands handled by dispatch carry all their data in attributes, so whatever the tag
  // contains is skipped, also after a malformed one.
  return skipContent(name);
}

// A getter given a default reads an optional attribute; one without a default reads a required
// one. In each case the listener call comes last, so an exception from a getter never leaves the
// listener with a half-filled record.
void FrameParser::dispatch(int command, XML::AttributesStorage& a) {
  FrameParserListener* l = listener;
  // Stands in for a missing listener, so the cases need no null test. Attributes are still read
  // and checked then: a malformed welcome raises even with nobody listening. The object is shared
  // by all parsers.
  static FrameParserListener fallback;
  if (!l) l = &fallback;
  switch (command) {
  case CHello: {
    HelloCmd c;
    c.myName = a.getString(W::NMyName, Empty);
    c.subscriptionId = a.getString(W::NSubscriptionId, Empty);
    c.subscriptionToken = a.getString(W::NSubscriptionToken, Empty);
    c.app = a.getString(W::NApp, Empty);
    c.version = a.getUnsigned(W::NVersion, 0);
    c.ua = a.getString(W::NUa, Empty);
    l->onHello(c);
    return;
  }
  case CWelcome: {
    WelcomeCmd c;
    c.sid = a.getString(W::NSid);
    c.key = a.getString(W::NKey);
    // The one optional field of a welcome. An error in another one is rethrown by onL1FrameTag
    // instead of being logged and skipped.
    c.myURL = a.getString(W::NMyURL, Empty);
    c.sbc = a.getString(W::NSbc);
    c.confDID = a.getString(W::NConfDID);
    c.ioTimeout = a.getUnsigned(W::NIoTimeout);
    c.sessionWaitTime = a.getUnsigned(W::NSessionWaitTime);
    c.version = a.getUnsigned(W::NVersion);
    l->onWelcome(c);
    return;
  }
  case CRefer:
    l->onRefer(a.getString(W::NUrl, Empty));
    return;
  case CRegister:
    l->onRegister(a.getString(W::NPhone));
    return;
  case CRegistered:
    l->onRegistered(a.getString(W::NPhone));
    return;
  case CReady:
    l->onReady(a.getString(W::NPhone));
    return;
  case CSubscriptionChanged:
    l->onSubscriptionChanged();
    return;
  case CDevice: {
    DeviceInfo d;
    d.appId = a.getString(W::NAppId);
    d.appUID = a.getString(W::NAppUID);
    d.stdToken = a.getString(W::NStdToken, Empty);
    d.voipToken = a.getString(W::NVoipToken, Empty);
    l->onDevice(d);
    return;
  }
  case CBye:
    l->onBye(a.getString(W::NReason, Empty));
    return;
  case CCall: {
    CallInfo c;
    c.id = a.getU64(W::NId);
    c.dir = callDir(a);
    c.status = callStatus(a.getString(W::NStatus));
    c.local = a.getString(W::NLocal, Empty);
    c.remote = a.getString(W::NRemote, Empty);
    c.remoteName = a.getString(W::NRemoteName, Empty);
    c.remoteProfile = a.getString(W::NRemoteProfile, Empty);
    c.destination = a.getString(W::NDestination, Empty);
    c.reason = a.getString(W::NReason, Empty);
    l->onCall(c);
    return;
  }
  case CStartCall: {
    StartCall c;
    c.phone = a.getString(W::NPhone, Empty);
    c.to = a.getString(W::NTo);
    c.destination = a.getString(W::NDestination, Empty);
    l->onStartCall(c);
    return;
  }
  case CAcceptCall: {
    // Read in a statement of its own because C++ does not fix the order in which arguments are
    // evaluated. With both attributes bad, the logged error is then always the one about the id.
    // Other cases with two required attributes do the same.
    const uint64_t id = a.getU64(W::NId);
    l->onAcceptCall(id, a.getString(W::NDestination));
    return;
  }
  case CTransferCall: {
    TransferCall c;
    c.callId = a.getU64(W::NCallId);
    // The target may be a call or a number, and 0 or an empty string stands for the one left out.
    // Nothing here checks that exactly one is given; that is left to the listener.
    c.toCall = a.getU64(W::NToCall, 0);
    c.toNumber = a.getString(W::NToNumber, Empty);
    l->onTransferCall(c);
    return;
  }
  case CDropCall:
    l->onDropCall(a.getU64(W::NId));
    return;
  case CDetachCall:
    l->onDetachCall(a.getU64(W::NId));
    return;
  case CHistoryLoad: {
    const uint64_t from = a.getU64(W::NFrom, 0);
    // With neither attribute present the listener gets onHistoryLoad(0, 50).
    l->onHistoryLoad(from, a.getUnsigned(W::NLimit, 50));
    return;
  }
  case CHistoryItem: {
    HistoryItem h;
    h.id = a.getU64(W::NId);
    h.mtime = a.getU64(W::NMtime);
    h.isNew = flag(a, W::NNew);
    h.dir = callDir(a);
    h.local = a.getString(W::NLocal);
    h.remote = a.getString(W::NRemote);
    h.remoteName = a.getString(W::NRemoteName, Empty);
    // A number here, whereas the status of a live call is a word that callStatus translates.
    h.status = a.getInt(W::NStatus);
    h.destination = a.getString(W::NDestination);
    h.startTime = a.getUnsigned(W::NStartTime);
    h.answerMS = a.getInt(W::NAnswerMS);
    h.stopMS = a.getInt(W::NStopMS);
    l->onHistoryItem(h);
    return;
  }
  case CHistoryLoadStatus: {
    const uint64_t last = a.getU64(W::NLastMTime);
    l->onHistoryLoadStatus(a.getUnsigned(W::NCount), last);
    return;
  }
  case CCHIMarkOld:
    l->onCHIMarkOld(a.getU64(W::NCallId));
    return;
  case CCHIDelete:
    l->onCHIDelete(a.getU64(W::NCallId));
    return;
  case CCHIClear:
    l->onCHIClear(a.getU64(W::NMtime));
    return;
  case CVMailLoad:
    l->onVMailLoad();
    return;
  case CVoiceMail: {
    VoiceMail v;
    v.id = a.getString(W::NId);
    v.isNew = flag(a, W::NNew);
    v.caller = a.getString(W::NCaller);
    // Required, unlike remoteName in a call or history item: a voice mail without this attribute
    // is dropped, so a writer has to send it even when it has no name to give.
    v.callerName = a.getString(W::NCallerName);
    v.callId = a.getU64(W::NCallId);
    v.callTime = a.getUnsigned(W::NCallTime);
    v.duration = a.getUnsigned(W::NDuration);
    v.url = a.getString(W::NUrl);
    // The writer leaves an empty status out, so absent reads empty.
    v.transcriptStatus = a.getString(W::NTranscriptStatus, Empty);
    v.transcriptURL = a.getString(W::NTranscriptURL, Empty);
    l->onVoiceMail(v);
    return;
  }
  case CVMLEnd: {
    const uint32_t count = a.getUnsigned(W::NCount);
    l->onVoiceMailListEnd(count, a.getUnsigned(W::NMtime));
    return;
  }
  case CVMMarkOld:
    l->onVMMarkOld(a.getString(W::NId));
    return;
  case CVMDelete:
    l->onVMDelete(a.getString(W::NId));
    return;
  case CVMDeleteAll:
    l->onVMDeleteAll();
    return;
  case CRecLoad:
    l->onRecLoad();
    return;
  case CRecording: {
    Recording r;
    r.id = a.getString(W::NId);
    r.callId = a.getU64(W::NCallId);
    r.remote = a.getString(W::NRemote);
    r.remoteName = a.getString(W::NRemoteName);
    r.startTime = a.getUnsigned(W::NStartTime);
    r.duration = a.getUnsigned(W::NDuration);
    r.url = a.getString(W::NUrl);
    l->onRecording(r);
    return;
  }
  case CRecListEnd: {
    const uint32_t count = a.getUnsigned(W::NCount);
    l->onRecListEnd(count, a.getUnsigned(W::NMtime));
    return;
  }
  case CRecDelete:
    l->onRecDelete(a.getString(W::NId));
    return;
  case CRecDeleteAll:
    l->onRecDeleteAll();
    return;
  case CLoadRecentChats:
    l->onLoadRecentChats();
    return;
  case CChat: {
    const std::string& remote = a.getString(W::NRemote);
    l->onChat(remote, a.getUnsigned(W::NLastTime));
    return;
  }
  case CChatListEnd: {
    const uint32_t count = a.getUnsigned(W::NCount);
    l->onChatListEnd(count, a.getUnsigned(W::NLastTime));
    return;
  }
  case CLoadChatHistory: {
    const std::string& remote = a.getString(W::NRemote);
    // The same default limit as for the call history: 50 entries.
    l->onLoadChatHistory(remote, a.getUnsigned(W::NLimit, 50));
    return;
  }
  case CChatHistoryEnd: {
    const std::string& remote = a.getString(W::NRemote);
    const uint32_t count = a.getUnsigned(W::NCount);
    l->onChatHistoryEnd(remote, count, a.getUnsigned(W::NLastTime));
    return;
  }
  case CSendSMS: {
    const std::string& remote = a.getString(W::NRemote);
    // Text and URL are both optional, so a message with only an attachment passes. Only the remote
    // is required.
    l->onSendSMS(remote, a.getString(W::NText, Empty), a.getString(W::NUrl, Empty));
    return;
  }
  case CMarkSMS: {
    const std::string& id = a.getString(W::NId);
    l->onMarkSMS(id, a.getString(W::NRemote));
    return;
  }
  case CDeleteSMS:
    // Either attribute may be missing, and the empty string tells the listener which one. Both can
    // be empty at once.
    l->onDeleteSMS(a.getString(W::NId, Empty), a.getString(W::NPhone, Empty));
    return;
  case CNumberLookup:
    // One tag serves both directions, and two attributes change their meaning with it. In a
    // request, profile and price are yes/no flags: price="yes" asks for prices. In a response,
    // profile is a text and price is the JSON object that readPrice takes apart.
    if (welcomed) {
      LookupResponse r;
      r.id = a.getString(W::NId, Empty);
      r.request = a.getString(W::NRequest);
      r.response = a.getString(W::NResponse, Empty);
      r.inCountry = a.getString(W::NInCountry, Empty);
      r.name = a.getString(W::NName, Empty);
      r.profile = a.getString(W::NProfile, Empty);
      readPrice(a.getString(W::NPrice, Empty), r);
      r.status = a.getString(W::NStatus, Empty);
      l->onNumberLookupResponse(r);
    } else {
      LookupRequest r;
      r.id = a.getString(W::NId, Empty);
      r.request = a.getString(W::NRequest);
      r.status = a.getString(W::NStatus, Empty);
      r.profile = flag(a, W::NProfile);
      r.price = flag(a, W::NPrice);
      l->onNumberLookupRequest(r);
    }
    return;
  // CSMS and CMedia never get here, as onL1FrameTag takes them out first. A tag added to SPP_TAGS
  // without a case above would end here and be skipped without a log line.
  default:
    return;
  }
}

} // namespace SPP
