#include "MTE/TCPStats.h"

namespace kvx {
namespace MTE {

TCPStats::~TCPStats() = default;

} // namespace MTE
} // namespace kvx
