#pragma once

// The application core of the programs that run the real meeting client
// against the scripted peers: the wiring makes it on first use. Nothing of
// remote control runs in them; a shared screen goes to the shared-screen
// stream as the application's core hands it on.

#include "KVXApplication.h"

#include <string>
#include <utility>
#include <vector>

namespace bridgecore {

class QuietCore : public kvx::KVXApplication {
public:
  bool captureCursor(int&, int&, bool&) override { return false; }
  void captureCursorImage(std::vector<unsigned char>&, int&, int&) override {}
  int getClipboard(std::vector<unsigned char>&, std::vector<unsigned char>&) override { return 0; }
  void setClipboard(int, const std::vector<unsigned char>&,
                    const std::vector<unsigned char>&) override {}
  void keyboardEvent(const std::string&, int, bool, bool, unsigned) override {}
  void mouseEvent(int, int, int, int, int, unsigned) override {}
  void wheelEvent(int, int, unsigned) override {}
  void directorPromoteStatus(unsigned, const tvrq::types::SessionId&,
                             const tvrq::types::SessionId&) override {}
  unsigned long cpuUsage() override { return 0; }
  void resetCPUUsage() override {}
};

} // namespace bridgecore
