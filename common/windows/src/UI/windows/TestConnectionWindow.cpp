#include "UI/windows/TestConnectionWindow.h"

#include <cstring>

using sciter::value;

test_connection_window::test_connection_window() : m_devices(this) {}

test_connection_window::~test_connection_window() {
  // The devices handler goes first (members in reverse order), then the
  // run, which the window no longer listens for.
  if (m_current) m_current->release();
}

void test_connection_window::attached(HELEMENT he) {
  window_behavior_base<HostWindowTraits>::attached(he);
  m_devices.attached();
}

void test_connection_window::detached(HELEMENT he) {
  m_devices.detached();
  window_behavior_base<HostWindowTraits>::detached(he); // deletes this
}

void test_connection_window::drop(boost::shared_ptr<test_connection>& run) {
  if (run) run->release();
  run.reset();
}

value test_connection_window::UIStartTest() {
  // The new run exists before the old one goes, so the old one's clean-up
  // reaches the tester after the new run was made.
  boost::shared_ptr<test_connection> previous = m_current;
  m_current.reset(new test_connection(this));
  drop(previous);
  return value();
}

value test_connection_window::UIStopTest() {
  drop(m_current);
  return value();
}

bool test_connection_window::on_script_call(HELEMENT he, const char* name, unsigned argc,
                                            const value* argv, value& result) {
  if (!name) return false;
  if (argc == 0 && std::strcmp(name, "testStandalone") == 0) {
    result = value(false);
    return true;
  }
  if (argc == 0 && std::strcmp(name, "startTest") == 0) {
    result = UIStartTest();
    return true;
  }
  if (argc == 0 && std::strcmp(name, "stopTest") == 0) {
    result = UIStopTest();
    return true;
  }
  // A run's own call first; the run may go while it answers.
  if (boost::shared_ptr<test_connection> run = m_current)
    if (run->on_script_call(he, name, argc, argv, result)) return true;
  return m_devices.on_script_call(he, name, argc, argv, result);
}
