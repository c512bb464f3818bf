/*
 * Defines a single test without assertions, so running it passes.
 */
#include <gtest/gtest.h>
TEST(Placeholder, selecttest) {}
