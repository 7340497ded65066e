#include "RTFilter.h"

#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "MTE/RTFilterPlugin.h"

#include <exception>

namespace kvx {

RTFilter::RTFilter() {
  m_pAudio = new MTE::RTFilterPlugin(1);
  m_pVideo = new MTE::RTFilterPlugin(8);
  // Listed with the references they were made with.
  for (IPlugin* p : {static_cast<IPlugin*>(m_pAudio), static_cast<IPlugin*>(m_pVideo)}) {
    p->m_pPrev = m_pLast;
    if (m_pLast)
      m_pLast->m_pNext = p;
    else
      m_pFirst = p;
    m_pLast = p;
  }
}

RTFilter::~RTFilter() {
  while (IPlugin* p = m_pFirst) {
    m_pFirst = p->m_pNext;
    p->m_pPrev = p->m_pNext = nullptr;
    p->release();
  }
  m_pLast = nullptr;
}

void RTFilter::addPlugin(IPlugin* plugin) {
  if (!plugin) return;
  plugin->addRef();
  plugin->m_pNext = nullptr;
  plugin->m_pPrev = m_pLast;
  if (m_pLast)
    m_pLast->m_pNext = plugin;
  else
    m_pFirst = plugin;
  m_pLast = plugin;
}

void RTFilter::delPlugin(IPlugin* plugin) {
  if (!plugin) return;
  // Only a listed plug-in: its links, or being the only one.
  bool listed = false;
  for (IPlugin* p = m_pFirst; p; p = p->m_pNext)
    if (p == plugin) {
      listed = true;
      break;
    }
  if (!listed) return;
  if (plugin->m_pPrev)
    plugin->m_pPrev->m_pNext = plugin->m_pNext;
  else
    m_pFirst = plugin->m_pNext;
  if (plugin->m_pNext)
    plugin->m_pNext->m_pPrev = plugin->m_pPrev;
  else
    m_pLast = plugin->m_pPrev;
  plugin->m_pPrev = plugin->m_pNext = nullptr;
  if (plugin == m_pAudio) m_pAudio = nullptr;
  if (plugin == m_pVideo) m_pVideo = nullptr;
  plugin->release();
}

bool RTFilter::processRTMessages(std::string& text) {
  m_sOutput.clear();
  // The kept lines are at most the text: one allocation at most.
  m_sOutput.reserve(text.size());
  // Peer-to-peer lines carry a peer's SRTP key: masked like every RT text.
  VXLOGS(Log::DBG, "ON RT MESSAGE [" << Log::maskSecrets(text) << "]");
  const Utils::EString whole(text.data(), static_cast<unsigned>(text.size()));
  bool offered = false;
  for (IPlugin* p = m_pFirst; p && !offered; p = p->m_pNext)
    offered = p->mayConsumeIn(whole);
  if (offered)
    loadData(text.data(), static_cast<unsigned>(text.size()));
  else
    keepAll(text);
  text.swap(m_sOutput);
  m_sOutput.clear();
  return !text.empty();
}

void RTFilter::reset() {
  for (IPlugin* p = m_pFirst; p; p = p->m_pNext)
    p->resetRTState();
}

namespace {

// The first token as the command-line tokeniser cuts it (blanks skipped, the
// text ending at a NUL), when it is not quoted; false for a quoted one.
bool plainFirstToken(const Utils::EString& line, Utils::EString& token) {
  const char* p = line.data();
  const char* const e = p + line.length();
  while (p < e && (*p == ' ' || *p == '\t'))
    ++p;
  if (p < e && (*p == '"' || *p == '\'')) return false;
  const char* end = p;
  while (end < e && *end && *end != ' ' && *end != '\t')
    ++end;
  token.set(p, static_cast<unsigned>(end - p));
  return true;
}

} // namespace

void RTFilter::keepAll(const std::string& text) {
  // The lines loadData would cut, the empty ones dropped as addLine drops
  // them: every run of bytes other than CR and LF.
  const char* const p = text.data();
  const unsigned n = static_cast<unsigned>(text.size());
  unsigned at = 0;
  while (at < n) {
    if (p[at] == '\r' || p[at] == '\n') {
      ++at;
      continue;
    }
    const unsigned end = findBreak(p, at, n);
    m_sOutput.append(p + at, end - at);
    m_sOutput.push_back('\n');
    at = end;
  }
}

bool RTFilter::anyMayConsume(const Utils::EString& line) const {
  Utils::EString first;
  if (!plainFirstToken(line, first)) return true;
  for (IPlugin* p = m_pFirst; p; p = p->m_pNext)
    if (p->mayConsume(first)) return true;
  return false;
}

void RTFilter::addLine(Utils::EString& line) {
  if (line.empty()) return;
  if (!anyMayConsume(line)) {
    m_sOutput.append(line.data(), line.length());
    m_sOutput.push_back('\n');
    return;
  }
  Utils::parseCommandLine(line, m_xTokens);
  for (IPlugin* p = m_pFirst; p; p = p->m_pNext) {
    try {
      if (p->processRTLine(m_xTokens)) return;
    } catch (const std::exception& e) {
      VXLOGS(Log::PNC, "RTFilter fail process line ["
                           << Log::maskSecrets(line.data(), line.length()) << "]: " << e.what());
    }
  }
  m_sOutput.append(line.data(), line.length());
  m_sOutput.push_back('\n');
}

MTE::RTFilterPlugin* RTFilter::mtePlugin(int media) const {
  if (media == 1) return m_pAudio;
  if (media == 8) return m_pVideo;
  VXLOG(Log::PNC, "No MTE::RT filter plugin for media %i", media);
  return nullptr;
}

} // namespace kvx
