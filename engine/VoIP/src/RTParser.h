#pragma once

// RT text: lines of words exchanged with the conference bridge inside the
// signalling channel's message commands. Cuts text into lines and words,
// reads media lists, and feeds parsed lines to the engine components that
// derive from it.

#include "Utils/EString.h"
#include "VoIPClient.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvx {

class RTParser {
public:
  // The words of one line as views into it, valid during the call.
  using WordViews = std::vector<Utils::EString>;

  virtual ~RTParser() = default;
  // One line's words. By default copied into strings for onRTMessage; a
  // parser that reads words in place overrides this one.
  virtual void onRTWords(const WordViews& words);
  virtual void onRTMessage(const std::vector<std::string>& words) = 0;

  // Every non-empty run of characters other than CR and LF.
  static std::vector<std::string> split(const std::string& text);
  // Words separated by runs of spaces; a word starting with a double quote
  // runs to the next one (which is dropped) and may hold spaces.
  static std::vector<std::string> tokenize(const std::string& line);
  // Calls fn(line, words) for every line split() would give, with the words
  // tokenize() would cut from it, as views into the text (valid during the
  // call; `words` is reused, so a burst of lines allocates nothing once it
  // has room); stops after a call that returns false.
  using LineWordsFn = std::function<bool(const Utils::EString& line, const WordViews& words)>;
  static void forEachLineWords(const std::string& text, WordViews& words, const LineWordsFn& fn);
  // "audio" 1, "screensharing" 2, "video" 4 (any case); else none.
  static VoIPClient::MediaType str2media(const std::string& name);
  static std::string media2str(VoIPClient::MediaType type);
  // "audio:p,video": type to flag (true for ":p"); unknown names skipped,
  // the first entry of a type wins.
  static std::map<VoIPClient::MediaType, bool> parseMedias(const std::string& list);
  // The same, read in place.
  static std::map<VoIPClient::MediaType, bool> parseMediasIn(const Utils::EString& list);

  // onRTMessage for every line; a line's std::exception is logged and the
  // next line is still read.
  void parseRawData(const std::string& text);

private:
  // Reused for every line: a burst of lines allocates nothing.
  WordViews m_words;
};

} // namespace kvx
