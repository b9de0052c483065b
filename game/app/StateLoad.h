#pragma once
// The two loading states that open every run. `State:Load` (id 0) loads the node files below
// "/Tarvion" one at a time behind a progress value; `State:LoadShader` (id 1) hands the shader
// programs listed in the user's shader cache to the driver's parallel compile, a few per frame,
// and collects the finished ones. Both idle with a negative `Progress` until "State:Begin", work
// in their per-frame step (called by the game's frame while they are not Disabled) and answer
// "State:Success" when done. Main thread only.
#include "game/app/State.h"

#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>

/// `State:Load`: loads the game's node files in child order.
class CStateLoad : public CState
{
public:
    explicit CStateLoad(const char16_t* name);
    ~CStateLoad() override;

    int32_t GetStateId() override { return kStateIdLoad; }
    /// "State:Begin" starts the work (Progress 0); no message 25.
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    /// Idles (Progress -1), marks the build as shipping, then enters.
    void Enter(const CHandle& previous) override;
    /// Falls back to English when no language was chosen, then leaves.
    void Leave(const CHandle& next) override;

    /// The per-frame step: starts the next node file, raises Progress, answers "State:Success"
    /// once every file is loaded. Idle unless 0 <= Progress < 1.
    void Update();

    CPropertyF32& ProgressProperty() { return m_Progress; }
    CPropertyString& FileNameProperty() { return m_FileName; }

private:
    CPropertyF32 m_Progress;
    CPropertyString m_FileName;
    /// "/Tarvion", looked up when first needed and kept.
    CHandle m_Root;
};

/// `State:LoadShader`: pre-compiles the cached shader programs.
class CStateLoadShader : public CState
{
public:
    explicit CStateLoadShader(const char16_t* name);
    ~CStateLoadShader() override;

    int32_t GetStateId() override { return kStateIdLoadShader; }
    /// "State:Begin" starts the work; "State:End" (posted by the step itself) ends it.
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    /// Idles (Progress -0.01), subscribes to "State:End", then enters.
    void Enter(const CHandle& previous) override;
    /// Ends the "State:End" subscription, then leaves.
    void Leave(const CHandle& next) override;

    /// The per-frame step: about 150 programs a second of frame time, at most 5 a frame.
    /// Idle unless 0 <= Progress < 1. A missing list counts as an empty one.
    void Update();
    /// The same with the frame's seconds given (tests, tools).
    void Update(double frameSeconds);

    CPropertyF32& ProgressProperty() { return m_Progress; }
    /// The fraction of the list handed to the compiler so far (1.1 once "State:End" is posted).
    float GetChunkTarget() const { return m_ChunkTarget; }

private:
    CPropertyF32 m_Progress;
    float m_ChunkTarget = 0.0f;
    bool m_EndSubscribed = false;
};

/// The event by which State:LoadShader ends its work one second after the last hand-over.
inline constexpr const char16_t* kStateEndEvent = u"State:End";
/// The node holding the shader cache list (its child "Value" holds the texts).
inline constexpr const char16_t* kShaderCachePath = u"/Tarvion/User/ShaderCache";

/// The render subsystem's shader-program services; each may be null until that subsystem
/// exists (nothing is compiled then, and collecting answers the start index).
struct CShaderCacheServices
{
    /// Takes the programs whose parallel compile finished, from the start index, until the
    /// budget in milliseconds is spent; answers the index to continue from.
    uint32_t (*finishShaderPrograms)(uint32_t budgetMs, uint32_t start) = nullptr;
    /// Starts the parallel compile of count entries of the list from first; each text is a
    /// shader file name followed by its defines.
    void (*compileShaderList)(const StringVector& list, uint32_t first, uint32_t count) = nullptr;
};
void SetShaderCacheServices(const CShaderCacheServices& services);

/// The shared cursor in the shader program cache from which finished compiles are collected.
uint32_t GetShaderCacheCursor();
void SetShaderCacheCursor(uint32_t cursor);
/// Collects finished compiles for up to budgetMs from the shared cursor and moves the cursor
/// (the loading state, and the game frame for each active top-level menu with 5 ms).
void CollectFinishedShaderPrograms(uint32_t budgetMs);

/// The single-instance factories: each keeps one node and answers it while it lives.
CNode* CreateStateLoadNode(const char16_t* name);
CNode* CreateStateLoadShaderNode(const char16_t* name);
/// The kept nodes (the null holder when none lives).
const CHandle& GetStateLoadNode();
const CHandle& GetStateLoadShaderNode();
/// Registers `State:Load` and `State:LoadShader` (after `State`).
void RegisterStateLoadTypes();
void UnregisterStateLoadTypes();
