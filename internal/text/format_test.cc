/*
 * Provides one test with nothing in its body, so it passes.
 */
#include <gtest/gtest.h>
TEST(Placeholder, formattest) {}
