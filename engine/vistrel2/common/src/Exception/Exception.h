#pragma once

// The SDK's single exception class. Failures inside the libraries are thrown
// by value as Exception (or MemoryException) and caught by reference; catch
// sites log name() together with what().

#include <exception>
#include <iosfwd>
#include <string>

// Anything that can write itself to a stream.
class Printable {
public:
  virtual void printOn(std::ostream& os) const = 0;
  virtual ~Printable();
};

std::ostream& operator<<(std::ostream& os, const Printable& p);

class Exception : public std::exception, public Printable {
public:
  Exception();
  explicit Exception(const std::string& msg);
  explicit Exception(const char* msg);
  ~Exception() override;

  const char* what() const noexcept override;
  void printOn(std::ostream& os) const override;
  virtual const char* name() const;

  const std::string& message() const { return m_msg; }

  [[noreturn]] static void raise(const std::string& msg);
  [[noreturn]] static void raisef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // Like raisef, but first logs the text at PNC when that level is enabled.
  [[noreturn]] static void panic(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

protected:
  std::string m_msg;
};

// A failed allocation or reallocation.
class MemoryException : public Exception {
public:
  explicit MemoryException(int size);
  MemoryException(int from, int to);
  ~MemoryException() override;

  const char* name() const override;
};
