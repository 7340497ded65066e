#pragma once

// Sends a crash report to the collector: an HTTPS POST (certificate and
// host name verified; plain HTTP refused) of a multipart form with the
// report file, the log file when there is one, and the annotations.

#include <map>
#include <string>

namespace crashhandler {

bool upload(const std::string& url, const std::string& reportPath, const std::string& token,
            const std::string& logPath, const std::map<std::string, std::string>& annotations,
            std::string& error);

} // namespace crashhandler
