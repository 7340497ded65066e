// The locale packages' one operation that needs the SDK: it lives with the
// application core, which holds the SDK facade.

#include "LocaleResources.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"

void LocaleResources::setResourcesPath(const std::string& path) {
  VXLOG(Log::EVT, "[locale_res] setResourcesPath: %s", path.c_str());
  boost::shared_ptr<tvrq::meeting::MeetingClient> client = SdkAPI::instance()->meetingClient();
  boost::shared_ptr<tvrq::meeting::MeetingConfiguration> configuration =
      client ? client->configuration() : nullptr;
  if (!configuration) {
    VXLOG(Log::WRN, "[locale_res] setResourcesPath: no meeting client, the path stays");
    return;
  }
  configuration->setPromptsPath(path);
}
