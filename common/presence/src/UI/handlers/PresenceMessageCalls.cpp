// The presence script calls for messages (send, edit, delete, react, find),
// history pages and chat files (upload, download, stop, remove, the local
// rename of downloaded copies). Paths from the scripts are taken only when
// absolute and free of "." and ".." components.

#include "UI/handlers/PresenceUI.h"

#include "FileStorage/FileStorageClient.h"
#include "Log/Log.h"
#include "Team/TeamChat.h"
#include "Team/TeamClient.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessagesManager.h"
#include "UIValue/TextConvert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Larger files are refused before anything is read or sent.
const uint64_t kPresenceUploadLimit = 314572800;

std::string withoutFileScheme(std::string path) {
  const size_t scheme = path.find("file://");
  if (scheme != std::string::npos) path.erase(scheme, 7);
  return path;
}

} // namespace

// Judges the text alone and does not touch the disk, so it also works for a download target that
// does not exist yet. Empty components pass, as in "/a//b" or "/a/".
bool CPresenceUI::isSafeLocalPath(const std::string& path) {
  // A zero byte would end the path early once c_str() hands it to a system call, so the path used
  // would differ from the one checked here.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  size_t start = 1;
  // Whole components are compared: "/a/../b" is refused at its second part, while "/a/..b" passes.
  // The bound includes the size itself, so the empty part after a final slash is looked at too;
  // substr allows that position.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

void CPresenceUI::GetQuotedTimestampAndText(const sciter::value& quote, uint64_t& timestamp,
                                            std::string& text) {
  // Both outputs are reset first, so a missing quote leaves 0 and an empty text instead of the
  // caller's old values. The text may be filled while the timestamp is 0; the senders then find no
  // quoted message and drop it.
  timestamp = 0;
  text.clear();
  if (quote.is_undefined() || quote.is_null()) return;
  timestamp = STR2ID(argText(quote.get_item("timestamp")));
  text = argText(quote.get_item("quoted_text"));
}

// ---- messages ----

sciter::value CPresenceUI::sendTo(const std::string& jid, const std::string& text,
                                  const sciter::value& quote) {
  uint64_t quotedTs = 0;
  std::string quotedText;
  GetQuotedTimestampAndText(quote, quotedTs, quotedText);
  // Team chats are tried first and SMS conversations only when the jid names none. A send that
  // fails in a team chat therefore returns undefined and does not fall through to SMS.
  if (UCC::UI::AChat* chat = chatByJID(jid)) {
    UCC::UI::AMessage* quoted = quotedTs ? chat->messages.history.findMessage(quotedTs) : nullptr;
    // A quote whose message is not held is dropped whole.
    UCC::UI::AMessage* m = chat->sendMessage(text, quoted, quoted ? quotedText : std::string());
    return m ? serializeMessage(chat, m, false) : sciter::value();
  }
  // An SMS goes out without the quote, which is used for team chats only.
  if (softphone::SMSChat* sms = conversationByJID(jid)) {
    SPC::AChat::Message* m = sms->sendMessage(text, std::string());
    return m ? sms2JSON(sms, m, false) : sciter::value();
  }
  return sciter::value();
}

sciter::value CPresenceUI::UIPresenceSendMessage(const sciter::value& jid,
                                                 const sciter::value& message,
                                                 const sciter::value& quotedMessage) {
  // The three-argument form. The overload below takes a further value in third place, so the
  // position of the quote depends on how many arguments the script passes.
  return sendTo(argText(jid), argText(message), quotedMessage);
}

sciter::value CPresenceUI::UIPresenceSendMessage(const sciter::value& jid,
                                                 const sciter::value& message,
                                                 const sciter::value& unused,
                                                 const sciter::value& quotedMessage) {
  (void)argText(unused);
  return sendTo(argText(jid), argText(message), quotedMessage);
}

sciter::value CPresenceUI::UIPresenceSendMemberPrivateMessage(const sciter::value& jid,
                                                              const sciter::value& contactID,
                                                              const sciter::value& message,
                                                              const sciter::value& quotedMessage) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  const uint64_t uid = STR2ID(argText(contactID));
  // The contact must be a plain number: "12" works, but "u12" is unreadable to STR2ID, becomes 0
  // and sends nothing.
  if (!chat || !uid) return sciter::value();
  uint64_t quotedTs = 0;
  std::string quotedText;
  GetQuotedTimestampAndText(quotedMessage, quotedTs, quotedText);
  // As in sendTo, a timestamp of 0 skips the lookup, and a quote whose message is not found is
  // dropped together with its text.
  UCC::UI::AMessage* quoted = quotedTs ? chat->messages.history.findMessage(quotedTs) : nullptr;
  UCC::UI::AMessage* m =
      chat->sendMessageTo(uid, argText(message), quoted, quoted ? quotedText : std::string());
  return m ? serializeMessage(chat, m, false) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceSendGuestPrivateMessage(const sciter::value& jid,
                                                             const sciter::value& sessionID,
                                                             const sciter::value& message,
                                                             const sciter::value& quotedMessage) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  const std::string session = argText(sessionID);
  // Guests are addressed by a session text instead of a numeric uid, so an empty one is the only
  // value refused here.
  if (!chat || session.empty()) return sciter::value();
  uint64_t quotedTs = 0;
  std::string quotedText;
  GetQuotedTimestampAndText(quotedMessage, quotedTs, quotedText);
  UCC::UI::AMessage* quoted = quotedTs ? chat->messages.history.findMessage(quotedTs) : nullptr;
  UCC::UI::AMessage* m =
      chat->sendMessageTo(session, argText(message), quoted, quoted ? quotedText : std::string());
  return m ? serializeMessage(chat, m, false) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceEditMessage(const sciter::value& jid,
                                                 const sciter::value& message,
                                                 const sciter::value& timestamp) {
  // An unreadable timestamp reaches EditMessage as 0, and its answer goes back to the scripts
  // unchanged.
  return sciter::value(EditMessage(argText(jid), argText(message), STR2ID(argText(timestamp))));
}

sciter::value CPresenceUI::UIPresenceDeleteMessage(const sciter::value& jid,
                                                   const sciter::value& timestamp) {
  // Kept as text because the two kinds of chat read it differently: a team chat needs the number,
  // an SMS is matched on its id text.
  const std::string id = argText(timestamp);
  if (UCC::UI::AChat* chat = chatByJID(argText(jid))) {
    UCC::UI::AMessage* m = static_cast<Team::TeamChat*>(chat)->findMessageEx(STR2ID(id));
    if (!m) return sciter::value(false);
    chat->deleteMessage(m);
    // True means that the message was found and its deletion asked for; deleteMessage reports
    // nothing back here.
    return sciter::value(true);
  }
  if (softphone::SMSChat* sms = conversationByJID(argText(jid))) {
    // The real result: whether the conversation holds that SMS, whose
    // removal is then asked for.
    bool held = false;
    for (SPC::AChat::Message* m = sms->messages().first(); m && !held; m = sms->messages().next(m))
      held = !id.empty() && m->sms.id == id;
    // Asked for after the loop has ended, so the list is not changed while it is being walked.
    if (held) sms->deleteMessage(id);
    return sciter::value(held);
  }
  return sciter::value(false);
}

// Retry of a line shown as not sent: its pending message once more (a
// refused one goes again, one still on its way is left to its answer),
// never a second message for the server to store twice. Undefined when the
// chat holds no such pending message (the line then goes as a new one).
sciter::value CPresenceUI::UIPresenceRetryMessage(const sciter::value& jid,
                                                  const sciter::value& timestamp) {
  if (UCC::UI::AChat* chat = chatByJID(argText(jid))) {
    UCC::UI::AMessage* m = chat->messages.history.findMessage(STR2ID(argText(timestamp)));
    if (!m || !chat->messages.retrySend(m)) return sciter::value();
    return serializeMessage(chat, m, false);
  }
  if (softphone::SMSChat* sms = conversationByJID(argText(jid))) return retrySMS(sms, timestamp);
  return sciter::value();
}

// An SMS not yet confirmed is still the library's to send: it goes again
// at the next ready of the connection, so it is left to its answer. One
// the service refused goes as a new message, and the refused copy is
// deleted from the conversation, so that it shows once. A message sent or
// not the user's own is not sent again.
sciter::value CPresenceUI::retrySMS(softphone::SMSChat* sms, const sciter::value& timestamp) {
  SPC::AChat::Message* m = sms->findMessage(STR2ID(argText(timestamp)));
  if (!m || m->sms.dir != SPP::DirOut) return sciter::value();
  if (m->isUnposted()) return sms2JSON(sms, m, false);
  if (m->sms.status != 3 && m->sms.status != 4) return sciter::value();
  const std::string text = m->sms.text, refused = m->sms.id;
  const std::string url = m->sms.media.empty() ? std::string() : m->sms.media.front();
  SPC::AChat::Message* again = sms->sendMessage(text, url);
  if (!again) return sciter::value();
  if (!refused.empty()) sms->deleteMessage(refused);
  return sms2JSON(sms, again, false);
}

sciter::value CPresenceUI::UIPresenceReactToMessage(const sciter::value& jid,
                                                    const sciter::value& timestamp,
                                                    const sciter::value& reaction) {
  // The reaction arrives as hexadecimal text: "1f600" is read as 128512. An empty text becomes "0"
  // and goes through the same steps as any other code.
  std::string hex = argText(reaction);
  if (hex.empty()) hex = "0";
  // Hexadecimal digits only, at most 64 bits: anything else changes nothing.
  if (hex.size() > 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return sciter::value();
  // The check above leaves at most 16 digits, so the value fits 64 bits. It also keeps out the
  // blanks, signs and "0x" prefix that strtoull would accept.
  const uint64_t code = std::strtoull(hex.c_str(), nullptr, 16);
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value();
  UCC::UI::AMessage* m = chat->messages.history.findMessage(STR2ID(argText(timestamp)));
  if (!m) return sciter::value();
  chat->setMsgEmoji(m, static_cast<uint32_t>(code));
  // Raised after setMsgEmoji, so the message is serialised following the change. The scripts learn
  // of it through this event, because the call returns undefined in every case.
  raise(u"presence.chat.message.changed", serializeMessage(chat, m, false));
  return sciter::value();
}

sciter::value CPresenceUI::UIPresenceFindMessage(const sciter::value& jid,
                                                 const sciter::value& timestamp) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value();
  // Looks in the team chat's history only; an SMS conversation's jid has already given undefined
  // above.
  UCC::UI::AMessage* m = chat->messages.history.findMessage(STR2ID(argText(timestamp)));
  return m ? serializeMessage(chat, m, true) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceRecentChatMessage(const sciter::value& jid) {
  const std::string text = argText(jid);
  if (UCC::UI::AChat* chat = chatByJID(text)) {
    UCC::UI::AMessage* m = static_cast<Team::TeamChat*>(chat)->recentMessage();
    // Steps back to older messages while IsPeerFileUploading holds, so such a message is not shown
    // as the latest. If no other message is left, m ends as null and the result is undefined.
    while (m && IsPeerFileUploading(m))
      m = m->older;
    return m ? serializeMessage(chat, m, false) : sciter::value();
  }
  if (softphone::SMSChat* sms = conversationByJID(text)) {
    SPC::AChat::Message* m = sms->recentMessage();
    return m ? sms2JSON(sms, m, false) : sciter::value();
  }
  return sciter::value();
}

sciter::value CPresenceUI::UIPresenceGetTimestamp() {
  // One reading serves both items, so the seconds always belong to the timestamp: 12884901895
  // gives 00000000012884901895 and the seconds 00000000000000000003. The fixed width of 20 digits
  // makes text order equal to number order.
  const uint64_t now = ChatMixer::instance()->getTimestamp(0);
  sciter::value v = sciter::value::make_map();
  v.set_item("timestamp", json::to_val(ID2STR(now)));
  v.set_item("seconds", json::to_val(ID2STR(now >> 32)));
  return v;
}

sciter::value CPresenceUI::UIPresenceSendNotification(const sciter::value& jid,
                                                      const sciter::value& message) {
  // The scripts get SendNotification's own answer.
  return sciter::value(SendNotification(argText(jid), argText(message)));
}

sciter::value CPresenceUI::UIPresenceSendChatFileNotification(const sciter::value& jid,
                                                              const sciter::value&) {
  (void)JID2CID(argText(jid));
  return sciter::value(false);
}

sciter::value CPresenceUI::UIPresenceSendChatFileMessage(const sciter::value& jid,
                                                         const sciter::value& body) {
  // The command travels only as the quoted text of a send without a quoted
  // message, which drops it: an empty message reaches the chat.
  sciter::value command = sciter::value::make_map();
  command.set_item("command", sciter::value(u"PRESENCE.NOTIFICATION.FILE.UPLOADED"));
  command.set_item("body", body);
  sciter::value quote = sciter::value::make_map();
  quote.set_item("quoted_text", sciter::value(command.to_string(sciter::ConvertJsonLiteral)));
  sendTo(argText(jid), std::string(), quote);
  return sciter::value(true);
}

// ---- history ----

sciter::value CPresenceUI::UIPresenceChatHistoryLoaded(const sciter::value& jid) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  // An unknown jid answers false, the same as a history that is not complete yet.
  return sciter::value(chat && chat->messages.historyComplete);
}

// Shared by the history calls in both directions. The array must hold at least five values: jid,
// timestamp, count, the search flag and the search type. A true "from" picks the From pulls, false
// the To pulls.
sciter::value CPresenceUI::pullHistory(const sciter::value* a, bool from) {
  const std::string jid = argText(a[0]);
  const uint64_t ts = STR2ID(argText(a[1]));
  const unsigned count = argCount(a[2]);
  // Only an integer or boolean other than zero turns the search history on; a text such as "1"
  // does not.
  const bool fromSearch = (a[3].is_int() || a[3].is_bool()) && a[3].get(0) != 0;
  const int type = a[4].is_int() ? a[4].get(0) : 0;
  if (UCC::UI::AChat* c = chatByJID(jid)) {
    Team::TeamChat* chat = static_cast<Team::TeamChat*>(c);
    // The type matters only in this branch. An ordinary pull and an SMS conversation ignore both
    // the flag and the type.
    if (fromSearch)
      return sciter::value(from ? chat->pullSearchHistoryFrom(ts, count, type)
                                : chat->pullSearchHistoryTo(ts, count, type));
    return sciter::value(from ? chat->pullHistoryFrom(ts, count) : chat->pullHistoryTo(ts, count));
  }
  if (softphone::SMSChat* sms = conversationByJID(jid))
    // The pull's own answer, as for a team chat.
    return sciter::value(from ? sms->pullHistoryFrom(ts, count) : sms->pullHistoryTo(ts, count));
  return sciter::value(false);
}

sciter::value CPresenceUI::UIPresenceDeleteHistory(const sciter::value& subscriptionID,
                                                   const sciter::value& ts) {
  sciter::value data = sciter::value::make_map();
  data.set_item("subscription_id", json::to_val(argText(subscriptionID)));
  // The round trip through STR2ID brings the timestamp to the 20-digit form used elsewhere: "42"
  // leaves as 00000000000000000042, and an unreadable text as twenty zeros.
  data.set_item("timestamp", json::to_val(ID2STR(STR2ID(argText(ts)))));
  // The call itself touches no stored messages; its whole effect is this event for its listeners.
  raise(u"presence.history.deleted", data);
  return sciter::value(true);
}

// ---- files ----

sciter::value CPresenceUI::UIPresenceUploadFile(const sciter::value& pathArg,
                                                const sciter::value& chatJID,
                                                const sciter::value& from,
                                                const sciter::value& to) {
  const std::string path = argText(pathArg);
  const std::string jid = argText(chatJID);
  std::string dir, name;
  // Taken from the text as passed; getDirFileName strips the scheme on its own, so dir and name
  // match the local path made below.
  getDirFileName(path, dir, name);
  // The file itself, without the scheme the scripts may put in front.
  const std::string local = withoutFileScheme(path);
  // The code starts at the failure value and changes only on a definite outcome: "too_large" for
  // the size limit, "pending" once the storage has returned an id. A refused path, a missing file
  // and an upload that did not start all stay "failed".
  std::string code = "failed";
  std::string id;
  sciter::value fileMessage;
  struct stat st;
  // The order matters: stat runs only on a path that passed the text check, and st is read only
  // after stat succeeded. Directories and devices are refused along with missing files.
  if (isSafeLocalPath(local) && ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    FileStorage::FileStorageClient* storage = FileStorage::FileStorageClient::instance();
    // The limit is 300 * 1024 * 1024 bytes. A file of exactly that size is accepted, one byte more
    // is too large.
    if (static_cast<uint64_t>(st.st_size) > kPresenceUploadLimit) {
      code = "too_large";
    } else {
      UCC::UI::AChat* chat = jid.empty() ? nullptr : chatByJID(jid);
      // With a known chat the file becomes a chat message and the uploader links the two. With no
      // jid, an unknown one, or no uploader from the chat, the file is uploaded on its own in the
      // branch below.
      UCC::UI::AttachmentUploader* uploader = chat ? chat->sendFile(local, 1, name) : nullptr;
      if (uploader) {
        // The transaction and its message may both be missing; the upload then goes on and the
        // result just has no message item.
        UCC::UI::AMessage* m = uploader->transaction ? uploader->transaction->message : nullptr;
        if (m) fileMessage = serializeMessage(chat, m, false);
        id = storage->uploadFile(uploader, std::string());
      } else {
        id = storage->uploadFile(Utils::EString(local), Utils::EString(name), std::string());
      }
      // An id is the sign that the storage took the upload; the transfer itself may still be
      // running.
      if (!id.empty()) code = "pending";
    }
  }
  sciter::value result = sciter::value::make_map();
  result.set_item("id", json::to_val(id));
  // The path is returned exactly as it came, with its scheme if it had one, so scripts can match
  // the result to their request.
  result.set_item("path", pathArg);
  result.set_item("name", json::to_val(name));
  result.set_item("directory", json::to_val(dir));
  result.set_item("jid", chatJID);
  result.set_item("from", from);
  result.set_item("to", to);
  result.set_item("error_code", json::to_val(code));
  if (!fileMessage.is_undefined()) result.set_item("message", fileMessage);
  VXLOG(Log::DBG, "CPresenceUI::UIPresenceUploadFile %s file name: %s id: %s error code: %s",
        path.c_str(), name.c_str(), id.c_str(), code.c_str());
  // Only an upload that started is announced. The other outcomes are known to the direct caller
  // through error_code.
  if (code == "pending") raise(u"presence.file.upload", result);
  return result;
}

sciter::value CPresenceUI::UIPresenceDownloadFile(const sciter::value& params) {
  // The scheme goes first, since the check below wants an absolute path. The result, unlike that
  // of an upload, reports the path without it.
  const std::string path = withoutFileScheme(argText(params.get_item("path")));
  std::string sid = argText(params.get_item("sid"));
  const std::string publishURI = argText(params.get_item("publishURI"));
  std::string id = argText(params.get_item("id"));
  const std::string jid = argText(params.get_item("jid"));
  const std::string timestamp = argText(params.get_item("timestamp"));
  std::string dir, name;
  getDirFileName(path, dir, name);
  // Covers the folder as well, because dir is cut from this same text and adds no component of its
  // own.
  const bool safe = isSafeLocalPath(path);
  if (safe) {
    // The window keeps each stored file in a folder of its own inside the
    // save folder (two files of one name do not overwrite each other): that
    // last folder is made here, the save folder itself must be there.
    if (!dir.empty() && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      VXLOG(Log::WRN, "CPresenceUI::UIPresenceDownloadFile cannot make %s: %s", dir.c_str(),
            std::strerror(errno));
    FileStorage::FileStorageClient* storage = FileStorage::FileStorageClient::instance();
    UCC::UI::AttachmentDownloader* downloader = nullptr;
    // The message is looked up only when jid, timestamp and team client are all there. If any step
    // finds nothing, downloader stays null and the sid and publishURI from the scripts are used
    // instead.
    if (!jid.empty() && !timestamp.empty() && m_teamClient) {
      if (UCC::UI::AChat* chat = chatByJID(jid))
        if (UCC::UI::AMessage* m = chat->messages.history.findMessage(STR2ID(timestamp)))
          downloader = m_teamClient->getDownloader(m, 0);
    }
    if (downloader) {
      // The attachment's own first sid replaces the one the scripts passed, so the result and the
      // log name what is really fetched. It becomes empty when the attachment has no items.
      sid = downloader->attachment.items.empty() ? std::string()
                                                 : downloader->attachment.items[0].sid;
      // The id from the scripts is passed in and then replaced by the storage's answer, which is
      // the one to give to UIPresenceStopLoader.
      id = storage->downloadFile(downloader, Utils::EString(path), id, true);
    } else {
      id = storage->downloadFile(Utils::EString(path), Utils::EString(sid),
                                 Utils::EString(publishURI), id, true);
    }
  } else {
    VXLOG(Log::WRN, "CPresenceUI::UIPresenceDownloadFile refused path %s", path.c_str());
    // An empty id tells the caller that nothing was started, even if the scripts had passed one.
    id.clear();
  }
  sciter::value result = sciter::value::make_map();
  result.set_item("id", json::to_val(id));
  result.set_item("sid", json::to_val(sid));
  result.set_item("publishURI", json::to_val(publishURI));
  result.set_item("path", json::to_val(path));
  result.set_item("directory", json::to_val(dir));
  result.set_item("name", json::to_val(name));
  result.set_item("jid", params.get_item("jid"));
  result.set_item("timestamp", params.get_item("timestamp"));
  VXLOG(Log::DBG, "CPresenceUI::UIPresenceDownloadFile %s id: %s sid: %s jid: %s timestamp: %s",
        path.c_str(), id.c_str(), sid.c_str(), jid.c_str(), timestamp.c_str());
  // A refused path starts nothing and announces nothing.
  if (safe) raise(u"presence.file.download", result);
  return result;
}

sciter::value CPresenceUI::UIPresenceStopLoader(const sciter::value& idArg) {
  const std::string id = argText(idArg);
  // Takes the id that an upload or download returned.
  const bool success = FileStorage::FileStorageClient::instance()->stopLoader(id);
  VXLOG(Log::DBG, "CPresenceUI::UIPresenceStopLoader  id: %s success: %d", id.c_str(),
        success ? 1 : 0);
  sciter::value result = sciter::value::make_map();
  result.set_item("id", idArg);
  result.set_item("success", sciter::value(success));
  // Raised whether or not the stop succeeded, so listeners must read the success item.
  raise(u"presence.file.loading.stop", result);
  return result;
}

sciter::value CPresenceUI::UIPresenceRemoveFile(const sciter::value& sidArg) {
  const std::string sid = argText(sidArg);
  const std::string id =
      FileStorage::FileStorageClient::instance()->removeFile(Utils::EString(sid), std::string());
  VXLOG(Log::DBG, "CPresenceUI::UIPresenceRemoveFile  id: %s sid: %s", id.c_str(), sid.c_str());
  sciter::value result = sciter::value::make_map();
  result.set_item("id", json::to_val(id));
  result.set_item("sid", json::to_val(sid));
  raise(u"presence.file.remove", result);
  return result;
}

sciter::value CPresenceUI::UIPresenceRenameFileLocal(const sciter::value& oldFile,
                                                     const sciter::value& newFile) {
  sciter::value result = sciter::value::make_map();
  // The map starts as a failure, so each early return below only has to fill in the reason.
  result.set_item("isOk", sciter::value(false));
  result.set_item("reason", sciter::value(u""));
  // The two script values are compared as text before anything else, so equal paths give this
  // reason even when they would also fail the path check. Two spellings of one path, such as
  // "/a/b" and "/a//b", count as different.
  if (ValueToString(oldFile) == ValueToString(newFile)) {
    result.set_item("reason", sciter::value(u"Source and destination folders are equal"));
    return result;
  }
  const std::string from = argText(oldFile);
  const std::string to = argText(newFile);
  if (!isSafeLocalPath(from) || !isSafeLocalPath(to)) {
    result.set_item("reason", sciter::value(u"Invalid path"));
    return result;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // An error while looking, such as a folder that may not be read, is reported like a missing
  // source. The error_code forms are used throughout, so file system failures come back as a
  // reason and do not throw.
  if (!fs::exists(fs::path(from), ec) || ec) {
    result.set_item("reason", sciter::value(u"Source is not found"));
    return result;
  }
  const fs::path target(to);
  const fs::path parent = target.parent_path();
  // Makes the last folder only: for "/a/b/c.txt" it makes "/a/b", and "/a" must exist. A folder
  // that is already there is no error.
  fs::create_directory(parent, ec);
  // Replaces the folder's permissions with 0764, also when the folder existed before. Each step
  // runs only while ec is clear, so the file is not moved unless its folder is ready.
  if (!ec) fs::permissions(parent, static_cast<fs::perms>(0764), fs::perm_options::replace, ec);
  if (!ec) fs::rename(fs::path(from), target, ec);
  if (ec) {
    // ec holds the first failure of the three steps, since the later ones were skipped. A folder
    // made before that failure stays in place.
    result.set_item("reason", json::to_val(ec.message()));
    return result;
  }
  result.set_item("isOk", sciter::value(true));
  return result;
}
