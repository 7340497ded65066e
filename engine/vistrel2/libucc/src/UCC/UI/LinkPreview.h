#pragma once

// Previews of the links in an outgoing message: OGMetaLoader fetches the
// first 64 KiB of one HTML page and reads its title and Open Graph tags
// from the head; LinkPreviewParser ties one load to a message's
// pre-processor and reports the end on the UI thread.

#include "ASIO/BaseHTTPLoader.h"
#include "Exception/RefObj.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace UCC {
namespace UI {

class MsgPreProcessor;
class NetClient;

// What the scan of a page's head found; texts are appended as found.
struct OGPageInfo {
  std::string pageTitle;
  std::string title;
  std::string description;
  std::string image;
};

// Scans an HTML page up to its body for the title element and the og:
// meta tags; `url` names the page in log lines. Never throws for any input.
void scanOGPage(const char* data, size_t size, const std::string& url, OGPageInfo& out);
// Appends text (trimmed, character references decoded) to target; false
// (and a WRN line naming `what`) when text is not valid UTF-8.
bool appendOGText(const char* text, size_t size, std::string& target, const std::string& url,
                  const char* what);

class OGMetaLoader : public ASIO::BaseHTTPLoader {
public:
  static constexpr unsigned MaxPageBytes = 65536;
  // The whole load's deadline, redirects included (milliseconds; tests
  // shorten it): a server that trickles its page holds no message longer.
  static std::atomic<unsigned> s_loadTimeoutMs;

  explicit OGMetaLoader(boost::asio::io_context& ioContext);
  ~OGMetaLoader() override;

  void start(const std::string& url);
  virtual void onDone();
  virtual void onFail();

  void doProcessNewData(unsigned n) override;
  void onStateChanged() override;
  void onError(const char* text) override;

  std::string pageURL;
  std::string charset;
  OGPageInfo info;
  bool closedByItself = false;

protected:
  void postFail();
  void closeItself();

private:
  void finish();
  std::string m_page;
  bool m_contentTypeChecked = false;
  bool m_rejected = false;
  bool m_reported = false;
};

class LinkPreviewParser : public OGMetaLoader {
public:
  LinkPreviewParser(MsgPreProcessor* pp, NetClient* netClient);
  ~LinkPreviewParser() override;

  void setInfo(const std::string& url, const std::string& title, const std::string& description,
               const std::string& img);
  void startIfNeed(const std::string& url);
  void ui_onFinished();

  void onDone() override;
  void onFail() override;

  const std::string& url() const { return pageURL; }
  const std::string& title() const { return info.title; }
  const std::string& description() const { return info.description; }
  const std::string& img() const { return info.image; }

  MsgPreProcessor* preProcessor; // not counted; cleared by its owner
  RefObj::Ptr<NetClient> netClient;
  bool done = false;
  bool wanted = true;

  static std::atomic<int32_t> s_objectsCount;

private:
  void postFinished();
};

} // namespace UI
} // namespace UCC
