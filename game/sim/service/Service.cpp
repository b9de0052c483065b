/*
 * Rates the places that serve people, counts who uses them and keeps their panels up to date. A
 * search asks GetCombinedScore, which joins the worth from GetScore with the distance; Accept then
 * tests one place, and AddOccupant and ReleaseOccupant move two counts, the service's own and the
 * one in the owner's CComponentVacant. The per-instance tables exist only after the create or read
 * event, so ids are tested against their size. Values are compared with class maxima kept in
 * static variables, shared by whole groups of services. The container service at the end replaces
 * the crowding test with one that leaves out the living.
 */
#include "game/sim/service/Service.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringFormat.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/Sleep.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/PoolTotals.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Weather.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{
/// Kinds whose score does not depend on the owner's constitution (milk, gather, load, unload).
bool SkipsConstitutionFactor(uint32_t kind)
{
    return kind == 53 || kind == 57 || kind == 58 || kind == 59;
}

/// Kinds that take from the owner's body (disband, crop, chop, strip): worth more the less is left.
bool TakesFromConstitution(uint32_t kind)
{
    return kind == 5 || kind == 63 || kind == 64 || kind == 65;
}

/// Kinds that draw people to where others already are (speak, dance, hunt, pray).
bool GathersCompany(uint32_t kind)
{
    return kind == 68 || kind == 69 || kind == 72 || kind == 73;
}

/// Kinds whose distance score keeps growing past the radius instead of ruling the place out
/// (load, rest, eat, sleep, speak, dance).
bool HasLenientDistance(uint32_t kind)
{
    return kind == 58 || kind == 60 || kind == 66 || kind == 67 || kind == 68 || kind == 69;
}

/// The place counts are 8-bit: saturate rather than wrap.
uint8_t SaturatedPlaces(float n)
{
    // Written as a negated test so that a NaN ends here too: converting a NaN or a negative number
    // below -1 to an 8-bit integer is undefined.
    if (!(n >= 0.0f))
        return 0;
    if (n >= 255.0f)
        return 255;
    // The fraction is dropped, so 3.7 gives 3; callers that want rounding do it before the call.
    return static_cast<uint8_t>(n);
}

uint32_t ServiceOwnerCountLimit(const CComponent& component)
{
    // A component without an owner gets limit 0. The tables sized by it are then empty, and each
    // id fails the size tests made against them.
    CEntity* owner = component.GetOwnerEntity();
    return owner != nullptr ? owner->GetCountLimit() : 0;
}

std::u16string ServiceOwnerPath(const CComponent& component)
{
    CEntity* owner = component.GetOwnerEntity();
    return owner != nullptr ? owner->GetPathText() : std::u16string(u"(detached)");
}

void AppendAscii(std::u16string& text, const char* ascii)
{
    // The step through unsigned char keeps a byte above 127 from being sign-extended into a wrong
    // 16-bit character where char is signed.
    for (const char* c = ascii; *c != '\0'; ++c)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
}

/// Writes a text into a panel node's value, in the form the value takes.
void SetServicePanelText(CNode* node, const std::u16string& text)
{
    CProperty* property = GetPanelNodeValue(node);
    if (property == nullptr)
        return;
    // A string property takes the text as it is; a value of another type has to parse it.
    if (property->GetType() == ValueTypeString)
        static_cast<CPropertyString*>(property)->Set(text);
    else
        property->SetFromString(text);
}

/// The walk over the owner's instance handle: the group a location entity's instance stands for,
/// else the instance itself.
CEntity* ResolveOwnerInstance(CEntity& owner, uint16_t row, uint16_t& ownerRow)
{
    // The components of the returned entity must be read with ownerRow and not with the row passed
    // in, because the two differ when the handle leads to a group. On failure ownerRow is
    // kNoInstanceId and the result is null.
    const uint32_t handle = owner.GetOwnerHandle(row);
    CEntity* entity = ResolveInstanceEntity(handle);
    ownerRow = entity != nullptr ? HandleInstanceId(handle) : kNoInstanceId;
    return entity;
}
} // namespace

// ---- CComponentService ----------------------------------------------------------------------------

float& CComponentService::SharedClassMaximum()
{
    // One number for all service kinds that GetClassMaximum does not single out. As a function
    // static it belongs to no instance and keeps its value for as long as the program runs.
    static float maximum = 0.0f;
    return maximum;
}

// Hands out a pointer into static storage, so OnPropertyChanged can raise the maximum through it.
// It stays valid after the component is gone.
float* CComponentService::GetClassMaximum()
{
    // Rest, pray and sleep places are rated against their own best; the sleep's best is what the
    // player's faction could build, recomputed when it is forgotten.
    static float rest = 0.0f;
    static float pray = 0.0f;
    static float sleep = 0.0f;
    switch (GetKind())
    {
    case kComponentKindServiceRest:
        return &rest;
    case kComponentKindServicePray:
        return &pray;
    case kComponentKindServiceSleep:
        // Folded in again on each call, so a better sleeping place that becomes possible later
        // raises the maximum. This line can only raise it, and fmax passes over a NaN operand.
        sleep = std::fmax(sleep, CComponentServiceSleep::GetBestQuality());
        return &sleep;
    default:
        return &SharedClassMaximum();
    }
}

bool CComponentService::OnPropertyChanged(CProperty* property)
{
    // Only the scale feeds the class maximum; other properties go to the base class.
    if (property != &ScaleProperty())
        return CComponentAttribute::OnPropertyChanged(property);
    float& maximum = *GetClassMaximum();
    const float value = GetEffectiveScale();
    // The maximum moves up only: when a scale is lowered, the highest value seen stays the
    // yardstick for the whole class.
    if (value > maximum)
        maximum = value;
    return true;
}

// Keeps one 8-bit occupant count for each instance id below the owner's count limit. Create and
// read build the table and clear empties it.
void CComponentService::OnEvent(uint32_t code, void* payload)
{
    const uint32_t limit = ServiceOwnerCountLimit(*this);
    switch (code)
    {
    case kGameMessageCreate:
        m_Occupants.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Occupants.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Occupants.clear();
            if (!ReadCompressedVector8(*reader, m_Occupants, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved occupants of \"%ls\" are damaged; every place starts empty",
                         ServiceOwnerPath(*this).c_str(), GetTypeName());
                m_Occupants.clear();
                ReportSavedGameReadFailure();
            }
            // The table must be as long as the count limit whatever the stream held, since later
            // code checks ids against its size. Added entries start at 0, which also covers the
            // table emptied after a failed read.
            m_Occupants.resize(limit, 0);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector8(*writer, m_Occupants);
        break;
    default:
        break;
    }
    // The base comes last when reading and when writing, so the occupants lie in the stream ahead
    // of anything it stores. Changing the order in one direction only would make saved games
    // unreadable.
    CComponentAttribute::OnEvent(code, payload);
}

bool CComponentService::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
    case kInstanceMessageDestroyed:
        // A new or dead instance holds nobody: occupants of a dead place have already lost it.
        if (id < m_Occupants.size())
            m_Occupants[id] = 0;
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        // A place that cannot serve shows its section hidden and nothing of its value.
        if (GetDefinitionCategory() != nullptr && !IsUsable(id))
        {
            CNode* section = FindPoolChild(MessageNode(second), GetDefinitionCategory());
            if (section != nullptr)
            {
                // Changing a node's state can run code that removes nodes, so the section is
                // searched again only while its handle is still alive.
                CHandle keep(section->GetHandle());
                section->SetState(kStateDisabled);
                if (CNode* pool = keep.IsAlive() ? FindPoolChild(section, u"Pool") : nullptr)
                    pool->SetState(kStateDisabled);
            }
            // Returns before the base is called, which would otherwise go on to fill the section
            // that was just hidden.
            return true;
        }
        break;
    default:
        break;
    }
    // The base handles the message first, so the refresh below shows the new state. That refresh
    // picks its messages by a range of codes from kInstanceMessageEnabled to
    // kInstanceMessageConstitutionFull, so a code added between these two would trigger it as
    // well.
    const bool answer = CComponentAttribute::OnInstanceMessage(id, code, argument, second);
    // Whatever changes whether the place serves changes what its panels show.
    if (code >= kInstanceMessageEnabled && code <= kInstanceMessageConstitutionFull)
        RefreshPanels(id);
    return answer;
}

void CComponentService::SetValueString(CNode* item, int32_t value, int32_t)
{
    CNode* node = FindPoolChild(item, u"ValueString");
    if (node == nullptr)
        return;
    node->SetState(kStateEnabled);
    const float maximum = GetScaleMaximum();
    // The value comes in hundredths. For example, 100 with a maximum of 2 gives a share of 0.5;
    // against a threshold of 0.7 the panel shows about -20%. A maximum of 0 gives share 0 instead
    // of a division by zero.
    const float share = maximum > 0.0f ? float(value) * 0.01f / maximum : 0.0f;
    const int32_t percent = RoundAttributeValue(100.0f * (share - GetValueThreshold()));
    std::u16string text;
    // A rounded difference of 0 leaves the text empty, and the empty text is still written so that
    // an older percentage does not stay on the panel.
    if (percent != 0)
        FormatString(text, 32, u"%+i%%", percent);
    SetServicePanelText(node, text);
}

void CComponentService::AppendDebugText(uint16_t, std::u16string& text)
{
    text += u" ";
    text += GetTypeName();
    char line[64];
    std::snprintf(line, sizeof(line), ": %.2f \n", double(GetScale()));
    AppendAscii(text, line);
}

// A place serves when its instance is live, its resolved entity is not disabled, no other
// component is taking it down, and its constitution is ready. An entity without a constitution
// passes the last test. CServiceInstanceCheck looks up the same components in advance, so a
// condition added here needs its counterpart there.
bool CComponentService::IsUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    uint16_t row = kNoInstanceId;
    CEntity* entity = ResolveOwnerInstance(*owner, id, row);
    if (entity == nullptr)
        return false;
    // Both the entity and the row come from the resolved handle: for a member of a group it is the
    // group that must not be disabled.
    if (const auto* disabled = dynamic_cast<const CComponentDisabled*>(entity->GetComponentOfKind(kComponentKindDisabled));
        disabled != nullptr && disabled->IsDisabled(row))
        return false;
    // A construction being taken down serves no more, unless this service is its disbanding.
    if (owner->GetKind() == kEntityKindConstruction)
        if (CComponent* disband = entity->GetComponentOfKind(kComponentKindDisband); disband != nullptr && disband != this)
            if (const auto* flag = dynamic_cast<const CInstanceDisbandFlag*>(disband);
                flag != nullptr && flag->IsDisbandRequested(row))
                return false;
    if (auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution))
        return constitution->IsReady(row);
    return true;
}

// Looks up once, per service and requester, the components that the test of each instance reads,
// so that testing many instances does not repeat the lookups. The pointers are borrowed from the
// owner and must not be used after its components change.
CServiceInstanceCheck::CServiceInstanceCheck(CComponentService& service, CEntity& requester, uint16_t requesterRow)
    : m_Service(service), m_Owner(service.GetOwnerEntity())
{
    auto* theirs = FindComponentAs<CInstanceGroupLink>(&requester, kComponentKindFactionGroup);
    m_OwnerGroups = m_Owner != nullptr && theirs != nullptr
                        ? FindComponentAs<CInstanceGroupLink>(m_Owner, kComponentKindFactionGroup)
                        : nullptr;
    // The requester's group is read only when both sides have group links. With either missing
    // there is nothing to compare, and IsSameFactionGroup counts that case as the same group.
    if (m_OwnerGroups != nullptr)
        m_RequesterGroup = theirs->GetGroup(requesterRow);
    // IsUsable reads the components of the instance's owner, which is the instance itself unless
    // a location entity's instance has members, or the entity is out of the table (none at all).
    if (m_Owner == nullptr || !service.HasBaseUsability() || m_Owner->GetKind() == kEntityKindLocation ||
        GetEntityOfTypeId(m_Owner->GetEntityTypeId()) != m_Owner)
        return;
    // From here on the components gathered below stand in for a call to the service's IsUsable.
    // The return above skips this line, so for the owners it names the service itself is still
    // asked.
    m_AskService = false;
    m_Disabled = dynamic_cast<const CComponentDisabled*>(m_Owner->GetComponentOfKind(kComponentKindDisabled));
    // As in IsUsable, a disbanding service is not blocked by its own request, so it is left out
    // when it is the service being checked.
    if (m_Owner->GetKind() == kEntityKindConstruction)
        if (CComponent* disband = m_Owner->GetComponentOfKind(kComponentKindDisband); disband != &service)
            m_Disband = dynamic_cast<const CInstanceDisbandFlag*>(disband);
    m_Constitution = FindComponentAs<CComponentConstitution>(m_Owner, kComponentKindConstitution);
}

bool CServiceInstanceCheck::IsConstitutionReady(uint16_t id) const
{
    // Call this only when the constructor found a constitution: the pointer is not tested here.
    return m_Constitution->IsReady(id);
}

// Weighs worth against distance as (score + 1) / (distance + 1), where higher is better and 0
// rules the place out. A score of 3 at distance 1 gives 2, and at distance 7 only 0.5. The added 1
// keeps a distance of 0 from dividing by zero.
float CComponentService::GetCombinedScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    const float score = GetScore(id, requester, requesterRow);
    if (!(score != 0.0f))
        return 0.0f;
    const float distance = GetDistanceScore(id, requester, requesterRow);
    // FLT_MAX is how GetDistanceScore says that a place is out of the question. The negated test
    // treats a NaN the same way.
    if (!(distance < FLT_MAX))
        return 0.0f;
    const float combined = (score + 1.0f) / (distance + 1.0f);
    // A NaN score passes the first test, because NaN differs from 0; it is turned into 0 here, as
    // is an infinite result.
    return std::isfinite(combined) ? combined : 0.0f;
}

bool CComponentService::IsReachableBy(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = CComponentLocation::Of(&requester);
    // A requester without a location component can reach nothing.
    if (owner == nullptr || location == nullptr)
        return false;
    return CanReach(*location, requesterRow, owner->GetInstanceHandle(id), GetKind());
}

bool CComponentService::IsStrictDistance() const
{
    return !HasLenientDistance(GetKind());
}

// A lower result is better, and FLT_MAX means ruled out. The rain penalty comes on top only for
// owners without a container whose instance stands on the map, and only while there is a local map
// to take the weather from.
float CComponentService::GetDistanceScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return FLT_MAX;
    float score = ComputeDistanceScore(*owner, id, requester, requesterRow, GetSearchRadius(id), IsStrictDistance());
    if (!(score < FLT_MAX))
        return score;
    // Places in the open are worse in the rain.
    auto* local = dynamic_cast<CEntityLocal*>(GetCurrentLocationMap(kLocationKindLocal));
    if (local == nullptr)
        return score;
    const float rain = local->GetWeather().PrecipitationProperty().Get();
    if (!(rain > 0.25f) || owner->GetComponentOfKind(kComponentKindContainer) != nullptr)
        return score;
    CComponentLocation* location = CComponentLocation::Of(owner);
    if (location == nullptr || !location->IsOnMap(id))
        return score;
    // Rain of 0.5 makes the distance count 2.25 times. At 0.25 or less the test above has already
    // returned, so light rain costs nothing.
    const float factor = (1.0f + rain) * (1.0f + rain);
    score *= factor;
    // A product that overflows is brought back to FLT_MAX, which GetCombinedScore understands as
    // ruled out.
    return score < FLT_MAX ? score : FLT_MAX;
}

// Starts from the effective value, scales it by the state of the owner's constitution, and then by
// how many places are free. The requester plays no part in this version; what depends on it comes
// in through the distance score.
float CComponentService::GetScore(uint16_t id, CEntity&, uint16_t)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return 0.0f;
    float value = GetEffectiveValue(id);
    const uint32_t kind = GetKind();
    if (!SkipsConstitutionFactor(kind))
    {
        uint16_t row = kNoInstanceId;
        CEntity* entity = ResolveOwnerInstance(*owner, id, row);
        auto* constitution =
            entity != nullptr ? FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution) : nullptr;
        // With no constitution to judge by, the value is halved.
        if (constitution == nullptr)
            value *= 0.5f;
        else
        {
            const float level = constitution->GetLevel(row);
            if (TakesFromConstitution(kind))
            {
                const float short_ = level - 1.0f;
                // The cube keeps its sign, so a level below 1 raises the factor: level 1 gives 1,
                // level 0.5 gives 1.125 and level 0 gives 2.
                value *= 1.0f - short_ * short_ * short_;
            }
            else
            {
                const float ready = constitution->GetReady();
                // The mark lies a quarter of the way from ready to full. With ready at 0.6 it is
                // 0.7, so level 0.7 gives factor 1 and level 1 gives 1.3. Anything but a
                // construction then has the result halved.
                const float mark = ready + (1.0f - ready) / 4.0f;
                value *= level + 1.0f - mark;
                if (entity->GetKind() != kEntityKindConstruction)
                    value *= 0.5f;
            }
        }
    }
    // The places are those of the Vacant component, or 255 without one. HasFreePlace asks
    // GetOccupantCapacity instead, so the two can differ if a service changes that method.
    const float capacity = float(GetPlaceCapacity(id));
    const float occupants = float(GetOccupants(id));
    // An overfull place loses worth step by step instead of being ruled out: 6 occupants on 4
    // places divide the value by 1.5.
    if (occupants > capacity)
        return value / (1.0f + 0.25f * (occupants - capacity));
    // The free share runs from 1 when empty to 0 when full. Without any capacity it is 0, which
    // avoids dividing by zero.
    const float free = capacity > 0.0f ? (capacity - occupants) / capacity : 0.0f;
    const float maximum = GetScaleMaximum();
    // The share is taken from the plain effective value, before constitution and occupancy, so a
    // worn place does not fall below the threshold for that reason. Without a maximum it counts as
    // 1.
    const float share = maximum > 0.0f ? GetEffectiveValue(id) / maximum : 1.0f;
    // For company kinds the factor climbs from 1 when empty to 2 when full. For the others it
    // falls from 2 when empty through 1.25 at half to 1 when full. Below the threshold it only
    // runs from 1 down to 0.5, so a poor place scores half of what a good one does at both ends.
    if (share >= GetValueThreshold())
        value *= GathersCompany(kind) ? 2.0f - free : free * free + 1.0f;
    else
        value *= (free + 1.0f) * 0.5f;
    return value;
}

float CComponentService::GetSearchRadius(uint16_t)
{
    switch (GetKind())
    {
    case kComponentKindServiceNutrition:
        return 25.0f;
    case kComponentKindServiceRest:
    case kComponentKindServiceSpeak:
        return 50.0f;
    case kComponentKindServicePray:
        return 250.0f;
    case kComponentKindServiceHunt:
        return 500.0f;
    case kComponentKindServiceSleep:
        return 2000.0f;
    default:
        return 750.0f;
    }
}

// A share of the best value, compared with value over GetScaleMaximum. GetScore uses it to tell
// poor places from good ones, and SetValueString shows the distance from it, so changing it
// changes both the choice and the panel.
float CComponentService::GetValueThreshold()
{
    // A sleeping place below 0.7 of the best one is a poor one.
    return GetKind() == kComponentKindServiceSleep ? 0.7f : 0.0f;
}

bool CComponentService::HasFreePlace(uint16_t id)
{
    return GetOccupants(id) < GetOccupantCapacity(id);
}

uint8_t CComponentService::GetPlaceCapacity(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    auto* vacant = owner != nullptr ? FindComponentAs<CComponentVacant>(owner, kComponentKindVacant) : nullptr;
    // Without a Vacant component there is no real limit, and 255 is the highest number an 8-bit
    // count can give.
    return vacant != nullptr ? vacant->GetPlaceCount(id) : 255;
}

uint32_t CComponentService::GetOccupantCapacity(uint16_t id)
{
    return GetPlaceCapacity(id);
}

bool CComponentService::IsSameFactionGroup(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return false;
    auto* theirs = FindComponentAs<CInstanceGroupLink>(&requester, kComponentKindFactionGroup);
    auto* ours = FindComponentAs<CInstanceGroupLink>(owner, kComponentKindFactionGroup);
    // When either side has no group, nothing sets them apart and they count as the same.
    if (theirs == nullptr || ours == nullptr)
        return true;
    return ours->GetGroup(id) == theirs->GetGroup(requesterRow);
}

float CComponentService::GetScaleMaximum()
{
    // A class maximum not raised yet (a value never changed from its default) still
    // normalises: it is at least this component's own value.
    const float maximum = *GetClassMaximum();
    const float own = GetEffectiveScale();
    // Still 0 when neither the class nor this component has a value above 0, which is why callers
    // test the result before dividing by it.
    return maximum > own ? maximum : own;
}

// Counts the newcomer twice: in the Vacant component, which the owner's services share, and in
// this service's own table. Nothing is refused here and the answer is true in each case, so a
// caller that cares about room has to ask Accept first.
bool CComponentService::AddOccupant(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (auto* vacant = owner != nullptr ? FindComponentAs<CComponentVacant>(owner, kComponentKindVacant) : nullptr)
        vacant->TakePlace(id);
    // The count stops at 255, since a wrap to 0 would make a full place look empty.
    if (id < m_Occupants.size() && m_Occupants[id] < 255)
        ++m_Occupants[id];
    return true;
}

// The counterpart of AddOccupant, to be called once for each take. The two counts go down
// separately and each stops at 0 by itself.
void CComponentService::ReleaseOccupant(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    auto* vacant = owner != nullptr ? FindComponentAs<CComponentVacant>(owner, kComponentKindVacant) : nullptr;
    if (vacant != nullptr && vacant->GetCount(id) > 0)
        vacant->ReleasePlace(id);
    // A release without a take would wrap the count: it stays at 0.
    if (id < m_Occupants.size() && m_Occupants[id] > 0)
        --m_Occupants[id];
}

bool CComponentService::Accept(uint16_t id, uint32_t)
{
    // The size test comes first and refuses ids the table does not cover, which before the create
    // or read event means all of them.
    return id < m_Occupants.size() && HasFreePlace(id) && IsUsable(id);
}

bool CComponentService::IsCrowded(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return false;
    const auto* contents = dynamic_cast<const CInstanceContents*>(owner->GetComponentOfKind(kComponentKindContainer));
    if (contents == nullptr)
        return false;
    const std::vector<uint32_t>* held = contents->GetContents(id);
    // Measures what the container holds, not the occupant count: 4 contents with a capacity of 4
    // are already crowded.
    return held != nullptr && held->size() >= GetOccupantCapacity(id);
}

// ---- CComponentVacant -----------------------------------------------------------------------------

CComponentVacant::CComponentVacant()
    : CComponentAttribute(u"Vacant", u"ServiceVacant", kComponentKindVacant, kComponentCategoryAttribute)
{
}

void CComponentVacant::SetOwner(CNode* node)
{
    // The busy effects are kept per instance of the owner, so their table has to follow each
    // change of owner. A node that is no entity leaves it with a null owner.
    m_Busy.SetOwner(dynamic_cast<CEntity*>(node));
    CComponentAttribute::SetOwner(node);
}

// The counts are written to the saved game but the busy effects are not: m_Busy hears of create,
// clear and read, never of write. As in the service, the base comes last in both directions.
void CComponentVacant::OnEvent(uint32_t code, void* payload)
{
    const uint32_t limit = ServiceOwnerCountLimit(*this);
    switch (code)
    {
    case kGameMessageCreate:
        m_Counts.assign(limit, 0);
        m_Busy.OnEvent(code);
        break;
    case kGameMessageClear:
        m_Counts.clear();
        m_Busy.OnEvent(code);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Counts.clear();
            if (!ReadCompressedVector8(*reader, m_Counts, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved vacancies are damaged; every place starts vacant",
                         ServiceOwnerPath(*this).c_str());
                m_Counts.clear();
                ReportSavedGameReadFailure();
            }
            m_Counts.resize(limit, 0);
            m_Busy.OnEvent(code);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector8(*writer, m_Counts);
        break;
    case kGameMessageFillUi:
    case kInstanceMessagePanelUnbound:
        // Only places that people enter show their places.
        if (!PanelsShown())
            return;
        break;
    default:
        break;
    }
    CComponentAttribute::OnEvent(code, payload);
}

bool CComponentVacant::PanelsShown()
{
    CEntity* owner = GetOwnerEntity();
    // A scale of 0 stands for places without a set number, which GetPlaceCount reports as up to
    // 255, so there is no useful list of free ones to show.
    return owner != nullptr && owner->GetComponentOfKind(kComponentKindContainer) != nullptr && GetScale() != 0.0f;
}

// Resets the section, fills in portraits of the living people inside and adds one empty entry for
// each place left. Node pointers are guarded by handles throughout, because enabling or binding a
// node can run code that removes others.
void CComponentVacant::FillGroupSection(uint16_t id, uint32_t code, CNode* panel)
{
    CNode* group = FindPoolChild(panel, u"Group");
    if (group == nullptr)
        return;
    CHandle keep(group->GetHandle());
    auto* pool = dynamic_cast<CGroupClone*>(FindPoolChild(group, u"VacantPool"));
    CHandle poolHandle(pool != nullptr ? pool->GetHandle() : CHandle());
    // A plain UI fill keeps the entries it finds. Filling or unbinding a panel first clears what
    // another instance may have left in it.
    if (code != kInstanceMessageFillUi)
    {
        if (pool != nullptr)
            pool->DisableAll();
        if (CNode* holder = keep.IsAlive() ? FindPoolChild(group, u"HumanHolder") : nullptr)
            ResetPanelValue(holder);
    }
    // Unbinding needs only the reset above.
    if (code == kInstanceMessagePanelUnbound || !keep.IsAlive())
        return;
    CEntity* owner = GetOwnerEntity();
    auto* constitution =
        owner != nullptr ? FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution) : nullptr;
    const bool ready = constitution == nullptr || constitution->IsReady(id);
    group->SetState(ready ? kStateEnabled : kStateDisabled);
    if (!ready || !keep.IsAlive())
        return;
    // The people inside take their places whether or not a portrait of them can be shown.
    const auto* contents =
        owner != nullptr ? dynamic_cast<const CInstanceContents*>(owner->GetComponentOfKind(kComponentKindContainer))
                         : nullptr;
    const std::vector<uint32_t>* held = contents != nullptr ? contents->GetContents(id) : nullptr;
    // The list is copied: binding portraits may run code that changes the contents.
    const std::vector<uint32_t> inside = held != nullptr ? *held : std::vector<uint32_t>();
    // Without the type of the living nobody inside is alive (a null type would take every content).
    const auto* living = FindNodeType(CName(u"Entity:Human:Alive")).As<CNodeType>();
    uint32_t humans = 0;
    for (uint32_t content : living != nullptr ? inside : std::vector<uint32_t>())
    {
        CEntity* entity = ResolveInstanceEntity(content);
        const uint16_t row = HandleInstanceId(content);
        humans += entity != nullptr && row != kNoInstanceId && entity->IsInstanceLive(row) && entity->IsKindOf(living);
    }
    if (CNode* holder = living != nullptr ? FindPoolChild(group, u"HumanHolder") : nullptr)
        FillPortraitPanels(holder, living, inside);
    // The pool is looked up again through its handle, since filling the portraits may have removed
    // it.
    pool = poolHandle.As<CGroupClone>();
    if (pool == nullptr || !keep.IsAlive())
        return;
    const uint32_t places = GetPlaceCount(id);
    // With 4 places and 1 person inside, 3 empty entries follow. More people than places gives 0;
    // the plain unsigned difference would wrap to a huge number.
    const uint32_t free = places > humans ? places - humans : 0;
    pool->SetState(kStateEnabled);
    const CHandle empty = pool->AssetParentProperty().GetTargetNode();
    for (uint32_t tag = 0; tag < free && poolHandle.IsAlive(); ++tag)
    {
        CNode* entry = pool->AcquireByTag(static_cast<int32_t>(tag)).As<CNode>();
        if (entry == nullptr)
            break;
        CHandle entryHandle(entry->GetHandle());
        if (CNode* main = FindPoolChild(entry, u"Main"))
        {
            // An empty place: the pool's picture of one, sorted after every person.
            if (auto* reference = dynamic_cast<CPropertyReference*>(GetPanelNodeValue(main)))
            {
                if (empty.IsAlive())
                    reference->SetNode(empty);
                else
                    reference->Clear();
            }
            if (auto* sort = dynamic_cast<CPropertyF32*>(main->FindProperty(CName(u"LayoutSort")).As<CProperty>()))
                sort->Set(FLT_MAX);
        }
        if (!entryHandle.IsAlive())
            break;
        if (CNode* crowded = FindPoolChild(FindPoolChild(entry, u"Property"), u"Crowded"))
            if (auto* flag = dynamic_cast<CPropertyBool*>(GetPanelNodeValue(crowded)))
                flag->SetBool(false);
        // Enabled last, so that the entry appears with its picture, order and flag already set.
        if (entryHandle.IsAlive())
            entry->SetState(kStateEnabled);
    }
}

bool CComponentVacant::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        if (id < m_Counts.size())
            m_Counts[id] = 0;
        break;
    case kInstanceMessageDestroyed:
        if (id < m_Counts.size())
            m_Counts[id] = 0;
        // A destroyed instance must not leave its effect running, as the id can be given to a new
        // instance later.
        HideBusyEffect(id);
        break;
    case kInstanceMessageDisabled:
    case kInstanceMessageConstitutionLow:
    case kInstanceMessageHidden:
        HideBusyEffect(id);
        break;
    case kInstanceMessageEnabled:
    case kInstanceMessageConstitutionFull:
    case kInstanceMessageVisible:
        // ShowBusyEffect checks all its conditions itself, so each message that may have lifted
        // one of them can simply call it.
        ShowBusyEffect(id);
        break;
    case kInstanceMessagePutInto:
    case kInstanceMessageTakenOut:
        RefreshPanels(id);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
    case kInstanceMessagePanelUnbound:
        // Answering here keeps the base from filling a panel for places that nobody enters.
        if (!PanelsShown())
            return true;
        FillGroupSection(id, code, MessageNode(second));
        break;
    default:
        break;
    }
    return CComponentAttribute::OnInstanceMessage(id, code, argument, second);
}

void CComponentVacant::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentAttribute::AppendDebugText(id, text);
    char line[64];
    std::snprintf(line, sizeof(line), "Service ocupation (%u/%u)\n", unsigned(GetCount(id)), unsigned(GetPlaceCount(id)));
    AppendAscii(text, line);
}

// Turns the scale into whole places and adjusts them to the owner's height. A scale of 3.2 gives 4
// places, and a height ratio of 0.5 makes that 2. Up to 1 the answer is 1 whatever the height; 0
// or less starts from 255. The result is never 0.
uint8_t CComponentVacant::GetPlaceCount(uint16_t id)
{
    const float vacant = GetScale();
    float places = 255.0f;
    if (vacant > 0.0f)
    {
        places = std::ceil(vacant);
        // One place is one place, whatever the size.
        if (places <= 1.0f)
            return 1;
    }
    CEntity* owner = GetOwnerEntity();
    auto* height = owner != nullptr ? FindComponentAs<CComponentAttribute>(owner, kComponentKindHeight) : nullptr;
    if (height == nullptr)
        return SaturatedPlaces(places);
    // Sizes above 1 and above 255 places saturate at 255 instead of wrapping.
    const uint8_t scaled = SaturatedPlaces(std::nearbyint(height->GetRatio(id) * places));
    // A small ratio can round to nothing, as 4 places at 0.1 do, but one place is left even then.
    return scaled > 0 ? scaled : 1;
}

void CComponentVacant::TakePlace(uint16_t id)
{
    if (id >= m_Counts.size())
        return;
    if (m_Counts[id] < 255)
        ++m_Counts[id];
    // Called after the count goes up, because the effect is shown only for a place with at least
    // one taker. Further takers find it already running.
    ShowBusyEffect(id);
}

void CComponentVacant::ReleasePlace(uint16_t id)
{
    if (id >= m_Counts.size() || m_Counts[id] == 0)
        return;
    // The effect lasts until the last taker leaves.
    if (--m_Counts[id] == 0)
        HideBusyEffect(id);
}

void CComponentVacant::ShowBusyEffect(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    // An effect that is still alive is left alone; starting a second one would overwrite the only
    // handle by which the first can be stopped.
    if (owner == nullptr || id >= m_Counts.size() || m_Counts[id] == 0 || m_Busy.Get(id).IsAlive() ||
        owner->GetComponentOfKind(kComponentKindContainer) == nullptr)
        return;
    if (auto* constitution = FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution);
        constitution != nullptr && !constitution->IsReady(id))
        return;
    if (const auto* disabled = dynamic_cast<const CComponentDisabled*>(owner->GetComponentOfKind(kComponentKindDisabled));
        disabled != nullptr && disabled->IsDisabled(id))
        return;
    auto* look = dynamic_cast<CComponent3D*>(owner->GetComponent(kVisualCategory));
    auto* effect = FindComponentAs<CComponentEffect>(owner, kComponentKindEffect);
    // Without a visual there is nothing to play the effect on. OnInstanceMessage tries again when
    // the instance becomes visible.
    if (look == nullptr || !look->HasVisual(id) || effect == nullptr)
        return;
    m_Busy.Set(id, effect->PlayEffect(id, CName(u"Busy"), true, kSelectionRandom));
}

void CComponentVacant::HideBusyEffect(uint16_t id)
{
    // May be called for ids that never had an effect, so both the table's size and the handle are
    // tested before the release.
    if (id < m_Busy.Size() && m_Busy.Get(id).IsAlive())
        m_Busy.Release(id);
}

// ---- The behaviours' service kinds ----------------------------------------------------------------

bool CComponentServiceContainer::IsUsable(uint16_t id)
{
    // Crowding is judged by the container's own test below, in which the living do not fill
    // places.
    return !IsCrowded(id) && CComponentService::IsUsable(id);
}

namespace
{
/// Whether the instance's entity is of the node type.
bool IsContentOfType(uint32_t content, const char16_t* typeName)
{
    CEntity* entity = ResolveInstanceEntity(content);
    const CNodeType* type = entity != nullptr ? entity->GetNodeType() : nullptr;
    // The name must match exactly, so a type derived from the named one does not count. Content
    // that no longer resolves is of no type at all.
    return type != nullptr && type->GetName() == CName(typeName);
}

/// The service value as a number of places: whole places, 0 counting as 1.
uint32_t ContainerPlaces(float value)
{
    if (!(value >= 1.0f))
        return 1;
    // 3.7 gives 3 places. The limit is applied before the cast, as a float too large for the
    // integer type would be undefined.
    return value >= float(kMaxCountLimit) ? kMaxCountLimit : static_cast<uint32_t>(value);
}
} // namespace

bool CComponentServiceContainer::IsCrowded(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    const auto* contents =
        owner != nullptr ? dynamic_cast<const CInstanceContents*>(owner->GetComponentOfKind(kComponentKindContainer)) : nullptr;
    const std::vector<uint32_t>* held = contents != nullptr ? contents->GetContents(id) : nullptr;
    if (held == nullptr)
        return false;
    const float value = GetEffectiveValue(id);
    // If everything inside together stays below the value, the dead alone cannot reach it, and the
    // types need not be looked up.
    if (float(held->size()) < value)
        return false;
    // The living only visit: the places are the dead's.
    size_t kept = 0;
    for (uint32_t content : *held)
        kept += !IsContentOfType(content, u"Entity:Human:Alive");
    // With a value of 3, two dead and one visitor pass the quick test above but leave only 2 kept,
    // so there is still room.
    return float(kept) >= value;
}

bool CComponentServiceContainer::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Filled whatever the base does next: a full container is not usable, so the base hides its
    // category section, while the storage section goes on showing how full it is.
    if (code == kInstanceMessageFillUi || code == kInstanceMessagePanelUnbound || code == kInstanceMessageFillPanel)
        FillStorageSection(id, code, MessageNode(second));
    const bool answer = CComponentService::OnInstanceMessage(id, code, argument, second);
    // Someone put in or taken out changes the free places shown.
    if (code == kInstanceMessagePutInto || code == kInstanceMessageTakenOut)
        RefreshPanels(id);
    return answer;
}

void CComponentServiceContainer::FillStorageSection(uint16_t id, uint32_t code, CNode* panel)
{
    CNode* storage = FindPoolChild(panel, u"Storage");
    if (storage == nullptr)
        return;
    CHandle keep(storage->GetHandle());
    CNode* vacant = FindPoolChild(storage, u"VacantPool");
    auto* pool = dynamic_cast<CGroupClone*>(vacant);
    if (code != kInstanceMessageFillUi && pool != nullptr)
        pool->DisableAll();
    // An unbound panel only has its entries disabled, which the lines above have done.
    if (code == kInstanceMessagePanelUnbound)
        return;
    CEntity* owner = GetOwnerEntity();
    auto* constitution = owner != nullptr ? FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution) : nullptr;
    const bool ready = constitution == nullptr || constitution->IsReady(id);
    storage->SetState(ready ? kStateEnabled : kStateDisabled);
    if (!ready || !keep.IsAlive())
        return;
    const uint32_t places = ContainerPlaces(GetEffectiveValue(id));
    uint32_t dead = 0;
    const auto* contents =
        owner != nullptr ? dynamic_cast<const CInstanceContents*>(owner->GetComponentOfKind(kComponentKindContainer)) : nullptr;
    if (const std::vector<uint32_t>* held = contents != nullptr ? contents->GetContents(id) : nullptr)
        for (uint32_t content : *held)
            dead += IsContentOfType(content, u"Entity:Human:Dead");
    // Each of the dead takes one place: 4 places with 1 dead leave 3 empty entries. With more dead
    // than places the result is 0 instead of an unsigned wrap.
    const uint32_t free = dead < places ? places - dead : 0;
    if (pool != nullptr)
    {
        CHandle poolHandle(pool->GetHandle());
        pool->SetState(kStateEnabled);
        // The pool's handle is tested in each round, because enabling an entry can run code that
        // removes the pool.
        for (uint32_t tag = 0; tag < free && poolHandle.IsAlive(); ++tag)
        {
            CNode* entry = pool->AcquireByTag(static_cast<int32_t>(tag)).As<CNode>();
            if (entry == nullptr)
                break;
            if (CNode* crowded = FindPoolChild(FindPoolChild(entry, u"Property"), u"Crowded"))
                if (auto* flag = dynamic_cast<CPropertyBool*>(crowded->FindProperty(CName(u"Value")).As<CProperty>()))
                    flag->SetBool(false);
            entry->SetState(kStateEnabled);
        }
    }
    if (CNode* fill = keep.IsAlive() ? FindPoolChild(storage, u"CurrentNormalized") : nullptr)
    {
        // The bar shows the taken share, 0.25 for 1 dead in 4 places. ContainerPlaces gives at
        // least 1, so this never divides by zero.
        SetPoolNumber(fill, float(dead) / float(places));
        fill->SetState(kStateEnabled);
    }
}
