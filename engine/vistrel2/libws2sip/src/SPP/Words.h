/*
 * Generates the constants of the vocabulary from two X-macro tables, one of tags and one of
 * attributes. The tables are expanded here into declarations and in Words.cpp into definitions, so
 * a new row yields its constants in both places without another edit. They stay defined after this
 * header for that second expansion. The fixed texts, the closing tag and the status words at the
 * end are outside the tables: they are declared and defined by hand, and a new one needs a line in
 * each file.
 */
#pragma once

// The words of the soft-phone vocabulary, built once: element heads ("<tag"),
// attribute prefixes (` name="`), plain tags for the reader and the fixed
// texts of the elements without attributes.

#include "Utils/EString.h"

// X(constant, tag)
#define SPP_TAGS(X)                                                                                \
  X(Hello, "hello")                                                                                \
  X(Welcome, "welcome")                                                                            \
  X(Refer, "refer")                                                                                \
  X(Register, "register")                                                                          \
  X(Registered, "registered")                                                                      \
  X(Ready, "ready")                                                                                \
  X(SubscriptionChanged, "subscription-changed")                                                   \
  X(Device, "device")                                                                              \
  X(Bye, "bye")                                                                                    \
  X(Call, "call")                                                                                  \
  X(StartCall, "start-call")                                                                       \
  X(AcceptCall, "accept-call")                                                                     \
  X(TransferCall, "transfer-call")                                                                 \
  X(DropCall, "drop-call")                                                                         \
  X(DetachCall, "detach-call")                                                                     \
  X(HistoryLoad, "history-load")                                                                   \
  X(HistoryItem, "history-item")                                                                   \
  X(HistoryLoadStatus, "history-load-status")                                                      \
  X(CHIMarkOld, "chi-mark-old")                                                                    \
  X(CHIDelete, "chi-delete")                                                                       \
  X(CHIClear, "chi-clear")                                                                         \
  X(VMailLoad, "vmail-load")                                                                       \
  X(VoiceMail, "voice-mail")                                                                       \
  X(VMLEnd, "vml-end")                                                                             \
  X(VMMarkOld, "vm-mark-old")                                                                      \
  X(VMDelete, "vm-delete")                                                                         \
  X(VMDeleteAll, "vm-delete-all")                                                                  \
  X(RecLoad, "rec-load")                                                                           \
  X(Recording, "recording")                                                                        \
  X(RecListEnd, "rec-list-end")                                                                    \
  X(RecDelete, "rec-delete")                                                                       \
  X(RecDeleteAll, "rec-delete-all")                                                                \
  X(LoadRecentChats, "load-recent-chats")                                                          \
  X(Chat, "chat")                                                                                  \
  X(ChatListEnd, "chat-list-end")                                                                  \
  X(LoadChatHistory, "load-chat-history")                                                          \
  X(SMS, "sms")                                                                                    \
  X(Media, "media")                                                                                \
  X(ChatHistoryEnd, "chat-history-end")                                                            \
  X(SendSMS, "send-sms")                                                                           \
  X(MarkSMS, "mark-sms")                                                                           \
  X(DeleteSMS, "delete-sms")                                                                       \
  X(NumberLookup, "number-lookup")

// X(constant, attribute)
#define SPP_ATTRS(X)                                                                               \
  X(MyName, "myName")                                                                              \
  X(SubscriptionId, "subscriptionId")                                                              \
  X(SubscriptionToken, "subscriptionToken")                                                        \
  X(App, "app")                                                                                    \
  X(Version, "version")                                                                            \
  X(Ua, "ua")                                                                                      \
  X(Sid, "sid")                                                                                    \
  X(Key, "key")                                                                                    \
  X(MyURL, "myURL")                                                                                \
  X(Sbc, "sbc")                                                                                    \
  X(ConfDID, "confDID")                                                                            \
  X(IoTimeout, "ioTimeout")                                                                        \
  X(SessionWaitTime, "sessionWaitTime")                                                            \
  X(Url, "url")                                                                                    \
  X(Phone, "phone")                                                                                \
  X(AppId, "appId")                                                                                \
  X(AppUID, "appUID")                                                                              \
  X(StdToken, "stdToken")                                                                          \
  X(VoipToken, "voipToken")                                                                        \
  X(Reason, "reason")                                                                              \
  X(Id, "id")                                                                                      \
  X(Dir, "dir")                                                                                    \
  X(Status, "status")                                                                              \
  X(Local, "local")                                                                                \
  X(Remote, "remote")                                                                              \
  X(RemoteName, "remoteName")                                                                      \
  X(RemoteProfile, "remoteProfile")                                                                \
  X(Destination, "destination")                                                                    \
  X(To, "to")                                                                                      \
  X(CallId, "callId")                                                                              \
  X(ToCall, "toCall")                                                                              \
  X(ToNumber, "toNumber")                                                                          \
  X(From, "from")                                                                                  \
  X(Limit, "limit")                                                                                \
  X(Mtime, "mtime")                                                                                \
  X(New, "new")                                                                                    \
  X(StartTime, "startTime")                                                                        \
  X(AnswerMS, "answerMS")                                                                          \
  X(StopMS, "stopMS")                                                                              \
  X(LastMTime, "lastMTime")                                                                        \
  X(Count, "count")                                                                                \
  X(Caller, "caller")                                                                              \
  X(CallerName, "callerName")                                                                      \
  X(CallTime, "callTime")                                                                          \
  X(Duration, "duration")                                                                          \
  X(TranscriptStatus, "transcriptStatus")                                                          \
  X(TranscriptURL, "transcriptURL")                                                                \
  X(LastTime, "lastTime")                                                                          \
  X(StopTime, "stopTime")                                                                          \
  X(Text, "text")                                                                                  \
  X(Live, "live")                                                                                  \
  X(Request, "request")                                                                            \
  X(Response, "response")                                                                          \
  X(InCountry, "inCountry")                                                                        \
  X(Name, "name")                                                                                  \
  X(Profile, "profile")                                                                            \
  X(Price, "price")

namespace SPP {
namespace W {

// Each tag row gives two names by token pasting: X(Hello, "hello") becomes THello, the bare word
// hello, and HHello, the same word after an opening angle bracket. The head is left unclosed so
// that attributes can follow it; whoever writes it must also end the element. One head can be the
// start of another, as register is of registered, so a head alone does not identify an element.
// The text argument is dropped here because only the definition needs it.
#define SPP_DECL_TAG(c, t)                                                                         \
  extern const Utils::ConstString T##c;                                                            \
  extern const Utils::ConstString H##c;
// Each attribute row also gives two names. X(MyName, "myName") becomes NMyName, the bare name as a
// std::string, and AMyName, which is a space, myName, an equals sign and an opening quote. The
// leading space lets the prefix go straight after a head or after the previous attribute; the
// value and the closing quote have to be added after it. The prefix letters differ from those of
// the tags, so the same constant name could stand in both tables without a clash.
#define SPP_DECL_ATTR(c, a)                                                                        \
  extern const Utils::ConstString A##c;                                                            \
  extern const std::string N##c;
// No semicolon follows the expansions because each generated declaration ends with its own. A
// constant name must occur once within its table: a repeated extern declaration would still
// compile here, but the repeated definition in Words.cpp would not. The objects are defined in one
// source file, and C++ does not fix the order of dynamic initialisation between source files, so
// an initialiser of a global elsewhere should not read them.
SPP_TAGS(SPP_DECL_TAG)
SPP_ATTRS(SPP_DECL_ATTR)
#undef SPP_DECL_TAG
#undef SPP_DECL_ATTR

extern const Utils::ConstString FSubscriptionChanged; // "<subscription-changed />"
// A complete element, closing included, so nothing may be appended to it as an attribute. Its text
// is spelled out in Words.cpp and not built from the VMDeleteAll row; if the tag in the table
// changes, this text must change with it, or the plain tag and the written element will differ.
extern const Utils::ConstString FVMDeleteAll;
// Tied by hand to the RecDeleteAll row in the same way. If the command ever gains an attribute,
// this text no longer fits, and the element has to be built from HRecDeleteAll instead.
extern const Utils::ConstString FRecDeleteAll;
// An element with children cannot use the self-closing form and needs a separate end. SMSMessage
// carries a list of media, and media is a tag of its own in the table. XML requires the end tag to
// match the start tag exactly, so this text has to follow any change to the SMS row.
extern const Utils::ConstString ESMS; // "</sms>"

// Words of the call status.
extern const Utils::ConstString StNew;
// The status words are bare, without quotes or attribute name. AStatus already ends in an opening
// quote, so a complete attribute is that prefix, one of these words and a closing quote.
extern const Utils::ConstString StStarted;
// These are protocol text, compared or sent byte for byte, so a change of spelling or letter case
// changes the protocol and not just a label.
extern const Utils::ConstString StRinging;
// In SPP/Misc.h only CallInfo holds its status as a CallStatus. HistoryItem and SMSMessage keep an
// int32_t and the look-up records a string, although the table has a single attribute called
// status.
extern const Utils::ConstString StEstablished;
// CallStatus jumps from CSEstablished = 4 to CSFinished = 6, and CSUnknown = 0 has no word here.
// An array of these words indexed by status would therefore need empty slots at 0 and 5.
extern const Utils::ConstString StFinished;

} // namespace W
} // namespace SPP
