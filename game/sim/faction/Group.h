#pragma once
// Groups: components whose instances bind other instances together (a work group and its
// people, the player's people and their work groups). A group instance keeps the ascending list
// of its members and, for a group with a leader, the ascending list of its living human members
// and the leader's handle; every member keeps the groups it belongs to in its "Component:Member"
// (kind 14), so both sides change together. Main thread only.
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "game/entity/InstanceArrays.h"

#include <cstdint>
#include <string>
#include <vector>

/// What a group component (kind 38) tells of a group instance's members.
class CGroupMembers
{
public:
    /// The members' handles (null when none).
    virtual const std::vector<uint32_t>* GetMembers(uint16_t id) const = 0;

protected:
    ~CGroupMembers() = default;
};

/// "Component:Member" (kind 14): per instance the sorted list of the groups it belongs to; the
/// groups' deaths take them off the lists. Saved as a list of vectors.
class CComponentMember final : public CComponent, public CInstanceGroupList
{
public:
    CComponentMember();

    /// 1 sizes, 3 empties, 4 reads and 6 writes the lists.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 empties the row and joins the group its placement names; 41 leaves every group, the
    /// last first; 34 and 35 refresh the panels; 61 takes a dead group off the list. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    const std::vector<uint32_t>* GetGroups(uint16_t id) const override;
    /// The list alone: joins the group (once) without telling anyone; false for an id outside
    /// the rows or an invalid handle. Groups go through AddMembership.
    bool AddGroup(uint16_t id, uint32_t group);
    /// The list alone: leaves the group; whether it was a member.
    bool RemoveGroup(uint16_t id, uint32_t group);
    /// What a group's AddMember does on the member's side: the panels are cleared, the group
    /// joins the list, the instance hears 34 (the group as handle; only when the membership is
    /// new, so that what it passes on is not passed twice), the panels get its name.
    virtual void AddMembership(uint16_t id, uint32_t group);
    /// What a group's RemoveMember does on the member's side: the panels are cleared, the
    /// instance hears 35 while the group is still listed (only when it is), the group leaves
    /// the list, every role trait of the instance goes (leaving any group drops them all), the
    /// panels get its name.
    virtual void RemoveMembership(uint16_t id, uint32_t group);
    /// Joins through the group's own AddMember; nothing when already a member or when the
    /// group's entity has no group component.
    void JoinGroup(uint16_t id, uint32_t group);
    /// Leaves through the group's own RemoveMember; nothing when not a member.
    void LeaveGroup(uint16_t id, uint32_t group);
    /// The nearest group of the entity kind (kAnyGroupKind: any group) along the chain of first
    /// memberships; -1 when none.
    uint32_t FindGroupOfKind(uint16_t id, uint32_t entityKind);

private:
    enum EGroupInsert
    {
        kGroupRefused,
        kGroupPresent,
        kGroupInserted
    };
    /// The list alone, telling whether the group was new.
    EGroupInsert InsertGroup(uint16_t id, uint32_t group);

    std::vector<std::vector<uint32_t>> m_Groups;
};

/// The most entries one per-instance handle list of a saved group may hold; more is a damaged save.
inline constexpr uint32_t kGroupListLimit = 65536;

/// The entity kind that FindGroupOfKind and the group links take for "any group": the first
/// group whose entity has a group component.
inline constexpr uint32_t kAnyGroupKind = 0xFFFFFFFFu;

/// Ascending handle lists without repeats: a bisecting search places or finds a handle.
/// Inserts once; whether it was new.
bool InsertSortedHandle(std::vector<uint32_t>& list, uint32_t handle);
/// Erases when present; whether it was.
bool EraseSortedHandle(std::vector<uint32_t>& list, uint32_t handle);
/// The index of the handle, -1 when absent.
int32_t FindSortedHandle(const std::vector<uint32_t>& list, uint32_t handle);

/// "Group" (kind and category 38): per instance the ascending member list, and the ascending list
/// of the members that are living people (kept on messages 32 and 33).
class CComponentGroup : public CComponent, public CGroupMembers
{
public:
    explicit CComponentGroup(const char16_t* typeName = u"Group");
    ~CComponentGroup() override;

    /// 1 sizes the lists to "CountLimit", 3 empties them, 4 reads and 6 writes the member lists.
    void OnEvent(uint32_t code, void* payload) override;
    /// 32/33 keep the human list and refresh the panels; 41 removes every member, the last first;
    /// 44/45 switch every member that can be switched on or off. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Group members : %u\n" for an instance with members.
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    const std::vector<uint32_t>* GetMembers(uint16_t id) const override;
    /// The members that are living people (`Entity:Human:Alive`), ascending; null outside.
    const std::vector<uint32_t>* GetHumanMembers(uint16_t id) const;
    /// The leader's handle; -1 for a group without a leader.
    virtual uint32_t GetLeader(uint16_t) const { return kNoInstanceHandle; }
    bool IsMember(uint16_t id, uint32_t handle) const;

    /// The member records the group first (its member component), then the member joins the
    /// list (once) and the group's entity hears 32 with the member's handle.
    virtual void AddMember(uint16_t id, uint32_t handle);
    /// The member leaves the sub-groups of this group that list it, then its member component
    /// forgets the group, then it leaves the list and the group's entity hears 33.
    virtual void RemoveMember(uint16_t id, uint32_t handle);

protected:
    /// Sizes, clears, writes or reads one set of per-instance lists (the list form); a read that
    /// names more lists than "CountLimit", more entries than kGroupListLimit or fewer bytes than
    /// it claims fails whole, logged, leaving the lists empty. Whether it went well.
    bool ListEvent(std::vector<std::vector<uint32_t>>& lists, uint32_t code, void* payload, const char16_t* what);
    /// Sends the code to the owner: an instance message to the row, an entity event for 0xFFFF.
    void Tell(uint16_t id, uint32_t code, uint32_t handle);

    std::vector<std::vector<uint32_t>> m_Members;
    std::vector<std::vector<uint32_t>> m_Humans;

private:
    /// Whether the handle names a living person (the human list keeps only those).
    static bool IsLivingHuman(uint32_t handle);
};

/// A group with a leader: the leader's handle per instance, linked so that the leader's death
/// clears it. Its record is the human lists, the leaders (compressed) and the member lists.
class CComponentGroupWithLeader : public CComponentGroup
{
public:
    explicit CComponentGroupWithLeader(const char16_t* typeName = u"Group");
    ~CComponentGroupWithLeader() override;

    void SetOwner(CNode* node) override;
    /// 1, 3, 4 and 6: the human lists, the leaders, the member lists, in that order; 26 and 27
    /// refresh the panels of the play state's selection when it is one of this entity's.
    void OnEvent(uint32_t code, void* payload) override;
    /// The leader array first (41 drops the back-link, 61 clears a dead leader), then the group.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    uint32_t GetLeader(uint16_t id) const override { return m_Leader.Get(id); }
    /// Chooses the leader among the human members: the largest Charisma x Fitness x Age above 0,
    /// the earlier on ties; one standing nowhere counts only inside the player's people. The
    /// old leader's "Leader" trait keyed by this group goes, the new one gets it (1.0) and its
    /// look is rebuilt. Answers the leader (-1 none).
    virtual uint32_t UpdateLeaderTrait(uint16_t id);

protected:
    /// Reads or writes the leader array of the record.
    bool LeaderEvent(uint32_t code, void* payload);

    CInstanceLinkArray m_Leader;
};
