/*
 * Adds one bodiless test to the GoogleTest registry; it passes when run.
 */
#include <gtest/gtest.h>
TEST(Placeholder, fdreadertest) {}
