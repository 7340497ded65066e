// The file-storage adaptor's life: an observer of the file-storage client
// (made here if it does not exist yet) from its construction to its
// destruction, so that no report reaches it once it has gone.

#include "UI/adaptors/FileStorageNotificationsAdaptor.h"

#include "FileStorage/FileStorageClient.h"

CFileStorageNotificationsAdaptor::CFileStorageNotificationsAdaptor() {
  VXLOG(Log::DBG, "CFileStorageNotificationsAdaptor created %p", static_cast<void*>(this));
  FileStorage::FileStorageClient::instance()->add(this);
}

CFileStorageNotificationsAdaptor::~CFileStorageNotificationsAdaptor() {
  if (FileStorage::FileStorageClient* c = FileStorage::FileStorageClient::existing())
    c->remove(this);
  VXLOG(Log::DBG, "CFileStorageNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}
