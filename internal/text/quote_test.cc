/*
 * Registers one test that runs no statements and passes.
 */
#include <gtest/gtest.h>
TEST(Placeholder, quotetest) {}
