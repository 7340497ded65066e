#pragma once

// The measurement-protocol collector: an event as a form posted to
// "<endpoint>/collect", several as lines of one "<endpoint>/batch" body.

#include "IProvider.h"

namespace tvrq {
namespace Analytics {

class GaProvider : public ProviderWithRestrictions {
public:
  explicit GaProvider(boost::asio::io_context& io);
  ~GaProvider() override;

  bool configure(const ConfigParameters& p) override;
  bool supportBatch() const override { return true; }
  std::string getAttribute(EventType type) override;
  HTTPRequest::RequestParams generate_request_params(const Event& e) const override;
  HTTPRequest::RequestParams generate_batch_request_params(const EventList& events) const override;
  bool validConfiguration(const ConfigParameters& p) const override;
};

} // namespace Analytics
} // namespace tvrq
