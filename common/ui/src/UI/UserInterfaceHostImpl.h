#pragma once

// The one implementation of IUserInterfaceHost, over the object that owns the
// window (which answers hostWindow()) and the traits naming the script
// functions. The send-event functions are looked up in the window's scripts
// at the first event and kept once found; an event counts as delivered only
// when the script answers a boolean true.

#include "UI/IUserInterfaceHost.h"

#include <string>

namespace uihost {

// The key of the event name in every event's data.
const sciter::value& eventIdKey();
// Evaluates a dotted name in the window's scripts into `cache` while the
// cache is undefined; any failure leaves it undefined.
void lookUp(GtkWidget* window, const char16_t* expression, sciter::value& cache);
// Invokes `function` with (name, a copy of data with eventId = name); logs a
// warning unless it answers a boolean true.
void sendEvent(const sciter::value& function, const std::u16string& name,
               const sciter::value& data);
// Calls a script function by name; a script error is logged, the result
// then undefined.
sciter::value call(GtkWidget* window, const char* function, unsigned argc,
                   const sciter::value* argv);
// Calls a script function by name and discards whatever happens.
void callQuietly(GtkWidget* window, const char* function, const sciter::value& argument);

} // namespace uihost

template <class Owner, class Traits> class UserInterfaceHostImpl : public IUserInterfaceHost {
public:
  ~UserInterfaceHostImpl() override {
    m_sendEvent.clear();
    m_sendEventSync.clear();
  }

  GtkWidget* GetWindow() override { return static_cast<Owner*>(this)->hostWindow(); }

  void Initialize(const sciter::value& params) override {
    uihost::callQuietly(GetWindow(), Traits::initialize, params);
  }

  void SendEvent(const std::u16string& name, const sciter::value& data) override {
    uihost::lookUp(GetWindow(), Traits::sendEvent, m_sendEvent);
    SendEventBase(m_sendEvent, name, data);
  }

  void SendEventSync(const std::u16string& name, const sciter::value& data) override {
    uihost::lookUp(GetWindow(), Traits::sendEventSync, m_sendEventSync);
    SendEventBase(m_sendEventSync, name, data);
  }

  sciter::value call(const char* function) override {
    return uihost::call(GetWindow(), function, 0, nullptr);
  }

  sciter::value call(const char* function, const sciter::value& argument) override {
    sciter::value copy = argument;
    return uihost::call(GetWindow(), function, 1, &copy);
  }

  void SendEventBase(sciter::value& function, const std::u16string& name,
                     const sciter::value& data) {
    uihost::sendEvent(function, name, data);
  }

private:
  sciter::value m_sendEvent;
  sciter::value m_sendEventSync;
};
