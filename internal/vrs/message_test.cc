/*
 * Registers one empty test; main must come from elsewhere, such as gtest_main.
 */
#include <gtest/gtest.h>
TEST(Placeholder, messagetest) {}
