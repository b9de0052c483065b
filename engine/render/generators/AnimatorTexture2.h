#pragma once
// `Animator:Texture2`: a texture animated by blending, on the GPU, the two key textures around
// the animator's cursor into its `Texture`; the keys are children of the animator named by the
// `Data` texts of the String form. `Animation:Texture2` is the string keyframe table registered
// under that name. The key selection runs like any animator; the render runs in the render
// module's pass (UpdateTexture2Animators) or on "FunctionTexture:Evaluate". Main thread only.
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/nodes/animation/Animator.h"

#include <cstdint>

/// `Animator:Texture2`.
class CAnimatorTexture2 : public CAnimatorOf<CPropertyString, CPropertyStringVector>
{
public:
    explicit CAnimatorTexture2(const char16_t* name);
    ~CAnimatorTexture2() override;

    void OnPropertyChanged(CProperty* property) override;
    /// The three forms are one: select the keys, keep the fraction.
    void EvaluateStep(uint64_t i, uint64_t j, float fraction) override;
    void EvaluateLinear(uint64_t i, uint64_t j, float fraction) override;
    void EvaluateSpline(uint64_t i, uint64_t j, float fraction) override;
    /// Resolves the key textures among the children (a `Path` or `Reference` child counts as the
    /// node it points at); a text that names nothing keeps the previous key.
    void SelectKeys(uint64_t a, uint64_t b);
    /// Renders the blend when a key, the output or the fraction changed since the last render;
    /// answers whether it rendered. The caller has prepared the state and program.
    bool Render();

    CPropertyReference& TextureProperty() { return m_Texture; }
    const CHandle& GetKeyA() const { return m_KeyA; }
    const CHandle& GetKeyB() const { return m_KeyB; }
    float GetFraction() const { return m_Fraction; }

private:
    CPropertyEvent m_Evaluate;
    CPropertyReference m_Texture;
    CHandle m_KeyA;
    CHandle m_KeyB;
    float m_Fraction = 0.0f;
    float m_DrawnFraction = 0.0f;
};

/// Prepares the render state and the "Texture2Animation.glsl" program for animator renders;
/// false when no program could be had.
bool BeginTexture2Animation();
/// The pass over the enabled `Animator:Texture2` nodes, in instance order.
void UpdateTexture2Animators();
/// Registers `Animation:Texture2` and `Animator:Texture2`.
void RegisterTextureAnimationNodeTypes();
