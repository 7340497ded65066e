#pragma once

// The team-chat client's worker thread TEAM: one asio io_context, one per
// process. Only the GTK main thread makes, starts, stops and releases it.

#include "ASIO/Processor.h"

#include <string>

namespace Team {

class TeamClientThread : public ASIO::Processor {
public:
  // The name an instance made afterwards gets; a running one keeps its own.
  static void setName(const std::string& name);
  static std::string getName();
  // The thread, made on the first call (not started).
  static TeamClientThread* instance();
  // Destroys it (stop it first); a later instance() makes a new one.
  static void release();

private:
  explicit TeamClientThread(const std::string& name);
  ~TeamClientThread() override;
  TeamClientThread(const TeamClientThread&) = delete;
  TeamClientThread& operator=(const TeamClientThread&) = delete;

  static TeamClientThread* s_Instance;
  static std::string s_Name;
};

} // namespace Team
