#pragma once

// Static-object manager: singletons registered by static initialisers are
// created at initAll() in ascending init priority and destroyed at
// releaseAll() in descending release priority.

#include <boost/function.hpp>

#include <list>

namespace Utils {

class SOM {
public:
  class Handler {
  public:
    Handler(unsigned initPriority, unsigned releasePriority)
        : m_uInitPriority(initPriority), m_uReleasePriority(releasePriority) {}
    virtual ~Handler() = default;
    virtual void iniObject() = 0;
    virtual void releaseObject() = 0;

    unsigned initPriority() const { return m_uInitPriority; }
    unsigned releasePriority() const { return m_uReleasePriority; }

  private:
    unsigned m_uInitPriority;
    unsigned m_uReleasePriority;
  };

  // A manager of its own (the process-wide one comes from instance()).
  SOM() = default;
  // Deletes the handlers it still holds without releasing their objects.
  virtual ~SOM();
  SOM(const SOM&) = delete;
  SOM& operator=(const SOM&) = delete;

  // The process-wide manager, created on first use (static initialisation).
  static SOM* instance();

  // Takes ownership. Before the first handler of greater init priority.
  void addInitHandler(Handler* h);
  // Before the first handler of smaller release priority.
  void addReleaseHandler(Handler* h);
  // Registers fn as an init-only handler; returns true (for static bools).
  bool addStaticConstructor(const boost::function<void()>& fn, int priority);

  // Initialises the handlers registered since the last call.
  void initAll();
  // Releases and deletes every initialised handler.
  void releaseAll();

  const std::list<Handler*>& initList() const { return m_initList; }
  const std::list<Handler*>& releaseList() const { return m_releaseList; }

private:
  std::list<Handler*> m_initList;
  std::list<Handler*> m_releaseList;
};

class FunctionSOMHandler : public SOM::Handler {
public:
  FunctionSOMHandler(const boost::function<void()>& init, unsigned initPriority,
                     unsigned releasePriority)
      : Handler(initPriority, releasePriority), m_init(init) {}
  FunctionSOMHandler(const boost::function<void()>& init, const boost::function<void()>& release,
                     unsigned initPriority, unsigned releasePriority)
      : Handler(initPriority, releasePriority), m_init(init), m_release(release) {}

  void iniObject() override {
    if (m_init) m_init();
  }
  void releaseObject() override {
    if (m_release) m_release();
  }

private:
  boost::function<void()> m_init;
  boost::function<void()> m_release;
};

// Creates a default-constructed T in *slot and deletes it at release.
template <class T> class StdSOMHandler : public SOM::Handler {
public:
  StdSOMHandler(T** slot, unsigned initPriority, unsigned releasePriority)
      : Handler(initPriority, releasePriority), m_slot(slot) {}

  void iniObject() override { *m_slot = new T(); }
  void releaseObject() override {
    delete *m_slot;
    *m_slot = nullptr;
  }

private:
  T** m_slot;
};

// First handler of the process-wide manager: at initAll it makes a
// process-wide shared pointer own the manager, which is then deleted at exit.
class SOMSelfHandler : public SOM::Handler {
public:
  explicit SOMSelfHandler(SOM* som) : Handler(0, 0), m_som(som) {}
  void iniObject() override;
  void releaseObject() override {}

private:
  SOM* m_som;
};

} // namespace Utils
