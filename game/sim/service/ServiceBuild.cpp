/*
 * Runs the building work of construction instances by turning the messages they receive into build
 * and disband jobs. A take-over either starts an instance at zero progress or sends it straight to
 * the full message; that message leads to Complete, which reports achievements, sets the "Built"
 * trait and posts notifications. The trait is what keeps a later full message from completing the
 * instance again. IsUsable and GetScore answer builders who ask about the same instance. Calls
 * made along the way may destroy the entity, so a handle to it is tested before it is touched
 * again.
 */
#include "game/sim/service/ServiceBuild.h"

#include "engine/core/Log.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Notification.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Achievements.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/work/TaskBuild.h"
#include "game/sim/work/TaskDisband.h"

namespace
{
// The order must match the BuildMode enumerators, because GetBuildMode casts the chosen index
// straight to the enum: index 3 is "StreamFlip". The null entry ends the list.
const char16_t* const kBuildModeOptions[] = {u"Default", u"Stream", u"Circle", u"StreamFlip", u"CircleFlip", nullptr};
constexpr uint32_t kBuildModeFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// The entity "Category" and "UIGroup" options this service tells apart.
constexpr uint32_t kCategoryProduction = 1;
constexpr uint32_t kCategoryHousing = 3;
constexpr uint32_t kCategoryStorage = 4;
constexpr uint32_t kCategoryService = 5;
constexpr uint32_t kBuildUiGroupHidden = 1;

/// The difficulty whose constructions stand at once.
constexpr uint32_t kDifficultySandbox = 3;

HousingTraitUpdater g_HousingTraitUpdater = nullptr;

/// The traits looked up once by name, found again only when the held one is gone.
CHandle g_BuiltTrait;
CHandle g_InaccessibleTrait;

// Resolves the held handle first and searches by name only when it yields no trait. A failed
// search leaves the handle empty, so the next call searches again and can find a trait added in
// the meantime.
CEntityTrait* HeldTrait(CHandle& held, const char16_t* name)
{
    if (auto* trait = held.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    held = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

/// `State:Game`'s "Difficulty" as set (3 is its own case here); 0 without a game state.
uint32_t SetDifficulty()
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(u"Difficulty")).As<CProperty>() : nullptr;
    if (property == nullptr || property->GetType() != ValueTypeU32)
        return 0;
    return static_cast<CPropertyU32*>(property)->Get();
}

/// The live task entity of the class, kept in the handle.
template <class TTask>
CTask* FindTaskEntity(CHandle& held)
{
    if (auto* task = held.As<TTask>())
        return task;
    // The scan runs only when the held handle fails to resolve. The first entity of the class
    // wins; finding none empties the handle, so a later call scans again.
    for (CEntityBase* entity : GetEntityListEntities())
        if (auto* task = dynamic_cast<TTask*>(entity))
        {
            held = task->GetHandle();
            return task;
        }
    held = CHandle();
    return nullptr;
}

/// Whether a construction instance stands finished: neither being built nor taken down, and
/// at least "ConstitutionReady" of it there.
bool IsFinished(CComponentConstitution* constitution, uint16_t id)
{
    // Without a constitution there is nothing to build up, so the instance counts as finished;
    // IsUsable likewise sees no work in it.
    if (constitution == nullptr)
        return true;
    const uint8_t state = constitution->GetState(id);
    if (state == kConstitutionBuilding || state == kConstitutionRemoving)
        return false;
    return constitution->GetLevel(id) >= constitution->GetReady();
}

bool IsDisbandRequested(CEntity& entity, uint16_t id)
{
    const auto* flag = dynamic_cast<const CInstanceDisbandFlag*>(entity.GetComponentOfKind(kComponentKindDisband));
    return flag != nullptr && flag->IsDisbandRequested(id);
}

CEntityNotificationTarget* Notification(CEntity& entity, const char16_t* name)
{
    return dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(entity, CName(name)));
}
} // namespace

// Maps the number of finished houses to the steps 5, 10, 25, 50 and 100. Each house reports
// progress below 5 and between 50 and 100; between 5 and 10 only even numbers do, and between 10
// and 50 only multiples of 5. So 8 is progress toward 10, 12 reports nothing, 30 is progress
// toward 50, and 100 or more gives the last unlock.
CHousingReport GetHousingReport(uint32_t n)
{
    using Kind = CHousingReport::Kind;
    if (n == 0)
        return {};
    if (n < 5)
        return {Kind::Progress, "QZ_HOUSING_0", 5};
    if (n == 5)
        return {Kind::Unlock, "QZ_HOUSING_0", 5};
    if (n < 10)
        return n % 2 == 0 ? CHousingReport{Kind::Progress, "QZ_HOUSING_1", 10} : CHousingReport{};
    if (n == 10)
        return {Kind::Unlock, "QZ_HOUSING_1", 10};
    if (n < 25)
        return n % 5 == 0 ? CHousingReport{Kind::Progress, "QZ_HOUSING_2", 25} : CHousingReport{};
    if (n == 25)
        return {Kind::Unlock, "QZ_HOUSING_2", 25};
    if (n < 50)
        return n % 5 == 0 ? CHousingReport{Kind::Progress, "QZ_HOUSING_3", 50} : CHousingReport{};
    if (n == 50)
        return {Kind::Unlock, "QZ_HOUSING_3", 50};
    if (n < 100)
        return {Kind::Progress, "QZ_HOUSING_4", 100};
    return {Kind::Unlock, "QZ_HOUSING_4", 100};
}

void SetHousingTraitUpdater(HousingTraitUpdater updater)
{
    g_HousingTraitUpdater = updater;
}

CComponentBuild::CComponentBuild()
    : CComponentService(u"Build", kComponentKindBuild, GetComponentKindCategory(kComponentKindBuild)),
      m_BuildMode(u"BuildMode", 0, kBuildModeOptions, kBuildModeFlags)
{
    AddComponentProperties({&m_BuildMode});
}

CComponentBuild::~CComponentBuild()
{
    ReleaseProperties({&m_BuildMode});
}

void CComponentBuild::SetOwner(CNode* node)
{
    // The property leaves the old owner before the base switches and joins the new one afterwards.
    // JoinOwnerWith is given no node, so it depends on the base having taken the new owner first.
    LeaveOwnerWith(node, {&m_BuildMode});
    CComponentService::SetOwner(node);
    JoinOwnerWith({&m_BuildMode});
}

BuildMode CComponentBuild::GetBuildMode() const
{
    const uint32_t index = m_BuildMode.GetIndex();
    // An index past the last enumerator reads as Default. A new mode needs this bound and the
    // option list extended together.
    return index <= uint32_t(BuildMode::CircleFlip) ? BuildMode(index) : BuildMode::Default;
}

CComponentConstitution* CComponentBuild::Constitution()
{
    CEntity* owner = GetOwnerEntity();
    return owner != nullptr ? FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution) : nullptr;
}

CEntity* CComponentBuild::BuildTask()
{
    return FindTaskEntity<CEntityTaskBuild>(m_BuildTask);
}

CEntity* CComponentBuild::DisbandTask()
{
    return FindTaskEntity<CEntityTaskDisband>(m_DisbandTask);
}

void CComponentBuild::RequestJob(CEntity* task, uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (task != nullptr && owner != nullptr && owner->IsInstanceLive(id))
        CTask::GetOrCreateFor(*task, *owner, id, owner->GetInstanceHandle(id));
}

void CComponentBuild::CancelJob(CEntity* task, uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    // A null task fails the cast, so cancelling without a task entity does nothing. Unlike
    // RequestJob, this does not require the instance to be live.
    if (auto* goal = dynamic_cast<CGoal*>(task); goal != nullptr && owner != nullptr)
        goal->CancelFor(*owner, id, owner->GetInstanceHandle(id));
}

bool CComponentBuild::IsUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    if (const auto* disabled =
            dynamic_cast<const CComponentDisabled*>(owner->GetComponentOfKind(kComponentKindDisabled));
        disabled != nullptr && disabled->IsDisabled(id))
        return false;
    CComponentConstitution* constitution = Constitution();
    if (constitution == nullptr)
        return false;
    // With a ready level of 0.6 the repair threshold is 0.6 + 0.4 x 0.25 = 0.7: a finished
    // instance at 0.75 is left alone, one at 0.65 is offered to builders. An instance under
    // construction is offered at any level below 1.
    const float value = constitution->GetLevel(id);
    const uint8_t state = constitution->GetState(id);
    const float ready = constitution->GetReady();
    // A value that is no number needs no work that could be measured.
    if (!(value < 1.0f) || state == kConstitutionRemoving)
        return false;
    // A finished building is repaired only once it has decayed well below whole.
    return state == kConstitutionBuilding || value < ready + (1.0f - ready) * 0.25f;
}

float CComponentBuild::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    auto* skill = FindComponentAs<CComponentAttribute>(&requester, kComponentKindSkill);
    auto* fitness = FindComponentAs<CComponentAttribute>(&requester, kComponentKindFitness);
    // The two values are multiplied, so Skill 2 with Fitness 0.5 adds 5, as much as a requester
    // with neither attribute gets, while a 0 in either removes the whole bonus.
    const float s = skill != nullptr ? skill->GetEffectiveValue(requesterRow) : 1.0f;
    const float f = fitness != nullptr ? fitness->GetEffectiveValue(requesterRow) : 1.0f;
    return CComponentService::GetScore(id, requester, requesterRow) + 5.0f * s * f;
}

bool CComponentBuild::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return CComponentService::OnInstanceMessage(id, code, argument, second);
    // Held because the sends and the destruction below can end the entity, which the plain owner
    // pointer would not show.
    const CHandle keep(owner->GetHandle());
    switch (code)
    {
    case kInstanceMessageJoinedGroup:
    case kInstanceMessageEnabled:
        RequestJob(BuildTask(), id);
        // Only a construction the player asked to take down gets its disband job back, whatever
        // the disband service says of the others.
        if (IsDisbandRequested(*owner, id))
            RequestJob(DisbandTask(), id);
        break;
    case kInstanceMessageLeftGroup:
        CancelJob(DisbandTask(), id);
        CancelJob(BuildTask(), id);
        break;
    case kInstanceMessageTakeOver:
    {
        // The negated comparison also catches a total that is not a number. A missing constitution
        // is part of this test, so the last branch can use the pointer without testing it again.
        CComponentConstitution* constitution = Constitution();
        const bool nothingToBuild = constitution == nullptr || !(constitution->GetTotal() > 0.0f);
        if (nothingToBuild || IsGodModeOn() || SetDifficulty() == kDifficultySandbox)
            CEntity::Send(*owner, id, kInstanceMessageConstitutionFull, kNoInstanceHandle, 0);
        else if (owner->IsInstanceLive(id))
        {
            // Resetting the progress may set off code that removes the instance, so it is tested
            // again before the state is written and the job requested.
            constitution->SetProgress(id, 0.0f);
            if (keep.IsAlive() && owner->IsInstanceLive(id))
            {
                constitution->SetState(id, kConstitutionBuilding);
                RequestJob(BuildTask(), id);
            }
        }
        break;
    }
    case kInstanceMessageDisband:
    {
        CEntityTrait* inaccessible = HeldTrait(g_InaccessibleTrait, u"Inaccessible");
        if (inaccessible != nullptr && owner->IsInstanceLive(id) && HasTrait(owner, id, inaccessible))
        {
            // Nobody could reach it to take it apart.
            owner->DestroyInstance(id, nullptr, nullptr);
            // Returning false ends the handling here: neither a disband job nor the base service's
            // handling follows for the destroyed instance.
            return false;
        }
        CancelJob(BuildTask(), id);
        RequestJob(DisbandTask(), id);
        break;
    }
    case kInstanceMessageDisbandWithdrawn:
        CancelJob(DisbandTask(), id);
        // Only an instance below whole returns to the building state. One at level 0.4 goes on
        // from there, since its progress is not reset as on a take-over.
        if (CComponentConstitution* constitution = Constitution();
            constitution != nullptr && owner->IsInstanceLive(id) && constitution->GetLevel(id) < 1.0f)
            constitution->SetState(id, kConstitutionBuilding);
        RequestJob(BuildTask(), id);
        break;
    case kInstanceMessageConstitutionFull:
    {
        CEntityTrait* built = HeldTrait(g_BuiltTrait, u"Built");
        // The trait test limits Complete to the first time the instance becomes full. If the trait
        // cannot be found there is no mark to test, and Complete runs.
        if (owner->IsInstanceLive(id) && (built == nullptr || !HasTrait(owner, id, built)))
            Complete(id);
        break;
    }
    default:
        break;
    }
    // What the handling above set off may have taken the construction with it.
    if (!keep.IsAlive() || GetOwnerEntity() != owner)
        return true;
    // The test above asks the handle first because this component may have gone together with its
    // entity; only then is its owner read.
    return CComponentService::OnInstanceMessage(id, code, argument, second);
}

uint32_t CComponentBuild::CountFinishedHouses()
{
    uint32_t houses = 0;
    for (CEntityBase* base : GetEntityListEntities())
    {
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity == nullptr || entity->GetKind() != kEntityKindConstruction ||
            entity->CategoryProperty().GetIndex() != kCategoryHousing)
            continue;
        // One constitution component serves all instances of the entity, so it is looked up once
        // and read by id.
        auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution);
        for (uint16_t id : entity->GetUsedIds())
            if (entity->IsInstanceLive(id) && IsFinished(constitution, id))
                ++houses;
    }
    return houses;
}

uint32_t CComponentBuild::CountVisibleConstructionTypes()
{
    uint32_t types = 0;
    for (CEntityBase* entity : GetEntityListEntities())
        if (entity->GetKind() == kEntityKindConstruction && entity->UiGroupProperty().GetIndex() != kBuildUiGroupHidden)
            ++types;
    return types;
}

void CComponentBuild::Complete(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const CHandle keep(owner->GetHandle());
    const uint32_t category = owner->CategoryProperty().GetIndex();
    const bool housing = category == kCategoryHousing;

    // 1 and 2: the houses standing, this one among them.
    const uint32_t houses = housing ? CountFinishedHouses() : 0;
    const uint32_t visibleTypes = CountVisibleConstructionTypes();
    if (housing)
    {
        const CHousingReport report = GetHousingReport(houses);
        if (report.kind == CHousingReport::Progress)
            UpdateAchievementProgress("QZ_HOUSING", report.achievement, houses, report.maximum);
        else if (report.kind == CHousingReport::Unlock)
            UnlockAchievement(report.achievement);
    }

    // 3: once "Built", a completion after a repair reports nothing again.
    if (CEntityTrait* built = HeldTrait(g_BuiltTrait, u"Built"))
        SetTraitValue(owner, id, built, 1.0f, kNoInstanceHandle);
    else
        PrintLog(kLogWarning, u"%ls #%u is complete, but there is no trait \"Built\" to mark it",
                 owner->GetPathText().c_str(), uint32_t(id));

    // 4: the first of its kind, or one more of a kind that serves.
    if (CEntityNotificationTarget* first = Notification(*owner, u"BuildFirst"))
    {
        // How many subjects "BuildFirst" has already posted about. With 12 visible types and 4
        // posted, a new type reports 5 of 12 before its own post, hence the posted + 1.
        const uint32_t posted = uint32_t(first->GetPostedSubjects().size());
        if (posted >= visibleTypes)
            UnlockAchievement("QZ_BUILD_ALL");
        else if (!first->HasPostedAbout(*owner))
        {
            UpdateAchievementProgress("QZ_BUILD", "QZ_BUILD_ALL", posted + 1, visibleTypes);
            first->Post(*owner, id, true);
        }
        else if (GetBuildMode() == BuildMode::Default &&
                 (category == kCategoryProduction || category == kCategoryStorage || category == kCategoryService))
        {
            // Further instances of a type are announced only in the Default mode and for the three
            // serving categories; a second house posts nothing here.
            if (CEntityNotificationTarget* ready = Notification(*owner, u"BuildReady"))
                ready->Post(*owner, id, true);
        }
    }
    if (!keep.IsAlive() || !owner->IsInstanceLive(id))
        return;

    // 5 and 6.
    if (housing && g_HousingTraitUpdater != nullptr)
        g_HousingTraitUpdater();
    // The updater is installed from outside, so entity and instance are tested again after it has
    // run.
    if (keep.IsAlive() && owner->IsInstanceLive(id))
        CancelJob(BuildTask(), id);
}
