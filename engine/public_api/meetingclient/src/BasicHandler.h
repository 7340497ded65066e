#pragma once

// The bridge's notifications about attendees, the conference, the lobby,
// sub-conference rooms, presenter and video proposals and dial-out, turned
// into the meeting's state (registry, descriptors, cached attributes,
// controllers) and the application's delegate calls. One member handler per
// notification word; every field of a line is converted before the first
// effect, so a malformed line changes nothing. I/O thread only, no lock.
//
// Where the members are defined:
//   BasicHandler.cpp            the word table and the field conversions
//   BasicHandlerAttendees.cpp   single attendees
//   BasicHandlerConference.cpp  the conference and the own session
//   BasicHandlerLobby.cpp       lobby, rooms, proposals, dial-out

#include "NotificationHandler.h"
#include "proxies/MeetingTypes.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tvrq {

class BridgeDetails;
class ConferenceDescriptor;
class GroupDescriptor;
class MeetingAttendee;
class MeetingClient;

class BasicHandler : public NotificationHandler {
public:
  BasicHandler(const boost::shared_ptr<MeetingClient>& client,
               const boost::shared_ptr<ConferenceDescriptor>& conference,
               const boost::shared_ptr<GroupDescriptor>& group,
               const boost::shared_ptr<BridgeDetails>& bridge);
  virtual ~BasicHandler();
  BasicHandler(const BasicHandler&) = delete;
  BasicHandler& operator=(const BasicHandler&) = delete;

  const std::vector<std::string>& getSupportedNotifications() const override {
    return m_xSupportedNotifications;
  }
  // An empty line or an unknown word is ignored; the member handler gets a
  // copy of the tokens.
  void handle(const Tokens& tokens) const override;

  // Conversions shared by the handlers (public for their tests).
  // Numbers: not empty, an optional "+" or "-", decimal digits, fitting the
  // width; "-" on an unsigned type gives the unsigned negation. false with
  // the reason otherwise.
  static bool toUInt32(const std::string& token, uint32_t& value, std::string& reason);
  static bool toUInt64(const std::string& token, uint64_t& value, std::string& reason);
  static bool toInt32(const std::string& token, int32_t& value, std::string& reason);
  // The same, logging "Can't parse %s, error=%s" at FLT on failure.
  static bool parseToken(const std::string& token, uint32_t& value);
  // Token 1 as a session id; 0 when absent or not a number.
  static types::SessionId parseSessionId(const Tokens& tokens);
  static bool getFlag(const std::string& token);
  static types::CallRole getCallRole(const std::string& word);
  static types::CallOrigin getCallOrigin(const std::string& word);
  static types::MutePolicy getMutePolicy(const std::string& word);
  static types::MediaFlags getCallMediaFlags(const std::string& list,
                                             types::MediaHoldType* audioHold = nullptr,
                                             types::MediaHoldType* videoHold = nullptr,
                                             types::MediaHoldType* screenHold = nullptr);
  static types::MediaHoldType getMediaHoldType(const std::string& token);
  static types::LobbyMode getLobbyMode(const std::string& word);
  static types::DialoutState getDialoutState(const std::string& word);
  static types::ChatMessageType getChatMessageType(const std::string& word);
  static types::ProposalParams parseBroadcastProposalParams(const std::string& token);
  // The attribute names asked for after joining, for a bridge version.
  static std::vector<std::string> attributeNames(const BridgeDetails& bridge);

private:
  void populatingHandler();
  void add(const char* word, void (BasicHandler::*handler)(Tokens));
  bool isOwn(types::SessionId id) const;
  // The record, or nothing after the WRN line "Attendee <id> is not found".
  boost::shared_ptr<MeetingAttendee> lookUp(types::SessionId id) const;

  // Attendees.
  void handleNotifySetCustomName(Tokens t);
  void handleNotifyJoin(Tokens t);
  void handleNotifyDrop(Tokens t);
  void handleNotifySetMedia(Tokens t);
  void handleNotifySetRole(Tokens t);
  void handleNotifyTags(Tokens t);
  void handleNotifyAssociate(Tokens t);
  void handleNotifyHold(Tokens t);
  void handleNotifyMute(Tokens t);
  void handleNotifyQAStatus(Tokens t);
  void handleNotifySetCallingNumber(Tokens t);
  void handleNotifyAttendee(Tokens t);
  void handleNotifyAttendeeLast(Tokens t);
  void handleNotifyDialEmoji(Tokens t);
  // The conference.
  void handleNotifyEndOfJoining(Tokens t);
  void handleNotifyEndOfWelcome(Tokens t);
  void handleNotifyTermination(Tokens t);
  void handleNotifyRecording(Tokens t);
  void handleNotifyRecordingWarning(Tokens t);
  void handleNotifyRecordingFailure(Tokens t);
  void handleNotifyLock(Tokens t);
  void handleNotifyConference(Tokens t);
  void handleChatMessage(Tokens t);
  void handleNotifyMediaHold(Tokens t);
  void handleNotifyPin(Tokens t);
  void handleNotifyGUID(Tokens t);
  void handleNotifyQAMode(Tokens t);
  void handleNotifyGroup(Tokens t);
  void handleNotifyAttributes(Tokens t);
  void handleNotifyConferenceAttributes(Tokens t);
  void processConferenceAttributes(const std::string& list);
  void handlePasswordRequired(Tokens t);
  void handleNotifySetTimer(Tokens t);
  void handleNotifyExecTimer(Tokens t);
  void handleNotifyDeleteTimer(Tokens t);
  void handleNotifyAppData(Tokens t);
  void handleNotifyTimeLimit(Tokens t);
  void handleNotifyConferenceDrop(Tokens t);
  // Lobby, rooms, proposals, dial-out.
  void handleNotifyBroadcastProposal(Tokens t);
  void handleNotifyBroadcastStart(Tokens t);
  void handleNotifyBroadcastUpdate(Tokens t);
  void handleNotifyBroadcastReject(Tokens t);
  void handleNotifyVideoProposal(Tokens t);
  void handleNotifyVideoReject(Tokens t);
  void handleNotifyDialout(Tokens t);
  void handleNotifySubConferenceEnter(Tokens t);
  void handleNotifySubConferenceLeave(Tokens t);
  void handleNotifySubConferenceRooms(Tokens t);
  void handleNotifyLobbyMode(Tokens t);
  void handleNotifyLobbyAdmit(Tokens t);
  void handleNotifyLobbyReject(Tokens t);

  boost::shared_ptr<MeetingClient> m_pMeetingClient;
  boost::shared_ptr<ConferenceDescriptor> m_pConferenceDescriptor;
  boost::shared_ptr<GroupDescriptor> m_pGroupDescriptor;
  boost::shared_ptr<BridgeDetails> m_pBridgeDetails;
};

} // namespace tvrq
