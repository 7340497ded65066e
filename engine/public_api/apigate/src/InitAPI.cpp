/*
 * Starts and shuts down the SDK and keeps its version record. InitAPI logs the probed processor,
 * creates the SdkApp singleton and starts its I/O service; ReleaseAPI tells the registered
 * modules, releases the static objects, destroys the app and sets a flag that bars another start.
 * Modules may be declared and the version read before InitAPI, since both create the app on
 * demand. One shared mutex guards the module list and the version record.
 */
#include "InitAPI.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "Utils/SOM.h"

#include <boost/thread/locks.hpp>

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

const Utils::Version LibTVRQCommonVersion(0, 0, 1);

void LibTVRQCommon_DeclareModule(Utils::AppVersion* version) {
  version->addModule("Lib Apigate", LibTVRQCommonVersion);
}

namespace tvrq {

namespace {

// Set by a successful ReleaseAPI: the SDK is not started twice in a process.
std::atomic<bool> sdkReleased(false);

// Unpacks registers into text, lowest byte first, and cuts at the first NUL: 0x656B6146 gives
// "Fake". The buffer holds 48 bytes, so count must not exceed 12.
std::string regsText(const int* regs, unsigned count) {
  char bytes[48];
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t v = static_cast<uint32_t>(regs[i]);
    for (unsigned b = 0; b < 4; ++b)
      bytes[i * 4 + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  const size_t n = count * 4;
  const void* nul = memchr(bytes, 0, n);
  return std::string(bytes, nul ? static_cast<const char*>(nul) - bytes : n);
}

} // namespace

// ---- processor probe ----

const InstructionSet::InstructionSet_Internal InstructionSet::CPU_Rep;

InstructionSet::InstructionSet_Internal::InstructionSet_Internal() {
  probe(&cpuid);
}

InstructionSet::InstructionSet_Internal::InstructionSet_Internal(CpuidFn fn) {
  probe(fn);
}

void InstructionSet::InstructionSet_Internal::cpuid(int regs[4], int leaf) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(static_cast<unsigned>(leaf), 0, a, b, c, d);
  regs[0] = static_cast<int>(a);
  regs[1] = static_cast<int>(b);
  regs[2] = static_cast<int>(c);
  regs[3] = static_cast<int>(d);
#else
  (void)leaf;
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

void InstructionSet::InstructionSet_Internal::probe(CpuidFn fn) {
  std::array<int, 4> r{};
  fn(r.data(), 0);
  highestLeaf = r[0];
  // Leaf numbers are unsigned; the walk is capped.
  const uint32_t lastBasic = static_cast<uint32_t>(highestLeaf);
  // The cap also ends the walk when the highest leaf reads 0xFFFFFFFF, where leaf <= lastBasic
  // would hold for every 32-bit value. A highest leaf of 0x16 stores 0x17 entries.
  for (uint32_t leaf = 0; leaf <= lastBasic && leaf < MaxLeaves; ++leaf) {
    fn(r.data(), static_cast<int>(leaf));
    basicLeaves.push_back(r);
  }
  if (!basicLeaves.empty()) {
    const std::array<int, 4>& l0 = basicLeaves[0];
    // The vendor text lies in EBX, EDX, ECX in that order, which are array indexes 1, 3 and 2.
    const int v[3] = {l0[1], l0[3], l0[2]};
    vendor = regsText(v, 3);
  }
  if (vendor == "GenuineIntel")
    isIntel = true;
  else if (vendor == "AuthenticAMD")
    isAMD = true;

  const uint32_t firstExtended = 0x80000000u;
  fn(r.data(), static_cast<int>(firstExtended));
  highestExtendedLeaf = r[0];
  const uint32_t lastExtended = static_cast<uint32_t>(highestExtendedLeaf);
  // Below 0x80000000 there are no extended leaves at all.
  if (lastExtended >= firstExtended) {
    for (uint32_t leaf = firstExtended; leaf <= lastExtended && leaf - firstExtended < MaxLeaves;
         ++leaf) {
      fn(r.data(), static_cast<int>(leaf));
      extendedLeaves.push_back(r);
    }
  }
  // The brand takes leaves 0x80000002 to 0x80000004, entries 2 to 4 of the vector, so at least
  // five entries are needed; otherwise brand stays empty.
  if (lastExtended >= 0x80000004u && extendedLeaves.size() > 4) {
    int regs[12];
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 4; ++j)
        regs[i * 4 + j] = extendedLeaves[2 + i][j];
    brand = regsText(regs, 12);
  }
}

// ---- modules ----

ModuleVersion::ModuleVersion(const std::string& name, const Utils::Version& v)
    : Utils::AppVersion(name.c_str(), v.majorNumber(), v.minorNumber(),
                        static_cast<int>(v.buildNumber())) {}

SdkModule::~SdkModule() = default;

void SdkModule::onSdkTerminate() {
  VXLOG(Log::INF, "SdkModule::onSdkTerminate %p", static_cast<void*>(this));
}

void SdkModule::declare() {
  // Taken before instance(), so a module without a shared owner throws here and does not even
  // cause the app to be created.
  boost::shared_ptr<SdkModule> self = shared_from_this();
  Singleton<SdkApp>::instance()->addModule(self);
}

// ---- SdkApp ----

SdkApp::SdkApp() : sdkVersion("TVRQ_SDK", Utils::Version(0, 7, 31)) {
  Utils::SOM::instance()->initAll();
  LibTVRQCommon_DeclareModule(&sdkVersion);
}

SdkApp::~SdkApp() = default;

ModuleVersion SdkApp::version() const {
  // Returns a copy made under the lock, since addModule can change the record from another thread.
  Utils::SharedLockGuard lock(modulesLock);
  return sdkVersion;
}

void SdkApp::addModule(const boost::shared_ptr<SdkModule>& module) {
  Utils::LockGuard<Utils::SharedMutex> lock(modulesLock);
  modules.push_back(module);
  const char* name = module->moduleName();
  VXLOG(Log::EVT, "added sdk module - %s", name ? name : "");
  // onDeclare writes to the version record, so it runs while the exclusive lock is still held.
  module->onDeclare(&sdkVersion);
}

void SdkApp::removeModule(const boost::shared_ptr<SdkModule>& module) {
  Utils::LockGuard<Utils::SharedMutex> lock(modulesLock);
  // Drops every entry equal to the pointer; the version record keeps the library entries the
  // module added.
  modules.remove(module);
  const char* name = module ? module->moduleName() : nullptr;
  VXLOG(Log::EVT, "removed sdk module - %s", name ? name : "");
}

void SdkApp::releaseModules() {
  Utils::SharedLockGuard lock(modulesLock);
  for (const boost::shared_ptr<SdkModule>& m : modules) {
    boost::shared_ptr<SdkModule> hold = m;
    const char* name = hold->moduleName();
    VXLOG(Log::INF, "terminate sdk module - %s", name ? name : "");
    hold->onSdkTerminate();
  }
}

bool SdkApp::terminate() {
  // Modules are told first, before releaseAll lets go of the static objects.
  releaseModules();
  Utils::SOM::instance()->releaseAll();
  return true;
}

// ---- gate ----

bool InitAPI(const InitParameters& parameters) {
  VXLOG(Log::EVT, "[TVRQ] SDK API initializing...");
  if (sdkReleased.load()) {
    VXLOG(Log::FLT, "[TVRQ] Error: SDK API can be initialised once per process execution only");
    return false;
  }
  VXLOG(Log::INF, "[TVRQ] Launched on CPU Type: %s %s", InstructionSet::CPU_Rep.vendor.c_str(),
        InstructionSet::CPU_Rep.brand.c_str());
  SdkApp* app = Singleton<SdkApp>::instance();
  // A second call while running ends here with false and without a result line; the I/O service
  // stays as it is.
  if (app->isStarted()) return false;
  const bool ok = app->setIOService(parameters.ioService).start();
  VXLOG(Log::EVT, "[TVRQ] SDK API initialization %s", ok ? "succeeded" : "failed");
  return ok;
}

bool ReleaseAPI() {
  VXLOG(Log::EVT, "[TVRQ] >> ReleaseAPI");
  // existing() keeps a refused release from creating the app just to find it not started.
  SdkApp* app = Singleton<SdkApp>::existing();
  if (!app || !app->isStarted()) {
    VXLOG(Log::WRN, "[TVRQ] Error: was not initialised yet");
    return false;
  }
  app->terminate();
  // Deleting the app runs the IOServiceController destructor, which stops the I/O service and
  // joins the SDK's own thread; terminate() leaves it running until here.
  Singleton<SdkApp>::cleanup();
  sdkReleased.store(true);
  VXLOG(Log::EVT, "[TVRQ] << ReleaseAPI");
  return true;
}

ModuleVersion getSDKVersion() {
  return Singleton<SdkApp>::instance()->version();
}

} // namespace tvrq
