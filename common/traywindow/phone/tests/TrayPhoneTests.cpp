// The soft phone in the application's own tray document over the real
// soft-phone handler: the personal number binds through the web API, and
// the tray's phone controller connects the handler's phone with it to the
// scripted soft-phone service, whose states reach the document.

#include "PhoneWindowFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using sciter::value;
using namespace traytest;
using namespace trayphone;

namespace {

// The application starts with nobody signed in: its personal number binds
// through the SDK's web services (the scripted web API answers the number),
// and the phone controller connects the handler's phone with that number and
// the installation's identifier to the preferences' soft-phone service. The
// document's subscribers see the states 2, 3 and 4, in that order, and the
// phone is ready. Disconnected, a fresh phone takes its place and connects
// again the same way.
TEST_F(TrayPhone, ThePersonalNumberBindsAndThePhoneConnectsWithIt) {
  phonetest::PhoneOnServer spp;
  ASSERT_TRUE(services()->start());
  RestTest::RestPeer& web = *services()->web;
  ASSERT_TRUE(web.command(R"({"cmd":"reset"})"));
  ASSERT_TRUE(web.configure(R"("redirect_did":"+15550100")"));

  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  ASSERT_TRUE(prefs.load());
  const std::string url = spp.info().url;
  prefs.setProperty(u"phone.url", value(std::u16string(url.begin(), url.end())));
  ASSERT_TRUE(start());

  ASSERT_TRUE(uitest::waitFor([&] {
    return script("numbers").find("+15550100") != std::string::npos;
  })) << script("numbers");
  EXPECT_EQ("+15550100", script("numbers"));
  value none, pn;
  SciterCall(m_tray->get_hwnd(), "view.app.personalNumber.getNumber", 0, &none, &pn);
  EXPECT_TRUE(pn.get_item("ready").get(false));
  const std::string guid = text(pn.get_item("guid"));
  ASSERT_FALSE(guid.empty());
  // The number and its binding are stored.
  EXPECT_EQ("+15550100", text(prefs.getProperty(u"personal_number.number")));
  EXPECT_EQ(guid, text(prefs.getProperty(u"personal_number.guid")));

  ASSERT_TRUE(uitest::waitFor([&] { return script("states") == "2,3,4"; }))
      << script("states") << "\n"
      << spp.server.log();
  EXPECT_EQ(4, eval(u"view.app.phone.softPhoneState").get(-1));
  value ready;
  SciterCall(m_tray->get_hwnd(), "view.app.phone.isPhoneReady", 0, &none, &ready);
  EXPECT_TRUE(ready.get(false));
  // The service was greeted with the installation's identifier and the
  // bound number registered.
  const std::string hello = spp.server.waitEvent("\"tag\":\"hello\"");
  EXPECT_NE(std::string::npos, hello.find("\"app\":\"" + guid + "\"")) << hello;
  const std::string registered = spp.server.waitEvent("\"tag\":\"register\"");
  EXPECT_NE(std::string::npos, registered.find("\"phone\":\"15550100\"")) << registered;

  // The controller lets the phone go: the handler puts a fresh, unconnected
  // phone in place; connecting again takes the fresh phone through 2, 3 and
  // 4 to ready, on a session of its own.
  const size_t mark = spp.server.eventCount();
  SciterCall(m_tray->get_hwnd(), "view.app.phone.disconnect", 0, &none, &ready);
  EXPECT_EQ(0, eval(u"view.app.phone.softPhoneState").get(-1));
  SciterCall(m_tray->get_hwnd(), "view.app.phone.isPhoneReady", 0, &none, &ready);
  EXPECT_FALSE(ready.get(true));
  SciterCall(m_tray->get_hwnd(), "view.app.phone.connect", 0, &none, &ready);
  ASSERT_TRUE(uitest::waitFor([&] { return script("states") == "2,3,4,2,3,4"; }))
      << script("states") << "\n"
      << spp.server.log();
  SciterCall(m_tray->get_hwnd(), "view.app.phone.isPhoneReady", 0, &none, &ready);
  EXPECT_TRUE(ready.get(false));
  const std::string again =
      spp.server.waitEvent("\"tag\":\"hello\"", std::chrono::seconds(10), mark);
  EXPECT_NE(std::string::npos, again.find("\"sid\":\"2\"")) << again;
}

} // namespace
