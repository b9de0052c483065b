#include "game/sim/creature/Sex.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Notification.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace SexRules
{
/// Component kinds and categories the rules read.
constexpr uint32_t kAgeKind = 24;
constexpr uint32_t kContainerKind = 18;
constexpr uint32_t kFactionLinkKind = 46;
/// The largest value a pregnancy's trait reaches.
constexpr float kPregnancyTop = 1.1f;
/// The square of spiral entries a child may be placed in around its mother.
constexpr uint32_t kChildSpiralEnd = 22 * 22;

CComponentAge* AgeOf(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentAge*>(entity->GetComponentOfKind(kAgeKind)) : nullptr;
}

CComponentAttribute* AttributeOf(CEntityBase* entity, uint32_t kind)
{
    return entity != nullptr ? dynamic_cast<CComponentAttribute*>(entity->GetComponentOfKind(kind)) : nullptr;
}

/// "AgeMultiplier" as a usable factor: 0 for what is no number or below 0.
float MultiplierOf(CComponentAge& age)
{
    const float multiplier = age.AgeMultiplierProperty().Get();
    return std::isfinite(multiplier) && multiplier > 0.0f ? multiplier : 0.0f;
}

/// The handle of the player's faction (instance 0 of the first faction that is not a computer's);
/// -1 when there is none.
uint32_t PlayerFaction()
{
    for (const CHandle& handle : GetEntityList())
    {
        auto* entity = handle.As<CEntityBase>();
        if (entity == nullptr || entity->GetKind() != kEntityKindFaction)
            continue;
        auto* faction = dynamic_cast<CEntityFaction*>(entity);
        if (faction != nullptr && dynamic_cast<CEntityFactionAI*>(entity) == nullptr)
            return faction->GetInstanceHandle(0);
    }
    return kNoInstanceHandle;
}

/// The entity and id of a handle while that instance lives; null otherwise.
CEntity* LiveInstance(uint32_t handle, uint16_t& id)
{
    id = kNoInstanceId;
    if (!IsInstanceHandle(handle))
        return nullptr;
    CEntity* entity = ResolveInstanceEntity(handle);
    const uint16_t at = HandleInstanceId(handle);
    if (entity == nullptr || !entity->IsInstanceLive(at))
        return nullptr;
    id = at;
    return entity;
}

CNode* ChildNode(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

void SetNodeEnabled(CNode* node, bool enabled)
{
    if (node != nullptr)
        node->SetState(enabled ? kStateEnabled : kStateDisabled);
}

/// Whether two entity nodes are the same, siblings, or one the parent of the other.
bool AreRelatedNodes(CNode* a, CNode* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    return a == b || (a->GetParent() != nullptr && a->GetParent() == b->GetParent()) || a->GetParent() == b ||
           b->GetParent() == a;
}
} // namespace SexRules

// ---- The rules' arithmetic -----------------------------------------------------------------------

float ConceptionAgeFactor(float age, float adult, float old)
{
    const float span = old - adult;
    if (!(span > 0.0f) || !std::isfinite(span))
        return 1.0f;
    const float d = (age - adult) / span;
    if (std::isnan(d))
        return 1.0f;
    return std::min(d, 1.0f);
}

float PregnancyStep(float multiplier, uint32_t speed, float gestation)
{
    if (!std::isfinite(multiplier))
        return 0.0f;
    const float turns = static_cast<float>(3 - std::min<uint32_t>(speed, 2)) * gestation;
    if (!(gestation > 0.0f) || !std::isfinite(turns) || !(turns > 0.0f))
        return SexRules::kPregnancyTop;
    return multiplier / turns;
}

uint32_t LitterSize(uint32_t brood, uint32_t live, uint32_t limit, float r)
{
    const uint32_t most = std::max<uint32_t>(brood, 1u);
    if (most == 1 || limit == 0)
        return 1;
    const double fill = static_cast<double>(live) / static_cast<double>(limit);
    double share = (1.0 - fill * fill * fill) * static_cast<double>(r);
    if (!(share > 0.0))
        share = 0.0;
    share = std::min(share, 1.0);
    const double extra = std::floor(share * (static_cast<double>(most - 1) + 0.9999));
    return 1u + std::min<uint32_t>(most - 1, static_cast<uint32_t>(extra));
}

// ---- The component ---------------------------------------------------------------------------------

CComponentSex::CComponentSex()
    : CComponent(u"Component:Sex", kComponentKindSex, kComponentKindSex),
      m_Gestation(u"Gestation", -FLT_MAX, FLT_MAX, 9.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_Brood(u"Brood", 0u, 0xFFFFFFFFu, 1u, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_Gestation, &m_Brood});
}

CComponentSex::~CComponentSex()
{
    ReleaseProperties({&m_Gestation, &m_Brood});
}

void CComponentSex::SetOwner(CNode* node)
{
    LeaveOwnerWith(node, {&m_Gestation, &m_Brood});
    CComponent::SetOwner(node);
    JoinOwnerWith({&m_Gestation, &m_Brood});
    m_Partner.SetOwner(GetOwnerEntity());
    m_Father.SetOwner(GetOwnerEntity());
    m_Mother.SetOwner(GetOwnerEntity());
}

float CComponentSex::GetSweepPeriodMinutes()
{
    return 540.0f - 180.0f * static_cast<float>(GetGameSpeedSetting());
}

void CComponentSex::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const auto countLimit = [owner] { return owner != nullptr ? owner->GetCountLimit() : 0u; };
    switch (code)
    {
    case kGameMessageCreate:
        m_Sweep.Clear();
        m_Sexes.assign(countLimit(), kSexNone);
        break;
    case kGameMessageClear:
        m_Sweep.Clear();
        m_Sexes.clear();
        m_Sexes.shrink_to_fit();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const uint32_t limit = countLimit();
            const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(GetTypeName());
            bool read = m_Sweep.Read(*reader, limit, path.c_str());
            if (read && owner != nullptr)
                m_Sweep.KeepLive(owner->GetUsedIds());
            read = read && ReadSexes(*reader, limit);
            if (!read)
            {
                ReportSavedGameReadFailure();
                m_Sweep.Clear();
            }
            if (m_Sexes.size() < limit)
                m_Sexes.resize(limit, kSexNone);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            m_Sweep.Write(*writer);
            WriteCompressedVector8(*writer, m_Sexes);
        }
        break;
    case kGameMessageStep:
    case kGameMessageMinute:
        m_Sweep.OnClockMessage(m_Visitor, code, payload);
        break;
    case kGameMessageHour:
    {
        CComponentAge* age = SexRules::AgeOf(owner);
        m_Sweep.OnHour(m_Visitor, GetSweepPeriodMinutes(), age != nullptr && SexRules::MultiplierOf(*age) > 0.0f);
        break;
    }
    default:
        break;
    }
    m_Partner.OnEvent(code, payload);
    m_Father.OnEvent(code, payload);
    m_Mother.OnEvent(code, payload);
    if (code == kGameMessageLoaded)
        RepairLoaded();
}

bool CComponentSex::ReadSexes(CStreamReader& reader, uint32_t limit)
{
    m_Sexes.clear();
    if (!ReadCompressedVector(reader, m_Sexes, true, limit))
    {
        m_Sexes.clear();
        return false;
    }
    return true;
}

void CComponentSex::RepairLoaded()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const std::u16string path = owner->GetPathText();
    CEntityTrait* pregnant = FindHeldTrait(m_PregnantTrait, u"Pregnant");
    CEntityTrait* baby = FindHeldTrait(m_BabyTrait, u"Baby");
    uint32_t repaired = 0;
    // Rows of the dead keep nothing: a new instance there starts from a clean field.
    for (CInstanceLinkArray* links : {&m_Partner, &m_Father, &m_Mother})
        for (size_t row = 0; row < links->Values().size(); ++row)
            if (!owner->IsInstanceLive(static_cast<uint16_t>(row)))
                links->Values()[row] = kNoInstanceHandle;
    for (uint16_t row : owner->GetUsedIds())
    {
        if (row >= m_Sexes.size())
            continue;
        uint8_t& sex = m_Sexes[row];
        if (sex != kSexMale && sex != kSexFemale)
        {
            // Only a mother carries a child; anyone else is taken for a man.
            sex = HasTrait(owner, row, pregnant) || HasTrait(owner, row, baby) ? kSexFemale : kSexMale;
            ++repaired;
        }
        // A relation that names no live instance, or the instance itself, is dropped.
        const uint32_t self = owner->GetInstanceHandle(row);
        for (CInstanceLinkArray* links : {&m_Partner, &m_Father, &m_Mother})
        {
            const uint32_t handle = links->Get(row);
            if (handle == kNoInstanceHandle)
                continue;
            uint16_t id = kNoInstanceId;
            if (handle == self || SexRules::LiveInstance(handle, id) == nullptr)
            {
                links->SetLink(row, kNoInstanceHandle);
                ++repaired;
                continue;
            }
            // The target's watcher list is saved apart from the field: linking again makes sure
            // the target's death reaches the field once, whatever the list held.
            links->SetLink(row, kNoInstanceHandle);
            links->SetLink(row, handle);
        }
        // A pregnancy or a nursed baby whose progress is no number, or out of its range, or on
        // a man, would never end or end at once at every visit.
        for (CEntityTrait* trait : {pregnant, baby})
        {
            if (trait == nullptr || !HasTrait(owner, row, trait))
                continue;
            const float value = GetTraitValue(owner, row, trait);
            const float top = trait == pregnant ? SexRules::kPregnancyTop : 1.0f;
            if (sex != kSexFemale)
            {
                RemoveTrait(owner, row, trait, kNoInstanceHandle);
                ++repaired;
            }
            else if (!std::isfinite(value) || value < 0.0f || value > top)
            {
                SetTraitValue(owner, row, trait, std::isfinite(value) ? std::clamp(value, 0.0f, top) : 0.0f,
                              GetTraitKey(owner, row, trait));
                ++repaired;
            }
        }
    }
    if (repaired != 0)
        PrintLog(kLogWarning, u"%ls: %u saved sexes, relations or pregnancies did not hold together; repaired",
                 path.c_str(), repaired);
}

bool CComponentSex::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        if (id < m_Sexes.size())
            InitializeInstance(id, argument);
        break;
    case kInstanceMessageDestroyed:
        m_Sweep.OnInstanceDestroyed(id);
        break;
    case kInstanceMessageWatchedDestroyed:
        ReplaceDead(id, argument, static_cast<uint32_t>(second));
        break;
    case kInstanceMessageVisible:
        UpdateBabyVisual(id);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        FillPanel(id, MessageNode(second));
        break;
    case kInstanceMessagePanelUnbound:
        ClearPanel(id, MessageNode(second));
        break;
    default:
        break;
    }
    m_Partner.OnInstanceMessage(id, code, argument);
    m_Father.OnInstanceMessage(id, code, argument);
    m_Mother.OnInstanceMessage(id, code, argument);
    return true;
}

void CComponentSex::ReplaceDead(uint16_t row, uint32_t dead, uint32_t successor)
{
    if (dead == kNoInstanceHandle)
        return;
    if (!IsInstanceHandle(successor))
        successor = kNoInstanceHandle;
    for (CInstanceLinkArray* links : {&m_Partner, &m_Father, &m_Mother})
        if (links->Get(row) == dead)
            links->SetLink(row, successor);
}

void CComponentSex::AppendDebugText(uint16_t id, std::u16string& text)
{
    if (id >= m_Sexes.size())
        return;
    text += GetSex(id) == kSexMale ? u"Male " : u"Female ";
    std::u16string part;
    const struct
    {
        const char16_t* format;
        uint32_t handle;
    } relations[] = {
        {u"Couple : #%u ", GetPartner(id)}, {u"Father : #%u ", GetFather(id)}, {u"Mother : #%u", GetMother(id)}};
    for (const auto& relation : relations)
    {
        if (relation.handle == kNoInstanceHandle)
            continue;
        FormatString(part, 64, relation.format, static_cast<unsigned>(HandleInstanceId(relation.handle)));
        text += part;
    }
    text += u"\n";
}

void CComponentSex::SetSex(uint16_t row, uint8_t sex)
{
    if (row < m_Sexes.size())
        m_Sexes[row] = sex;
}

// ---- Creation --------------------------------------------------------------------------------------

template <class TVisit>
bool CComponentSex::WalkFromRandomStart(TVisit&& visit)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || owner->GetUsedIds().empty())
        return false;
    // A visit may create or destroy instances: the walk goes over the ids alive when it began.
    const std::vector<uint16_t> ids = owner->GetUsedIds();
    const uint32_t n = static_cast<uint32_t>(ids.size());
    const float r = std::min(DrawGameRandom(), 1.0f);
    const double scaled = (r > 0.0f ? static_cast<double>(r) : 0.0) * (static_cast<double>(n - 1) + 0.9999);
    const uint32_t start = std::min<uint32_t>(n - 1, static_cast<uint32_t>(scaled));
    for (uint32_t step = 0; step < n; ++step)
    {
        const uint16_t id = ids[(start + step) % n];
        if (owner->IsInstanceLive(id) && visit(id))
            return true;
    }
    return false;
}

void CComponentSex::InitializeInstance(uint16_t row, uint32_t creator)
{
    CEntity* owner = GetOwnerEntity();
    m_Sexes[row] = kSexUndecided;
    m_Partner.SetLink(row, kNoInstanceHandle);
    m_Father.SetLink(row, kNoInstanceHandle);
    m_Mother.SetLink(row, kNoInstanceHandle);
    CEntityTrait* pregnant = FindHeldTrait(m_PregnantTrait, u"Pregnant");
    // A successor is made while its predecessor dies: no longer live, yet its records still hold.
    CEntity* creatorEntity = IsInstanceHandle(creator) ? ResolveInstanceEntity(creator) : nullptr;
    const uint16_t creatorId = HandleInstanceId(creator);
    if (creatorEntity == nullptr)
    {
        FindFirstParents(row);
    }
    else if (creatorEntity == owner && owner->IsInstanceLive(creatorId))
    {
        // A birth: the father is the one the pregnancy, or else the nursed baby, names.
        m_Mother.SetLink(row, creator);
        uint32_t father = GetTraitKey(owner, creatorId, pregnant);
        if (father == kNoInstanceHandle)
            father = GetTraitKey(owner, creatorId, FindHeldTrait(m_BabyTrait, u"Baby"));
        m_Father.SetLink(row, father);
    }
    else if (CComponentSex* before = creatorEntity != owner ? GetSexComponent(creatorEntity) : nullptr)
    {
        // The same being as another entity (a body): it keeps who it was and whom it belonged to.
        const uint32_t sex = before->GetSex(creatorId);
        if (sex == kSexMale || sex == kSexFemale)
            m_Sexes[row] = static_cast<uint8_t>(sex);
        m_Father.SetLink(row, before->GetFather(creatorId));
        m_Mother.SetLink(row, before->GetMother(creatorId));
        m_Partner.SetLink(row, before->GetPartner(creatorId));
        CEntityTrait* carried = FindHeldTrait(before->m_PregnantTrait, u"Pregnant");
        if (carried != nullptr && HasTrait(creatorEntity, creatorId, carried))
            SetTraitValue(owner, row, carried, GetTraitValue(creatorEntity, creatorId, carried),
                          GetTraitKey(creatorEntity, creatorId, carried));
    }
    if (m_Sexes[row] == kSexUndecided)
        m_Sexes[row] = SexFromDraw(DrawGameRandom());
    if (GetTraitComponent(owner) != nullptr)
    {
        const float r1 = DrawGameRandom();
        const float r2 = DrawGameRandom();
        const float r3 = DrawGameRandom();
        CEntityTrait* trait =
            m_Sexes[row] == kSexMale ? FindHeldTrait(m_MaleTrait, u"Male") : FindHeldTrait(m_FemaleTrait, u"Female");
        if (CComponentTrait* traits = GetTraitComponent(owner); traits != nullptr && trait != nullptr)
            traits->ChangeTrait(row, trait, (r1 + r2 + r3 + 1.0f) * 0.25f, kNoInstanceHandle);
    }
}

void CComponentSex::FindFirstParents(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    CComponentAge* age = SexRules::AgeOf(owner);
    auto* location = CComponentLocation::Of(owner);
    if (owner == nullptr || age == nullptr || age->GetStage(row) >= 3 || owner->GetInstanceCount() <= 1)
        return;
    const uint32_t stage = age->GetStage(row);
    const float adult = age->AgeStageProperty().Get().y;
    const float years = age->GetAgeOf(row);
    const uint32_t container = location != nullptr ? location->GetContainer(row) : kNoInstanceHandle;
    const auto fits = [&](uint16_t other) {
        return other != row && (location != nullptr ? location->GetContainer(other) : kNoInstanceHandle) == container &&
               age->GetStage(other) == stage + 1 && years + adult <= age->GetAgeOf(other);
    };
    uint16_t mother = kNoInstanceId;
    WalkFromRandomStart([&](uint16_t other) {
        if (!fits(other) || GetSex(other) != kSexFemale)
            return false;
        mother = other;
        return true;
    });
    if (mother != kNoInstanceId)
        m_Mother.SetLink(row, owner->GetInstanceHandle(mother));
    if (mother != kNoInstanceId && GetPartner(mother) != kNoInstanceHandle)
    {
        m_Father.SetLink(row, GetPartner(mother));
        return;
    }
    uint16_t father = kNoInstanceId;
    WalkFromRandomStart([&](uint16_t other) {
        if (!fits(other) || GetSex(other) != kSexMale)
            return false;
        if (mother != kNoInstanceId && !CanMate(mother, owner->GetInstanceHandle(other)))
            return false;
        father = other;
        return true;
    });
    if (father == kNoInstanceId)
        return;
    m_Father.SetLink(row, owner->GetInstanceHandle(father));
    if (mother != kNoInstanceId)
        SetPartner(mother, owner->GetInstanceHandle(father));
}

// ---- Relations ---------------------------------------------------------------------------------------

bool CComponentSex::IsFamily(uint16_t row, uint32_t other, bool withGrandparents) const
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Sexes.size() || other == kNoInstanceHandle)
        return false;
    const uint32_t self = owner->GetInstanceHandle(row);
    if (other == self)
        return false;
    const uint32_t father = GetFather(row);
    const uint32_t mother = GetMother(row);
    if (other == father || other == mother || other == GetPartner(row))
        return true;
    CEntity* otherEntity = IsInstanceHandle(other) ? ResolveInstanceEntity(other) : nullptr;
    const CComponentSex* family = GetSexComponent(otherEntity);
    if (family == nullptr)
        return false;
    const uint16_t otherId = HandleInstanceId(other);
    const uint32_t otherFather = family->GetFather(otherId);
    const uint32_t otherMother = family->GetMother(otherId);
    if (otherFather == self || otherMother == self)
        return true;
    if ((father != kNoInstanceHandle && father == otherFather) ||
        (mother != kNoInstanceHandle && mother == otherMother))
        return true;
    if (!withGrandparents)
        return false;
    for (uint32_t parent : {otherMother, otherFather})
    {
        CEntity* parentEntity = IsInstanceHandle(parent) ? ResolveInstanceEntity(parent) : nullptr;
        const CComponentSex* parents = GetSexComponent(parentEntity);
        if (parents == nullptr)
            continue;
        const uint16_t parentId = HandleInstanceId(parent);
        if (parents->GetFather(parentId) == self || parents->GetMother(parentId) == self)
            return true;
    }
    return false;
}

void CComponentSex::SetPartner(uint16_t row, uint32_t other)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Sexes.size())
        return;
    const uint32_t former = GetPartner(row);
    if (other == former)
        return;
    const uint32_t self = owner->GetInstanceHandle(row);
    if (other != kNoInstanceHandle)
    {
        uint16_t otherId = kNoInstanceId;
        CEntity* otherEntity = SexRules::LiveInstance(other, otherId);
        CComponentSex* otherSex = GetSexComponent(otherEntity);
        if (otherSex == nullptr || other == self || otherSex->GetPartner(otherId) != kNoInstanceHandle)
            return;
        otherSex->m_Partner.SetLink(otherId, self);
        otherSex->RefreshPanels(otherId);
    }
    m_Partner.SetLink(row, other);
    RefreshPanels(row);
    uint16_t formerId = kNoInstanceId;
    CEntity* formerEntity = SexRules::LiveInstance(former, formerId);
    CComponentSex* formerSex = GetSexComponent(formerEntity);
    // Only the other half of this couple is parted: a record that says otherwise is not undone.
    if (formerSex != nullptr && formerSex->GetPartner(formerId) == self)
    {
        formerSex->m_Partner.SetLink(formerId, kNoInstanceHandle);
        formerSex->RefreshPanels(formerId);
    }
}

bool CComponentSex::CanMate(uint16_t row, uint32_t candidate)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Sexes.size() || !IsInstanceHandle(candidate) ||
        ResolveInstanceEntity(candidate) != owner)
        return false;
    const uint16_t other = HandleInstanceId(candidate);
    if (other == row || !owner->IsInstanceLive(other) || GetSex(other) != kSexMale)
        return false;
    const uint32_t mother = GetMother(row);
    if (mother != kNoInstanceHandle && GetMother(other) == mother)
        return false;
    CComponentAge* age = SexRules::AgeOf(owner);
    if (age == nullptr)
        return false;
    if (age->GetStage(other) < age->GetStage(row))
        return false;
    const float scale = age->GetEffectiveScale();
    const float k = 0.15f * scale * (owner->GetKind() == kEntityKindAnimal ? 3.0f : 1.0f);
    CComponentAttribute* charisma = SexRules::AttributeOf(owner, kComponentKindCharisma);
    const float c = charisma != nullptr ? charisma->GetEffectiveValue(row) : 3.0f;
    const float own = age->GetAgeOf(row);
    const float theirs = age->GetAgeOf(other);
    return own - c * 0.05f * scale < theirs && theirs < own + k;
}

bool CComponentSex::TryConceive(uint16_t row, uint32_t candidate)
{
    CEntity* owner = GetOwnerEntity();
    CComponentAge* age = SexRules::AgeOf(owner);
    if (owner == nullptr || age == nullptr || row >= m_Sexes.size())
        return false;
    const uint32_t limit = owner->GetCountLimit();
    const uint32_t live = owner->GetInstanceCount();
    if (live >= limit)
        return false;
    const bool partnered = candidate != kNoInstanceHandle && candidate == GetPartner(row) &&
                           IsInstanceHandle(candidate) && ResolveInstanceEntity(candidate) == owner;
    if (!partnered && !CanMate(row, candidate))
        return false;
    const uint16_t other = HandleInstanceId(candidate);
    const F32X3 stages = age->AgeStageProperty().Get();
    const float d = ConceptionAgeFactor(age->GetAgeOf(row), stages.y, stages.z);
    // Kinds that live longer than people conceive as seldom per year as people do.
    float humanScale = age->GetEffectiveScale();
    if (CEntityHumanAlive* people = FindLivingHumans())
        humanScale = people->GetAge().GetEffectiveScale();
    float g = humanScale / age->GetEffectiveScale() * 0.00075f * std::max(1.0f - d * d * d, 0.0f) *
              SexRules::MultiplierOf(*age);
    if (CComponentAttribute* fitness = SexRules::AttributeOf(owner, kComponentKindFitness))
        g *= 0.25f * fitness->GetEffectiveValue(other) + 0.75f * fitness->GetEffectiveValue(row);
    if (owner->GetKind() == kEntityKindHuman)
        g *= 1.0f - GetTraitValue(owner, row, FindHeldTrait(m_UnrestTrait, u"Unrest"));
    const float m = static_cast<float>(live) / static_cast<float>(limit);
    g *= std::max(1.0f - m * m * m * m * m, 0.05f);
    if (partnered)
        g *= 1.5f;
    if (owner->GetKind() == kEntityKindAnimal)
        g *= 0.625f - 0.125f * static_cast<float>(GetGameDifficultySetting());
    const float r = DrawGameRandom();
    const bool conceived = g > r;
    if (conceived)
    {
        ChangeTraitValue(owner, row, FindHeldTrait(m_PregnantTrait, u"Pregnant"), 0.01f, candidate);
        CEntity::RefreshPanels(*owner, row);
        UpdateBabyVisual(row);
    }
    if (GetPartner(row) != kNoInstanceHandle || GetPartner(other) != kNoInstanceHandle)
        return true;
    if (!conceived && d <= DrawGameRandom())
        return true;
    SetPartner(row, candidate);
    return true;
}

CEntityHumanAlive* CComponentSex::FindLivingHumans()
{
    if (auto* held = m_LivingHumans.As<CEntityHumanAlive>())
        return held;
    for (const CHandle& handle : GetEntityList())
        if (auto* people = dynamic_cast<CEntityHumanAlive*>(handle.As<CNode>()))
        {
            m_LivingHumans = handle;
            return people;
        }
    return nullptr;
}

// ---- The visit -----------------------------------------------------------------------------------------

void CComponentSex::UpdatePregnancy(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    CComponentAge* age = SexRules::AgeOf(owner);
    if (owner == nullptr || age == nullptr || GetSex(row) != kSexFemale || !owner->IsInstanceLive(row))
        return;
    CEntityTrait* baby = FindHeldTrait(m_BabyTrait, u"Baby");
    CEntityTrait* pregnant = FindHeldTrait(m_PregnantTrait, u"Pregnant");
    const uint32_t speed = GetGameSpeedSetting();
    const float multiplier = SexRules::MultiplierOf(*age);
    const F32X3 stages = age->AgeStageProperty().Get();
    if (baby != nullptr && HasTrait(owner, row, baby))
    {
        // Without a young stage to grow through, a nursed baby is grown at once.
        const float turns = static_cast<float>(3 - speed) * stages.x;
        const float growth = turns > 0.0f && std::isfinite(turns) ? (1.0f / 12.0f) / turns * multiplier : 1.0f;
        if (ChangeTraitValue(owner, row, baby, growth, GetTraitKey(owner, row, baby)) >= 1.0f)
            CompleteNursing(row);
        return;
    }
    if (pregnant != nullptr && HasTrait(owner, row, pregnant))
    {
        const float progress = ChangeTraitValueClamped(
            owner, row, pregnant, PregnancyStep(multiplier, speed, m_Gestation.Get()), SexRules::kPregnancyTop);
        if (progress >= 1.0f)
            CompletePregnancy(row, pregnant);
        return;
    }
    if (age->GetStage(row) != 2)
        return;
    auto* location = CComponentLocation::Of(owner);
    const uint32_t self = owner->GetInstanceHandle(row);
    const uint32_t partner = GetPartner(row);
    if (location != nullptr && IsInstanceHandle(partner) && ResolveInstanceEntity(partner) == owner &&
        owner->IsInstanceLive(HandleInstanceId(partner)) && CanReach(*location, row, partner, 0))
    {
        TryConceive(row, partner);
        return;
    }
    const uint32_t container = location != nullptr ? location->GetContainer(row) : kNoInstanceHandle;
    if (container == kNoInstanceHandle)
    {
        // Who cannot be a mate is passed over before the costlier reach test; the odds draw
        // nothing for them either way.
        WalkFromRandomStart([&](uint16_t other) {
            const uint32_t candidate = owner->GetInstanceHandle(other);
            if (other == row || candidate == self || !CanMate(row, candidate))
                return false;
            if (location != nullptr && !CanReach(*location, row, candidate, 0))
                return false;
            return TryConceive(row, candidate);
        });
        return;
    }
    CEntity* holder = ResolveInstanceEntity(container);
    auto* contents = holder != nullptr
                         ? dynamic_cast<CInstanceContents*>(holder->GetComponentOfKind(SexRules::kContainerKind))
                         : nullptr;
    const std::vector<uint32_t>* listed =
        contents != nullptr ? contents->GetContents(HandleInstanceId(container)) : nullptr;
    if (listed == nullptr)
        return;
    const std::vector<uint32_t> inside = *listed;
    for (uint32_t candidate : inside)
        if (candidate != self && TryConceive(row, candidate))
            return;
}

bool CComponentSex::CompletePregnancy(uint16_t row, CEntityTrait* pregnant)
{
    CEntity* owner = GetOwnerEntity();
    CComponentAge* age = SexRules::AgeOf(owner);
    const F32X3 stages = age->AgeStageProperty().Get();
    if (!(stages.x > 0.0f))
    {
        const uint32_t live = owner->GetInstanceCount();
        const uint32_t limit = owner->GetCountLimit();
        if (live < limit)
        {
            const uint32_t young = LitterSize(m_Brood.Get(), live, limit, DrawGameRandom());
            uint32_t born = 0;
            for (uint32_t child = 0; child < young && owner->IsInstanceLive(row); ++child)
                if (CreateChild(row) != kNoInstanceId)
                    ++born;
            if (born == 0)
                return false;
        }
        else
        {
            // No room for young: the first of the old makes room instead.
            for (uint16_t id : owner->GetUsedIds())
            {
                const float years = age->GetAgeOf(id);
                if (years >= stages.x && years >= stages.y && years >= stages.z)
                {
                    owner->DestroyInstance(id, owner->GetSuccessorEntity(), u"Die");
                    break;
                }
            }
        }
        if (!owner->IsInstanceLive(row))
            return true;
    }
    else
    {
        SetTraitValue(owner, row, FindHeldTrait(m_BabyTrait, u"Baby"), 0.0f, GetTraitKey(owner, row, pregnant));
    }
    RemoveTrait(owner, row, pregnant, kNoInstanceHandle);
    CEntity::RefreshPanels(*owner, row);
    UpdateBabyVisual(row);
    if (owner->GetKind() == kEntityKindHuman)
        if (auto* notification =
                dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*owner, CName(u"Birth"))))
            notification->Post(*owner, row, true);
    return true;
}

void CComponentSex::CompleteNursing(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    const uint16_t child = CreateChild(row);
    if (child == kNoInstanceId || !owner->IsInstanceLive(row))
        return;
    CEntityTrait* baby = FindHeldTrait(m_BabyTrait, u"Baby");
    if (CComponentTrait* traits = GetTraitComponent(owner))
    {
        const int32_t column = traits->FindEntry(row, baby, kNoInstanceHandle);
        if (column >= 0)
            traits->RemoveEntry(row, column);
    }
    UpdateBabyVisual(row);
    if (dynamic_cast<CEntityHumanAlive*>(owner) == nullptr || !owner->IsInstanceLive(child))
        return;
    auto* link = dynamic_cast<CInstanceGroupLink*>(owner->GetComponentOfKind(SexRules::kFactionLinkKind));
    CComponentAttribute* fitness = SexRules::AttributeOf(owner, kComponentKindFitness);
    if (link == nullptr || fitness == nullptr || fitness->GetEffectiveValue(child) > 0.0f)
        return;
    const uint32_t faction = link->GetGroup(row);
    if (faction == kNoInstanceHandle || faction != SexRules::PlayerFaction())
        return;
    if (auto* notification =
            dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*owner, CName(u"DeadBaby"))))
        notification->Post(*owner, row, true);
}

uint16_t CComponentSex::CreateChild(uint16_t motherRow)
{
    CEntity* owner = GetOwnerEntity();
    auto* location = CComponentLocation::Of(owner);
    if (owner == nullptr || location == nullptr || !owner->IsInstanceLive(motherRow))
        return kNoInstanceId;
    const uint32_t mother = owner->GetInstanceHandle(motherRow);
    const uint32_t container = location->GetContainer(motherRow);
    if (container != kNoInstanceHandle)
        return location->Spawn(container, mother);
    const PlacementRecord at = location->GetPosition(motherRow);
    const float radius = location->GetRadius(motherRow);
    uint32_t first = 9;
    if (2.0f * radius > 0.5f)
    {
        const float side = std::round(4.0f * radius) + 2.0f;
        first = side < 64.0f ? static_cast<uint32_t>(side * side) : SexRules::kChildSpiralEnd;
    }
    EnsureSpiralOffsets(SexRules::kChildSpiralEnd);
    for (uint32_t entry = first; entry < SexRules::kChildSpiralEnd; ++entry)
    {
        const F32X2 offset = GetSpiralOffsets()[entry];
        const float x = std::max(at.x + offset.x, 0.0f);
        const float y = std::max(at.y + offset.y, 0.0f);
        if (!location->CanPlaceAt(kNoInstanceId, x, y, 0.0f))
            continue;
        return location->SpawnAt(x, y, FLT_MAX, FLT_MAX, mother, kNoInstanceHandle);
    }
    return kNoInstanceId;
}

void CComponentSex::UpdateBabyVisual(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    CComponent3DTx* visual = owner != nullptr ? GetEntityVisualTx(*owner) : nullptr;
    if (visual == nullptr || visual->GetInstanceNode(row) == nullptr)
        return;
    visual->UpdateInstanceNode(row);
    const CName slot(u"Baby");
    if (!visual->FindSlotNode(row, slot).IsAlive())
        return;
    CHandle target;
    if (HasTrait(owner, row, FindHeldTrait(m_BabyTrait, u"Baby")))
        if (CNode* proxy = owner->FindDefinition(row, CName(u"Instancer"), CName(u"Baby"),
                                                 GetDefinitionType(u"Instancer:Proxy"), FLT_MAX))
            target = proxy->GetHandle();
    visual->SetSlotTarget(row, slot, target);
}

// ---- Panels ---------------------------------------------------------------------------------------------

void CComponentSex::FillPanel(uint16_t row, CNode* panel)
{
    CEntity* owner = GetOwnerEntity();
    CNode* sex = SexRules::ChildNode(panel, u"Sex");
    if (owner == nullptr || sex == nullptr || row >= m_Sexes.size())
        return;
    const CHandle keep(sex->GetHandle());
    SexRules::SetNodeEnabled(sex, true);
    CNode* female = SexRules::ChildNode(sex, u"Female");
    if (GetSex(row) == kSexFemale && female != nullptr)
    {
        SexRules::SetNodeEnabled(female, true);
        if (HasTrait(owner, row, FindHeldTrait(m_PregnantTrait, u"Pregnant")))
            SexRules::SetNodeEnabled(SexRules::ChildNode(female, u"Pregnant"), true);
        SexRules::SetNodeEnabled(SexRules::ChildNode(female, u"Baby"),
                                 HasTrait(owner, row, FindHeldTrait(m_BabyTrait, u"Baby")));
    }
    const CHandle set = GetPanelSet(panel, false);
    const struct
    {
        const char16_t* name;
        uint32_t handle;
    } relations[] = {{u"Couple", GetPartner(row)}, {u"Mother", GetMother(row)}, {u"Father", GetFather(row)}};
    for (const auto& relation : relations)
    {
        CNode* child = keep.IsAlive() ? SexRules::ChildNode(sex, relation.name) : nullptr;
        if (child == nullptr)
            continue;
        uint16_t id = kNoInstanceId;
        CEntity* entity = SexRules::LiveInstance(relation.handle, id);
        CEntity::ShowInPanel(entity, id, child->GetHandle(), set);
    }
    CNode* progenyList = keep.IsAlive() ? SexRules::ChildNode(sex, u"Progeny") : nullptr;
    CNode* siblingList = keep.IsAlive() ? SexRules::ChildNode(sex, u"Sibling") : nullptr;
    if (progenyList == nullptr && siblingList == nullptr)
        return;
    const uint32_t self = owner->GetInstanceHandle(row);
    const uint32_t father = GetFather(row);
    const uint32_t mother = GetMother(row);
    std::vector<uint32_t> progeny;
    std::vector<uint32_t> siblings;
    for (const CHandle& handle : GetEntityList())
    {
        auto* entity = dynamic_cast<CEntity*>(handle.As<CNode>());
        CComponentSex* family = GetSexComponent(entity);
        if (family == nullptr || !SexRules::AreRelatedNodes(entity, owner))
            continue;
        for (uint16_t id : entity->GetUsedIds())
        {
            const uint32_t other = entity->GetInstanceHandle(id);
            if (family->GetFather(id) == self || family->GetMother(id) == self)
                progeny.push_back(other);
            if (other != self && ((father != kNoInstanceHandle && family->GetFather(id) == father) ||
                                  (mother != kNoInstanceHandle && family->GetMother(id) == mother)))
                siblings.push_back(other);
        }
    }
    const CHandle progenyHandle = progenyList != nullptr ? progenyList->GetHandle() : CHandle();
    const CHandle siblingHandle = siblingList != nullptr ? siblingList->GetHandle() : CHandle();
    FillPortraitPanels(progenyHandle.As<CNode>(), nullptr, progeny);
    FillPortraitPanels(siblingHandle.As<CNode>(), nullptr, siblings);
}

void CComponentSex::ClearPanel(uint16_t, CNode* panel)
{
    CNode* sex = SexRules::ChildNode(panel, u"Sex");
    if (sex == nullptr)
        return;
    const CHandle keep(sex->GetHandle());
    for (const char16_t* name : {u"Mother", u"Father", u"Couple"})
        if (CNode* child = keep.IsAlive() ? SexRules::ChildNode(sex, name) : nullptr)
            UnbindPanelNode(child->GetHandle());
    for (const char16_t* name : {u"Progeny", u"Sibling"})
        if (CNode* child = keep.IsAlive() ? SexRules::ChildNode(sex, name) : nullptr)
            UnbindMainPanels(child);
}

CComponentSex* GetSexComponent(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentSex*>(entity->GetComponentOfKind(kComponentKindSex)) : nullptr;
}
