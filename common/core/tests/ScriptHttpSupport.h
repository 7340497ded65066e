#pragma once

// What the script HTTP suites share: the I/O loop of the requests, the GLib
// loop of the test's thread (the application's GTK main thread), script
// callbacks that record what they were called with, and parameter objects.

#include "UI/http/HTTPRequest.h"

#include "ASIO/Processor.h"
#include "HTTPLoader/LoaderSupport.h"
#include "MainLoopWait.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"
#include "support/Wait.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ScriptHttp {

using sciter::value;

inline std::string dump(const value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

// What a request's callbacks were called with, in order.
struct Calls {
  std::vector<std::string> events;
  std::vector<value> successData;
  std::vector<uint64_t> progress;
  std::vector<uint64_t> uploaded;
  int finals = 0;
  bool offMainThread = false;
  value progressAnswer; // what "progress" returns (undefined: nothing)
};

inline unsigned num(const value& v) {
  return v.is_float() ? static_cast<unsigned>(v.get(0.0)) : static_cast<unsigned>(v.get(0));
}

// A parameter object; pairs of key and value added to a map.
inline value object(std::initializer_list<std::pair<const char*, value>> entries) {
  value o = value::make_map();
  for (const auto& e : entries)
    o.set_item(e.first, e.second);
  return o;
}

inline value str(const std::string& s) {
  return value(aux::utf2w(s.c_str()));
}

// Adds success, error, progress and uploadProgress functions that record.
inline std::shared_ptr<Calls> withCallbacks(value& o, bool progress = false, bool upload = false) {
  auto calls = std::make_shared<Calls>();
  const std::thread::id main = std::this_thread::get_id();
  std::weak_ptr<Calls> w = calls;
  o.set_item("success", value::make_function([w, main](unsigned argc, const value* argv) {
               auto c = w.lock();
               if (!c) return value();
               if (std::this_thread::get_id() != main) c->offMainThread = true;
               c->events.push_back("success " + (argc > 0 ? dump(argv[0]) : "-") + " " +
                                   (argc > 1 ? dump(argv[1]) : "-"));
               if (argc > 0) c->successData.push_back(argv[0]);
               ++c->finals;
               return value();
             }));
  o.set_item("error", value::make_function([w, main](unsigned argc, const value* argv) {
               auto c = w.lock();
               if (!c) return value();
               if (std::this_thread::get_id() != main) c->offMainThread = true;
               c->events.push_back(std::string("error ") +
                                   (argc > 0 && argv[0].is_symbol() ? "#" : "") +
                                   (argc > 0 ? json::to_string(argv[0]) : "-") + " " +
                                   (argc > 1 ? dump(argv[1]) : "-"));
               ++c->finals;
               return value();
             }));
  if (progress)
    o.set_item("progress", value::make_function([w](unsigned argc, const value* argv) {
                 auto c = w.lock();
                 if (!c) return value();
                 if (argc > 0) c->progress.push_back(num(argv[0]));
                 return c->progressAnswer;
               }));
  if (upload)
    o.set_item("uploadProgress", value::make_function([w](unsigned argc, const value* argv) {
                 auto c = w.lock();
                 if (c && argc > 0) c->uploaded.push_back(num(argv[0]));
                 return value();
               }));
  return calls;
}

// Runs the GLib loop of this thread until pred, which reads what the
// script callbacks posted to the loop change, holds (or 30 s pass).
inline bool pumpUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return testsupport::runMainLoopUntil(pred, limit);
}

// Runs what is queued for the main loop now, and what the loop posts next.
inline void drain() {
  for (int i = 0; i < 3; ++i)
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// A container over its own I/O loop, and the scripted peer.
class ScriptHttpTest : public ::testing::Test {
protected:
  ScriptHttpTest() : loop("VXScriptHttp") {}
  void SetUp() override {
    loop.start();
    loop.wait4Run();
    io = boost::shared_ptr<boost::asio::io_context>(&loop.ioService(),
                                                    [](boost::asio::io_context*) {});
    container.reset(new common::HTTPRequestContainer(io));
  }
  void TearDown() override {
    container.reset();
    drain();
    loop.stop(true);
    common::HTTPRequest::setProxy("");
  }
  // Starts one request; its calls.
  std::shared_ptr<Calls> run(value o, bool progress = false, bool upload = false) {
    auto c = withCallbacks(o, progress, upload);
    container->request(o);
    return c;
  }
  bool finished(const std::shared_ptr<Calls>& c, int n = 1) {
    return pumpUntil([&] { return c->finals >= n; });
  }

  ASIO::Processor loop;
  boost::shared_ptr<boost::asio::io_context> io;
  std::unique_ptr<common::HTTPRequestContainer> container;
  HTTPLoaderTest::ScriptedPeer peer;
};

} // namespace ScriptHttp
