/*
 * Checks what a parse takes from the sections around the objects: global settings, connections and
 * takes, along with the defaults that hold when they are missing. Each test writes a small tree
 * with just the section it needs and reads the scene back from binary and text forms. A malformed
 * connection or take makes the whole parse return null with its message in GetFbxError, whereas a
 * settings row without a value is passed over.
 */
#include "engine/model/FbxScene.h"

#include "tests/engine/model/FbxTestSupport.h"

#include <gtest/gtest.h>

TEST(FbxScene, WithoutSectionsEverythingKeepsItsDefault)
{
    CFbxWriteElement root;
    // An unknown top-level element is skipped without an error, so the scene exists but is empty.
    root.Add("Other").I32(1);
    for (EFbxForm form : kAllForms)
    {
        std::unique_ptr<CFbxScene> scene = ParseWritten(root, form);
        ASSERT_NE(scene, nullptr) << GetFbxError();
        // The unset rate is -1 and not 0, so a caller has to test for it before dividing by it.
        EXPECT_EQ(scene->GetSceneFrameRate(), -1.0f);
        EXPECT_EQ(scene->GetGlobalSettings().UpAxisSign, 1);
        EXPECT_EQ(scene->GetGlobalSettings().CustomFrameRate, -1.0f);
        EXPECT_EQ(scene->GetRoot(), nullptr);
        EXPECT_EQ(scene->GetAllObjectCount(), 0u);
        EXPECT_EQ(scene->GetTakeCount(), 0u);
    }
}

TEST(FbxScene, TimeModesGiveTheFrameRate)
{
    // Mode 14 is the row whose rate follows CustomFrameRate. The others leave that at 0 and get
    // their rate from the mode alone, and mode 20 gives -1, the same as no rate at all.
    const struct
    {
        int32_t mode;
        double custom;
        float rate;
    } cases[] = {{11, 0, 24.0f}, {14, 12.5, 12.5f}, {20, 0, -1.0f}, {0, 0, 14.0f}, {8, 0, 29.970026f}, {13, 0, 23.976f}};
    for (const auto& c : cases)
    {
        CFbxWriteElement root;
        CFbxWriteElement& settings = root.Add("GlobalSettings");
        settings.IntRow("TimeMode", c.mode).Row("CustomFrameRate", "double", {c.custom});
        settings.Row("UnitScaleFactor", "double", {2.54});
        // A row with only four properties leaves its field alone.
        settings.Properties70().Add("P").String("UpAxis").String("int").String("Integer").String("");
        // Times are stored in ticks and read as seconds: twice kFbxTicksPerSecond becomes 2.0. The
        // value is the fifth property, after name, two types and flags, which is why a row of four
        // has none to read.
        settings.Properties70().Add("P").String("TimeSpanStop").String("KTime").String("Time").String("").I64(
            kFbxTicksPerSecond * 2);
        for (EFbxForm form : {EFbxForm::Binary7400, EFbxForm::Text})
        {
            std::unique_ptr<CFbxScene> scene = ParseWritten(root, form);
            ASSERT_NE(scene, nullptr);
            EXPECT_FLOAT_EQ(scene->GetSceneFrameRate(), c.rate) << c.mode;
            EXPECT_FLOAT_EQ(scene->GetGlobalSettings().UnitScaleFactor, 2.54f);
            EXPECT_EQ(scene->GetGlobalSettings().UpAxis, 0);
            EXPECT_DOUBLE_EQ(scene->GetGlobalSettings().TimeSpanStop, 2.0);
        }
    }
}

TEST(FbxScene, ConnectionsKeepKindsAndProperties)
{
    CFbxWriteElement root;
    CFbxWriteElement& connections = root.Add("Connections");
    // A property name follows the id it belongs to. "OP" therefore ends with one, while in "PO" it
    // sits between the ids and moves the target from the third place to the fourth.
    connections.Add("C").String("OO").I64(1).I64(2);
    connections.Add("C").String("OP").I64(3).I64(4).String("DiffuseColor");
    connections.Add("C").String("PO").I64(5).String("From").I64(6);
    connections.Add("C").String("PP").I64(7).String("A").I64(8).String("B");
    for (EFbxForm form : {EFbxForm::Binary7500, EFbxForm::Text})
    {
        std::unique_ptr<CFbxScene> scene = ParseWritten(root, form);
        ASSERT_NE(scene, nullptr) << GetFbxError();
        // The ids belong to no object in this file, yet all four rows are kept, in file order.
        const std::vector<FbxConnection>& c = scene->GetConnections();
        ASSERT_EQ(c.size(), 4u);
        EXPECT_EQ(c[1].kind, FbxConnectionKind::ObjectProperty);
        EXPECT_EQ(c[1].from, 3u);
        EXPECT_EQ(c[1].to, 4u);
        EXPECT_EQ(c[1].toProperty.Text(), "DiffuseColor");
        EXPECT_EQ(c[2].fromProperty.Text(), "From");
        EXPECT_EQ(c[2].to, 6u);
        EXPECT_EQ(c[3].toProperty.Text(), "B");
        // An end without a property has a null begin, which differs from a property with an empty
        // name.
        EXPECT_EQ(c[0].toProperty.begin, nullptr);
    }

    // In order: an unknown kind, a 32-bit id where 64 bits are required, an "OP" without its
    // property name, and an "OO" without a target.
    const struct
    {
        std::vector<FbxWriteProperty> row;
        const char* error;
    } broken[] = {
        {{{'S', {'X', 'Y'}, {}}, {'L', std::vector<uint8_t>(8), {}}, {'L', std::vector<uint8_t>(8), {}}}, "Not supported"},
        {{{'S', {'O', 'O'}, {}}, {'I', std::vector<uint8_t>(4), {}}, {'L', std::vector<uint8_t>(8), {}}},
         "Invalid connection"},
        {{{'S', {'O', 'P'}, {}}, {'L', std::vector<uint8_t>(8), {}}, {'L', std::vector<uint8_t>(8), {}}},
         "Invalid connection"},
        {{{'S', {'O', 'O'}, {}}, {'L', std::vector<uint8_t>(8), {}}}, "Invalid connection"},
    };
    for (const auto& b : broken)
    {
        CFbxWriteElement bad;
        CFbxWriteElement& row = bad.Add("Connections").Add("C");
        for (const FbxWriteProperty& p : b.row)
            row.Property(p);
        // Tried in binary alone, where a letter fixes each number's width; the text form has no
        // such letter to get wrong.
        EXPECT_EQ(ParseWritten(bad, EFbxForm::Binary7400), nullptr);
        EXPECT_STREQ(GetFbxError(), b.error);
    }
}

TEST(FbxScene, TakesReadNamesAndTimes)
{
    CFbxWriteElement root;
    CFbxWriteElement& takes = root.Add("Takes");
    takes.Add("Current").String("Take 001");
    CFbxWriteElement& take = takes.Add("Take");
    take.String("Take 001");
    take.Add("FileName").String("a.tak");
    take.Add("LocalTime").I64(0).I64(kFbxTicksPerSecond);
    // This name extends the first by one character and the lookup of "Take 00" falls short of it,
    // so together they show that names match whole. The take has no rows of its own, which is
    // allowed.
    takes.Add("Take").String("Take 0011");
    for (EFbxForm form : {EFbxForm::Binary7400, EFbxForm::Text})
    {
        std::unique_ptr<CFbxScene> scene = ParseWritten(root, form);
        ASSERT_NE(scene, nullptr) << GetFbxError();
        const FbxTakeInfo* found = scene->GetTakeInfo("Take 001");
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->fileName.Text(), "a.tak");
        EXPECT_DOUBLE_EQ(found->localTimeTo, 1.0);
        // No ReferenceTime was written, and its times stay 0.
        EXPECT_EQ(found->referenceTimeTo, 0.0);
        EXPECT_EQ(scene->GetTakeInfo("Take 00"), nullptr);
        EXPECT_NE(scene->GetTakeInfo("Take 0011"), nullptr);
    }

    // A lone 32-bit number is wrong in all four places: names are strings and times are pairs of
    // 64-bit ticks. A null child puts it in the take's own name. Leaving a row out is accepted,
    // but a malformed one fails the parse.
    const struct
    {
        const char* child;
        const char* error;
    } broken[] = {{nullptr, "Invalid name in take"},
                  {"FileName", "Invalid filename in take"},
                  {"LocalTime", "Invalid local time in take"},
                  {"ReferenceTime", "Invalid reference time in take"}};
    for (const auto& b : broken)
    {
        CFbxWriteElement bad;
        CFbxWriteElement& t = bad.Add("Takes").Add("Take");
        if (b.child == nullptr)
            t.I32(1);
        else
            t.String("T").Add(b.child).I32(1);
        EXPECT_EQ(ParseWritten(bad, EFbxForm::Binary7400), nullptr);
        EXPECT_STREQ(GetFbxError(), b.error);
    }
}
