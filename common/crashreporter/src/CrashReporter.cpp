/*
 * Keeps the crash database under the application's folder and remembers, in the file's static
 * strings, what the last successful arming used. StartCrashHandler has to succeed first: until
 * then SubmitReport and SetUploadsEnabled return false, since they test the strings it fills. The
 * report search needs less, only the folder name, which is set before arming is tried.
 */
#include "CrashReporter.h"

#include "CrashLayer/Client.h"
#include "CrashLayer/Database.h"
#include "CrashLayer/Submit.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "Log/Log.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <map>
#include <sys/stat.h>

namespace crash_reporter {
namespace {

std::string s_reportsFolder;
// What the armed handler was given, for sending a report later.
std::string s_handler, s_database;
std::map<std::string, std::string> s_annotations;
std::string s_url = VX_CRASH_COLLECTOR_URL;

// Anything at the path counts as present; otherwise this one folder is
// made (not its parents).
bool ensureFolder(const std::string& path) {
  // Only a missing path leads to mkdir. With a plain file at "crashpad", that path passes, but the
  // stat of "crashpad/db" fails with ENOTDIR, so the start fails there.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) return false;
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool uploadConsent() {
  // A missing value or one of another type, such as the text "yes", counts as no consent.
  const sciter::value consent =
      Util::Singleton<AppPreferences>::instance().getProperty(u"crash_reports.upload");
  return consent.is_bool() && consent.get(false);
}

} // namespace

void SetSubmissionURL(const std::string& url) {
  s_url = url;
}

std::string SubmissionURL() {
  return s_url;
}

bool StartCrashHandler(const std::string& handler, const std::string& base,
                       const HandlerAttributes& attributes) {
  const std::string crashpad = base + "/crashpad";
  const std::string db = crashpad + "/db";
  // Parent first, because ensureFolder makes one level; base itself must already exist.
  if (!ensureFolder(crashpad) || !ensureFolder(db)) {
    VXLOG(Log::WRN, "Failed to create crash DB directories");
    return false;
  }
  s_reportsFolder = db + "/reports";
  const std::map<std::string, std::string> annotations = {
      {"token", attributes.token},
      {"app_name", attributes.app_name},
      {"app_version", attributes.app_version},
      {"upload_log_file_name", attributes.upload_log_file_name},
      {"installation_id", attributes.installation_id},
  };
  std::unique_ptr<crashlayer::Database> database = crashlayer::Database::Initialize(db);
  if (!database || !database->GetSettings()) return false;
  // Reports leave the machine only with the user's consent.
  database->GetSettings()->SetUploadsEnabled(uploadConsent());
  crashlayer::Client client;
  if (!client.StartHandlerAtCrash(handler, db, db, s_url, annotations, {})) return false;
  // Stored only after arming succeeded, so a non-empty s_handler means there are a database and
  // annotations to go with it.
  s_handler = handler;
  s_database = db;
  s_annotations = annotations;
  return true;
}

bool SubmitReport(const std::string& report, std::function<void(bool)> done) {
  if (s_handler.empty()) return false;
  return crashlayer::SubmitRecordedReport(s_handler, s_database, s_url, s_annotations, report,
                                          std::move(done));
}

bool SetUploadsEnabled(bool enabled) {
  if (s_database.empty()) return false;
  std::unique_ptr<crashlayer::Database> database = crashlayer::Database::Initialize(s_database);
  return database && database->GetSettings()->SetUploadsEnabled(enabled);
}

std::string GetMostRecentCrashReportFilePath() {
  struct stat st;
  if (s_reportsFolder.empty() || ::stat(s_reportsFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::string();
  DIR* dir = ::opendir(s_reportsFolder.c_str());
  if (!dir) return std::string();
  // 604800 seconds is seven days. The limit then rises to each accepted file's time: with files
  // three and one days old it ends at one day, whatever order readdir gives. On equal times the
  // first one read stays.
  time_t limit = ::time(nullptr) - 604800;
  std::string answer;
  while (dirent* e = ::readdir(dir)) {
    const std::string path = s_reportsFolder + "/" + e->d_name;
    // Skips "." and "..", other folders, and files that vanished since readdir.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime > limit) {
      answer = path;
      limit = st.st_mtime;
    }
  }
  ::closedir(dir);
  return answer;
}

} // namespace crash_reporter
