/*
 * Supplies a lone GoogleTest case with an empty body, which passes.
 */
#include <gtest/gtest.h>
TEST(Placeholder, utf8test) {}
