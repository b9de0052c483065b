#pragma once
// What the files of `Tx:Render` share and nothing else includes: the texture units and modes its
// defines and its draws agree on, the casts more than one of them make (inline, so that the
// camera's cast keeps one cache for all), and the walk over its modifiers. Main thread only.
#include "engine/core/CastCache.h"
#include "engine/render/Texture2.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/MaterialRender.h"
#include "engine/render/scene/TxRender.h"

#include <cstdint>

enum : uint32_t
{
    kUnitColorMask = 0,
    kUnitThickness = 2,
    kUnitDisplacement = 4,
    kUnitHeightmap = 5,
    kUnitFlow = 13,
    kModeRGBANone = 0,
    kModeRGBAColorVSplit = 4,
    kModeRGBAWindVSplit = 8,
    kBillboardNone = 0,
    kAlignNone = 0,
    kNormalSpaceTangent = 0,
};

/// The camera a frame's walks hand every object.
inline CTxCamera* CameraCast(const CHandle& camera)
{
    static CCastCache<CTxCamera> cameras;
    return cameras.Get(camera);
}

inline CTexture2* TextureOf(CPropertyReference& reference)
{
    CTexture2* texture = dynamic_cast<CTexture2*>(reference.GetTargetNode().Get());
    return texture != nullptr && !texture->IsDisabledGlobally() ? texture : nullptr;
}

template <class TVisit>
void CTxRender::ForEachModifier(TVisit&& visit)
{
    for (const CPropertyLink& link : m_Modifier.GetLinks())
    {
        CHandle target = link.GetTargetNode();
        auto* modifier = dynamic_cast<CModifier*>(target.Get());
        if (modifier != nullptr && !modifier->IsDisabledGlobally())
            visit(*modifier);
    }
}
