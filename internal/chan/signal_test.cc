/*
 * Gives the test runner one empty case, which passes.
 */
#include <gtest/gtest.h>
TEST(Placeholder, signaltest) {}
