#pragma once

// The application's soft-phone client and the receiver of its number
// look-ups. Declared here with what the chat mixer uses; the soft-phone
// model completes it.

#include "ChatsMixer/SPAdapters.h"

#include <string>
#include <utility>

namespace softphone {

// Told of every completed number look-up, with the texts as the soft-phone
// library delivers them: the requested number, the resolved number and the
// status.
class NumberLookupListener {
public:
  virtual ~NumberLookupListener() = default;
  virtual void onNumberLookupCompleted(const std::string& /*requested*/,
                                       const std::string& /*resolved*/,
                                       const std::string& /*status*/) {}

  // A look-up status "word:cause[:...]": the first piece into out.first and,
  // when there are at least two, the second into out.second. An empty status
  // leaves the pair as it is.
  static void parseStatus(const std::string& status, std::pair<std::string, std::string>& out) {
    if (status.empty()) return;
    const size_t colon = status.find(':');
    out.first = status.substr(0, colon);
    if (colon == std::string::npos) return;
    const size_t end = status.find(':', colon + 1);
    out.second = status.substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
  }
};

// The soft-phone client, made on the application's I/O context: its UI-side
// work runs on the GTK main thread, and each completed look-up goes first to
// the one lookup listener (the chat mixer).
class Phone : public ChatsMixer::ASPClient {
public:
  explicit Phone(boost::asio::io_context& io);
  ~Phone() override;

  void onNumberLookupCompleted(const std::string& requested, const std::string& resolved,
                               const std::string& status) override;
  void io_postUICall(const boost::function<void()>& fn) override;

  // Borrowed; set and cleared by the phone's owner.
  NumberLookupListener* lookupListener = nullptr;
};

} // namespace softphone
