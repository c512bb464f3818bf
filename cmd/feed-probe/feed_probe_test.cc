#include <gtest/gtest.h>
TEST(Placeholder, feedprobetest) {}
