/*
 * Turns what the chat model reports about users, chat lists, connection, invites and file
 * transfers into listener notifications. The user list and the conference list are built here with
 * the client as their listener, so an event runs from a model hook to the client's method of the
 * same listener interface, and from there through relay() to the registered listeners. Calls bound
 * for the UI thread take another path: ioPostUICall() hands them to a dispatcher that a
 * reader-writer lock guards, because it can be detached while other threads post. Tear-down has a
 * fixed order: removal notice, relaying off, dispatcher detached, then the model destroyed.
 */
#include "Team/TeamClient.h"

#include "ChatMixer.h"
#include "Log/Log.h"
#include "Mootline/UserFiles.h"
#include "NCrypt/Hash.h"
#include "Team/TeamChat.h"
#include "ThreadDispatcher.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/MessagesManager.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/bind/bind.hpp>

#include <algorithm>
#include <cctype>
#include <locale>

namespace Team {

using boost::placeholders::_1;

namespace {

// Folds one char at a time with a copy of the global locale, so the result has the same length as
// the input.
std::string lowered(const std::string& text) {
  std::string out(text);
  const std::locale loc;
  for (char& c : out)
    c = std::tolower(c, loc);
  return out;
}

// The user's display name, or else (alsoEmail) e-mail address, holds the needle.
bool userMatches(UCC::UI::AUser* user, const std::string& needle, bool caseSensitive,
                 bool alsoEmail) {
  // A user whose info is not there yet matches nothing, not even an empty needle.
  if (!user || !user->info) return false;
  const auto& info = user->info->info;
  const std::string name = caseSensitive ? info.displayName : lowered(info.displayName);
  // The needle must already be lowered by the caller when caseSensitive is false, since only the
  // user's side is folded here. An empty needle is found at position 0, so it matches every user
  // that has info.
  if (name.find(needle) != std::string::npos) return true;
  if (!alsoEmail) return false;
  const std::string mail = caseSensitive ? info.email : lowered(info.email);
  return mail.find(needle) != std::string::npos;
}

} // namespace

// ---------------------------------------------------------------- users

TeamUser::TeamUser(UCC::UI::AUserInfo* info, UCC::UI::NetClient* netClient,
                   TeamClientListener* listener_)
    : UCC::UI::AUser(info, netClient), listener(listener_) {}

// A change of favorites has no event of its own at user level; listeners get it as an ordinary
// user change.
void TeamUser::onFavoritesChanged() {
  if (listener) listener->onTeamClientUserChanged(this);
}

TeamUserList::TeamUserList(UCC::UI::NetClient* netClient, TeamClientListener* listener_,
                           TeamClient* client_)
    : UCC::UI::AUsersList(netClient), listener(listener_), client(client_) {}

TeamUserList::~TeamUserList() = default;

// The list hands its own listener on to each user, so that events raised by a user and by the list
// arrive at the same place.
UCC::UI::AUser* TeamUserList::createUser(UCC::UI::AUserInfo* info, UCC::UI::NetClient* netClient) {
  return new TeamUser(info, netClient, listener);
}

// The cast relies on createUser() making TeamUser objects; a user of another type would be
// reported as null.
void TeamUserList::onUserAdded(UCC::UI::AUser* user) {
  if (listener) listener->onTeamClientUserAdded(dynamic_cast<TeamUser*>(user));
}

void TeamUserList::onUserChanged(UCC::UI::AUser* user) {
  if (listener) listener->onTeamClientUserChanged(dynamic_cast<TeamUser*>(user));
}

void TeamUserList::onUserPulled(UCC::UI::AUser* user) {
  if (listener) listener->onTeamClientUserPulled(dynamic_cast<TeamUser*>(user));
}

// Reports synchronously while walking the linked list. The next pointer is read after the listener
// returns, so a listener must not remove or delete the user it is being told about.
void TeamUserList::pull() {
  for (UCC::UI::AUser* u = head; u; u = u->next)
    onUserPulled(u);
}

// Matches are appended and `out` is not cleared, so a caller reusing a list gets the old entries
// too.
void TeamUserList::findUsers(const std::string& text, Found& out, bool caseSensitive,
                             bool alsoEmail, TeamChatList* chats, bool includeSelf) {
  const std::string needle = caseSensitive ? text : lowered(text);
  // This local uid hides the list's `me` user inside the function, which is why the user is
  // written as this->me below.
  const uint64_t me = client ? client->myUID : netClient->myUID;
  auto chatOf = [chats](uint64_t uid) -> UCC::UI::AChat* {
    return chats ? chats->findPrivateChatByUID(uid) : nullptr;
  };
  for (UCC::UI::AUser* u = head; u; u = u->next) {
    // My own entry is skipped here even with includeSelf; the step after the loop adds it, which
    // keeps it last and prevents a duplicate.
    if (u->uid() == me) continue;
    if (userMatches(u, needle, caseSensitive, alsoEmail)) out.emplace_back(u, chatOf(u->uid()));
  }
  if (includeSelf && this->me && userMatches(this->me, needle, caseSensitive, alsoEmail))
    out.emplace_back(this->me, chatOf(this->me->uid()));
}

// ---------------------------------------------------------------- lists

ConferenceChatList::ConferenceChatList(UCC::UI::NetClient* netClient, TeamClientListener* listener_,
                                       TeamClient* client_)
    : UCC::UI::AConfChatsList(netClient), listener(listener_), client(client_) {}

// Making a TeamChat here is what lets the casts in the placement report succeed.
UCC::UI::AChat* ConferenceChatList::createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) {
  return new TeamChat(listener, info, nc);
}

// The base class updates first, then history is requested for a newly placed chat, then the
// listener is told. Moves within the list, with any previous position other than -1, request no
// history.
void ConferenceChatList::onChatPlaced(UCC::UI::AChat* chat, int previousPosition) {
  UCC::UI::AConfChatsList::onChatPlaced(chat, previousPosition);
  // A meeting's chat new to the list comes with its recent history.
  if (previousPosition == -1) chat->messages.loadHistory(100);
  if (listener) listener->onTeamClientChatPlaced(dynamic_cast<TeamChat*>(chat), previousPosition);
}

void ConferenceChatList::onRecentLoaded(uint32_t count) {
  UCC::UI::AConfChatsList::onRecentLoaded(count);
  VXLOG(Log::EVT, "On recent loaded: %u", count);
  if (listener) listener->onTeamClientRecentLoaded(count);
}

void ConferenceChatList::onRecentLoadFail(uint32_t code, const std::string& text) {
  UCC::UI::AConfChatsList::onRecentLoadFail(code, text);
  if (listener) listener->onTeamClientRecentLoadFail(code, text);
}

TeamChatList::TeamChatList(UCC::UI::NetClient* netClient, ChatsMixer::AChatsMixer* mixer,
                           TeamClientListener* listener_, TeamClient* client_)
    : ChatsMixer::ATCChatsList(netClient, mixer), listener(listener_), client(client_) {}

// The base list handles the result before the listener hears of it, so a listener that reads the
// list back sees its updated state.
void TeamChatList::onRecentLoaded(uint32_t count) {
  ChatsMixer::ATCChatsList::onRecentLoaded(count);
  if (listener) listener->onTeamClientRecentLoaded(count);
}

void TeamChatList::onRecentLoadFail(uint32_t code, const std::string& text) {
  ChatsMixer::ATCChatsList::onRecentLoadFail(code, text);
  if (listener) listener->onTeamClientRecentLoadFail(code, text);
}

void TeamChatList::onChatPulled(UCC::UI::AChat* chat) {
  if (listener) listener->onTeamClientChatPulled(dynamic_cast<TeamChat*>(chat));
}

void TeamChatList::onRecentPulled(unsigned count, bool top) {
  if (listener) listener->onTeamClientRecentPulled(count, top);
}

// A private chat's id is built from both uids, smaller first, so both sides compute the same one:
// me 7 and uid 3 give (3, 7), and so do me 3 and uid 7. The comparison uses the full uids; only
// then are the top four bits of the smaller one cleared.
UCC::UI::AChat* TeamChatList::findPrivateChatByUID(unsigned long uid) const {
  const uint64_t me = netClient->myUID;
  UCP::ChatID id(std::min<uint64_t>(uid, me) & 0x0FFFFFFFFFFFFFFFull, std::max<uint64_t>(uid, me));
  return findByChatID(id);
}

// ---------------------------------------------------------------- client

TeamClient::TeamClient(boost::asio::io_context& ctx, IThreadDispatcher* dispatcher)
    : ChatsMixer::ATCClient(ctx, ChatMixer::instance()) {
  VXLOG(Log::MA1, "TeamClient[%p]::TeamClient()", static_cast<void*>(this));
  Utils::LockGuard<Utils::SharedMutex> lock(m_dispatcherLock);
  m_dispatcher = dispatcher;
}

TeamClient::~TeamClient() {
  // Sent before anything is taken down, so listeners can still use the client's lists and chats
  // while they let go of it.
  raise(boost::bind(&TeamClientListener::onTeamClientWillRemove, _1, this));
  // What the tear-down below reports reaches no listener any more.
  m_removing = true;
  VXLOG(Log::MA1, "TeamClient[%p]::~TeamClient()", static_cast<void*>(this));
  // Nothing the model still posts reaches the UI side of a client that goes,
  // and the network side lets go of it while this is still a team client
  // (from the base destructors the model would reach a half-destroyed one).
  setDispatcher(nullptr);
  // Called from this destructor's body, so virtual hooks still land in this class, where relay()
  // now drops them.
  destroy();
}

// The bound call leaves the listener open as its first argument, and raise() fills it in for each
// listener.
void TeamClient::relay(const boost::function<void(TeamClientListener*)>& boundCall) {
  if (!m_removing) raise(boundCall);
}

// The name is the first 16 bytes of the login's SHA-256 as 32 hex digits, so the same login finds
// its file again, while a login differing in a single byte, such as letter case, gets another
// file. Without a log folder the result is empty, which openUserOutbox() treats as failure.
std::string TeamClient::userOutboxPath(const std::string& login) {
  const std::string folder = os::getLogFileDirAndName().first;
  if (folder.empty()) return std::string();
  // The buffer holds the full digest because final() writes all of it, though only half goes into
  // the name.
  uint8_t digest[NCrypt::SHA256Hash::DigestLength];
  NCrypt::SHA256Hash h;
  h.update(login.data(), static_cast<int>(login.size()));
  h.final(digest);
  static const char* const hex = "0123456789abcdef";
  std::string name = "chat-outbox-";
  for (size_t i = 0; i < 16; ++i) {
    // High half first: a byte 0xA7 becomes "a7".
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return folder + "/" + name + ".sqlite";
}

bool TeamClient::openUserOutbox(const std::string& login) {
  const std::string path = userOutboxPath(login);
  const std::string folder = os::getLogFileDirAndName().first;
  // The empty path is tested first, so mkpath() is not called with an empty folder.
  if (path.empty() || !os::mkpath(folder)) {
    VXLOG(Log::FLT, "TeamClient[%p] no per-user folder for the outbox", static_cast<void*>(this));
    return false;
  }
  return openOutbox(path);
}

// The exclusive lock waits for posts in progress, so once this returns no thread is still inside
// the old dispatcher through this client. Calls already handed over are not taken back.
void TeamClient::setDispatcher(IThreadDispatcher* dispatcher) {
  Utils::LockGuard<Utils::SharedMutex> lock(m_dispatcherLock);
  m_dispatcher = dispatcher;
}

// The shared lock is held during dispatchCall(), so the dispatcher cannot be detached halfway,
// while several threads may still post together. dispatchCall() must therefore not lead back into
// setDispatcher() on the same thread: the exclusive lock would wait for this shared one forever.
// Without a dispatcher the call is dropped.
void TeamClient::ioPostUICall(const boost::function<void()>& fn) {
  Utils::SharedLockGuard lock(m_dispatcherLock);
  if (m_dispatcher) m_dispatcher->dispatchCall(fn);
}

// The client is passed twice, once as the listener that receives the list's events and once as the
// client itself.
UCC::UI::BaseChatsList* TeamClient::createConfChatsList(UCC::UI::NetClient* netClient) {
  return new ConferenceChatList(netClient, this, this);
}

UCC::UI::AUsersList* TeamClient::createUsersList(UCC::UI::NetClient* netClient) {
  return new TeamUserList(netClient, this, this);
}

// Goes through the client's own listener method, so model events and those of lists and chats
// share one relay path.
void TeamClient::onConnectionChanged(UCC::ConnectionState state) {
  onTeamClientConnectionChanged(state);
}

void TeamClient::onError(UCC::Error* error) {
  onTeamClientError(error);
}

void TeamClient::onNewPersonalInvite(UCC::UI::APersonalInvite* invite) {
  onTeamClientNewPersonalInvite(invite);
}

void TeamClient::onPersonalInviteRemoved(UCC::UI::APersonalInvite* invite, uint32_t status) {
  onTeamClientPersonalInviteRemoved(invite, static_cast<UCC::PersonalInviteStatus>(status));
}

// The listener interface uses this same name, so the hook relays directly; calling the listener
// method on itself would recurse. The attachment listener is not covered by the removal flag that
// relay() checks, so whoever sets it must keep it alive or reset it to null.
void TeamClient::onUploadProgress(UCC::UI::AttachmentUploader* u, uint64_t bytes) {
  if (attachmentListener) attachmentListener->onUploadProgress(u, bytes);
  relay(boost::bind(&TeamClientListener::onUploadProgress, _1, u, bytes));
}

void TeamClient::onUploadError(UCC::UI::AttachmentUploader* u, uint32_t code, int error,
                               const std::string& text) {
  if (attachmentListener) attachmentListener->onUploadError(u, code, error, text);
  relay(boost::bind(&TeamClientListener::onUploadError, _1, u, code, error, text));
}

void TeamClient::onUploadFinished(UCC::UI::AttachmentUploader* u) {
  if (attachmentListener) attachmentListener->onUploadFinished(u);
  relay(boost::bind(&TeamClientListener::onUploadFinished, _1, u));
}

void TeamClient::onDownloadProgress(UCC::UI::AttachmentDownloader* d, uint64_t bytes) {
  if (attachmentListener) attachmentListener->onDownloadProgress(d, bytes);
  relay(boost::bind(&TeamClientListener::onDownloadProgress, _1, d, bytes));
}

void TeamClient::onDownloadError(UCC::UI::AttachmentDownloader* d, uint32_t code, int error,
                                 const std::string& text) {
  if (attachmentListener) attachmentListener->onDownloadError(d, code, error, text);
  relay(boost::bind(&TeamClientListener::onDownloadError, _1, d, code, error, text));
}

void TeamClient::onDownloadFinished(UCC::UI::AttachmentDownloader* d) {
  if (attachmentListener) attachmentListener->onDownloadFinished(d);
  relay(boost::bind(&TeamClientListener::onDownloadFinished, _1, d));
}

// The seconds are widened to 64 bits before the shift, or they would be lost. Second 1000 with
// sequence 0x1000005 gives 0x000003E800000005: the sequence is cut to 5, and bits 24 to 31 stay
// zero. Within one second, stamps repeat after 0x1000000 sequence numbers.
UCP::Timestamp TeamClient::getTimestamp(unsigned sequence) const {
  return (static_cast<uint64_t>(serverUnixTime()) << 32) | (sequence & 0xFFFFFFu);
}

// Null when there is no list yet or when it is of another type, so callers must check.
TeamChatList* TeamClient::teamChatList() const {
  return dynamic_cast<TeamChatList*>(chatsList);
}

TeamUserList* TeamClient::teamUserList() const {
  return dynamic_cast<TeamUserList*>(usersList);
}

// ---------------------------------------------------------------- relays

#define VX_TEAM_RELAY(Op, Params, ...)                                                             \
  void TeamClient::Op Params {                                                                     \
    relay(boost::bind(&TeamClientListener::Op, _1, __VA_ARGS__));                                  \
  }

// Each line defines one override that calls the listener method of the same name with the same
// arguments in the same order. A new listener event needs a line here, or it stops at the client.
// The macro needs at least one argument, because the list follows a comma. Binding copies the
// strings but only the pointers to chats, users and messages, which is enough as the listeners run
// before the relay returns.
VX_TEAM_RELAY(onTeamClientConnectionChanged, (UCC::ConnectionState a), a)
VX_TEAM_RELAY(onTeamClientError, (UCC::Error * a), a)
VX_TEAM_RELAY(onTeamClientUserAdded, (TeamUser * a), a)
VX_TEAM_RELAY(onTeamClientUserChanged, (TeamUser * a), a)
VX_TEAM_RELAY(onTeamClientUserPulled, (TeamUser * a), a)
VX_TEAM_RELAY(onTeamClientChatPlaced, (TeamChat * a, int b), a, b)
VX_TEAM_RELAY(onTeamClientRecentLoaded, (unsigned a), a)
VX_TEAM_RELAY(onTeamClientRecentLoadFail, (unsigned a, const std::string& b), a, b)
VX_TEAM_RELAY(onTeamClientChatPulled, (TeamChat * a), a)
VX_TEAM_RELAY(onTeamClientRecentPulled, (unsigned a, bool b), a, b)
VX_TEAM_RELAY(onTeamClientNewPersonalInvite, (UCC::UI::APersonalInvite * a), a)
VX_TEAM_RELAY(onTeamClientPersonalInviteRemoved,
              (UCC::UI::APersonalInvite * a, UCC::PersonalInviteStatus b), a, b)
VX_TEAM_RELAY(onTeamChatStarted, (TeamChat * a), a)
VX_TEAM_RELAY(onTeamChatMemberRemoved, (TeamChat * a, UCC::UI::AMember* b), a, b)
VX_TEAM_RELAY(onTeamChatMemberAdded, (TeamChat * a, UCC::UI::AMember* b), a, b)
VX_TEAM_RELAY(onTeamChatTitleChanged, (TeamChat * a), a)
VX_TEAM_RELAY(onTeamChatFavoritesChanged, (TeamChat * a), a)
VX_TEAM_RELAY(onTeamChatStartCallFail,
              (TeamChat * a, UCC::UI::ACallInfo* b, unsigned c, const std::string& d), a, b, c, d)
VX_TEAM_RELAY(onTeamChatCallBusy, (TeamChat * a, UCC::UI::ACallInfo* b), a, b)
VX_TEAM_RELAY(onTeamChatCallStarted, (TeamChat * a, UCC::UI::ACallInfo* b), a, b)
VX_TEAM_RELAY(onTeamChatCallRestarted, (TeamChat * a, UCC::UI::ACallInfo* b), a, b)
VX_TEAM_RELAY(onTeamChatCallUpdated, (TeamChat * a, UCC::UI::ACallInfo* b), a, b)
VX_TEAM_RELAY(onTeamChatCallFinished, (TeamChat * a, UCC::UI::ACallInfo* b), a, b)
VX_TEAM_RELAY(onTeamChatCallDeclined, (TeamChat * a, UCC::UI::ACallInfo* b), a, b)
VX_TEAM_RELAY(onTeamChatUserCallState, (TeamChat * a, unsigned long b, UCC::UserCallState c), a, b,
              c)
VX_TEAM_RELAY(onTeamChatTypingChanged, (TeamChat * a, UCC::UI::AMember* b), a, b)
VX_TEAM_RELAY(onTeamChatSearchNewMessage, (TeamChat * a, UCC::UI::AMessage* b, int c), a, b, c)
VX_TEAM_RELAY(onTeamChatSearchFinished, (TeamChat * a, unsigned b, int c), a, b, c)
VX_TEAM_RELAY(onTeamChatSearchFailed, (TeamChat * a, unsigned b, const std::string& c, int d), a, b,
              c, d)
VX_TEAM_RELAY(onTeamChatMRSChanged, (TeamChat * a, UCC::UI::AMember* b), a, b)
VX_TEAM_RELAY(onTeamChatRecentMRSChanged, (TeamChat * a, UCC::UI::AMember* b), a, b)
VX_TEAM_RELAY(onTeamChatMyMRSUpdated, (TeamChat * a), a)
VX_TEAM_RELAY(onTeamChatConfigChanged, (TeamChat * a), a)
VX_TEAM_RELAY(onTeamChatRemoved, (TeamChat * a), a)
VX_TEAM_RELAY(onTeamChatNewMessage, (TeamChat * a, UCC::UI::AMessage* b, bool c), a, b, c)
VX_TEAM_RELAY(onTeamChatMessageSent, (TeamChat * a, UCC::UI::AMessage* b, unsigned long c), a, b, c)
VX_TEAM_RELAY(onTeamChatMessageChanged, (TeamChat * a, UCC::UI::AMessage* b), a, b)
VX_TEAM_RELAY(onTeamChatLoadHistoryFailed, (TeamChat * a, unsigned b, const std::string& c), a, b,
              c)
VX_TEAM_RELAY(onTeamChatHistoryLoaded, (TeamChat * a, unsigned b), a, b)
VX_TEAM_RELAY(onTeamChatMessagePulled, (TeamChat * a, UCC::UI::AMessage* b), a, b)
VX_TEAM_RELAY(onTeamChatHistoryPulled, (TeamChat * a, unsigned b, bool c), a, b, c)

#undef VX_TEAM_RELAY

} // namespace Team
