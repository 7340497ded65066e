#pragma once

// The bridge's presentation broadcaster: the bridge opens a presentation
// from a URL and shows its pages to the attendees. The controller sends the
// open, show and stop commands, keeps the broadcaster's state with the
// presentation and page the bridge reports, and tells the
// presentation-broadcaster delegate. Commands and notices run on the meeting
// client's I/O thread; the getters may be called from any thread.

#include "MeetingControllerBase.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

#include <mutex>
#include <string>

namespace tvrq {

class IBroadcasterPresentationNotificationsDelegate;

class PresentationBroadcastController
    : public MeetingControllerBase,
      public boost::enable_shared_from_this<PresentationBroadcastController> {
public:
  explicit PresentationBroadcastController(const boost::shared_ptr<MeetingClient>& client);
  virtual ~PresentationBroadcastController();
  PresentationBroadcastController(const PresentationBroadcastController&) = delete;
  PresentationBroadcastController& operator=(const PresentationBroadcastController&) = delete;

  // A URL that is not one token (empty, a blank or a control character) is
  // refused with a WRN line: a start leaves the state Failed, a page
  // nothing changed; nothing is sent.
  void start(const std::string& url);
  void show(const std::string& pageUrl);
  void stop();

  types::BroadcasterState getState() const;
  std::string getPresentationUrl() const;
  std::string getPageUrl() const;

  IBroadcasterPresentationNotificationsDelegate* delegate() const;
  // Reports only a change.
  void setState(types::BroadcasterState state);

  // The bridge's notices.
  void handlePpCreatedRtMessage(const std::string& url);
  void handlePpReadyRtMessage();
  void handlePpShowRtMessage(const std::string& pageUrl);
  void handlePpFailedRtMessage(const std::string& reason);
  void handlePpStoppedRtMessage();

  void sendRtMessage(const char* name, const std::string& arguments);

private:
  // Guards the fields the getters read; never held while the delegate or
  // the RT layer is called.
  mutable Utils::Mutex m_xLock;
  types::BroadcasterState state VX_GUARDED_BY(m_xLock) = types::BroadcasterState::Idle;
  std::string presentationUrl VX_GUARDED_BY(m_xLock);
  std::string pageUrl VX_GUARDED_BY(m_xLock);
};

} // namespace tvrq
