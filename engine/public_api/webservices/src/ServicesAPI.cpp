#include "ServicesAPI.h"

namespace tvrq {
namespace web {

ServiceMethods::~ServiceMethods() = default;
PrivateServiceMethods::~PrivateServiceMethods() = default;

} // namespace web
} // namespace tvrq
