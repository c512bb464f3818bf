#include <gtest/gtest.h>
TEST(Placeholder, reporttest) {}
