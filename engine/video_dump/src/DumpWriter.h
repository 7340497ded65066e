#pragma once

// The process-wide writer of raw camera dumps: every picture of a dump in
// I420 after a 140-byte header (size, format byte, free text), one ".vdump"
// file per picture size. Driven by the meeting client's capture handler,
// which calls every operation under a mutex of its own: the writer has no
// lock.

#include "I420FrameBuffer.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class DumpWriter {
public:
  struct Parameters {
    // Folder of the dump files, without a trailing separator.
    std::string path;
    // Start of every file name; empty means "bg_".
    std::string prefix;
  };

  static const uint32_t kMagic = 52239;
  static const size_t kHeaderSize = 140;
  static const size_t kMetadataSize = 128;

  // Seconds since the epoch for the time stamp of a dump's name; tests give
  // their own.
  typedef time_t (*Clock)();

  struct deleter {
    void operator()(DumpWriter* w) const { delete w; }
  };

  static DumpWriter& instance();

  void configure(const Parameters& params);
  // At most 128 bytes; a longer text is ignored.
  void setMetadata(const std::string& text);
  bool start();
  bool write(const tvrq::VideoProcessing::I420FrameBuffer& picture);
  void stop();

  // For tests: the name stamp's clock (null: the system clock).
  void setClock(Clock clock) { m_clock = clock; }
  // The file being written ("" when none) and the pictures of this dump.
  const std::string& currentFile() const { return m_currentFile; }
  uint32_t framesCounter() const { return m_framesCounter; }
  // The system's error number of the last start or write that failed
  // (EINVAL for a picture the dump cannot hold), 0 before any failure.
  int lastError() const { return m_lastError; }

private:
  DumpWriter();
  ~DumpWriter();
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;

  std::string makeBaseName() const;
  // Opens `name` exclusively in the folder; false when it exists or fails.
  bool openFile(const std::string& name);
  bool recreateFile();
  bool writeHeader();
  void closeFile();

  bool m_headerWritten = false;
  uint64_t m_fileIndex = 1;
  std::string m_prefix;
  std::string m_path;
  std::string m_baseName;
  uint8_t m_header[kHeaderSize];
  int m_fd = -1;
  std::string m_currentFile;
  uint32_t m_framesCounter = 0;
  Clock m_clock = nullptr;
  int m_lastError = 0;
};
