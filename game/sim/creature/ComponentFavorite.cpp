/*
 * Keeps a 0-or-1 mark for each instance id and mirrors it in the panel child named "Favorite".
 * Entity events size, empty, save and load the array, while instance messages reset one entry,
 * show it, or take over the player's change from the control. A create or read event has to come
 * first: until then the array is empty, marks are dropped and an id reads as not favourite.
 */
#include "game/sim/creature/ComponentFavorite.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Entity.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/InstanceUtil.h"

CComponentFavorite::CComponentFavorite() : CComponent(u"Component:Favorite", 12) {}

void CComponentFavorite::SetFavorite(uint16_t id, bool favorite)
{
    if (id < m_Flags.size())
        m_Flags[id] = favorite ? 1 : 0;
}

void CComponentFavorite::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        // Assigning rather than resizing wipes marks already set, so a repeated create starts
        // again from all 0.
        m_Flags.assign(limit, uint8_t{0});
        break;
    case kGameMessageClear:
        m_Flags.clear();
        m_Flags.shrink_to_fit();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector8(*writer, m_Flags);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Flags.clear();
            ReadCompressedVector8(*reader, m_Flags, limit);
            // A shorter saved array is padded with unset marks: 3 flags read against a limit of 5
            // leave ids 3 and 4 at 0.
            if (m_Flags.size() < limit)
                m_Flags.resize(limit, uint8_t{0});
            // A damaged byte reads as set, never as a value no control can show.
            for (uint8_t& flag : m_Flags)
                flag = flag != 0 ? 1 : 0;
        }
        break;
    default:
        break;
    }
}

namespace
{
CNode* FindFavoriteChild(MessageWord second)
{
    CNode* panel = MessageNode(second);
    return panel != nullptr ? panel->FindChild(CName(u"Favorite")).As<CNode>() : nullptr;
}
}

bool CComponentFavorite::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        SetFavorite(id, false);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* child = FindFavoriteChild(second); child != nullptr && GetOwnerEntity() != nullptr)
        {
            // The control is tested again through this handle once its value is set, and gets its
            // callback back only if it still exists.
            const CHandle keep(child->GetHandle());
            // Showing the flag must not come back as the player's click.
            child->SetChangeCallback(nullptr, nullptr);
            SetUiBool(*child, IsFavorite(id));
            if (keep.IsAlive())
                SetPanelCallback(*GetOwnerEntity(), id, keep, &PanelClickCallback);
        }
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* child = FindFavoriteChild(second))
            child->SetChangeCallback(nullptr, nullptr);
        break;
    case kInstanceMessageControlChanged:
        // Here the message carries the changed control itself, not the panel, so its name tells
        // whether the change belongs to this component.
        if (CNode* control = MessageNode(second); control != nullptr && control->GetNameText() == u"Favorite")
        {
            // Stored before the refresh, so that panels filled by it show the new mark.
            SetFavorite(id, GetUiBool(*control));
            RefreshPanels(id);
        }
        break;
    default:
        break;
    }
    return true;
}
