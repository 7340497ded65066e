#include "QZVSC/QZVUploadData.h"

#include "Utils/Buffer.h"

namespace QZVSC {

QZVUploadData::QZVUploadData() : tvrq::UploadData(std::string()) {}

Utils::Buffer* QZVUploadData::nextBuffer() {
  if (readError) return nullptr;
  if (Utils::Buffer* b = tvrq::UploadData::nextBuffer()) return b;
  // The SDK's body ends with no buffer; this one's owner tells the end by an
  // empty one and a failure by none.
  // A file that ended before its measured size failed too: fewer bytes
  // than announced would go out.
  if (readError || !file || total < size) return nullptr;
  return newBuffer();
}

QZVSCUploadData::QZVSCUploadData() : tvrq::SCUploadData(std::string(), std::string()) {}

} // namespace QZVSC
