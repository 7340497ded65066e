#pragma once

// The native side of the language-dependent voice prompts: unpacking a
// downloaded prompt package, checking its files and pointing the meeting
// SDK at a language's folder. Keeps no state.
//
// Where the members are defined:
//   common/src/LocaleResources.cpp           unpacking and checking a package
//   common/core/src/LocaleResourcesPath.cpp  setResourcesPath, which needs the SDK

#include <string>

class LocaleResources {
public:
  // Unpacks the zip package into the folder (ZipLib::unzipFile).
  static bool extractPackage(const std::string& package, const std::string& folder);
  // True when the file opens for reading and writing and, with `checkSize`,
  // holds at least 10240 bytes. Nothing is written.
  static bool checkResourceFile(const std::string& path, bool checkSize);
  // Makes the folder the one the meeting engine plays its prompts from;
  // without a meeting client nothing changes (a warning). Defined with the
  // application core, which holds the SDK.
  static void setResourcesPath(const std::string& path);
};
