#pragma once

// The SDK gate: InitAPI once per process, getSDKVersion, ReleaseAPI at
// shutdown; behind it the one SdkApp with the I/O service controller, the
// SDK's version record and the registry of SDK modules. Also the processor
// probe whose vendor and brand strings go into the start-up log line.

#include "IOServiceProvider.h"
#include "Singleton.h"
#include "Utils/ThreadAnnotations.h"

#include "Utils/Version.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace tvrq {

struct InitParameters {
  // The application's io_context; null makes the SDK run its own thread.
  boost::asio::io_context* ioService = nullptr;
};

class ModuleVersion : public Utils::AppVersion {
public:
  ModuleVersion(const std::string& name, const Utils::Version& version);
};

class SdkModule : public boost::enable_shared_from_this<SdkModule> {
public:
  virtual ~SdkModule();
  virtual const char* moduleName() const = 0;
  // Default: an INF line with the module's address.
  virtual void onSdkTerminate();
  // Adds the module's library entries to the SDK version record.
  virtual void onDeclare(ModuleVersion* version) = 0;

  // Registers the module with the SdkApp; the module must already be owned
  // by a boost::shared_ptr (otherwise boost::bad_weak_ptr, nothing registered).
  void declare();
};

class SdkApp : public Singleton<SdkApp>, public IOServiceController {
public:
  ~SdkApp() override;

  ModuleVersion version() const;
  void addModule(const boost::shared_ptr<SdkModule>& module);
  void removeModule(const boost::shared_ptr<SdkModule>& module);
  // Every module's onSdkTerminate, in registration order.
  void releaseModules();
  // releaseModules, then the static-object manager's releaseAll.
  bool terminate();

private:
  friend class Singleton<SdkApp>;
  SdkApp();

  ModuleVersion sdkVersion;
  mutable Utils::SharedMutex modulesLock;
  std::list<boost::shared_ptr<SdkModule>> modules VX_GUARDED_BY(modulesLock);
};

bool InitAPI(const InitParameters& parameters);
bool ReleaseAPI();
ModuleVersion getSDKVersion();

// The processor probe, filled from CPUID at process start.
class InstructionSet {
public:
  class InstructionSet_Internal {
  public:
    typedef void (*CpuidFn)(int regs[4], int leaf);
    // Leaves read per walk at most: a bogus highest-leaf value must not make
    // the probe spin or eat memory.
    static constexpr uint32_t MaxLeaves = 128;

    InstructionSet_Internal();
    // With another source of CPUID results (tests).
    explicit InstructionSet_Internal(CpuidFn fn);

    // CPUID of the leaf with sub-leaf 0: EAX, EBX, ECX, EDX.
    static void cpuid(int regs[4], int leaf);

    int32_t highestLeaf = 0;
    int32_t highestExtendedLeaf = 0;
    std::string vendor;
    std::string brand;
    bool isIntel = false;
    bool isAMD = false;
    std::vector<std::array<int, 4>> basicLeaves;
    std::vector<std::array<int, 4>> extendedLeaves;

  private:
    void probe(CpuidFn fn);
  };

  static const InstructionSet_Internal CPU_Rep;
};

} // namespace tvrq

// The gate library's own version, listed as "Lib Apigate".
extern const Utils::Version LibTVRQCommonVersion;
void LibTVRQCommon_DeclareModule(Utils::AppVersion* version);
