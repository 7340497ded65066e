/*
 * Maps the broadcast filter enums to string literals with static storage, so callers may keep the
 * returned pointers without copying or freeing them.
 */
#include "Parameters.h"

namespace tvrq {
namespace web {

const char* requestText(BroadcastResourceType v) {
  switch (v) {
  case ConferenceResources:
    return "conference";
  case UploadResources:
    return "upload";
  default:
    return "all";
  }
}

const char* requestText(BroadcastResourceOrderByType v) {
  return v == OrderByDuration ? "duration" : "start_time";
}

const char* requestText(BroadcastResourceOrderType v) {
  return v == OrderAscending ? "ASC" : "DESC";
}

} // namespace web
} // namespace tvrq
