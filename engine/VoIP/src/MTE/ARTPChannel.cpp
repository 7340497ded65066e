/*
 * Supplies the default election rules and the started and active flags; status changes come
 * through storeStatus.
 */
#include "MTE/ARTPChannel.h"

namespace kvx {
namespace MTE {

ARTPChannel::~ARTPChannel() = default;

// The strict comparison lets the first of two equal types win: a second 60000 does not replace the
// first, 80000 does.
bool ARTPChannel::compareActiveChannelCandidate(ARTPChannel* candidate) {
  if (status() != ESTABLISHED) return false;
  if (!candidate || candidate->status() != ESTABLISHED) return true;
  return type() > candidate->type();
}

// Higher types keep running beside the active channel so they can still take over.
bool ARTPChannel::isNeedStartForSelectedActiveChannel(ARTPChannel* active) {
  if (!active || active == this || active->status() != ESTABLISHED) return true;
  return type() > active->type();
}

void ARTPChannel::start(int) {
  m_started = true;
}

void ARTPChannel::stop() {
  m_started = false;
  m_active = false;
}

void ARTPChannel::close() {
  m_started = false;
  m_active = false;
}

void ARTPChannel::activate() {
  m_active = true;
}

void ARTPChannel::deactivate() {
  m_active = false;
}

const char* ARTPChannel::statusName(Status s) {
  switch (s) {
  case DOWN:
    return "DOWN";
  case PENDING:
    return "PENDING";
  case ESTABLISHED:
    return "ESTABLISHED";
  }
  return "UNKNOWN";
}

} // namespace MTE
} // namespace kvx
