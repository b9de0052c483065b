/*
 * Gives each instance slot its random seed when the instance is created and carries the seeds
 * through saving and loading. The create message must come first, since it sizes the vector and a
 * creation message for an id beyond it changes nothing. An instance with no seed to inherit gets
 * one from SeedFromDraw.
 */
#include "game/sim/creature/ComponentSeed.h"

#include "game/entity/Definition.h"
#include "game/entity/StreamForms.h"

#include <algorithm>
#include <cmath>

CComponentSeed::CComponentSeed() : CComponent(u"Component:Seed", 2) {}

uint32_t SeedFromDraw(float r)
{
    uint32_t scaled = 0;
    // The 64-bit step matters at a draw of 1: it scales to 2^32, which a direct conversion to 32
    // bits could not hold.
    if (r > 0.0f)
        scaled = static_cast<uint32_t>(static_cast<uint64_t>(std::min(static_cast<double>(r), 1.0) * 4294967296.0));
    return MixSeedBits(scaled);
}

void CComponentSeed::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Seeds.assign(limit, 0u);
        break;
    case kGameMessageClear:
        m_Seeds.clear();
        m_Seeds.shrink_to_fit();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_Seeds);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Seeds.clear();
            ReadCompressedVector32(*reader, m_Seeds, limit);
            // Every live id has a slot, also after a shorter or a failed record.
            if (m_Seeds.size() < limit)
                m_Seeds.resize(limit, 0u);
        }
        break;
    default:
        break;
    }
}

bool CComponentSeed::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord)
{
    if (code != kInstanceMessageCreated || id >= m_Seeds.size())
        return true;
    CEntity* creator = IsInstanceHandle(argument) ? ResolveInstanceEntity(argument) : nullptr;
    // A creator of the same entity passes nothing on, so the two do not share a seed.
    if (creator != nullptr && creator != GetOwnerEntity())
        m_Seeds[id] = creator->GetInstanceSeed(HandleInstanceId(argument));
    else
        m_Seeds[id] = SeedFromDraw(DrawGameRandom());
    return true;
}
