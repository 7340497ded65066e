#pragma once

// The team chat's world for the tray programs' suites: the chat thread and
// the chat mixer's dispatcher as the program's start makes them, the
// scripted chat server over TLS on a test certificate authority (the
// preferences "presence.server.*" pointing at it, the test's own Home), and
// other users of it as protocol clients on a loop of the test. Made in a
// suite's SetUp after the GTK fixture, torn down after the tray window went.

#include "ChatMixer.h"
#include "ChatPeers.h"
#include "Team/TeamClientThread.h"
#include "ThreadDispatcher.h"
#include "UIValue/Value.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "support/DPServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <glib.h>

#include <memory>
#include <string>

namespace traytest {

class TrayChatServer {
public:
  // Starts the chat thread and the server; false when the server did not.
  bool start() {
    Team::TeamClientThread::release();
    Team::TeamClientThread::setName("TEAM");
    Team::TeamClientThread::instance()->start();
    Team::TeamClientThread::instance()->wait4Run();
    ChatMixer::instance()->setDispatcher(ThreadDispatcher::instance()->dispatcher());
    homeEnv.reset(new testsupport::ScopedEnv("Home", home.path().c_str()));
    root.reset(new testsupport::TestCA(pki.file("root"), "Tray Presence Root"));
    cert = root->issue("chat", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    caEnv.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", root->certFile().c_str()));
    server.reset(
        new testsupport::DPServer(std::string(VX_UI_DIR) + "/../tests/peers/ucp/ucp-server.js"));
    server->start({"--tls-cert", cert.chainFile, "--tls-key", cert.keyFile});
    AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
    if (prefs.getProperty(u"presence").is_undefined())
      prefs.setProperty(u"presence", sciter::value::make_map());
    if (prefs.getProperty(u"presence.server").is_undefined())
      prefs.setProperty(u"presence.server", sciter::value::make_map());
    prefs.setProperty(u"presence.server.host", sciter::value(u"localhost"));
    prefs.setProperty(u"presence.server.port", sciter::value(static_cast<int>(server->port())));
    prefs.setProperty(u"presence.server.ssl_domain", sciter::value(u""));
    prefs.setProperty(u"presence.server.allow_plain", sciter::value(false));
    peerLoop.start();
    peerLoop.wait4Run();
    return server->port() != 0;
  }
  // After the tray window (and its presence handler with its client) went.
  void stop() {
    peers.clear();
    peerLoop.stop(true);
    ChatMixer::instance()->setDispatcher(nullptr);
    while (g_main_context_iteration(nullptr, 0)) {
    }
    Team::TeamClientThread::instance()->stop(true);
    Team::TeamClientThread::release();
    server.reset();
    caEnv.reset();
    homeEnv.reset();
  }

  testsupport::TempDir home, pki;
  std::unique_ptr<testsupport::ScopedEnv> homeEnv, caEnv;
  std::unique_ptr<testsupport::TestCA> root;
  testsupport::TestCA::Cert cert;
  std::unique_ptr<testsupport::DPServer> server;
  // Other users, as protocol clients signing in over plain TCP.
  ASIO::Processor peerLoop{"tray-peers"};
  ucctest::ChatPeers peers{peerLoop,
                           [this](uint64_t) { return ucctest::plainLogin(server->port()); }};
};

} // namespace traytest
