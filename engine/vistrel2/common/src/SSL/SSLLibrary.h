#pragma once

// Small helpers around the TLS library's error queue, shared by the engine
// and the transports (internal to src/SSL).

#include <string>

namespace SSLLibrary {

// The text of a queued library error code ("" for 0).
std::string errorText(unsigned long code);
// Takes the first queued error (0 when none) and clears the rest of the queue.
unsigned long takeError();
// The text for an SSL_get_error code, with the queued library error when there
// is one. Clears the queue.
std::string sslErrorText(int sslError);

} // namespace SSLLibrary
