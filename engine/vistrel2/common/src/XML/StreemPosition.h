#pragma once

namespace XML {

// Where the reader stands: 1-based line, 0-based column and 0-based offset of
// the last character read (carriage returns counted in the offset). A negative
// field means "no position" and is left out of messages.
struct StreemPosition {
  int line = -1;
  int linePos = -1;
  int absPos = -1;

  StreemPosition() = default;
  StreemPosition(int l, int lp, int ap) : line(l), linePos(lp), absPos(ap) {}
};

} // namespace XML
