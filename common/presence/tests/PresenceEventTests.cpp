// The presence handler's events of the chat mixer, the contact books, the
// file-storage client and personal invitations, raised on a recording host:
// names, delivery (direct or synchronous) and payloads in member order.

#include "PresenceHandlerFixture.h"
#include "PresenceModelSupport.h"

#include "Team/TeamChat.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/PersonalInvite.h"

namespace {

using namespace presencetest;

// Adds nothing to the base fixture except a suite name of its own. Each test still gets a new
// handler and an empty recording host, and calls the handler's callbacks directly without
// connecting first.
class PresenceEvent : public PresenceHandler {};

TEST_F(PresenceEvent, FileTransfersReportSizesInEveryUnit) {
  // The progress callbacks take the bytes done before the total, while the event lists the total
  // first: 500 of 1536 goes out as total_size 1 KB, then progress_size 500 bytes.
  presence->onUploadProgress("up-1", 500, 1536);
  presence->onUploadFinished("up-1", "sid-1", "a.txt", "https://s.example/a", 3221225472u);
  presence->onUploadError("up-2", 3, -7, "refused");
  // 1023 and 1024 sit on either side of the unit boundary: the first is reported as 1023 bytes,
  // the second as 1 kilobyte with bytes 0.
  presence->onDownloadProgress("dn-1", 1023, 1024, "sid-2");
  presence->onDownloadFinished("dn-1", 1024, "sid-2");
  presence->onDownloadError("dn-3", 4, 404, "gone", "sid-3");
  // Each larger unit holds the whole size rounded down to that unit, not a remainder. 1536
  // therefore gives 1 kilobyte, and the 512 bytes left over are dropped, because bytes is filled
  // only below 1024. The totals 1536 and 1024 share this text.
  const std::string k1 = R"({"gigabytes":0,"megabytes":0,"kilobytes":1,"bytes":0})";
  const std::string b500 = R"({"gigabytes":0,"megabytes":0,"kilobytes":0,"bytes":500})";
  // 3221225472 is 3 * 1024^3, so the units read 3, 3 * 1024 = 3072 and 3 * 1024 * 1024 = 3145728.
  // The size is above 2^31 and would turn negative in a signed 32-bit integer.
  const std::string g3 = R"({"gigabytes":3,"megabytes":3072,"kilobytes":3145728,"bytes":0})";
  const std::string b1023 = R"({"gigabytes":0,"megabytes":0,"kilobytes":0,"bytes":1023})";
  // Comparing the whole list also catches extra, missing or reordered events. No entry starts with
  // "sync ", so all six must use direct delivery. An upload error carries no sid, while a download
  // error puts it last.
  EXPECT_EQ(
      (std::vector<std::string>{
          R"(presence.file.upload.progress {"id":"up-1","total_size":)" + k1 +
              R"(,"progress_size":)" + b500 + "}",
          R"(presence.file.uploaded {"id":"up-1","sid":"sid-1","name":"a.txt",)"
          R"("publish_uri":"https://s.example/a","total_size":)" +
              g3 + "}",
          R"(presence.file.upload.error {"id":"up-2","type":3,"code":-7,"message":"refused"})",
          R"(presence.file.download.progress {"id":"dn-1","sid":"sid-2","total_size":)" + k1 +
              R"(,"progress_size":)" + b1023 + "}",
          R"(presence.file.downloaded {"id":"dn-1","sid":"sid-2","total_size":)" + k1 + "}",
          R"(presence.file.download.error {"id":"dn-3","type":4,"code":404,"message":"gone",)"
          R"("sid":"sid-3"})"}),
      host.events);
}

TEST_F(PresenceEvent, MixerListLoadsAndPullsAndFailedPhoneStarts) {
  // The load callback passes only a count, yet its event says top true. The pull callback passes
  // the flag itself, and its event must be delivered synchronously.
  presence->onMixerRecentLoaded(3);
  presence->onMixerRecentPulled(2, false);
  presence->onMixerStartChatByPhoneFailed("+15550100", "denied", "policy");
  // A null chat must be ignored: neither the removal nor the move adds a line to the expected
  // list.
  presence->onMixerChatRemoved(nullptr);
  presence->onMixerChatMoved(nullptr, 1);
  EXPECT_EQ(
      (std::vector<std::string>{
          R"(presence.chats.load.finished {"count":3,"top":true})",
          R"(sync presence.chats.pull.finished {"count":2,"top":false})",
          R"(presence.chat.start.failed {"number":"+15550100","reason":"denied","cause":"policy"})"}),
      host.events);
}

TEST_F(PresenceEvent, ContactBooksLoadsBlocksAndFailures) {
  // Both lists report through the same callbacks, so the handler has to tell them apart by the
  // pointer it is given.
  phone_contacts::PhoneContacts* phone = phone_contacts::PhoneContactsSingleton::instance();
  phone_contacts::BlockedContacts* blocked = phone_contacts::BlockedContactsSingleton::instance();
  // A failed phone list says nothing; a failed blocked list does.
  presence->onPhoneContactsLoadFailed(phone);
  // This event has no payload, which the recording host writes as "undefined".
  presence->onPhoneContactsLoadFailed(blocked);
  // An unblock, and a block of a contact the list does not hold: no contact.
  presence->onPhoneContactBlocked(blocked, 9, false);
  // 4294967296 is 2^32, one more than 32 bits can hold; cut to 32 bits it would read 0. Contact
  // ids go out as strings.
  presence->onPhoneContactBlocked(blocked, 4294967296u, true);
  presence->onBlockContactFailed(7, true);
  presence->onPhoneContactsPrimaryNumber(nullptr);
  EXPECT_EQ(
      (std::vector<std::string>{"contacts.blocked.load_failed undefined",
                                R"(contacts.blocked {"contact_id":"9","blocked":false})",
                                R"(contacts.blocked {"contact_id":"4294967296","blocked":true})",
                                R"(contacts.blocked.failed {"contact_id":"7","blocked":true})"}),
      host.events);
}

TEST_F(PresenceEvent, InvitationsReadTheirPayloadWithoutRunningIt) {
  presencemodel::OfflineModel model;
  // The model's own uid is used again as peerUID below, so each invitation is addressed to this
  // user, and "from" shows the sender, 22.
  model.client.myUID = presencemodel::OfflineModel::kMe;
  struct Case {
    const char* uuid;
    const char* data;
    const char* expected;
  };
  // Only meeting_url is carried over, under the name online_id; the extra key x must not reach the
  // event. Data that does not parse still announces the invitation.
  const Case cases[] = {
      {"inv-1", R"({"meeting_url":"https://m.example/1","x":1})",
       R"(presence.invitation {"invitation_id":"inv-1","from":"22",)"
       R"("online_id":"https://m.example/1","ringing":true})"},
      // Not JSON (script text): no online_id, nothing run.
      {"inv-2", "view.app.quit()",
       R"(presence.invitation {"invitation_id":"inv-2","from":"22","ringing":true})"},
  };
  for (const Case& c : cases) {
    // The checks below read events by position, so every case has to start from an empty list.
    host.events.clear();
    UCC::PersonalInviteInfo info;
    info.senderUID = 22;
    info.peerUID = presencemodel::OfflineModel::kMe;
    info.uuid = c.uuid;
    info.data = c.data;
    RefObj::Ptr<UCC::UI::APersonalInvite> invite(
        new UCC::UI::APersonalInvite(model.net.get(), info, false), RefCounting::Adopt);
    // The announcement also stores the uuid as the pending id, which the removal further down
    // relies on.
    presence->onTeamClientNewPersonalInvite(invite.get());
    EXPECT_EQ((std::vector<std::string>{c.expected}), host.events);
    EXPECT_EQ(c.uuid, presence->pendingInvitationId());
    // Its removal empties the pending id, whatever the status.
    presence->onTeamClientPersonalInviteRemoved(invite.get(), UCC::PersonalInviteStatus(9));
    // This must stop the test on failure, since events[1] is read next. Entry 0 is still the
    // announcement, as the list is not cleared between the two calls.
    ASSERT_EQ(2u, host.events.size());
    EXPECT_EQ(std::string(R"(presence.invitation.cancelled {"invitation_id":")") + c.uuid +
                  R"(","from":"22"})",
              host.events[1]);
    EXPECT_EQ("", presence->pendingInvitationId());
  }
}

// A team chat of a client that never connects, and its messages as the
// model holds them.
class PresenceMessageEvent : public PresenceHandler {
protected:
  PresenceMessageEvent() {
    RefObj::Ptr<UCC::UI::AChatInfo> info(
        new UCC::UI::AChatInfo(UCP::ChatID(0x1000000000000001ull, 99), 2), RefCounting::Adopt);
    chat = RefObj::Ptr<Team::TeamChat>(new Team::TeamChat(nullptr, info.get(), model.net.get()),
                                       RefCounting::Adopt);
  }
  // Builds a message as if for sending, then overwrites the fields that matter here, so that by
  // default it counts as one received from peer 22.
  RefObj::Ptr<UCC::UI::AMessage> message(uint64_t ts, uint32_t type) {
    RefObj::Ptr<UCC::UI::AMessage> m(
        new UCC::UI::AMessage(UCC::UI::SendMessageInfo(chat.get(), std::string())),
        RefCounting::Adopt);
    m->type = type;
    // Clears MF_MINE along with every other flag; a test that needs the user's own message sets it
    // again afterwards.
    m->flags = 0;
    m->fromUID = 22;
    m->ts = m->editTS = ts;
    return m;
  }
  std::vector<std::string> names() const { return host.names(); }
  // Must stay declared before chat: members are destroyed in reverse order, so the chat goes while
  // the model's net, which it was built with, still exists.
  presencemodel::OfflineModel model;
  RefObj::Ptr<Team::TeamChat> chat;
};

TEST_F(PresenceMessageEvent, APeersFileIsSilentUntilReadyAndKindsNameTheEvents) {
  // A stamp keeps the seconds in its upper 32 bits and a small number in the lower ones, here 3.
  const uint64_t ts = (uint64_t(1700000000) << 32) | 3;
  RefObj::Ptr<UCC::UI::AMessage> file = message(ts, 3);
  file->metaType = 2;
  file->meta = R"({"type":"attachment","status":"uploading"})";
  presence->onTeamChatNewMessage(chat.get(), file.get(), false);
  presence->onTeamChatMessagePulled(chat.get(), file.get());
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(host.events.empty()) << host.events.front();
  // Ready: it arrives now; once reacted to, it only changes.
  file->meta = R"({"type":"attachment","status":"ready"})";
  presence->onTeamChatMessageChanged(chat.get(), file.get());
  UCC::MsgEmoji like;
  like.uid = 22;
  like.code = 0x1f44d;
  // The message is edited in place and passed again with its meta still "ready", so only the
  // earlier announcement makes this change come out as "changed".
  file->emoji.push_back(like);
  presence->onTeamChatMessageChanged(chat.get(), file.get());
  EXPECT_EQ(
      (std::vector<std::string>{"presence.chat.message.received", "presence.chat.message.changed"}),
      names());
  host.events.clear();
  struct Case {
    uint32_t type;
    const char* received;
    const char* pulled;
  };
  // Each message is both received and pulled. The pulled names keep the "sync " prefix that
  // names() leaves in place. Type 3 has no attachment meta here, so it is announced at once,
  // unlike the file above.
  const Case cases[] = {
      {1, "presence.chat.message.join.received", "sync presence.chat.message.join.pulled"},
      {2, "presence.chat.message.leave.received", "sync presence.chat.message.leave.pulled"},
      {3, "presence.chat.message.received", "sync presence.chat.message.pulled"},
      {4, "presence.chat.message.call.end.received", "sync presence.chat.message.call.end.pulled"},
  };
  for (const Case& c : cases) {
    host.events.clear();
    // Adding the type gives each message its own stamp, with lower halves 4 to 7, apart from the
    // file's 3.
    RefObj::Ptr<UCC::UI::AMessage> m = message(ts + c.type, c.type);
    presence->onTeamChatNewMessage(chat.get(), m.get(), false);
    presence->onTeamChatMessagePulled(chat.get(), m.get());
    EXPECT_EQ((std::vector<std::string>{c.received, c.pulled}), names()) << c.type;
  }
  // Another kind raises nothing.
  host.events.clear();
  RefObj::Ptr<UCC::UI::AMessage> other = message(ts + 9, 5);
  presence->onTeamChatNewMessage(chat.get(), other.get(), false);
  presence->onTeamChatMessagePulled(chat.get(), other.get());
  EXPECT_TRUE(host.events.empty()) << host.events.front();
  // A sent message names the pending stamp the script's placeholder has.
  const uint64_t pending = (uint64_t(0xFFFFFFFFu) << 32) | 4;
  RefObj::Ptr<UCC::UI::AMessage> mine = message(ts + 10, 3);
  presence->onTeamChatMessageSent(chat.get(), mine.get(), pending);
  ASSERT_EQ(1u, host.events.size());
  // The stamp is sent as a string because a double cannot hold every integer above 2^53; its upper
  // half, 0xFFFFFFFF, follows as the number 4294967295. Only this part of the payload is checked.
  EXPECT_NE(std::string::npos,
            host.events[0].find(
                R"("pending_timestamp":"18446744069414584324","pending_seconds":4294967295)"))
      << host.events[0];
}

// Which changes of a file message announce it as received: only the one
// that makes a peer's silent file ready, once. The user's own file, a file
// that arrived ready and a second change of an announced one only change.
TEST_F(PresenceMessageEvent, OnlyAPeersSilentFileIsReceivedWhenItBecomesReady) {
  const char* uploading = R"({"type":"attachment","status":"uploading"})";
  const char* ready = R"({"type":"attachment","status":"ready"})";
  struct Step {
    const char* meta;
    const char* event; // of the change
  };
  struct Case {
    const char* name;
    bool mine;
    const char* arrival; // the meta it arrives with
    // Applied in order to the same message, so each step depends on what the earlier ones
    // announced.
    std::vector<Step> changes;
    const char* arrived; // the arrival's event, "" for none
  };
  // The first case expects changed, received, changed: an update that leaves the file uploading is
  // reported even though its arrival was silent. The own file is announced while still uploading,
  // so becoming ready is just a change.
  const Case cases[] = {
      {"peer's file",
       false,
       uploading,
       {{uploading, "presence.chat.message.changed"},
        {ready, "presence.chat.message.received"},
        {ready, "presence.chat.message.changed"}},
       ""},
      {"own file",
       true,
       uploading,
       {{ready, "presence.chat.message.changed"}, {ready, "presence.chat.message.changed"}},
       "presence.chat.message.received"},
      {"peer's file ready on arrival",
       false,
       ready,
       {{ready, "presence.chat.message.changed"}},
       "presence.chat.message.received"},
  };
  uint64_t ts = (uint64_t(1700000000) << 32) | 100;
  for (const Case& c : cases) {
    host.events.clear();
    RefObj::Ptr<UCC::UI::AMessage> file = message(++ts, 3);
    file->metaType = 2;
    file->meta = c.arrival;
    if (c.mine) file->flags |= UCC::UI::AMessage::MF_MINE;
    presence->onTeamChatNewMessage(chat.get(), file.get(), false);
    std::vector<std::string> expected;
    // A silent arrival adds nothing here, so an unexpected event would make the lists differ.
    if (*c.arrived) expected.push_back(c.arrived);
    for (const Step& step : c.changes) {
      // The new meta has to be in place before the callback, which gets only the chat and the
      // message.
      file->meta = step.meta;
      presence->onTeamChatMessageChanged(chat.get(), file.get());
      expected.push_back(step.event);
    }
    // Compared once after all steps, so the order and the total number of events are checked
    // together.
    EXPECT_EQ(expected, names()) << c.name;
  }
  // A silent file pulled twice and then made ready is announced once too.
  host.events.clear();
  RefObj::Ptr<UCC::UI::AMessage> file = message(++ts, 3);
  file->metaType = 2;
  file->meta = uploading;
  // Neither pull may leave a "sync" pulled event, as the final list holds only the two change
  // results. The second change repeats the same ready meta and must not announce the file again.
  presence->onTeamChatMessagePulled(chat.get(), file.get());
  presence->onTeamChatMessagePulled(chat.get(), file.get());
  file->meta = ready;
  presence->onTeamChatMessageChanged(chat.get(), file.get());
  presence->onTeamChatMessageChanged(chat.get(), file.get());
  EXPECT_EQ(
      (std::vector<std::string>{"presence.chat.message.received", "presence.chat.message.changed"}),
      names());
}

} // namespace
