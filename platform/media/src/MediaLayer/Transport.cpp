/*
 * Defines the destructor out of line, anchoring Transport's vtable in one place.
 */
#include "MediaLayer/Transport.h"

namespace vxmedia {

Transport::~Transport() = default;

} // namespace vxmedia
