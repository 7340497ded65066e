#pragma once

// Web addresses that the application's documents show in the desktop's
// browser (view.openInBrowser(url) for trusted documents).

#include <string>

namespace sciter {
class value;
namespace engine {

class EngineWindow;

// True for an absolute http or https address with a host, at most 2048
// bytes, without blanks or control characters.
bool isWebAddress(const std::string& url);

// Hands a web address to the desktop's opener: the program "xdg-open"
// found on PATH, started without a shell, with the address as its only
// argument and none of this process's descriptors, and not waited for (its
// end is collected by the GLib main loop). False, with nothing started,
// when the text is no web address or the opener cannot start.
bool openWebAddress(const std::string& url);

// __ui.openWebAddress for the window's document.
void installWebAddressNatives(value& ui, EngineWindow& window);

} // namespace engine
} // namespace sciter
