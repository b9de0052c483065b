/*
 * Assembles living animals, carcasses and skeletons from components they hold as members, and
 * keeps the herd links of the living in order. Each type hands its components over through
 * GetEmbeddedComponents, and livestock extends the list of wild animals. Events reach the entity
 * before the herd array, instance messages the other way round. After a load CheckHerdLinks brings
 * the links and the leaders' lists of followers back into agreement.
 */
#include "game/sim/creature/Animal.h"

#include "engine/core/Log.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/EntityTypeTable.h"

#include <algorithm>

// ---- Living animals -----------------------------------------------------------------------------

CEntityAnimalWild::CEntityAnimalWild(const char16_t* name)
    : CEmbeddingEntity(name, kAnimalCountLimit), m_Herd(this)
{
}

CEntityAnimalWild::~CEntityAnimalWild()
{
    // Livestock makes the same call in its own destructor, because its extra components no longer
    // exist when this one runs. For livestock the call therefore happens twice.
    DetachEmbedded();
}

uint32_t CEntityAnimalWild::GetKind()
{
    return kEntityKindAnimal;
}

void CEntityAnimalWild::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CHandle self(GetHandle());
    CEntity::OnEvent(code, payload, argument);
    // A handler above may have destroyed the node.
    if (!self.IsAlive())
        return;
    m_Herd.OnEvent(code, payload);
    if (code == kGameMessageLoaded)
        CheckHerdLinks();
}

void CEntityAnimalWild::CheckHerdLinks()
{
    // A saved game is outside input: a link must name another living instance, and the leader
    // must know its follower, or the leader's death would leave a stale handle behind.
    uint32_t cleared = 0;
    std::vector<uint32_t>& links = m_Herd.Values();
    for (uint32_t id = 0; id < links.size(); ++id)
    {
        uint32_t& link = links[id];
        if (link == kNoInstanceHandle)
            continue;
        const uint16_t row = static_cast<uint16_t>(id);
        CEntity* leader = IsInstanceHandle(link) ? ResolveInstanceEntity(link) : nullptr;
        const uint16_t leaderId = HandleInstanceId(link);
        // The order of the tests matters: leader is known to be non-null before it is asked about
        // leaderId. A link to the instance itself is dropped as well.
        if (!IsInstanceLive(row) || leader == nullptr || !leader->IsInstanceLive(leaderId) ||
            link == GetInstanceHandle(row))
        {
            // Links left on rows without a living instance are cleared too, but not counted in the
            // warning.
            if (IsInstanceLive(row))
                ++cleared;
            link = kNoInstanceHandle;
            continue;
        }
        const uint32_t self = GetInstanceHandle(row);
        const std::vector<std::vector<uint32_t>>& watchers = leader->GetLinkLists();
        // binary_search needs the follower list sorted. The search keeps a follower from being
        // added twice: with handles 5 and 9 listed, 7 is added and 9 is not.
        if (leaderId < watchers.size() &&
            !std::binary_search(watchers[leaderId].begin(), watchers[leaderId].end(), self))
            CEntity::AddLink(leader, leaderId, this, row);
    }
    if (cleared != 0)
        PrintLog(kLogWarning, u"%ls : %u herd links name no living instance, cleared", GetPathText().c_str(), cleared);
}

bool CEntityAnimalWild::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Runs first so that links are already cleared when the entity's own handling starts; the
    // answer comes from the entity alone.
    m_Herd.OnInstanceMessage(id, code, argument);
    return CEntity::OnInstanceMessage(id, code, argument, second);
}

void CEntityAnimalWild::AppendAnimalComponents(std::vector<CComponent*>& components)
{
    components.insert(components.end(),
                      {&m_Trait, &m_Location, &m_Visual, &m_Distribution, &m_Portrait, &m_PropertyGroup, &m_Age,
                       &m_Height, &m_Sex, &m_Actor, &m_Goals, &m_Animation, &m_Effect, &m_Vacant, &m_Nutrition});
}

// The components in their order of construction: the kind fixes who hears a message first, but
// node files and debug views list the properties in this order.
std::vector<CComponent*> CEntityAnimalWild::GetEmbeddedComponents()
{
    std::vector<CComponent*> components;
    AppendAnimalComponents(components);
    return components;
}

std::vector<CComponent*> CEntityAnimalLivestock::GetEmbeddedComponents()
{
    std::vector<CComponent*> components;
    AppendAnimalComponents(components);
    components.insert(components.end(), {&m_Member, &m_FactionLink, &m_Owner, &m_Disband, &m_Slaughter, &m_TaskSet,
                                         &m_Fitness, &m_Requirement});
    return components;
}

// ---- Carcasses and skeletons --------------------------------------------------------------------

CEntityAnimalDead::CEntityAnimalDead(const char16_t* name)
    : CEmbeddingEntity(name, kAnimalDeadCountLimit), m_Dead(u"Component:Dead", 36)
{
}

uint32_t CEntityAnimalDead::GetKind()
{
    // Carcasses and skeletons answer the same kind as living animals, so the kind alone does not
    // tell the dead from the living.
    return kEntityKindAnimal;
}

std::vector<CComponent*> CEntityAnimalDead::GetEmbeddedComponents()
{
    return {&m_Trait,  &m_Location, &m_Visual,       &m_Animation, &m_Portrait, &m_PropertyGroup, &m_Sex,
            &m_Age,    &m_Height,   &m_Constitution, &m_Strip,     &m_Effect,   &m_Vacant,        &m_Dead};
}

CEntityAnimalSkeleton::CEntityAnimalSkeleton(const char16_t* name)
    : CEmbeddingEntity(name, kAnimalSkeletonCountLimit), m_Dead(u"Component:Dead", 36)
{
}

uint32_t CEntityAnimalSkeleton::GetKind()
{
    return kEntityKindAnimal;
}

bool CEntityAnimalSkeleton::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageFillUi)
    {
        // The panel shows the remains as dead when it asks for it.
        CNode* panel = MessageNode(second);
        CProperty* property = panel != nullptr ? panel->FindProperty(CName(u"Dead")).As<CProperty>() : nullptr;
        if (auto* dead = dynamic_cast<CPropertyBool*>(property))
        {
            dead->ClearFlags(PropertyFlagDirty);
            // The value is stored directly, so NotifyChanged has to be called by hand, and only
            // once the value is in place.
            dead->GetStored() = 1;
            dead->NotifyChanged();
        }
    }
    return CEntity::OnInstanceMessage(id, code, argument, second);
}

std::vector<CComponent*> CEntityAnimalSkeleton::GetEmbeddedComponents()
{
    // As with carcasses, the list follows the order of the members in the header; a new component
    // has to be added in both places.
    return {&m_Trait,  &m_Location, &m_Visual,  &m_Animation, &m_Portrait, &m_PropertyGroup,
            &m_Age,    &m_Height,   &m_Storage, &m_Gather,    &m_Sex,      &m_Dead};
}
