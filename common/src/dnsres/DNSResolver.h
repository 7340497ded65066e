#pragma once

// SRV look-ups that never block the caller: each query runs on a look-up
// thread of its own (kept a while afterwards for later look-ups) through the
// reentrant system resolver, and reports every answer record, an error or its
// end through the virtual callbacks below.

#include "Exception/RefObj.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

struct __res_state;

class DNSResolver {
public:
  struct Record {
    uint32_t priority = 0;
    uint32_t weight = 0;
    std::string value; // target host name, expanded
    uint32_t port = 0;
  };

  // Only SRV is ever asked for; the argument is kept for callers.
  enum RecordType { SRV = 33 };

  DNSResolver();
  DNSResolver(const DNSResolver&) = delete;
  DNSResolver& operator=(const DNSResolver&) = delete;

  // Throws Exception while a task is still attached (call reset first).
  void resolve(const std::string& name, RecordType type = SRV);
  // Detaches the running task, which then ends without reporting, and empties
  // the records. The resolver may resolve again afterwards.
  void reset();

  // Called on the look-up thread with the task's lock held.
  virtual void onError(const std::string& message);
  virtual void onRecord(const Record& record);
  virtual void onFinished(bool ok);
  virtual ~DNSResolver();

  // Ascending priority, then ascending weight, arrival order among equals.
  const std::list<Record>& records() const { return m_records; }

  class ASyncTask;

protected:
  // Called on the look-up thread after the resolver state is initialised and
  // before the query; the state's server list may be changed here.
  virtual void prepareState(struct __res_state& state);

private:
  std::list<Record> m_records;
  RefObj::Ptr<ASyncTask> m_task;
};
