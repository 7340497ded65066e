#pragma once

// The tray window's service handler: compression and extraction jobs of the
// application core whose progress comes back as "service.archive." events,
// links made of a text's URLs, script values to JSON text and back; and the
// tray icon kept in step with the meeting and the own attendee's media.
// GTK main thread, but for the archive observer's operations (the core's
// worker thread), which only copy their texts and post.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "KVXApplication.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <functional>
#include <string>

class IUserInterfaceHost;

class CServiceUI : private CAutoSubscriber<CSessionNotifications, false>,
                   private CAutoSubscriber<CAttendeeNotifications, false>,
                   private kvx::IArchiveObserver {
public:
  explicit CServiceUI(IUserInterfaceHost* host);
  ~CServiceUI() override;
  CServiceUI(const CServiceUI&) = delete;
  CServiceUI& operator=(const CServiceUI&) = delete;

  // True when name and argument count are one of the six calls.
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  sciter::value UIServiceZipFile(const sciter::value& item, const sciter::value& archiveId);
  sciter::value UIServiceZipFiles(const sciter::value& items, const sciter::value& archiveId);
  sciter::value UIServiceUnzipFiles(const sciter::value& items, const sciter::value& archiveId);
  sciter::value UIServiceStringifyJSON(const sciter::value& value);
  sciter::value UIServiceParseJSON(const sciter::value& value);
  sciter::value UIServiceMakeLink(const sciter::value& value);

  tvrq::types::SessionId ownClientId() const { return m_ownClientId; }

  // The notifications (public, so that the event path's adaptors and tests
  // reach them through this class).
  void OnSessionStarted() override;
  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string& reason) override;
  void OnSessionDropped() override;
  void onAttendeeMediaChanged(tvrq::types::SessionId id, unsigned medias) override;

  // kvx::IArchiveObserver, on the core's worker thread.
  void fileUnzipped(const std::string& file, const std::string& path) override;
  void fileZipped(const std::string& file, const std::string& path) override;
  void allFilesUnzipped(const std::string& archiveId) override;
  void allFilesUnzipError(const std::string& archiveId) override;
  void archivingSucceeded(const std::string& archiveId) override;
  void archivingFailed(const std::string& archiveId) override;

private:
  void onFileUnzipped(const std::string& file, const std::string& path);
  void onAllFilesUnzipped(const std::string& archiveId);
  void onAllFilesUnzipError(const std::string& archiveId);
  void raise(const char16_t* name, const sciter::value& data);
  void post(const std::function<void()>& step);
  sciter::value listJob(const sciter::value& items, const sciter::value& archiveId, bool unzip);

  tvrq::types::SessionId m_ownClientId;
  IUserInterfaceHost* m_host;
};
