#pragma once

// The invitations in progress from a meeting to people not in it yet: phone
// calls the bridge dials out, and team-chat invitations (a personal
// invitation or a ring through the chat service). One record each, shown
// by the attendee list as a row with its state until the person joins,
// refuses, does not answer or the invitation runs out; "dialout.joined"
// when a record comes and "dialout.left" when one goes. Owned by the
// attendee-list handler; GTK main thread only, like the team client's
// listener calls and the session's notifications.
//
// Times run on a steady clock (injectable): a step of the wall clock
// neither freezes a record nor expires it early.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "Team/TeamClientListener.h"
#include "proxies/MeetingTypes.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IUserInterfaceHost;

namespace tvrq {
class MeetingAttendeeReadonly;
}

class DialOutAttendeeManager : public Team::TeamClientListener,
                               public CAutoSubscriber<CSessionNotifications, false> {
public:
  typedef std::chrono::steady_clock::time_point TimePoint;
  typedef std::function<TimePoint()> Clock;

  enum DialOutState : int32_t {
    Ringing = 1,
    Answer = 2,
    Rejected = 3,
    NoAnswer = 4,
    Busy = 5,
    Failed = 6,
    Expired = 7,
  };

  class DialOutData {
  public:
    enum Type { TeamChat = 0, PSTN = 1 };
    DialOutData(uint64_t id, TimePoint time, std::string name, std::string secondText)
        : id(id), time(time), name(std::move(name)), secondText(std::move(secondText)) {}
    virtual Type getType() const = 0;
    virtual ~DialOutData() = default;
    // The timeout rules; true when the state changed (time is then now).
    virtual bool updateState(TimePoint now) = 0;
    // The row id of the list and the "id" of the events.
    virtual std::string getIdWithType() const = 0;
    void setState(DialOutState s, TimePoint now) {
      state = s;
      time = now;
    }

    uint64_t id;
    TimePoint time;
    DialOutState state = Ringing;
    std::string name;
    std::string secondText;

  protected:
    static int64_t secondsSince(TimePoint from, TimePoint now);
  };

  class TeamChatDialOutData : public DialOutData {
  public:
    using DialOutData::DialOutData;
    Type getType() const override { return TeamChat; }
    bool updateState(TimePoint now) override;
    std::string getIdWithType() const override { return "user_" + std::to_string(id); }

    std::string inviteId; // empty: no personal invitation was sent
    std::string data;     // the JSON text sent with the invitation
  };

  class PSTNDialOutData : public DialOutData {
  public:
    using DialOutData::DialOutData;
    Type getType() const override { return PSTN; }
    bool updateState(TimePoint now) override;
    std::string getIdWithType() const override { return "pstn_" + std::to_string(id); }
    bool isInviteDialout() const { return invite; }

    bool cancelled = false;
    bool invite = false;
  };

  typedef std::vector<boost::shared_ptr<DialOutData>> DialOuts;

  // Neither the client nor the host is owned; the client may be null.
  DialOutAttendeeManager(Team::TeamClient* teamClient, IUserInterfaceHost* host,
                         Clock clock = Clock());
  ~DialOutAttendeeManager() override;
  DialOutAttendeeManager(const DialOutAttendeeManager&) = delete;
  DialOutAttendeeManager& operator=(const DialOutAttendeeManager&) = delete;

  const DialOuts& getAll() const { return m_dialOuts; }
  // Timeouts and removal of finished records; true when anything changed.
  bool update();
  // Team-chat dial-outs to the users; the number of records created.
  int dialOut(const std::vector<uint64_t>& uids, const std::string& data);
  bool dropDialOut(uint64_t uid);
  // Asks the bridge to dial out; the record comes with its report. True.
  bool PSTNDialout(const std::string& number, const std::string& didNumber,
                   const std::string& accessCode, const std::string& pin);
  bool dropPSTNDialOut(tvrq::types::SessionId id);
  // The team-chat record of a user who joined goes, without an event.
  bool onAttendeeJoined(const tvrq::MeetingAttendeeReadonly& attendee);
  bool onAttendeeJoined(uint64_t subscriptionId);
  bool changed() const { return m_changed; }

  // The team client's reports.
  void onTeamClientWillRemove(Team::TeamClient* client) override;
  void onTeamClientPersonalInviteRemoved(UCC::UI::APersonalInvite* invite,
                                         UCC::PersonalInviteStatus status) override;
  void onTeamChatUserCallState(Team::TeamChat* chat, unsigned long uid,
                               UCC::UserCallState state) override;
  // The bridge's reports.
  void OnDialoutStarted(tvrq::types::SessionId id) override;
  void OnDialoutState(tvrq::types::SessionId id, tvrq::types::DialoutState state) override;

  // The record's state for the bridge's state.
  static DialOutState fromBridgeState(int32_t bridgeState);

private:
  DialOuts::iterator findDialOut(DialOutData::Type type, uint64_t id);
  void reinvite(TeamChatDialOutData& record);
  std::string sendInvite(uint64_t uid, const std::string& data);
  void cleanAllPSTNDialouts();
  void raiseJoined(const DialOutData& record);
  void raiseLeft(const DialOutData& record);
  TimePoint now() const { return m_clock(); }

  Team::TeamClient* m_teamClient;
  IUserInterfaceHost* m_host;
  Clock m_clock;
  DialOuts m_dialOuts;
  bool m_changed = false;
  std::string m_pendingNumber;
  bool m_pendingInvite = false;
};
