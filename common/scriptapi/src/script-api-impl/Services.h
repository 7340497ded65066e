#pragma once

// The script API's system services: the preferences, analytics events,
// single sign-on, the locale resource packages, zip files and file
// operations, desktop notifications, script messages into the application
// log and the latest crash report. GTK main thread.

#include "UIValue/Value.h"

#include <string>

sciter::value sapi_getProperty(std::u16string path);
sciter::value sapi_setProperty(std::u16string path, sciter::value value);
sciter::value sapi_savePreferences();
sciter::value sapi_loadPreferences();

sciter::value sapi_trackEvent(sciter::value immediate, sciter::value provider,
                              sciter::value attributes);
sciter::value sapi_trackSetEventContext(sciter::value attributes);

sciter::value sapi_SSOLogin(sciter::value params);
sciter::value sapi_SSOAccessToken();

sciter::value sapi_localeResources_extractPackage(std::u16string file, std::u16string folder);
sciter::value sapi_localeResources_checkResourceFile(std::u16string path, bool flag);
sciter::value sapi_localeResources_setResourcesPath(std::u16string folder);

sciter::value sapi_zipFile(sciter::value source, sciter::value archive);
sciter::value sapi_getFileIcon(sciter::value path);
sciter::value sapi_removePath(sciter::value path);
sciter::value sapi_fileSize(sciter::value path);
sciter::value sapi_postNotification(sciter::value notification);
sciter::value sapi_log_message(sciter::value message);
sciter::value sapi_getMostRecentCrashReportFilePath();
// Sends the report at `path` (one the look-up named) once the user chose
// to; true when the handler started; its end comes as the event
// "crash.report.sent" {path, sent}.
sciter::value sapi_sendCrashReport(sciter::value path);
sciter::value sapi_setCrashReportUploads(sciter::value enabled);
