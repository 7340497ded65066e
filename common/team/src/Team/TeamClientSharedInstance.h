#pragma once

// Where the rest of the application finds the current team-chat client (the
// meeting window's dial-out, say). It neither owns nor checks the client;
// the presence handler publishes each new one. GTK main thread only.

namespace Team {

class TeamClient;

class TeamClientSharedInstance {
public:
  static void set(TeamClient* client) { c_pxClient = client; }
  static TeamClient* get() { return c_pxClient; }

private:
  static TeamClient* c_pxClient;
};

} // namespace Team
