#pragma once

// Team chat, presence, phone and blocked contacts and chat files for the
// tray document's scripts. The handler's frame (construction, its script
// calls) is declared here as the tray window uses it; the identifier texts,
// file helpers and script objects below are complete (vx_presence).

#include "UI/IUserInterfaceHost.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace UCP {
struct ChatID;
}
namespace UCC {
struct MRSInfo;
namespace UI {
class AUser;
class AMember;
class AChat;
class ACallInfo;
class AMessage;
} // namespace UI
} // namespace UCC
namespace phone_contacts {
class PhoneContact;
class PhoneContacts;
} // namespace phone_contacts
namespace softphone {
class SMSChat;
}
namespace SPC {
class AChat;
}
namespace ChatsMixer {
class AChatProxy;
}

class CPresenceUI {
public:
  explicit CPresenceUI(IUserInterfaceHost* host);
  ~CPresenceUI();
  CPresenceUI(const CPresenceUI&) = delete;
  CPresenceUI& operator=(const CPresenceUI&) = delete;
  // True when the call is one of the handler's, with its answer in result.
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result);

  // Identifier texts at the script boundary. 64-bit numbers never travel as
  // script numbers (53 bits): a 20-digit zero-padded text compares like the
  // number; a user id is plain decimal; a chat id 32 lower-case hex digits
  // (empty for the unknown id). The readers give 0 or the unknown chat id
  // for what does not convert, with an FLT line naming the text.
  static std::string ID2STR(uint64_t value);
  static std::string UID_2_STR(uint64_t uid);
  static std::string UID2JID(uint64_t uid);
  static std::string CID2JID(const UCP::ChatID& cid);
  static std::string CID_2_STR(const UCP::ChatID& cid);
  static UCP::ChatID STR_2_CID(const std::string& text);
  static uint64_t STR2ID(const std::string& text);
  static uint64_t STR_2_UID(const std::string& text) { return STR2ID(text); }
  static uint64_t JID2UID(const std::string& jid);
  static UCP::ChatID JID2CID(const std::string& jid);

  // A path's folder and file name ("file://" taken out first; the last
  // slash, or only when there is none the last backslash, separates them).
  static void getDirFileName(const std::string& path, std::string& dir, std::string& name);
  // The size in whole gigabytes, megabytes, kilobytes, and bytes below 1024.
  static sciter::value getFileSize(uint64_t bytes);

  // Script objects (members in a fixed order; undefined for a null model
  // object, and an array that receives no element stays undefined).
  static sciter::value mrs2JSON(const UCC::MRSInfo& mrs);
  static sciter::value serializeUser(const UCC::UI::AUser* user);
  static sciter::value serializeMember(const UCC::UI::AMember* member);
  // A team chat's call: undefined unless it is a team-chat call of a chat
  // with a known id.
  static sciter::value serializeCall(const UCC::UI::AChat* chat, UCC::UI::ACallInfo* call);
  static sciter::value serializeChat(const UCC::UI::AChat* chat);
  // A chat message with its quote, recordings, reactions and (one level
  // deep) the linked start or end of its call. The signed-in user is the
  // chat's network side's.
  static sciter::value serializeMessage(UCC::UI::AChat* chat, UCC::UI::AMessage* message,
                                        bool loaded);
  // A file message whose meta says "ready"; one that is not, and not the
  // signed-in user's own, is a peer's file still going up (kept silent).
  static bool IsFileReady(const UCC::UI::AMessage* message);
  static bool IsPeerFileUploading(const UCC::UI::AMessage* message);
  // A chat-mixer entry: its team chat's or SMS chat's object, and its
  // object number.
  static sciter::value talk2JSON(const ChatsMixer::AChatProxy* talk);
  static sciter::value phoneContact2JSON(const phone_contacts::PhoneContact* contact);
  static sciter::value phoneContacts2JSON(const phone_contacts::PhoneContacts* contacts);
  static sciter::value
  phoneContacts2JSON(const std::list<std::shared_ptr<phone_contacts::PhoneContact>>& contacts);
  static sciter::value createGroup(unsigned group, const std::string& name);
  // An SMS message with the members of a chat message the scripts draw, and
  // its delivery status; an SMS chat in the shape of a team chat. The
  // message is an SPC::AChat::Message, a nested class this header cannot
  // name: the one instance is made beside the definition.
  template <class SMSMessage>
  static sciter::value sms2JSON(softphone::SMSChat* chat, SMSMessage* message, bool loaded);
  static sciter::value conversation2JSON(const SPC::AChat* chat);
  // The meta text read by the JSON-literal reader (never evaluated).
  static sciter::value serializeMetaMessage(const std::string& meta);

private:
  IUserInterfaceHost* m_host;
};
