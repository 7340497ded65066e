#include "support/TestCA.h"

#include "support/Process.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

void writeText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // A full disk shows only when the buffer is written out.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file);
}

std::string readText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void makeDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + dir);
}

} // namespace

std::string TestCA::openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  int rc = Process::run(argv, &output);
  if (rc != 0) {
    std::string cmd;
    for (const std::string& a : argv)
      cmd += a + " ";
    throw std::runtime_error("openssl failed (" + std::to_string(rc) + "): " + cmd + "\n" + output);
  }
  return output;
}

void TestCA::concat(const std::vector<std::string>& files, const std::string& target) {
  std::string all;
  for (const std::string& f : files)
    all += readText(f);
  writeText(target, all);
}

std::string TestCA::sha1Fingerprint(const std::string& certFile) {
  // "SHA1 Fingerprint=AB:CD:..."
  std::string out = openssl({"x509", "-in", certFile, "-noout", "-fingerprint", "-sha1"});
  size_t eq = out.find('=');
  if (eq == std::string::npos) throw std::runtime_error("unexpected fingerprint output: " + out);
  std::string fp;
  for (size_t i = eq + 1; i < out.size(); ++i) {
    char c = out[i];
    if (c == ':') continue;
    if (c == '\n' || c == '\r') break;
    fp += c;
  }
  return fp;
}

std::string TestCA::nextSerial() const {
  std::random_device rd;
  std::uniform_int_distribution<unsigned long long> d(1ull << 40, (1ull << 62));
  return std::to_string(d(rd));
}

void TestCA::newKeyAndRequest(const std::string& key, const std::string& csr,
                              const std::string& cn) {
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", key, "-out", csr, "-subj", "/CN=" + cn});
}

std::string TestCA::writeExtensions(const std::string& file, bool ca,
                                    const std::vector<std::string>& altNames) {
  std::string text = "[v3]\n";
  if (ca) {
    text += "basicConstraints=critical,CA:TRUE\n";
    text += "keyUsage=critical,keyCertSign,cRLSign\n";
  } else {
    text += "basicConstraints=CA:FALSE\n";
    text += "keyUsage=critical,digitalSignature\n";
    text += "extendedKeyUsage=serverAuth\n";
  }
  if (!altNames.empty()) {
    text += "subjectAltName=";
    for (size_t i = 0; i < altNames.size(); ++i)
      text += (i ? "," : "") + altNames[i];
    text += "\n";
  }
  writeText(file, text);
  return file;
}

TestCA::TestCA(const std::string& dir, const std::string& cn) : m_dir(dir) {
  makeDir(dir);
  m_cert = dir + "/ca.pem";
  m_key = dir + "/ca.key";
  openssl({"req",
           "-x509",
           "-newkey",
           "ec",
           "-pkeyopt",
           "ec_paramgen_curve:prime256v1",
           "-nodes",
           "-keyout",
           m_key,
           "-out",
           m_cert,
           "-days",
           "3",
           "-subj",
           "/CN=" + cn,
           "-addext",
           "basicConstraints=critical,CA:TRUE",
           "-addext",
           "keyUsage=critical,keyCertSign,cRLSign",
           "-set_serial",
           nextSerial()});
}

TestCA TestCA::issueCA(const std::string& dir, const std::string& cn) const {
  TestCA sub;
  makeDir(dir);
  sub.m_dir = dir;
  sub.m_cert = dir + "/ca.pem";
  sub.m_key = dir + "/ca.key";
  sub.m_parents.push_back(m_cert);
  sub.m_parents.insert(sub.m_parents.end(), m_parents.begin(), m_parents.end());
  std::string csr = dir + "/ca.csr";
  newKeyAndRequest(sub.m_key, csr, cn);
  std::string ext = writeExtensions(dir + "/ca.ext", true, {});
  openssl({"x509", "-req", "-in", csr, "-CA", m_cert, "-CAkey", m_key, "-set_serial", nextSerial(),
           "-days", "2", "-extfile", ext, "-extensions", "v3", "-out", sub.m_cert});
  return sub;
}

TestCA::Cert TestCA::finish(const std::string& base) const {
  Cert c;
  c.certFile = m_dir + "/" + base + ".pem";
  c.keyFile = m_dir + "/" + base + ".key";
  c.chainFile = m_dir + "/" + base + ".chain.pem";
  c.fullChainFile = m_dir + "/" + base + ".full.pem";
  // Below the root: this CA when it is an intermediate, and its parents
  // except the root (the last one).
  std::vector<std::string> chain{c.certFile};
  if (!m_parents.empty()) {
    chain.push_back(m_cert);
    chain.insert(chain.end(), m_parents.begin(), m_parents.end() - 1);
  }
  concat(chain, c.chainFile);
  std::vector<std::string> full = chain;
  full.push_back(m_parents.empty() ? m_cert : m_parents.back());
  concat(full, c.fullChainFile);
  return c;
}

TestCA::Cert TestCA::issue(const std::string& base, const std::string& cn,
                           const std::vector<std::string>& altNames) const {
  std::string key = m_dir + "/" + base + ".key";
  std::string csr = m_dir + "/" + base + ".csr";
  newKeyAndRequest(key, csr, cn);
  std::string ext = writeExtensions(m_dir + "/" + base + ".ext", false, altNames);
  openssl({"x509", "-req", "-in", csr, "-CA", m_cert, "-CAkey", m_key, "-set_serial", nextSerial(),
           "-days", "2", "-extfile", ext, "-extensions", "v3", "-out",
           m_dir + "/" + base + ".pem"});
  return finish(base);
}

TestCA::Cert TestCA::issueExpired(const std::string& base, const std::string& cn,
                                  const std::vector<std::string>& altNames) const {
  std::string caDir = m_dir + "/ca.db";
  std::string config = caDir + "/ca.cnf";
  struct stat st;
  if (stat(config.c_str(), &st) != 0) {
    makeDir(caDir);
    makeDir(caDir + "/new");
    writeText(caDir + "/index.txt", "");
    writeText(caDir + "/index.txt.attr", "unique_subject = no\n");
    writeText(caDir + "/serial", "1000\n");
    writeText(config, "[ca]\n"
                      "default_ca = testca\n"
                      "[testca]\n"
                      "database = " +
                          caDir + "/index.txt\n" + "new_certs_dir = " + caDir + "/new\n" +
                          "serial = " + caDir + "/serial\n" + "certificate = " + m_cert + "\n" +
                          "private_key = " + m_key + "\n" +
                          "default_md = sha256\n"
                          "policy = anything\n"
                          "unique_subject = no\n"
                          "[anything]\n"
                          "commonName = supplied\n");
  }
  std::string key = m_dir + "/" + base + ".key";
  std::string csr = m_dir + "/" + base + ".csr";
  newKeyAndRequest(key, csr, cn);
  std::string ext = writeExtensions(m_dir + "/" + base + ".ext", false, altNames);
  openssl({"ca", "-batch", "-notext", "-config", config, "-in", csr, "-out",
           m_dir + "/" + base + ".pem", "-startdate", "20200101000000Z", "-enddate",
           "20200201000000Z", "-extfile", ext, "-extensions", "v3"});
  return finish(base);
}

TestCA::Cert TestCA::selfSigned(const std::string& dir, const std::string& base,
                                const std::string& cn, const std::vector<std::string>& altNames) {
  makeDir(dir);
  Cert c;
  c.certFile = dir + "/" + base + ".pem";
  c.keyFile = dir + "/" + base + ".key";
  c.chainFile = c.certFile;
  c.fullChainFile = c.certFile;
  std::vector<std::string> args{
      "req",    "-x509",   "-newkey",  "ec",   "-pkeyopt", "ec_paramgen_curve:prime256v1",
      "-nodes", "-keyout", c.keyFile,  "-out", c.certFile, "-days",
      "2",      "-subj",   "/CN=" + cn};
  if (!altNames.empty()) {
    std::string san = "subjectAltName=";
    for (size_t i = 0; i < altNames.size(); ++i)
      san += (i ? "," : "") + altNames[i];
    args.push_back("-addext");
    args.push_back(san);
  }
  openssl(args);
  return c;
}

std::string TestCA::writeRejectedForServers(const std::string& file) const {
  openssl({"x509", "-in", m_cert, "-addreject", "serverAuth", "-trustout", "-out", file});
  return file;
}

} // namespace testsupport
