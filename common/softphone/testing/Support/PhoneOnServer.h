#pragma once

// The scripted soft-phone service (tests/peers/spp/spp-server.js) and a phone
// on it, set up as the soft-phone handler sets one up: the chat mixer's
// soft-phone client, with the mixer as its look-up listener. For the suites
// that need SMS conversations or number look-ups over a real connection; a
// plain class, so that fixtures of any kind can hold one.

#include "ChatMixer.h"
#include "softphone/Phone.h"
#include "support/DPServer.h"

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace phonetest {

class PhoneOnServer {
public:
  // Starts the service with these options (throws when it does not come up).
  explicit PhoneOnServer(const std::vector<std::string>& args = {"--io-timeout", "30", "--wait",
                                                                 "60"})
      : server(std::string(VX_SOURCE_DIR) + "/tests/peers/spp/spp-server.js") {
    server.start(args);
  }
  ~PhoneOnServer() { drop(); }
  PhoneOnServer(const PhoneOnServer&) = delete;
  PhoneOnServer& operator=(const PhoneOnServer&) = delete;

  // What the phone is connected with: this service, the user's own number.
  SPC::ConnectInfo info(const std::string& myName = std::string()) const {
    SPC::ConnectInfo i;
    i.url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/spp";
    i.app = "desk-app";
    i.phone = "+1 (555) 123-4567";
    i.myName = myName;
    i.subscriptionId = "sub1";
    i.subscriptionToken = "tok1";
    return i;
  }

  // Makes the phone on `io`, hands it to the mixer and connects it (on the
  // caller's thread, the application's main thread). The listener, when
  // given, hears the phone's notifications until drop().
  softphone::Phone* connect(ChatMixer* mixer, boost::asio::io_context& io,
                            const std::string& myName = std::string(),
                            softphone::PhoneNotificationsListener* listener = nullptr) {
    drop();
    m_mixer = mixer;
    m_listener = listener;
    phone = new softphone::Phone(io);
    if (listener) phone->add(listener);
    mixer->replaceSoftPhoneClient(phone, true);
    phone->lookupListener = mixer;
    phone->init();
    phone->connect(info(myName), false);
    return phone;
  }

  // The mixer lets the phone go: disconnected, destroyed and deleted.
  void drop() {
    if (!phone) return;
    phone->lookupListener = nullptr;
    if (m_listener) phone->remove(m_listener);
    m_mixer->replaceSoftPhoneClient(nullptr, true);
    phone = nullptr;
    m_listener = nullptr;
  }

  testsupport::DPServer server;
  softphone::Phone* phone = nullptr; // the mixer's until drop()

private:
  ChatMixer* m_mixer = nullptr;
  softphone::PhoneNotificationsListener* m_listener = nullptr;
};

} // namespace phonetest
