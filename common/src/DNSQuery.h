#pragma once

// The scripts' mail-server discovery: the SRV records of a name, of which the
// first target on port 443 is the secure host, handed to a script callback
// on the GTK main thread.

#include "Utils/ThreadAnnotations.h"
#include "dnsres/DNSResolver.h"

#include "UIValue/Value.h"

#include <functional>
#include <mutex>
#include <string>

class DNSQuery;

class MyDNSResolver : public DNSResolver {
public:
  using StateHook = std::function<void(struct __res_state&)>;

  MyDNSResolver(DNSQuery& query, StateHook hook);
  ~MyDNSResolver() override;

  // The value of the first record in list order on port 443, else "".
  std::string findSecureHost() const;

  void onError(const std::string& message) override;
  void onFinished(bool ok) override;

protected:
  void prepareState(struct __res_state& state) override;

private:
  DNSQuery& m_query;
  StateHook m_hook;
};

class DNSQuery {
public:
  DNSQuery();
  ~DNSQuery();
  DNSQuery(const DNSQuery&) = delete;
  DNSQuery& operator=(const DNSQuery&) = delete;

  // GTK main thread.
  void query(const std::string& name, const sciter::value& callback);
  // Any thread: hands the result to the GTK main thread.
  void reportResult(bool ok, const std::string& text);

  // Applied to each new look-up's resolver state after its initialisation,
  // e.g. to ask a private server; empty by default.
  void setResolverStateHook(MyDNSResolver::StateHook hook);

private:
  // The resolver is read on look-up threads; the callback only on the main
  // thread.
  Utils::Mutex m_lock;
  MyDNSResolver* m_resolver VX_GUARDED_BY(m_lock) = nullptr;
  sciter::value m_callback;
  MyDNSResolver::StateHook m_hook;
};
