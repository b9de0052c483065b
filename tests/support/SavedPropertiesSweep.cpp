/*
 * Checks that a node's saved properties survive being written and read again.
 * SetSavedPropertiesAside first moves the source's values away from their defaults, since a
 * property lost on the way would otherwise still match in a fresh node. The caller then saves the
 * source into an element and loads the copy from it. CompareSavedProperties looks for losses in
 * both directions and returns them as text, leaving the verdict to the caller.
 */
#include "tests/support/SavedPropertiesSweep.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/XmlDocument.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
/// A text of the value type that no constructor uses as a default.
const char16_t* SampleText(uint32_t type)
{
    switch (type)
    {
    case ValueTypeS32:
    case ValueTypeU32:
    case ValueTypeF32:
    case ValueTypeF64:
    case ValueTypeByte:
        return u"3";
    case ValueTypeS32X2:
    case ValueTypeU32X2:
    case ValueTypeF32X2:
        // The components differ from each other, so a read that swaps or repeats one shows up in
        // the comparison.
        return u"3,5";
    case ValueTypeS32X3:
    case ValueTypeU32X3:
    case ValueTypeF32X3:
        return u"3,5,7";
    case ValueTypeS32X4:
    case ValueTypeU32X4:
    case ValueTypeF32X4:
    case ValueTypeU8X4:
        return u"3,5,7,9";
    case ValueTypeF32X4X4:
        return u"3,5,7,9,3,5,7,9,3,5,7,9,3,5,7,9";
    case ValueTypeString:
        return u"Sweep";
    case ValueTypeStringVector:
        return u"\"Sweep\",\"Aside\"";
    default:
        return nullptr;
    }
}

// Chooses the new value by the property's kind. Bool and enumeration derive it from the current
// value; references, lists and sample texts use a fixed one. False means that the property refused
// the value, has fewer than two options, or is of a type without a sample.
bool SetAside(CProperty* property)
{
    const uint32_t type = property->GetType();
    if (type == ValueTypeBool)
    {
        std::u16string text;
        property->GetAsString(text);
        return property->SetFromString(text == u"true" ? u"false" : u"true");
    }
    if (type == ValueTypeEnumeration)
    {
        auto* options = static_cast<CPropertyEnumeration*>(property);
        uint32_t count = 0;
        // The number of options is found by asking for texts until one is null.
        while (options->GetOptionText(count) != nullptr)
            ++count;
        if (count < 2)
            return false;
        // Steps to the next option and wraps at the end: with three options, index 2 becomes (2 +
        // 1) % 3 = 0.
        options->SetIndex((options->GetIndex() + 1) % count);
        return true;
    }
    if (type == ValueTypeReference)
    {
        static_cast<CPropertyReference*>(property)->SetLinkText(u"/SweepAside");
        return true;
    }
    if (auto* list = dynamic_cast<CPropertyList*>(property))
    {
        // Three elements of 1.0f words read as a list of any element type.
        std::vector<uint8_t> bytes(list->GetElementSize() * 3);
        const float one = 1.0f;
        // Writes whole words only: 12-byte elements give 36 bytes and nine floats, while 2-byte
        // elements give 6 bytes, one float and two trailing zero bytes.
        for (size_t i = 0; i + sizeof(one) <= bytes.size(); i += sizeof(one))
            std::memcpy(bytes.data() + i, &one, sizeof(one));
        return property->SetFromBytes(bytes);
    }
    if (const char16_t* text = SampleText(type))
        return property->SetFromString(text);
    return false;
}

const CXmlText* FindBlob(const CXmlElement& element, const std::u16string& name)
{
    for (const CXmlNode* child : element.GetChildren())
        if (child->GetKind() == XmlKindText && static_cast<const CXmlText*>(child)->GetName() == name)
            return static_cast<const CXmlText*>(child);
    return nullptr;
}
} // namespace

int SetSavedPropertiesAside(CNode* node)
{
    int set = 0;
    CHandle self(node->GetHandle());
    // Name, Path and State are left as they are: node files apply State last, and leaving
    // Disabled starts some kinds over (a timer's run), which is their rule rather than a loss.
    // By index and through a holder: a change may make the node add or drop properties.
    for (size_t i = 3; i < node->GetPropertyCount() && self.IsAlive(); ++i)
    {
        CHandle holder = node->GetPropertyAt(i);
        CProperty* property = holder.As<CProperty>();
        if (property == nullptr || !property->HasFlags(PropertyFlagSaved))
            continue;
        if (SetAside(property))
            ++set;
    }
    return set;
}

std::u16string CompareSavedProperties(const CXmlElement& written, CNode* copy)
{
    std::u16string differences;
    for (const auto& [name, text] : written.GetAttributes())
    {
        // The copy may bear another name than the source, so this attribute is not compared.
        if (name == u"Name")
            continue;
        CProperty* property = copy->FindProperty(CName(name.c_str())).As<CProperty>();
        // Stays empty when the copy has no such property, so the report then shows an empty text
        // as read back.
        std::u16string back;
        if (property == nullptr || !property->GetAsString(back) || std::u16string_view(back) != text)
            differences += name.str() + u": wrote \"" + text.str() + u"\", read back \"" + back + u"\"\n";
    }
    for (const CXmlNode* child : written.GetChildren())
    {
        if (child->GetKind() != XmlKindText)
            continue;
        const auto* blob = static_cast<const CXmlText*>(child);
        CProperty* property = copy->FindProperty(CName(blob->GetName().c_str())).As<CProperty>();
        ByteVector back;
        if (property == nullptr || !property->GetAsBytes(back) || back != blob->GetPayload())
            differences += blob->GetName() + u": the blob did not come back\n";
    }
    // The passes above visit only what the source wrote. Saving the copy finds the reverse case, a
    // property that the source left out but the copy writes; names are enough here, as shared
    // values are already compared.
    CXmlElement again(written.GetName());
    copy->SaveProperties(&again);
    for (const auto& [name, text] : again.GetAttributes())
        if (written.FindAttribute(name) == nullptr)
            differences += name.str() + u": written by the copy only, \"" + text.str() + u"\"\n";
    for (const CXmlNode* child : again.GetChildren())
        if (child->GetKind() == XmlKindText &&
            FindBlob(written, static_cast<const CXmlText*>(child)->GetName()) == nullptr)
            differences += static_cast<const CXmlText*>(child)->GetName() + u": blob written by the copy only\n";
    return differences;
}
