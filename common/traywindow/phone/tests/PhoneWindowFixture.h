#pragma once

// The application's own tray document over the real soft-phone handler,
// the SDK's web services on the scripted web API and the scripted
// soft-phone service: the tray phone suites' fixture, and the windows the
// tray opens for the phone (found by title, their scripts evaluated, their
// boxes, pixels and clicks through the X server, each written as a PNG into
// VX_SCREENSHOT_DIR when set).

#include "CoreIOThread.h"
#include "ScreenGrab.h"
#include "Support/PhoneOnServer.h"
#include "TrayFixture.h"

#include "ASIO/Processor.h"
#include "Mootline/Deployment.h"
#include "RestSupport.h"
#include "SDK/SdkAPI.h"
#include "Util/Singleton.h"
#include "preferences.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace trayphone {

using sciter::value;
using namespace traytest;

// A tray or window script's value by a path from its global object
// ("view.app.phone.history.items.0.status"; "name()" calls): the probe
// the suites add to each document they look at.
inline const char* const kProbe = R"(<script>
var T = {
  at: function (path) {
    var parts = String(path).split('.'), o = (function () { return this; })();
    for (var i = 0; i < parts.length && o !== undefined && o !== null; ++i) {
      var p = parts[i], call = /\(\)$/.test(p);
      if (call) p = p.substring(0, p.length - 2);
      o = call ? o[p]() : o[p];
    }
    return o;
  },
  get: function (path) { var v = T.at(path); return v === undefined ? 'undefined' : JSON.stringify(v); },
  set: function (path, json) {
    var k = String(path).lastIndexOf('.');
    T.at(path.substring(0, k))[path.substring(k + 1)] = JSON.parse(json);
    return true;
  },
  call: function (path, json) {
    var k = String(path).lastIndexOf('.');
    var o = T.at(path.substring(0, k));
    var v = o[path.substring(k + 1)].apply(o, JSON.parse(json || '[]'));
    return v === undefined ? 'undefined' : JSON.stringify(v);
  },
  seen: {},
  watch: function (name) {
    view.app.subscribe(name, function () { T.seen[name] = (T.seen[name] || 0) + 1; });
    return true;
  },
  fns: { yes: function () { return true; }, no: function () { return false; } },
  spied: [],
  spy: function (path) {
    var k = String(path).lastIndexOf('.'), o = T.at(path.substring(0, k)), n = path.substring(k + 1);
    var f = o[n];
    o[n] = function () {
      // Plain values as they are; of an object its "status", if any.
      T.spied.push(Array.prototype.slice.call(arguments).map(function (a) {
        return a !== null && typeof a === 'object' ? (a.status === undefined ? '{}' : a.status) : a;
      }));
      return f.apply(o, arguments);
    };
    return true;
  },
  focused: function (a) { var e = document.activeElement; return e ? e.getAttribute(a) : null; },
  style: function (s, p) { var e = document.querySelector(s); return e ? e.getStyle(p) : null; },
  setFn: function (path, name) {
    var k = String(path).lastIndexOf('.');
    T.at(path.substring(0, k))[path.substring(k + 1)] = T.fns[name];
    return true;
  },
  text: function (s) { var e = document.querySelector(s); return e ? e.textContent : null; },
  attr: function (s, a) { var e = document.querySelector(s); return e ? e.getAttribute(a) : null; },
  box: function (s) { var e = document.querySelector(s); return e ? e.box() : []; }
};
</script>)";

// What the application's subscribers see of the phone's states and of the
// personal number, recorded in the tray document.
inline const char* const kPhoneWatch = R"(<script>
var W = { states: [], numbers: [] };
view.app.subscribe('phone.state_changed', function (d) { W.states.push(d.newState); });
view.app.subscribe('personal_number.changed', function (d) {
  W.numbers.push(d.ready ? d.number : '-');
});
function states() { return W.states.join(','); }
function numbers() { return W.numbers.join(','); }
</script>)";

// The SDK's web services start once per process: the scripted web API, a
// deployment naming it and its client (the configuration server a loopback
// port nobody answers), and the services on a loop of their own, from the
// first case that asks until the program ends.
class WebServices : public ::testing::Environment {
public:
  bool start() {
    if (m_started) return true;
    web = &RestTest::RestPeer::shared();
    m_deployment = m_conf.file("deployment.json");
    std::ofstream(m_deployment) << R"({"web_api":")" << web->baseUrl() << R"(","client_app_id":")"
                                << RestTest::ClientId << R"(","client_secret":")"
                                << RestTest::ClientSecret
                                << R"(","config_server":"https://127.0.0.1:9"})";
    m_env.reset(new testsupport::ScopedEnv("VX_DEPLOYMENT", m_deployment.c_str()));
    os::reload_deployment();
    m_loop.start();
    m_loop.wait4Run();
    m_looping = true;
    m_sdk = SdkAPI::instance()->init(&m_loop.ioService(), nullptr);
    m_started = m_sdk && SdkAPI::instance()->services() != nullptr;
    return m_started;
  }
  void TearDown() override {
    if (m_sdk) SdkAPI::instance()->shutdown();
    if (m_looping) m_loop.stop(true);
    m_sdk = m_looping = false;
  }
  RestTest::RestPeer* web = nullptr; // started by the first start()

private:
  bool m_started = false, m_sdk = false, m_looping = false;
  testsupport::TempDir m_conf;
  std::string m_deployment;
  std::unique_ptr<testsupport::ScopedEnv> m_env;
  ASIO::Processor m_loop{"tray-sdk"};
};
// Registered with the test program once, by the first suite that asks.
inline WebServices* services() {
  static WebServices* const s =
      static_cast<WebServices*>(::testing::AddGlobalTestEnvironment(new WebServices));
  return s;
}

class TrayPhone : public TrayWindowHostDocument {
protected:
  std::string trayDocument() const override {
    std::string doc = TrayWindowHostDocument::trayDocument();
    doc.insert(doc.find("</head>"), kPhoneWatch);
    doc.insert(doc.find("</head>"), kProbe);
    return doc;
  }
  void SetUp() override {
    TrayWindowHostDocument::SetUp();
    if (IsSkipped()) return;
    // The phone's connection runs on the core's loop, as in the program.
    io.reset(new coretest::CoreIOThread);
  }
  void TearDown() override {
    // The window and its handler go first; the phone's goodbye then runs out
    // on the core's loop.
    closeTray();
    io.reset();
    TrayWindowHostDocument::TearDown();
  }

  std::unique_ptr<coretest::CoreIOThread> io;
};

// A top-level window of the tray's whose title begins with `title`, shown
// and drawn; null when none.
GtkWidget* windowTitled(const std::string& title);
// The window's script function (a dotted name) called with the arguments;
// its answer as text (JSON for objects).
std::string callIn(GtkWidget* window, const char* fn, const std::vector<value>& args = {});
// A document of the source tree with the probe.
std::string probed(const std::string& path);
// The phone panel's document (probed) and its scripts, for the windows the
// suites open.
void addPanelDocuments();
// The box [x, y, w, h] of the element the selector names (empty: none).
std::vector<int> boxIn(GtkWidget* window, const std::string& selector);
// Clicks the middle of the element through the X server's test pointer.
bool clickIn(GtkWidget* window, const std::string& selector);
// The share of the box's pixels (0..1) within `tolerance` of the colour.
double colourShare(GtkWidget* window, const std::vector<int>& box, uint32_t rgb,
                   int tolerance = 24);
// Waits until the element's box shows mostly that colour.
bool showsColour(GtkWidget* window, const std::string& selector, uint32_t rgb);
// The window's picture as a PNG named `name` in VX_SCREENSHOT_DIR (or the
// temporary folder given); the path written, empty when it failed.
std::string writeShot(GtkWidget* window, const std::string& name, const std::string& fallbackDir);
// The element's box lies inside the window's client area.
bool insideWindow(GtkWidget* window, const std::vector<int>& box);

// The soft phone of the tray on the scripted service, connected and ready:
// the phone service of the server on (with its seed when asked), the
// personal number bound through the web API.
class PhoneWindows : public TrayPhone {
protected:
  // Starts the tray and waits until the phone is ready (state 4).
  void startPhone(bool seed = false, const std::string& customizations = "");
  // The service's first event after `mark` holding `needle`, waited for
  // with the GLib loop running (the phone's notifications need it); empty
  // when none came.
  std::string heard(const std::string& needle, size_t mark);
  // A line of the scripted service (its answer).
  std::string service(const std::string& json) { return spp->server.command(json); }
  // The tray's value at a path (JSON), a property set to a JSON value, a
  // function at a path called with JSON arguments (its answer as JSON).
  std::string get(const std::string& path);
  void set(const std::string& path, const std::string& json);
  std::string call(const std::string& path, const std::string& jsonArgs = "[]");
  // A window's value at a path.
  std::string getIn(GtkWidget* w, const std::string& path);
  // A window's text of the element the selector names.
  std::string textIn(GtkWidget* w, const std::string& selector);
  // Waits for a window of that title.
  GtkWidget* waitWindow(const std::string& title);
  bool waitGone(const std::string& title);
  // The window resized (its client area) and laid out again.
  void resize(GtkWidget* w, int width, int height);
  void TearDown() override;

  std::unique_ptr<phonetest::PhoneOnServer> spp;
};

} // namespace trayphone
