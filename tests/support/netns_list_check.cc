// Holds NETNS_TESTS in tests/CMakeLists.txt to what the tests do. CTest runs
// each listed test with VINV_NETNS_TEST=1 (and the namespace time-out) and
// every other one with VINV_NETNS_TEST=0: a test that makes a private
// namespace without being listed, or is listed and never makes one, fails
// here. Run by hand, without the variable, nothing is checked. A listed
// pattern that matches no test at all is the ctest case netns.list-matches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/netns.h"

namespace vinv::netns_test {
namespace {

class NetnsListCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& /*test*/) override {
    runs_before_ = PrivateNetnsRuns();
  }

  // End events reach the listeners last appended first, so this failure still
  // belongs to the test and shows in its result line.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const char* listed = std::getenv("VINV_NETNS_TEST");
    if (listed == nullptr) return;
    const bool ran = PrivateNetnsRuns() != runs_before_;
    if (std::strcmp(listed, "0") == 0 && ran) {
      ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                    << " runs in a private network namespace, but NETNS_TESTS in"
                       " tests/CMakeLists.txt does not name it, so it has the unit time-out";
    } else if (std::strcmp(listed, "1") == 0 && !ran && !test.result()->Skipped()) {
      ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                    << " is named in NETNS_TESTS in tests/CMakeLists.txt, but makes no private"
                       " network namespace";
    }
  }

 private:
  int runs_before_ = 0;
};

// Appended before main: gtest_main runs the tests with the listener in place.
const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new NetnsListCheck);
  return true;
}();

}  // namespace
}  // namespace vinv::netns_test
