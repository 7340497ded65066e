/*
 * Forwards the operations of a call line to one process-wide driver, passing the line itself as
 * the first argument. The driver must be installed before a DrivenCallLine is built, since its
 * constructor already sets the border controller through it. The pointer is not owned: installing
 * another driver, or null, deletes nothing.
 */
#include "CallLineDriver.h"

#include "Log/Log.h"
#include "OLCManager.h"
#include "VoIPException.h"

namespace kvx {

namespace {
CallLineDriver* s_driver = nullptr;

CallLineDriver& driver() {
  if (!s_driver) throw VoIPException("No call line driver installed");
  return *s_driver;
}
} // namespace

CallLineDriver::~CallLineDriver() = default;

CallLineDriver* CallLineDriver::instance() {
  return s_driver;
}

void CallLineDriver::install(CallLineDriver* d) {
  s_driver = d;
}

DrivenCallLine::DrivenCallLine(const std::string& sbcUrl) {
  // Registration comes first, so a missing driver shows up only in setSBCURL() and has to be
  // undone here.
  OLCManager::instance()->registerClientSession(this);
  try {
    setSBCURL(sbcUrl);
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    OLCManager::instance()->unregisterClientSession(this, OLCManager::SessionPtr());
    throw;
  }
}

DrivenCallLine::~DrivenCallLine() {
  // An exception leaving a destructor would end the process, so a failed unregistration is only
  // logged.
  try {
    OLCManager::instance()->unregisterClientSession(this, OLCManager::SessionPtr());
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "DrivenCallLine[%p] - %s", static_cast<void*>(this), e.what());
  }
}

void DrivenCallLine::setSBCURL(const std::string& url) {
  driver().setSBCURL(this, url);
}

void DrivenCallLine::addMedia(const std::set<MediaInfo>& media) {
  driver().addMedia(this, media);
}

void DrivenCallLine::startCall2(const std::string& number, uint32_t sessionId, uint32_t key,
                                bool chat) {
  driver().startCall2(this, number, sessionId, key, chat);
}

void DrivenCallLine::hangUpCall(bool active, bool retained) {
  driver().hangUpCall(this, active, retained);
}

int DrivenCallLine::callConnectedMethod() const {
  return s_driver ? s_driver->callConnectedMethod(this) : 1;
}

} // namespace kvx
