#pragma once

// One row of a family's table: an SDK call made through the SDK's own
// interface pointer on another thread, and what every subscriber notes once
// the GTK side has been pumped (nothing before).

#include "Support/EventsFixture.h"

#include <functional>
#include <string>
#include <vector>

template <class Sdk> struct FamilyRow {
  const char* name;
  std::function<void(Sdk&)> raise;
  std::vector<std::string> ui;
};

template <class Sdk> std::string rowName(const ::testing::TestParamInfo<FamilyRow<Sdk>>& info) {
  return info.param.name;
}
