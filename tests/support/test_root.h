// A fresh device root per test: every fixed path of the library lands under it.
#ifndef NUVWMS_TESTS_SUPPORT_TEST_ROOT_H
#define NUVWMS_TESTS_SUPPORT_TEST_ROOT_H

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace nuvtest {

// Fixture: each test in its own root (TempRoot, tests/support/temp_root.h).
class RootTest : public ::testing::Test {
 protected:
  TempRoot root_;
};

}  // namespace nuvtest

#endif
