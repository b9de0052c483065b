#pragma once
// The mod editor states: `State:Edition` (id 4) edits a mod's metadata, `State:Edition:Language`
// a language mod and `State:Edition:Generic` any other mod. Those two are pages of the editor: below
// it they answer their own ids (6 and 5); on their own they stand for the editor and answer 4.
// These are the classes as far as the game's start needs them.
#include "engine/core/PropertyString.h"
#include "game/app/State.h"

/// `State:Edition` (single).
class CStateEdition : public CState
{
public:
    using CState::CState;
    int32_t GetStateId() override { return kStateIdEdition; }
};

/// `State:Edition:Language` (single): its `ISO` is the language code of the mod.
class CStateEditionLanguage : public CState
{
public:
    explicit CStateEditionLanguage(const char16_t* name);
    ~CStateEditionLanguage() override;
    /// 6 below another state, else 4.
    int32_t GetStateId() override { return GetParentState().IsAlive() ? kStateIdEditionLanguage : kStateIdEdition; }

    CPropertyString& IsoProperty() { return m_Iso; }

private:
    CPropertyString m_Iso;
};

/// `State:Edition:Generic` (single).
class CStateEditionGeneric : public CState
{
public:
    using CState::CState;
    /// 5 below another state, else 4.
    int32_t GetStateId() override { return GetParentState().IsAlive() ? kStateIdEditionGeneric : kStateIdEdition; }
};

CNode* CreateStateEditionNode(const char16_t* name);
CNode* CreateStateEditionLanguageNode(const char16_t* name);
CNode* CreateStateEditionGenericNode(const char16_t* name);
const CHandle& GetStateEditionNode();
const CHandle& GetStateEditionLanguageNode();
const CHandle& GetStateEditionGenericNode();
