// A skeleton built in code for the skinning tests: two bones standing on the Y axis, bone 0 at the
// bottom of a column of the given height and bone 1 at its middle, with baked animations that
// bend bone 1 about Z from 0 to the given angle over two frames. It answers what the skinning
// pass reads of a skeleton, as a node of the test type "Skeleton:Texture:Double" so that an
// instancer's `Skeleton` reference takes it.
#pragma once

#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/instance/InstancerSlots.h"

#include <cmath>
#include <cstring>
#include <vector>

class CSkeletonDouble : public CNode, public ISkinSkeleton
{
public:
    explicit CSkeletonDouble(const char16_t* name) : CNode(name) {}
    ~CSkeletonDouble() override { Release(); }

    static void RegisterType()
    {
        RegisterNodeType(
            u"Skeleton:Texture:Double", u"A skeleton built in code",
            [](const char16_t* name) -> CNode* { return new CSkeletonDouble(name); }, true)
            .Release();
    }

    /// animations animations bending by angle (radians) times 1, 2, ... on a column of height.
    void Build(uint32_t animations, float angle, float height)
    {
        Release();
        m_Animations = animations;
        const float half = height / 2;
        m_Parents = {-1, 0};
        m_NeutralQuat = {{0, 0, 0, 1}, {0, 0, 0, 1}};
        m_NeutralPosition = {{0, -half, 0, 0}, {0, 0, 0, 0}};
        m_NeutralQuatI = {{0, 0, 0, 1}, {0, 0, 0, 1}};
        m_NeutralPositionI = {{0, half, 0, 0}, {0, 0, 0, 0}};
        // Atlas: animation a takes rows 2a and 2a + 1 (its two frames), four texels per row.
        std::vector<float> texels(static_cast<size_t>(4) * 2 * animations * 4, 0.0f);
        auto put = [&](uint32_t row, uint32_t column, F32X4 v) {
            float* at = &texels[(static_cast<size_t>(row) * 4 + column) * 4];
            std::memcpy(at, &v, 16);
        };
        std::vector<uint32_t> records;
        for (uint32_t a = 0; a < animations; ++a)
        {
            for (uint32_t frame = 0; frame < 2; ++frame)
            {
                const float turn = frame == 0 ? 0.0f : angle * static_cast<float>(a + 1);
                const uint32_t row = 2 * a + frame;
                put(row, 0, F32X4{0, 0, 0, 1});
                put(row, 1, F32X4{0, -half, 0, 1});
                put(row, 2, F32X4{0, 0, std::sin(turn / 2), std::cos(turn / 2)});
                put(row, 3, F32X4{0, half, 0, 1});
            }
            records.insert(records.end(), {0u, 2 * a, 0u, 2 * a + 2});
        }
        m_Atlas = CreateTexture2D(4, 2 * animations, kPixelFormatRGBA32F);
        if (m_Atlas != 0)
        {
            UploadTextureLevel(m_Atlas, 0, 0, texels.data(), 0);
            SetTextureFilter(m_Atlas, 0);
        }
        m_Layout = CreateConstantBuffer();
        if (m_Layout != -1)
        {
            uint8_t* bytes = BeginConstantBuffer(m_Layout, records.size() * 4);
            if (bytes != nullptr)
                std::memcpy(bytes, records.data(), records.size() * 4);
            FlushConstantBuffer(m_Layout);
        }
    }

    void Release()
    {
        if (m_Atlas != 0)
            DestroyTexture(m_Atlas);
        if (m_Layout != -1)
            DestroyConstantBuffer(m_Layout);
        m_Layout = -1;
    }

    uint32_t GetSkinBoneCount() override { return static_cast<uint32_t>(m_Parents.size()); }
    uint32_t GetSkinAnimationCount() override { return m_Animations; }
    const std::vector<int32_t>& GetSkinBoneParents() override { return m_Parents; }
    const std::vector<F32X4>& GetSkinNeutralQuatI() override { return m_NeutralQuatI; }
    const std::vector<F32X4>& GetSkinNeutralPositionI() override { return m_NeutralPositionI; }
    const std::vector<F32X4>& GetSkinNeutralQuat() override { return m_NeutralQuat; }
    const std::vector<F32X4>& GetSkinNeutralPosition() override { return m_NeutralPosition; }
    uint32_t GetSkinAtlasTexture() override { return m_Atlas; }
    int32_t GetSkinLayoutBuffer() override { return m_Layout; }
    bool IsSkinMarked() override { return IsMarked(); }

private:
    uint32_t m_Animations = 0;
    std::vector<int32_t> m_Parents;
    std::vector<F32X4> m_NeutralQuat;
    std::vector<F32X4> m_NeutralPosition;
    std::vector<F32X4> m_NeutralQuatI;
    std::vector<F32X4> m_NeutralPositionI;
    uint32_t m_Atlas = 0;
    int32_t m_Layout = -1;
};
