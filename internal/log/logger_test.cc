/*
 * Declares one GoogleTest case that does nothing and passes.
 */
#include <gtest/gtest.h>
TEST(Placeholder, loggertest) {}
