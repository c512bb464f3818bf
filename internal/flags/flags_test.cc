/*
 * Holds one test whose body is empty and therefore passes.
 */
#include <gtest/gtest.h>
TEST(Placeholder, flagstest) {}
