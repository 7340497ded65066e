#pragma once

// Durations and bounds of the signalling channels. Each channel copies the
// settings when it is made; tests shorten the long ones.

namespace kvx {

struct SignallingSettings {
  // Reconnect attempts start at least this far apart (from the start of the
  // previous attempt).
  unsigned reconnectSpacingMs = 500;
  // A dropped connection is retried for this long before the channel ends.
  unsigned reconnectDeadlineMs = 52000;
  // A media request refused with 491 is sent again after
  // retryBaseMs + (clock % retrySpreadMs).
  unsigned retryBaseMs = 1000;
  unsigned retrySpreadMs = 1000;
  // Idle time-out of a connection and the number of idle reports in it.
  unsigned ioTimeoutSec = 12;
  unsigned ioTimeoutSteps = 6;
  // Connect time-out of each resolved address.
  unsigned connectTimeoutSec = 5;
  // An RT message answered with status 6 is sent again after this delay, at
  // most this many times, then retired with code 10.
  unsigned resendDelayMs = 300;
  unsigned maxResends = 5;
  // An RT message without an answer for this long is retired with code 10.
  unsigned messageDeadlineMs = 30000;
  // Redirects followed in one call attempt (the count starts again once the
  // call is established) before the channel gives up.
  unsigned maxRedirects = 5;
  // An invite (start, media change, hold) without any answer for this long
  // fails like a refused one (the span of SIP's timer B).
  unsigned inviteDeadlineMs = 32000;
  // Real-time priority of the signalling thread (1 low, 2 middle, 3 high,
  // 0 leaves the thread's priority alone).
  int threadPriority = 3;

  // The settings in force (any thread).
  static SignallingSettings current();
  static void set(const SignallingSettings& settings);
};

} // namespace kvx
