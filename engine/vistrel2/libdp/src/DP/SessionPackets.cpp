#include "DP/SessionPackets.h"

namespace DP {
namespace Packets {

Connect::Connect() : BasePacket(TYPE, BODY_SIZE) {
  zeroBody();
}

} // namespace Packets
} // namespace DP
