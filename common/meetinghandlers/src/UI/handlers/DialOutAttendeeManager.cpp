/*
 * Runs a small state machine for each outgoing invitation. A team-chat record is created directly
 * by dialOut, a phone record only when the bridge reports the start of a call requested earlier.
 * Reports from the team client and the bridge then change states or erase records, and update,
 * which has to be called regularly, applies the timeouts and removes what has expired. A change
 * flagged in m_changed between two calls makes the next update return true. Events can lead
 * scripts back into these methods, so records are held by shared pointer and searched again after
 * such calls.
 */
#include "UI/handlers/DialOutAttendeeManager.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "Team/TeamClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/PersonalInvite.h"
#include "UCC/UI/Users.h"
#include "UI/IUserInterfaceHost.h"
#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/MeetingClient.h"

#include <boost/make_shared.hpp>

#include <algorithm>

using sciter::value;

namespace {

// A team-chat invitation rings for this long before it counts as not
// answered, and a finished record stays this long before it goes.
const int64_t kRingSeconds = 30;
const int64_t kRingExpireSeconds = 60;
const int64_t kShowFinishedSeconds = 30;
// The lifetime asked for a personal invitation (seconds).
const uint32_t kInviteLifetime = 30;

} // namespace

// The cast drops fractions: 30.9 seconds count as 30, so a test for more than 30 first succeeds at
// 31 full seconds.
int64_t DialOutAttendeeManager::DialOutData::secondsSince(TimePoint from, TimePoint now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - from).count();
}

// Each setState restarts the time, so the limits apply per state. A record that starts ringing at
// 0 becomes NoAnswer at 31 seconds and, if updated then, Expired at 62.
bool DialOutAttendeeManager::TeamChatDialOutData::updateState(TimePoint now) {
  const int64_t elapsed = secondsSince(time, now);
  switch (state) {
  case Ringing:
    // The longer limit has to be tested first. A record first updated after 65 seconds goes
    // straight to Expired; in the other order it would turn into NoAnswer and stay for another
    // period.
    if (elapsed > kRingExpireSeconds) {
      setState(Expired, now);
      return true;
    }
    if (elapsed > kRingSeconds) {
      setState(NoAnswer, now);
      return true;
    }
    return false;
  case Answer:
  case Rejected:
  case NoAnswer:
  case Busy:
  case Failed:
    if (elapsed > kShowFinishedSeconds) {
      setState(Expired, now);
      return true;
    }
    return false;
  default:
    return false;
  }
}

bool DialOutAttendeeManager::PSTNDialOutData::updateState(TimePoint now) {
  switch (state) {
  case Rejected:
  case NoAnswer:
  case Busy:
  case Failed:
    // A call the user has cancelled does not linger as a finished row: it expires at the first
    // update after the bridge reports a finished state.
    if (cancelled || secondsSince(time, now) > kShowFinishedSeconds) {
      setState(Expired, now);
      return true;
    }
    return false;
  default:
    // Ringing or answered: the bridge's reports end the call.
    return false;
  }
}

// An empty clock is replaced by the steady clock, because calling an empty std::function throws.
// The listener registration made here is undone either in the destructor or when the client
// announces its removal, whichever comes first.
DialOutAttendeeManager::DialOutAttendeeManager(Team::TeamClient* teamClient,
                                               IUserInterfaceHost* host, Clock clock)
    : m_teamClient(teamClient), m_host(host),
      m_clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {
  if (m_teamClient) m_teamClient->add(this);
  VXLOG(Log::EVT, "DialoutAttendeedManager teamClient=%p", static_cast<void*>(m_teamClient));
}

DialOutAttendeeManager::~DialOutAttendeeManager() {
  if (m_teamClient) m_teamClient->remove(this);
}

// The type is part of the key because user ids and phone session ids may have equal numbers:
// user_5 and pstn_5 are different records. The iterator is valid only until the list next changes.
DialOutAttendeeManager::DialOuts::iterator
DialOutAttendeeManager::findDialOut(DialOutData::Type type, uint64_t id) {
  return std::find_if(m_dialOuts.begin(), m_dialOuts.end(),
                      [type, id](const boost::shared_ptr<DialOutData>& d) {
                        return d->getType() == type && d->id == id;
                      });
}

void DialOutAttendeeManager::raiseJoined(const DialOutData& record) {
  if (!m_host) return;
  value data = value::make_map(2);
  data.set_item("id", value(record.getIdWithType()));
  data.set_item("name", value(record.name));
  // Scripts may act on the event before this call returns, so a caller must not rely on iterators
  // or on m_teamClient afterwards without checking again.
  m_host->SendEventSync(u"dialout.joined", data);
}

void DialOutAttendeeManager::raiseLeft(const DialOutData& record) {
  if (!m_host) return;
  value data = value::make_map(1);
  data.set_item("id", value(record.getIdWithType()));
  m_host->SendEvent(u"dialout.left", data);
}

// An empty result covers every failure: no client, no user list, an unknown user or no invitation
// created.
std::string DialOutAttendeeManager::sendInvite(uint64_t uid, const std::string& data) {
  if (!m_teamClient || !m_teamClient->teamUserList()) return std::string();
  UCC::UI::AUser* user =
      m_teamClient->teamUserList()->findByUID(uid, UCC::UI::AUsersList::RegularOnly);
  if (!user) return std::string();
  UCC::UI::APersonalInvite* invite = user->sendInvite(data, kInviteLifetime);
  return invite ? invite->id : std::string();
}

// A record without an invitation just starts its ring time again. One with an invitation still
// ringing is left alone, so repeated requests neither send a second invitation nor extend the
// first; once it has left that state, the record's stored data is sent anew.
void DialOutAttendeeManager::reinvite(TeamChatDialOutData& record) {
  if (record.inviteId.empty()) {
    record.setState(Ringing, now());
    return;
  }
  if (record.state == Ringing) return;
  record.setState(Ringing, now());
  record.inviteId = sendInvite(record.id, record.data);
}

int DialOutAttendeeManager::dialOut(const std::vector<uint64_t>& uids, const std::string& data) {
  if (!m_teamClient) {
    VXLOG(Log::WRN, "[dialout] No team client intance available");
    return 0;
  }
  m_changed = true;
  // Counts new records only. Given three users of whom one has a record already and one is
  // unknown, the result is 1.
  int created = 0;
  for (uint64_t uid : uids) {
    // Looked up afresh for every user: the scripts may drop records while
    // they handle "dialout.joined".
    auto found = findDialOut(DialOutData::TeamChat, uid);
    if (found != m_dialOuts.end()) {
      reinvite(static_cast<TeamChatDialOutData&>(**found));
      continue;
    }
    // The scripts may also end the team client's life from that event.
    if (!m_teamClient) break;
    Team::TeamUserList* users = m_teamClient->teamUserList();
    UCC::UI::AUser* user =
        users ? users->findByUID(uid, UCC::UI::AUsersList::RegularOnly) : nullptr;
    if (!user) {
      VXLOG(Log::WRN, "[dialout] No team user found for id=%llu",
            static_cast<unsigned long long>(uid));
      continue;
    }
    VXLOG(Log::EVT, "[dialout] Create dialout for: %llu data: %s",
          static_cast<unsigned long long>(uid), data.c_str());
    std::string inviteId;
    // With empty data no invitation is sent and inviteId stays empty, which later tells reinvite
    // and dropDialOut that there is nothing to resend or cancel.
    if (!data.empty()) {
      UCC::UI::APersonalInvite* invite = user->sendInvite(data, kInviteLifetime);
      if (invite) inviteId = invite->id;
    }
    const UCC::UI::AUserInfo* info = user->info;
    auto record = boost::make_shared<TeamChatDialOutData>(
        uid, now(), info ? info->info.displayName : std::string(),
        info ? info->info.email : std::string());
    record->inviteId = inviteId;
    record->data = data;
    // Stored before the event, so a script handling it can already find and drop the record. The
    // local pointer keeps the object alive if that happens.
    m_dialOuts.push_back(record);
    ++created;
    raiseJoined(*record);
  }
  return created;
}

bool DialOutAttendeeManager::dropDialOut(uint64_t uid) {
  auto found = findDialOut(DialOutData::TeamChat, uid);
  if (found == m_dialOuts.end()) return false;
  // Holds the record through the cancel and the event, either of which may take it out of the
  // list.
  const boost::shared_ptr<DialOutData> keep = *found;
  TeamChatDialOutData& record = static_cast<TeamChatDialOutData&>(*keep);
  if (m_teamClient && !record.inviteId.empty()) {
    const std::string inviteId = record.inviteId;
    // Cleared before cancelling, so a nested drop of the same record does not cancel the
    // invitation again.
    record.inviteId.clear();
    // Cancelling may report the removal at once, which takes the record
    // out itself: the record is searched again below.
    if (UCC::UI::APersonalInvite* invite = m_teamClient->findPersonalInvite(inviteId))
      invite->cancel();
  }
  m_changed = true;
  raiseLeft(record);
  // Searched by pointer and not by user id, so a new record made for the same user in the meantime
  // is not erased by mistake.
  auto again = std::find(m_dialOuts.begin(), m_dialOuts.end(), keep);
  if (again != m_dialOuts.end()) m_dialOuts.erase(again);
  return true;
}

bool DialOutAttendeeManager::PSTNDialout(const std::string& number, const std::string& didNumber,
                                         const std::string& accessCode, const std::string& pin) {
  const boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::activeSession();
  if (!session) return true;
  // The bridge's start report carries only a session id, so the number and the kind of call are
  // remembered here for OnDialoutStarted. They are set before the request, in case the report
  // arrives during it.
  m_pendingNumber = number;
  m_pendingInvite = pin.empty();
  session->dialout(number, didNumber, accessCode, pin);
  return true;
}

bool DialOutAttendeeManager::dropPSTNDialOut(tvrq::types::SessionId id) {
  auto found = findDialOut(DialOutData::PSTN, id);
  if (found == m_dialOuts.end()) {
    VXLOG(Log::WRN, "[dialout] Cannot find PSTN dialout by ID: %u", static_cast<unsigned>(id));
    return false;
  }
  const boost::shared_ptr<DialOutData> keep = *found;
  PSTNDialOutData& record = static_cast<PSTNDialOutData&>(*keep);
  bool finished = false;
  // Relies on the order of the enum: Ringing (1) and Answer (2) are live, everything from Rejected
  // (3) up is finished. A finished record is removed here, while a live one stays until the bridge
  // has reported the end of the call.
  if (record.state > Answer) {
    finished = true;
  } else if (const boost::shared_ptr<tvrq::meeting::MeetingSession> session =
                 SdkAPI::activeSession()) {
    record.cancelled = true;
    session->dialoutDrop(id);
  }
  m_changed = true;
  if (finished) {
    raiseLeft(record);
    auto again = std::find(m_dialOuts.begin(), m_dialOuts.end(), keep);
    if (again != m_dialOuts.end()) m_dialOuts.erase(again);
  }
  return true;
}

bool DialOutAttendeeManager::onAttendeeJoined(const tvrq::MeetingAttendeeReadonly& attendee) {
  return onAttendeeJoined(attendee.subscriptionID());
}

bool DialOutAttendeeManager::onAttendeeJoined(uint64_t subscriptionId) {
  auto found = findDialOut(DialOutData::TeamChat, subscriptionId);
  if (found == m_dialOuts.end()) return false;
  m_dialOuts.erase(found);
  m_changed = true;
  return true;
}

void DialOutAttendeeManager::cleanAllPSTNDialouts() {
  for (auto it = m_dialOuts.begin(); it != m_dialOuts.end();) {
    const DialOutData& d = **it;
    if (d.getType() == DialOutData::PSTN && !static_cast<const PSTNDialOutData&>(d).invite) {
      // Keeps the record alive past the erase, since the event still reads its id.
      const boost::shared_ptr<DialOutData> gone = *it;
      it = m_dialOuts.erase(it);
      raiseLeft(*gone);
    } else {
      ++it;
    }
  }
}

void DialOutAttendeeManager::OnDialoutStarted(tvrq::types::SessionId id) {
  // A call that is not an invitation replaces the earlier ones of its kind; invitation calls stay
  // and can exist side by side.
  if (!m_pendingInvite) cleanAllPSTNDialouts();
  auto record = boost::make_shared<PSTNDialOutData>(id, now(), m_pendingNumber, std::string());
  record->invite = m_pendingInvite;
  VXLOG(Log::EVT, "[dialout] Create pstn dialout for: %u", static_cast<unsigned>(id));
  m_dialOuts.push_back(record);
  raiseJoined(*record);
}

// For example, 5 gives NoAnswer, and a value with no case of its own, such as 6, gives Failed.
// Expired has the next update remove the record and raise "dialout.left".
DialOutAttendeeManager::DialOutState DialOutAttendeeManager::fromBridgeState(int32_t s) {
  switch (s) {
  case 0:
  case 1:
    return Ringing;
  case 2:
    return Answer;
  case 3:
    // Confirmed: the callee is an attendee of the meeting now.
    return Expired;
  case 4:
  case 5:
    return NoAnswer;
  case 8:
    return Busy;
  default:
    return Failed;
  }
}

void DialOutAttendeeManager::OnDialoutState(tvrq::types::SessionId id,
                                            tvrq::types::DialoutState state) {
  auto found = findDialOut(DialOutData::PSTN, id);
  // Reports for a call without a record are ignored.
  if (found == m_dialOuts.end()) return;
  VXLOG(Log::EVT, "[dialout] OnDialoutState for: %u", static_cast<unsigned>(id));
  m_changed = true;
  (*found)->setState(fromBridgeState(static_cast<int32_t>(state)), now());
}

void DialOutAttendeeManager::onTeamChatUserCallState(Team::TeamChat*, unsigned long uid,
                                                     UCC::UserCallState state) {
  // Both of these states end as Rejected; any other call state leaves the record as it is.
  if (state != UCC::UCS_DECLINED && state != UCC::UCS_MISSING) return;
  auto found = findDialOut(DialOutData::TeamChat, uid);
  if (found == m_dialOuts.end()) return;
  VXLOG(Log::EVT, "[dialout] Rejected user: %lu", uid);
  m_changed = true;
  (*found)->setState(Rejected, now());
}

void DialOutAttendeeManager::onTeamClientPersonalInviteRemoved(UCC::UI::APersonalInvite* invite,
                                                               UCC::PersonalInviteStatus status) {
  if (!invite) return;
  const uint64_t uid = invite->toUID();
  auto found = findDialOut(DialOutData::TeamChat, uid);
  if (found == m_dialOuts.end()) return;
  VXLOG(Log::EVT, "[dialout] onTeamClientPersonalInviteRemoved user: %llu reason: %u",
        static_cast<unsigned long long>(uid), static_cast<unsigned>(status));
  switch (static_cast<uint32_t>(status)) {
  case UCC::UI::PIS_ACCEPTED:
  case UCC::UI::PIS_CANCELLED:
    // Erased without an event from here. When the cancel came from dropDialOut, that method raises
    // "dialout.left" itself, so the scripts get it once.
    m_dialOuts.erase(found);
    m_changed = true;
    break;
  case UCC::UI::PIS_DECLINED:
    (*found)->setState(Rejected, now());
    m_changed = true;
    break;
  // Only marked here; the next update erases the record and raises the event.
  case UCC::UI::PIS_EXPIRED:
  case UCC::UI::PIS_TIMED_OUT_HERE:
    (*found)->setState(Expired, now());
    m_changed = true;
    break;
  default:
    break;
  }
}

// With the pointer null the destructor does not unregister a second time and dialOut refuses new
// work, while existing records still time out through update.
void DialOutAttendeeManager::onTeamClientWillRemove(Team::TeamClient* client) {
  if (!client || client != m_teamClient) return;
  // Off its listeners now (its set still stands while it announces this):
  // a manager that goes before the client's last report leaves no pointer.
  m_teamClient->remove(this);
  m_teamClient = nullptr;
}

bool DialOutAttendeeManager::update() {
  bool result = m_changed;
  const TimePoint t = now();
  // Goes by index because an event may change the list and invalidate iterators. After an erase
  // the index stays put: with A, B, C and B removed at 1, C is now at 1 and is examined next.
  for (size_t i = 0; i < m_dialOuts.size();) {
    const boost::shared_ptr<DialOutData> d = m_dialOuts[i];
    if (d->updateState(t)) {
      VXLOG(Log::EVT, "[dialout] Changed state to %d, user=%llu", static_cast<int>(d->state),
            static_cast<unsigned long long>(d->id));
      result = true;
    }
    // Tested apart from updateState, which returns false for a record that a report has already
    // set to Expired.
    if (d->state == Expired) {
      m_dialOuts.erase(m_dialOuts.begin() + static_cast<std::ptrdiff_t>(i));
      raiseLeft(*d);
      result = true;
    } else {
      ++i;
    }
  }
  // Cleared only after the loop. A change made by a script during a "dialout.left" event is still
  // covered, because result is set to true right after that event.
  m_changed = false;
  return result;
}
