#pragma once

#include <string>

namespace XML {

// A source of characters for the parser, read one character at a time.
class InputStream {
public:
  virtual ~InputStream();
  // Names the source in error messages.
  virtual const char* getStreamName() const = 0;
  // Stores one character; returns > 0 when one was stored, <= 0 at the end.
  virtual int read(char* c) = 0;
};

// Characters of a memory block (not owned), read from the start.
class BufferInputStream : public InputStream {
public:
  BufferInputStream(const char* data, unsigned size, const char* name = nullptr);
  ~BufferInputStream() override;

  const char* getStreamName() const override;
  int read(char* c) override;

  const char* data() const { return m_data; }
  unsigned size() const { return m_size; }
  unsigned readPosition() const { return m_pos; }
  // The parser reads memory directly and moves the position afterwards.
  void setReadPosition(unsigned pos) { m_pos = pos < m_size ? pos : m_size; }

private:
  const char* m_data;
  unsigned m_size;
  unsigned m_pos;
  std::string m_name;
};

} // namespace XML
