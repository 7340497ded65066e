// The presence handler's frame: its registrations, the script-call table,
// connecting and replacing the team-chat client, the own online status, the
// roster event queue, and the small operations the calls share.

#include "UI/handlers/PresenceUI.h"

#include "FileStorage/FileStorageClient.h"
#include "Log/Log.h"
#include "Team/TeamChat.h"
#include "Team/TeamClient.h"
#include "Team/TeamClientSharedInstance.h"
#include "Team/TeamClientThread.h"
#include "ThreadDispatcher.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/MessagesManager.h"
#include "UCC/UI/Users.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include <cstring>

namespace {

// Callers turn the raw setting into a type themselves, each with its own fallback: argText gives
// empty text for an undefined value, get(0) and get(false) give 0 and false when the value has
// another type.
sciter::value presencePref(const char16_t* path) {
  return Util::Singleton<AppPreferences>::instance().getProperty(path);
}

// A plain function pointer, so the lambdas in the table must capture nothing; the handler comes in
// as the first parameter instead.
typedef sciter::value (*PresenceCall)(CPresenceUI&, const sciter::value*);

// One callable name with one argument count. The count is also the bounds check: the function
// indexes the argument array without testing it, so argc must cover the highest index it reads. A
// row that reads a[3] needs an argc of at least 4.
struct PresenceCallRow {
  // Compared with strcmp, so the script must use exactly this spelling and case.
  const char* name;
  unsigned argc;
  PresenceCall call;
};

// Matched by name and argument count together: one name may have rows of
// several counts.
const PresenceCallRow kPresenceCalls[] = {
    {"blockContact", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIBlockContact(a[0], a[1]); }},
    {"blockNumber", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIBlockNumber(a[0]); }},
    {"getAllBlockedContacts", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIGetAllBlockedContacts(); }},
    {"loadBlockedContacts", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UILoadBlockedContacts(); }},
    {"presenceAcceptInvitation", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceAcceptInvitation(a[0]); }},
    {"presenceActivateChats", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceActivateChats(a[0]); }},
    {"presenceAddToChat", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceAddToChat(a[0], a[1]); }},
    {"presenceAddToFavorites", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceAddToFavorites(a[0]); }},
    {"presenceChatHistoryLoaded", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceChatHistoryLoaded(a[0]); }},
    {"presenceChatsWithCall", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceChatsWithCall(); }},
    {"presenceConnect", 4,
     [](CPresenceUI& p, const sciter::value* a) {
       // The arguments are login, password, useToken and reset, in that order. They all have the
       // same type, so the compiler does not notice two that are swapped.
       return p.UIPresenceConnect(a[0], a[1], a[2], a[3]);
     }},
    {"presenceCreateGroupChat", 2,
     [](CPresenceUI& p, const sciter::value* a) {
       return p.UIPresenceCreateGroupChat(a[0], a[1]);
     }},
    {"presenceCreatePrivateChat", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceCreatePrivateChat(a[0]); }},
    {"presenceDeclineCall", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceDeclineCall(a[0]); }},
    {"presenceDeclineInvitation", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceDeclineInvitation(a[0]); }},
    {"presenceDeleteChat", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceDeleteChat(a[0]); }},
    {"presenceDeleteHistory", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceDeleteHistory(a[0], a[1]); }},
    {"presenceDeleteMessage", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceDeleteMessage(a[0], a[1]); }},
    {"presenceDisconnect", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceDisconnect(); }},
    {"presenceDownloadFile", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceDownloadFile(a[0]); }},
    {"presenceEditMessage", 3,
     [](CPresenceUI& p, const sciter::value* a) {
       // Here the new text comes before the time stamp, while presenceReactToMessage takes the
       // time stamp second. Keep the two orders apart when editing the rows.
       return p.UIPresenceEditMessage(a[0], a[1], a[2]);
     }},
    {"presenceFindChatMember", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceFindChatMember(a[0], a[1]); }},
    {"presenceFindMessage", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceFindMessage(a[0], a[1]); }},
    {"presenceFindPrivateChatByUID", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceFindPrivateChatByUID(a[0]); }},
    {"presenceGetBlockedContactByID", 1,
     [](CPresenceUI& p, const sciter::value* a) {
       return p.UIPresenceGetBlockedContactByID(a[0]);
     }},
    {"presenceGetBlockedContactByNumber", 1,
     [](CPresenceUI& p, const sciter::value* a) {
       return p.UIPresenceGetBlockedContactByNumber(a[0]);
     }},
    {"presenceGetChatInfo", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceGetChatInfo(a[0]); }},
    {"presenceGetFileSize", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceGetFileSize(a[0]); }},
    {"presenceGetPhoneContactByID", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceGetPhoneContactByID(a[0]); }},
    {"presenceGetPhoneContactByNumber", 1,
     [](CPresenceUI& p, const sciter::value* a) {
       return p.UIPresenceGetPhoneContactByNumber(a[0]);
     }},
    {"presenceGetTimestamp", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceGetTimestamp(); }},
    {"presenceGetUserInfo", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceGetUserInfo(a[0]); }},
    {"presenceIsChatMuted", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceIsChatMuted(a[0]); }},
    {"presenceJoinCall", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceJoinCall(a[0]); }},
    {"presenceKickFromChat", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceKickFromChat(a[0], a[1]); }},
    {"presenceLeaveCall", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceLeaveCall(a[0]); }},
    {"presenceLeaveChat", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceLeaveChat(a[0]); }},
    {"presenceLoadPhoneContacts", 2,
     [](CPresenceUI& p, const sciter::value* a) {
       return p.UIPresenceLoadPhoneContacts(a[0], a[1]);
     }},
    {"presenceLoadRecent", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceLoadRecent(a[0]); }},
    {"presenceMarkAllChatsRead", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceMarkAllChatsRead(); }},
    {"presenceMarkChatRead", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceMarkChatRead(a[0]); }},
    {"presenceMeTyping", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceMeTyping(a[0], a[1]); }},
    {"presenceMuteChat", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceMuteChat(a[0]); }},
    {"presenceOldestChat", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceOldestChat(); }},
    {"presencePullChatHistoryFrom", 5,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresencePullChatHistoryFrom(a); }},
    {"presencePullChatHistoryTo", 5,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresencePullChatHistoryTo(a); }},
    {"presencePullRecent", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresencePullRecent(a[0]); }},
    {"presencePullRecentFrom", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresencePullRecentFrom(a[0], a[1]); }},
    {"presencePullRecentTo", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresencePullRecentTo(a[0], a[1]); }},
    {"presenceReactToMessage", 3,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceReactToMessage(a[0], a[1], a[2]); }},
    {"presenceRecentChatMessage", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceRecentChatMessage(a[0]); }},
    {"presenceRecentChatsLoaded", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceRecentChatsLoaded(); }},
    {"presenceRemoveFile", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceRemoveFile(a[0]); }},
    {"presenceRemoveFromFavorites", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceRemoveFromFavorites(a[0]); }},
    {"presenceRenameFileLocal", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceRenameFileLocal(a[0], a[1]); }},
    {"presenceRetryMessage", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceRetryMessage(a[0], a[1]); }},
    {"presenceSearchChats", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceSearchChats(a[0], a[1]); }},
    {"presenceSearchInChat", 5,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSearchInChat(a[0], a[1], a[2], a[3], a[4]); }},
    {"presenceSearchInChatByFile", 4,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSearchInChatByFile(a[0], a[1], a[2], a[3]); }},
    {"presenceSearchInChatByLink", 4,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSearchInChatByLink(a[0], a[1], a[2], a[3]); }},
    {"presenceSearchInChatByMessage", 4,
     [](CPresenceUI& p,
        const sciter::value*
            a) { return p.UIPresenceSearchInChatByMessage(a[0], a[1], a[2], a[3]); }},
    {"presenceSearchInChatClose", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSearchInChatClose(a[0], a[1]); }},
    {"presenceSearchInChatLoadMore", 3,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSearchInChatLoadMore(a[0], a[1], a[2]); }},
    {"presenceSearchPhoneContacts", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSearchPhoneContacts(a[0], a[1]); }},
    {"presenceSearchUsers", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceSearchUsers(a[0], a[1]); }},
    {"presenceSendChatFileMessage", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSendChatFileMessage(a[0], a[1]); }},
    {"presenceSendChatFileNotification", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSendChatFileNotification(a[0], a[1]); }},
    {"presenceSendGuestPrivateMessage", 4,
     [](CPresenceUI& p,
        const sciter::value*
            a) { return p.UIPresenceSendGuestPrivateMessage(a[0], a[1], a[2], a[3]); }},
    {"presenceSendMemberPrivateMessage", 4,
     [](CPresenceUI& p,
        const sciter::value*
            a) { return p.UIPresenceSendMemberPrivateMessage(a[0], a[1], a[2], a[3]); }},
    {"presenceSendMessage", 3,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSendMessage(a[0], a[1], a[2]); }},
    {"presenceSendMessage", 4,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSendMessage(a[0], a[1], a[2], a[3]); }},
    {"presenceSendNotification", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSendNotification(a[0], a[1]); }},
    {"presenceSetChatTitle", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceSetChatTitle(a[0], a[1]); }},
    {"presenceSetChatVisible", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceSetChatVisible(a[0], a[1]); }},
    {"presenceSetMySessionIdForChat", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSetMySessionIdForChat(a[0], a[1]); }},
    {"presenceSetOnlineStatus", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSetOnlineStatus(a[0], a[1]); }},
    {"presenceSetPrimaryPhoneNumber", 2,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceSetPrimaryPhoneNumber(a[0], a[1]); }},
    {"presenceStartCall", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceStartCall(a[0]); }},
    {"presenceStartChatByPhone", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceStartChatByPhone(a[0]); }},
    {"presenceStartVideoPreview", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceStartVideoPreview(); }},
    {"presenceStopCall", 2,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceStopCall(a[0], a[1]); }},
    {"presenceStopLoader", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceStopLoader(a[0]); }},
    {"presenceStopVideoPreview", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceStopVideoPreview(); }},
    {"presenceUnmuteChat", 1,
     [](CPresenceUI& p, const sciter::value* a) { return p.UIPresenceUnmuteChat(a[0]); }},
    {"presenceUnreadChatsCount", 0,
     [](CPresenceUI& p, const sciter::value*) { return p.UIPresenceUnreadChatsCount(); }},
    {"presenceUpgradeToGroupChat", 3,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceUpgradeToGroupChat(a[0], a[1], a[2]); }},
    {"presenceUploadFile", 4,
     [](CPresenceUI& p,
        const sciter::value* a) { return p.UIPresenceUploadFile(a[0], a[1], a[2], a[3]); }},
};

} // namespace

// Registers the handler with the chat mixer and both contact books, and lends each book a
// dispatcher. No team client is made here: m_teamClient stays null until Connect accepts a login,
// so the methods that use it test for null. The three dispatchers are deleted one by one in the
// destructor, which requires each dispatcher() call to hand out an object of its own.
CPresenceUI::CPresenceUI(IUserInterfaceHost* host) : m_host(host) {
  VXLOG(Log::DBG, "CPresenceUI::CPresenceUI(IUserInterfaceHost*)");
  m_dispatcher = ThreadDispatcher::instance()->dispatcher();
  ChatMixer* mixer = ChatMixer::instance();
  // The qualified name picks the add of the base that holds ChatMixerListener observers; the
  // destructor removes the handler through the same base.
  mixer->kvx::Observable<ChatMixerListener>::add(this);
  phone_contacts::PhoneContacts* contacts = phone_contacts::PhoneContactsSingleton::instance();
  m_contactsDispatcher = ThreadDispatcher::instance()->dispatcher();
  // The dispatcher is set before add, so the book already has one when this handler starts
  // listening.
  contacts->setDispatcher(m_contactsDispatcher);
  contacts->add(this);
  // The mixer keeps this pointer until the destructor sets it back to null.
  mixer->setPhoneContacts(contacts);
  phone_contacts::BlockedContacts* blocked = phone_contacts::BlockedContactsSingleton::instance();
  m_blockedDispatcher = ThreadDispatcher::instance()->dispatcher();
  blocked->setDispatcher(m_blockedDispatcher);
  blocked->add(this);
}

// Takes the handler down in dependency order: first nothing may call it any more, then the client
// and the books give up what they borrowed, and only then are the client and the dispatchers
// freed. Moving a delete further up would leave the mixer, a book or the shared instance holding a
// freed pointer.
CPresenceUI::~CPresenceUI() {
  VXLOG(Log::DBG, "virtual CPresenceUI::~CPresenceUI()");
  // No stream calls this observer once it is gone.
  video::video_stream::unsubscribe_from(this);
  // Expires now and not at member destruction, so a posted call that checks it finds the handler
  // gone while the rest is still being taken apart.
  m_alive.reset();
  // Null when no Connect was ever accepted.
  if (m_teamClient) {
    m_teamClient->kvx::Observable<Team::TeamClientListener>::remove(this);
    // The client borrows m_dispatcher, which is freed below, so it has to let go of it first.
    m_teamClient->setDispatcher(nullptr);
  }
  ChatMixer* mixer = ChatMixer::instance();
  mixer->setPhoneContacts(nullptr);
  mixer->kvx::Observable<ChatMixerListener>::remove(this);
  // The mixer drops its client here, ahead of the delete below.
  mixer->replaceTeamChatClient(nullptr, false);
  phone_contacts::PhoneContacts* contacts = phone_contacts::PhoneContactsSingleton::instance();
  contacts->remove(this);
  phone_contacts::BlockedContacts* blocked = phone_contacts::BlockedContactsSingleton::instance();
  blocked->remove(this);
  // The books outlive the handler: they get their dispatchers back (none)
  // before the handler frees them, so no web answer posts through a freed
  // one.
  contacts->setDispatcher(nullptr);
  blocked->setDispatcher(nullptr);
  ThreadDispatcher::release();
  // The rest of the application (the meeting window's dial-out) must not
  // find a client that is about to go.
  if (Team::TeamClientSharedInstance::get() == m_teamClient)
    Team::TeamClientSharedInstance::set(nullptr);
  // By now the mixer and the shared instance no longer point to this client. Deleting a null
  // pointer does nothing, so no test is needed.
  delete m_teamClient;
  m_teamClient = nullptr;
  // The dispatchers go last, after the client is deleted and both books have been set back to
  // none.
  delete m_dispatcher;
  delete m_contactsDispatcher;
  delete m_blockedDispatcher;
  // Events still held are dropped, not flushed: the scripts do not hear of them.
  m_eventQueue = sciter::value();
}

// A name with several argument counts appears once for each: presenceSendMessage is listed with 3
// and again with 4.
std::vector<std::pair<std::string, unsigned>> CPresenceUI::scriptCalls() {
  std::vector<std::pair<std::string, unsigned>> calls;
  for (const PresenceCallRow& r : kPresenceCalls)
    calls.emplace_back(r.name, r.argc);
  return calls;
}

// Scans the table for a row whose name and count both match, and runs it. The return value only
// says whether the call belongs to this handler; whether it succeeded is in result. When nothing
// matches, result is left as it was. For example, presenceSendMessage with 2 arguments fits
// neither of its rows and gives false, even though the name is known.
bool CPresenceUI::on_script_call(HELEMENT, const char* name, unsigned argc,
                                 const sciter::value* argv, sciter::value& result) {
  if (!name) return false;
  for (const PresenceCallRow& r : kPresenceCalls) {
    // The equal count is what guarantees that the row's function stays within argv.
    if (r.argc != argc || std::strcmp(name, r.name) != 0) continue;
    // argv is passed on untested; rows with a count of 0 ignore it.
    result = r.call(*this, argv);
    return true;
  }
  return false;
}

// ---- script arguments ----

std::string CPresenceUI::argText(const sciter::value& v) {
  // Undefined is caught before to_string and becomes empty text, which callers such as Connect
  // treat as not given. Other kinds of value go through to_string, so a number arrives as its
  // text.
  return v.is_undefined() ? std::string() : aux::w2utf(v.to_string());
}

// Strict about the type: a float such as 3.5 or the text "3" gives def and is not converted.
// Booleans are let through as integers.
int CPresenceUI::argInt(const sciter::value& v, int def) {
  return v.is_int() || v.is_bool() ? v.get(0) : def;
}

unsigned CPresenceUI::argCount(const sciter::value& v) {
  const int n = argInt(v);
  // Without the test a negative number would wrap in the cast: -5 would become 4294967291. It
  // gives 0 instead.
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

sciter::value CPresenceUI::pendingSeconds(uint64_t stamp) {
  // An unconfirmed stamp's seconds (0xFFFFFFFF) do not fit a script integer.
  const uint64_t seconds = stamp >> 32;
  // Up to 0x7FFFFFFF (2147483647) the seconds go out as an integer, above it as a double, which
  // holds every 32-bit value exactly. A stamp of 0x6500000000000000 gives the integer 1694498816;
  // an upper half of 0xFFFFFFFF gives the double 4294967295.
  return seconds <= 0x7FFFFFFFu ? sciter::value(static_cast<int>(seconds))
                                : sciter::value(static_cast<double>(seconds));
}

// ---- connecting ----

sciter::value CPresenceUI::UIPresenceConnect(const sciter::value& login,
                                             const sciter::value& password,
                                             const sciter::value& useToken,
                                             const sciter::value& reset) {
  // useToken and reset count as false unless the script passes real booleans. The true that
  // follows says only that the call was taken: Connect returns nothing, and also returns early
  // when the login or password is empty.
  Connect(argText(login), argText(password), useToken.get(false), reset.get(false));
  return sciter::value(true);
}

// Reads the server settings afresh on each call, then decides whether the current client can be
// kept. The same login and password without reset reuse it and just connect again; anything else
// replaces it. On the first call the stored login is still empty, so any login that gets this far
// counts as new, and that is how the first client comes to be made.
void CPresenceUI::Connect(const std::string& login, const std::string& password, bool useToken,
                          bool reset) {
  UCC::ConnectionInfo info;
  info.loginFlag = useToken;
  info.login = login;
  info.password = password;
  info.host = argText(presencePref(u"presence.server.host"));
  const int port = presencePref(u"presence.server.port").get(0);
  // A missing or negative port becomes 0, so the cast cannot turn it into a huge number.
  info.port = port > 0 ? static_cast<uint32_t>(port) : 0;
  info.tlsDomain = argText(presencePref(u"presence.server.ssl_domain"));
  // The login carries the password: TLS always, the domain only naming the
  // certificate (the transport checks the host when it is empty). Plain
  // only where the setting asks for it.
  const bool plain = presencePref(u"presence.server.allow_plain").get(false);
  // Both flags come from the one setting and are always opposite: a plain login is allowed exactly
  // when TLS is off.
  info.useTLS = !plain;
  info.allowPlainLogin = plain;
  // This stands before any change to the handler's state, so a call without a login or password
  // leaves the present client and its connection data alone.
  if (login.empty() || password.empty()) return;
  if (login != m_connectionInfo.login || password != m_connectionInfo.password || reset) {
    resetClient();
  }
  // Must follow resetClient, which clears m_connectionInfo; stored earlier, the new data would be
  // wiped before connect uses it.
  m_connectionInfo = info;
  if (!m_teamClient) return;
  // This account's unsent messages go out again once the client is ready.
  m_teamClient->openUserOutbox(login);
  // Comes after the outbox is opened, so the client already has this login's unsent messages when
  // it becomes ready.
  m_teamClient->connect(m_connectionInfo, true);
}

// Swaps the team client for a fresh one. The old one is first cut off from this handler, the
// dispatcher and the mixer, the shared instance then moves to the new one, and only after that is
// the old one deleted. The new client is wired up last, and nothing here connects it: that is left
// to Connect.
void CPresenceUI::resetClient() {
  ChatMixer* mixer = ChatMixer::instance();
  Team::TeamClient* old = m_teamClient;
  // Null on the first connect, when there is nothing to detach.
  if (old) {
    old->kvx::Observable<Team::TeamClientListener>::remove(this);
    old->setDispatcher(nullptr);
    // The mixer must not hold the old client past its delete below, so it has none for the moment
    // until the new one is ready to be handed over.
    mixer->replaceTeamChatClient(nullptr, false);
  }
  // Every client gets the same m_dispatcher, so it belongs to the handler and is not freed along
  // with the old client.
  m_teamClient =
      new Team::TeamClient(Team::TeamClientThread::instance()->ioService(), m_dispatcher);
  // The shared instance never names a freed client: it moves to the new one
  // before the old one goes.
  Team::TeamClientSharedInstance::set(m_teamClient);
  if (old) {
    // The handler was removed as a listener above, so this disconnect does not reach the scripts
    // as a connection change of the new client.
    old->disconnect();
    delete old;
  }
  // Registered before init, so whatever init reports is already heard.
  m_teamClient->kvx::Observable<Team::TeamClientListener>::add(this);
  mixer->replaceTeamChatClient(m_teamClient, true);
  m_teamClient->init(std::string(), false);
  // The same storage the file-storage client was given at start-up.
  m_teamClient->storageInfo = FileStorage::FileStorageClient::instance()->storageInfo();
  // The client's attachment transfers report to the file-storage client, and this handler gets
  // them from there as one of its subscribers.
  m_teamClient->attachmentListener = FileStorage::FileStorageClient::instance();
  // With the stored login gone, a Connect after a reset made from elsewhere sees a changed login
  // and replaces the client once more.
  m_connectionInfo = UCC::ConnectionInfo();
  // rosterQueued() compares this with the established state, so the old client's last state must
  // not decide whether the new client's roster events are held.
  m_lastConnectionState = 0;
  // The new client's chats bring their messages anew.
  m_silentPeerFiles.clear();
}

sciter::value CPresenceUI::UIPresenceDisconnect() {
  Disconnect();
  return sciter::value(true);
}

// Keeps both the client and m_connectionInfo, so a later Connect with the same login and password
// reuses this client instead of building a new one.
void CPresenceUI::Disconnect() {
  if (m_teamClient) m_teamClient->disconnect();
}

sciter::value CPresenceUI::UIPresenceSetOnlineStatus(const sciter::value& code,
                                                     const sciter::value& text) {
  // A code that is not an integer is read as 0.
  SetOnlineStatus(code.get(0), argText(text));
  return sciter::value(true);
}

// Hands the status to the client, then tells the scripts, then has the own contact updated.
void CPresenceUI::SetOnlineStatus(int code, const std::string& text) {
  // Without a client the status is not remembered for a later connect, and no event is raised.
  if (!m_teamClient) return;
  m_teamClient->setOnlineStatus(code, text);
  sciter::value data = sciter::value::make_map();
  data.set_item("code", sciter::value(code));
  data.set_item("text", json::to_val(text));
  if (m_host) m_host->SendEventSync(u"presence.online_status.update", data);
  onModifyMyContact();
}

// ---- events ----

void CPresenceUI::SendEvent(const std::u16string& name, const sciter::value& data, bool queued) {
  // A direct event does not wait for those already held, so it can reach the scripts ahead of
  // older queued ones.
  if (!queued) {
    if (m_host) m_host->SendEvent(name, data);
    return;
  }
  // The event name is written into a copy, so the caller's data does not gain an eventId.
  sciter::value copy = data.isolate();
  // The compound event has a single name for the whole batch, so each held event has to carry its
  // own.
  copy.set_item("eventId", sciter::value(name));
  m_eventQueue.append(copy);
}

size_t CPresenceUI::queuedEvents() const {
  // The queue is undefined, not an empty array, until the first append and again after each flush,
  // hence the type test before length.
  return m_eventQueue.is_array() ? m_eventQueue.length() : 0;
}

// Sends the held events in the order they were queued, as one list. Three held events give one
// "compound" event whose "events" array has three entries, each with its own eventId.
void CPresenceUI::FlushEvents() {
  const size_t count = queuedEvents();
  VXLOG(Log::EVT, "Flushing roster events queue: # %zu", count);
  // An empty queue sends nothing, so the scripts get no compound event without entries.
  if (count == 0) return;
  sciter::value data = sciter::value::make_map();
  data.set_item("events", m_eventQueue);
  // Emptied before sending: an event queued while the scripts handle this batch starts a new
  // queue. Cleared after the send, it would be lost.
  m_eventQueue = sciter::value();
  // The queue is already empty here, so without a host the batch is gone.
  if (m_host) m_host->SendEvent(u"compound", data);
}

// Goes straight to the host and past the queue; events that must wait for the session go through
// SendEvent.
void CPresenceUI::raise(const char16_t* name, const sciter::value& data) {
  if (m_host) m_host->SendEvent(name, data);
}

void CPresenceUI::raiseSync(const char16_t* name, const sciter::value& data) {
  if (m_host) m_host->SendEventSync(name, data);
}

// ---- look-ups and shared operations ----

UCC::UI::AChat* CPresenceUI::chatByJID(const std::string& jid) const {
  // Text that does not convert becomes the unknown chat id, and the mixer is still asked with it.
  // Callers must test the answer for null.
  return ChatMixer::instance()->chatByID(STR_2_CID(jid));
}

softphone::SMSChat* CPresenceUI::conversationByJID(const std::string& number) const {
  // The number is looked up as given, with no conversion to a chat id.
  return ChatMixer::instance()->chatByNumber(number);
}

ChatsMixer::AChatProxy* CPresenceUI::talkByJID(const std::string& jid) const {
  return ChatMixer::instance()->chatBy(jid);
}

namespace {

// The identifier from the script may name a chat or a user. A chat that was found wins; otherwise
// the text is read as a user id and looked up in the client's user list. If neither is found,
// nothing changes and nothing is reported.
void presenceSetFavorites(Team::TeamClient* client, UCC::UI::AChat* chat, const std::string& jid,
                          bool favorite) {
  if (!client) return;
  if (chat) {
    chat->setFavorites(favorite, true);
    return;
  }
  const uint64_t id = CPresenceUI::STR2ID(jid);
  // STR2ID gives 0 for text that is no number, so 0 is never looked up as a user.
  if (!id || !client->usersList) return;
  if (UCC::UI::AUser* user = client->usersList->findByUID(id, UCC::UI::AUsersList::RegularOnly))
    user->setFavorites(favorite, true);
}

} // namespace

void CPresenceUI::AddToFavorites(const std::string& jid) {
  // The client is tested first, so the mixer is not asked for a chat when there is none.
  presenceSetFavorites(m_teamClient, m_teamClient ? chatByJID(jid) : nullptr, jid, true);
}

void CPresenceUI::RemoveFromFavorites(const std::string& jid) {
  presenceSetFavorites(m_teamClient, m_teamClient ? chatByJID(jid) : nullptr, jid, false);
}

sciter::value CPresenceUI::UIPresenceAddToFavorites(const sciter::value& jid) {
  // The script gets true whether or not the identifier named anything.
  AddToFavorites(argText(jid));
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceRemoveFromFavorites(const sciter::value& jid) {
  RemoveFromFavorites(argText(jid));
  return sciter::value(true);
}

void CPresenceUI::SetChatTitle(const std::string& jid, const std::string& title) {
  UCC::UI::AChat* chat = chatByJID(jid);
  // An unknown chat is passed over silently, and the script call still answers true.
  if (!chat) return;
  chat->setTitle(title);
  // Calls the handler's own listener method directly, so the title change is announced at once.
  // The cast is unchecked and relies on the mixer's chatByID giving team chats only.
  onTeamChatTitleChanged(static_cast<Team::TeamChat*>(chat));
}

sciter::value CPresenceUI::UIPresenceSetChatTitle(const sciter::value& jid,
                                                  const sciter::value& title) {
  SetChatTitle(argText(jid), argText(title));
  return sciter::value(true);
}

// Finds the message by its time stamp. False means that the chat or the message was not found;
// true means only that the edit was handed to the chat.
bool CPresenceUI::EditMessage(const std::string& jid, const std::string& text, uint64_t timestamp) {
  UCC::UI::AChat* chat = chatByJID(jid);
  if (!chat) return false;
  // Looks in the chat's message history as the client holds it now, so a stamp that is not in
  // there gives false.
  UCC::UI::AMessage* message = chat->messages.history.findMessage(timestamp);
  if (!message) return false;
  chat->editMessage(message, text);
  return true;
}

bool CPresenceUI::SendNotification(const std::string& jid, const std::string&) {
  (void)JID2CID(jid);
  return false;
}

std::u16string CPresenceUI::ValueToString(const sciter::value& value) {
  // The UTF-16 counterpart of argText, with the same rule that undefined gives empty text.
  return value.is_undefined() ? std::u16string() : value.to_string();
}

sciter::value CPresenceUI::UIPresenceGetFileSize(const sciter::value& size) {
  // The scripts pass the size as a number or as its decimal text.
  const std::string text = argText(size);
  uint64_t bytes = 0;
  // The type decides how the size is read. 1536 comes as an integer; 3000000000 is too big for one
  // and comes as a float or as text, and the text goes through STR2ID. Negative numbers become 0,
  // since the cast to an unsigned type would not keep them meaningful. An undefined size ends as
  // empty text and so also as 0.
  if (size.is_int())
    bytes = size.get(0) > 0 ? static_cast<uint64_t>(size.get(0)) : 0;
  else if (size.is_float())
    bytes = size.get(0.0) > 0 ? static_cast<uint64_t>(size.get(0.0)) : 0;
  else
    bytes = STR2ID(text);
  return getFileSize(bytes);
}
