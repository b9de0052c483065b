// The menu's planet as the program builds it, in this process: the engine and the game over the
// source tree's data, run until State:Menu is current, then the planet texture read back from the
// device and held against the menu layer's own samples.
#include "tests/support/ScenarioFixture.h"

#include "engine/render/DeviceTexture.h"
#include "engine/render/Texture2.h"
#include "game/entity/GameMessages.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/HeightLayers.h"

#include <vector>

namespace
{
constexpr int32_t kMenuId = 2;
constexpr uint32_t kR16 = 2;

class MenuPlanetTest : public ScenarioFixture
{
protected:
    /// Runs the program's frames until the menu is current; false when it never is.
    bool RunUntilMenu(int frameLimit = 5000)
    {
        if (!EngineInit())
            return false;
        m_Engine = true;
        const CHandle module = CreateGameModule();
        if (!module.IsAlive())
            return false;
        m_Types = RegisterGameTypes(module);
        InstallGamePlaySteps();
        for (int frame = 0; frame < frameLimit; ++frame)
        {
            EngineFrame();
            UpdateGameFrame();
            if (QueryCurrentStateId() == kMenuId)
            {
                // One more frame: the texture's upload happens on the frame after the fill.
                EngineFrame();
                return true;
            }
            SleepMicroseconds(500);
        }
        return false;
    }
    void TearDown() override
    {
        if (m_Types)
            UnregisterGameTypes();
        ClearStateTable();
        if (m_Engine)
            EngineShutdown();
        ScenarioFixture::TearDown();
    }
    bool m_Engine = false;
    bool m_Types = false;
};
} // namespace

TEST_F(MenuPlanetTest, ASeaAndALandTexelOfThePlanetReadFromTheDeviceDifferAsTheLayerSays)
{
    ASSERT_TRUE(RunUntilMenu());
    CEntityGlobal* global = GetEntityGlobal();
    ASSERT_NE(global, nullptr);
    auto* texture = dynamic_cast<CTexture2*>(FindNodeAtPath(u"/Tarvion/Entity/Global/Shape/Heightmap/Heightmap").As<CNode>());
    ASSERT_NE(texture, nullptr);
    const U32X2 size = texture->SizeProperty().Get();
    ASSERT_GT(size.x, 0u) << "format " << texture->PixelFormatProperty().GetIndex() << ", "
                          << ReadUtf16AsAscii(std::filesystem::path(std::getenv("HOME")) / "Documents" / "Brevalin Games" /
                                              "Dunmereth" / "Log.txt");
    ASSERT_NE(texture->GetDeviceTexture(), 0u);
    std::vector<uint16_t> texels(size_t(size.x) * size.y);
    ASSERT_EQ(ReadTextureLevel(texture->GetDeviceTexture(), 0, texels.data(), kR16), texels.size() * 2);

    // The layer's own samples at the texels' places pick one clear sea and one clear land texel.
    CHeightLayers& layers = global->GetHeightLayers();
    uint32_t menu = layers.GetCount();
    for (uint32_t i = 0; i < layers.GetCount(); ++i)
        if (layers.Get(i).name == u"Menu")
            menu = i;
    ASSERT_LT(menu, layers.GetCount());
    const F32X4 area = global->GetGlobalArea();
    ASSERT_TRUE(const_cast<CHeightLayer&>(layers.Get(menu)).LoadWindow(area));
    size_t sea = texels.size(), land = texels.size();
    for (uint32_t row = 0; row < size.y; row += 7)
        for (uint32_t column = 0; column < size.x; column += 7)
        {
            const float height = layers.GetHeightAt(column / float(size.x) * (area.z - area.x) + area.x,
                                                    row / float(size.y) * (area.w - area.y) + area.y, &menu, 1);
            const size_t at = size_t(row) * size.x + column;
            if (height < 30000.0f && sea == texels.size())
                sea = at;
            if (height > 36000.0f && land == texels.size())
                land = at;
        }
    layers.FreeWindows();
    ASSERT_LT(sea, texels.size()) << "the layer has no sea";
    ASSERT_LT(land, texels.size()) << "the layer has no land";
    EXPECT_LT(texels[sea], 32768) << "texel " << sea;
    EXPECT_GT(texels[land], 32768) << "texel " << land;
}
