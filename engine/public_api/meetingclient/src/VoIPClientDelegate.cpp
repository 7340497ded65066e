/*
 * Holds the delegate's destructor, which logs the address of the object destroyed.
 */
#include "VoIPClientDelegate.h"

#include "Log/Log.h"

namespace tvrq {

VoIPClientDelegate::~VoIPClientDelegate() {
  VXLOGS(Log::EVT, "VoIPClientDelegate::~VoIPClientDelegate - " << static_cast<void*>(this));
}

} // namespace tvrq
