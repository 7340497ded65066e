#pragma once

// The request container of the web calls: every started request is tied to
// the caller's callback pair, and its outcome becomes a result entity handed
// to onResult on the I/O thread. A request that completes before its pair is
// registered (an instant answer on another thread) keeps its entity until
// addToQuery claims it. After destruction begins, nothing is called; a
// delivery in progress is waited for. The delivery gate's lock stays
// recursive: it is held through the result callback (outside code), which
// may destroy the builder and so close the gate on the same thread.

#include "HTTPRequest.h"
#include "Utils/ThreadAnnotations.h"
#include "WebEntities.h"

#include <boost/asio/post.hpp>

#include <map>
#include <memory>
#include <mutex>

namespace tvrq {
namespace web {

// The entity of a finished request: kind 0 with the text, or kind 1 with
// an empty body when the answer is not text.
boost::shared_ptr<string_entity> successEntity(HTTPRequest& request);
// Kind 1 for an HTTP status (below 600), kind 2 otherwise; empty body.
boost::shared_ptr<string_entity> errorEntity(unsigned code);
// An onResult that threw: logged, and the I/O thread goes on.
void logResultCallbackFailure(const char* what);

template <class CB> class ResultBuilderGeneric : public HTTPRequestContainer {
public:
  explicit ResultBuilderGeneric(boost::asio::io_context& io)
      : HTTPRequestContainer(io), m_gate(std::make_shared<Gate>()) {}

  ~ResultBuilderGeneric() override { shutdown(); }

  // Closes the delivery gate (waiting for a delivery in progress), cancels
  // every request and drops every pair; nothing is called afterwards. A
  // derived builder calls it first in its own destructor, so that no
  // request calls into it while its destruction goes on. Idempotent.
  void shutdown() {
    {
      Utils::LockGuard<Utils::RecursiveMutex> lock(m_gate->mutex);
      m_gate->open = false;
    }
    cancelAll();
    Utils::LockGuard<Utils::Mutex> lock(m_queryMutex);
    query.clear();
    m_parked.clear();
  }

  // Registers the pair of a started request: false for null, for a request
  // already registered, and for one that will never complete here.
  bool addToQuery(HTTPRequest* request, CB callbacks) {
    if (!request) return false;
    Utils::LockGuard<Utils::Mutex> lock(m_queryMutex);
    if (query.count(request)) return false;
    const auto parked = m_parked.find(request);
    if (parked != m_parked.end()) {
      boost::shared_ptr<string_entity> entity = parked->second.entity;
      m_parked.erase(parked);
      std::shared_ptr<Gate> gate = m_gate;
      boost::asio::post(ioContext,
                        [gate, callbacks, entity] { deliver(*gate, callbacks, entity); });
      return true;
    }
    if (!isListed(request)) return false;
    query.emplace(request, Entry{RefObj::Ptr<HTTPRequest>(request), std::move(callbacks)});
    return true;
  }

  size_t registeredRequests() {
    Utils::LockGuard<Utils::Mutex> lock(m_queryMutex);
    return query.size();
  }

protected:
  void onRequestSuccess(RefObj::Ptr<HTTPRequest> request) override { finish(request, true, 0); }
  void onRequestError(RefObj::Ptr<HTTPRequest> request, const std::string&,
                      unsigned code) override {
    finish(request, false, code);
  }
  void onRequestProgress(RefObj::Ptr<HTTPRequest>, unsigned long, unsigned long) override {}

  void onCancelled(const std::vector<RefObj::Ptr<HTTPRequest>>& dropped) override {
    Utils::LockGuard<Utils::Mutex> lock(m_queryMutex);
    for (const auto& r : dropped) {
      query.erase(r.get());
      m_parked.erase(r.get());
    }
  }

private:
  // Held around each delivery; recursive, since a result callback may
  // destroy the builder (its shutdown closes the gate on the same thread).
  struct Gate {
    Utils::RecursiveMutex mutex;
    bool open VX_GUARDED_BY(mutex) = true;
  };
  struct Entry {
    RefObj::Ptr<HTTPRequest> hold; // keeps the key's address from being reused
    CB callbacks;
  };
  struct Parked {
    RefObj::Ptr<HTTPRequest> hold;
    boost::shared_ptr<string_entity> entity;
  };

  static void deliver(Gate& gate, const CB& callbacks,
                      const boost::shared_ptr<string_entity>& entity) {
    Utils::LockGuard<Utils::RecursiveMutex> lock(gate.mutex);
    if (!gate.open || !callbacks.onResult) return;
    try {
      callbacks.onResult(entity);
    } catch (const std::exception& e) {
      logCallbackFailure(e.what());
    }
  }

  void finish(const RefObj::Ptr<HTTPRequest>& request, bool success, unsigned code) {
    CB callbacks;
    boost::shared_ptr<string_entity> entity;
    // Taken while the builder surely lives (its destructor needs the query
    // lock last): the gate outlives the builder for this delivery.
    std::shared_ptr<Gate> gate;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_queryMutex);
      gate = m_gate;
      if (!handleCompleted(request.get())) return;
      entity = success ? successEntity(*request) : errorEntity(code);
      const auto it = query.find(request.get());
      if (it == query.end()) {
        m_parked[request.get()] = Parked{request, entity};
        return;
      }
      callbacks = std::move(it->second.callbacks);
      query.erase(it);
    }
    deliver(*gate, callbacks, entity);
  }

  static void logCallbackFailure(const char* what);

  Utils::Mutex m_queryMutex;
  std::map<HTTPRequest*, Entry> query VX_GUARDED_BY(m_queryMutex);
  std::map<HTTPRequest*, Parked> m_parked VX_GUARDED_BY(m_queryMutex);
  std::shared_ptr<Gate> m_gate;
};

template <class CB> void ResultBuilderGeneric<CB>::logCallbackFailure(const char* what) {
  logResultCallbackFailure(what);
}

} // namespace web
} // namespace tvrq
