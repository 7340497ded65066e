// The presence handler's events of the chat mixer, the contact books, the
// file-storage client and personal invitations, raised on a recording host:
// names, delivery (direct or synchronous) and payloads in member order.

#include "PresenceHandlerFixture.h"
#include "PresenceModelSupport.h"

#include "UCC/UI/PersonalInvite.h"

namespace {

using namespace presencetest;

class PresenceEvent : public PresenceHandler {};

TEST_F(PresenceEvent, FileTransfersReportSizesInEveryUnit) {
  presence->onUploadProgress("up-1", 500, 1536);
  presence->onUploadFinished("up-1", "sid-1", "a.txt", "https://s.example/a", 3221225472u);
  presence->onUploadError("up-2", 3, -7, "refused");
  presence->onDownloadProgress("dn-1", 1023, 1024, "sid-2");
  presence->onDownloadFinished("dn-1", 1024, "sid-2");
  presence->onDownloadError("dn-3", 4, 404, "gone", "sid-3");
  const std::string k1 = R"({"gigabytes":0,"megabytes":0,"kilobytes":1,"bytes":0})";
  const std::string b500 = R"({"gigabytes":0,"megabytes":0,"kilobytes":0,"bytes":500})";
  const std::string g3 = R"({"gigabytes":3,"megabytes":3072,"kilobytes":3145728,"bytes":0})";
  const std::string b1023 = R"({"gigabytes":0,"megabytes":0,"kilobytes":0,"bytes":1023})";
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
  presence->onMixerRecentLoaded(3);
  presence->onMixerRecentPulled(2, false);
  presence->onMixerStartChatByPhoneFailed("+15550100", "denied", "policy");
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
  phone_contacts::PhoneContacts* phone = phone_contacts::PhoneContactsSingleton::instance();
  phone_contacts::BlockedContacts* blocked = phone_contacts::BlockedContactsSingleton::instance();
  // A failed phone list says nothing; a failed blocked list does.
  presence->onPhoneContactsLoadFailed(phone);
  presence->onPhoneContactsLoadFailed(blocked);
  // An unblock, and a block of a contact the list does not hold: no contact.
  presence->onPhoneContactBlocked(blocked, 9, false);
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
  model.client.myUID = presencemodel::OfflineModel::kMe;
  struct Case {
    const char* uuid;
    const char* data;
    const char* expected;
  };
  const Case cases[] = {
      {"inv-1", R"({"meeting_url":"https://m.example/1","x":1})",
       R"(presence.invitation {"invitation_id":"inv-1","from":"22",)"
       R"("online_id":"https://m.example/1","ringing":true})"},
      // Not JSON (script text): no online_id, nothing run.
      {"inv-2", "view.app.quit()",
       R"(presence.invitation {"invitation_id":"inv-2","from":"22","ringing":true})"},
  };
  for (const Case& c : cases) {
    host.events.clear();
    UCC::PersonalInviteInfo info;
    info.senderUID = 22;
    info.peerUID = presencemodel::OfflineModel::kMe;
    info.uuid = c.uuid;
    info.data = c.data;
    RefObj::Ptr<UCC::UI::APersonalInvite> invite(
        new UCC::UI::APersonalInvite(model.net.get(), info, false), RefCounting::Adopt);
    presence->onTeamClientNewPersonalInvite(invite.get());
    EXPECT_EQ((std::vector<std::string>{c.expected}), host.events);
    EXPECT_EQ(c.uuid, presence->pendingInvitationId());
    // Its removal empties the pending id, whatever the status.
    presence->onTeamClientPersonalInviteRemoved(invite.get(), UCC::PersonalInviteStatus(9));
    ASSERT_EQ(2u, host.events.size());
    EXPECT_EQ(std::string(R"(presence.invitation.cancelled {"invitation_id":")") + c.uuid +
                  R"(","from":"22"})",
              host.events[1]);
    EXPECT_EQ("", presence->pendingInvitationId());
  }
}

} // namespace
