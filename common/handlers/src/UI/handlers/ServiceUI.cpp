/*
 * Script calls arrive at on_script_call, which finds the name in a table and runs the matching
 * method. Zip and unzip calls turn script items into file and path pairs and hand them to the
 * application core; JSON and link calls answer straight from their argument. The core reports job
 * progress through the observer methods, each of which posts a step that raises a script event on
 * the main thread if the handler is still alive. Separately, session and media notifications share
 * m_ownClientId to choose the tray icon.
 */
#include "UI/handlers/ServiceUI.h"

#include "Log/Log.h"
#include "Mootline/Mootline.h"
#include "Mootline/Posting.h"
#include "SDK/SdkAPI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "proxies/MeetingClient.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

// The handlers alive now (GTK main thread): a posted step of one that is
// gone finds it missing and does nothing.
std::set<const CServiceUI*>& liveHandlers() {
  // Being local to the function, the set is built on first use, so it exists before the first
  // handler registers whatever the order of static initialisation.
  static std::set<const CServiceUI*> s;
  return s;
}

// Looked up again for each use, so the handler holds no application pointer of its own.
kvx::KVXApplication* core() {
  return kvx::KVXApplicationManager::instance()->application();
}

std::string text(const sciter::value& v) {
  return json::to_string(v);
}

// The item's (file, path) texts; both empty when the item has neither.
std::pair<std::string, std::string> itemOf(const sciter::value& item) {
  return {text(item.get_item("file")), text(item.get_item("path"))};
}

// Builds the data of the per-file events; the keys are the same "file" and "path" that itemOf
// reads from a script's item.
sciter::value pairData(const std::string& file, const std::string& path) {
  sciter::value data = sciter::value::make_map();
  data.set_item("file", json::to_val(file));
  data.set_item("path", json::to_val(path));
  return data;
}

// Builds the data of the events about a whole job. The key ends in a capital "ID", unlike the C++
// parameter names, and scripts must read it in that spelling.
sciter::value idData(const std::string& archiveId) {
  sciter::value data = sciter::value::make_map();
  data.set_item("archiveID", json::to_val(archiveId));
  return data;
}

// These four characters are the whitespace that JSON allows around a value.
bool blank(char16_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// The handler enters the live set before it becomes the observer, so a step posted by an early
// report already finds it there.
CServiceUI::CServiceUI(IUserInterfaceHost* host) : m_ownClientId(0), m_host(host) {
  liveHandlers().insert(this);
  core()->setArchiveObserver(this);
}

// Steps posted earlier may still be waiting after this; they hold the handler's address, and its
// removal from the set is what makes them do nothing.
CServiceUI::~CServiceUI() {
  core()->setArchiveObserver(nullptr);
  liveHandlers().erase(this);
}

// ---- script calls ----

bool CServiceUI::on_script_call(HELEMENT, const char* name, unsigned argc,
                                const sciter::value* argv, sciter::value& result) {
  if (!name) return false;
  // A row fills just one of the two method pointers, the one that fits its argc; the dispatch
  // below takes "two" when it is set and "one" otherwise.
  struct Row {
    const char* name;
    unsigned argc;
    sciter::value (CServiceUI::*two)(const sciter::value&, const sciter::value&);
    sciter::value (CServiceUI::*one)(const sciter::value&);
  };
  static const Row rows[] = {
      {"serviceZipFile", 2, &CServiceUI::UIServiceZipFile, nullptr},
      {"serviceZipFiles", 2, &CServiceUI::UIServiceZipFiles, nullptr},
      {"serviceUnzipFiles", 2, &CServiceUI::UIServiceUnzipFiles, nullptr},
      {"stringifyJSON", 1, nullptr, &CServiceUI::UIServiceStringifyJSON},
      {"parseJSON", 1, nullptr, &CServiceUI::UIServiceParseJSON},
      {"makeLink", 1, nullptr, &CServiceUI::UIServiceMakeLink},
  };
  for (const Row& r : rows) {
    if (std::strcmp(name, r.name) != 0) continue;
    // Names are unique in the table, so a wrong argument count ends the search. The call counts as
    // not handled, result stays untouched, and argv is not read beyond its length.
    if (argc != r.argc) return false;
    result = r.two ? (this->*r.two)(argv[0], argv[1]) : (this->*r.one)(argv[0]);
    return true;
  }
  return false;
}

// True means that the job was handed to the core, not that it succeeded; the outcome comes later
// as an event.
sciter::value CServiceUI::UIServiceZipFile(const sciter::value& item,
                                           const sciter::value& archiveId) {
  if (item.is_undefined()) return sciter::value(false);
  const std::pair<std::string, std::string> p = itemOf(item);
  if (p.first.empty() && p.second.empty()) return sciter::value(false);
  // One empty text is the job's to refuse: it fails and says so by event.
  core()->zipFile(p, text(archiveId));
  return sciter::value(true);
}

// Keeps only items that have both texts: of three items where one lacks its path, two pairs reach
// the core. With no pair left no job starts, yet the answer is still true; false means only that
// items is not an array.
sciter::value CServiceUI::listJob(const sciter::value& items, const sciter::value& archiveId,
                                  bool unzip) {
  if (!items.is_array()) return sciter::value(false);
  kvx::ArchiveItems pairs;
  for (size_t i = 0; i < items.length(); ++i) {
    const sciter::value item = items.get_item(i);
    if (item.is_undefined()) continue;
    std::pair<std::string, std::string> p = itemOf(item);
    if (!p.first.empty() && !p.second.empty()) pairs.push_back(std::move(p));
  }
  if (!pairs.empty()) {
    if (unzip)
      core()->unzipFiles(pairs, text(archiveId));
    else
      core()->zipFiles(pairs, text(archiveId));
  }
  return sciter::value(true);
}

sciter::value CServiceUI::UIServiceZipFiles(const sciter::value& items,
                                            const sciter::value& archiveId) {
  return listJob(items, archiveId, false);
}

sciter::value CServiceUI::UIServiceUnzipFiles(const sciter::value& items,
                                              const sciter::value& archiveId) {
  return listJob(items, archiveId, true);
}

sciter::value CServiceUI::UIServiceStringifyJSON(const sciter::value& value) {
  return sciter::value(value.to_string(sciter::ConvertJsonLiteral));
}

// The reader returns how many units it left unread, which gives the index where the tail starts.
// For {"a":1} followed by a blank and x, 9 units with 2 left, the check starts at index 7, passes
// the blank, meets x and answers undefined.
sciter::value CServiceUI::UIServiceParseJSON(const sciter::value& value) {
  std::u16string units = value.to_string();
  const size_t nul = units.find(u'\0');
  // Text from the first NUL on is cut off before parsing, so it counts neither as part of the
  // value nor as a tail.
  if (nul != std::u16string::npos) units.resize(nul);
  sciter::value result;
  const uint32_t left = ValueFromString(&result, units.data(), static_cast<uint32_t>(units.size()),
                                        sciter::ConvertJsonLiteral);
  // Text after the value (but blanks) makes it no JSON text at all.
  for (size_t i = units.size() - left; i < units.size(); ++i)
    if (!blank(units[i])) return sciter::value();
  return result;
}

sciter::value CServiceUI::UIServiceMakeLink(const sciter::value& value) {
  std::string t = text(value);
  Util::makeLink(t);
  return json::to_val(t);
}

// ---- the tray icon ----

void CServiceUI::OnSessionStarted() {
  // Without a session object the id keeps its value, but the icon still turns idle.
  if (boost::shared_ptr<tvrq::meeting::MeetingSession> s = SdkAPI::session())
    m_ownClientId = s->getClientId();
  os::setTrayIcon(os::IconIdle);
}

// The other ways a session can finish lead here too. Running it twice for one session does no
// harm, since it sets the same fixed state each time.
void CServiceUI::OnSessionEnded() {
  m_ownClientId = 0;
  os::setTrayIcon(os::IconNone);
}

void CServiceUI::OnSessionTerminated() {
  OnSessionEnded();
}

void CServiceUI::OnSessionTerminateNotificationReceived(const std::string&) {
  OnSessionEnded();
}

void CServiceUI::OnSessionDropped() {
  OnSessionEnded();
}

// Other attendees' changes are ignored. Any nonzero medias value shows the active icon, so going
// from 3 to 1 keeps it and only 0 brings back the idle one.
void CServiceUI::onAttendeeMediaChanged(tvrq::types::SessionId id, unsigned medias) {
  if (id != m_ownClientId) return;
  os::setTrayIcon(medias ? os::IconActive : os::IconIdle);
}

// ---- archive jobs: worker thread to events ----

void CServiceUI::post(const std::function<void()>& step) {
  // The pointer serves only as a key for the lookup and is not dereferenced there. Lookup and step
  // run in one go on the main thread, where handlers are also destroyed, so the handler cannot
  // vanish between them.
  const CServiceUI* self = this;
  os::post_to_main_thread(
      [self, step] {
        if (liveHandlers().count(self)) step();
      },
      m_host ? m_host->GetWindow() : nullptr);
}

// Without a host the event is dropped silently.
void CServiceUI::raise(const char16_t* name, const sciter::value& data) {
  if (m_host) m_host->SendEvent(name, data);
}

// The lambda captures both texts by value, because the references may no longer be valid when the
// step runs.
void CServiceUI::fileZipped(const std::string& file, const std::string& path) {
  post([this, file, path] { raise(u"service.archive.file.zipped", pairData(file, path)); });
}

void CServiceUI::fileUnzipped(const std::string& file, const std::string& path) {
  post([this, file, path] { onFileUnzipped(file, path); });
}

void CServiceUI::allFilesUnzipped(const std::string& archiveId) {
  post([this, archiveId] { onAllFilesUnzipped(archiveId); });
}

void CServiceUI::allFilesUnzipError(const std::string& archiveId) {
  post([this, archiveId] { onAllFilesUnzipError(archiveId); });
}

void CServiceUI::archivingSucceeded(const std::string& archiveId) {
  post([this, archiveId] { raise(u"service.archive.all.completed", idData(archiveId)); });
}

void CServiceUI::archivingFailed(const std::string& archiveId) {
  post([this, archiveId] { raise(u"service.archive.all.failed", idData(archiveId)); });
}

// Runs only as a step posted by fileUnzipped, so it may use the host directly.
void CServiceUI::onFileUnzipped(const std::string& file, const std::string& path) {
  raise(u"service.archive.file.unzipped", pairData(file, path));
}

void CServiceUI::onAllFilesUnzipped(const std::string& archiveId) {
  raise(u"service.archive.all.unzipped", idData(archiveId));
}

void CServiceUI::onAllFilesUnzipError(const std::string& archiveId) {
  raise(u"service.archive.all.unzip.error", idData(archiveId));
}
