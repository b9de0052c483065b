/*
 * Small helpers that reach UI values, clock speed and instance owners through child and property
 * names looked up at run time. The UI getters and setters share FindValue, which checks a
 * property's type before casting it. A missing node or property gives an empty, false, zero or
 * null answer instead of an error. ReadStreamString stands apart and reads the zero-closed texts
 * of saved games.
 */
#include "game/sim/creature/InstanceUtil.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/ui/Control.h"
#include "game/entity/Entity.h"

namespace
{
// The cast is unchecked beyond the type number, so TProperty and type must name the same kind of
// property.
template <class TProperty>
TProperty* FindValue(CNode& node, const char16_t* name, uint32_t type)
{
    CProperty* property = node.FindProperty(CName(name)).As<CProperty>();
    return property != nullptr && property->GetType() == type ? static_cast<TProperty*>(property) : nullptr;
}
}

std::u16string GetUiText(CNode& node)
{
    // "Value" goes first; when it is missing or not a string, "Text" is tried.
    for (const char16_t* name : {u"Value", u"Text"})
        if (auto* text = FindValue<CPropertyString>(node, name, ValueTypeString))
            return std::u16string(text->Get());
    return {};
}

bool GetUiBool(CNode& node)
{
    // A toggle button's check is its toggle state.
    if (auto* button = dynamic_cast<CUiButton*>(&node); button != nullptr && button->IsToggle())
        return button->ToggleStateProperty().GetIndex() == 1;
    auto* value = FindValue<CPropertyBool>(node, u"Value", ValueTypeBool);
    return value != nullptr && value->Get();
}

bool SetUiBool(CNode& node, bool value)
{
    if (auto* button = dynamic_cast<CUiButton*>(&node); button != nullptr && button->IsToggle())
    {
        // The toggle state drives the rest of the button (its event, its bound value, its look).
        if ((button->ToggleStateProperty().GetIndex() == 1) != value)
            button->ToggleStateProperty().SetIndex(value ? 1 : 0);
        // True means the node could take the value, even when the state already matched and
        // nothing was set.
        return true;
    }
    auto* property = FindValue<CPropertyBool>(node, u"Value", ValueTypeBool);
    return property != nullptr && property->SetBool(value);
}

// On false, value keeps what the caller had in it.
bool GetUiF32X3(CNode& node, F32X3& value)
{
    auto* property = FindValue<CPropertyF32X3>(node, u"Value", ValueTypeF32X3);
    if (property == nullptr)
        return false;
    value = property->Get();
    return true;
}

bool SetUiF32X3(CNode& node, const F32X3& value)
{
    auto* property = FindValue<CPropertyF32X3>(node, u"Value", ValueTypeF32X3);
    if (property == nullptr)
        return false;
    property->Set(value);
    return true;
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
    // Only instances of entities that keep them can stand for a group.
    CEntity* entity = dynamic_cast<CEntity*>(GetEntityOfTypeId(HandleTypeId(handle)));
    // A handle that is not an instance's, or whose type has no CEntity, comes back unchanged;
    // otherwise the owner's handle replaces it.
    return entity != nullptr ? entity->GetOwnerHandle(HandleInstanceId(handle)) : handle;
}

// A speed of 0 can mean a real scale of 0 or that "Time" or its F32 "Scale" was not found.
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
        // The closing zero is tested first and does not count: with maxLength 3, three units and a
        // zero pass, while a fourth unit fails. The check also bounds the memory a damaged stream
        // can claim.
        if (text.size() >= maxLength)
        {
            text.clear();
            return FailStreamForm(u"a text is longer than a saved text may be");
        }
        text.push_back(unit);
    }
}
