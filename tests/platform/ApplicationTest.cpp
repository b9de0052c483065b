/*
 * Checks that an application name reads back as set, while an unset, empty or null one reads as a
 * null pointer.
 */
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <string>

TEST(Application, NameIsNullWhileEmpty)
{
    EXPECT_EQ(GetApplicationName(), nullptr);
    SetApplicationName(u"Dunmereth");
    ASSERT_NE(GetApplicationName(), nullptr);
    EXPECT_EQ(std::u16string(GetApplicationName()), u"Dunmereth");
    SetApplicationName(u"");
    EXPECT_EQ(GetApplicationName(), nullptr);
    SetApplicationName(nullptr);
    EXPECT_EQ(GetApplicationName(), nullptr);
}
