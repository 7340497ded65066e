#pragma once

// The VoIP engine's exception: one message text, returned by what().

#include <exception>
#include <string>

namespace kvx {

class VoIPException : public std::exception {
public:
  VoIPException();
  explicit VoIPException(const std::string& message);
  ~VoIPException() override;

  const char* what() const noexcept override;

private:
  std::string m_message;
};

} // namespace kvx
