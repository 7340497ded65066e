#pragma once

// The chat events, in the order of their numbers, each with the operation
// its observer calls with the record's fields. What is built from the rows:
// EventTable.h.

#include "TR3/DelegateManagers/EventTable.h"

// clang-format off
#define VX_CHAT_EVENTS(UI, OWN) \
  UI(MessageReceivedFrom, 0, onMessageReceivedFrom, (tvrq::types::SessionId a0, tvrq::types::ChatMessageType a1, const std::string& a2), (a0, a1, a2), (r->sessionId, r->messageType, r->text)) \
  UI(MessageSent, 1, onMessageSent, (unsigned a0), (a0), (r->requestId)) \
  UI(MessageSendFailed, 2, onMessageSendFailed, (unsigned a0, unsigned a1), (a0, a1), (r->requestId, r->reason))
// clang-format on

VX_EVENT_FAMILY(ChatEvent, VX_CHAT_EVENTS);

// The network-inspector results, beside them: the manager picks the number
// from the test's property or service; the operations are the observer's own.
// clang-format off
#define VX_NETWORK_INSPECTOR_EVENTS(UI, OWN) \
  UI(NetworkInspectorTCPConnection, 0, OnNetworkInspectorTCPConnection, (const std::string& a0, bool a1), (a0, a1), (r->target, r->result)) \
  UI(NetworkInspectorLatency, 1, OnNetworkInspectorLatency, (const std::string& a0, bool a1, bool a2, unsigned a3), (a0, a1, a2, a3), (r->target, r->firstFlag, r->result, r->value)) \
  UI(NetworkInspectorDownloadSpeed, 2, OnNetworkInspectorDownloadSpeed, (const std::string& a0, bool a1, bool a2, unsigned a3), (a0, a1, a2, a3), (r->target, r->firstFlag, r->result, r->value)) \
  UI(NetworkInspectorUploadSpeed, 3, OnNetworkInspectorUploadSpeed, (const std::string& a0, bool a1, bool a2, unsigned a3), (a0, a1, a2, a3), (r->target, r->firstFlag, r->result, r->value)) \
  UI(NetworkInspectorServiceSIP, 4, OnNetworkInspectorServiceSIP, (const std::string& a0, bool a1, bool a2, const std::string& a3, bool a4), (a0, a1, a2, a3, a4), (r->target, r->firstFlag, r->secondFlag, r->detail, r->thirdFlag)) \
  UI(NetworkInspectorServiceRTP, 5, OnNetworkInspectorServiceRTP, (const std::string& a0, bool a1, bool a2, const std::string& a3, bool a4), (a0, a1, a2, a3, a4), (r->target, r->firstFlag, r->secondFlag, r->detail, r->thirdFlag)) \
  UI(NetworkInspectorServiceVistrel, 6, OnNetworkInspectorServiceVistrel, (const std::string& a0, bool a1, bool a2, const std::string& a3, bool a4), (a0, a1, a2, a3, a4), (r->target, r->firstFlag, r->secondFlag, r->detail, r->thirdFlag))
// clang-format on

VX_EVENT_FAMILY(NetworkInspectorEvent, VX_NETWORK_INSPECTOR_EVENTS);
