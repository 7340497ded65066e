#pragma once

// Upload bodies read from a file one buffer at a time: UploadData streams
// the file's bytes as they are; SCUploadData wraps them in a two-part
// multipart/form-data body (RFC 7578) for the cloud storage: the file as the
// field "data", then a JSON description as the field "file_object", with a
// boundary that does not occur in the file.

#include "Utils/EString.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Utils {
class Buffer;
class Random;
} // namespace Utils

namespace tvrq {

class UploadBufferPool;

class UploadData {
public:
  // Each piece costs a file read, a socket write and a trip through the
  // stream's loop: 64 KiB pieces pay that half as often as 32 KiB ones did
  // (about a quarter more throughput on loopback); 128 KiB ones outrun the
  // socket's room and wait for it more than they save.
  static constexpr unsigned BufferSize = 65536;

  explicit UploadData(const std::string& path);
  // Virtual: an upload request owns its source through this type.
  virtual ~UploadData();
  UploadData(const UploadData&) = delete;
  UploadData& operator=(const UploadData&) = delete;

  // The text after the last '/' or '\'; the whole path without one, or when
  // it ends with one.
  static Utils::EString nameFromPath(const Utils::EString& path);

  // Opens the file for binary reading and measures it.
  bool open();
  // Rewinds; the body is then ready to be sent.
  virtual bool init();
  // Appends file bytes up to the buffer's capacity; the count read, 0 at
  // the end of the file, -1 on a read error (readError set).
  long readToBuffer(Utils::Buffer& buffer);
  // The next piece of the body (the caller owns it), or null when the body
  // is complete or reading failed (readError) or the file ended early.
  virtual Utils::Buffer* nextBuffer();
  virtual uint64_t totalSize() const;
  // True once the whole body has been handed out.
  virtual bool complete() const;
  // The body's media type when the source defines it ("" for raw bytes).
  virtual std::string contentType() const;

  FILE* file;
  uint64_t size;
  uint64_t total;
  bool readError;
  int readErrno;
  std::string path;
  std::string name;

protected:
  // An empty buffer of BufferSize capacity; once the stream is done with it,
  // it comes back for the next piece instead of being freed.
  Utils::Buffer* newBuffer();

private:
  std::shared_ptr<UploadBufferPool> m_pool;
};

class SCUploadData : public UploadData {
public:
  // Boundaries grow to at most this length (RFC 2046).
  static constexpr unsigned MaxBoundary = 70;

  SCUploadData(const std::string& path, const std::string& containerSid);

  // init(containerSid) with the container given at construction.
  bool init() override;
  // Chooses a boundary absent from the file and builds head and tail; false
  // when reading failed or no boundary up to MaxBoundary is absent.
  bool init(const std::string& containerSid);
  // True when the boundary does not occur in the file.
  bool testBoundary();
  Utils::Buffer* nextBuffer() override;
  uint64_t totalSize() const override;
  bool complete() const override;
  // "multipart/form-data; boundary=" and the boundary, once init has run.
  std::string contentType() const override;

  std::string boundary;
  std::string head;
  std::string tail;
  std::string containerSid;
  // The boundaries' source; null means the calling thread's own.
  Utils::Random* random;
};

} // namespace tvrq
