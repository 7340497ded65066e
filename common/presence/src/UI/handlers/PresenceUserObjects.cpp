// The presence handler's user and member objects: what the scripts show of
// a chat user, and of a user as a member of one chat.

#include "UI/handlers/PresenceUI.h"

#include "UCC/ContactStatus.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/Users.h"
#include "UIValue/TextConvert.h"

sciter::value CPresenceUI::serializeUser(const UCC::UI::AUser* user) {
  sciter::value u;
  if (!user || !user->info) return u;
  const UCC::UI::AUserInfo& info = *user->info;
  const int code = info.status ? static_cast<int>(info.status->code) : 0;
  // Out of every contact group of the signed-in user, and not that user.
  const bool self = user->netClient && user->isSelf();
  u.set_item("id", sciter::value(static_cast<int>(info.number)));
  u.set_item("jid", json::to_val(UID_2_STR(info.info.uid)));
  u.set_item("name", json::to_val(info.info.displayName));
  u.set_item("firstName", json::to_val(info.info.firstName));
  u.set_item("lastName", json::to_val(info.info.lastName));
  u.set_item("email", json::to_val(info.info.email));
  u.set_item("online", sciter::value(code != 0));
  u.set_item("online_status", sciter::value(code));
  u.set_item("removed", sciter::value(info.info.groups.empty() && !self));
  u.set_item("favorite", sciter::value(user->favorite));
  return u;
}

sciter::value CPresenceUI::serializeMember(const UCC::UI::AMember* member) {
  sciter::value m;
  if (!member || !member->user) return m;
  m = serializeUser(member->user);
  m.set_item("typing", sciter::value(member->typingTimeout != 0));
  m.set_item("mrs", mrs2JSON(member->mrs));
  return m;
}
