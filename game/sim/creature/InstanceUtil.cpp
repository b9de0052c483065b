#include "game/sim/creature/InstanceUtil.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Entity.h"

namespace
{
constexpr uint32_t kMemberComponentKind = 14;
}

const CHandle& FindPropertyChild(CNode* ui, const char16_t* name)
{
    if (ui == nullptr)
        return GetNullHandle();
    CNode* property = ui->FindChild(CName(u"Property")).As<CNode>();
    return property != nullptr ? property->FindChild(CName(name)) : GetNullHandle();
}

uint32_t ResolveLocationHandle(uint32_t handle)
{
    if (!IsInstanceHandle(handle))
        return handle;
    CEntityBase* entity = GetEntityOfTypeId(HandleTypeId(handle));
    if (entity == nullptr || entity->GetKind() != kEntityKindLocation)
        return handle;
    const auto* members = dynamic_cast<const CInstanceGroupList*>(entity->GetComponentOfKind(kMemberComponentKind));
    if (members == nullptr)
        return handle;
    const std::vector<uint32_t>* groups = members->GetGroups(HandleInstanceId(handle));
    return groups != nullptr && !groups->empty() ? groups->front() : handle;
}

float GetTimeSpeed(CNode* node)
{
    CNode* time = node != nullptr ? node->FindChild(CName(u"Time")).As<CNode>() : nullptr;
    if (time == nullptr)
        return 0.0f;
    CProperty* scale = time->FindProperty(CName(u"Scale")).As<CProperty>();
    if (scale == nullptr || scale->GetType() != ValueTypeF32)
        return 0.0f;
    return static_cast<CPropertyF32*>(scale)->Get();
}

bool ReadStreamString(CStreamReader& reader, std::u16string& text, uint32_t maxLength)
{
    text.clear();
    for (;;)
    {
        char16_t unit = 0;
        if (!ReadStreamBytes(reader, &unit, sizeof unit))
            return false;
        if (unit == 0)
            return true;
        if (text.size() >= maxLength)
        {
            text.clear();
            return FailStreamForm(u"a text is longer than a saved text may be");
        }
        text.push_back(unit);
    }
}
