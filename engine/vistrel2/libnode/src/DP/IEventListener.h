#pragma once

// What the user of a data-distribution session implements to receive its
// events: the server link's state, conferences, nodes, node data and streams.
// Ids are the session's dynamic ids; strings are valid only during the call.
// Calls arrive on the thread that raised the event (the session's event loop,
// or the caller of the server connect for state 1), in the order raised.

#include "Exception/RefObj.h"

namespace Utils {
class EString;
}

namespace DP {

class Data;

class IEventListener {
public:
  // States of the server link.
  enum SrvConnectionState : unsigned {
    SCS_ConnectAccepted = 1, // the connect request was accepted
    SCS_Connecting = 2,      // the server connection exists and is connecting
    SCS_Ready = 3,           // the welcome arrived; the own node id is set
    SCS_Disconnected = 4,    // the link is gone and every conference closed
  };

  virtual ~IEventListener();

  // The session dropped the listener; no call follows. Deletes the object by
  // default; a shared implementation releases its reference instead.
  virtual void detstroyEventListener();

  virtual void onSrvConnectionChanged(unsigned state) = 0;
  virtual void onCnfJoined(unsigned cnfId) = 0;
  virtual void onCnfKicked(unsigned cnfId) = 0;
  virtual void onCnfDeclined(const char* name, const char* reason) = 0;
  virtual void onAddNewNode(unsigned did, unsigned cnfId) = 0;
  virtual void onGetNodeInfo(unsigned did, unsigned cnfId) = 0;
  virtual void onNodeLeave(unsigned did, unsigned cnfId) = 0;
  virtual void onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>& data) = 0;
  virtual void onDCNodeData(const Utils::EString& senderName, const void* data, unsigned size) = 0;
  virtual void onStrmStarted(unsigned cnfId, unsigned strmId) = 0;
  virtual void onStrmJoined(unsigned cnfId, unsigned strmId) = 0;
  virtual void onStrmData(unsigned cnfId, unsigned strmId) = 0;
  virtual void onStrmRData(unsigned cnfId, unsigned strmId) = 0;
  virtual void onStrmStoped(unsigned cnfId, unsigned strmId) = 0;
  virtual void onStrmDeclined(unsigned cnfId, const char* name, const char* reason) = 0;
};

} // namespace DP
