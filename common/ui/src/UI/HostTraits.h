#pragma once

// The script names a host calls: the meeting window's documents define the
// UQ namespace, the tray window's document its application object view.app.

struct HostWindowTraits {
  static constexpr const char* initialize = "UQ.Initialize";
  static constexpr const char16_t* sendEvent = u"UQ.sendEvent";
  static constexpr const char16_t* sendEventSync = u"UQ.sendEventSync";
};

struct TrayWindowTraits {
  static constexpr const char* initialize = "view.app.initialize";
  static constexpr const char16_t* sendEvent = u"view.app.sendEvent";
  static constexpr const char16_t* sendEventSync = u"view.app.sendEventSync";
};
