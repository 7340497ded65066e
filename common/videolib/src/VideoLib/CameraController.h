#pragma once

// Pan, tilt, zoom and preset control of cameras. This platform has no
// camera-control library: the factory makes no controller, so the capture
// manager's camera-control calls report that none is there.

namespace VideoLib {

// Every operation takes the camera's USB product id first.
class ICameraController {
public:
  virtual ~ICameraController() = default;
  virtual int StartMoveLeft(int product) = 0;
  virtual int StopMoveLeft(int product) = 0;
  virtual int StartMoveRight(int product) = 0;
  virtual int StopMoveRight(int product) = 0;
  virtual int StartMoveUp(int product) = 0;
  virtual int StopMoveUp(int product) = 0;
  virtual int StartMoveDown(int product) = 0;
  virtual int StopMoveDown(int product) = 0;
  virtual int GetZoomRange(int product, long* minimum, long* maximum, long* step,
                           long* byDefault) = 0;
  virtual int GetZoom(int product, long* zoom) = 0;
  virtual int SetZoom(int product, long zoom) = 0;
  virtual int ResetPanTilt(int product) = 0;
  virtual int SetPreset(int product, long preset) = 0;
  virtual int GoToPreset(int product, long preset) = 0;
};

class ICameraControllerFactory {
public:
  virtual ~ICameraControllerFactory() = default;
  // A new controller owned by the caller, or null.
  virtual ICameraController* createCameraController() = 0;
};

class CameraControllerFactory : public ICameraControllerFactory {
public:
  // Always null here.
  ICameraController* createCameraController() override;
};

// Does nothing and answers 0, leaving its outputs alone; the factory does
// not hand it out.
class CameraControllerLin : public ICameraController {
public:
  int StartMoveLeft(int) override { return 0; }
  int StopMoveLeft(int) override { return 0; }
  int StartMoveRight(int) override { return 0; }
  int StopMoveRight(int) override { return 0; }
  int StartMoveUp(int) override { return 0; }
  int StopMoveUp(int) override { return 0; }
  int StartMoveDown(int) override { return 0; }
  int StopMoveDown(int) override { return 0; }
  int GetZoomRange(int, long*, long*, long*, long*) override { return 0; }
  int GetZoom(int, long*) override { return 0; }
  int SetZoom(int, long) override { return 0; }
  int ResetPanTilt(int) override { return 0; }
  int SetPreset(int, long) override { return 0; }
  int GoToPreset(int, long) override { return 0; }
};

} // namespace VideoLib
