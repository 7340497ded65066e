/*
 * Looks up a name's SRV records and gives a script one answer, a host or an error text. A query
 * creates a resolver, whose end or error comes back through reportResult; that posts a main-thread
 * task which deletes the resolver and calls the script. The resolver pointer, guarded by the lock,
 * doubles as the busy flag until that task runs.
 */
#include "DNSQuery.h"

#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "UIValue/TextConvert.h"
#include "Utils/ThreadAffinity.h"
#include "Utils/ThreadAnnotations.h"

MyDNSResolver::MyDNSResolver(DNSQuery& query, StateHook hook)
    : m_query(query), m_hook(std::move(hook)) {}

MyDNSResolver::~MyDNSResolver() {
  // Detach before the members the look-up thread may use are gone.
  reset();
}

std::string MyDNSResolver::findSecureHost() const {
  // With records on ports 25, 443 and 443, the second one's value is returned; a later 443 is not
  // looked at.
  for (const Record& r : records())
    if (r.port == 443) return r.value;
  return std::string();
}

void MyDNSResolver::onError(const std::string& message) {
  VXLOG(Log::FLT, "Resolve failed: %s", message.c_str());
  m_query.reportResult(false, message);
}

// The flag is ignored: the records alone decide, so an empty list is reported as a failure.
void MyDNSResolver::onFinished(bool) {
  VXLOG(Log::DBG, "Resolve finished (%i)", static_cast<int>(records().size()));
  const std::string host = findSecureHost();
  if (!host.empty())
    m_query.reportResult(true, host);
  else
    m_query.reportResult(false, "No secure host found");
}

void MyDNSResolver::prepareState(struct __res_state& state) {
  if (m_hook) m_hook(state);
}

DNSQuery::DNSQuery() = default;

DNSQuery::~DNSQuery() {
  delete m_resolver;
}

void DNSQuery::setResolverStateHook(MyDNSResolver::StateHook hook) {
  m_hook = std::move(hook);
}

void DNSQuery::query(const std::string& name, const sciter::value& callback) {
  VX_DCHECK_ON(Utils::mainThread);
  VXLOG(Log::EVT, "[exchange] query to %s", name.c_str());
  bool busy;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    busy = m_resolver != nullptr;
  }
  if (busy) {
    // The earlier caller hears "in-progress"; this one is not kept.
    reportResult(false, "in-progress");
    return;
  }
  if (callback.is_undefined()) VXLOG(Log::WRN, "MailServerDNSQuery callback function is undefined");
  auto* resolver = new MyDNSResolver(*this, m_hook);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    // Stored before resolve starts, since reportResult drops a result that arrives while the
    // pointer is null.
    m_resolver = resolver;
  }
  m_callback = callback;
  resolver->resolve(name, DNSResolver::SRV);
}

void DNSQuery::reportResult(bool ok, const std::string& text) {
  VXLOG(Log::EVT, "[exchange] report result: %d string: %s", ok ? 1 : 0, text.c_str());
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (!m_resolver) return;
  }
  // Deletion waits for the main thread, so a resolver is not destroyed inside its own onFinished
  // or onError.
  os::post_to_main_thread([this, ok, text] {
    MyDNSResolver* resolver;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_lock);
      resolver = m_resolver;
      m_resolver = nullptr;
    }
    delete resolver;
    if (!m_callback.is_undefined()) {
      sciter::value args[2] = {sciter::value(ok),
                               sciter::value(aux::utf2w_n(text.data(), text.size()))};
      sciter::value callback = m_callback;
      // Cleared before the call, so that a script starting a new query from its callback does not
      // lose the new callback, and a second posted report finds nothing to call.
      m_callback = sciter::value();
      callback.call(2, args);
    }
  });
}
