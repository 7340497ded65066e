#pragma once

// Uploads one local file to the cloud storage ("POST <url>/files" with the
// parts "file_object", the JSON description, and "data", the file) and reads
// the id the storage gave it. The body is streamed from the file as the
// connection drains. Owners derive and override the report hooks, which run
// on the io_context's thread.

#include "ASIO/MultipartHTTPLoader.h"
#include "QZV4D/StorageClient.h"
#include "JSON/Parser.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace QZV4D {

class SCUploader : public ASIO::MultipartHTTPLoader {
public:
  enum UploadState : unsigned {
    Idle = TransferIdle,
    Started = TransferStarted,
    Preparing = TransferPreparing,
    Transferring = TransferTransferring,
    Done = TransferDone,
    Failed = TransferFailed,
  };

  // Reads "file_sid" and "publish_uri" from the top-level object of the
  // storage's answer.
  class JSONParser : public JSON::Parser::Listener {
  public:
    // The parser does not own this listener.
    void jsonDestroyListener() override;
    void jsonOnValue(const Utils::EString& value, JSON::EntryType type,
                     const Utils::EString* name) override;
    // Throws when the body is not JSON, or names no "file_sid" at the top.
    void parse(Utils::Buffer& body);

    std::string fileSid;
    std::string publishUri;
  };

  SCUploader(boost::asio::io_context& ioContext, const StorageInfo& info);
  ~SCUploader() override;

  // Starts the upload (the rest runs on the io_context); throws when not Idle.
  // Without a file name the file's own name is used.
  void upload(const Utils::EString& localPath, const Utils::EString& fileName);
  void upload(const Utils::EString& localPath);
  // The name the file part carries (empty without a part).
  std::string fileName() const;
  // Makes the uploader reusable for the next file.
  void resetUploader();

  void onStateChanged() override;
  void onExError(unsigned type, int code, const char* text) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;

  // Report hooks, empty here.
  virtual void onUploadError(unsigned kind, int code, const char* text);
  virtual void onUploadStateChanged(UploadState previous);
  virtual void onUploadProgress(unsigned long bytesSent);

  void onAllBuffersWriten(ASIO::IOStream* s) override;

  // The upload's own state (the loader's is ASIO::BaseHTTPLoader::state).
  std::atomic<UploadState> state;
  StorageInfo info;
  Protocols::HTTP::MultipartFormData::FilePart* filePart;
  int64_t contentLength;
  uint64_t bytesSent;
  JSONParser parser;

protected:
  void onBodyPieceQueued(unsigned length) override;
  void onBodyFailed() override;
  void setUploadState(UploadState s);
  unsigned loadState() const { return ASIO::BaseHTTPLoader::state; }

private:
  void iosUpload();
  void fail(unsigned kind, int code, const char* text);
};

// The JSON text of the "file_object" part.
std::string fileObjectJson(const std::string& name, const std::string& containerSid);

} // namespace QZV4D
