// The client's protocol floor against `openssl s_server -tls1_1`, under an
// OpenSSL configuration that allows TLS 1.0 and the lowest security level:
// the client refuses anything below TLS 1.2 whatever the configuration says.
// The configuration is read once per process, so the client runs in a child
// process (a death test that re-runs this test alone) that inherits it.

#include "SSL/SSLTestSupport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace SSLTest {
namespace {

class SSLClientFloor : public ClientTest {};

const char kPermissive[] = "openssl_conf = openssl_init\n"
                           "[openssl_init]\n"
                           "ssl_conf = ssl_sect\n"
                           "[ssl_sect]\n"
                           "system_default = system_default_sect\n"
                           "[system_default_sect]\n"
                           "MinProtocol = TLSv1\n"
                           "CipherString = DEFAULT@SECLEVEL=0\n";

// Sets a variable for the scope, then puts the old value back.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = getenv(name)) {
      m_had = true;
      m_old = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name, m_old.c_str(), 1);
    else
      unsetenv(m_name);
  }

private:
  const char* m_name;
  bool m_had = false;
  std::string m_old;
};

TEST_F(SSLClientFloor, RefusesTls11UnderAPermissiveConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir;
  const std::string conf = dir.file("openssl.cnf");
  std::ofstream(conf) << kPermissive;
  ScopedEnv env("OPENSSL_CONF", conf);
  testsupport::TestCA::Cert leaf = Pki::get().root->issue("floor", "localhost", {"DNS:localhost"});

  // The peer really speaks TLS 1.1 under this configuration: the library's
  // own client completes the handshake.
  {
    Server server;
    server.startWWW(leaf.certFile, leaf.keyFile, {"-tls1_1"});
    std::string out;
    testsupport::Process::run({"openssl", "s_client", "-brief", "-tls1_1", "-connect",
                               "127.0.0.1:" + std::to_string(server.port)},
                              &out, std::chrono::seconds(10));
    if (out.find("TLSv1.1") == std::string::npos)
      GTEST_SKIP() << "the system's OpenSSL does not complete a TLS 1.1 handshake even under a "
                      "permissive configuration: "
                   << out;
  }

  // Exit code 0: refused; 1: the handshake completed.
  EXPECT_EXIT(
      {
        Server server;
        server.startWWW(leaf.certFile, leaf.keyFile, {"-tls1_1"});
        connect(server.port, "localhost");
        const bool connected = waitConnected();
        release();
        server.process.stop();
        // No exit handlers: the fixture's loop thread still runs.
        _exit(connected ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");

  // The same server with TLS 1.2 is reached (in this process, whose
  // configuration is the default one).
  Server server12;
  server12.startWWW(leaf.certFile, leaf.keyFile, {"-tls1_2"});
  connect(server12.port, "localhost");
  EXPECT_TRUE(waitConnected()) << errorTexts();
}

} // namespace
} // namespace SSLTest
