#pragma once

// Text cut into lines at CR and LF (CR LF and LF CR count as one line end).
// Lines are handed over in place, NUL-terminated, from a buffer allocated
// once: no copy and no allocation per line. A line may be at most the buffer
// size minus one bytes long; a longer one ends the connection with a read error.

#include "Protocols/IProtocol.h"
#include "Utils/Buffer.h"

#include <string>

namespace Protocols {

class TxtProtocol : public IProtocol {
public:
  explicit TxtProtocol(unsigned size);

  void onConnected(ASIO::IOStream* stream) override;
  bool onDataReceived(ASIO::IOStream* stream, void*& data, unsigned long& size) override;

  // Each line without its line end. True: consumed; false: keep the text
  // pending, to be offered again with the next line (or set discardInput to
  // drop everything buffered).
  virtual bool applyLine(char* line, int length) = 0;

  // None of these adds a line end.
  void sendText(const char* text);
  void sendText(const std::string& text);
  void sendTextf(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
  Utils::Buffer buffer;
  bool discardInput;
  char* bufferStart;
  char* lineStart;
  char* bufferEnd;
  char savedEol;
};

} // namespace Protocols
