#pragma once

// The media-library names the engines are written against, as aliases of
// the media layer's own types. This is the only place where these names are
// declared; engine code includes this header instead of naming vxmedia.

#include "MediaLayer/Transport.h"

namespace webrtc {

using Transport = ::vxmedia::Transport;
using PacketOptions = ::vxmedia::PacketOptions;

} // namespace webrtc
