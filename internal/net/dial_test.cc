/*
 * Registers an empty GoogleTest case, which passes when executed.
 */
#include <gtest/gtest.h>
TEST(Placeholder, dialtest) {}
