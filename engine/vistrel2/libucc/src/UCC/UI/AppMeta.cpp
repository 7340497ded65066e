/*
 * Turns a message's link previews from JSON text into URLInfo records and back. Both directions
 * replace their target: load empties urls before parsing, and serialize empties the output string
 * before writing.
 */
#include "UCC/UI/AppMeta.h"

#include "Log/Log.h"
#include "Utils/EString.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <exception>

namespace UCC {
namespace UI {

void AppMetaMgr::load(const std::string& text) {
  urls.clear();
  if (text.empty()) return;
  JSON::Object o;
  try {
    o.parse(Utils::EString(text));
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "UCC::UI::AppMetaMgr fail parse APP META [%s]: %s", text.c_str(), e.what());
  }
  JSON::Array* a = o.array("urls");
  if (!a) return;
  for (JSON::Entry* e : *a) {
    // The cast below is valid only for objects, so other array entries are skipped.
    if (e->type != JSON::EntryObject) continue;
    const JSON::Object& u = *static_cast<JSON::Object*>(e);
    urls.push_back(
        URLInfo{u.string("url"), u.string("title"), u.string("description"), u.string("img")});
  }
}

void AppMetaMgr::serialize(std::string& out) const {
  out.clear();
  if (urls.empty()) return;
  JSON::ObjectWriter w(out);
  JSON::ArrayWriter a(w, Utils::EString("urls"));
  for (const URLInfo& u : urls) {
    JSON::ObjectWriter uw(a);
    uw.addValue(Utils::EString("url"), u.url);
    uw.addValue(Utils::EString("title"), u.title);
    uw.addValue(Utils::EString("description"), u.description);
    uw.addValue(Utils::EString("img"), u.img);
  }
}

void AppMetaMgr::dropURLS(AMessage* m) {
  AppMetaMgr mgr;
  mgr.load(m->appMeta);
  mgr.reset();
  // With no records serialize clears its output and returns, so appMeta ends as an empty string,
  // not as an empty urls array.
  mgr.serialize(m->appMeta);
}

} // namespace UI
} // namespace UCC
