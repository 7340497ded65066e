#include "VideoEngineProxy.h"

#include "CallSync.h"
#include "Log/Log.h"
#include "MeetingClient.h"
#include "ViE/Types.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>

namespace tvrq {

namespace {

const boost::chrono::seconds kVideoProxyWait(3600);


} // namespace

VideoEngineProxy::VideoEngineProxy(boost::shared_ptr<MeetingClient> client)
    : m_pMeetingClient(std::move(client)) {
  VXLOGS(Log::INF, "VideoEngineProxy::VideoEngineProxy " << static_cast<void*>(this));
}

VideoEngineProxy::~VideoEngineProxy() {
  VXLOGS(Log::INF, "VideoEngineProxy::~VideoEngineProxy " << static_cast<void*>(this));
}

unsigned VideoEngineProxy::presentersStackSize(kvx::ViE::ViewLayout& layout) {
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  struct Answer {
    unsigned size = 0;
    kvx::ViE::ViewLayout layout = kvx::ViE::Sidebar;
  };
  const kvx::ViE::ViewLayout asked = layout;
  const call::sync<Answer> s(
      client->ioService(),
      [client, asked]() {
        Answer a;
        a.layout = asked;
        a.size = client->presentersStackSize(a.layout);
        return a;
      },
      kVideoProxyWait);
  if (!s.received) return 0;
  layout = s.value.layout;
  return s.value.size;
}

std::vector<unsigned> VideoEngineProxy::presentersStack(int layout, unsigned count) {
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  const call::sync<std::vector<unsigned>> s(
      client->ioService(), [client, layout, count]() { return client->presentersStack(layout, count); },
      kVideoProxyWait);
  return s.received ? s.value : std::vector<unsigned>();
}

void VideoEngineProxy::rewindVideoSlots(kvx::ViE::RewindDirection direction, unsigned count) {
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  boost::asio::io_context* io = client->ioService();
  if (!io) return;
  auto self = shared_from_this();
  boost::asio::dispatch(*io,
                        [self, client, direction, count]() { client->rewindVideoSlots(direction, count); });
}

} // namespace tvrq
