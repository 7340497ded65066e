#pragma once

// Recording delegates of every notification family, for the suites that
// drive the SDK's delegates: each call becomes one line of text, the
// operation's name followed by its arguments separated by blanks (enumerations
// as numbers, booleans as 1 or 0, vectors as [a,b], maps as {k:v,...}).
// Several delegates may share one CallRecord to keep the order of calls
// across families. Lines may be added from any thread.

#include "proxies/MeetingSessionParameters.h"
#include "proxies/NotificationDelegates.h"
#include "support/Transcript.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace meetingtest {

using namespace tvrq;

using CallRecord = testsupport::Transcript;

namespace format {
// Declared ahead of its definition because the pair, vector and map templates below call put() on
// their elements. For an element such as int, argument-dependent lookup does not search this
// namespace, so only overloads declared before those templates are found. For the same reason a
// new overload for an element type belongs above them.
template <class T> void put(std::ostream& os, const T& v);
// An exact match that is not a template beats the generic version, so bool arrives here. An int
// does not: the generic template fits it exactly, while this one would need a conversion.
inline void put(std::ostream& os, bool v) {
  os << (v ? 1 : 0);
}
// Written without quotes or escapes. An empty string leaves nothing between two blanks, and a text
// with blanks cannot be split back into its arguments.
inline void put(std::ostream& os, const std::string& v) {
  os << v;
}
// Records only whether there is a buffer; neither its address, which changes from run to run, nor
// its contents. Only a pointer to const bytes comes here: a plain uint8_t* would match the generic
// template better and be streamed as a character string, read up to a zero byte.
inline void put(std::ostream& os, const uint8_t* v) {
  os << (v ? "pixels" : "null");
}
// The sender 77 in the samples shows as "from=77" after the mode.
inline void put(std::ostream& os, const types::ProposalParams& v) {
  os << "mode=" << v.mode << ",from=" << v.from;
}
// Corner first, then the size joined by an x: {1, 2, 3, 4} becomes "1,2,3x4".
inline void put(std::ostream& os, const types::Rect& v) {
  os << v.left << ',' << v.top << ',' << v.width << 'x' << v.height;
}
// The meeting id stands for the whole record of parameters, so a difference in another field does
// not show in the line.
inline void put(std::ostream& os, const MeetingSessionParameters& v) {
  os << "meetingId=" << v.meetingId;
}
// In RecordingDelegates.cpp, which suites that use these delegates compile.
void put(std::ostream& os, const meeting::Attribute& v);
// Tells only whether the pointer is set, as the painter has no text form of its own and its
// address would make lines differ between runs.
inline void put(std::ostream& os, const RefObj::Ptr<WhiteBoard::Painter>& v) {
  os << (v ? "painter" : "none");
}
// Prints three fields, although the samples initialize the structure with four values; a change in
// the remaining one does not alter the line.
inline void put(std::ostream& os, const WhiteBoard::Painter::DrawInfo& v) {
  os << v.x << ',' << v.y << ",owner=" << v.owner;
}
// Used for map entries and for cursor positions alike: the position {-3, 4} becomes "-3:4". It has
// to stand before the vector and map templates, which rely on it.
template <class A, class B> void put(std::ostream& os, const std::pair<A, B>& v) {
  put(os, v.first);
  os << ':';
  put(os, v.second);
}
// More specialized than the generic template, so vectors are sent here. An empty vector gives
// "[]". Elements are joined by a comma without a blank, and rectangles contain commas of their
// own: the two sample rectangles read "[0,0,8x8,8,8,2x2]".
template <class T> void put(std::ostream& os, const std::vector<T>& v) {
  os << '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) os << ',';
    put(os, v[i]);
  }
  os << ']';
}
// Entries come out in key order whatever the order of insertion, which makes the text repeatable.
// Each one is a pair and is written by the overload above; an empty map gives "{}".
template <class K, class V> void put(std::ostream& os, const std::map<K, V>& v) {
  os << '{';
  bool first = true;
  for (const auto& e : v) {
    if (!first) os << ',';
    first = false;
    put(os, e);
  }
  os << '}';
}
// Takes whatever no overload above fits better. The choice is made at compile time because a
// scoped enumeration has no stream operator, so the last branch must not be compiled for it. A
// uint8_t would be streamed as a character, hence the conversion: the sample byte 9 is written as
// "9" and not as a tab. A type with neither an overload nor a stream operator fails to compile
// here.
template <class T> void put(std::ostream& os, const T& v) {
  if constexpr (std::is_enum<T>::value)
    os << static_cast<long long>(v);
  else if constexpr (std::is_same<T, uint8_t>::value)
    os << unsigned(v);
  else
    os << v;
}
} // namespace format

// The record a recording delegate writes to: its own, or one shared with
// others.
class RecordingBase {
public:
  // Without an argument the delegate records into its own member; only the address is taken, and
  // it stays valid as long as the delegate does.
  RecordingBase() : m_record(&m_own) {}
  explicit RecordingBase(CallRecord& shared) : m_record(&shared) {}
  // A copy would carry over m_record, which may point to the record inside the original. Deleting
  // the copy operations also rules out moves, and it makes every delegate derived from this class
  // impossible to copy.
  RecordingBase(const RecordingBase&) = delete;
  RecordingBase& operator=(const RecordingBase&) = delete;

  // The record in use, so with a shared one a change made through this reference is seen by the
  // other delegates too.
  CallRecord& record() { return *m_record; }
  // Returned by value, so the result does not grow with later calls. With a shared record it
  // includes the lines of the other delegates.
  std::vector<std::string> lines() const { return m_record->lines(); }

protected:
  // Formats one call. The name is a literal that the caller repeats by hand, so renaming an
  // operation means changing both, and the suites' expected lines with them. The qualified call to
  // format::put sees only overloads declared above this class; one added further down would be
  // passed over for the generic template.
  template <class... Args> void rec(const char* name, const Args&... args) {
    // A new stream for each call: no formatting state carries over, and threads that record at the
    // same time do not share a buffer.
    std::ostringstream os;
    os << name;
    ((os << ' ', format::put(os, args)), ...);
    // The line is added in one piece after it is complete, so calls from several threads can
    // change the order of lines but do not mix their text.
    m_record->add(os.str());
  }

private:
  // Stays unused when a shared record was given; m_record decides which of the two is written.
  CallRecord m_own;
  CallRecord* m_record;
};

// The attendee operations for the two interfaces that have them. Base supplies the virtual
// functions, and override turns a changed signature there into a compile error instead of a
// callback that goes unrecorded. rec() can be called without qualification because RecordingBase
// does not depend on the template parameter. The inherited constructors offer both the own and the
// shared record.
template <class Base> class RecordingAttendeeOperations : public Base, public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  void onAttendeeJoined(types::SessionId id) override { rec("onAttendeeJoined", id); }
  void onAttendeeLeft(types::SessionId id) override { rec("onAttendeeLeft", id); }
  void onAttendeeAssociate(types::SessionId id, types::AudioKey key) override {
    rec("onAttendeeAssociate", id, key);
  }
  // The flags are written as one decimal number, not split into bits.
  void onAttendeeMediaChanged(types::SessionId id, unsigned mediaFlags) override {
    rec("onAttendeeMediaChanged", id, mediaFlags);
  }
  // The flag comes after the name, which may contain blanks, so it is the last field of the line:
  // "onAttendeeCustomNameChanged 1234 two words 1".
  void onAttendeeCustomNameChanged(types::SessionId id, const std::string& name,
                                   bool customized) override {
    rec("onAttendeeCustomNameChanged", id, name, customized);
  }
  void onAttendeeSetCustomNameFailed(types::SessionId id, unsigned code) override {
    rec("onAttendeeSetCustomNameFailed", id, code);
  }
  void onAttendeeSetCallingNumberFailed(types::SessionId id, unsigned code) override {
    rec("onAttendeeSetCallingNumberFailed", id, code);
  }
  void onAttendeeRoleChanged(types::SessionId id, types::CallRole role) override {
    rec("onAttendeeRoleChanged", id, role);
  }
  void onAttendeeCallingNumberChanged(types::SessionId id, const std::string& number) override {
    rec("onAttendeeCallingNumberChanged", id, number);
  }
  void onAttendeeDropFailed(types::SessionId id, unsigned code) override {
    rec("onAttendeeDropFailed", id, code);
  }
  // Keeps the order self, moderator, qa and then the resulting state. The policies are
  // enumerations and appear as numbers, the state as 1 or 0.
  void onAttendeeMuteStateChanged(types::SessionId id, types::MutePolicy self,
                                  types::MutePolicy moderator, types::MutePolicy qa,
                                  bool actual) override {
    rec("onAttendeeMuteStateChanged", id, self, moderator, qa, actual);
  }
  void onAttendeeMuteFailed(types::SessionId id, unsigned code) override {
    rec("onAttendeeMuteFailed", id, code);
  }
  // The hold state comes first and its two parts, self and moderator, after it; all three are
  // written as 1 or 0, so only the position tells them apart.
  void onAttendeeHoldStateChanged(types::SessionId id, bool hold, bool self,
                                  bool moderator) override {
    rec("onAttendeeHoldStateChanged", id, hold, self, moderator);
  }
  void onAttendeeHoldFailed(types::SessionId id, unsigned code) override {
    rec("onAttendeeHoldFailed", id, code);
  }
  void onAttendeeQARequestChanged(types::SessionId id, bool on) override {
    rec("onAttendeeQARequestChanged", id, on);
  }
  void onAttendeeQATalkChanged(types::SessionId id, bool on) override {
    rec("onAttendeeQATalkChanged", id, on);
  }
  void onAttendeeActiveSpeakerUpdated(types::SessionId id, unsigned level) override {
    rec("onAttendeeActiveSpeakerUpdated", id, level);
  }
  void onAttendeeSubConferenceEnter(types::SessionId id, int room) override {
    rec("onAttendeeSubConferenceEnter", id, room);
  }
  void onAttendeeSubConferenceLeave(types::SessionId id, int room) override {
    rec("onAttendeeSubConferenceLeave", id, room);
  }
  // The reaction is written in decimal, so the sample 0x1F44D reads 128077.
  void onAttendeeReactionChanged(types::SessionId id, types::ReactionType reaction) override {
    rec("onAttendeeReactionChanged", id, reaction);
  }
  void onAttendeeLobbyAdmit(types::SessionId id) override { rec("onAttendeeLobbyAdmit", id); }
  void onAttendeeLobbyReject(types::SessionId id) override { rec("onAttendeeLobbyReject", id); }
};

// Shared by the session delegate and the delegate for these recordings alone. Both therefore write
// identical lines for the same call, whichever of them received it.
template <class Base> class RecordingSPCRecordingOperations : public Base, public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  void spcRecordingStarted(types::SessionId id) override { rec("spcRecordingStarted", id); }
  void spcRecordingStartFailed(unsigned code, const std::string& text) override {
    rec("spcRecordingStartFailed", code, text);
  }
  void spcRecordingStopped(types::SessionId id) override { rec("spcRecordingStopped", id); }
  void spcRecordingStopFailed(unsigned code, const std::string& text) override {
    rec("spcRecordingStopFailed", code, text);
  }
  void spcRecordingWarning(const std::string& text) override { rec("spcRecordingWarning", text); }
};

// Holds the one operation that the broadcaster's recording and presentation interfaces have in
// common. In a shared record an "onStateChanged" line does not say which of the two it came from.
template <class Base> class RecordingBroadcasterOperations : public Base, public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  void onStateChanged(types::BroadcasterState state) override { rec("onStateChanged", state); }
};

// The first operation gives a list in brackets, in the order received; the second a map in braces,
// ordered by its integer key.
class RecordingActiveSpeakerDelegate : public IActiveSpeakerNotificationsDelegate,
                                       public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  void activeSpeakerStatusUpdated(const std::vector<types::SessionId>& ids) override {
    rec("activeSpeakerStatusUpdated", ids);
  }
  void activeSpeakerOrderUpdated(const std::map<int, types::SessionId>& order) override {
    rec("activeSpeakerOrderUpdated", order);
  }
};

// Adds no operation of its own. The using declaration is still needed, since constructors have to
// be taken over at each level of derivation for a shared record to be accepted here.
class RecordingAttendeeDelegate
    : public RecordingAttendeeOperations<IAttendeeNotificationsDelegate> {
public:
  using RecordingAttendeeOperations::RecordingAttendeeOperations;
};

// The attendee lines are the same as those of the plain attendee delegate; only the bundle
// operation is new.
class RecordingBundledAttendeeDelegate
    : public RecordingAttendeeOperations<IBundledAttendeeNotificationsDelegate> {
public:
  using RecordingAttendeeOperations::RecordingAttendeeOperations;
  // The flag leads and the free text ends the line: "onBundleUpdated 1 1234 two words".
  void onBundleUpdated(bool created, types::SessionId id, const std::string& name) override {
    rec("onBundleUpdated", created, id, name);
  }
};

class RecordingBroadcasterRecordingDelegate
    : public RecordingBroadcasterOperations<IBroadcasterRecordingNotificationsDelegate> {
public:
  using RecordingBroadcasterOperations::RecordingBroadcasterOperations;
  // Two texts in a row are divided by a single blank, so a suite that needs to tell where the
  // first ends should use values without blanks. An empty resource shows as two blanks after the
  // name.
  void onPlaybackResourceChanged(const std::string& resource, const std::string& name) override {
    rec("onPlaybackResourceChanged", resource, name);
  }
  void onPlaybackParamsChanged(unsigned position, unsigned duration) override {
    rec("onPlaybackParamsChanged", position, duration);
  }
};

// The three operations added here each record a single text, so everything after the first blank
// is that text.
class RecordingBroadcasterPresentationDelegate
    : public RecordingBroadcasterOperations<IBroadcasterPresentationNotificationsDelegate> {
public:
  using RecordingBroadcasterOperations::RecordingBroadcasterOperations;
  void onPresentationChanged(const std::string& presentation) override {
    rec("onPresentationChanged", presentation);
  }
  void onPresentationPageChanged(const std::string& page) override {
    rec("onPresentationPageChanged", page);
  }
  void onPresentationError(const std::string& error) override { rec("onPresentationError", error); }
};

class RecordingChatDelegate : public IChatNotificationsDelegate, public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  // The text is last, after the sender's id and the message type as a number, so its blanks do not
  // disturb the fields before it.
  void onMessageReceived(types::SessionId sender, types::ChatMessageType type,
                         const std::string& text) override {
    rec("onMessageReceived", sender, type, text);
  }
  void onMessageSent(unsigned messageId) override { rec("onMessageSent", messageId); }
  void onMessageSendFailed(unsigned messageId, unsigned code) override {
    rec("onMessageSendFailed", messageId, code);
  }
};

class RecordingRawRTMessageDelegate : public IRawRTMessageNotificationsDelegate,
                                      public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  // The message is written exactly as received; line breaks in it are not escaped.
  void onRawRTMessageReceived(const std::string& text) override {
    rec("onRawRTMessageReceived", text);
  }
};

class RecordingScreenSharingDelegate : public IScreenSharingNotificationsDelegate,
                                       public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  // What the data requests answer once set is true (they record the values
  // they were given first).
  struct Answers {
    // One switch for all four requests. Setting it after filling in just cpuUsage also makes the
    // cursor and clipboard requests answer, with zeros, false and empty vectors. While it is false
    // the caller's variables stay as they were. No lock covers the answers, so fill them in before
    // another thread can call the delegate.
    bool set = false;
    unsigned long cpuUsage = 0;
    int cursorX = 0, cursorY = 0;
    bool cursorVisible = false;
    // The size is not derived from the image; a suite has to set bytes, width and height to match.
    std::vector<uint8_t> cursorImage;
    int cursorWidth = 0, cursorHeight = 0;
    int clipboardFormat = 0;
    std::vector<uint8_t> clipboardData, clipboardExtra;
  } answers;
  void screenSharingWillStart() override { rec("screenSharingWillStart"); }
  void screenSharingStarted() override { rec("screenSharingStarted"); }
  void screenSharingStartFailed(unsigned code) override { rec("screenSharingStartFailed", code); }
  void screenSharingStreamStarted(types::SessionId id) override {
    rec("screenSharingStreamStarted", id);
  }
  void screenSharingStreamStopped(types::SessionId id) override {
    rec("screenSharingStreamStopped", id);
  }
  void screenSharingMediaOnHold(bool hold, types::MediaHoldType type) override {
    rec("screenSharingMediaOnHold", hold, type);
  }
  void screenSharingWillStop() override { rec("screenSharingWillStop"); }
  void screenSharingStopped() override { rec("screenSharingStopped"); }
  void screenSharingStopFailed() override { rec("screenSharingStopFailed"); }
  void screenSharingPaused() override { rec("screenSharingPaused"); }
  void screenSharingUnpaused() override { rec("screenSharingUnpaused"); }
  void screenSharingSuspended() override { rec("screenSharingSuspended"); }
  void screenSharingResumed() override { rec("screenSharingResumed"); }
  void screenSharingEnabled() override { rec("screenSharingEnabled"); }
  void screenSharingDisabled() override { rec("screenSharingDisabled"); }
  void screenSharingPromotionSuccess() override { rec("screenSharingPromotionSuccess"); }
  void screenSharingPromotionFailed(unsigned code) override {
    rec("screenSharingPromotionFailed", code);
  }
  void screenSharingPromotionTimeout(types::SessionId id) override {
    rec("screenSharingPromotionTimeout", id);
  }
  void screenSharingPromotionAcceptanceTimeout() override {
    rec("screenSharingPromotionAcceptanceTimeout");
  }
  void screenSharingPromotionCanceled(types::SessionId id) override {
    rec("screenSharingPromotionCanceled", id);
  }
  void screenSharingPromotionStopped(types::SessionId id) override {
    rec("screenSharingPromotionStopped", id);
  }
  void screenSharingPromotionUserDropped(types::SessionId id) override {
    rec("screenSharingPromotionUserDropped", id);
  }
  void screenSharingPromotedAsPresenter(const types::ProposalParams& params) override {
    rec("screenSharingPromotedAsPresenter", params);
  }
  void screenSharingPresenterProposed(types::SessionId id) override {
    rec("screenSharingPresenterProposed", id);
  }
  void screenSharingPresentingWillStart() override { rec("screenSharingPresentingWillStart"); }
  void screenSharingPresentingStarted() override { rec("screenSharingPresentingStarted"); }
  void screenSharingPresentingStartFailed(unsigned code) override {
    rec("screenSharingPresentingStartFailed", code);
  }
  void screenSharingPresentingWillStop() override { rec("screenSharingPresentingWillStop"); }
  void screenSharingPresentingStopped() override { rec("screenSharingPresentingStopped"); }
  void screenSharingPresentingStopFailed(unsigned code) override {
    rec("screenSharingPresentingStopFailed", code);
  }
  void screenSharingStatisticsUpdate(unsigned value) override {
    rec("screenSharingStatisticsUpdate", value);
  }
  void screenSharingDisplaySnapshotReady(const uint8_t* pixels, int width, int height,
                                         const types::Rect& area, uint8_t flags,
                                         const std::vector<types::Rect>& changed) override {
    rec("screenSharingDisplaySnapshotReady", pixels, width, height, area, flags, changed);
  }
  void screenSharingRemotePainterReady(unsigned painterId) override {
    rec("screenSharingRemotePainterReady", painterId);
  }
  void
  screenSharingRequestedPainterReady(const RefObj::Ptr<WhiteBoard::Painter>& painter) override {
    rec("screenSharingRequestedPainterReady", painter);
  }
  void screenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) override {
    rec("screenSharingWhiteboardDrawInfoReceived", info);
  }
  void screenSharingWhiteboardAllowed(bool allowed) override {
    rec("screenSharingWhiteboardAllowed", allowed);
  }
  void screenSharingWhiteboardModeChanged() override { rec("screenSharingWhiteboardModeChanged"); }
  void screenSharingWhiteboardAction(types::WhiteboardAction action) override {
    rec("screenSharingWhiteboardAction", action);
  }
  void screenSharingWhiteboardSnapshotReady(const uint8_t* pixels, int width, int height) override {
    rec("screenSharingWhiteboardSnapshotReady", pixels, width, height);
  }
  void
  screenSharingCursorPositionUpdated(const std::vector<std::pair<int, int>>& positions) override {
    rec("screenSharingCursorPositionUpdated", positions);
  }
  void screenSharingCursorImageUpdated(const std::vector<uint8_t>& image, int width,
                                       int height) override {
    rec("screenSharingCursorImageUpdated", image, width, height);
  }
  void screenSharingCpuUsageRequest(unsigned long& usage) override {
    rec("screenSharingCpuUsageRequest", usage);
    if (answers.set) usage = answers.cpuUsage;
  }
  void screenSharingCursorCaptureRequest(int& x, int& y, bool& visible) override {
    rec("screenSharingCursorCaptureRequest", x, y, visible);
    if (answers.set) {
      x = answers.cursorX;
      y = answers.cursorY;
      visible = answers.cursorVisible;
    }
  }
  void screenSharingCursorImageCaptureRequest(std::vector<uint8_t>& image, int& width,
                                              int& height) override {
    rec("screenSharingCursorImageCaptureRequest", image, width, height);
    if (answers.set) {
      image = answers.cursorImage;
      width = answers.cursorWidth;
      height = answers.cursorHeight;
    }
  }
  void screenSharingClipboardContentRequest(int& format, std::vector<uint8_t>& data,
                                            std::vector<uint8_t>& extra) override {
    rec("screenSharingClipboardContentRequest", format, data, extra);
    if (answers.set) {
      format = answers.clipboardFormat;
      data = answers.clipboardData;
      extra = answers.clipboardExtra;
    }
  }
  void screenSharingDirectorRequest(types::SessionId director,
                                    types::SessionId presenter) override {
    rec("screenSharingDirectorRequest", director, presenter);
  }
  void screenSharingDirectorPromote(types::SessionId director,
                                    types::SessionId presenter) override {
    rec("screenSharingDirectorPromote", director, presenter);
  }
  void screenSharingDirectorPromoteStatus(types::SessionId director, types::SessionId presenter,
                                          unsigned status) override {
    rec("screenSharingDirectorPromoteStatus", director, presenter, status);
  }
  void screenSharingDirectorKeyboardEvent(const std::string& key, int code, bool down, bool repeat,
                                          unsigned modifiers) override {
    rec("screenSharingDirectorKeyboardEvent", key, code, down, repeat, modifiers);
  }
  void screenSharingDirectorMouseEvent(int x, int y, int button, int action, int clicks,
                                       unsigned modifiers) override {
    rec("screenSharingDirectorMouseEvent", x, y, button, action, clicks, modifiers);
  }
  void screenSharingDirectorScrollWheelEvent(int dx, int dy, unsigned modifiers) override {
    rec("screenSharingDirectorScrollWheelEvent", dx, dy, modifiers);
  }
  void screenSharingDirectorClipboardContent(int format, const std::vector<uint8_t>& data,
                                             const std::vector<uint8_t>& extra) override {
    rec("screenSharingDirectorClipboardContent", format, data, extra);
  }
  void screenSharingPresenterTakeControl() override { rec("screenSharingPresenterTakeControl"); }
  void screenSharingPresenterReleaseControl() override {
    rec("screenSharingPresenterReleaseControl");
  }
  void screenSharingBroadcastStateChanged(bool enabled, bool asPresenter) override {
    rec("screenSharingBroadcastStateChanged", enabled, asPresenter);
  }
  void screenSharingRevoked(types::SessionId id) override { rec("screenSharingRevoked", id); }
  void screenSharingEnded() override { rec("screenSharingEnded"); }
  void screenSharingDataFlowChanged(types::SessionId id, bool flowing) override {
    rec("screenSharingDataFlowChanged", id, flowing);
  }
};

// The operations on SPC recording come from the template, and the remaining session operations are
// added here. Both write through the same RecordingBase, so their lines stay in call order within
// one record.
class RecordingSessionDelegate
    : public RecordingSPCRecordingOperations<ISessionNotificationsDelegate> {
public:
  using RecordingSPCRecordingOperations::RecordingSPCRecordingOperations;
  // Only the meeting id reaches the line; a suite that cares about other parameters has to check
  // them another way.
  void sessionAuthorizationSucceeded(const MeetingSessionParameters& parameters) override {
    rec("sessionAuthorizationSucceeded", parameters);
  }
  void sessionAuthorizationFailed(const std::string& reason) override {
    rec("sessionAuthorizationFailed", reason);
  }
  void sessionStartInitiated() override { rec("sessionStartInitiated"); }
  void sessionStarting() override { rec("sessionStarting"); }
  void sessionStartFailed(int code) override { rec("sessionStartFailed", code); }
  void sessionEstablished() override { rec("sessionEstablished"); }
  void sessionCongested() override { rec("sessionCongested"); }
  void sessionStarted() override { rec("sessionStarted"); }
  void sessionRestarted() override { rec("sessionRestarted"); }
  void sessionJoined() override { rec("sessionJoined"); }
  void sessionEnded() override { rec("sessionEnded"); }
  void sessionTerminatedWithReason(const std::string& reason) override {
    rec("sessionTerminatedWithReason", reason);
  }
  void sessionDropped() override { rec("sessionDropped"); }
  void sessionRetainedTerminated() override { rec("sessionRetainedTerminated"); }
  void sessionRecordingWillStart() override { rec("sessionRecordingWillStart"); }
  void sessionRecordingStarted(unsigned value) override { rec("sessionRecordingStarted", value); }
  // The code precedes the text, as in the other failures that carry both, so the number can be
  // read up to the second blank.
  void sessionRecordingStartFailed(unsigned code, const std::string& text) override {
    rec("sessionRecordingStartFailed", code, text);
  }
  void sessionRecordingWillStop() override { rec("sessionRecordingWillStop"); }
  void sessionRecordingStopped(unsigned value) override { rec("sessionRecordingStopped", value); }
  void sessionRecordingWarning(const std::string& text) override {
    rec("sessionRecordingWarning", text);
  }
  void sessionRecordingFailure(const std::string& text) override {
    rec("sessionRecordingFailure", text);
  }
  void sessionRecordingStopFailed(unsigned code, const std::string& text) override {
    rec("sessionRecordingStopFailed", code, text);
  }
  void sessionWillLocked() override { rec("sessionWillLocked"); }
  void sessionLocked() override { rec("sessionLocked"); }
  void sessionLockFailed(unsigned code, const std::string& text) override {
    rec("sessionLockFailed", code, text);
  }
  void sessionWillUnlocked() override { rec("sessionWillUnlocked"); }
  void sessionUnlocked() override { rec("sessionUnlocked"); }
  void sessionUnlockFailed(unsigned code, const std::string& text) override {
    rec("sessionUnlockFailed", code, text);
  }
  void sessionConferenceStopFailed(unsigned code) override {
    rec("sessionConferenceStopFailed", code);
  }
  void sessionCleanUpRequired() override { rec("sessionCleanUpRequired"); }
  void sessionPin(const std::string& pin) override { rec("sessionPin", pin); }
  void sessionQAModeChanged(bool on) override { rec("sessionQAModeChanged", on); }
  // Role and policy are both enumerations and appear as two bare numbers, the role first.
  void sessionGroupChanged(types::CallRole role, types::MutePolicy policy) override {
    rec("sessionGroupChanged", role, policy);
  }
  // Uses the put() overload that is defined in RecordingDelegates.cpp, so a suite using this
  // delegate must link that file. The attribute's type and value form a single field joined by
  // '='.
  void sessionAttributeChanged(const meeting::Attribute& attribute) override {
    rec("sessionAttributeChanged", attribute);
  }
  void sessionAttributeSetFailed(unsigned code) override { rec("sessionAttributeSetFailed", code); }
  void setModeratorFailed(unsigned code) override { rec("setModeratorFailed", code); }
  void sessionRoleChanged(types::CallRole role) override { rec("sessionRoleChanged", role); }
  void sessionAttendeeUpdated(types::SessionId id) override { rec("sessionAttendeeUpdated", id); }
  void sessionLastAttendeeUpdated() override { rec("sessionLastAttendeeUpdated"); }
  void sessionSubconferenceEnter(int room) override { rec("sessionSubconferenceEnter", room); }
  void sessionSubconferenceLeave() override { rec("sessionSubconferenceLeave"); }
  void dialoutStarted(types::SessionId id) override { rec("dialoutStarted", id); }
  void dialoutFailed(unsigned code) override { rec("dialoutFailed", code); }
  // The id ties the state, written as a number, to one dial-out call among several.
  void dialoutState(types::SessionId id, types::DialoutState state) override {
    rec("dialoutState", id, state);
  }
  void dialoutDropFailed(unsigned code) override { rec("dialoutDropFailed", code); }
  void sessionRingingTerminated(bool value) override { rec("sessionRingingTerminated", value); }
  void sessionPasswordRequired() override { rec("sessionPasswordRequired"); }
  // Room numbers keep their sign and order, as in "[-1,0,3]"; no rooms at all gives "[]".
  void sessionSubConferenceRoomsChanged(const std::vector<int>& rooms) override {
    rec("sessionSubConferenceRoomsChanged", rooms);
  }
  // The parameters form one bracketed field at the end. Their texts are not quoted, so {"a", "b
  // c"} reads "[a,b c]" and a comma inside a parameter looks like a separator.
  void sessionSetTimer(unsigned long timerId, unsigned seconds, const std::string& action,
                       const std::vector<std::string>& parameters) override {
    rec("sessionSetTimer", timerId, seconds, action, parameters);
  }
  void sessionExecTimer(unsigned long timerId) override { rec("sessionExecTimer", timerId); }
  void sessionDeleteTimer(unsigned long timerId) override { rec("sessionDeleteTimer", timerId); }
  void sessionLobbyMode(types::LobbyMode mode) override { rec("sessionLobbyMode", mode); }
  void sessionLobbyAdmit() override { rec("sessionLobbyAdmit"); }
  void sessionLobbyReject() override { rec("sessionLobbyReject"); }
  void sessionAppDataChanged(const std::string& data) override {
    rec("sessionAppDataChanged", data);
  }
  void sessionAppDataSetFailed(int code) override { rec("sessionAppDataSetFailed", code); }
  void sessionTimeLimit(int limit, int remaining) override {
    rec("sessionTimeLimit", limit, remaining);
  }
  void sessionConnectionChanged(bool connected) override {
    rec("sessionConnectionChanged", connected);
  }
  void sessionAudioFlowChanged(bool flowing) override { rec("sessionAudioFlowChanged", flowing); }
};

// Each operation gives one line and none answers back. Several differ only in name while taking
// the same arguments, so a suite has to compare the name as well as the values.
class RecordingVideoDelegate : public IVideoNotificationsDelegate, public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  void videoStarting() override { rec("videoStarting"); }
  void videoStarted() override { rec("videoStarted"); }
  void videoStartFailed() override { rec("videoStartFailed"); }
  void videoStopping() override { rec("videoStopping"); }
  void videoStopped() override { rec("videoStopped"); }
  void videoStopFailed() override { rec("videoStopFailed"); }
  void videoPresenterStarted(types::SessionId id) override { rec("videoPresenterStarted", id); }
  void videoPresenterStopped(types::SessionId id) override { rec("videoPresenterStopped", id); }
  void videoEnabled() override { rec("videoEnabled"); }
  void videoDisabled() override { rec("videoDisabled"); }
  void videoRejected() override { rec("videoRejected"); }
  void videoStartCaptureDeviceFailure(bool value) override {
    rec("videoStartCaptureDeviceFailure", value);
  }
  void videoPresentersStackUpdated(unsigned count) override {
    rec("videoPresentersStackUpdated", count);
  }
  // The chain keeps the order it was passed in, as in "[3,1,2]", and the number after it is an
  // unsigned long, written in full.
  void videoPresentersChainUpdated(const std::vector<unsigned>& chain,
                                   unsigned long value) override {
    rec("videoPresentersChainUpdated", chain, value);
  }
  // The layout enumeration comes from another namespace but still falls to the generic overload,
  // which writes it as a number. The 2 in the recorded name keeps these lines apart from those of
  // the variant without a layout.
  void videoPresentersStackUpdated2(kvx::ViE::ViewLayout layout, unsigned count) override {
    rec("videoPresentersStackUpdated2", layout, count);
  }
  void videoPresentersChainUpdated2(kvx::ViE::ViewLayout layout, const std::vector<unsigned>& chain,
                                    unsigned long value) override {
    rec("videoPresentersChainUpdated2", layout, chain, value);
  }
  // Stream first, then the presenter's id: with the samples "videoPresenterChanged 3 1234 1".
  void videoPresenterChanged(unsigned stream, types::SessionId id, bool value) override {
    rec("videoPresenterChanged", stream, id, value);
  }
  void videoPresenterChanging(unsigned stream, types::SessionId id) override {
    rec("videoPresenterChanging", stream, id);
  }
  void videoPresentingChanged(unsigned value) override { rec("videoPresentingChanged", value); }
  void videoStreamingStatusChanged(bool streaming) override {
    rec("videoStreamingStatusChanged", streaming);
  }
  void videoProposal(types::SessionId id, bool value) override { rec("videoProposal", id, value); }
  void videoSelectPresenterModeChanged(unsigned stream, types::SessionId id, bool value) override {
    rec("videoSelectPresenterModeChanged", stream, id, value);
  }
  void videoMediaOnHold(bool hold, types::MediaHoldType type) override {
    rec("videoMediaOnHold", hold, type);
  }
  void videoOveruseDetected(int value) override { rec("videoOveruseDetected", value); }
  void videoRewindingEnded() override { rec("videoRewindingEnded"); }
  void videoEffectsStarted() override { rec("videoEffectsStarted"); }
  void videoEffectsStopped() override { rec("videoEffectsStopped"); }
  void videoEffectsStartFailed(int code) override { rec("videoEffectsStartFailed", code); }
  void videoEffectsChanged() override { rec("videoEffectsChanged"); }
  void videoDumpStarted() override { rec("videoDumpStarted"); }
  void videoDumpStartedFailed(int code) override { rec("videoDumpStartedFailed", code); }
  void videoDumpStopped() override { rec("videoDumpStopped"); }
  void videoDumpStoppedFailed(int code) override { rec("videoDumpStoppedFailed", code); }
};

// Failure codes and device numbers are signed here and keep a minus sign in the line; the speech
// levels are unsigned.
class RecordingVoIPDelegate : public IVoIPNotificationsDelegate, public RecordingBase {
public:
  using RecordingBase::RecordingBase;
  void voipStarted() override { rec("voipStarted"); }
  void voipStartFailed() override { rec("voipStartFailed"); }
  void voipStopped() override { rec("voipStopped"); }
  void voipStopFailed() override { rec("voipStopFailed"); }
  void voipMuted() override { rec("voipMuted"); }
  void voipUnmuted() override { rec("voipUnmuted"); }
  void voipMuteChangeFailed(int code) override { rec("voipMuteChangeFailed", code); }
  void voipPutOnHold() override { rec("voipPutOnHold"); }
  void voipPutOffHold() override { rec("voipPutOffHold"); }
  void voipHoldChangeFailed(int code) override { rec("voipHoldChangeFailed", code); }
  // Input is written before output, here and for the volume levels, which are signed.
  void voipSpeechLevelsUpdated(unsigned input, unsigned output) override {
    rec("voipSpeechLevelsUpdated", input, output);
  }
  void voipDTMFSent() override { rec("voipDTMFSent"); }
  void voipDTMFSendFailed(int code) override { rec("voipDTMFSendFailed", code); }
  void voipVolumeLevelsUpdated(int input, int output) override {
    rec("voipVolumeLevelsUpdated", input, output);
  }
  void voipMediaOnHold(bool hold, types::MediaHoldType type) override {
    rec("voipMediaOnHold", hold, type);
  }
  // A device number, a level and a flag: with the samples "voipPlayoutDeviceChecked -2 3 1". The
  // check of the recording device has no flag.
  void voipPlayoutDeviceChecked(int device, unsigned level, bool value) override {
    rec("voipPlayoutDeviceChecked", device, level, value);
  }
  void voipRecordDeviceChecked(int device, unsigned level) override {
    rec("voipRecordDeviceChecked", device, level);
  }
  void voipPlayoutDeviceChanged(int device) override { rec("voipPlayoutDeviceChanged", device); }
  void voipRecordDeviceChanged(int device) override { rec("voipRecordDeviceChanged", device); }
  void voipWelcomePlayed() override { rec("voipWelcomePlayed"); }
  void voipAudioRingingTerminated(bool value) override { rec("voipAudioRingingTerminated", value); }
  void voipRecordDeviceInitError(int code) override { rec("voipRecordDeviceInitError", code); }
  void voipBundleSaved(const std::string& bundle) override { rec("voipBundleSaved", bundle); }
  void voipBundleRestored(const std::string& bundle) override { rec("voipBundleRestored", bundle); }
  void voipBundleSaveFailed(int code) override { rec("voipBundleSaveFailed", code); }
  void voipBundleRestoreFailed(int code) override { rec("voipBundleRestoreFailed", code); }
};

// Complete through the template alone. Given the same CallRecord as a session delegate, each of
// the two adds its own line, so one event delivered to both appears twice.
class RecordingSPCRecordingDelegate
    : public RecordingSPCRecordingOperations<ISPCRecordingNotificationsDelegate> {
public:
  using RecordingSPCRecordingOperations::RecordingSPCRecordingOperations;
};

} // namespace meetingtest
