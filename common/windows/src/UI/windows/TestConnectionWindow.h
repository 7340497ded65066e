#pragma once

// The connection-test behaviour of the meeting window's root: starts and
// stops the "Check connection" run (one at a time), passes the scripts'
// results on to it, and answers the device calls it does not know itself
// through its own devices handler. GTK main thread.

#include "UI/handlers/DevicesUI.h"
#include "UI/windows/TestConnection.h"
#include "UI/windows/window_behavior_base.h"

#include <boost/shared_ptr.hpp>

class test_connection_window : public window_behavior_base<HostWindowTraits> {
public:
  test_connection_window();
  ~test_connection_window() override;
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override;

  sciter::value UIStartTest();
  sciter::value UIStopTest();

  // The run in progress (empty: none).
  const boost::shared_ptr<test_connection>& current() const { return m_current; }

private:
  // The window lets go of a run: its later reports change nothing.
  void drop(boost::shared_ptr<test_connection>& run);

  boost::shared_ptr<test_connection> m_current;
  CDevicesUI m_devices;
};
