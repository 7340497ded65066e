/*
 * Builds the shared desktop once. The first call checks the tools, starts the X server and the
 * buses, and publishes the object only when both are up; later calls get the same pointer, the
 * same null or the same failure.
 */
#include "support/ProgramDesktop.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace testsupport {

std::string ProgramDesktop::missingTools() {
  const std::string x = Xvfb::missingTools(false);
  const std::string bus = PrivateBuses::missingTools();
  return x.empty() || bus.empty() ? x + bus : x + ", " + bus;
}

ProgramDesktop* ProgramDesktop::instance() {
  static std::unique_ptr<ProgramDesktop> desktop;
  static bool tried = false;
  static std::string failure;
  // Checked before tried, otherwise callers after a failed start would get null, as if tools were
  // missing.
  if (!failure.empty()) throw std::runtime_error(failure);
  if (tried) return desktop.get();
  tried = true;
  if (!missingTools().empty()) return nullptr;
  std::unique_ptr<ProgramDesktop> d(new ProgramDesktop);
  try {
    d->m_xvfb.start();
    d->m_buses.start();
  } catch (const std::exception& e) {
    // Every later caller learns why, not only the first.
    failure = e.what();
    throw;
  }
  ::setenv("DISPLAY", d->m_xvfb.display().c_str(), 1);
  // Accessibility daemons would outlive the program.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  desktop = std::move(d);
  return desktop.get();
}

} // namespace testsupport
