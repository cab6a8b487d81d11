// Test-only: run f and hand back the Failure it raised (a test failure when
// it raised none).
#pragma once

#include <gtest/gtest.h>

#include "platform/failure.h"

namespace vinv::testing {

template <typename F>
Failure CatchFailure(F&& f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure raised";
  return Failure("", "");
}

}  // namespace vinv::testing
