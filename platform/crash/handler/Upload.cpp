#include "Upload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace crashhandler {
namespace {

// The collector's answer body is not needed: its status says enough.
size_t discard(char*, size_t size, size_t count, void*) {
  // curl takes any count other than the full one as a write error and aborts the transfer.
  return size * count;
}

// The log as long as it was when the upload began. The program that wrote
// it may still be running and writing (a report sent at the user's word
// goes while the next run logs): read to its end, a part would grow past
// the length the request announced, and the collector would take the rest
// for a request of its own.
struct LogSnapshot {
  FILE* file = nullptr;
  curl_off_t size = 0, left = 0;
};

size_t readSnapshot(char* buffer, size_t size, size_t count, void* arg) {
  LogSnapshot* s = static_cast<LogSnapshot*>(arg);
  const size_t want = static_cast<size_t>(std::min<curl_off_t>(s->left, size * count));
  if (want == 0) return 0;
  const size_t got = std::fread(buffer, 1, want, s->file);
  // Shorter than it was (cut meanwhile): the request cannot be completed.
  if (got == 0) return CURL_READFUNC_ABORT;
  s->left -= static_cast<curl_off_t>(got);
  return got;
}

int seekSnapshot(void* arg, curl_off_t offset, int origin) {
  LogSnapshot* s = static_cast<LogSnapshot*>(arg);
  if (origin != SEEK_SET || offset < 0 || offset > s->size) return CURL_SEEKFUNC_CANTSEEK;
  if (::fseeko(s->file, static_cast<off_t>(offset), SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
  s->left = s->size - offset;
  return CURL_SEEKFUNC_OK;
}

} // namespace

bool upload(const std::string& url, const std::string& reportPath, const std::string& token,
            const std::string& logPath, const std::map<std::string, std::string>& annotations,
            std::string& error) {
  if (url.compare(0, 8, "https://") != 0) {
    error = "only https collectors are used";
    return false;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (!curl) {
    error = "no curl";
    return false;
  }
  curl_mime* form = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "report");
  curl_mime_filedata(part, reportPath.c_str());
  curl_mime_type(part, "application/json");
  LogSnapshot log;
  struct stat st;
  if (!logPath.empty()) log.file = std::fopen(logPath.c_str(), "rb");
  if (log.file && ::fstat(::fileno(log.file), &st) == 0 && S_ISREG(st.st_mode)) {
    log.size = log.left = static_cast<curl_off_t>(st.st_size);
    part = curl_mime_addpart(form);
    curl_mime_name(part, "log");
    const size_t slash = logPath.rfind('/');
    curl_mime_filename(part, logPath.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    curl_mime_data_cb(part, log.size, &readSnapshot, &seekSnapshot, nullptr, &log);
  }
  for (const auto& a : annotations) {
    if (a.first == "token" || a.first == "upload_log_file_name") continue;
    part = curl_mime_addpart(form);
    curl_mime_name(part, a.first.c_str());
    curl_mime_data(part, a.second.c_str(), CURL_ZERO_TERMINATED);
  }
  struct curl_slist* headers = nullptr;
  if (!token.empty()) headers = curl_slist_append(headers, ("X-Crash-Token: " + token).c_str());
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's trust store, or the one the environment names.
  if (const char* ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK)
    error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
  else if (status < 200 || status >= 300)
    error = "HTTP status " + std::to_string(status);
  curl_slist_free_all(headers);
  curl_mime_free(form);
  curl_easy_cleanup(curl);
  if (log.file) std::fclose(log.file);
  return result == CURLE_OK && status >= 200 && status < 300;
}

} // namespace crashhandler
