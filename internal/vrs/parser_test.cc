/*
 * Registers an empty test whose distinct name lets it share suite Placeholder.
 */
#include <gtest/gtest.h>
TEST(Placeholder, parsertest) {}
