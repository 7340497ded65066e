#pragma once

// The team-chat client's worker thread TEAM: one asio io_context, one per
// process. Declared here for start-up; the team-chat client's part
// completes it.

#include "ASIO/Processor.h"

#include <string>

namespace Team {

class TeamClientThread : public ASIO::Processor {
public:
  // The name an instance made afterwards gets.
  static void setName(const std::string& name);
  // The thread, made on the first call (not started).
  static TeamClientThread* instance();
  // Destroys it (stop it first).
  static void release();

private:
  explicit TeamClientThread(const char* name);
  static TeamClientThread* s_Instance;
  static std::string s_Name;
};

} // namespace Team
