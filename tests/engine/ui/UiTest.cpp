/*
 * Drives input nodes with hand-made keyboard and mouse events, and checks the pick, focus and
 * localization nodes by way of their properties. Button() and Motion() dispatch an event in the
 * calling thread of the test, so the tests read the input's value, delta and status straight
 * afterwards. The engine's node types, the root node and the focus are global state, so the
 * fixture registers the types before a test and tears types and root down after it. Types that
 * only one test needs are registered in that test, before the first node of that type is made.
 */
#include "engine/ui/Ui.h"
#include "engine/ui/Localization.h"

#include "engine/main/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
/// A node with an F32 `Cursor`, as the animators below an input have.
class CCursorNode : public CNode
{
public:
    explicit CCursorNode(const char16_t* name)
        : CNode(name), m_Cursor(u"Cursor", 0.0f, 1.0f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues)
    {
        AddProperty(&m_Cursor);
    }
    // The property is a member and dies after this body but before the CNode base, so it has to
    // leave the node's property list here, while both still exist.
    ~CCursorNode() override { RemoveProperty(&m_Cursor); }
    CPropertyF32 m_Cursor;
};

// Has the shape RegisterNodeType() takes for a factory: the name goes in, and a new node comes out
// for the caller to look after.
CNode* MakeCursorNode(const char16_t* name)
{
    return new CCursorNode(name);
}

// A bare CNode is enough to stand in for a control, because the focus test only needs some node to
// point the focus at.
CNode* MakeControl(const char16_t* name)
{
    return new CNode(name);
}

class UiTest : public testing::Test
{
protected:
    void SetUp() override { RegisterEngineNodeTypes(); }
    void TearDown() override
    {
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    // The default argument is evaluated at each call, so a node lands under the root of the
    // running test and not under one that an earlier TearDown() destroyed.
    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent = GetRootNode())
    {
        return CreateNode(CName(type), CName(name), parent);
    }

    // Only the number is set; the device stays at its default, the keyboard. The handle must hold
    // an input, since the cast result is used unchecked.
    static CInput* Key(const CHandle& node, uint32_t code)
    {
        CInput* input = node.As<CInput>();
        input->NumberProperty().Set(code);
        return input;
    }

    static void Button(uint32_t device, uint32_t code, bool pressed)
    {
        CControlButtonEvent event(7, device, code, 0, pressed, 0, 0, 0, 0);
        DispatchEvent(&event);
    }

    // x and y are the position that a mapped axis reads, dx and dy the move since the last event.
    // The mapping tests depend on the first pair, the capture test on the second.
    static void Motion(int32_t x, int32_t y, int32_t dx, int32_t dy)
    {
        CControlMotionEvent event(7, 0, x, y, dx, dy);
        DispatchEvent(&event);
    }
};
} // namespace

TEST_F(UiTest, InputHasItsTwelvePropertiesInFileOrder)
{
    CHandle node = Make(u"Input", u"I");
    const char16_t* const names[] = {u"Window", u"Device",   u"Type",  u"Number",   u"Flip",       u"Capture",
                                     u"Event",  u"Status",   u"Delta", u"ValueRaw", u"ValueRange", u"Value"};
    for (const char16_t* name : names)
        EXPECT_NE(node.As<CNode>()->GetProperty(name).As<CProperty>(), nullptr) << std::string(name, name + 1);
    CInput* input = node.As<CInput>();
    EXPECT_EQ(input->DeviceProperty().GetIndex(), ControlDeviceKeyboard);
    EXPECT_EQ(input->ValueRangeProperty().Get().y, 1.0f);
}

TEST_F(UiTest, KeyPressAndReleaseDriveValueDeltaAndStatus)
{
    CHandle node = Make(u"Input", u"I");
    CInput* input = Key(node, 97);
    Button(ControlDeviceKeyboard, 97, true);
    EXPECT_EQ(input->ValueProperty().Get(), 1.0f);
    // The delta is the new value less the old one: 1 - 0 here, and 0 - 1 = -1 at the release
    // below.
    EXPECT_EQ(input->DeltaProperty().Get(), 1.0f);
    EXPECT_EQ(input->StatusProperty().GetIndex(), InputStatusPressed);
    EXPECT_EQ(input->EventProperty().GetIndex(), InputEventNone) << "the press is a pulse";
    EXPECT_TRUE(input->IsMarked());

    // Clears the delta alone; the value stays 1 because the key is still held.
    ResetInputNodeDelta(input);
    EXPECT_EQ(input->DeltaProperty().Get(), 0.0f);

    Button(ControlDeviceKeyboard, 98, false); // another key: nothing moves
    EXPECT_EQ(input->ValueProperty().Get(), 1.0f);
    Button(ControlDeviceMouse, 97, false); // another device
    EXPECT_EQ(input->ValueProperty().Get(), 1.0f);

    Button(ControlDeviceKeyboard, 97, false);
    EXPECT_EQ(input->ValueProperty().Get(), 0.0f);
    EXPECT_EQ(input->DeltaProperty().Get(), -1.0f);
    EXPECT_EQ(input->StatusProperty().GetIndex(), InputStatusReleased);
}

TEST_F(UiTest, FlipInvertsTheKeyAfterItsFirstEvent)
{
    CHandle node = Make(u"Input", u"I");
    CInput* input = Key(node, 32);
    // Sets the flag directly in the property's storage. The value is not recomputed until an event
    // arrives, so it still reads 0 below, and then press gives 0 and release gives 1.
    input->FlipProperty().GetStored() = 1;
    EXPECT_EQ(input->ValueProperty().Get(), 0.0f) << "before the first event";
    Button(ControlDeviceKeyboard, 32, true);
    EXPECT_EQ(input->ValueProperty().Get(), 0.0f);
    Button(ControlDeviceKeyboard, 32, false);
    EXPECT_EQ(input->ValueProperty().Get(), 1.0f);
}

TEST_F(UiTest, MouseAxisMapsThroughItsRange)
{
    CHandle node = Make(u"Input", u"I");
    CInput* input = node.As<CInput>();
    input->DeviceProperty().SetIndex(ControlDeviceMouse);
    input->TypeProperty().SetIndex(InputTypeAxis);
    input->ValueRangeProperty().Set(F32X2{0.0f, 1920.0f});
    // 960 of 1920 gives 0.5. The y of 10 would give about 0.005, so the untouched number selects
    // x. Further down, 5000 / 1920 is about 2.6 and is cut to 1.
    Motion(960, 10, 5, 5);
    EXPECT_FLOAT_EQ(input->ValueProperty().Get(), 0.5f);
    Motion(5000, 10, 5, 5);
    EXPECT_FLOAT_EQ(input->ValueProperty().Get(), 1.0f) << "clamped";
}

TEST_F(UiTest, ValueIsPushedIntoTheChildrensCursor)
{
    RegisterNodeType(u"Test:Cursor", u"", MakeCursorNode, true).Release();
    CHandle node = Make(u"Input", u"I");
    // Made with the input as its parent, since the value is handed to the input's children.
    CHandle child = Make(u"Test:Cursor", u"Child", node);
    CInput* input = Key(node, 97);
    Button(ControlDeviceKeyboard, 97, true);
    EXPECT_EQ(child.As<CCursorNode>()->m_Cursor.Get(), 1.0f);
    Button(ControlDeviceKeyboard, 97, false);
    EXPECT_EQ(child.As<CCursorNode>()->m_Cursor.Get(), 0.0f);
    (void)input;
}

TEST_F(UiTest, CaptureLearnsTheVerticalAxisFromALeftwardMove)
{
    CHandle node = Make(u"Input", u"I");
    CInput* input = node.As<CInput>();
    input->CaptureProperty().Send(node);
    ASSERT_TRUE(input->IsCapturing());
    // The first motion already switches the device to the mouse, but the capture goes on until a
    // second one.
    Motion(10, 10, 1, 1); // arms only
    EXPECT_TRUE(input->IsCapturing());
    EXPECT_EQ(input->DeviceProperty().GetIndex(), ControlDeviceMouse);
    Motion(5, 10, -5, 0);
    EXPECT_FALSE(input->IsCapturing());
    EXPECT_EQ(input->TypeProperty().GetIndex(), InputTypeAxis);
    EXPECT_EQ(input->NumberProperty().Get(), 1u);

    // A button needs no arming event: one press ends the capture and replaces what the mouse left,
    // so axis 1 becomes keyboard button 120.
    input->StartCapture();
    Button(ControlDeviceKeyboard, 120, true);
    EXPECT_EQ(input->DeviceProperty().GetIndex(), ControlDeviceKeyboard);
    EXPECT_EQ(input->TypeProperty().GetIndex(), InputTypeButton);
    EXPECT_EQ(input->NumberProperty().Get(), 120u);
}

TEST_F(UiTest, KeysAreIgnoredWhileAControlHasTheFocusButMotionMaps)
{
    CHandle ui = Make(u"System:Ui", u"Ui");
    RegisterNodeType(u"Ui", u"", MakeControl, true).Release();
    CHandle focused = Make(u"Ui", u"Field");
    ASSERT_NE(GetUiSystem(), nullptr);
    // The focus belongs to the Ui system and not to an input, so it silences the key of a node
    // made afterwards.
    GetUiSystem()->FocusProperty().SetNode(focused);
    CHandle key = Make(u"Input", u"Key");
    Key(key, 97);
    Button(ControlDeviceKeyboard, 97, true);
    EXPECT_EQ(key.As<CInput>()->ValueProperty().Get(), 0.0f);

    CHandle axis = Make(u"Input", u"Axis");
    CInput* input = axis.As<CInput>();
    input->DeviceProperty().SetIndex(ControlDeviceMouse);
    input->TypeProperty().SetIndex(InputTypeAxis);
    input->ValueRangeProperty().Set(F32X2{0.0f, 100.0f});
    Motion(50, 0, 1, 0);
    EXPECT_FLOAT_EQ(input->ValueProperty().Get(), 0.5f);
}

TEST_F(UiTest, DisablingAHeldInputDropsValueWithoutDelta)
{
    CHandle node = Make(u"Input", u"I");
    CInput* input = Key(node, 97);
    Button(ControlDeviceKeyboard, 97, true);
    // Clears the 1 left by the press, so that the zero checked below shows that disabling adds no
    // delta of its own.
    ResetInputNodeDelta(input);
    input->SetState(kStateDisabled);
    EXPECT_EQ(input->ValueProperty().Get(), 0.0f);
    EXPECT_EQ(input->DeltaProperty().Get(), 0.0f);
    Button(ControlDeviceKeyboard, 97, false); // a disabled input hears nothing
    EXPECT_EQ(input->StatusProperty().GetIndex(), InputStatusPressed);
}

TEST_F(UiTest, ReleaseLetsAHeldKeyGo)
{
    CHandle node = Make(u"Input", u"I");
    CInput* input = Key(node, 97);
    Button(ControlDeviceKeyboard, 97, true);
    // Has the effect of a key-up without any event. The delta goes from 1 to -1 with no reset
    // between, so it is replaced and not summed, which would give 0.
    input->Release();
    EXPECT_EQ(input->ValueProperty().Get(), 0.0f);
    EXPECT_EQ(input->DeltaProperty().Get(), -1.0f);
    EXPECT_EQ(input->StatusProperty().GetIndex(), InputStatusReleased);
}

TEST_F(UiTest, ADestroyedInputNoLongerHearsControl)
{
    CHandle node = Make(u"Input", u"I");
    Key(node, 97);
    DeleteNode(node);
    Button(ControlDeviceKeyboard, 97, true); // ASan would catch a handler left behind
    // The node is gone and has no value left to read, so getting here is the whole check.
    SUCCEED();
}

TEST_F(UiTest, TxPickIsATransformWithItsPickProperties)
{
    CHandle node = Make(u"Tx:Pick", u"P");
    CTxPick* pick = node.As<CTxPick>();
    ASSERT_NE(pick, nullptr);
    // Tests the C++ base class, which the property lookups below could not show.
    EXPECT_NE(dynamic_cast<CTx*>(pick), nullptr);
    for (const char16_t* name :
         {u"AABBOnly", u"Status", u"Event", u"Button", u"EventSend", u"IntersectionMode", u"Intersection"})
        EXPECT_NE(pick->GetProperty(name).As<CProperty>(), nullptr);
    EXPECT_EQ(pick->IntersectionModeProperty().GetIndex(), 1u);
    EXPECT_EQ(pick->GetDebugColor()[2], 1.0f);
}

TEST_F(UiTest, LocalizationFollowsItsLanguageAndCyclesThroughLanguages)
{
    CHandle system = Make(u"System:Localization", u"Localization");
    CSystemLocalization* localization = system.As<CSystemLocalization>();
    ASSERT_NE(localization, nullptr);
    EXPECT_EQ(CreateSystemLocalizationNode(u"Other"), localization) << "a single instance";
    EXPECT_TRUE(localization->GetCurrentLanguage().empty());
    EXPECT_FALSE(localization->SelectNextLanguage()) << "no current language";

    CHandle a = Make(u"Language", u"A");
    CHandle b = Make(u"Language", u"B");
    CHandle c = Make(u"Language", u"C");
    // Code and name get the same string, so both checks after selecting B expect "de".
    auto iso = [](const CHandle& language, const char16_t* code) {
        language.As<CLanguage>()->IsoProperty().Set(code);
        language.As<CLanguage>()->LanguageProperty().Set(code);
    };
    iso(a, u"en");
    iso(b, u"de");
    iso(c, u"fr");
    localization->LanguageProperty().SetNode(b);
    EXPECT_EQ(localization->GetCurrentLanguage(), u"de");
    EXPECT_EQ(localization->LanguageNameProperty().Get(), u"de");
    // Languages follow each other in the order they were made, en, de, fr, and wrap at both ends:
    // from de to fr, on to en, then back to fr.
    EXPECT_TRUE(localization->SelectNextLanguage());
    EXPECT_EQ(localization->GetCurrentLanguage(), u"fr");
    EXPECT_TRUE(localization->SelectNextLanguage());
    EXPECT_EQ(localization->GetCurrentLanguage(), u"en");
    EXPECT_TRUE(localization->SelectPreviousLanguage());
    EXPECT_EQ(localization->GetCurrentLanguage(), u"fr");
    localization->LanguageProperty().Clear();
    EXPECT_TRUE(localization->GetCurrentLanguage().empty());
}

TEST_F(UiTest, LocalizedStringsAreNotSavedAndScriptsAnswerTheirText)
{
    CHandle system = Make(u"System:Localization", u"Localization");
    CHandle text = Make(u"String:Localization", u"Hello");
    auto* localized = text.As<CStringLocalization>();
    ASSERT_NE(localized, nullptr);
    EXPECT_EQ(localized->ValueProperty().GetFlags() & PropertyFlagSaved, 0u);
    localized->ValueProperty().Set(u"Hi");
    EXPECT_EQ(RunLocalizationScript(text, nullptr, 0), u"Hi");
    // A null handle is allowed and answers with empty text.
    EXPECT_EQ(RunLocalizationScript(GetNullHandle(), nullptr, 0), u"");
}
