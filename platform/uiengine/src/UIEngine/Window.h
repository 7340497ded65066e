#pragma once

// The engine kit over the engine's calls: the process's UTF-16 argument
// vector, the default resource loading of a host, and a reference-counted
// window object that creates an engine window, answers its resource requests
// and receives its script calls and events.

#include "UIEngine/Behavior.h"
#include "UIEngine/Engine.h"

#include <atomic>
#include <string>
#include <vector>

namespace aux {

// Reference counted; deletes itself when the last reference goes.
class asset {
public:
  virtual ~asset() = default;
  long add_ref() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  long release() {
    long left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

private:
  std::atomic<long> m_refs{0};
};

} // namespace aux

namespace sciter {

namespace application {
// The program's arguments as UTF-16, the program path first.
std::vector<std::u16string>& argv();
} // namespace application

// Loads what the embedded UI archive holds: "res:" requests are discarded;
// "this://app/PATH" is answered with the archive item PATH (a further "//"
// after the prefix skipped), or discarded when there is none; anything else
// is left to the engine.
unsigned default_load_data(SCN_LOAD_DATA* request);

template <class T> class host {
public:
  virtual ~host() = default;
  virtual unsigned on_load_data(SCN_LOAD_DATA* request) { return default_load_data(request); }

protected:
  void setup_callback(GtkWidget* hwnd) { SciterSetCallback(hwnd, &host::callback, this); }

private:
  static unsigned callback(SCN_LOAD_DATA* request, void* param) {
    return static_cast<host*>(param)->on_load_data(request);
  }
};

// An engine window owned by its object: the engine holds one reference
// until it has destroyed the window. The object is the window's host and its
// window-level event handler.
class window : public aux::asset, public host<window>, public event_handler {
public:
  explicit window(unsigned flags, const UIRect* frame = nullptr);
  ~window() override;

  GtkWidget* get_hwnd() const { return m_hwnd; }
  bool load_file(const char16_t* url) { return m_hwnd && SciterLoadFile(m_hwnd, url); }
  void destroy() {
    if (m_hwnd) SciterDestroyWindow(m_hwnd);
  }
  // The window going away (he null): drops the engine's reference.
  void detached(HELEMENT he) override;

private:
  GtkWidget* m_hwnd = nullptr;
};

} // namespace sciter
