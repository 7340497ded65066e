#pragma once

// The chat's file storage as the program's start-up makes it, for the tray
// programs' suites: the storage client's settings pointing at the scripted
// storage service (reset first), its worker running, and the file-storage
// adaptor the presence handler listens to joined to it (the wiring of the
// test programs only records, so the suite joins it here).

#include "Events/Subscriber.h"
#include "FileStorage/FileStorageClient.h"
#include "FileStorage/FileStorageNotifications.h"
#include "QZV4D/StorageSupport.h"
#include "UI/adaptors/NotificationsAdaptor.h"

#include <gtest/gtest.h>

#include <string>

namespace traytest {

class TrayFileStorage {
public:
  TrayFileStorage() : peer(StorageTest::StoragePeer::shared()) {
    EXPECT_TRUE(peer.ok(R"({"cmd":"reset"})"));
    adaptor = CSubscriber<FileStorage::FileStorageNotifications, false>::selectAdaptor();
    EXPECT_TRUE(adaptor);
    FileStorage::FileStorageClient* c = FileStorage::FileStorageClient::instance();
    c->initialize(peer.url().c_str(), "tok-tray", "chat-files");
    c->start();
    if (adaptor) c->add(adaptor);
  }
  ~TrayFileStorage() {
    FileStorage::FileStorageClient* c = FileStorage::FileStorageClient::instance();
    if (adaptor) c->remove(adaptor);
    c->stop(true);
    FileStorage::FileStorageClient::release();
  }
  TrayFileStorage(const TrayFileStorage&) = delete;
  TrayFileStorage& operator=(const TrayFileStorage&) = delete;

  StorageTest::StoragePeer& peer;
  CNotificationsAdaptor<FileStorage::FileStorageNotifications>* adaptor = nullptr;
};

} // namespace traytest
