#pragma once

#include "XML/InputStream.h"

#include <fstream>
#include <string>

namespace XML {

// Characters of a file; the file name is also the stream name. open() before
// the first read().
class FileInputStream : public InputStream {
public:
  explicit FileInputStream(const char* fileName);
  explicit FileInputStream(const std::string& fileName);
  ~FileInputStream() override;

  // Throws Exception "'<name>' - <errno>:<error text>" when the file cannot
  // be opened.
  void open();

  const char* getStreamName() const override;
  int read(char* c) override;

private:
  std::string m_fileName;
  std::ifstream m_in;
};

} // namespace XML
