#pragma once

// The work of the fuzz target over the metas other chat clients write into
// messages with files and links, shared with the test that replays its
// seed corpus: the bytes are read as an attachment meta (with local paths
// for fewer items than it may name) and as application metadata ("urls"),
// and what was read is written again and read back equal. Broken texts are
// logged and leave what was read; nothing may escape.

#include "UCC/UI/AppMeta.h"
#include "UCC/UI/AttachmentMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxfuzz {

struct AttachmentMetaFuzzResult {
  bool ok = true;
  size_t items = 0;
  size_t urls = 0;
  uint32_t status = 0;
};

inline AttachmentMetaFuzzResult attachmentMetaFuzzOne(const uint8_t* data, size_t size) {
  AttachmentMetaFuzzResult r;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    UCC::UI::AttachmentMessage a;
    const std::vector<std::string> paths{"/p/0"};
    a.read(text, "fallback", &paths);
    r.items = a.items.size();
    r.status = a.status();
    std::string out;
    a.serialize(out);
    UCC::UI::AttachmentMessage back;
    back.read(out, "fallback", nullptr);
    if (back.items.size() != a.items.size() || back.kind != a.kind || back.device != a.device)
      r.ok = false;
    for (size_t i = 0; r.ok && i < a.items.size(); ++i) {
      // A first item without a name is written at the top level, where the
      // reader gives it the fallback name.
      const std::string name = i == 0 && a.items[0].name.empty() ? "fallback" : a.items[i].name;
      if (back.items[i].sid != a.items[i].sid || back.items[i].name != name ||
          back.items[i].size != a.items[i].size || back.items[i].status != a.items[i].status)
        r.ok = false;
    }
    UCC::UI::AppMetaMgr m;
    m.load(text);
    r.urls = m.urls.size();
    std::string js;
    m.serialize(js);
    UCC::UI::AppMetaMgr again;
    again.load(js);
    if (again.urls.size() != m.urls.size()) r.ok = false;
    for (size_t i = 0; r.ok && i < m.urls.size(); ++i)
      if (again.urls[i].url != m.urls[i].url || again.urls[i].title != m.urls[i].title ||
          again.urls[i].description != m.urls[i].description || again.urls[i].img != m.urls[i].img)
        r.ok = false;
  } catch (...) {
    r.ok = false;
  }
  return r;
}

} // namespace vxfuzz
