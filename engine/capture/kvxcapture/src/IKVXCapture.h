#pragma once

// Base of every capture engine, and the platform's engine list.
//
// Where the members are defined:
//   KVXDesktopCapture.cpp  the platform hooks' pointer (s_platform)
//   lin/X11KVXCapture.cpp  the platform's engine list and factory

#include "SILConfig.h"

#include <cstdint>
#include <functional>
#include <vector>

struct MonitorInfo;
class KVXScreenImage;
class SharedItemsList;

class IKVXCapture {
public:
  enum EngineId : uint32_t {
    ENGINE_GDI = 1,
    ENGINE_MAG = 2,
    ENGINE_DUP = 3,
    ENGINE_X11 = 5,
    ENGINE_NONE = 0x10000,
  };

  struct EngineInfo {
    uint32_t id = ENGINE_NONE;
    // +1 per run of good captures, -1 per failure that dropped the engine.
    int32_t mark = 0;
  };

  // Where the front end takes its engines from; tests replace it to drive the
  // choice rules with engines of their own.
  struct Platform {
    std::function<void(std::vector<EngineInfo>&)> getSupportedEngines;
    std::function<IKVXCapture*(const MonitorInfo&, uint32_t id, bool normalizeDPI)> createEngine;
  };
  static Platform* s_platform; // null: this platform's engines

  IKVXCapture(uint32_t engineId, bool normalizeDPI)
      : engineId(engineId), normalizeDPI(normalizeDPI) {}
  virtual ~IKVXCapture();
  IKVXCapture(const IKVXCapture&) = delete;
  IKVXCapture& operator=(const IKVXCapture&) = delete;

  static void destroyKVXCapture(IKVXCapture* engine) { delete engine; }
  // The image belongs to the engine: valid until its next capture or its end.
  // Null on failure.
  // With the owner's frontLock held (the configuration's lock).
  virtual KVXScreenImage* captureScreen(SharedItemsList* list, SILConfig* config)
      VX_REQUIRES(config->lock) = 0;

  // This platform's engine (always the X11 one here) and engine list.
  static IKVXCapture* createEngine(const MonitorInfo& monitor, uint32_t engineId,
                                   bool normalizeDPI);
  static void getSupportedEngines(std::vector<EngineInfo>& out);

  uint32_t engineId;
  bool normalizeDPI;
  // Never dropped after a failed capture.
  bool keepOnFailure = false;
};
