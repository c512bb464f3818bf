/*
 * Registers one empty GoogleTest case, which passes whenever it runs.
 */
#include <gtest/gtest.h>
TEST(Placeholder, decodetest) {}
