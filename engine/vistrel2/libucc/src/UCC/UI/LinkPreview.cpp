/*
 * Loads a linked page, takes title, description and image from its head, and tells the message
 * preprocessor when done. Body data is collected up to a size limit, and the scan runs once, when
 * the connection reaches its end state; a page cut at the limit is still scanned. OGMetaLoader
 * ends in one call of onDone or onFail, guarded by m_reported. LinkPreviewParser turns both into a
 * UI-thread call, so a failed preview completes as well. Loading belongs to the io_context and
 * completion to the UI thread, with references held across each post.
 */
#include "UCC/UI/LinkPreview.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/LoopRelease.h"
#include "UCC/UI/MsgPreProcessor.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/PreviewAddressPolicy.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstring>
#include <exception>
#include <strings.h>

namespace UCC {
namespace UI {

namespace {

bool ogSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool ogNameIs(const char* p, size_t n, const char* name) {
  return n == strlen(name) && strncasecmp(p, name, n) == 0;
}

// Decodes each sequence so that its value can be checked, not just its shape: C3 A9 gives 3 << 6 |
// 0x29 = 0xE9 and passes, while C0 80 decodes to 0 in two bytes and is refused as overlong. Empty
// input is valid.
bool validUtf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end is refused
    // without reading past it.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

// Does no checking: the caller must pass a real character, as decodeRef does for numeric
// references. 0x20AC, for example, becomes E2 82 AC.
void putUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct NamedRef {
  const char* name;
  uint32_t cp;
};
// The names include the semicolon, so "&lt" without one stays as written. A non-breaking space
// becomes a plain space.
const NamedRef kNamedRefs[] = {{"nbsp;", ' '}, {"lt;", '<'},      {"gt;", '>'},    {"amp;", '&'},
                               {"quot;", '"'}, {"apos;", '\''},   {"cent;", 0xA2}, {"pound;", 0xA3},
                               {"yen;", 0xA5}, {"euro;", 0x20AC}, {"copy;", 0xA9}, {"reg;", 0xAE}};

// The reference after the '&' at p[0]; its length (with '&') or 0.
size_t decodeRef(const char* p, size_t n, std::string& out) {
  for (const NamedRef& r : kNamedRefs) {
    const size_t len = strlen(r.name);
    // Compares only when the whole name fits in what is left after the '&'. Case is ignored, so
    // "&LT;" matches too.
    if (n - 1 >= len && strncasecmp(p + 1, r.name, len) == 0) {
      putUtf8(out, r.cp);
      return len + 1;
    }
  }
  if (n < 3 || p[1] != '#') return 0;
  const bool hex = p[2] == 'x' || p[2] == 'X';
  size_t i = hex ? 3 : 2;
  const size_t first = i;
  uint32_t cp = 0;
  // Eight digits at most keep cp within 32 bits even for hex FFFFFFFF. With a ninth digit the ';'
  // test below fails and the text stays as written. "&#x20AC;" starts at index 3, stops at the ';'
  // at index 7 and returns 8.
  while (i < n && i - first < 8) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    ++i;
  }
  if (i == first || i >= n || p[i] != ';') return 0;
  // A reference to no character (NUL, a surrogate, past U+10FFFF) stays as
  // written: the text must remain valid UTF-8.
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  putUtf8(out, cp);
  return i + 1;
}

// The end of an attribute list or tag: just after the next '>'.
size_t skipPastTag(const char* p, size_t n, size_t i) {
  // An unclosed tag gives n, which ends the caller's scan.
  const void* gt = i < n ? memchr(p + i, '>', n - i) : nullptr;
  return gt ? static_cast<size_t>(static_cast<const char*>(gt) - p) + 1 : n;
}

// Reads the attributes from i on and moves i forward, leaving it at the '>' or '/' that stopped
// the loop, or at n. The key and the content may come in either order, so nothing is stored until
// both have been seen.
void readOGMeta(const char* p, size_t n, size_t& i, const std::string& url, OGPageInfo& out) {
  std::string key, content;
  bool hasKey = false, hasContent = false;
  while (i < n) {
    while (i < n && ogSpace(p[i]))
      ++i;
    if (i >= n || p[i] == '>' || p[i] == '/') break;
    const size_t nameAt = i;
    while (i < n && !ogSpace(p[i]) && p[i] != '/' && p[i] != '=' && p[i] != '>')
      ++i;
    const size_t nameLen = i - nameAt;
    // Looks ahead with j, so that i moves past the spaces only if an '=' follows. Otherwise the
    // next word is an attribute of its own.
    size_t j = i;
    while (j < n && ogSpace(p[j]))
      ++j;
    std::string value;
    bool hasValue = false;
    if (j < n && p[j] == '=') {
      ++j;
      while (j < n && ogSpace(p[j]))
        ++j;
      if (j < n && (p[j] == '"' || p[j] == '\'')) {
        const char q = p[j++];
        const size_t at = j;
        // Only the same quote character ends the value, so a '>' or the other kind of quote may
        // stand inside it.
        while (j < n && p[j] != q)
          ++j;
        // A value whose quote never closes is a tag cut short (a page cut
        // at its size limit): nothing of it is used.
        if (j >= n) {
          i = n;
          return;
        }
        value.assign(p + at, j - at);
        ++j;
      } else {
        const size_t at = j;
        while (j < n && !ogSpace(p[j]) && p[j] != '/' && p[j] != '>')
          ++j;
        value.assign(p + at, j - at);
      }
      hasValue = true;
      i = j;
    }
    if (nameLen == 0 && !hasValue) {
      ++i; // a stray character: nothing to read here
      continue;
    }
    const char* name = p + nameAt;
    if (ogNameIs(name, nameLen, "content")) {
      content = value;
      hasContent = hasValue;
    } else if (ogNameIs(name, nameLen, "property")) {
      key = value;
      // A property replaces a key taken from name, while name counts only if no key was found
      // before it; property therefore wins in either order.
      hasKey = true;
    } else if (ogNameIs(name, nameLen, "name") && !hasKey) {
      key = value;
      hasKey = true;
    }
  }
  // An attribute written without a value does not count as content.
  if (!hasKey || !hasContent) return;
  if (key == "og:title")
    appendOGText(content.data(), content.size(), out.title, url, "og:title");
  else if (key == "og:description")
    appendOGText(content.data(), content.size(), out.description, url, "og:description");
  else if (key == "og:image")
    appendOGText(content.data(), content.size(), out.image, url, "og:image");
}

} // namespace

bool appendOGText(const char* text, size_t size, std::string& target, const std::string& url,
                  const char* what) {
  // The whole text is checked before anything is appended, so refused text leaves target
  // unchanged.
  if (!validUtf8(reinterpret_cast<const unsigned char*>(text), size)) {
    VXLOG(Log::WRN, "OGMetaLoader not UTF8 %s in [%s]", url.c_str(), what);
    return false;
  }
  // Trims the raw text before references are decoded, so a space written as "&nbsp;" at either end
  // is kept.
  size_t b = 0, e = size;
  while (b < e && ogSpace(text[b]))
    ++b;
  while (e > b && ogSpace(text[e - 1]))
    --e;
  for (size_t i = b; i < e;) {
    if (text[i] == '&') {
      // Decoded output is not scanned again: "&amp;lt;" yields "&lt;", not "<". What is no known
      // reference is copied as it stands, starting with its '&'.
      const size_t used = decodeRef(text + i, e - i, target);
      if (used) {
        i += used;
        continue;
      }
    }
    target += text[i++];
  }
  return true;
}

// Goes from one '<' to the next and looks only at title, meta and body tags. It stops at the body
// tag, so the results come from what precedes it.
void scanOGPage(const char* p, size_t n, const std::string& url, OGPageInfo& out) {
  size_t i = 0;
  size_t titleAt = 0;
  bool inTitle = false;
  while (i < n) {
    const void* lt = memchr(p + i, '<', n - i);
    if (!lt) break;
    const size_t tagAt = static_cast<size_t>(static_cast<const char*>(lt) - p);
    i = tagAt + 1;
    while (i < n && ogSpace(p[i]))
      ++i;
    const size_t nameAt = i;
    while (i < n && !ogSpace(p[i]) && p[i] != '>')
      ++i;
    const char* name = p + nameAt;
    const size_t len = i - nameAt;
    if (ogNameIs(name, len, "title")) {
      i = skipPastTag(p, n, i);
      // Only the start is noted here; the text is taken at the closing tag. For
      // "<title>Hi</title>" titleAt is 7 and the closing tag is at 9, giving two bytes. Without a
      // closing tag there is no page title.
      titleAt = i;
      inTitle = true;
      continue;
    }
    if (ogNameIs(name, len, "/title")) {
      if (inTitle) appendOGText(p + titleAt, tagAt - titleAt, out.pageTitle, url, "title");
      inTitle = false;
    } else if (ogNameIs(name, len, "meta")) {
      // Moves i past quoted values, so a '>' inside one does not end the tag for the skip below.
      readOGMeta(p, n, i, url, out);
    } else if (ogNameIs(name, len, "body")) {
      return;
    }
    i = skipPastTag(p, n, i);
  }
}

// ---------------------------------------------------------------- loader

std::atomic<unsigned> OGMetaLoader::s_loadTimeoutMs{20000};

OGMetaLoader::OGMetaLoader(boost::asio::io_context& ctx) : ASIO::BaseHTTPLoader(ctx, 4096) {
  progressive = true;
  traceBodyReads = false;
  // The link is a chat member's: public addresses only, every hop.
  endpointCheck = &PreviewAddressPolicy::allows;
}

OGMetaLoader::~OGMetaLoader() = default;

void OGMetaLoader::start(const std::string& url) {
  pageURL = url;
  try {
    setURL(url);
    // These settings must be in place before run() starts the load. The load timeout is read from
    // the shared atomic, so a change to it affects later starts only.
    ioTimeoutSec = 20;
    loadTimeoutMs = s_loadTimeoutMs.load();
    run();
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "Fail start OGMetaLoader for [%s]: %s", url.c_str(), e.what());
    // A URL that cannot be set or run is reported like any failed load, but from a posted call, so
    // onFail does not run inside start().
    postFail();
  }
}

void OGMetaLoader::postFail() {
  RefObj::Ptr<OGMetaLoader> self(this);
  boost::asio::post(ioContext, [self] {
    // Shares its flag with onStateChanged: whichever comes first reports, and the other does
    // nothing.
    if (self->m_reported) return;
    self->m_reported = true;
    self->onFail();
  });
}

void OGMetaLoader::onDone() {
  VXLOG(Log::INF, "OGMetaLoader for [%s] completed: %s\n%s\n%s", pageURL.c_str(),
        info.title.c_str(), info.image.c_str(), info.description.c_str());
}

void OGMetaLoader::onFail() {
  VXLOG(Log::FLT, "OGMetaLoader for [%s] failed", pageURL.c_str());
}

void OGMetaLoader::doProcessNewData(unsigned) {
  const unsigned n = bodyBytesInBuffer();
  if (!m_contentTypeChecked) {
    // The header is examined once, with the first body data. A missing content type is let through
    // as if it were a page.
    m_contentTypeChecked = true;
    const std::string type = responseHeader ? responseHeader->contentTypeText : std::string();
    if (!type.empty() && type.find("html") == std::string::npos &&
        type.find("HTML") == std::string::npos) {
      VXLOG(Log::DG2, "OGMetaLoader ignore content type [%s] for [%s]", type.c_str(),
            pageURL.c_str());
      recvBuffer.lshift(n);
      m_rejected = true;
      closeItself();
      return;
    }
    // The charset is recorded; the page is read as UTF-8 whatever it says.
    size_t at = 0;
    // Splits the header at ';' into at most eight parts, the last taking all that remains. In
    // "text/html; charset=windows-1251" the first part has no '=' and is passed over; the second,
    // once trimmed, gives the charset.
    for (int part = 0; part < 8 && at <= type.size(); ++part) {
      size_t end = part == 7 ? std::string::npos : type.find(';', at);
      std::string item = type.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? type.size() + 1 : end + 1;
      const size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      std::string name = item.substr(0, eq), value = item.substr(eq + 1);
      auto trim = [](std::string& s) {
        size_t b = 0, e = s.size();
        while (b < e && ogSpace(s[b]))
          ++b;
        while (e > b && ogSpace(s[e - 1]))
          --e;
        s = s.substr(b, e - b);
      };
      trim(name);
      trim(value);
      if (strcasecmp(name.c_str(), "charset") != 0) continue;
      const bool utf8 =
          value.empty() ||
          (value.find('8', 1) != std::string::npos &&
           (value.find("UTF") != std::string::npos || value.find("utf") != std::string::npos));
      if (utf8) {
        VXLOG(Log::DBG, "Page [%s] charset is: [%.*s] interpret as UTF-8", pageURL.c_str(),
              static_cast<int>(value.size()), value.data());
      } else {
        charset = value;
        VXLOG(Log::DBG, "Page [%s] charset is: %s", pageURL.c_str(), charset.c_str());
      }
      break;
    }
  }
  if (closedByItself) {
    // Its close is on its way: nothing more is kept.
    recvBuffer.lshift(n);
    return;
  }
  // Cannot wrap: the append below is capped at room, so m_page does not exceed MaxPageBytes. With
  // 100 bytes of room and 4096 received, 100 are kept and the connection is closed.
  const unsigned room = static_cast<unsigned>(MaxPageBytes - m_page.size());
  m_page.append(recvBuffer.data(), n < room ? n : room);
  recvBuffer.lshift(n);
  if (m_page.size() >= MaxPageBytes) {
    VXLOG(Log::DG2, "OGMetaLoader too much data received [%u] for [%s], close connection",
          static_cast<unsigned>(m_page.size()), pageURL.c_str());
    closeItself();
  }
}

void OGMetaLoader::closeItself() {
  // Set before the close is posted, so that data arriving in between is dropped and onError
  // ignores the error our own close may cause.
  closedByItself = true;
  // Not from inside the connection's own read: the close may let go of the
  // last reference to this loader.
  RefObj::Ptr<OGMetaLoader> self(this);
  boost::asio::post(ioContext, [self] { self->iosClose(); });
}

void OGMetaLoader::onStateChanged() {
  ASIO::BaseHTTPLoader::onStateChanged();
  // States below 100 are passed over, and the first one at 100 or above reports the result.
  // Further changes, or a failure already posted and run, find m_reported set.
  if (state < 100 || m_reported) return;
  m_reported = true;
  finish();
}

void OGMetaLoader::finish() {
  // Only a 2xx answer of an accepted type is scanned. Our own close at the size limit does not
  // count as a failure here.
  if (m_rejected || !responseHeader || responseHeader->status < 200 ||
      responseHeader->status > 299) {
    onFail();
    return;
  }
  try {
    scanOGPage(m_page.data(), m_page.size(), pageURL, info);
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "OGMetaLoader fail parse response for [%s]: %s", pageURL.c_str(), e.what());
    onFail();
    return;
  }
  // The loader may live on as the holder of info, so the page's memory is given back now; clear()
  // alone would keep the capacity.
  m_page.clear();
  m_page.shrink_to_fit();
  // The page's own title stands in for a missing og:title. With neither, the load fails even if an
  // image or a description was found.
  if (info.title.empty()) info.title = info.pageTitle;
  if (info.title.empty())
    onFail();
  else
    onDone();
}

void OGMetaLoader::onError(const char* text) {
  if (!closedByItself) ASIO::BaseHTTPLoader::onError(text);
}

// ---------------------------------------------------------------- parser

std::atomic<int32_t> LinkPreviewParser::s_objectsCount{0};

LinkPreviewParser::LinkPreviewParser(MsgPreProcessor* pp, NetClient* nc)
    : OGMetaLoader(*nc->ioContext), preProcessor(pp), netClient(nc) {
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::LinkPreviewParser[%p]::LinkPreviewParser()", static_cast<void*>(this));
}

LinkPreviewParser::~LinkPreviewParser() {
  VXLOG(Log::MA1, "UCC::UI::LinkPreviewParser[%p]::~LinkPreviewParser()", static_cast<void*>(this));
  s_objectsCount.fetch_sub(1);
}

// Fills in a known preview without loading. For a non-empty url this also turns startIfNeed into a
// no-op, since that tests pageURL.
void LinkPreviewParser::setInfo(const std::string& url, const std::string& title,
                                const std::string& description, const std::string& img) {
  pageURL = url;
  info.title = title;
  info.description = description;
  info.image = img;
  done = true;
}

void LinkPreviewParser::startIfNeed(const std::string& url) {
  // start() stores the URL before anything else, so a second call does nothing, even after a
  // failure.
  if (pageURL.empty()) start(url);
}

void LinkPreviewParser::onDone() {
  OGMetaLoader::onDone();
  postFinished();
}

void LinkPreviewParser::onFail() {
  OGMetaLoader::onFail();
  postFinished();
}

void LinkPreviewParser::postFinished() {
  AClient* ui = netClient->uiClient;
  // Without a UI client there is nobody to tell, and done is left as it was.
  if (!ui) return;
  RefObj::Ptr<LinkPreviewParser> self(this);
  ui->ioPostUICall([self]() mutable {
    self->ui_onFinished();
    // Hands this reference over together with the client's io_context, instead of leaving it to
    // the end of the UI call; the lambda is mutable so that self can be passed on.
    releaseOnLoop(self, *self->netClient->ioContext);
  });
}

void LinkPreviewParser::ui_onFinished() {
  // Set before testIfCompleted, so that the preprocessor finds this preview finished when it
  // checks. It is also set when there is no preprocessor left to tell.
  done = true;
  if (!netClient->uiClient || !preProcessor) return;
  // Holds the preprocessor through the call, in case completing lets go of its other references.
  RefObj::Ptr<MsgPreProcessor> pp(preProcessor);
  pp->testIfCompleted();
}

} // namespace UI
} // namespace UCC
