#pragma once

// Upload bodies for the application's requests, over the SDK's streamed
// bodies: QZVUploadData sends a local file as it is, QZVSCUploadData wraps
// it in the storage service's two-part form (the file as "data", its JSON
// description as "file_object"). The owner sets the path and the name, then
// calls open(), init() (or init(containerSid)), totalSize() and nextBuffer()
// until the body is used up.

#include "SCUploadData.h"

#include <string>

namespace QZVSC {

class QZVUploadData : public tvrq::UploadData {
public:
  QZVUploadData();

  // The name part of a path (after its last '/' or '\'); the whole path
  // without one or when it ends with one.
  static Utils::EString nameFromPath(const Utils::EString& path) {
    return tvrq::UploadData::nameFromPath(path);
  }

  // The next piece (the caller owns it): the file's bytes, then an empty
  // buffer once the file is used up; null only when reading failed.
  Utils::Buffer* nextBuffer() override;
};

class QZVSCUploadData : public tvrq::SCUploadData {
public:
  QZVSCUploadData();

  using tvrq::SCUploadData::init;
};

} // namespace QZVSC
