// The authentication plug-ins in real loads: Basic against nginx's
// auth_basic, NTLMv2 against the scripted peer that checks the response with
// a known password, Bearer in the header, and the automatic choice.

#include "HTTPLoader/LoaderSupport.h"

#include "Auth/AutoHTTP.h"
#include "Auth/BaseHTTP.h"
#include "Auth/NTLM.h"
#include "support/Nginx.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace HTTPLoaderTest {
namespace {

using ASIO::BaseHTTPLoader;

// Gives each test its own nginx with a password-protected directory, and a scripted peer for the
// schemes tested without nginx.
class AuthLoad : public LoaderTest {
protected:
  void SetUp() override {
    LoaderTest::SetUp();
    nginx.reset(new testsupport::Nginx(dir.path()));
    const std::string pw = dir.path() + "/htpasswd";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // nginx starts.
    std::ofstream(pw) << "bob:{PLAIN}hunter2\n";
    // Readable by others too, as nginx workers may run under a different user from the test.
    chmod(pw.c_str(), 0644);
    testsupport::Nginx::Options o;
    o.serverDirectives =
        "    location /private/ { auth_basic \"area\"; auth_basic_user_file " + pw + "; }\n";
    nginx->writeDoc("private/secret.txt", "secret content");
    nginx->start(o);
  }
  void TearDown() override {
    // Stops using the server before the base class takes down its own part of the fixture.
    nginx.reset();
    LoaderTest::TearDown();
  }
  // Runs one load to its end with a new loader, so the right and wrong password cases in a test
  // share no loader state.
  Outcome load(const std::string& url, ASIO::HTTPLoader::Plugin* plugin) {
    TestLoader* l = new TestLoader(ctx(), plugin);
    l->setURL(url);
    return finish(loop, l);
  }
  std::string secretURL() const {
    return "http://127.0.0.1:" + std::to_string(nginx->port()) + "/private/secret.txt";
  }

  // Declared before nginx and so destroyed after it: the server's directory outlives the server
  // object.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::Nginx> nginx;
  ScriptedPeer peer;
};

TEST_F(AuthLoad, BasicAgainstNginx) {
  Outcome ok = load(secretURL(), new Auth::BaseHTTP("bob", "hunter2"));
  EXPECT_EQ(ok.state, BaseHTTPLoader::Completed) << ok.errorText;
  EXPECT_EQ(ok.body, "secret content");
  // A wrong password must end as a failed load with the 401 kept in status and named in the error
  // text.
  Outcome wrong = load(secretURL(), new Auth::BaseHTTP("bob", "wrong"));
  EXPECT_EQ(wrong.state, BaseHTTPLoader::Failed);
  EXPECT_EQ(wrong.status, 401u);
  EXPECT_NE(wrong.errorText.find("Bad HTTP response status 401"), std::string::npos);
}

TEST_F(AuthLoad, AutomaticChoosesBasicAgainstNginx) {
  Outcome o = load(secretURL(), new Auth::AutoHTTP("bob", "hunter2"));
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed) << o.errorText;
  EXPECT_EQ(o.body, "secret content");
}

TEST_F(AuthLoad, BearerInTheHeader) {
  Outcome o = load(peer.url("/echo-auth"), new Auth::BearerHTTP("tok-123"));
  // The peer returns the received header as the body, so this compares what was really sent.
  EXPECT_EQ(o.body, "authorization=Bearer tok-123");
}

TEST_F(AuthLoad, NtlmV2Handshake) {
  Outcome o = load(peer.url("/ntlm"), new Auth::NTLM4HTTPLoader("alice", "Secret#1"));
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed) << o.errorText;
  EXPECT_EQ(o.body, "authenticated");
  // The peer checks the NTLMv2 response, so a well-formed message computed from another password
  // must still end in 401.
  Outcome wrong = load(peer.url("/ntlm"), new Auth::NTLM4HTTPLoader("alice", "wrong"));
  EXPECT_EQ(wrong.state, BaseHTTPLoader::Failed);
  EXPECT_EQ(wrong.status, 401u);
}

TEST_F(AuthLoad, AutomaticChoosesNtlm) {
  Outcome o = load(peer.url("/ntlm"), new Auth::AutoHTTP("alice", "Secret#1"));
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed) << o.errorText;
  EXPECT_EQ(o.body, "authenticated");
}

TEST_F(AuthLoad, NtlmChallengeWithoutTargetInfoIsRefused) {
  Outcome o = load(peer.url("/ntlm-no-target"), new Auth::NTLM4HTTPLoader("alice", "Secret#1"));
  EXPECT_EQ(o.state, BaseHTTPLoader::Failed);
  // The failure has to come from the plug-in's own refusal, not just from a 401, hence the check
  // of the text.
  EXPECT_NE(o.errorText.find("NTLMv2 not possible"), std::string::npos) << o.errorText;
}

} // namespace
} // namespace HTTPLoaderTest
