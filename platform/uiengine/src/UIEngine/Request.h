#pragma once

// The engine's side of a resource request handle (RequestApi.h).

#include "UIEngine/RequestApi.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace html {

struct request {
  std::atomic<int> refs{1};
  // Set before the host sees it; read-only afterwards.
  unsigned windowSerial = 0;
  std::string url;
  unsigned kind = 0;
  REQUEST_RQ_TYPE type = RRT_GET;
  std::vector<std::pair<std::u16string, std::u16string>> parameters;
  std::vector<std::pair<std::u16string, std::u16string>> headers;
  std::string data;
  // GTK main thread.
  bool answered = false;
  bool succeeded = false;
  unsigned status = 0;
  std::string received;
  std::string dataType;
  std::string encoding;
};

void addRef(request* rq);
void release(request* rq);

} // namespace html
