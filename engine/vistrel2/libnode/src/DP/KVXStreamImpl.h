#pragma once

// The session's screen-data stream. Used from the screen-sharing engine's
// threads: puts and reads run on the caller's thread (the data manager has its
// own mutex), sendRData and the release of the stream go to the session's
// event loop. One object must not be used by two threads at once without the
// caller's own locking (the blocks writer's open packet has no lock).

#include "DP/KVXBlocks.h"
#include "DP/KVXStream.h"
#include "Exception/RefObj.h"

#include <atomic>
#include <cstdint>

namespace DP {

class CVistrelSDM;
class RDataReceiver;
class SessionImpl;
class Stream;

class KVXStreamImpl : public KVXStream {
public:
  // A BLOCKS packet is closed before its blocks reach this many bytes.
  static constexpr unsigned BLOCKS_LIMIT = 2000;
  static constexpr unsigned SID_MAX = 0x0FFFFFFF;
  // Delay reported when the own stream has no known system proxy.
  static constexpr unsigned UNKNOWN_DELAY = 1000000;

  KVXStreamImpl(RefObj::Ptr<Stream>& stream, SessionImpl* session);
  ~KVXStreamImpl() override;

  using KVXStream::putBlock;
  using KVXStream::putMeta;

  const char* name() override;
  unsigned delay() override;
  unsigned flushedImageCount() override;
  bool isHaveActiveSubscribers() override;
  bool isHaveMeta() override;
  void putMeta(const void* record, unsigned size) override;
  void putBlock(int index, const void* data, unsigned size) override;
  bool flushScreen() override;
  void putRaw(const void* data, unsigned size) override;
  void putSingleRaw(const void* data, unsigned size, unsigned value) override;
  void setCursors(const void* data, unsigned size) override;
  void sendRData(unsigned sid, unsigned value, const void* data, unsigned size,
                 bool ackRequest) override;
  void rewindData() override;
  Data* nextData() override;
  Data* nextRData() override;

  uint32_t lastSeq() const { return m_lastSeq; }
  const KVXBlocksWriter& writer() const { return m_writer; }
  Stream* stream() const { return m_stream.get(); }

private:
  KVXBlocksWriter m_writer;
  SessionImpl* m_session;
  RefObj::Ptr<Stream> m_stream;
  CVistrelSDM* m_sdm;
  RDataReceiver* m_receiver;
  uint32_t m_lastSeq = 0;
};

} // namespace DP
