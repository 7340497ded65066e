#pragma once

// The RT message filter of a call session. Every line of RT text the bridge
// sends is offered, as tokens, to the filter's plug-ins in order; a plug-in
// that recognises the line consumes it, and only the lines no plug-in
// consumed go on to the call line. The media transports' peer-to-peer
// plug-ins for audio and video are built in, so that the engine's own
// peer-to-peer negotiation never reaches the meeting client. Used only on the
// VoIP service's io_context thread.

#include "Exception/RefObj.h"
#include "Utils/CommandLine.h"
#include "Utils/LbLParser.h"

#include <string>

namespace kvx {

namespace MTE {
class RTFilterPlugin;
}

class RTFilter : public Utils::LbLParser {
public:
  using Tokens = Utils::Vector<Utils::EString, 1u, true>;

  // A plug-in, listed by the filter with a counted reference.
  class IPlugin : public RefObj {
  public:
    // True when the plug-in consumed the line.
    virtual bool processRTLine(const Tokens& tokens) = 0;
    // Forgets the plug-in's RT state.
    virtual void resetRTState() {}
    // Whether a line starting with this token (as the tokeniser cuts it)
    // could be consumed; a line no listed plug-in could consume is passed on
    // without being tokenised. By default every line is offered.
    virtual bool mayConsume(const Utils::EString& firstToken) const {
      (void)firstToken;
      return true;
    }
    // Whether any line of the whole text could be consumed (every token is
    // a piece of the text); a text no listed plug-in could take from is
    // kept line by line without being looked into. By default every text
    // may hold such a line.
    virtual bool mayConsumeIn(const Utils::EString& text) const {
      (void)text;
      return true;
    }

  private:
    friend class RTFilter;
    IPlugin* m_pPrev = nullptr;
    IPlugin* m_pNext = nullptr;
  };

  // Lists the peer-to-peer plug-ins of audio (media 1) and video (8).
  RTFilter();
  ~RTFilter() override;
  RTFilter(const RTFilter&) = delete;
  RTFilter& operator=(const RTFilter&) = delete;

  // Appends a plug-in (taking a reference) / unlists it (dropping it).
  void addPlugin(IPlugin* plugin);
  void delPlugin(IPlugin* plugin);
  // Filters the text in place: it becomes the kept lines, each ended by one
  // line feed. True when any line remains.
  bool processRTMessages(std::string& text);
  // resetRTState() of every plug-in, first to last.
  void reset();
  // One line (from loadData).
  void addLine(Utils::EString& line) override;

  // The built-in plug-in of media 1 or 8; null (logged) for another.
  MTE::RTFilterPlugin* mtePlugin(int media) const;
  MTE::RTFilterPlugin* audioPlugin() const { return m_pAudio; }
  MTE::RTFilterPlugin* videoPlugin() const { return m_pVideo; }
  IPlugin* firstPlugin() const { return m_pFirst; }
  IPlugin* lastPlugin() const { return m_pLast; }

private:
  // Whether a listed plug-in could consume the line (by its first token).
  bool anyMayConsume(const Utils::EString& line) const;
  // Appends every non-empty line of the text, each with one line feed.
  void keepAll(const std::string& text);

  IPlugin* m_pFirst = nullptr;
  IPlugin* m_pLast = nullptr;
  MTE::RTFilterPlugin* m_pAudio = nullptr;
  MTE::RTFilterPlugin* m_pVideo = nullptr;
  Tokens m_xTokens;
  std::string m_sOutput;
};

} // namespace kvx
