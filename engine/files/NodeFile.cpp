// The node-file schema's half of the node base: which properties a node writes to its element
// and how it reads them back.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/files/XmlDocument.h"

namespace
{
/// The first blob child of exactly that name, or null.
const CXmlText* FindBlob(const CXmlElement* element, const char16_t* name)
{
    for (const CXmlNode* child : element->GetChildren())
    {
        if (child->GetKind() != XmlKindText)
            continue;
        const auto* blob = static_cast<const CXmlText*>(child);
        if (blob->GetName() == name)
            return blob;
    }
    return nullptr;
}

bool IsWrittenAsBlob(CProperty* property)
{
    if (!property->HasFlags(PropertyFlagBinary))
        return false;
    if (property->GetType() == ValueTypeByteVector)
        return true;
    // A list still waiting in its file counts its elements only once they are read.
    if (auto* list = dynamic_cast<CPropertyList*>(property); list != nullptr && list->IsPending())
        list->LoadPendingElements();
    return property->GetElementCount() > kNodeFileMaxAttributeElements;
}

bool IsSavedPlainly(CProperty* property)
{
    return property->HasFlags(PropertyFlagSaved) && property->GetBindingCount() == 0 &&
           !property->HasFlags(PropertyFlagBinary);
}

/// How many saved properties before index share the name of the one at index, and whether any
/// other one does. Components may publish the same name onto one entity (a "Hunt" service and a
/// "Hunt" tool): their attributes are then told apart by their order alone.
bool CountNameSakes(const std::vector<CHandle>& properties, size_t index, size_t& before)
{
    CProperty* own = properties[index].As<CProperty>();
    const std::u16string_view name(own->GetName());
    bool shared = false;
    before = 0;
    for (size_t i = 0; i < properties.size(); ++i)
    {
        CProperty* other = properties[i].As<CProperty>();
        if (i == index || other == nullptr || !IsSavedPlainly(other) || name != other->GetName())
            continue;
        shared = true;
        if (i < index)
            ++before;
    }
    return shared;
}

/// The value of the n-th attribute of that name, or null.
const CMarkupText* FindNthAttribute(const CXmlElement* element, std::u16string_view name, size_t n)
{
    for (const auto& attribute : element->GetAttributes())
        if (attribute.first == name && n-- == 0)
            return &attribute.second;
    return nullptr;
}
} // namespace

bool CNode::SaveProperties(CXmlElement* element)
{
    if (element == nullptr)
        return false;
    for (size_t i = 0; i < m_Properties.size(); ++i)
    {
        CHandle holder = m_Properties[i];
        CProperty* property = holder.As<CProperty>();
        if (property == nullptr || !property->HasFlags(PropertyFlagSaved) || property->GetBindingCount() != 0)
            continue;
        // Of properties sharing a name every one is written, so that each reads back its own.
        size_t before = 0;
        if (property->IsDefault() && (!IsSavedPlainly(property) || !CountNameSakes(m_Properties, i, before)))
            continue;
        if (IsWrittenAsBlob(property))
        {
            ByteVector bytes;
            if (!property->GetAsBytes(bytes))
                continue;
            auto* blob = new CXmlText(std::u16string(property->GetName()));
            blob->SetPayload(std::move(bytes));
            blob->SetParent(element);
            continue;
        }
        std::u16string text;
        if (property->GetAsString(text))
            element->AddAttribute(property->GetName(), std::move(text));
    }
    return true;
}

bool CNode::LoadProperties(CXmlElement* element)
{
    if (element == nullptr)
        return false;
    CHandle self(GetHandle());
    const CMarkupText* state = element->FindAttribute(u"State");
    // Name, Path and State are skipped: the name made the node, the path is computed, and the
    // state changes last, once every other property is set.
    for (size_t i = 3; i < m_Properties.size() && self.IsAlive(); ++i)
    {
        CHandle holder = m_Properties[i];
        CProperty* property = holder.As<CProperty>();
        if (property == nullptr || !property->HasFlags(PropertyFlagSaved) || property->GetBindingCount() != 0)
            continue;
        if (property->HasFlags(PropertyFlagBinary))
        {
            if (const CXmlText* blob = FindBlob(element, property->GetName()))
            {
                // A parsed blob's offset counts in the stream it was parsed from, which the build
                // keeps open; a blob built in memory holds its bytes.
                if (CStreamReader* reader = blob->GetStream())
                {
                    property->SetFromStream(reader, blob->GetOffset(), blob->GetByteSize());
                }
                else
                {
                    ByteVector bytes;
                    if (blob->LoadPayload(bytes))
                        property->SetFromBytes(bytes);
                }
                continue;
            }
        }
        const CMarkupText* text = element->FindAttribute(property->GetName());
        // Several attributes of one name go to the properties of that name in their order.
        size_t before = 0;
        if (text != nullptr && FindNthAttribute(element, property->GetName(), 1) != nullptr &&
            CountNameSakes(m_Properties, i, before))
            text = FindNthAttribute(element, property->GetName(), before);
        if (text != nullptr)
            property->SetFromString(text->str());
    }
    if (state != nullptr && self.IsAlive())
        m_StateProperty.SetFromString(state->str());
    return true;
}
