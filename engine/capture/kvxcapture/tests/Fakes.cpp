/*
 * Wires the canned parts into the capture front end. FrontEnd swaps the lists of a newly built
 * KVXDesktopCapture for fakes, while FakePlatform points the shared s_platform at its own engine
 * factory until it is destroyed. A front end takes its engine list from the platform set when it
 * is constructed, so the order in which the two are made matters.
 */
#include "Fakes.h"

namespace fakes {

int FakeEngine::s_live = 0;

MonitorInfo monitor(uint32_t id, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t dpi) {
  MonitorInfo m;
  m.id = id;
  m.name = "M" + std::to_string(id);
  m.left = l;
  m.top = t;
  m.right = r;
  m.bottom = b;
  m.dpi = dpi;
  return m;
}

FrontEnd::FrontEnd() : fe(new KVXDesktopCapture()) {
  // The constructor above has already made its own lists, so they are destroyed before the
  // pointers are overwritten.
  SharedItemsList::destroySharedItemsList(fe->sharedItems);
  MonitorsList::destroyMonitorsList(fe->monitors);
  fe->sharedItems = items = new FakeItems(fe);
  fe->monitors = monitors = new FakeMonitors();
}

FrontEnd::~FrontEnd() {
  fe->release();
}

FakeEngine::FakeEngine(uint32_t id, bool keep, std::function<bool()> succeed)
    : IKVXCapture(id, false), succeed(std::move(succeed)) {
  keepOnFailure = keep;
  image.pixels = &pixel;
  image.width = image.height = 1;
  image.stride = 4;
  ++s_live;
}

FakeEngine::~FakeEngine() {
  --s_live;
}

KVXScreenImage* FakeEngine::captureScreen(SharedItemsList*, SILConfig*) {
  return succeed() ? &image : nullptr;
}

FakePlatform::FakePlatform(std::vector<Spec> s) : specs(std::move(s)) {
  platform.getSupportedEngines = [this](std::vector<IKVXCapture::EngineInfo>& out) {
    for (const Spec& spec : specs) {
      IKVXCapture::EngineInfo e;
      e.id = spec.id;
      out.push_back(e);
    }
  };
  // The id is recorded before the lookup, so a request for an unlisted engine also shows in
  // created.
  platform.createEngine = [this](const MonitorInfo&, uint32_t id, bool) -> IKVXCapture* {
    created.push_back(id);
    for (const Spec& spec : specs)
      if (spec.id == id) return new FakeEngine(id, spec.keepOnFailure, spec.succeed);
    return nullptr;
  };
  IKVXCapture::s_platform = &platform;
}

FakePlatform::~FakePlatform() {
  IKVXCapture::s_platform = nullptr;
}

} // namespace fakes
