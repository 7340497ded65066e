/*
 * Keeps the upload log and the chosen answer in function-local statics, and the client's settings
 * in a singleton made on first use. The two are cleared separately: reset() touches only the
 * statics, so a url set in one test lasts until the client is released or initialized again.
 */
#include "FileStorageDouble.h"

#include "FileStorage/FileStorageClient.h"
#include "QZV4D/StorageClient.h"

namespace filestoragedouble {

std::vector<Upload>& uploads() {
  static std::vector<Upload> u;
  return u;
}
std::string& nextId() {
  static std::string id = "upload-1";
  return id;
}
std::string clientUrl() {
  return FileStorage::FileStorageClient::instance()->url();
}
void reset() {
  uploads().clear();
  nextId() = "upload-1";
}

} // namespace filestoragedouble

namespace FileStorage {

FileStorageClient* FileStorageClient::s_Instance = nullptr;
FileStorageClient::FileStorageClient() : m_processor("FileStorage") {}
FileStorageClient* FileStorageClient::instance() {
  if (!s_Instance) s_Instance = new FileStorageClient;
  return s_Instance;
}
// Nulling the pointer makes the next instance() build a fresh client rather than return the
// deleted one.
void FileStorageClient::release() {
  delete s_Instance;
  s_Instance = nullptr;
}
void FileStorageClient::initialize(const char* url, const char* token, const char* storageId) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Null arguments become empty strings, because assigning a null char pointer to std::string is
  // undefined.
  m_url = url ? url : "";
  m_token = token ? token : "";
  m_storageId = storageId ? storageId : "";
}
void FileStorageClient::setProxyAddr(const std::string& hostAndPort) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_proxyHost = hostAndPort;
}
std::string FileStorageClient::url() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_url;
}
std::string FileStorageClient::proxyHost() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_proxyHost;
}
unsigned FileStorageClient::proxyPort() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_proxyPort;
}
std::string FileStorageClient::uploadFile(const std::string& path, const std::string& id,
                                          const QZV4D::StorageInfo& storage) {
  filestoragedouble::Upload u;
  u.path = path;
  u.id = id;
  u.url = storage.url;
  u.container = storage.containerSid;
  u.authType = storage.authType;
  u.authString = storage.authString;
  filestoragedouble::uploads().push_back(u);
  // The id does not advance by itself: two uploads in a row both answer "upload-1" unless the test
  // changes it between them.
  return filestoragedouble::nextId();
}

} // namespace FileStorage
