#pragma once

// Frame numbering, the queue of sent but unacknowledged frames and the
// current connection of an XFL session. A session outlives its connections:
// frames wait in the queue until the peer acknowledges them and are sent
// again, in order, on every new connection.

#include <boost/shared_ptr.hpp>

namespace ASIO {
class IOStream;
}

namespace XFL {

class OutFrame;
class BaseFrameParser;
class BaseFrameWriter;

class BaseSession {
public:
  BaseSession();
  virtual ~BaseSession();
  BaseSession(const BaseSession&) = delete;
  BaseSession& operator=(const BaseSession&) = delete;

  // Makes the stream the current connection and resends the queue.
  virtual void attachConnection(ASIO::IOStream* stream);
  // Drops the current connection when `stream` is it (or is null).
  virtual void detachConnection(ASIO::IOStream* stream);
  virtual OutFrame* createOutFrame(const char* text, unsigned length, unsigned id) = 0;
  // Releases the queued frames up to and including lastReceivedId.
  virtual void onACKReceived(unsigned lastReceivedId);

  // Queues the frame (which must be the last one numbered) and sends it when
  // connected; true when it was handed to a stream.
  bool sendFrame(OutFrame* frame);
  // The envelope of a received data frame; false: skip the frame.
  bool testIncomingFrame(unsigned id, unsigned ack);
  // Detaches and closes the current connection; the queue stays.
  void resetConnection();
  // Releases every queued frame (the counters stay).
  void resetOutQueue();
  // Back to frame 1 with an empty queue and no connection.
  void reset();

  const boost::shared_ptr<ASIO::IOStream>& getConnection() const { return connection; }
  BaseFrameParser* getParser() const { return parser; }
  BaseFrameWriter* getWriter() const { return writer; }

  boost::shared_ptr<ASIO::IOStream> connection;
  OutFrame* outHead;
  OutFrame* outTail;
  unsigned lastOutId;
  unsigned lastInId;
  unsigned outBytes;
  unsigned outFrames;
  // Created by the subclass, deleted here.
  BaseFrameParser* parser;
  BaseFrameWriter* writer;

protected:
  void releaseAcked(unsigned lastReceivedId);
};

} // namespace XFL
