/*
 * Posts a crash report to a collector as a multipart form over HTTPS, using curl. The form holds
 * the report, the log if it is a regular file, and the annotations as text fields, while the token
 * travels in a header. Only a completed transfer with a 2xx status counts as success; otherwise
 * `error` receives a text for the caller.
 */
#include "Upload.h"

#include <curl/curl.h>

#include <cstdlib>
#include <sys/stat.h>

namespace crashhandler {
namespace {

// The collector's answer body is not needed: its status says enough.
size_t discard(char*, size_t size, size_t count, void*) {
  // curl takes any count other than the full one as a write error and aborts the transfer.
  return size * count;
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
  struct stat st;
  // A missing log is left out instead of failing the upload.
  if (!logPath.empty() && ::stat(logPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    part = curl_mime_addpart(form);
    curl_mime_name(part, "log");
    curl_mime_filedata(part, logPath.c_str());
  }
  for (const auto& a : annotations) {
    // These two keys are kept out of the form; the other annotations become fields named after
    // their key.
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
  // The value 2 requires the certificate to match the host name in the URL.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's trust store, or the one the environment names.
  if (const char* ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Keeps curl from using signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // curl may leave the buffer empty, so the general text for the code is the fallback. Redirects
  // are not followed by default, so a 302 ends up as "HTTP status 302".
  if (result != CURLE_OK)
    error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
  else if (status < 200 || status >= 300)
    error = "HTTP status " + std::to_string(status);
  // The handle only refers to the headers and the form, so they must live until the transfer is
  // over.
  curl_slist_free_all(headers);
  curl_mime_free(form);
  curl_easy_cleanup(curl);
  return result == CURLE_OK && status >= 200 && status < 300;
}

} // namespace crashhandler
