#include "ViE/ReceiveStream.h"

#include "VoIPException.h"

namespace kvx {
namespace ViE {

namespace {

void need(unsigned size, unsigned bytes) {
  if (size < bytes) throw VoIPException("Malformed VP8 packet");
}

} // namespace

Payload::Payload(const unsigned char* data, unsigned size) {
  if (!data || size == 0) throw VoIPException("Malformed payload size: empty");
  m_startOfPartition = (data[0] & 0x10) != 0;
  const unsigned partition = data[0] & 0x07;
  unsigned d = 1;
  if (data[0] & 0x80) { // X: extension byte
    need(size, 2);
    d = 2;
    const unsigned char ext = data[1];
    if (ext & 0x80) { // I: picture id, 15 bits when M is set
      need(size, 3);
      if (data[2] & 0x80) {
        need(size, 4);
        d = 4;
      } else {
        d = 3;
      }
    }
    if (ext & 0x40) need(size, ++d); // L: TL0PICIDX
    if (ext & 0x30) need(size, ++d); // T or K: TID, Y, KEYIDX
  }
  need(size, d + 6);
  const bool startCode = data[d + 3] == 0x9D && data[d + 4] == 0x01 && data[d + 5] == 0x2A;
  // The frame tag's P bit is 0 on key frames; the tag and the start code
  // mean something only at the start of the first partition.
  if (startCode && m_startOfPartition && partition == 0 && (data[d] & 0x01) == 0) {
    need(size, d + 11);
    m_keyFrame = true;
    m_width = ((unsigned(data[d + 7]) << 8) | data[d + 6]) & 0x3FFF;
    m_height = ((unsigned(data[d + 9]) << 8) | data[d + 8]) & 0x3FFF;
  }
}

} // namespace ViE
} // namespace kvx
