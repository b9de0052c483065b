// The shared helpers: a location instance stands for the first group its member component lists
// for it and for itself when it belongs to none; every other handle is answered as it came.
#include "game/sim/creature/InstanceUtil.h"

#include "tests/game/sim/creature/CreatureTestSupport.h"

namespace
{
/// The member component (kind 14) as far as these helpers read it: the groups of each instance.
class CMemberLists : public CComponent, public CInstanceGroupList
{
public:
    CMemberLists() : CComponent(u"Component:Member", 14) {}
    const std::vector<uint32_t>* GetGroups(uint16_t id) const override
    {
        return id < groups.size() ? &groups[id] : nullptr;
    }
    std::vector<std::vector<uint32_t>> groups;
};

TEST_F(CreatureTest, ALocationStandsForItsFirstGroupOrForItself)
{
    RegisterNodeType(u"Entity:Location", u"", &CreateNewNode<CEntity>, true);
    CHandle node = CreateNodeAtPath(CName(u"Entity:Location"), CName(u"Tarvion/Entity/Location/Camp"), m_Root);
    m_Defs.push_back(node);
    auto* camps = node.As<CEntity>();
    camps->SetState(kStateEnabled);
    camps->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    ASSERT_EQ(camps->GetKind(), kEntityKindLocation);
    const uint16_t lone = camps->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t member = camps->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t human = Alive()->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t group = Alive()->GetInstanceHandle(human);

    // Without a member component every location stands for itself.
    EXPECT_EQ(ResolveLocationHandle(camps->GetInstanceHandle(member)), camps->GetInstanceHandle(member));

    CMemberLists members;
    members.SetOwner(camps);
    members.groups.resize(2);
    members.groups[member] = {group, Dead()->GetInstanceHandle(0)};
    EXPECT_EQ(ResolveLocationHandle(camps->GetInstanceHandle(member)), group);
    EXPECT_EQ(ResolveLocationHandle(camps->GetInstanceHandle(lone)), camps->GetInstanceHandle(lone));
    const uint32_t asIs[] = {
        kNoInstanceHandle,
        camps->GetInstanceHandle(kNoInstanceId), // the whole entity
        Alive()->GetInstanceHandle(human),       // not a location
        MakeInstanceHandle(0xFFF0, 1),           // outside the entity table
    };
    for (uint32_t handle : asIs)
        EXPECT_EQ(ResolveLocationHandle(handle), handle) << std::hex << handle;
    members.SetOwner(nullptr);
}
} // namespace
