/*
 * Registers an empty test; without assertions, its body cannot fail.
 */
#include <gtest/gtest.h>
TEST(Placeholder, encodetest) {}
