#pragma once

// The Login exchange: sent by the transport as soon as the link is up; an
// accepted answer sets the own profile (state 4), the final one completes
// the login (state 5); a refusal fails the connection.

#include "UCC/BaseRequest.h"

namespace UCP {
struct ELoginInfo;
}

namespace UCC {

class LoginRequest : public BaseRequest {
public:
  LoginRequest(ClientImpl* client, const UCP::ELoginInfo& info);

  void onOk(UCP::PKT::Ok* ok) override;
  void onErr(UCP::PKT::Error* error) override;
};

} // namespace UCC
