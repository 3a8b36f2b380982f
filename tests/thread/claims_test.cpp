#include <gtest/gtest.h>
TEST(ThreadPlaceholder, Builds) { SUCCEED(); }
