#pragma once

// The engine's named factory of a window behaviour: makes one behaviour per
// document whose root carries the name, and keeps the registry of open
// windows told under that name. One static instance per behaviour class.

#include "UI/handlers/UIUtil.h"
#include "UI/windows/window_behavior_base.h"

template <class W>
class behavior_window_factory : public sciter::behavior_factory, private window_behavior_events {
public:
  explicit behavior_window_factory(const char* name) : sciter::behavior_factory(name) {}

  sciter::event_handler* create(HELEMENT) override {
    W* behaviour = new W;
    behaviour->setEventListener(this);
    return behaviour;
  }

private:
  void onAttached(GtkWidget* window) override {
    Util::Singleton<AppWindows>::instance().notifyWindowOpened(window, name());
  }
  void onDetached() override { Util::Singleton<AppWindows>::instance().notifyWindowClosed(name()); }
};
