#include <gtest/gtest.h>
TEST(Placeholder, feeddumptest) {}
