/*
 * Makes no camera controller, so callers must expect null.
 */
#include "VideoLib/CameraController.h"

namespace VideoLib {

ICameraController* CameraControllerFactory::createCameraController() {
  return nullptr;
}

} // namespace VideoLib
