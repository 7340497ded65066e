/*
 * Supplies the factory that makes the application a TestCore.
 */
#include "TestCore.h"

#include <memory>

std::shared_ptr<kvx::KVXApplication> kvx::createApplication() {
  return std::make_shared<coretest::TestCore>();
}
