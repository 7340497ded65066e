#pragma once

// The application core of the programs that run the real meeting client
// against the scripted peers: the wiring makes it on first use, and nothing
// of remote control or screen sharing runs in them.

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
  void updateSnapshot(const unsigned char*, int, int, const tvrq::types::Rect&, unsigned char,
                      const std::vector<tvrq::types::Rect>&) override {}
  void updateCursorPosition(const std::vector<std::pair<int, int>>&) override {}
  void updateCursorImage(const std::vector<unsigned char>&, int, int) override {}
  unsigned long cpuUsage() override { return 0; }
  void resetCPUUsage() override {}
};

} // namespace bridgecore
