#pragma once

// The debug console: a CmdlProtocol with built-in diagnostic commands
// (memstat, repeat/stop, selftest, set_api_mode, mtrace) and the
// process-wide list of plug-ins through which other subsystems add their
// own commands. The plug-in interface and list live in AppDebugPlugin.h.

#include "Protocols/AppDebugPlugin.h"
#include "Protocols/CmdlProtocol.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Protocols {

class AppDebug : public CmdlProtocol, public AppDebugRegistry {
public:
  // Runs the console's repeated command every period, on the stream's loop.
  class RepeatCMD;

  struct Options {
    // mtrace writes only inside this folder; empty: defaultTraceFolder().
    std::string traceFolder;
    // Length of one "second" of repeat periods (tests shorten it).
    unsigned repeatUnitMs = 1000;
  };

  explicit AppDebug(unsigned lineBufferSize);
  ~AppDebug() override;

  void runCommand(const Utils::EString& command,
                  const Utils::EVector<Utils::EString>& args) override;
  void showSupportedCommands() override;
  void onConnected(ASIO::IOStream* stream) override;
  void onClose(ASIO::IOStream* stream) override;

  virtual void onMemStat(const Utils::EVector<Utils::EString>& args);
  virtual void setupRepeatCommand(const Utils::EVector<Utils::EString>& args);
  virtual void onStop(const Utils::EVector<Utils::EString>& args);
  virtual void onSelfTest(const Utils::EVector<Utils::EString>& args);
  virtual void onRepeatCommand();

  // Ends the current repeat, if any.
  void stopRepeat();
  bool hasRepeat() const { return static_cast<bool>(repeat); }

  void setOptions(const Options& o) { options = o; }
  const Options& getOptions() const { return options; }

  // The user's home folder's ".qzv".
  static std::string defaultTraceFolder();
  // The absolute path of a malloc-trace file: a relative name is taken
  // inside folder; the result must lie inside folder (no "..", no symbolic
  // link as the file, folder created when missing). Throws Exception otherwise.
  static std::string resolveTraceFile(const std::string& folder, const std::string& file);

protected:
  void onMTrace(const Utils::EVector<Utils::EString>& args);

  boost::shared_ptr<RepeatCMD> repeat;
  Options options;

private:
  // This console is counted in s_sessionsCount.
  bool m_counted;
};

} // namespace Protocols
