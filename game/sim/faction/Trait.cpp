/*
 * Keeps weighted traits on instances and carries each change on to what the trait affects.
 * CComponentTrait owns the rows, a list of entries per instance id, while CEntityTrait holds the
 * definition and applies its effects. Calls go back and forth between them: ChangeTrait finds or
 * makes an entry, AddToEntry decides between changing and removing it, and ApplyDelta writes the
 * value, then updates attributes, fed traits, panels and the owner or group above. These steps can
 * alter the same row, so columns and pointers must be found again afterwards. Ageing lowers or
 * raises timed entries, and panel items find their entry through g_ItemRecords.
 */
#include "game/sim/faction/Trait.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Localization.h"
#include "game/entity/ComponentCast.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/ComponentName.h"
#include "game/sim/work/Task.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cfloat>
#include <limits>
#include <unordered_map>

namespace
{
constexpr uint32_t kTraitFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// How deep changes may pass on through fed traits and groups before they stop: node files can
/// make traits feed each other in a circle, which must not run for ever.
constexpr uint32_t kTraitChainDepthLimit = 16;
/// "UIGroup": trait entities are "Neutral"; "Hidden" is never shown.
constexpr uint32_t kTraitUiGroupHidden = 1;
constexpr uint32_t kUiGroupColor = 4;
constexpr uint32_t kUiGroupNeutral = 7;

// GetRow returns a reference, so an id out of range needs an empty list that outlives the call.
const std::vector<CTraitEntry> g_NoEntries;
// Shared by all chains: nested CTraitChainScope objects raise it and lower it again, so it is back
// at its old value when a change has ended.
uint32_t g_ChainDepth = 0;
bool g_ChainDepthLogged = false;

/// Counts the depth of a change passing on; false (logged once) past the limit.
class CTraitChainScope
{
public:
    // At depth 15 a scope still enters and makes it 16; the next one is refused. Its caller then
    // skips passing the change on, but the change already made to the entry stays. m_Entered
    // remembers the outcome, so the destructor lowers the depth only when it was raised.
    CTraitChainScope() : m_Entered(g_ChainDepth < kTraitChainDepthLimit)
    {
        if (m_Entered)
            ++g_ChainDepth;
        else if (!g_ChainDepthLogged)
        {
            g_ChainDepthLogged = true;
            PrintLog(kLogWarning, u"Traits feed each other deeper than %u steps: the change stops there",
                     kTraitChainDepthLimit);
        }
    }
    ~CTraitChainScope()
    {
        if (m_Entered)
            --g_ChainDepth;
    }
    bool Entered() const { return m_Entered; }

private:
    bool m_Entered;
};

bool IsKeyHandle(uint32_t key)
{
    return IsInstanceHandle(key);
}

CNode* ChildNode(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The attribute component of the carrier whose type name is the name; null when none.
CComponentAttribute* FindAttributeComponent(CEntityBase& carrier, const std::u16string& name)
{
    for (uint32_t kind : carrier.GetAttachedKinds())
    {
        CComponent* component = carrier.GetComponentOfKind(kind);
        // The first component with the name settles the search: if it is no attribute component,
        // the cast gives null and no later one is tried.
        if (component != nullptr && name == component->GetTypeName())
            return dynamic_cast<CComponentAttribute*>(component);
    }
    return nullptr;
}

/// What a trait item of a panel shows: the carrier's instance, the entry's key and value.
struct CTraitItemRecord
{
    CHandle item;
    uint32_t carrier = kNoInstanceHandle;
    uint32_t key = kNoInstanceHandle;
    float value = 0.0f;
};
// Keyed by node address, so a record may outlive its node. The handle inside tells whether the
// address still belongs to the item the record was made for.
std::unordered_map<const CNode*, CTraitItemRecord> g_ItemRecords;

CTraitItemRecord* FindItemRecord(const CNode* item)
{
    auto found = g_ItemRecords.find(item);
    if (found == g_ItemRecords.end())
        return nullptr;
    // A new node can get the address of a destroyed one. The kept handle then no longer leads to
    // this node, and the stale record is dropped instead of being shown for the wrong item.
    if (found->second.item.As<CNode>() != item)
    {
        g_ItemRecords.erase(found);
        return nullptr;
    }
    return &found->second;
}

/// The record of the item a panel node belongs to: the node or the first parent that has one.
CTraitItemRecord* FindItemRecordUp(CNode* node)
{
    // The node itself is tried first, then its parents up to the root, so the nearest record wins
    // when items are nested.
    for (CNode* at = node; at != nullptr; at = at->GetParent())
        if (CTraitItemRecord* record = FindItemRecord(at))
            return record;
    return nullptr;
}

void SetShownText(CNode* node, const std::u16string& text, bool shown)
{
    if (node == nullptr)
        return;
    // The text needs a string node, but the state below is set on a node of any type.
    if (auto* string = dynamic_cast<CString*>(node))
        string->ValueProperty().Set(text);
    node->SetState(shown ? kStateEnabled : kStateDisabled);
}

std::u16string FormatInt(const char* form, int32_t value)
{
    char buffer[32];
    // The longest int32_t takes 11 characters, so 32 bytes hold it with a percent sign and the
    // closing zero. The forms used here give plain ASCII, so each byte widens to one UTF-16 unit.
    std::snprintf(buffer, sizeof buffer, form, value);
    std::u16string text;
    for (const char* c = buffer; *c != 0; ++c)
        text += static_cast<char16_t>(*c);
    return text;
}
}

void RecordTraitPanelItem(const CHandle& item, uint32_t carrier, uint32_t key, float value)
{
    // A handle without a node is ignored. An earlier record of the same node is overwritten, which
    // is what a reused item needs.
    if (const CNode* node = item.As<CNode>())
        g_ItemRecords[node] = {item, carrier, key, value};
}

const char16_t* const g_TraitTimeModeOptions[4] = {u"Disabled", u"Increase", u"Decrease", nullptr};
const char16_t* const g_TraitShowPercentOptions[4] = {u"Default", u"Value", u"Percent", nullptr};

// Maps values from x to y onto effects from z to w. With {0, 1, 4, 10} a value of 0.5 gives 0.5 *
// 4 + 0.5 * 10 = 7. Below x the effect is 0 and not z, so crossing x makes a jump when z is not 0.
// Past y the effect goes on growing as a * w, so a value of 2 gives 20.
float EvaluateTraitRange(const F32X4& range, float value)
{
    const float a = (value - range.x) / (range.y - range.x);
    // Written as a negated test so that NaN ends here too. CreateEntry and DestroyEntry count on
    // it: they pass NaN for "no entry", which must give an effect of 0.
    if (!(a >= 0.0f))
        return 0.0f;
    if (a > 1.0f)
        return a * range.w;
    const float effect = (1.0f - a) * range.z + a * range.w;
    // Only the blend between the two ends is rounded, to five decimals.
    return std::round(effect * 100000.0f) * 0.00001f;
}

float EvaluateTraitRangeDelta(const F32X4& range, float from, float to)
{
    // Effects are handed on as differences, so that steps add up and can be taken back. With {0,
    // 1, 0, 10}, going from 0.2 to 0.5 gives 5 - 2 = 3, and going back gives -3.
    return EvaluateTraitRange(range, to) - EvaluateTraitRange(range, from);
}

// ---- Trait entities ---------------------------------------------------------------------------

CEntityTrait::CEntityTrait(const char16_t* name)
    : CEntity(name), m_Permanent(u"Permanent", false, kTraitFlags),
      m_UIThreshold(u"UIThreshold", 0.0f, 1.0f, 0.0f, kTraitFlags),
      m_Exclusive(u"Exclusive", nullptr, 0, u"Entity:Trait", kTraitFlags, 0),
      m_ValueAttributeName(u"ValueAttributeName", nullptr, 0, kTraitFlags),
      m_ValueAttributeRange(u"ValueAttributeRange", kTraitFlags),
      m_ValueTraitName(u"ValueTraitName", nullptr, 0, kTraitFlags),
      m_ValueTraitRange(u"ValueTraitRange", kTraitFlags), m_ReferenceHard(u"ReferenceHard", true, kTraitFlags),
      m_Time(u"Time", -FLT_MAX, FLT_MAX, 0.0f, kTraitFlags),
      m_TimeMode(u"TimeMode", kTraitTimeDisabled, g_TraitTimeModeOptions, kTraitFlags),
      m_EraseOnZero(u"EraseOnZero", true, kTraitFlags),
      m_ShowPercent(u"ShowPercent", kTraitShowDefault, g_TraitShowPercentOptions, kTraitFlags),
      m_Recursive(u"Recursive", 0u, 0xFFFFFFFFu, 0u, kTraitFlags)
{
    // m_Permanent leads the list. The destructor removes the properties down to it, so it must
    // stay the first one added.
    AddProperties({&m_Permanent, &m_UIThreshold, &m_Exclusive, &m_ValueAttributeName, &m_ValueAttributeRange,
                   &m_ValueTraitName, &m_ValueTraitRange, &m_ReferenceHard, &m_Time, &m_TimeMode, &m_EraseOnZero,
                   &m_ShowPercent, &m_Recursive});
    // Sets the class's own default; the stamp is reset right after, so that this does not count as
    // a change to the property.
    UiGroupProperty().SetIndex(kUiGroupNeutral);
    UiGroupProperty().ResetChangeStamp();
}

CEntityTrait::~CEntityTrait()
{
    RemovePropertiesDownTo(&m_Permanent);
}

float CEntityTrait::GetTextFraction(CNode& ui)
{
    // The node's sort key serves as the value here: UpdatePanelItem stores the entry's value in it
    // before the item is bound.
    return ThresholdFraction(ui.GetSortKey(), m_UIThreshold.Get());
}

// m_Greatest starts at 0 on create and is saved as four bytes ahead of what CEntity handles, in
// the same order for writing and reading. If only one side changed its order, the rest of the
// entity's data would be read from the wrong place. A value that is not finite is read as 0.
void CEntityTrait::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    if (code == kGameMessageCreate)
        m_Greatest = 0.0f;
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteStreamBytes(*writer, &m_Greatest, 4);
    else if (CStreamReader* reader = GameMessageReader(code, payload);
             reader != nullptr && code == kGameMessageRead && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get())
    {
        // A game saved before the entity kept a record holds none: the entity then starts anew.
        float greatest = 0.0f;
        if (!ReadStreamBytes(*reader, &greatest, 4))
        {
            // A short stream fails under this entity's path and returns before the base class
            // could read on from a broken position.
            SetStreamFormOwner(GetPathText());
            FailStreamForm(u"the trait record ends early");
            return;
        }
        m_Greatest = std::isfinite(greatest) ? greatest : 0.0f;
    }
    CEntity::OnEvent(code, payload, argument);
}

// ApplyDelta sends its item message to the carrier's component of this kind, so a changed entry is
// updated in the panel section that lists its kind of trait.
uint32_t CEntityTrait::GetPanelComponentKind()
{
    switch (GetKind())
    {
    case kEntityKindThought:
        return 43;
    case kEntityKindKnowledge:
        return 41;
    case kEntityKindPolicy:
        return 42;
    default:
        return 13;
    }
}

uint32_t CEntityTrait::GetConditionCount()
{
    // The two lists are separate properties and may differ in length. The shorter one counts, so
    // an index below this count is valid in both: three names with two ranges give two conditions.
    return static_cast<uint32_t>(std::min(m_ValueAttributeName.Get().size(), m_ValueAttributeRange.Get().size()));
}

std::u16string CEntityTrait::GetConditionAttribute(uint32_t condition)
{
    return condition < GetConditionCount() ? m_ValueAttributeName.Get()[condition] : std::u16string();
}

uint32_t CEntityTrait::GetFedTraitCount()
{
    // The same rule as for conditions: a name without a range, or a range without a name, is
    // ignored.
    return static_cast<uint32_t>(std::min(m_ValueTraitName.Get().size(), m_ValueTraitRange.Get().size()));
}

// Turns name i into a trait entity and keeps its handle. "Policy/Rationing" is looked up as
// "Rationing" in the category "Policy"; a name without a slash is looked up in "Trait". A handle
// whose entity has gone no longer resolves, so the name is looked up again. An unknown name leaves
// an empty handle, gives null and is tried anew on the next call.
CEntityTrait* CEntityTrait::GetFedTrait(uint32_t i)
{
    if (i >= GetFedTraitCount())
        return nullptr;
    if (m_FedTraits.size() != m_ValueTraitName.Get().size())
        m_FedTraits.assign(m_ValueTraitName.Get().size(), CHandle());
    if (CEntityTrait* kept = m_FedTraits[i].As<CEntityTrait>())
        return kept;
    const std::u16string& text = m_ValueTraitName.Get()[i];
    const size_t slash = text.find(u'/');
    CEntityTrait* found = nullptr;
    if (slash == std::u16string::npos)
        found = FindTrait(CName(text.c_str(), static_cast<int32_t>(text.size())), CName(u"Trait"));
    else
    {
        const std::u16string category = text.substr(0, slash);
        const std::u16string name = text.substr(slash + 1);
        found = FindTrait(CName(name.c_str(), static_cast<int32_t>(name.size())),
                          CName(category.c_str(), static_cast<int32_t>(category.size())));
    }
    m_FedTraits[i] = found != nullptr ? found->GetHandle() : CHandle();
    return found;
}

// The range is written only when the answer is true, and the first match wins if a trait is named
// twice. A null other never matches; without that test, an unknown name, which also gives null
// from GetFedTrait, would count as a match.
bool CEntityTrait::Feeds(CEntityTrait* other, F32X4& range)
{
    for (uint32_t i = 0, n = GetFedTraitCount(); other != nullptr && i < n; ++i)
        if (GetFedTrait(i) == other)
        {
            range = m_ValueTraitRange.Get()[i];
            return true;
        }
    return false;
}

// Works out a number and changes nothing. The carrier must have a component with the condition's
// name, else the result is 0. The range's effect is multiplied by the carrier's property of that
// name if it is an F32, else by 1: an effect of 3 at a scale of 2 gives 6.
float CEntityTrait::GetAttributeEffect(CEntityBase& carrier, uint32_t condition, float value)
{
    if (condition >= GetConditionCount())
        return 0.0f;
    const std::u16string& name = m_ValueAttributeName.Get()[condition];
    bool found = false;
    for (uint32_t kind : carrier.GetAttachedKinds())
    {
        CComponent* component = carrier.GetComponentOfKind(kind);
        if (component != nullptr && name == component->GetTypeName())
        {
            found = true;
            break;
        }
    }
    if (!found)
        return 0.0f;
    // An attribute's scale is its own F32 property, named by its type name, which stands on the
    // carrier like every component property.
    float scale = 1.0f;
    CProperty* property = carrier.FindProperty(CName(name.c_str(), static_cast<int32_t>(name.size()))).As<CProperty>();
    if (property != nullptr && property->GetType() == ValueTypeF32)
        scale = static_cast<CPropertyF32*>(property)->Get();
    return EvaluateTraitRange(m_ValueAttributeRange.Get()[condition], value) * scale;
}

// NaN on one side stands for "no entry". From NaN to 0 gives the whole effect at value 0, and from
// 0 to NaN takes it back: with {0, 1, 4, 10} that is +4 and -4. A condition whose attribute the
// carrier lacks is skipped.
void CEntityTrait::ApplyAttributeEffects(CEntityBase& carrier, uint16_t id, float from, float to)
{
    const uint32_t count = GetConditionCount();
    // Bounded by the count at the start and by the present one, so lists that shrink during
    // AddCapacity are not read past their end.
    for (uint32_t i = 0; i < count && i < GetConditionCount(); ++i)
    {
        const float effect = EvaluateTraitRangeDelta(m_ValueAttributeRange.Get()[i], from, to);
        if (effect == 0.0f)
            continue;
        if (CComponentAttribute* attribute = FindAttributeComponent(carrier, m_ValueAttributeName.Get()[i]))
            attribute->AddCapacity(id, effect);
    }
}

// True when the trait has no attributes, no fed traits and no recursion to pass a change to.
// AgeTraits takes its short way on this answer, so a new kind of effect added to ApplyDelta must
// be tested here as well.
bool CEntityTrait::HasPlainDelta()
{
    return m_ValueAttributeName.Get().empty() && m_ValueTraitName.Get().empty() && m_Recursive.Get() == 0;
}

// Adds an entry at value 0 and hands out what the trait yields at 0; the caller then raises it
// through AddToEntry. Fed traits are changed without a key, so the first entry of the fed trait
// takes the effect, whatever its key. They may insert entries before this one, so the column is
// searched again at the end. The result is -1 when the entry is gone or could not be made.
int32_t CEntityTrait::CreateEntry(CEntityBase& carrier, uint16_t id, uint32_t key)
{
    CComponentTrait* traits = GetTraitComponent(&carrier);
    if (traits == nullptr || id >= traits->GetRowCount())
        return -1;
    const uint32_t handle = GetTraitHandle();
    traits->InsertEntry(id, handle, key);
    ApplyAttributeEffects(carrier, id, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    CTraitChainScope scope;
    if (scope.Entered())
        for (uint32_t i = 0; i < GetFedTraitCount(); ++i)
            if (CEntityTrait* fed = GetFedTrait(i))
                traits->ChangeTrait(id, fed, EvaluateTraitRange(m_ValueTraitRange.Get()[i], 0.0f), kNoInstanceHandle);
    return traits->FindExactEntry(id, handle, key);
}

// Expects the value to be back at 0, as RemoveEntry sees to: only effects at value 0 are dealt
// with here. Handle and key are copied first, as the pointer to the entry goes stale once the row
// changes.
void CEntityTrait::DestroyEntry(CEntityBase& carrier, uint16_t id, int32_t column)
{
    CComponentTrait* traits = GetTraitComponent(&carrier);
    const CTraitEntry* entry = traits != nullptr ? traits->EditEntry(id, column) : nullptr;
    if (entry == nullptr)
        return;
    const uint32_t handle = entry->trait;
    const uint32_t key = entry->key;
    // An entry may stand for an instance of the definition itself: it goes with the entry.
    if (HandleInstanceId(handle) != kNoInstanceId)
        if (CEntity* instanceEntity = ResolveInstanceEntity(handle);
            instanceEntity != nullptr && instanceEntity->IsInstanceLive(HandleInstanceId(handle)))
        {
            CEntity::RemoveLink(instanceEntity, HandleInstanceId(handle), &carrier, id);
            instanceEntity->DestroyInstance(HandleInstanceId(handle), nullptr, nullptr);
        }
    ApplyAttributeEffects(carrier, id, 0.0f, std::numeric_limits<float>::quiet_NaN());
    CTraitChainScope scope;
    if (scope.Entered())
        for (uint32_t i = 0; i < GetFedTraitCount(); ++i)
        {
            const float effect = EvaluateTraitRange(m_ValueTraitRange.Get()[i], 0.0f);
            if (effect > 0.0f)
                if (CEntityTrait* fed = GetFedTrait(i))
                    traits->ChangeTrait(id, fed, -effect, kNoInstanceHandle);
        }
    // The effects above may have moved or removed the entry, so it is searched again. A search
    // that finds nothing gives -1, which EraseEntry ignores.
    traits->EraseEntry(id, traits->FindExactEntry(id, handle, key));
}

// The value is written before anything is passed on, so code reached from here already sees the
// new one. The order is attributes, fed traits, open panels, then the owner or group above. Steps
// that can reach back into the row are followed by a new search for handle and key. Returns the
// entry's present column, or -1 once it is gone; callers must go on with that and not with their
// old column.
int32_t CEntityTrait::ApplyDelta(CEntityBase& carrier, uint16_t id, int32_t column, float delta)
{
    CComponentTrait* traits = GetTraitComponent(&carrier);
    CTraitEntry* entry = traits != nullptr ? traits->EditEntry(id, column) : nullptr;
    if (entry == nullptr)
        return -1;
    const uint32_t handle = entry->trait;
    const uint32_t key = entry->key;
    const float before = entry->value;
    const float after = before + delta;
    entry->value = after;
    // Belongs to the definition and not to the entry, so all carriers of the trait share this one
    // record.
    if (after > m_Greatest)
        m_Greatest = after;

    if (!m_ValueAttributeName.Get().empty())
        ApplyAttributeEffects(carrier, id, before, after);
    if (!m_ValueTraitName.Get().empty())
    {
        CTraitChainScope scope;
        if (scope.Entered())
            for (uint32_t i = 0; i < GetFedTraitCount(); ++i)
            {
                // Only a difference other than 0 is passed on, so a change that stays below the
                // start of the range leaves the fed trait alone.
                const float effect = EvaluateTraitRangeDelta(m_ValueTraitRange.Get()[i], before, after);
                if (effect != 0.0f)
                    if (CEntityTrait* fed = GetFedTrait(i))
                        traits->ChangeTrait(id, fed, effect, kNoInstanceHandle);
            }
        // Fed traits may have made, moved or removed entries of this row (exclusivity too).
        column = traits->FindExactEntry(id, handle, key);
        if (column < 0)
            return -1;
    }

    const float threshold = m_UIThreshold.Get();
    // Testing the value before and after catches both an item that appears and one that must go.
    // With a threshold of 0.2, going from 0.1 to 0.3 or from 0.3 to 0.1 updates the panels; going
    // from 0.05 to 0.1 does not.
    if (before > threshold || after > threshold)
        if (auto* sheets = dynamic_cast<CComponentPropertyGroup*>(carrier.GetComponentOfKind(kComponentKindPropertyGroup)))
            if (!sheets->GetSheets(id).empty())
            {
                CComponent* panel = carrier.GetComponentOfKind(GetPanelComponentKind());
                // A copy, so that the loop stays valid if handling the message binds or unbinds
                // panels and changes the sheet list.
                const std::vector<CHandle> bound = sheets->GetSheets(id);
                for (const CHandle& sheet : bound)
                    if (panel != nullptr && sheet.IsAlive())
                        panel->OnInstanceMessage(id, kTraitMessageItem, static_cast<uint32_t>(column),
                                                 MessageWordOf(sheet.As<CNode>()));
                column = traits->FindExactEntry(id, handle, key);
                if (column < 0)
                    return -1;
            }

    if (m_Recursive.Get() != 0)
    {
        // The plain delta goes up, not an effect worked out through a range, and the entry's key
        // goes with it, so the receiver's entry is about the same target.
        traits->PropagateRecursive(id, this, delta, key);
        column = traits->FindExactEntry(id, handle, key);
    }
    return column;
}

// Fills, clears and reads back a single panel item. The panel node only leads to a record in
// g_ItemRecords, which names the carrier, the key and the value shown; a node without a record
// skips that part and goes on to the base class. A changed control is finished here and does not
// reach the base class.
bool CEntityTrait::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CNode* panel = MessageNode(second);
    switch (code)
    {
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CTraitItemRecord* record = panel != nullptr ? FindItemRecordUp(panel) : nullptr)
        {
            // Copied, since showing the target below could bind other items and so change or drop
            // records.
            const CTraitItemRecord item = *record;
            uint16_t carrierId = kNoInstanceId;
            CEntity* carrier = ResolvePanelInstance(item.carrier, carrierId);
            // "Target" shows whom the entry is about.
            if (CNode* target = ChildNode(panel, u"Target"))
            {
                uint16_t keyId = kNoInstanceId;
                CEntity* keyEntity = ResolvePanelInstance(item.key, keyId);
                CEntity::ShowInPanel(keyEntity, keyId, target->GetHandle(), GetPanelSet(panel, false));
            }
            // The sum of what other entries of the carrier give this trait.
            bool contributions = false;
            float sum = 0.0f;
            if (CComponentTrait* traits = carrier != nullptr ? GetTraitComponent(carrier) : nullptr)
                for (const CTraitEntry& entry : traits->GetRow(carrierId))
                {
                    F32X4 range{};
                    CEntityTrait* feeder = CComponentTrait::GetTraitOf(entry);
                    if (feeder == nullptr || feeder == this || !feeder->Feeds(this, range))
                        continue;
                    // Each contribution is rounded to a whole percent before it is added: two of
                    // 0.126 give 13 + 13 = 26, where rounding the sum would give 25. One that
                    // rounds to 0 does not count as a contribution.
                    const int32_t percent =
                        static_cast<int32_t>(std::round(EvaluateTraitRange(range, entry.value) * 100.0f));
                    if (percent == 0)
                        continue;
                    contributions = true;
                    sum += static_cast<float>(percent);
                }
            CNode* valueString = ChildNode(panel, u"ValueString");
            // With "Value" or "Percent", the sum of the contributions goes before the entry's own
            // value; an entry at 0.35 without contributions shows 35 or 35%. A number of 0 or less
            // hides the text. In the default mode the text is touched only when there are
            // contributions, and a sum of 100 or more hides it.
            const uint32_t show = m_ShowPercent.GetIndex();
            if (show == kTraitShowValue || show == kTraitShowPercent)
            {
                const int32_t number =
                    contributions ? static_cast<int32_t>(sum) : static_cast<int32_t>(std::round(item.value * 100.0f));
                SetShownText(valueString, number > 0 ? FormatInt(show == kTraitShowValue ? "%i" : "%i%%", number) : u"",
                             number > 0);
            }
            else if (contributions)
                SetShownText(valueString, sum < 100.0f ? FormatInt("%i", static_cast<int32_t>(sum)) : u"",
                             sum < 100.0f);
            if (auto* control = dynamic_cast<CPropertyF32*>(
                    ChildNode(panel, u"Value") != nullptr
                        ? ChildNode(panel, u"Value")->FindProperty(CName(u"Value")).As<CProperty>()
                        : nullptr))
            {
                control->Set(item.value);
                ChildNode(panel, u"Value")->SetState(kStateEnabled);
            }
        }
        break;
    case kInstanceMessagePanelUnbound:
        if (panel != nullptr)
        {
            if (CNode* target = ChildNode(panel, u"Target"))
                UnbindPanelNode(target->GetHandle());
            UnbindPoolPanelsFrom(ChildNode(ChildNode(panel, u"Trait"), u"PoolEffect"), 0);
            UnbindPoolPanelsFrom(ChildNode(ChildNode(panel, u"Service"), u"Pool"), 0);
            UnbindPoolPanelsFrom(ChildNode(ChildNode(panel, u"Attribute"), u"Pool"), 0);
        }
        if (CTraitItemRecord* record = panel != nullptr ? FindItemRecordUp(panel) : nullptr)
        {
            // The record stays with the node but names no carrier or key until the item is used
            // for an entry again.
            record->carrier = kNoInstanceHandle;
            record->key = kNoInstanceHandle;
            record->value = FLT_MIN;
        }
        break;
    case kInstanceMessageControlChanged:
        // The message comes with the changed control itself, so the record is searched from its
        // parent upwards. The new value goes through SetValue with the record's key, which passes
        // on the difference with its effects. A value that is not finite is dropped before it can
        // enter the row.
        if (panel != nullptr && panel->GetNameKey() == CName(u"Value"))
            if (CTraitItemRecord* record = FindItemRecordUp(panel->GetParent()))
            {
                uint16_t carrierId = kNoInstanceId;
                CEntity* carrier = ResolvePanelInstance(record->carrier, carrierId);
                auto* value = dynamic_cast<CPropertyF32*>(panel->FindProperty(CName(u"Value")).As<CProperty>());
                if (carrier != nullptr && value != nullptr && std::isfinite(value->Get()))
                    if (CComponentTrait* traits = GetTraitComponent(carrier))
                        traits->SetValue(carrierId, this, value->Get(), record->key);
            }
        return true;
    default:
        break;
    }
    return CEntity::OnInstanceMessage(id, code, argument, second);
}

// The script gets two texts about the instance that the entry's key names: its own name, or its
// "Name" localization when it has none, and its "Noun" localization. Both stay empty when the item
// has no record or the key leads to no instance; the script runs all the same.
std::u16string CEntityTrait::EvaluateItemScript(CNode& script, CNode& panel)
{
    std::u16string name;
    std::u16string noun;
    if (const CTraitItemRecord* record = FindItemRecordUp(&panel))
    {
        uint16_t keyId = kNoInstanceId;
        if (CEntity* keyEntity = ResolvePanelInstance(record->key, keyId); keyEntity != nullptr)
        {
            auto* names = dynamic_cast<CComponentName*>(keyEntity->GetComponentOfKind(kComponentKindName));
            if (names != nullptr && !names->GetName(keyId).empty())
                name = names->GetName(keyId);
            else if (CNode* localization = keyEntity->GetLocalization(keyId, CName(u"Name"), 0.0f))
                name = CEntity::EvaluateScriptText(*localization);
            if (CNode* localization = keyEntity->GetLocalization(keyId, CName(u"Noun"), 0.0f))
                noun = CEntity::EvaluateScriptText(*localization);
        }
    }
    return RunLocalizationScript(script.GetHandle(),
                                 LocalizationArguments{CLocalizationArgument::Text(name), CLocalizationArgument::Text(noun)});
}

std::u16string CEntityTrait::EvaluateDescriptionScript(uint16_t, CNode& localization, CNode& ui)
{
    return EvaluateItemScript(localization, ui);
}

std::u16string CEntityTrait::EvaluateNounScript(uint16_t, CNode& localization, CNode& ui)
{
    return EvaluateItemScript(localization, ui);
}

// ---- Trait component --------------------------------------------------------------------------

CComponentTrait::CComponentTrait() : CComponent(u"Trait", 13) {}

// An id past the rows, as after the clear message, gives the shared empty list. The reference
// holds only until the row is next changed.
const std::vector<CTraitEntry>& CComponentTrait::GetRow(uint16_t id) const
{
    return id < m_Rows.size() ? m_Rows[id] : g_NoEntries;
}

CEntityTrait* CComponentTrait::GetTraitOf(const CTraitEntry& entry)
{
    // Asked for every entry an hour: only the trait family answers 5, so the family spares a
    // cast across the whole hierarchy.
    CEntityBase* entity = ResolveEntityHandle(entry.trait);
    return entity != nullptr && entity->GetFamily() == 5 ? static_cast<CEntityTrait*>(entity) : nullptr;
}

// A column of -1 from a failed search gives null, so search results can be passed in without a
// test. The pointer goes stale as soon as the row gains or loses entries.
CTraitEntry* CComponentTrait::EditEntry(uint16_t id, int32_t column)
{
    if (id >= m_Rows.size() || column < 0 || static_cast<size_t>(column) >= m_Rows[id].size())
        return nullptr;
    return &m_Rows[id][static_cast<size_t>(column)];
}

void CComponentTrait::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
        // The rows are sized for the owner's count limit at once, so instance ids index them
        // directly and a new instance only needs its row cleared.
        m_Rows.assign(owner != nullptr ? owner->GetCountLimit() : 0, {});
        m_Sweep.Clear();
        break;
    case kGameMessageClear:
        // Swapping with an empty list gives the memory back, which clear() alone would not do.
        std::vector<std::vector<CTraitEntry>>().swap(m_Rows);
        m_Sweep.Clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            if (owner != nullptr)
                SetStreamFormOwner(owner->GetPathText());
            if (!ReadRecord(*reader))
            {
                // ReadRecord may have filled some rows before it failed; all are emptied so that
                // no half-read entries remain.
                m_Rows.assign(owner != nullptr ? owner->GetCountLimit() : 0, {});
                m_Sweep.Clear();
            }
        }
        break;
    case kGameMessageStep:
    case kGameMessageMinute:
        m_Sweep.OnClockMessage(m_Visitor, code, payload);
        break;
    case kGameMessageHour:
        // The stamp tells which cached ageing rules still hold. Raising it before the sweep makes
        // a rule be read afresh when it is first needed; raising it again afterwards keeps the
        // sweep's rules from serving later calls, when a definition may have changed.
        ++m_AgeingStamp;
        m_Sweep.OnHour(m_Visitor, 60.0f);
        ++m_AgeingStamp;
        break;
    default:
        break;
    }
}

// After the sweep's own record come three lists of the same shape: values, keys and handles.
// ReadRecord depends on this order. Values are written as the bit pattern of the float, so finite
// ones come back exactly.
void CComponentTrait::WriteRecord(CStreamWriter& writer)
{
    m_Sweep.Write(writer);
    std::vector<std::vector<uint32_t>> values(m_Rows.size()), keys(m_Rows.size()), handles(m_Rows.size());
    for (size_t row = 0; row < m_Rows.size(); ++row)
        for (const CTraitEntry& entry : m_Rows[row])
        {
            uint32_t bits;
            std::memcpy(&bits, &entry.value, 4);
            values[row].push_back(bits);
            keys[row].push_back(entry.key);
            handles[row].push_back(entry.trait);
        }
    WriteVectorList32(writer, values);
    WriteVectorList32(writer, keys);
    WriteVectorList32(writer, handles);
}

// Rows are made up to the owner's limit first, and the same limit bounds the lists, so a row index
// from them fits m_Rows. Lengths are compared list by list and row by row before an entry is
// joined from the same column of all three. On false some rows may already be filled; OnEvent
// empties them.
bool CComponentTrait::ReadRecord(CStreamReader& reader)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    m_Rows.assign(limit, {});
    const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(u"Trait");
    if (!m_Sweep.Read(reader, limit, path.c_str()))
        return false;
    if (owner != nullptr)
        m_Sweep.KeepLive(owner->GetUsedIds());
    // Each list holds at most one row per possible id, each row no more than the bytes left.
    std::vector<std::vector<uint32_t>> values, keys, handles;
    if (!ReadVectorList32(reader, values, limit) || !ReadVectorList32(reader, keys, limit) ||
        !ReadVectorList32(reader, handles, limit))
        return false;
    if (values.size() != keys.size() || values.size() != handles.size())
        return FailStreamForm(u"trait lists of different lengths");
    for (size_t row = 0; row < values.size(); ++row)
    {
        if (values[row].size() != keys[row].size() || values[row].size() != handles[row].size())
            return FailStreamForm(u"trait entries of different counts");
        m_Rows[row].reserve(values[row].size());
        for (size_t column = 0; column < values[row].size(); ++column)
        {
            CTraitEntry entry{handles[row][column], keys[row][column], 0.0f};
            std::memcpy(&entry.value, &values[row][column], 4);
            // A value that is no number would stay in every sum it meets.
            if (!std::isfinite(entry.value))
                entry.value = 0.0f;
            m_Rows[row].push_back(entry);
        }
    }
    return true;
}

// The id must lie within the rows, which OnInstanceMessage checks before the call. Entries go
// through RemoveEntry and are not simply cleared, so that their effects on attributes, fed traits
// and groups are taken back.
void CComponentTrait::RemoveAllEntries(uint16_t id)
{
    std::vector<CTraitEntry>& row = m_Rows[id];
    while (!row.empty())
    {
        const size_t before = row.size();
        // Copied, because the entry may be gone after the removal while its trait and key are
        // still needed for the search below.
        const CTraitEntry last = row.back();
        RemoveEntry(id, static_cast<int32_t>(before) - 1);
        if (id >= m_Rows.size())
            return;
        // A removal whose effects made the row no shorter (a fed trait came back in its place)
        // would keep this loop going: the last entry goes directly then.
        if (m_Rows[id].size() >= before)
        {
            if (!m_LoggedStuckRemoval)
            {
                m_LoggedStuckRemoval = true;
                CEntity* owner = GetOwnerEntity();
                PrintLog(kLogWarning, u"%ls: removing a trait entry did not shorten the row; it is erased directly",
                         owner != nullptr ? owner->GetPathText().c_str() : u"Trait");
            }
            // Searched by trait and key, as the entry may have moved. If it is no longer there,
            // the last entry of the row is erased instead.
            const int32_t column = FindExactEntry(id, last.trait, last.key);
            EraseEntry(id, column >= 0 ? column : static_cast<int32_t>(m_Rows[id].size()) - 1);
        }
    }
}

bool CComponentTrait::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (id >= m_Rows.size())
        return true;
    switch (code)
    {
    case kInstanceMessageCreated:
        m_Rows[id].clear();
        break;
    case kInstanceMessageDestroyed:
        m_Sweep.OnInstanceDestroyed(id);
        RemoveAllEntries(id);
        break;
    case kInstanceMessageJoinedGroup:
    case kInstanceMessageLeftGroup:
    {
        // Joining gives the group what the instance already holds, and leaving takes away what it
        // holds at that moment: an entry at 0.3 passes on 0.3 or -0.3. Only recursive traits take
        // part.
        const float sign = code == kInstanceMessageJoinedGroup ? 1.0f : -1.0f;
        // The group's changes may reach back here: the entries as they stood are passed on.
        const std::vector<CTraitEntry> row = m_Rows[id];
        for (const CTraitEntry& entry : row)
        {
            CEntityTrait* trait = GetTraitOf(entry);
            if (trait != nullptr && trait->GetRecursive() != 0)
                PropagateRecursive(id, trait, sign * entry.value, entry.key);
        }
        break;
    }
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second))
        {
            // This message starts over by unbinding the pooled items first; the other fill message
            // updates the items in place.
            if (code == kInstanceMessageFillPanel)
                UnbindPoolPanels(ChildNode(ChildNode(panel, u"Trait"), u"Pool"));
            FillPanel(id, *panel);
        }
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            UnbindPoolPanels(ChildNode(ChildNode(panel, u"Trait"), u"Pool"));
        break;
    case kTraitMessageItem:
        if (CNode* panel = MessageNode(second))
        {
            // The update covers one entry only, while the section must stay visible as long as any
            // item is shown. So the pool is then walked two levels deep, through the clone pools
            // and their items.
            UpdatePanelItem(id, static_cast<int32_t>(argument), *panel);
            CNode* section = ChildNode(panel, u"Trait");
            CNode* pool = ChildNode(section, u"Pool");
            bool shown = false;
            if (pool != nullptr)
                for (const CHandle& child : pool->GetChildren())
                    for (const CHandle& item : child.As<CNode>() != nullptr ? child.As<CNode>()->GetChildren()
                                                                           : std::vector<CHandle>{})
                        if (CNode* node = item.As<CNode>(); node != nullptr && node->GetStateIndex() != kStateDisabled)
                            shown = true;
            if (section != nullptr)
                section->SetState(shown ? kStateEnabled : kStateDisabled);
            if (pool != nullptr)
                pool->SetState(shown ? kStateEnabled : kStateDisabled);
        }
        break;
    case kInstanceMessageWatchedDestroyed:
    {
        // The argument is the key of the instance that has gone and the second word its successor.
        // With a successor, entries about the old instance are pointed at the new one. Without
        // one, a hard reference removes the entry, as does a handle that names no trait; other
        // entries stay.
        const uint32_t successor = static_cast<uint32_t>(second);
        // Goes backwards, as a removal shifts the later columns. Removing an entry can take others
        // with it, so row and column are tested anew in each round.
        for (size_t column = m_Rows[id].size(); column-- > 0;)
        {
            if (id >= m_Rows.size())
                break;
            std::vector<CTraitEntry>& row = m_Rows[id];
            if (column >= row.size() || row[column].key != argument)
                continue;
            if (IsInstanceHandle(successor))
                CEntity::SetLinkField(GetOwner(), id, row[column].key, successor);
            else
            {
                CEntityTrait* trait = GetTraitOf(row[column]);
                if (trait == nullptr || trait->IsReferenceHard())
                    RemoveEntry(id, static_cast<int32_t>(column));
            }
        }
        break;
    }
    default:
        break;
    }
    return true;
}

void CComponentTrait::FillPanel(uint16_t id, CNode& panel)
{
    CNode* section = ChildNode(&panel, u"Trait");
    if (section == nullptr)
        return;
    // The panel could be destroyed while its items are bound. The handle shows that, which the
    // reference cannot, and stops the loop and the last step from touching it.
    const CHandle keep(panel.GetHandle());
    bool shown = false;
    // Binding an item may change the entries: the row is counted again each time.
    for (size_t column = 0; keep.IsAlive() && id < m_Rows.size() && column < m_Rows[id].size(); ++column)
        shown = UpdatePanelItem(id, static_cast<int32_t>(column), panel) || shown;
    if (keep.IsAlive())
        section->SetState(shown ? kStateEnabled : kStateDisabled);
}

// Brings one item in line with its entry: shown under the template of the trait's UI group when
// the value is above the threshold, else unbound. True only when an item was bound. A hidden
// group, a trait of another node type, or a missing pool or template gives false.
bool CComponentTrait::UpdatePanelItem(uint16_t id, int32_t column, CNode& panel)
{
    const CTraitEntry* found = EditEntry(id, column);
    CEntity* owner = GetOwnerEntity();
    if (found == nullptr || owner == nullptr)
        return false;
    const CTraitEntry entry = *found;
    CEntityTrait* trait = GetTraitOf(entry);
    // Only plain traits are listed here; the other kinds have panels of their own.
    if (trait == nullptr || trait->GetNodeType() == nullptr ||
        trait->GetNodeType()->GetName() != CName(u"Entity:Trait"))
        return false;
    const uint32_t group = trait->UiGroupProperty().GetIndex();
    if (group == kTraitUiGroupHidden)
        return false;
    // "Trait/Pool" holds one clone pool per "UIGroup" text; the item is a clone of that one.
    CNode* pool = ChildNode(ChildNode(&panel, u"Trait"), u"Pool");
    if (pool == nullptr)
        return false;
    const float threshold = trait->GetUIThreshold();
    CNode* templates = ChildNode(pool, trait->UiGroupProperty().GetValueText());
    if (group == kUiGroupColor)
        if (CNode* colors = ChildNode(ChildNode(trait->GetParent(), u"Portrait"), u"Color"))
        {
            const float span = 1.0f - threshold;
            // Spreads the part from the threshold to 1 over the colours. With a threshold of 0.5
            // and four colours, a value of 0.75 gives a fraction of 0.5 and index 2; a value of 1
            // gives 4, which is held to the last index, 3. A threshold of 1 leaves no span and
            // counts as full.
            const float fraction =
                span > 0.0f ? (std::min(std::max(entry.value, threshold), 1.0f) - threshold) / span : 1.0f;
            const std::vector<CHandle>& options = colors->GetChildren();
            if (!options.empty())
            {
                const size_t pick = std::min(options.size() - 1,
                                             static_cast<size_t>(fraction * static_cast<float>(options.size())));
                // The colour's name picks the clone pool, so the panel's pool needs a child with
                // the same name as the option; without it no item is shown.
                if (CNode* option = options[pick].As<CNode>())
                    templates = pool->FindChild(option->GetNameKey()).As<CNode>();
            }
        }
    auto* clones = dynamic_cast<CGroupClone*>(templates);
    // The item is tagged by what it shows: the trait and the key.
    const int32_t tag = static_cast<int32_t>(entry.trait + entry.key);
    // An item of the entry under another template (a "Color" trait whose colour changed) goes.
    for (const CHandle& child : pool->GetChildren())
    {
        auto* other = dynamic_cast<CGroupClone*>(child.As<CNode>());
        if (other == nullptr || other == clones)
            continue;
        for (const CHandle& item : other->GetChildren())
            if (CNode* node = item.As<CNode>();
                node != nullptr && node->GetTag() == tag && node->GetStateIndex() != kStateDisabled)
                UnbindEntityPanel(item);
    }
    if (clones == nullptr)
        return false;
    if (entry.value > threshold)
    {
        clones->SetState(kStateEnabled);
        pool->SetState(kStateEnabled);
        const CHandle item = clones->AcquireByTag(tag);
        CNode* node = item.As<CNode>();
        if (node == nullptr)
            return false;
        // Must be written before the item is bound, because the trait's fill message looks it up.
        // The binding names only the definition, without an instance id; this record is what tells
        // the fill which carrier and key are meant.
        g_ItemRecords[node] = {item, owner->GetInstanceHandle(id), entry.key, entry.value};
        node->SetSortKey(entry.value);
        BindEntityPanel(*trait, kNoInstanceId, clones, item, GetPanelSet(&panel, false), CHandle());
        return true;
    }
    // The value is not above the threshold: the entry's own item is unbound, and the template's
    // pool is disabled unless another item in it is still shown.
    bool anyShown = false;
    for (const CHandle& item : clones->GetChildren())
        if (CNode* node = item.As<CNode>(); node != nullptr && node->GetStateIndex() != kStateDisabled)
        {
            if (node->GetTag() == tag)
                UnbindEntityPanel(item);
            else
                anyShown = true;
        }
    if (!anyShown)
        clones->SetState(kStateDisabled);
    return false;
}

// Values are written as percent, so 0.25 ends its line with "25.0000 %". A handle that names no
// trait leaves just the dash and the number. Nothing is added for an empty row.
void CComponentTrait::AppendDebugText(uint16_t id, std::u16string& text)
{
    const std::vector<CTraitEntry>& row = GetRow(id);
    if (row.empty())
        return;
    text += u"Traits\n";
    for (const CTraitEntry& entry : row)
    {
        CEntityTrait* trait = GetTraitOf(entry);
        text += u"-";
        if (trait != nullptr)
        {
            if (const CNodeType* type = trait->GetNodeType())
                text += type->GetName().ToString();
            text += u" ";
            text += trait->GetDefinitionName();
        }
        char number[64];
        std::snprintf(number, sizeof(number), " %2.4f %%\n", static_cast<double>(entry.value) * 100.0);
        for (const char* c = number; *c != 0; ++c)
            text += static_cast<char16_t>(*c);
    }
}

// Matches only entries that stand for the definition itself. An entry whose handle carries an
// instance id has another handle and is not found.
bool CComponentTrait::HoldsTrait(uint16_t id, const CEntityBase* trait) const
{
    if (trait == nullptr)
        return false;
    const uint32_t handle = MakeInstanceHandle(trait->GetEntityTypeId(), kNoInstanceId);
    for (const CTraitEntry& entry : GetRow(id))
        if (entry.trait == handle)
            return true;
    return false;
}

// The key kNoInstanceHandle matches every key, so this cannot ask for an entry without a key;
// FindExactEntry can. With several matches the lowest column is given.
int32_t CComponentTrait::FindEntry(uint16_t id, const CEntityTrait* trait, uint32_t key) const
{
    if (trait == nullptr)
        return -1;
    const uint32_t handle = trait->GetTraitHandle();
    const std::vector<CTraitEntry>& row = GetRow(id);
    for (size_t column = 0; column < row.size(); ++column)
        if (row[column].trait == handle && (key == kNoInstanceHandle || row[column].key == key))
            return static_cast<int32_t>(column);
    return -1;
}

// Finds an entry again after the row has changed. Handle and key come by value, as a reference
// into the row could be stale by then.
int32_t CComponentTrait::FindExactEntry(uint16_t id, uint32_t handle, uint32_t key) const
{
    const std::vector<CTraitEntry>& row = GetRow(id);
    for (size_t column = 0; column < row.size(); ++column)
        if (row[column].trait == handle && row[column].key == key)
            return static_cast<int32_t>(column);
    return -1;
}

// With several entries of the trait under different keys this is the value of the first one, not a
// sum. No entry reads as 0.
float CComponentTrait::GetValue(uint16_t id, const CEntityTrait* trait) const
{
    const int32_t column = FindEntry(id, trait, kNoInstanceHandle);
    return column >= 0 ? GetRow(id)[static_cast<size_t>(column)].value : 0.0f;
}

// Keeps the row sorted by trait handle. lower_bound gives the first place whose handle is not
// smaller, so among entries of one trait the newest comes first and is the one a search without a
// key finds. Duplicates are not looked for here; ChangeTrait searches before it makes an entry.
int32_t CComponentTrait::InsertEntry(uint16_t id, uint32_t handle, uint32_t key)
{
    if (id >= m_Rows.size())
        return -1;
    std::vector<CTraitEntry>& row = m_Rows[id];
    const auto at = std::lower_bound(row.begin(), row.end(), handle,
                                     [](const CTraitEntry& entry, uint32_t h) { return entry.trait < h; });
    const int32_t column = static_cast<int32_t>(at - row.begin());
    // The entry goes in without a key. A key that names an instance is then set through
    // SetLinkField at the entry's place in the row, so that a link is made and not just a number
    // stored.
    row.insert(at, CTraitEntry{handle, kNoInstanceHandle, 0.0f});
    if (IsKeyHandle(key))
        CEntity::SetLinkField(GetOwner(), id, row[static_cast<size_t>(column)].key, key);
    else
        row[static_cast<size_t>(column)].key = key;
    return column;
}

// Takes out the entry alone, without taking back effects, which is the work of RemoveEntry. A key
// that names an instance has its link cleared first. A column out of range is ignored.
void CComponentTrait::EraseEntry(uint16_t id, int32_t column)
{
    CTraitEntry* entry = EditEntry(id, column);
    if (entry == nullptr)
        return;
    if (IsKeyHandle(entry->key))
        CEntity::ClearLinkField(GetOwner(), id, entry->key);
    entry->key = kNoInstanceHandle;
    // Clearing the link tells nobody, but look the entry up again all the same.
    if (EditEntry(id, column) != nullptr)
        m_Rows[id].erase(m_Rows[id].begin() + column);
}

// Decides whether the entry lives on. A sum of at least kTraitEraseBelow, or a trait that is not
// erased at zero, goes on to ApplyDelta; otherwise the entry is removed with its effects and the
// result is -1. A delta of 0 returns before that test, so an entry just made at 0 stays. A NaN
// delta fails the comparison and so removes an erasable entry.
int32_t CComponentTrait::AddToEntry(uint16_t id, int32_t column, float delta)
{
    CTraitEntry* entry = EditEntry(id, column);
    if (entry == nullptr)
        return -1;
    if (delta == 0.0f)
        return column;
    CEntityTrait* trait = GetTraitOf(*entry);
    const float after = entry->value + delta;
    if (after >= kTraitEraseBelow || (trait != nullptr && !trait->CanEraseOnZero()))
    {
        // Without a trait or an owner there is nothing to pass the change on to, so only the
        // number changes.
        if (trait == nullptr || GetOwner() == nullptr)
        {
            entry->value = after;
            return column;
        }
        return trait->ApplyDelta(*GetOwner(), id, column, delta);
    }
    RemoveEntry(id, column);
    return -1;
}

// Changes the entry for the trait and key, or makes one. A negative delta or NaN makes none, so
// taking from an absent trait does nothing, while a delta of 0 does make an entry, at 0. Before a
// new entry is made, entries of the traits it excludes are removed for the same key; a change to
// an existing entry leaves them alone.
int32_t CComponentTrait::ChangeTrait(uint16_t id, CEntityTrait* trait, float delta, uint32_t key)
{
    if (trait == nullptr || id >= m_Rows.size() || GetOwner() == nullptr)
        return -1;
    const int32_t column = FindEntry(id, trait, key);
    if (column >= 0)
        return AddToEntry(id, column, delta);
    if (!(delta >= 0.0f))
        return -1;
    for (const CPropertyLink& link : trait->ExclusiveProperty().GetLinks())
    {
        auto* other = dynamic_cast<CEntityTrait*>(link.GetTargetNode().As<CNode>());
        if (other == nullptr || other == trait)
            continue;
        const int32_t excluded = FindEntry(id, other, key);
        if (excluded >= 0)
            RemoveEntry(id, excluded);
    }
    const int32_t created = trait->CreateEntry(*GetOwner(), id, key);
    return created >= 0 ? AddToEntry(id, created, delta) : -1;
}

// Turns the wanted value into a difference, so that effects follow: going from 0.3 to 0.8 adds
// 0.5. Without an entry the value itself is the difference, and one below 0 makes no entry.
int32_t CComponentTrait::SetValue(uint16_t id, CEntityTrait* trait, float value, uint32_t key)
{
    const int32_t column = FindEntry(id, trait, key);
    if (column >= 0)
        return AddToEntry(id, column, value - GetRow(id)[static_cast<size_t>(column)].value);
    return ChangeTrait(id, trait, value, key);
}

// Works in two steps. ApplyDelta first brings the value down to 0, so an entry at 0.4 passes on
// -0.4; DestroyEntry then deals with the effects at 0 and erases the entry. If the first step
// already lost the entry, the column is -1 and the second is skipped.
void CComponentTrait::RemoveEntry(uint16_t id, int32_t column)
{
    CTraitEntry* entry = EditEntry(id, column);
    if (entry == nullptr)
        return;
    CEntityTrait* trait = GetTraitOf(*entry);
    if (trait == nullptr || GetOwner() == nullptr)
    {
        // A handle that names no trait (a damaged save): nothing to take back.
        EraseEntry(id, column);
        return;
    }
    const float value = entry->value;
    if (value != 0.0f)
        column = trait->ApplyDelta(*GetOwner(), id, column, -value);
    if (column >= 0)
        trait->DestroyEntry(*GetOwner(), id, column);
}

// An id, column or condition out of range gives 0, as does a handle that names no trait.
float CComponentTrait::GetEntryEffect(uint16_t id, int32_t column, uint32_t condition)
{
    const std::vector<CTraitEntry>& row = GetRow(id);
    if (column < 0 || static_cast<size_t>(column) >= row.size() || GetOwner() == nullptr)
        return 0.0f;
    const CTraitEntry& entry = row[static_cast<size_t>(column)];
    CEntityTrait* trait = GetTraitOf(entry);
    return trait != nullptr ? trait->GetAttributeEffect(*GetOwner(), condition, entry.value) : 0.0f;
}

// Keeps what ageing needs per trait type, indexed by the upper 16 bits of the handle, so a
// definition is asked once per stamp and not once per entry. The result refers into m_AgeingRules,
// which a later call may resize; callers must copy what they need or fetch it again.
const CComponentTrait::CAgeingRule& CComponentTrait::RefreshAgeingRule(uint32_t handle)
{
    const uint32_t type = handle >> 16;
    if (type >= m_AgeingRules.size())
        m_AgeingRules.resize(type + 1);
    CAgeingRule& rule = m_AgeingRules[type];
    rule = CAgeingRule{};
    // Set before the trait is looked up, so a type that names no trait is remembered too, with the
    // default rule.
    rule.stamp = m_AgeingStamp;
    CTraitEntry probe{handle, kNoInstanceHandle, 0.0f};
    CEntityTrait* trait = GetTraitOf(probe);
    if (trait == nullptr)
        return rule;
    rule.mode = trait->GetTimeMode();
    const float time = trait->GetTime();
    const float period = m_Sweep.GetPeriod() > 0.0f ? m_Sweep.GetPeriod() : 60.0f;
    // A timed trait without a positive time has no swing to make.
    if (!(time > 0.0f))
        rule.mode = kTraitTimeDisabled;
    // With a period of 60 the step is 1 / time: a time of 24 gives 1/24, about 0.042, so a value
    // of 1 is used up in about 24 steps. A period of 30 gives half that step. The mode set above
    // keeps the result from being used when the time is 0.
    rule.step = (1.0f / 60.0f) / time * period;
    rule.plain = trait->HasPlainDelta();
    rule.erases = trait->CanEraseOnZero();
    return rule;
}

void CComponentTrait::AgeTraits(uint16_t id)
{
    if (id >= m_Rows.size())
        return;
    // Most entries fade alone: a trait that changes nothing but its value, on an instance that
    // shows no panel, is lowered here in one pass over the row without the whole change; from
    // the first other timed entry on, the row takes the whole change entry by entry.
    auto* sheets = GetOwner() != nullptr
                       ? dynamic_cast<CComponentPropertyGroup*>(GetOwner()->GetComponentOfKind(kComponentKindPropertyGroup))
                       : nullptr;
    // The cache is indexed by entity type id, so after a change of the type table a rule may
    // belong to another trait. A new stamp makes all of them be read again.
    if (m_AgeingGeneration != g_EntityTypeTableGeneration)
    {
        m_AgeingGeneration = g_EntityTypeTableGeneration;
        ++m_AgeingStamp;
    }
    size_t start = 0;
    if (sheets == nullptr || sheets->GetSheets(id).empty())
    {
        std::vector<CTraitEntry>& row = m_Rows[id];
        CTraitEntry* data = row.data();
        const size_t count = row.size();
        const CAgeingRule* rules = m_AgeingRules.data();
        size_t ruleCount = m_AgeingRules.size();
        const uint64_t stamp = m_AgeingStamp;
        size_t kept = 0;
        size_t column = 0;
        for (; column < count; ++column)
        {
            CTraitEntry entry = data[column];
            const uint32_t type = entry.trait >> 16;
            // A rule with an older stamp counts as missing. Reading it may resize the cache, so
            // the pointer and the count are taken again afterwards.
            const CAgeingRule* rule = type < ruleCount && rules[type].stamp == stamp ? &rules[type] : nullptr;
            if (rule == nullptr)
            {
                rule = &RefreshAgeingRule(entry.trait);
                rules = m_AgeingRules.data();
                ruleCount = m_AgeingRules.size();
            }
            // An entry that stands for an instance is left to the long way, because its removal
            // must also destroy that instance, which DestroyEntry does.
            if (rule->mode == kTraitTimeDecrease && rule->plain && HandleInstanceId(entry.trait) == kNoInstanceId)
            {
                entry.value -= rule->step;
                if (entry.value < kTraitEraseBelow && rule->erases)
                {
                    if (IsKeyHandle(entry.key))
                        CEntity::ClearLinkField(GetOwner(), id, entry.key);
                    continue;
                }
            }
            else if (rule->mode != kTraitTimeDisabled)
                break;
            // kept runs behind column, so the entries that stay close the gaps in place and keep
            // their sort order. With the second of three entries used up, the third is written to
            // index 1 and the row is cut to two.
            data[kept++] = entry;
        }
        if (column == count)
        {
            row.resize(kept);
            return;
        }
        // An entry that needs the whole change: what was done so far closes up, and the rest of
        // the row goes the long way.
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(kept), row.begin() + static_cast<std::ptrdiff_t>(column));
        start = kept;
    }
    for (size_t column = start; id < m_Rows.size() && column < m_Rows[id].size();)
    {
        const CTraitEntry& entry = m_Rows[id][column];
        const CAgeingRule& rule = GetAgeingRule(entry.trait);
        if (rule.mode == kTraitTimeDisabled)
        {
            ++column;
            continue;
        }
        // Copied, so that nothing is needed from the reference into the cache once AddToEntry has
        // run.
        const float step = rule.step;
        if (rule.mode == kTraitTimeDecrease)
        {
            // The size tells a plain removal, where the next entry slides into this column, from
            // one whose effects put other entries into the row. In the second case the column
            // moves on, so that the loop does not stay in one place.
            const size_t before = m_Rows[id].size();
            const int32_t kept = AddToEntry(id, static_cast<int32_t>(column), -step);
            // A removed entry's place is taken by the next one, which is looked at next.
            if (kept >= 0 || id >= m_Rows.size() || m_Rows[id].size() >= before)
                ++column;
        }
        else
        {
            // Growth stops at 1: at 0.98 with a step of 0.04 only 0.02 is added. Values already at
            // 1 or above are left as they are.
            if (entry.value < 1.0f)
                AddToEntry(id, static_cast<int32_t>(column), std::min(entry.value + step, 1.0f) - entry.value);
            ++column;
        }
    }
}

// Passes a change one level up: from a goal or task to its owner, from other kinds to the first
// group in the member list. The receiver's ApplyDelta can call this again for the same trait, so
// the change climbs until there is no receiver or the depth limit is reached.
void CComponentTrait::PropagateRecursive(uint16_t id, CEntityTrait* trait, float delta, uint32_t key)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || trait == nullptr)
        return;
    CTraitChainScope scope;
    if (!scope.Entered())
        return;
    const uint32_t kind = owner->GetKind();
    if (kind == kEntityKindGoal || kind == kEntityKindTask)
    {
        auto* goal = dynamic_cast<CGoal*>(owner);
        const uint32_t target = goal != nullptr ? goal->GetOwnerOf(id) : kNoInstanceHandle;
        // A goal or task without an owner instance ends the chain here; its groups are not tried.
        if (!IsInstanceHandle(target))
            return;
        CEntity* targetEntity = ResolveInstanceEntity(target);
        if (CComponentTrait* traits = GetTraitComponent(targetEntity))
            traits->ChangeTrait(HandleInstanceId(target), trait, delta, key);
        return;
    }
    auto* members = dynamic_cast<CInstanceGroupList*>(owner->GetComponentOfKind(kComponentKindMember));
    const std::vector<uint32_t>* groups = members != nullptr ? members->GetGroups(id) : nullptr;
    if (groups == nullptr || groups->empty())
        return;
    const uint32_t group = groups->front();
    if (CEntity* groupEntity = ResolveInstanceEntity(group))
        ChangeTraitValue(groupEntity, HandleInstanceId(group), trait, delta, key);
}

// ---- Entity-level operations ------------------------------------------------------------------

CComponentTrait* GetTraitComponent(CEntityBase* entity)
{
    // Null for a null entity and for one without traits, so the functions below cover both cases
    // with one test.
    return entity != nullptr ? CastComponent<CComponentTrait>(entity->GetComponentOfKind(13)) : nullptr;
}

float GetTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    return traits != nullptr ? traits->GetValue(id, trait) : 0.0f;
}

// Returns the wanted value even when no entry took it, for example when the entity has no traits.
// What is really held must be read with GetTraitValue.
float SetTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float value, uint32_t key)
{
    if (CComponentTrait* traits = GetTraitComponent(entity))
        traits->SetValue(id, trait, value, key);
    return value;
}

// Returns the value after the change, or 0 when the entry was removed, was not made or the entity
// has no traits. It is read at the column that comes back, since the change may have moved the
// entry.
float ChangeTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float delta, uint32_t key)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr)
        return 0.0f;
    const int32_t column = traits->ChangeTrait(id, trait, delta, key);
    return column >= 0 ? traits->GetRow(id)[static_cast<size_t>(column)].value : 0.0f;
}

float ChangeTraitValueClamped(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float delta, float limit)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || trait == nullptr)
        return 0.0f;
    int32_t column = traits->FindEntry(id, trait, kNoInstanceHandle);
    const float current = column >= 0 ? traits->GetRow(id)[static_cast<size_t>(column)].value : 0.0f;
    const float wanted = std::clamp(current + delta, 0.0f, limit);
    if (column < 0)
        column = traits->SetValue(id, trait, wanted, kNoInstanceHandle);
    else
        column = traits->AddToEntry(id, column, wanted - current);
    return column >= 0 ? traits->GetRow(id)[static_cast<size_t>(column)].value : 0.0f;
}

// Looks at the trait's first entry only. With the same key, its value moves to the new one. With
// another key, the entry is removed with its effects and a new one made, so the old value does not
// carry over to the new target. Returns the wanted value in all cases.
float ReplaceTraitValue(CEntityBase* entity, uint16_t id, CEntityTrait* trait, float value, uint32_t key)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || trait == nullptr)
        return value;
    const int32_t column = traits->FindEntry(id, trait, kNoInstanceHandle);
    if (column >= 0)
    {
        const CTraitEntry& entry = traits->GetRow(id)[static_cast<size_t>(column)];
        if (entry.key == key)
        {
            traits->AddToEntry(id, column, value - entry.value);
            return value;
        }
        traits->RemoveEntry(id, column);
    }
    traits->SetValue(id, trait, value, key);
    return value;
}

// With kNoInstanceHandle as the key all entries of the trait go, whatever their keys; with another
// key only the first match goes. The search starts over after each removal, as that may shift or
// remove other entries too.
bool RemoveTrait(CEntityBase* entity, uint16_t id, CEntityTrait* trait, uint32_t key)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || trait == nullptr)
        return false;
    bool removed = false;
    for (int32_t column = traits->FindEntry(id, trait, key); column >= 0; column = traits->FindEntry(id, trait, key))
    {
        traits->RemoveEntry(id, column);
        removed = true;
        if (key != kNoInstanceHandle)
            break;
    }
    return removed;
}

// kNoInstanceHandle can mean that there is no entry or that the first entry has no key; HasTrait
// tells the two apart.
uint32_t GetTraitKey(CEntityBase* entity, uint16_t id, CEntityTrait* trait)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    const int32_t column = traits != nullptr ? traits->FindEntry(id, trait, kNoInstanceHandle) : -1;
    return column >= 0 ? traits->GetRow(id)[static_cast<size_t>(column)].key : kNoInstanceHandle;
}

// A column holds only until the row next changes, so it should be used right after it was found.
// One out of range gives kNoInstanceHandle.
uint32_t GetTraitKeyAt(CEntityBase* entity, uint16_t id, int32_t column)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || column < 0 || static_cast<size_t>(column) >= traits->GetRow(id).size())
        return kNoInstanceHandle;
    return traits->GetRow(id)[static_cast<size_t>(column)].key;
}

// A column out of range reads as 0, the same as an entry that stands at 0.
float GetTraitValueAt(CEntityBase* entity, uint16_t id, int32_t column)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    if (traits == nullptr || column < 0 || static_cast<size_t>(column) >= traits->GetRow(id).size())
        return 0.0f;
    return traits->GetRow(id)[static_cast<size_t>(column)].value;
}

// An entry at value 0 counts as held, so HasTrait can be true where GetTraitValue gives 0.
int32_t FindTraitIndex(CEntityBase* entity, uint16_t id, CEntityTrait* trait)
{
    CComponentTrait* traits = GetTraitComponent(entity);
    return traits != nullptr ? traits->FindEntry(id, trait, kNoInstanceHandle) : -1;
}

bool HasTrait(CEntityBase* entity, uint16_t id, CEntityTrait* trait)
{
    return FindTraitIndex(entity, id, trait) >= 0;
}

CEntityTrait* FindTrait(const CName& name, const CName& category)
{
    // Also null when an entity is found under the name but is not a trait, as the cast then fails.
    return dynamic_cast<CEntityTrait*>(FindTraitEntity(name, category));
}
