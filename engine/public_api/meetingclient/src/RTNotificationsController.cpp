/*
 * Sends numbered RT commands, matches the bridge's answers to them and hands each incoming line to
 * the handler registered for its first token. A sent command waits in m_xPendingCommands under its
 * id until an answer, a signalling failure or the final release removes it and runs its callback.
 * Incoming text is split into lines and tokens, then looked up in m_xDispatchTable, where this
 * object is itself the handler for answers and the bridge version. Neither table is locked here,
 * so calls that touch them must not overlap.
 */
#include "RTNotificationsController.h"

#include "BasicHandler.h"
#include "BridgeDetails.h"
#include "ConferenceDescriptor.h"
#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTParser.h"
#include "RTPresentationBroadcastHandler.h"
#include "RTRecordingBroadcastHandler.h"
#include "RTSPCRecordingHandler.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <exception>

namespace tvrq {

namespace {

bool holdsLineBreakOrNul(const std::string& s) {
  // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the
  // string would end before it.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

types::RTResponseCodes responseCode(int32_t result) {
  // Only 0 to 5 are cast to the enum; a result such as 6 or -1 becomes Unprocessed.
  return result >= 0 && result <= 5 ? static_cast<types::RTResponseCodes>(result)
                                    : types::RTResponseCodes::Unprocessed;
}

// A failing callback ends its own call; the others still run.
void callSafely(const RTNotificationsController::ResultCallback& cb, unsigned id,
                types::RTResponseCodes code, const std::string& description) {
  try {
    cb(id, code, description);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "RT result callback of command %u failed: %s", id, e.what());
  }
}

} // namespace

RTNotificationsController::RTNotificationsController(
    const boost::shared_ptr<MeetingClient>& client,
    const boost::shared_ptr<ConferenceDescriptor>& conference,
    const boost::shared_ptr<GroupDescriptor>& group)
    : MeetingControllerBase(client), m_pConferenceDescriptor(conference), m_pGroupDescriptor(group),
      m_pBridgeDetails(boost::make_shared<BridgeDetails>()) {
  // The bridge details are already created in the initializer list, as the handlers built here
  // share them.
  registerHandlers();
}

RTNotificationsController::~RTNotificationsController() {
  // The dispatch table holds raw pointers, so the words are removed while the handlers still
  // exist; clearing the list first would leave the table pointing at freed handlers.
  unregisterHandlers();
  m_xHandlers.clear();
  m_pConferenceDescriptor.reset();
  m_pGroupDescriptor.reset();
  m_pBridgeDetails.reset();
  VXLOGS(Log::EVT,
         "RTNotificationsController::~RTNotificationsController - " << static_cast<void*>(this));
}

unsigned RTNotificationsController::nextRtCommandId() {
  return m_pMeetingClient->nextRtCommandId();
}

unsigned RTNotificationsController::sendRTCommand(const char* name, const std::string& arguments,
                                                  const ResultCallback& callback, unsigned id) {
  // Id 0 asks for the next free number from the client; any other value is used as given.
  if (id == 0) id = nextRtCommandId();
  std::string text(name ? name : "");
  text += ' ';
  text += std::to_string(id);
  // A line break would end this command and start another from the rest of the arguments, so such
  // text is refused before anything is stored or sent.
  if (holdsLineBreakOrNul(text) || holdsLineBreakOrNul(arguments)) {
    VXLOG(Log::WRN, "sendRTCommand - %s refused: its arguments hold a line break or NUL",
          Log::maskSecrets(text).c_str());
    if (callback && m_pMeetingClient->ioService()) {
      // Posted and not called directly, so the callback never runs inside sendRTCommand. The
      // lambda copies all it needs and does not hold this object.
      boost::asio::post(*m_pMeetingClient->ioService(), [callback, id, text]() {
        callSafely(callback, id, types::RTResponseCodes::Unprocessed, text);
      });
    }
    return id;
  }
  if (!arguments.empty()) {
    text += ' ';
    text += arguments;
  }
  // The masked copy serves the log and later failure reports; the unmasked text is what goes to
  // the bridge.
  const std::string masked = Log::maskSecrets(text);
  // The entry exists before the text leaves, so an answer at once finds it;
  // a second command under a pending id leaves the first entry alone.
  m_xPendingCommands.emplace(id, PendingCommand{callback, masked});
  VXLOG(Log::EVT, "RT_COMMAND: %s", masked.c_str());
  m_pMeetingClient->sendRTMessage(text);
  return id;
}

void RTNotificationsController::onRTMessageReceived(const std::string& text) {
  RTParser parser(text);
  Tokens tokens;
  while (parser.getNextLine()) {
    parser.getTokens(tokens);
    // A line without tokens is skipped, which also keeps tokens[0] valid in the catch block below.
    if (tokens.empty()) continue;
    if (Log::Logger::isEnabled(Log::EVT)) {
      std::string line;
      for (const std::string& t : tokens) {
        line += t;
        line += ", ";
      }
      VXLOG(Log::EVT, "RT_MESSAGE: %s", Log::maskSecrets(line).c_str());
    }
    try {
      handleNotification(tokens);
    } catch (const std::exception& e) {
      // A failing handler ends its own line; the message's next lines run.
      VXLOG(Log::FLT, "RT line '%s' failed: %s", Log::maskSecrets(tokens[0]).c_str(), e.what());
    }
  }
}

bool RTNotificationsController::handleNotification(const Tokens& tokens) {
  if (tokens.empty()) return false;
  const auto it = m_xDispatchTable.find(tokens[0]);
  if (it == m_xDispatchTable.end()) {
    VXLOG(Log::WRN, "Handler for notification '%s' isn't found, ignoring",
          Log::maskSecrets(tokens[0]).c_str());
    return false;
  }
  it->second->handle(tokens);
  return true;
}

void RTNotificationsController::handleResponse(const Tokens& tokens) {
  if (tokens.size() < RT_RESPONSE_TOKEN_COUNT) return;
  unsigned id;
  int32_t result;
  try {
    id = boost::lexical_cast<uint32_t>(tokens[RT_RESPONSE_REQUESTID_TOKEN]);
    // An id that is not pending is dropped before its result is even parsed.
    if (m_xPendingCommands.find(id) == m_xPendingCommands.end()) return;
    result = boost::lexical_cast<int32_t>(tokens[RT_RESPONSE_RESULT_TOKEN]);
  } catch (const boost::bad_lexical_cast& e) {
    VXLOG(Log::FLT, "handleResponse - %s", e.what());
    return;
  }
  const std::string description =
      tokens.size() > RT_RESPONSE_DESCRIPTION ? tokens[RT_RESPONSE_DESCRIPTION] : std::string();
  const auto it = m_xPendingCommands.find(id);
  // The callback is taken out and its entry erased before the call, so the callback can send new
  // commands without touching a live entry, and a repeated answer to the same id finds nothing.
  const ResultCallback callback = std::move(it->second.callback);
  m_xPendingCommands.erase(it);
  if (callback) callback(id, responseCode(result), description);
}

void RTNotificationsController::handleBridgeVersion(const Tokens& tokens) {
  if (tokens.size() < RT_NOTIFY_VERSION_TOKEN_COUNT) return;
  m_pBridgeDetails->setVersion(tokens[RT_NOTIFY_VERSION_VERSION_TOKEN]);
}

void RTNotificationsController::registerHandlers() {
  // The controller's own words are added first. As the first registration wins, no later handler
  // can take over RESPONSE or NOTIFY-VERSION.
  populatingHandler();
  addHandler(this);
  // The standard notification handlers, in their order; the broadcast and
  // soft-phone recording handlers join the list behind the basic one as
  // they are built.
  m_xHandlers.push_back(boost::make_shared<BasicHandler>(m_pMeetingClient, m_pConferenceDescriptor,
                                                         m_pGroupDescriptor, m_pBridgeDetails));
  m_xHandlers.push_back(
      boost::make_shared<RTRecordingBroadcastHandler>(m_pMeetingClient, m_pBridgeDetails));
  m_xHandlers.push_back(
      boost::make_shared<RTPresentationBroadcastHandler>(m_pMeetingClient, m_pBridgeDetails));
  m_xHandlers.push_back(
      boost::make_shared<RTSPCRecordingHandler>(m_pMeetingClient, m_pBridgeDetails));
  for (const auto& h : m_xHandlers)
    addHandler(h.get());
}

void RTNotificationsController::populatingHandler() {
  addFunction(RT_RESPONSE_TOKEN, [this](const Tokens& t) { handleResponse(t); });
  addFunction(RT_NOTIFY_VERSION_TOKEN, [this](const Tokens& t) { handleBridgeVersion(t); });
}

void RTNotificationsController::addHandler(NotificationHandler* handler) {
  for (const std::string& word : handler->getSupportedNotifications()) {
    // emplace leaves an existing entry untouched and returns false in second, so a word claimed
    // twice stays with the earlier handler.
    if (!m_xDispatchTable.emplace(word, handler).second)
      VXLOG(Log::WRN, "Duplicate handler for notification '%s', ignore", word.c_str());
  }
}

void RTNotificationsController::deleteHandler(NotificationHandler* handler) {
  for (const std::string& word : handler->getSupportedNotifications())
    m_xDispatchTable.erase(word);
}

void RTNotificationsController::unregisterHandlers() {
  deleteHandler(this);
  for (const auto& h : m_xHandlers)
    deleteHandler(h.get());
}

void RTNotificationsController::releaseUnprocessedResponseHandlers() {
  // Taken out first: a callback may send a new command, which then waits in
  // a fresh table.
  std::map<unsigned, PendingCommand> pending;
  // After the swap the callbacks run from the local map in ascending id order, each through
  // callSafely, so one that throws does not keep the rest from being told.
  pending.swap(m_xPendingCommands);
  for (auto& entry : pending)
    if (entry.second.callback)
      callSafely(entry.second.callback, entry.first, types::RTResponseCodes::Unprocessed,
                 entry.second.text);
}

void RTNotificationsController::failPendingCommand(unsigned id, int transportCode) {
  const auto it = m_xPendingCommands.find(id);
  if (it == m_xPendingCommands.end()) return;
  // Moved out before the erase, since the log line and the callback below still need the text. An
  // id already answered has no entry and returns above, so its callback is not run twice.
  PendingCommand entry = std::move(it->second);
  m_xPendingCommands.erase(it);
  VXLOG(Log::WRN, "RT command %u failed in the signalling (code %d): %s", id, transportCode,
        entry.text.c_str());
  if (entry.callback)
    callSafely(entry.callback, id, types::RTResponseCodes::Unprocessed, entry.text);
}

std::vector<unsigned> RTNotificationsController::pendingIds() const {
  std::vector<unsigned> ids;
  // The map is ordered by key, so the ids come out ascending.
  for (const auto& e : m_xPendingCommands)
    ids.push_back(e.first);
  return ids;
}

void logFailedRTCommand(unsigned id, types::RTResponseCodes code, const std::string& description) {
  // Success is silent; this is the default callback for senders that only want failures logged.
  if (code == types::RTResponseCodes::Ok) return;
  VXLOG(Log::FLT, "Failed to send RT message requestId = %d, result = %d, description = %s",
        static_cast<int>(id), static_cast<int>(code), Log::maskSecrets(description).c_str());
}

} // namespace tvrq
