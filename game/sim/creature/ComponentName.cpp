/*
 * Stores one string for each instance id and decides where it comes from. A take-over compares the
 * creator's entity with the owner: the same entity means a random draw through PickNameIndex,
 * another one a copied name, and none a pick by seed. A create or read event must size the array
 * first, because SetName drops ids beyond it. Panels are filled from the array, and an edit in the
 * control comes back as a message that stores the text and refreshes the panels.
 */
#include "game/sim/creature/ComponentName.h"

#include "engine/core/Node.h"
#include "engine/ui/Localization.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityText.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/InstanceUtil.h"

#include <algorithm>

namespace
{
constexpr uint32_t kNameComponentKind = 47;
// GetName returns a reference, so an id outside the array needs an empty string that outlives the
// call.
const std::u16string kNoName;

CNode* FindNameChild(MessageWord second)
{
    CNode* panel = MessageNode(second);
    return panel != nullptr ? panel->FindChild(CName(u"Name")).As<CNode>() : nullptr;
}
}

uint32_t PickNameIndex(uint32_t n, float r)
{
    if (n == 0)
        return 0;
    // Written as a negation so that NaN, which fails every ordered comparison, lands here too and
    // never reaches the cast below.
    if (!(r > 0.0f))
        return 0;
    // The factor stays just under n, so even r = 1 truncates to the last index. With n = 4 it is
    // 3.9999: r = 0.5 gives 1.99995 and picks 1, r = 1 gives 3.9999 and picks 3.
    const double scaled = std::min(static_cast<double>(r), 1.0) * (double(n) - 1.0 + 0.9999);
    return std::min(n - 1, static_cast<uint32_t>(scaled));
}

CComponentName::CComponentName() : CComponent(u"Component:Name", kNameComponentKind) {}

const std::u16string& CComponentName::GetName(uint16_t id) const
{
    return id < m_Names.size() ? m_Names[id] : kNoName;
}

void CComponentName::SetName(uint16_t id, std::u16string_view name)
{
    if (id < m_Names.size())
        m_Names[id] = name;
}

void CComponentName::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        // Sized again while instances live (a new "CountLimit"), the living keep their names.
        m_Names.resize(limit);
        break;
    case kGameMessageClear:
        m_Names.clear();
        m_Names.shrink_to_fit();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteStringVector(*writer, m_Names);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Names.clear();
            // After a failed read the names that did arrive are thrown away, and the resize below
            // leaves every id with an empty name.
            if (!ReadStringVector(*reader, m_Names, limit))
                m_Names.clear();
            m_Names.resize(limit);
        }
        break;
    default:
        break;
    }
}

const std::vector<const char16_t*>* CComponentName::FindNameList(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return nullptr;
    CNode* definition = owner->FindDefinition(id, CName(u"Localization"), CName(u"Name"),
                                              GetDefinitionType(u"String:Localization:Vector"), kSelectionRandom);
    // A missing definition and one of another type both end as null here. The result points at the
    // list itself, not at a copy, and callers use it at once.
    auto* list = dynamic_cast<CStringLocalizationVector*>(definition);
    return list != nullptr ? &list->GetLines() : nullptr;
}

void CComponentName::TakeOver(uint16_t id, uint32_t creator)
{
    CEntity* owner = GetOwnerEntity();
    // A creator that is no instance handle leaves this null, which leads to the naming by seed
    // below.
    CEntity* from = IsInstanceHandle(creator) ? ResolveInstanceEntity(creator) : nullptr;
    if (from != nullptr && from == owner)
    {
        // Born or made again in this entity: a name of its own, drawn from its own list.
        const std::vector<const char16_t*>* names = FindNameList(id);
        // The fallback text counts as a real name: NameAfterSeed finds the slot filled and leaves
        // it alone.
        if (names == nullptr || names->empty())
            SetName(id, u"None");
        else
        {
            const uint32_t n = static_cast<uint32_t>(names->size());
            SetName(id, (*names)[PickNameIndex(n, DrawGameRandom())]);
        }
    }
    else if (from != nullptr)
    {
        // Turned into an instance of this entity: the predecessor's name goes with it.
        if (auto* names = dynamic_cast<CComponentName*>(from->GetComponentOfKind(kNameComponentKind)))
            SetName(id, names->GetName(HandleInstanceId(creator)));
    }
    else
        NameAfterSeed(id);
    RefreshPanels(id);
}

bool CComponentName::NameAfterSeed(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Names.size())
        return false;
    // A name already present wins, so calling this again never renames an instance.
    if (!m_Names[id].empty())
        return true;
    // Made from nothing: the seed picks, so the same seed always gives the same name.
    const std::vector<const char16_t*>* names = FindNameList(id);
    // The remainder keeps the index inside the list: seed 17 with 5 names picks index 2. The check
    // for an empty list also prevents a division by zero.
    if (names != nullptr && !names->empty())
        SetName(id, (*names)[owner->GetInstanceSeed(id) % names->size()]);
    return !m_Names[id].empty();
}

void CComponentName::FillPanel(uint16_t id, CNode& child)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const CHandle keep(child.GetHandle());
    // The control must not report our own write back as the player's edit.
    child.SetChangeCallback(nullptr, nullptr);
    const std::u16string& name = GetName(id);
    // Text that already matches is not written again, so the refresh after a player's edit leaves
    // a control showing that same text alone.
    if (GetUiText(child) != name)
        SetUiText(child, name);
    if (!keep.IsAlive())
        return;
    SetPanelCallback(*owner, id, keep, &PanelClickCallback);
}

bool CComponentName::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        // NameAfterSeed fills only an empty slot, so a name left under this id would otherwise
        // stick to the new instance.
        SetName(id, u"");
        break;
    case kInstanceMessageTakeOver:
        TakeOver(id, argument);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* child = FindNameChild(second))
            FillPanel(id, *child);
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* child = FindNameChild(second))
            child->SetChangeCallback(nullptr, nullptr);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second); control != nullptr && control->GetNameText() == u"Name")
        {
            // The text is stored as it stands. An emptied control leaves the instance nameless,
            // and a later NameAfterSeed may then fill the slot.
            SetName(id, GetUiText(*control));
            RefreshPanels(id);
        }
        break;
    default:
        break;
    }
    return true;
}
