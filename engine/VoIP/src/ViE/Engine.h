#pragma once

// The video engine singleton as the media parameters and the dispatcher use
// it: it makes the video channels. The video engine installs its instance.

#include <boost/shared_ptr.hpp>

namespace kvx {
namespace ViE {

class Channel;

class Engine {
public:
  virtual ~Engine() = default;
  // The installed engine, or null.
  static Engine* instance();
  // Installs (or, with null, removes) the engine; not owned.
  static void install(Engine* engine);

  virtual boost::shared_ptr<Channel> createChannel() = 0;
};

} // namespace ViE
} // namespace kvx
