#include "DP/NodeInfo.h"

namespace DP {

NodeInfo::~NodeInfo() = default;

} // namespace DP
