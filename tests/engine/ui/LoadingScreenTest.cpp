// The game's loading screen drawn for real under Xvfb in the system window: the title centred, the
// load progress shown as it counts, and the title centred again after a resize.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/ui/Text2.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace
{
/// Stands in for the game's load state: its `Progress`.
class CLoadProbe : public CNode
{
public:
    // The property is built as a member after the CNode base, so it already exists when the
    // constructor body hands its address to the node.
    explicit CLoadProbe(const char16_t* name)
        : CNode(name), progress(u"Progress", 0.0f, 1.0f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues)
    {
        // The node gets a pointer to a member of this same object, so the property has to be taken
        // off again before the member dies.
        AddProperty(&progress);
    }
    // This body runs before the members and the CNode base are destroyed, so the node lets go of
    // the property while it still exists.
    ~CLoadProbe() override { RemovePropertiesDownTo(&progress); }
    CPropertyF32 progress;
};

// A plain function, because RegisterNodeType is given it as the factory for the probe type. The
// probe is allocated with new and the caller takes it over.
CNode* MakeLoadProbe(const char16_t* name)
{
    return new CLoadProbe(name);
}

class LoadingScreenTest : public CEngineDemoTest
{
protected:
    /// Bright pixels' bounding box centre (from the lower left); false when there are none.
    static bool BrightCentre(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, float& x, float& y)
    {
        // The limits start inverted, so the first bright pixel sets all four. Without one, x1
        // stays -1, which the return value reports.
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        for (uint32_t py = 0; py < height; ++py)
            for (uint32_t px = 0; px < width; ++px)
            {
                // Four bytes a pixel and no padding between rows. The cast makes the index
                // arithmetic run in size_t.
                const uint8_t* p = &pixels[(static_cast<size_t>(py) * width + px) * 4];
                // All three colour channels must exceed 160; alpha is ignored. Anything else this
                // bright on the screen would widen the box and shift the centre.
                if (p[0] > 160 && p[1] > 160 && p[2] > 160)
                {
                    x0 = std::min<int>(x0, px);
                    x1 = std::max<int>(x1, px);
                    y0 = std::min<int>(y0, py);
                    y1 = std::max<int>(y1, py);
                }
            }
        // Both limits are inclusive pixel indices: 100 and 539 give 319.5, half a pixel from the
        // middle of a 640 wide image.
        x = (x0 + x1) / 2.0f;
        y = (y0 + y1) / 2.0f;
        return x1 >= 0;
    }
};
} // namespace

TEST_F(LoadingScreenTest, TheTitleIsCentredAndFollowsTheWindowXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    // The type must be registered before CreateNode below asks for it by name.
    RegisterNodeType(u"TestLoadProbe", u"", MakeLoadProbe, true).Release();
    CHandle tarvion = CreateNode(CName(u"Group"), CName(u"Tarvion"), GetRootNode());
    CHandle state = CreateNode(CName(u"Group"), CName(u"State"), tarvion);
    // The probe is in place at /Tarvion/State/Load before the file loads. The test never connects
    // it to the progress text itself.
    auto* probe = CreateNode(CName(u"TestLoadProbe"), CName(u"Load"), state).As<CLoadProbe>();
    ASSERT_NE(probe, nullptr);
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Loading"), tarvion);
    CGroupFile* loading = m_Demo.As<CGroupFile>();
    loading->FileProperty().SetFromString(u"../../../Tarvion/Data/Tarvion/Loading/Loading.qor");
    // Loading advances with the engine's frames. The wait ends on success, on failure or after
    // 2000 frames, and the assertion below tells success from the other two.
    for (int frame = 0; frame < 2000 && !loading->IsLoaded() && !loading->LastLoadFailed(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(loading->IsLoaded());
    probe->progress.Set(0.25f);
    for (int frame = 0; frame < 5; ++frame)
        EngineFrame();
    auto* progress = FindNodeFrom(CName(u"/Tarvion/Loading/Interface/Root/Progress/Text/Glyphs"), false, GetRootNode())
                         .As<CMeshText2>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->TextProperty().Get(), u"0.25");
    // No frame runs between this change and the check, so the text has to follow the property at
    // once.
    probe->progress.Set(0.5f);
    EXPECT_EQ(progress->TextProperty().Get(), u"0.5") << "the text counts with the load";

    CWindow* window = FindNodeFrom(CName(u"/System/Window"), false, GetRootNode()).As<CWindow>();
    ASSERT_NE(window, nullptr);
    auto* title = FindNodeFrom(CName(u"/Tarvion/Loading/Interface/Root/Title/Text/Glyphs"), false, GetRootNode())
                      .As<CMeshText2>();
    ASSERT_NE(title, nullptr);
    progress->StateProperty().SetIndex(kStateDisabled); // only the title is measured below
    // Two sizes, so a title that stayed at the first window's centre (320, 240) would miss the
    // second one's (200, 150).
    for (const U32X2 size : {U32X2{640, 480}, U32X2{400, 300}})
    {
        window->SizeProperty().Set(size);
        for (int frame = 0; frame < 5; ++frame)
            EngineFrame();
        // Draws once more at the new size directly before the back buffer is read.
        window->Render(0);
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, size.x, size.y);
        float x = 0, y = 0;
        // Stops here when nothing bright was drawn, since the centre would then be computed from
        // the untouched starting limits.
        ASSERT_TRUE(BrightCentre(pixels, size.x, size.y, x, y)) << size.x;
        // At 640 by 480 this accepts x from 316 to 324 and, below, y from 234 to 246.
        EXPECT_NEAR(x, size.x / 2.0f, 4.0f) << size.x;
        EXPECT_NEAR(y, size.y / 2.0f, 6.0f) << size.x;
    }
    log.Pump();
    log.Clear();
}

TEST_F(LoadingScreenTest, TheTitleSpeaksTheConfigurationsLanguageXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    // Each language is given as the path of its definition node, as the configuration stores it,
    // with the title expected for it.
    const struct
    {
        const char16_t* language;
        const char16_t* title;
    } cases[] = {
        {u"/Tarvion/Language/List/de/Definition", u"Dunmereth wird geladen"},
        {u"/Tarvion/Language/List/en/Definition", u"Dunmereth is loading"},
    };
    for (const auto& c : cases)
    {
        // Opened before the tree is built and counted after it is destroyed, so messages from
        // loading and from teardown both count.
        CLogCapture log;
        CHandle tarvion = CreateNode(CName(u"Group"), CName(u"Tarvion"), GetRootNode());
        // The setting comes first: the definition it names lies under /Tarvion/Language, which is
        // only loaded further down.
        CHandle setting = CreateNodeAtPath(CName(u"String"), CName(u"/Tarvion/User/Configuration/Input/Language"), tarvion);
        ASSERT_TRUE(setting.IsAlive());
        dynamic_cast<CPropertyString*>(setting.As<CNode>()->GetProperty(u"Value").As<CProperty>())->Set(c.language);
        // Loads a node file under the round's own Tarvion group and runs frames until it is
        // loaded, has failed or 2000 frames have passed. Only a finished load answers true.
        auto load = [&](const char16_t* name, const char16_t* file) {
            CHandle node = CreateNode(CName(u"Group:File"), CName(name), tarvion);
            CGroupFile* group = node.As<CGroupFile>();
            group->FileProperty().SetFromString(file);
            for (int frame = 0; frame < 2000 && !group->IsLoaded() && !group->LastLoadFailed(); ++frame)
            {
                EngineFrame();
                SleepMicroseconds(1000);
            }
            return group->IsLoaded();
        };
        // The languages are loaded before the screen whose title depends on them.
        ASSERT_TRUE(load(u"Language", u"../../../Tarvion/Data/Tarvion/Language/Language.qor"));
        ASSERT_TRUE(load(u"Loading", u"../../../Tarvion/Data/Tarvion/Loading/Loading.qor"));
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        auto* title = FindNodeFrom(CName(u"/Tarvion/Loading/Interface/Root/Title/Text/Glyphs"), false, GetRootNode())
                          .As<CMeshText2>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->TextProperty().Get(), c.title);
        // The whole tree goes, so the next round builds its own Tarvion and no German text can
        // carry over into the English round.
        tarvion.As<CNode>()->Destroy();
        EngineFrame();
        log.Pump();
        EXPECT_EQ(log.Count(kLogWarning, u""), 0u);
        EXPECT_EQ(log.Count(kLogError, u""), 0u);
        log.Clear();
    }
}
