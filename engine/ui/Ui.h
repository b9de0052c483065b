#pragma once
// The UI module's node types that the engine registers, as far as the engine reaches them now:
// the input node's one-frame `Delta`, the pick transform's debug colour, the single-instance
// localization, layout and UI system nodes with their per-frame hooks, and the text mesh's
// cursor blink. Layout, widgets and text come with the UI subsystem.
#include "engine/core/Node.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>
#include <string>

/// `Input`: one input binding; its `Delta` lasts one frame (the Input pass zeroes it).
class CInput : public CNode
{
public:
    explicit CInput(const char16_t* name);
    ~CInput() override;

    CPropertyF32& DeltaProperty() { return m_Delta; }

private:
    CPropertyF32 m_Delta;
};

/// `Tx:Pick`: a transform that reports pointer picks.
class CTxPick : public CNode
{
public:
    explicit CTxPick(const char16_t* name) : CNode(name) {}
    /// Red, green and blue of the pick's debug drawing: 0, 0.5, 1.
    virtual const float* GetDebugColor() const;
};

/// `System:Localization`: holds the current language (empty when none is chosen).
class CSystemLocalization : public CNode
{
public:
    explicit CSystemLocalization(const char16_t* name) : CNode(name) {}
    const std::u16string& GetCurrentLanguage() const { return m_Language; }
    void SetCurrentLanguage(const char16_t* language) { m_Language = language != nullptr ? language : u""; }

private:
    std::u16string m_Language;
};

/// `System:Layout`: solves the UI layout once per frame.
class CSystemLayout : public CNode
{
public:
    explicit CSystemLayout(const char16_t* name) : CNode(name) {}
    /// The per-frame layout pass; nothing to lay out yet.
    void Solve() {}
};

/// `System:Ui`: its pass runs the scroll and tooltip passes once per live UI node.
class CSystemUi : public CNode
{
public:
    explicit CSystemUi(const char16_t* name) : CNode(name) {}
};

/// `Mesh:Text2`: a 2D text mesh whose cursor blinks while `Cursor` is true.
class CMeshText2 : public CNode
{
public:
    explicit CMeshText2(const char16_t* name);
    ~CMeshText2() override;

    CPropertyBool& CursorProperty() { return m_Cursor; }
    bool IsBlinkOn() const { return m_BlinkOn; }
    uint64_t GetLastBlinkTime() const { return m_LastBlinkTime; }

    /// The blink step at a microsecond reading: past 499,999 microseconds since the last
    /// blink, flips the blink flag and marks the node.
    void Blink(uint64_t now);

private:
    CPropertyBool m_Cursor;
    bool m_BlinkOn = false;
    uint64_t m_LastBlinkTime = 0;
};

CNode* CreateInputNode(const char16_t* name);
CNode* CreateTxPickNode(const char16_t* name);
/// The three system factories keep one node each and answer the live one.
CNode* CreateSystemLocalizationNode(const char16_t* name);
CNode* CreateSystemLayoutNode(const char16_t* name);
CNode* CreateSystemUiNode(const char16_t* name);
CNode* CreateMeshText2Node(const char16_t* name);

/// The live localization system, or null.
CSystemLocalization* GetLocalizationSystem();

/// Pass steps.
/// The Input step: a `Delta` that is not 0 becomes 0, change notified.
void ResetInputNodeDelta(CNode* node);
void UpdateSystemLayoutNode(CNode* node);
void UpdateSystemUiNode(CNode* node);
void BlinkTextCursor(CNode* node);
/// The passes of `Component:Scroll` and `Component:Tooltip` (steps installed by their module).
void UpdateAllComponentScroll();
void UpdateAllComponentTooltip();
