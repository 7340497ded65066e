#include "QZV4D/SCUploader.h"

#include "ASIO/HTTPLogMask.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/Buffer.h"
#include "JSON/Writer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstring>

namespace QZV4D {

namespace {
const char* const FileObjectType = "application/json; charset=utf-8";
} // namespace

std::string fileObjectJson(const std::string& name, const std::string& containerSid) {
  std::string out = "{\"name\":\"";
  JSON::appendEscapeString(out, name);
  out += "\",\"container_sid\":\"";
  JSON::appendEscapeString(out, containerSid);
  out += "\",\"lifecycle_action\":\"delete\",\"lifecycle_ttl\":\"2592000\"}";
  return out;
}

// ---- JSONParser ----

void SCUploader::JSONParser::jsonDestroyListener() {}

void SCUploader::JSONParser::jsonOnValue(const Utils::EString& value, JSON::EntryType,
                                         const Utils::EString* name) {
  if (!name || depth != 1) return;
  if (*name == "file_sid")
    fileSid = value.str();
  else if (*name == "publish_uri")
    publishUri = value.str();
}

void SCUploader::JSONParser::parse(Utils::Buffer& body) {
  depth = 1;
  fileSid.clear();
  {
    JSON::SimpleParser p(this);
    p.parse(Utils::EString(static_cast<const char*>(body.bufferData()), body.size()));
  }
  if (fileSid.empty()) Exception::raise("File SID not found in server response");
}

// ---- SCUploader ----

SCUploader::SCUploader(boost::asio::io_context& ioContext_, const StorageInfo& info_)
    : ASIO::MultipartHTTPLoader(ioContext_, nullptr, 4096), state(Idle), info(info_),
      filePart(nullptr), contentLength(0), bytesSent(0) {
  ioTimeoutSec = 30;
}

SCUploader::~SCUploader() = default;

void SCUploader::upload(const Utils::EString& localPath) {
  upload(localPath, Utils::EString());
}

void SCUploader::upload(const Utils::EString& localPath, const Utils::EString& name) {
  if (state != Idle) Exception::raisef("SCUploader[%p] already started", static_cast<void*>(this));
  // A credential that cannot be sent fails here, before anything started.
  if (!plugin) replacePlugin(createAuthPlugin(info), true);
  state = Started;
  VXLOG(Log::DBG, "SC start file uploading [%s] [%s]", localPath.str().c_str(), name.str().c_str());
  filePart = form.addFile("data", localPath, name, Utils::EString());
  const std::string json = fileObjectJson(filePart->fileName, info.containerSid);
  VXLOG(Log::DBG, "SCUploader JSON: [%s]", json.c_str());
  form.insertString(json, "file_object", FileObjectType);
  RefObj::Ptr<SCUploader> self(this);
  boost::asio::post(ioContext, [self] { self->iosUpload(); });
}

std::string SCUploader::fileName() const {
  return filePart ? filePart->fileName : std::string();
}

void SCUploader::resetUploader() {
  RefObj::Ptr<SCUploader> self(this);
  boost::asio::post(ioContext, [self] { self->resetHTTPLoader(); });
  state = Idle;
  filePart = nullptr;
  contentLength = 0;
  bytesSent = 0;
  form.reset();
  parser.fileSid.clear();
  parser.publishUri.clear();
}

void SCUploader::iosUpload() {
  if (state >= Done) return;
  setUploadState(Preparing);
  if (state != Preparing) return;
  contentLength = prepare() ? bodyLength() : -1;
  if (contentLength < 0) {
    const int code = form.failedPart ? form.failedPart->errorCode : errno;
    fail(ErrorLocalFileRead, code,
         code              ? strerror(code)
         : form.failedPart ? form.failedPart->errorText.c_str()
                           : "");
    return;
  }
  setUploadState(Transferring);
  if (state != Transferring) return;
  try {
    setURL(info.url + "/files");
    run();
  } catch (const std::exception& e) {
    fail(ErrorOther, 0, e.what());
  }
}

void SCUploader::fail(unsigned kind, int code, const char* text) {
  onUploadError(kind, code, text);
  setUploadState(Failed);
}

void SCUploader::setUploadState(UploadState s) {
  const UploadState previous = state;
  if (previous == s) return;
  state = s;
  onUploadStateChanged(previous);
  if (state == Failed) iosClose();
}

void SCUploader::onStateChanged() {
  ASIO::MultipartHTTPLoader::onStateChanged();
  if (state >= Done || loadState() != ASIO::BaseHTTPLoader::Completed) return;
  if (Log::Logger::isEnabled(Log::DBG)) {
    const std::string text =
        ASIO::HTTPLogMask::maskBodySecrets(std::string(recvBuffer.data(), recvBuffer.size()));
    Log::Logger::_sPrintf(Log::DBG, __FILE__, __LINE__, "JSON allocation response: %s",
                          text.c_str());
  }
  try {
    parser.parse(recvBuffer);
  } catch (const std::exception& e) {
    fail(ErrorServer, 0, e.what());
    return;
  }
  setUploadState(Done);
}

void SCUploader::onExError(unsigned type, int code, const char* text) {
  if (state >= Done) return;
  ASIO::MultipartHTTPLoader::onExError(type, code, text);
  fail(mapLoaderError(type), code, text);
}

bool SCUploader::onIOIdle(int readTicksLeft, int writeTicksLeft) {
  return ASIO::MultipartHTTPLoader::onIOIdle(readTicksLeft, writeTicksLeft);
}

void SCUploader::onUploadError(unsigned, int, const char*) {}
void SCUploader::onUploadStateChanged(UploadState) {}
void SCUploader::onUploadProgress(unsigned long) {}

void SCUploader::onAllBuffersWriten(ASIO::IOStream* s) {
  if (state >= Done) return;
  ASIO::MultipartHTTPLoader::onAllBuffersWriten(s);
}

void SCUploader::onBodyPieceQueued(unsigned length) {
  bytesSent += length;
  onUploadProgress(static_cast<unsigned long>(bytesSent));
}

void SCUploader::onBodyFailed() {
  if (state >= Done) return;
  const Protocols::HTTP::MultipartFormData::Part* p = form.failedPart;
  const int code = p ? p->errorCode : 0;
  fail(ErrorLocalFileRead, code, code || !p ? strerror(code) : p->errorText.c_str());
}

} // namespace QZV4D
