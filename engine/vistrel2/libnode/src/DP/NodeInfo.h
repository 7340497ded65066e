#pragma once

// The user's view of a node of a DP session: its dynamic id and name. The
// session hands out counted references (RefObj::Ptr<DP::NodeInfo>); the
// session's node-information class supplies the information operations.

#include "Exception/RefObj.h"

#include <cstdint>

namespace DP {

class NodeInfo : public RefObj {
public:
  explicit NodeInfo(uint32_t did_) : did(did_) {}
  ~NodeInfo() override;

  virtual const char* name() const = 0;

  const uint32_t did;
};

} // namespace DP
