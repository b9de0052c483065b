#pragma once
// The render module's node (type `System:Render`, a single instance) as far as the engine needs
// it now: its per-frame update runs the render-side passes in their order, the window's among
// them, so the window messages are pumped once per frame. Making it registers the render
// module's node types (`Window`, `Mesh:Text2`). The drawing itself comes with the render
// subsystem.
#include "engine/core/Node.h"

#include <cstdint>
#include <string>
#include <unordered_map>

/// The node type `System:Render`.
class CSystemRender : public CNode
{
public:
    explicit CSystemRender(const char16_t* name);
    ~CSystemRender() override;

    /// The render module's frame: the render-side passes, in order.
    void Update();
};

/// Keeps one `System:Render` node: answers the live one, else makes it (and registers the
/// render module's types).
CNode* CreateSystemRenderNode(const char16_t* name);
/// Registers `Window` and `Mesh:Text2` with their pass steps.
void RegisterRenderNodeTypes();
/// The step of the `System:Render` pass.
void UpdateSystemRenderNode(CNode* node);

/// The render caches, made empty before the program starts (8 buckets, load factor 1).
using RenderCache = std::unordered_map<std::u16string, uint32_t>;
RenderCache& GetShaderProgramCache();
RenderCache& GetShaderFileCache();
RenderCache& GetVertexBufferCache();
