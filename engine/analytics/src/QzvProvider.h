#pragma once

// The service's own collector: each event as one JSON object posted to
// "<endpoint>/gelf".

#include "IProvider.h"

namespace tvrq {
namespace Analytics {

class QzvProvider : public ProviderWithRestrictions {
public:
  explicit QzvProvider(boost::asio::io_context& io);
  ~QzvProvider() override;

  std::string getAttribute(EventType type) override;
  HTTPRequest::RequestParams generate_request_params(const Event& e) const override;
};

} // namespace Analytics
} // namespace tvrq
