/*
 * Extends the walking location for regions and for peoples. A region instance updates its drawn
 * node when it moves and takes the camp it sits in down with it when destroyed. A people also
 * keeps a target and a centre per instance, in tables that the create message sizes and the save
 * stream carries. For a people that is not computer-run, creation looks for a founding cell, the
 * minute message recomputes the centre, and the hour message compares ground and water to warn of
 * the sea or end the game.
 */
#include "game/sim/location/LocationRegion.h"

#include "engine/core/Log.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Notification.h"
#include "game/entity/StreamForms.h"
#include "game/sim/faction/Achievements.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Spiral.h"

#include <cfloat>
#include <cmath>

namespace
{
/// Where the sea's loss is told: the message box's caption, the event its button sends.
constexpr const char16_t* kLoseSeaLevelText = u"/Tarvion/Localization/MsgBox/LoseSeaLevel";
constexpr const char16_t* kLoseEvent = u"Game:Lose";
constexpr const char* kAtlantisAchievement = "QZ_ATLANTIS";
/// The play state's slot and its first time speed ("Paused").
constexpr int32_t kRegionPlayStateSlot = 15;

// Looks the trait up once and keeps a handle. When the handle no longer resolves, the search runs
// again, and a failed search leaves it empty so that the next call retries.
CEntityTrait* SeaLevelTrait()
{
    static CHandle kept;
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(u"SeaLevel"), CName(u"Trait"));
    kept = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}

/// Destroys the camp an instance of the location is in, when it is in one.
void DestroyCampOf(CComponentLocation& location, uint16_t id)
{
    const uint32_t container = location.GetContainer(id);
    if (container == kNoInstanceHandle)
        return;
    // The container may be something other than a camp, so the kind is checked before the instance
    // is destroyed.
    CEntity* camp = ResolveLiveInstanceEntity(container);
    if (camp != nullptr && camp->GetKind() == kEntityKindCity)
        camp->DestroyInstance(HandleInstanceId(container), nullptr, nullptr);
}

void PausePlay()
{
    CNode* play = GetGameStateSlot(kRegionPlayStateSlot).As<CNode>();
    CProperty* speed = play != nullptr ? play->FindProperty(CName(u"TimeSpeed")).As<CProperty>() : nullptr;
    // The type is checked first because the static_cast below does not check it. If the state or
    // the property is missing, nothing happens.
    if (speed != nullptr && speed->GetType() == ValueTypeEnumeration)
        static_cast<CPropertyEnumeration*>(speed)->SetIndex(0);
}
} // namespace

// Returns the first city entity of the type table. The kept handle counts only while the table's
// generation is unchanged; the starting value of all ones forces the first search. A miss leaves
// the handle empty, so the table is scanned again on the next call.
CEntityCity* FindCityEntity()
{
    static uint64_t generation = ~uint64_t(0);
    static CHandle kept;
    if (generation == GetEntityTypeTableGeneration())
        if (auto* city = kept.As<CEntityCity>())
            return city;
    generation = GetEntityTypeTableGeneration();
    kept = CHandle();
    for (CEntityBase* entity : GetEntityTypeTable())
        if (auto* city = dynamic_cast<CEntityCity*>(entity))
        {
            kept = CHandle(city->GetHandle());
            return city;
        }
    return nullptr;
}

// The order of the tests matters: high ground is safe however deep the water, and loss is judged
// before the warning because a losing depth may pass the warning limit as well. Depths exactly on
// a limit stay on the milder side.
ESeaWatch JudgeSeaWatch(float groundHeight, float waterDepth, float campDeep)
{
    if (!(groundHeight < kSeaWatchSafeHeight))
        return ESeaWatch::Safe;
    if (waterDepth > kSeaLossDepth)
        return ESeaWatch::Lose;
    if (waterDepth > campDeep + kSeaWarningMargin)
        return ESeaWatch::Warn;
    return ESeaWatch::Safe;
}

// ---- Region location ------------------------------------------------------------------------------

CComponentLocationRegion::CComponentLocationRegion(const char16_t* typeName)
    : CComponentLocationMove(kLocationKindRegion, typeName)
{}

void CComponentLocationRegion::SetPosition(uint16_t id, float x, float y, float height, float angle)
{
    // Only an owner drawn through CComponent3DTx has a node to update; the position is stored
    // either way.
    if (CEntity* owner = GetOwnerEntity())
        if (auto* tx = dynamic_cast<CComponent3DTx*>(owner->GetComponentOfKind(kComponentKind3DTx)))
            tx->UpdateInstanceNode(id);
    CComponentLocationTerrain::SetPosition(id, x, y, height, angle);
}

bool CComponentLocationRegion::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Done before the base class handles the message, so the container is read while the
    // instance's record is still as it was.
    if (code == kInstanceMessageDestroyed)
        DestroyCampOf(*this, id);
    CComponentLocationMove::OnInstanceMessage(id, code, argument, second);
    return true;
}

// ---- Faction location -----------------------------------------------------------------------------

CComponentLocationFaction::CComponentLocationFaction() : CComponentLocationRegion(u"Component:Location:Faction") {}

PlacementRecord CComponentLocationFaction::GetCentre() const
{
    return GetCentre(0);
}

PlacementRecord CComponentLocationFaction::GetCentre(uint16_t id) const
{
    // An id past the table gives a default record, so callers may ask before the create message
    // has sized it.
    return id < m_Centres.size() ? m_Centres[id] : PlacementRecord{};
}

PlacementRecord CComponentLocationFaction::GetTarget(uint16_t id) const
{
    return id < m_Targets.size() ? m_Targets[id] : PlacementRecord{};
}

void CComponentLocationFaction::SetTarget(uint16_t id, const PlacementRecord& target)
{
    if (id < m_Targets.size())
        m_Targets[id] = target;
}

bool CComponentLocationFaction::IsPlayersPlace() const
{
    CEntity* owner = GetOwnerEntity();
    // Any owner that is not a computer people counts; without an owner the answer is false.
    return owner != nullptr && (dynamic_cast<CEntityFactionAI*>(owner) == nullptr);
}

// Checks the cell first, then the distance to the camps in use.
bool CComponentLocationFaction::IsPlaceAllowed(uint16_t id, float x, float y)
{
    // Phrased as a negation so that NaN is refused along with negative and too large values,
    // before the casts below.
    if (!(x >= 0.0f && y >= 0.0f && x < 65536.0f && y < 65536.0f))
        return false;
    if (!IsCellAllowed(id, static_cast<uint32_t>(x), static_cast<uint32_t>(y)))
        return false;
    // Without an instance only the cell itself is judged; camp spacing does not apply.
    if (id == kNoInstanceId)
        return true;
    CEntityCity* city = FindCityEntity();
    if (city == nullptr)
        return true;
    CComponentLocation& camps = city->GetLocation();
    for (uint16_t camp : city->GetUsedIds())
    {
        const PlacementRecord& at = camps.GetPosition(camp);
        const float dx = at.x - x, dy = at.y - y;
        // Squared distances are compared, so kCampSpacingSq is a square as well. A place exactly
        // at the spacing is still allowed.
        if (dx * dx + dy * dy < kCampSpacingSq)
            return false;
    }
    return true;
}

// Walks the spiral outwards from the middle of the map and settles on the first allowed cell
// within the founding radius. It asks IsCellAllowed directly, so the distance to camps plays no
// part. False leaves the position as it was.
bool CComponentLocationFaction::PlaceOnFounding(uint16_t id)
{
    CEntityMap* region = GetMap();
    if (region == nullptr || id >= m_Positions.size())
        return false;
    // Read now and passed on below, so founding changes the place but keeps the heading.
    const float angle = m_Positions[id].angle;
    // The size's y serves both axes: with y = 99 the middle is 50, and a zero offset plus the half
    // cell gives 50.5, cell 50.
    const float centre = (static_cast<float>(region->SizeProperty().Get().y) + 1.0f) * 0.5f;
    const uint32_t count = EnsureSpiralOffsets(kFoundingSpiralEntries);
    const F32X2* offsets = GetSpiralOffsets();
    for (uint32_t i = 1; i < count; ++i)
    {
        const float dx = offsets[i].x, dy = offsets[i].y;
        if (dx * dx + dy * dy > kFoundingRadiusSq)
            continue;
        const float cx = centre + dx + 0.5f, cy = centre + dy + 0.5f;
        // Offsets can lead below zero, and a negative float must not be cast to an unsigned cell.
        if (!(cx >= 0.0f && cy >= 0.0f))
            continue;
        const uint32_t col = static_cast<uint32_t>(cx), row = static_cast<uint32_t>(cy);
        if (!IsCellAllowed(kNoInstanceId, col, row))
            continue;
        // The terrain's own setter: a new people has nothing drawn to move yet.
        CComponentLocationTerrain::SetPosition(id, static_cast<float>(col) + 0.5f, static_cast<float>(row) + 0.5f,
                                               FLT_MAX, angle);
        return true;
    }
    return false;
}

// The centre is the mean position of all housing and service buildings, or the leader's position
// when there are none. Only instance 0 gets one.
void CComponentLocationFaction::UpdateCentre()
{
    if (m_Centres.empty())
        return;
    // Reset first, so that each early return below leaves no stale centre behind.
    m_Centres[0] = PlacementRecord{};
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(0))
        return;
    // A migrating tribe has no centre on the local map.
    if (IsPlaced(0) && GetContainer(0) == kNoInstanceHandle)
        return;
    // Sums in double, since adding many float coordinates would lose precision.
    double sumX = 0.0, sumY = 0.0;
    uint32_t n = 0;
    for (const CHandle& handle : GetEntityList())
    {
        auto* entity = dynamic_cast<CEntity*>(handle.As<CEntityBase>());
        if (entity == nullptr || entity->GetKind() != kEntityKindConstruction)
            continue;
        const uint32_t category = entity->CategoryProperty().GetIndex();
        if (category != kEntityCategoryHousing && category != kEntityCategoryService)
            continue;
        CComponentLocation* location = CComponentLocation::Of(entity);
        if (location == nullptr)
            continue;
        // Each building counts once, whatever its type: three at x = 10, 20 and 60 give 30.
        for (uint16_t row : entity->GetUsedIds())
        {
            const PlacementRecord& at = location->GetPosition(row);
            sumX += at.x;
            sumY += at.y;
            ++n;
        }
    }
    if (n > 0)
    {
        const float x = static_cast<float>(sumX / n), y = static_cast<float>(sumY / n);
        CEntityLocal* local = GetEntityLocal();
        m_Centres[0] = PlacementRecord{x, y, local != nullptr ? local->SampleHeight(x, y) : 0.0f, 0.0f};
        return;
    }
    auto* faction = dynamic_cast<CEntityFaction*>(owner);
    if (faction == nullptr)
        return;
    // No building stands yet, so the people is where its leader is. A leader that does not resolve
    // to a live instance leaves the default record.
    const uint32_t leader = faction->GetGroup().GetLeader(0);
    CEntity* human = ResolveLiveInstanceEntity(leader);
    if (CComponentLocation* location = human != nullptr ? CComponentLocation::Of(human) : nullptr)
        m_Centres[0] = location->GetPosition(HandleInstanceId(leader));
}

// Uses the trait as memory between calls: it is set with the first warning and removed when the
// danger has passed or cannot be judged.
void CComponentLocationFaction::WatchSea()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(0))
        return;
    // Held because posting the notification below may end the owner; the raw pointer may be used
    // afterwards only if this handle is still alive.
    const CHandle keep(owner->GetHandle());
    CEntityTrait* trait = SeaLevelTrait();
    auto clear = [&] {
        if (trait != nullptr)
            RemoveTrait(owner, 0, trait, kNoInstanceHandle);
    };
    CEntityLocal* local = GetEntityLocal();
    CEntityMap* region = GetMap();
    // Without a ready local map, a container or a sea level below 10000 there is nothing to judge,
    // so an earlier warning is withdrawn. The negated comparison sends a NaN level the same way.
    if (local == nullptr || region == nullptr || !local->IsMapReady() || GetContainer(0) == kNoInstanceHandle ||
        !(local->GetSeaLevel() < 10000.0f))
    {
        clear();
        return;
    }
    const PlacementRecord& at = GetPosition(0);
    CEntityCity* city = FindCityEntity();
    const float campDeep = city != nullptr ? city->GetLocation().DeepProperty().Get().y : 0.0f;
    switch (JudgeSeaWatch(region->SampleHeight(at.x, at.y), GetWaterDepthAt(*region, at.x, at.y), campDeep))
    {
    case ESeaWatch::Lose:
    {
        UnlockAchievement(kAtlantisAchievement);
        PausePlay();
        ShowGameMessageBoxOfNode(kLoseEvent, kLoseSeaLevelText);
        return;
    }
    case ESeaWatch::Warn:
        // The trait shows that the warning was already given, so the notification is posted once
        // and not every hour; after a safe hour it can come again.
        if (trait != nullptr && !HasTrait(owner, 0, trait))
        {
            if (auto* note = dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*owner, CName(u"SeaLevel"))))
                note->Post(*owner, 0);
            // The order of the two tests matters: the handle must prove the owner alive before the
            // owner is asked about its instance.
            if (keep.IsAlive() && owner->IsInstanceLive(0))
                ReplaceTraitValue(owner, 0, trait, 1.0f, kNoInstanceHandle);
        }
        return;
    case ESeaWatch::Safe:
        clear();
        return;
    }
}

void CComponentLocationFaction::OnEvent(uint32_t code, void* payload)
{
    // The base class goes first, so its own data precedes these tables when writing and reading.
    CComponentLocationRegion::OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Targets.assign(limit, PlacementRecord{});
        m_Centres.assign(limit, PlacementRecord{});
        break;
    case kGameMessageClear:
        m_Targets.clear();
        m_Centres.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // Targets, then centres: the read branch relies on this order.
            WriteCompressedVector128(*writer, m_Targets);
            WriteCompressedVector128(*writer, m_Centres);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Targets.assign(limit, PlacementRecord{});
            m_Centres.assign(limit, PlacementRecord{});
            // If either table fails, both are reset, so a half-read pair is never kept, and the
            // failure is reported for the whole saved game.
            if (!ReadCompressedVector128(*reader, m_Targets, limit) ||
                !ReadCompressedVector128(*reader, m_Centres, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved targets and centres of the people are damaged",
                         owner != nullptr ? owner->GetPathText().c_str() : u"?");
                m_Targets.assign(limit, PlacementRecord{});
                m_Centres.assign(limit, PlacementRecord{});
                ReportSavedGameReadFailure();
            }
            // A saved table may differ in length from today's limit; resizing makes every id below
            // the limit valid again.
            m_Targets.resize(limit, PlacementRecord{});
            m_Centres.resize(limit, PlacementRecord{});
        }
        break;
    // The centre and the sea watch are the player's people's; a computer people that still
    // borrows this location has neither.
    case kGameMessageMinute:
        if (IsPlayersPlace())
            UpdateCentre();
        break;
    case kGameMessageHour:
        if (IsPlayersPlace())
            WatchSea();
        break;
    default:
        break;
    }
}

bool CComponentLocationFaction::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CComponentLocationRegion::OnInstanceMessage(id, code, argument, second);
    if (code == kInstanceMessageCreated)
    {
        // A reused id would otherwise start with its predecessor's target.
        SetTarget(id, PlacementRecord{});
        // Runs after the base class has handled the creation, because PlaceOnFounding gives up
        // when the id has no position record yet.
        if (id == 0 && IsPlayersPlace())
            PlaceOnFounding(0);
    }
    return true;
}
