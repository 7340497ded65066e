/*
 * Keeps one processor thread object, built on the first instance() with the name set by then. A
 * later setName() shows in getName() but doesn't rename an existing thread: release() it first.
 */
#include "Team/TeamClientThread.h"

#include "Log/Log.h"

namespace Team {

TeamClientThread* TeamClientThread::s_Instance = nullptr;
std::string TeamClientThread::s_Name;

TeamClientThread::TeamClientThread(const std::string& name) : ASIO::Processor(name.c_str()) {
  VXLOG(Log::MA1, "TeamClientThread::TeamClientThread() with name: %s", name.c_str());
}

TeamClientThread::~TeamClientThread() {
  VXLOG(Log::MA1, "TeamClientThread::~TeamClientThread() with name: %s", this->name().c_str());
}

void TeamClientThread::setName(const std::string& name) {
  s_Name = name;
}

std::string TeamClientThread::getName() {
  return s_Name;
}

TeamClientThread* TeamClientThread::instance() {
  // Only constructs the thread: whoever asks first still has to call start() and wait4Run().
  if (!s_Instance) s_Instance = new TeamClientThread(s_Name);
  return s_Instance;
}

void TeamClientThread::release() {
  delete s_Instance;
  s_Instance = nullptr;
}

} // namespace Team
