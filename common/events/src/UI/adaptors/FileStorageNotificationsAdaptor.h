#pragma once

// The file-storage adaptor as the event wiring builds it: created with the
// wiring (it registers with the file-storage client) and destroyed with it
// (it leaves the client's listener set). Declared here; defined, with its
// interface and its subscription, by the file-storage client's library.

class CFileStorageNotificationsAdaptor {
public:
  CFileStorageNotificationsAdaptor();
  virtual ~CFileStorageNotificationsAdaptor();

private:
  CFileStorageNotificationsAdaptor(const CFileStorageNotificationsAdaptor&) = delete;
  CFileStorageNotificationsAdaptor& operator=(const CFileStorageNotificationsAdaptor&) = delete;
};
