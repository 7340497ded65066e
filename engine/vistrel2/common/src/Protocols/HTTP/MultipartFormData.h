#pragma once

// A "multipart/form-data" request body built from text fields and files and
// handed out piece by piece, so that a file of any size is uploaded without
// being read into memory. The total length is known before the first byte
// goes out, and the boundary occurs in none of the parts.
//
//   form.addString(json, "meta", "application/json");
//   form.addFile("file", path, "", "");
//   long total = form.prepareToSend();          // -1: see failedPart
//   ... Content-Type: multipart/form-data; boundary=<form.boundary>
//   while (Utils::Buffer* b = form.nextBuffer()) stream.sendBuffer(b);
//   if (form.failedPart) ... form.failedPart->errorText

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

namespace Utils {
class Buffer;
class EString;
} // namespace Utils

namespace Protocols {
namespace HTTP {

class MultipartFormData {
public:
  class Part {
  public:
    Part();
    virtual ~Part();
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    virtual void open();
    // True when the boundary occurs nowhere in the part's content.
    virtual bool testBoundary(const std::string& boundary) = 0;
    // Builds `head`; returns its length plus the content length.
    virtual long prepareToSend(const std::string& boundary);
    // The next piece of this part (head first), with `reserve` spare bytes in
    // its last piece; null on failure. more: the part has further pieces.
    virtual Utils::Buffer* nextBuffer(unsigned reserve, bool& more) = 0;

    bool failed;                  // opening or reading failed; unusable
    int errorCode;                // the system's error number of that failure, 0 when none
    std::string errorText;        // why
    std::string head;             // the part's header block
    std::string name;             // the form field name
    std::string dispositionExtra; // further Content-Disposition parameters
    std::string contentType;      // no Content-Type line when empty

  protected:
    void fail(const std::string& text, int code = 0);

  private:
    friend class MultipartFormData;
    bool opened; // open() was called by the form
  };

  class StringPart : public Part {
  public:
    ~StringPart() override;
    bool testBoundary(const std::string& boundary) override;
    long prepareToSend(const std::string& boundary) override;
    Utils::Buffer* nextBuffer(unsigned reserve, bool& more) override;

    std::string value; // the field's content
  };

  class FilePart : public Part {
  public:
    FilePart();
    ~FilePart() override;
    // Opens the file and measures it; raises when already open.
    void open() override;
    bool testBoundary(const std::string& boundary) override;
    long prepareToSend(const std::string& boundary) override;
    Utils::Buffer* nextBuffer(unsigned reserve, bool& more) override;
    // Reads file bytes not yet sent into the free room of buf; returns how
    // many (0 when nothing is left or fits), or ~0u on failure. A file that
    // ends before its measured size is a failure.
    unsigned readToBuffer(Utils::Buffer& buf);

    FILE* file;           // open file, null when not open
    uint64_t fileSize;    // size found by open
    uint64_t sent;        // file bytes already read into pieces
    std::string filePath; // UTF-8
    std::string fileName; // the name given to the server

    // File bytes in a full piece.
    static constexpr unsigned PieceSize = 32000;
    // Read buffer of the boundary scan.
    static constexpr unsigned ScanSize = 32768;

  private:
    bool rewind();
    void readFailed(int err);
    void shortFile();
    bool headSent; // the head went out in an earlier piece
  };

  MultipartFormData();
  virtual ~MultipartFormData();
  MultipartFormData(const MultipartFormData&) = delete;
  MultipartFormData& operator=(const MultipartFormData&) = delete;

  // Appends a file part; an empty fileName is the last component of filePath,
  // an empty contentType "application/octet-stream". The file is opened by
  // prepareToSend.
  FilePart* addFile(const Utils::EString& name, const Utils::EString& filePath,
                    const Utils::EString& fileName, const Utils::EString& contentType);
  // Appends (addString) or prepends (insertString) a text part; an empty
  // contentType gives no Content-Type line.
  StringPart* addString(const Utils::EString& value, const Utils::EString& name,
                        const Utils::EString& contentType);
  StringPart* insertString(const Utils::EString& value, const Utils::EString& name,
                           const Utils::EString& contentType);
  void reset();

  // Opens the parts, chooses the boundary and returns the body length, or -1
  // when a part failed (failedPart). Call again to send the body again.
  long prepareToSend();
  // The next piece, owned by the caller; null when complete or failed.
  virtual Utils::Buffer* nextBuffer();
  bool testBoundary();
  void generateBoundary();

  std::list<Part*> parts;            // in body order, owned
  Part* failedPart;                  // the part that stopped the body
  std::string boundary;              // chosen by prepareToSend
  std::list<Part*>::iterator cursor; // the part the next piece continues

private:
  bool closeOnly; // a form without parts still owes its closing delimiter
  StringPart* makeString(const Utils::EString& value, const Utils::EString& name,
                         const Utils::EString& contentType);
};

} // namespace HTTP
} // namespace Protocols
