/*
 * Drives the address control through its setter, its fields and simulated keys, then compares the
 * field texts, the octet array and the dotted text. Each test, and each row of the typing table,
 * builds a fresh control so no text carries over.
 */
#include "IpAddressEdit.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

TEST(IpAddressEdit, FirstOctetGoesIntoTheLeftmostField)
{
    IpAddressEdit edit;
    edit.SetAddress({192, 168, 0, 239});
    EXPECT_EQ(edit.Field(0)->text(), "192");
    EXPECT_EQ(edit.Field(3)->text(), "239");
    EXPECT_EQ(edit.Address(), (std::array<quint8, 4>{192, 168, 0, 239}));
    EXPECT_EQ(edit.Text(), "192.168.0.239");
}

TEST(IpAddressEdit, BlankFieldsReadAsZero)
{
    IpAddressEdit edit;
    EXPECT_EQ(edit.Text(), "0.0.0.0");
    edit.SetAddress({10, 1, 2, 3});
    edit.Field(1)->clear();
    EXPECT_EQ(edit.Text(), "10.0.2.3");
}

TEST(IpAddressEdit, TypingKeepsEachFieldWithin0To255)
{
    struct Row {
        const char* typed;
        const char* kept;
    };
    // A refused key leaves the text as it was: "256" stops at "25" because the 6 would make 256,
    // and "1a2" loses only the letter. Leading zeros stay as typed.
    const Row rows[] = {{"255", "255"}, {"256", "25"}, {"1a2", "12"}, {"-7", "7"}, {"1234", "123"}, {"007", "007"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        IpAddressEdit edit;
        QTest::keyClicks(edit.Field(0), QString::fromLatin1(row.typed));
        EXPECT_EQ(edit.Field(0)->text(), row.kept);
        EXPECT_LE(edit.Address()[0], 255);
    }
}

TEST(IpAddressEdit, IsDisabledAsOneControl)
{
    IpAddressEdit edit;
    // Only the frame is switched; the fields must follow as its child widgets.
    edit.setEnabled(false);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(edit.Field(i)->isEnabled()) << i;
    edit.setEnabled(true);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(edit.Field(i)->isEnabled()) << i;
}
