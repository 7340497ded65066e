#include "ViE/Types.h"

namespace kvx {
namespace ViE {

int Codec::plType() const {
  switch (type) {
  case VP8:
    return 120;
  case VP9:
    return 121;
  case H264:
    return 122;
  default:
    return -1;
  }
}

const char* Codec::plName() const {
  switch (type) {
  case VP8:
    return "VP8";
  case VP9:
    return "VP9";
  case H264:
    return "H264";
  default:
    return "UNKNOWN";
  }
}

} // namespace ViE
} // namespace kvx
