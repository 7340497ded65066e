/*
 * Collects element text behind a block of spaces and, on doFlush, writes the header into the end
 * of that block. The session supplies the frame number and the acknowledgement, builds the
 * outgoing frame and queues it. Each flush leaves the writer holding just the blank block, ready
 * for the next body.
 */
#include "XFL/BaseFrameWriter.h"

#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "XFL/BaseSession.h"
#include "XFL/OutFrame.h"
#include "XML/Encode.h"

#include <cstdio>
#include <cstring>

namespace XFL {

const Utils::ConstString XFLFrameEnd("</frame>");

BaseFrameWriter::BaseFrameWriter(BaseSession& session_) : session(session_) {
  text.reserve(2048);
  text.assign(HeaderArea, ' ');
}

BaseFrameWriter::~BaseFrameWriter() = default;

// The prefix must bring the opening quote, since only the closing one is added here.
void BaseFrameWriter::appendAttr(const Utils::EString& prefix, const Utils::EString& value) {
  text.append(prefix.data(), prefix.length());
  XML::appendEncode(text, value);
  text += '"';
}

void BaseFrameWriter::appendAttr(const Utils::EString& prefix, int value) {
  text.append(prefix.data(), prefix.length());
  char buf[16];
  snprintf(buf, sizeof(buf), "%d", value);
  text += buf;
  text += '"';
}

void BaseFrameWriter::appendAttr(const Utils::EString& prefix, unsigned value) {
  text.append(prefix.data(), prefix.length());
  char buf[16];
  snprintf(buf, sizeof(buf), "%u", value);
  text += buf;
  text += '"';
}

void BaseFrameWriter::appendAttr(const Utils::EString& prefix, unsigned long value) {
  text.append(prefix.data(), prefix.length());
  char buf[24];
  snprintf(buf, sizeof(buf), "%lu", value);
  text += buf;
  text += '"';
}

void BaseFrameWriter::closeTag() {
  text += "/>";
}

void BaseFrameWriter::doFlush() {
  // A subclass that cut into the reserved area gets it back in front.
  if (text.size() < HeaderArea) text.insert(0, HeaderArea - text.size(), ' ');
  // The number is taken before the frame is built because sendFrame rejects a frame whose id is
  // not lastOutId.
  const unsigned id = ++session.lastOutId;
  char header[HeaderArea];
  int n = snprintf(header, sizeof(header), "<frame id=\"%u\" ack=\"%u\">", id, session.lastInId);
  // The header is right-aligned so that it touches the body. With id 7 and ack 3 it has 22
  // characters and starts at 42, and the 42 spaces before it are not sent. Two ten-digit numbers
  // make 40, which still fits.
  const unsigned start = HeaderArea - static_cast<unsigned>(n);
  memcpy(&text[start], header, static_cast<size_t>(n));
  text.append(XFLFrameEnd.data(), XFLFrameEnd.length());
  const char* frameText = text.data() + start;
  const unsigned length = static_cast<unsigned>(text.size()) - start;

  OutFrame* frame = session.createOutFrame(frameText, length, id);
  bool sent = session.sendFrame(frame);
  if (sent)
    VXLOG(Log::IO1, "XFL::BaseSession[%p] sent data to [%p]: %s", static_cast<void*>(&session),
          static_cast<void*>(session.connection.get()),
          Log::maskSecrets(frameText, length).c_str());
  else
    VXLOG(Log::IO1, "XFL::BaseSession[%p] append data to output queue: %s",
          static_cast<void*>(&session), Log::maskSecrets(frameText, length).c_str());
  // frameText points into text, so the reset has to come after the logging.
  text.assign(HeaderArea, ' ');
}

} // namespace XFL
