#include "game/play/WatchedInstance.h"

#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"

CWatchedInstance::~CWatchedInstance()
{
    Watch(false);
}

void CWatchedInstance::Set(uint32_t handle)
{
    // The same handle is watched again: a cleared game drops its instances' watches without a
    // word, and a new instance may have the old handle.
    Watch(false);
    m_Handle = handle;
    Watch(true);
}

void CWatchedInstance::Watch(bool on)
{
    if (on == m_Watching)
        return;
    m_Watching = false;
    if (!IsInstanceHandle(m_Handle))
        return;
    CEntity* entity = ResolveInstanceEntity(m_Handle);
    if (entity == nullptr)
        return;
    const uint16_t id = HandleInstanceId(m_Handle);
    if (on)
    {
        entity->AddDestroyWatch(id, &CWatchedInstance::OnDestroyed, reinterpret_cast<uintptr_t>(this));
        m_Watching = true;
    }
    else
        entity->RemoveDestroyWatch(id, &CWatchedInstance::OnDestroyed, reinterpret_cast<uintptr_t>(this));
}

void CWatchedInstance::OnDestroyed(uint32_t code, uint32_t dying, uint32_t, uintptr_t user)
{
    auto* self = reinterpret_cast<CWatchedInstance*>(user);
    if (code != kInstanceMessageWatchedDestroyed || self == nullptr || self->m_Handle != dying)
        return;
    // The dying instance lets go of its watches itself.
    self->m_Watching = false;
    self->m_Handle = 0xFFFFFFFFu;
}
