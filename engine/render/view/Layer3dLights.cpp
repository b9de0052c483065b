// The 3D layer's shader variants: its own define list of the frame and the light defines of each
// object it draws.
#include "engine/core/NodeType.h"
#include "engine/render/SystemRender.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/Layer3d.h"
#include "engine/render/view/LightGather.h"
#include "engine/render/view/View.h"

namespace
{
// Indexes into the kTests table in SelectDefines that need handling beyond their table entry.
enum : uint32_t
{
    kTestLightTemp = 4,
    kTestReflectionVolume = 15,
};
} // namespace

bool CLayer3d::UsesLights()
{
    return !IsLayer2d() && m_Lighting.Get();
}

// Rebuilds m_Defines from the layer's settings; both screen-space passes add that list to their
// own shader defines.
void CLayer3d::SelectDefines(const CHandle& viewHandle)
{
    // Both resets come before the early return, so a node of another type ends with an empty list
    // and the volume test off, not with the last call's state.
    m_Defines.clear();
    SetReflectionVolumeTest(false);
    static CHandle type;
    const CNodeType* layer3d = FindCachedNodeType(type, u"Layer:3d");
    if (layer3d == nullptr || GetNodeType() != layer3d)
        return;
    if (m_AOMode.GetIndex() != 0)
        m_Defines.push_back(u"SSAO");
    if (m_SSCS.Get() && m_SSCSLight.GetTargetNode().IsAlive())
        m_Defines.push_back(u"SSCS");
    // A handle that is not a live view loses only JITTER; the later defines are still chosen.
    auto* view = dynamic_cast<CViewBase*>(viewHandle.Get());
    if (m_TAAJitter.Get() && view != nullptr && view->TAAProperty().Get())
        m_Defines.push_back(u"JITTER");
    // Indexed by m_Test, so the order must match its options. A nullptr marks a choice without a
    // define: 0, 10 to 12 and 17.
    static const char16_t* const kTests[19] = {nullptr,
                                               u"TEST_ONLYLIGHT",
                                               u"TEST_ONLYSPECULAR",
                                               u"TEST_ONLYDIFFUSE",
                                               u"TEST_ONLYLIGHT",
                                               u"TEST_ONLYCOLOR",
                                               u"TEST_ONLYNORMAL_SCREEN",
                                               u"TEST_ONLYNORMAL_WORLD",
                                               u"TEST_TANGENTSPACE",
                                               u"TEST_ONLYGLOSS",
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               u"TEST_ONLYOCCLUSION",
                                               u"TEST_ONLY_CONTACTSHADOW",
                                               u"TEST_REFLECTIONVOLUME",
                                               u"TEST_CASCADE",
                                               nullptr,
                                               u"TEST_SHADOW"};
    const uint32_t test = m_Test.GetIndex();
    SetReflectionVolumeTest(test == kTestReflectionVolume);
    // Choice 4 gets two defines: TEST_FAKELIGHT here, then TEST_ONLYLIGHT from the table.
    if (test == kTestLightTemp)
        m_Defines.push_back(u"TEST_FAKELIGHT");
    if (test < 19 && kTests[test] != nullptr)
        m_Defines.push_back(kTests[test]);
    static const char16_t* const kQuality[4] = {u"SHADOW_QUALITY_LOW", u"SHADOW_QUALITY_MEDIUM",
                                                u"SHADOW_QUALITY_HIGH", u"SHADOW_QUALITY_ULTRA"};
    if (CSystemRender* render = GetRenderSystem())
        if (const uint32_t quality = render->ShadowQualityProperty().GetIndex(); quality < 4)
            m_Defines.push_back(kQuality[quality]);
}

// Selects light defines only for the objects the gathering did not already settle, or for the
// whole draw list if its results cannot be used.
void CLayer3d::SelectObjectLights(CViewBase& view)
{
    const std::vector<CHandle>& drawList = GetLayerDrawList();
    m_LightsSelected = m_Gathered;
    const bool lights = UsesLights();
    // The gathering left the pass defines of the objects it made entries for empty and their
    // shadow flag off: only those of lit materials have lights to select.
    const std::vector<CHandle>* list = &drawList;
    // Static to keep its capacity between calls, so calls must not overlap; the clear at the end
    // stops it holding handles until the next one.
    static std::vector<CHandle> rest;
    rest.clear();
    // m_FrameOrder runs parallel to the draw list; if the sizes differ, k would pair objects with
    // the wrong entries.
    if (m_Gathered && m_FrameOrder.size() == drawList.size())
    {
        for (size_t k = 0; k < drawList.size(); ++k)
        {
            const uint32_t at = m_FrameOrder[k];
            // With lights on, order {2, kNoFrameEntry, 0}, entry 2 unlit and entry 0 lit, the
            // second and third objects are kept. With lights off, only the second is.
            if (at == kNoFrameEntry || (lights && m_FrameEntries[at].material->GetLighting() != 0))
                rest.push_back(drawList[k]);
        }
        list = &rest;
    }
    // Without lights the remaining objects still need their pass defines emptied, or light defines
    // from an earlier selection would stay on them.
    if (lights)
        SelectLightDefines(view, *list);
    else
        for (const CHandle& handle : *list)
            if (auto* object = dynamic_cast<CTxRender*>(handle.Get()))
                object->PassDefines().clear();
    rest.clear();
}
