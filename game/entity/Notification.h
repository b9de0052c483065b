#pragma once
// Notifications: what tells the player that something happened to an instance (a birth, a
// death, a new leader). A notification kind is an `Entity:Notification:Target` node in the
// "Notification" category of the definitions of the entity it speaks about
// (FindNotificationEntity, Definition.h). It stands below the simulation, which posts them.
// Main thread only.
#include "game/entity/Entity.h"

#include <vector>

/// `Entity:Notification:Target`: one kind of notification.
class CEntityNotificationTarget : public CEntity
{
public:
    explicit CEntityNotificationTarget(const char16_t* name) : CEntity(name) {}

    /// Posts the notification about an instance of the subject entity (0xFFFF: the entity
    /// itself). Until the notification panel exists it is a log line. Nothing is posted while a
    /// saved game loads, the local map is simulated ahead or the program exits: answers 0xFFFF
    /// then, else 0.
    uint16_t Post(CEntity& subject, uint16_t id, bool repeat);
    /// The entity's events; 3 (a game ends) forgets the subjects posted about, 6 writes them
    /// after the pool's record (u32 n, n keys) and 4 reads them back.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    /// The kinds of subject posted about, as whole-entity keys (entity index << 16), sorted; a
    /// post records its subject's kind.
    const std::vector<uint32_t>& GetPostedSubjects() const { return m_PostedSubjects; }
    bool HasPostedAbout(const CEntity& subject) const;

private:
    /// A damaged list is reported and left empty.
    void ReadPostedSubjects(CStreamReader& reader);

    std::vector<uint32_t> m_PostedSubjects;
};

/// Whether the current state lets notifications through (not loading, pre-simulating, exiting).
bool IsNotificationTime();
