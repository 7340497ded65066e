#pragma once

// The cloud file-storage client of team chats. Declared here with what
// start-up uses; the file-storage part completes it.

#include "ASIO/Processor.h"

#include <memory>
#include <mutex>
#include <string>

namespace QZV4D {
struct StorageInfo;
}

namespace FileStorage {

class FileStorageClient {
public:
  static FileStorageClient* instance();
  static void release();

  // The service's base address, access token and team-chat storage id.
  void initialize(const char* url, const char* token, const char* storageId);
  // "host:port" (the text before and after the first colon); empty: none.
  void setProxyAddr(const std::string& hostAndPort);
  // Starts the upload of a file with storage settings of its own (the
  // client's settings stay as they are), under the id given or, when it is
  // empty, a new one; the id, or empty when the upload could not start.
  // Progress, the end and errors are reported with that id.
  std::string uploadFile(const std::string& path, const std::string& id,
                         const QZV4D::StorageInfo& storage);
  // The client's worker.
  ASIO::Processor& processor() { return m_processor; }

  std::string url();
  std::string proxyHost();
  unsigned proxyPort();

private:
  FileStorageClient();
  std::mutex m_lock;
  std::string m_url, m_token, m_storageId, m_proxyHost;
  unsigned m_proxyPort = 0;
  ASIO::Processor m_processor;
  static FileStorageClient* s_Instance;
};

} // namespace FileStorage
