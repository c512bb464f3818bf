/*
 * Contributes one test that makes no checks and passes.
 */
#include <gtest/gtest.h>
TEST(Placeholder, conntest) {}
