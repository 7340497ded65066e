#pragma once

// The RT protocol with the conference bridge: commands with ids whose result
// callbacks wait for the matching RESPONSE line, the bridge's version, and
// the dispatch of every other incoming line by its first word to the handler
// registered for it. Everything here runs on the meeting client's I/O thread.

#include "MeetingControllerBase.h"
#include "NotificationHandler.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace tvrq {

class BridgeDetails;
class ConferenceDescriptor;
class GroupDescriptor;

class RTNotificationsController : public NotificationHandler,
                                  public MeetingControllerBase,
                                  public boost::enable_shared_from_this<RTNotificationsController> {
public:
  // (command id, result, description); called exactly once per kept entry.
  using ResultCallback =
      std::function<void(unsigned id, types::RTResponseCodes code, const std::string& description)>;

  RTNotificationsController(const boost::shared_ptr<MeetingClient>& client,
                            const boost::shared_ptr<ConferenceDescriptor>& conference,
                            const boost::shared_ptr<GroupDescriptor>& group);
  virtual ~RTNotificationsController();

  // Sends "name id[ arguments]" and returns the id used (`id` 0 draws one).
  // Arguments holding CR, LF or NUL would smuggle lines of their own to the
  // bridge: such a command is not sent and its callback gets Unprocessed
  // from the I/O loop, never inside this call.
  unsigned sendRTCommand(const char* name, const std::string& arguments,
                         const ResultCallback& callback, unsigned id = 0);
  unsigned nextRtCommandId();

  void onRTMessageReceived(const std::string& text);
  bool handleNotification(const Tokens& tokens);
  void handleResponse(const Tokens& tokens);
  void handleBridgeVersion(const Tokens& tokens);

  void registerHandlers();
  void populatingHandler();
  void addHandler(NotificationHandler* handler);
  void deleteHandler(NotificationHandler* handler);
  void unregisterHandlers();

  // Every pending command's callback gets Unprocessed with its command text,
  // in id order; the table is left empty.
  void releaseUnprocessedResponseHandlers();
  // The signalling gave up on the command (`transportCode`, for the log):
  // its callback gets Unprocessed with its command text at once. An id not
  // waiting changes nothing.
  void failPendingCommand(unsigned id, int transportCode);
  void cleanup() { releaseUnprocessedResponseHandlers(); }

  const boost::shared_ptr<BridgeDetails>& bridgeDetails() const { return m_pBridgeDetails; }
  // Ids waiting for their response, ascending.
  std::vector<unsigned> pendingIds() const;

private:
  struct PendingCommand {
    ResultCallback callback;
    std::string text; // as sent, with its secrets masked
  };

  boost::shared_ptr<ConferenceDescriptor> m_pConferenceDescriptor;
  boost::shared_ptr<GroupDescriptor> m_pGroupDescriptor;
  boost::shared_ptr<BridgeDetails> m_pBridgeDetails;
  std::map<unsigned, PendingCommand> m_xPendingCommands;
  std::map<std::string, NotificationHandler*> m_xDispatchTable;
  std::list<boost::shared_ptr<NotificationHandler>> m_xHandlers;
};

// A result callback for commands whose outcome comes back as the bridge's
// notifications: a failed answer is only logged (its description masked).
void logFailedRTCommand(unsigned id, types::RTResponseCodes code, const std::string& description);

} // namespace tvrq
