#pragma once

// The work of the UI archive fuzz target, shared with the test that replays
// its seed corpus: open the input as an archive blob, list its paths, look
// each up and read it, and look up a few fixed paths. A second read of an
// item must give the same bytes; crashes, leaks and out-of-bounds reads are
// left to the sanitizers.

#include "UIValue/Archive.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vxfuzz {

inline bool uiArchiveFuzzOne(const uint8_t* data, size_t size) {
  if (size > 4u << 20) return true;
  // Damaged items may claim large unpacked sizes: keep them small here.
  sciter::OpenArchive::setItemLimit(1u << 20);
  std::unique_ptr<sciter::OpenArchive> a(SciterOpenArchive(data, size));
  if (!a) return true;
  size_t touched = 0;
  for (const std::u16string& path : a->paths()) {
    aux::bytes first = a->get(path);
    aux::bytes again = a->get(path);
    if (first.start != again.start || first.length != again.length) return false;
    for (size_t i = 0; i < first.length; i += 4096)
      touched += first.start[i];
  }
  for (const char16_t* p :
       {u"", u"a", u"traywindow.html", u"TIS/APP/PREFERENCES.MASTER.JSON", u"\\"})
    a->get(p);
  (void)touched;
  return true;
}

} // namespace vxfuzz
