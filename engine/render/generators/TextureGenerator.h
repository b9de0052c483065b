#pragma once
// The texture generator family's base: a node that computes its `OutputTexture` on the GPU when
// it is marked (its output is out of date), then publishes it (mips, a touch of the output, a
// touch of itself). Marks travel down a chain through the texture nodes: a generator marks its
// output while it is pending, and a generator that reads a marked texture waits. Also the
// shared pieces every kind uses: the usable-texture rule, the full-screen pass state, the
// per-frame pass that runs the marked generators in `Sort` order, and the registration of the
// family's node types. Main thread only, inside the render module's update, context current.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2.h"

#include <cstdint>
#include <vector>

/// Flags of the saved generator properties.
constexpr uint32_t kGeneratorSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// Messages an input reference lets through: the input's state changed, the input was rewritten.
constexpr uint32_t kGeneratorInputMask = kMessageStateGlobal | kMessageTouched;
/// The most steps of erosion or fluid one frame takes, whatever a node file asks: a frame must end.
constexpr uint32_t kGeneratorMaxStepsPerFrame = 1000;

/// The texture a reference names when it is usable: a live `Texture2` that is not Disabled and
/// is Ready (so it has a device texture); else null.
CTexture2* GetUsableTexture(const CPropertyReference& reference);
/// The `Texture2` a reference names (live), whatever its state; else null.
CTexture2* GetReferencedTexture(const CPropertyReference& reference);

/// The state of every full-screen generator pass: one colour target (the texture's level 0) on
/// the engine framebuffer, no depth attachment, no depth or stencil test, no depth writes, no
/// blending, both faces filled, the given colour write mask, the viewport over the texture.
void BeginGeneratorPass(CTexture2& output, bool red, bool green, bool blue, bool alpha);
/// The same with the colour write mask the texture's pixel format has channels for.
void BeginGeneratorPassByFormat(CTexture2& output);
/// Makes current the program of a shader file for the define lists; 0 (nothing made current)
/// when none could be had.
uint32_t UseGeneratorProgram(const char16_t* file, std::initializer_list<const ShaderDefines*> lists);
/// Binds a texture to a unit (0 for none).
void BindGeneratorInput(uint32_t unit, const CTexture2* texture);

/// The generator base (not a node type of its own).
class CTextureGenerator : public CNode
{
public:
    explicit CTextureGenerator(const char16_t* name);
    ~CTextureGenerator() override;

    /// Message 64 (marked) through `OutputTexture` marks an unmarked generator; then the node
    /// base's handling.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// The generator's pass: tests its own preconditions and returns without effect when they
    /// fail; when it completes it publishes and touches the generator.
    virtual void Render() = 0;

    CPropertyReference& OutputTextureProperty() { return m_OutputTexture; }
    CPropertyBool& OutputMipmapProperty() { return m_OutputMipmap; }
    CPropertyU32& SortProperty() { return m_Sort; }
    CPropertyEvent& EvaluateProperty() { return m_Evaluate; }

protected:
    /// Mips when `OutputMipmap`, a touch of the output, then of the generator.
    void Publish(CTexture2& output);
    /// Sets the output texture's mark to the value when it differs (a pending generator
    /// announces its output as about to change).
    void MarkOutput(bool mark);
    /// Whether the change is of `StateGlobal` with "Disabled" before it.
    bool IsBeingEnabled(CProperty* property);

    CPropertyReference m_OutputTexture;
    CPropertyBool m_OutputMipmap;
    CPropertyU32 m_Sort;
    CPropertyEvent m_Evaluate;
};

/// The per-frame pass: gathers the generators of the gathered kinds by ascending `Sort` (among
/// equal keys the last gathered runs first) and renders those that are Enabled and marked.
void UpdateTextureGenerators();
/// The generators the last pass gathered, in run order (for tests).
const std::vector<CHandle>& GetGatheredTextureGenerators();
/// Registers the generator family's node types with their pass steps, and the texture
/// animation types.
void RegisterGeneratorNodeTypes();
