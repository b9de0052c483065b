#include "engine/nodes/logic/Link.h"

#include "engine/core/Convert.h"
#include "engine/core/Value.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t kLinkSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// The byte size of the value types held inline (no heap storage), 0 for the others.
size_t GetInlineValueSize(uint32_t type)
{
    switch (type)
    {
    case ValueTypeBool:
    case ValueTypeByte:
        return sizeof(uint8_t);
    case ValueTypeBoolX2:
        return sizeof(BoolX2);
    case ValueTypeBoolX3:
        return sizeof(BoolX3);
    case ValueTypeS32:
        return sizeof(int32_t);
    case ValueTypeS32X2:
        return sizeof(S32X2);
    case ValueTypeS32X3:
        return sizeof(S32X3);
    case ValueTypeS32X4:
        return sizeof(S32X4);
    case ValueTypeU32:
        return sizeof(uint32_t);
    case ValueTypeU32X2:
        return sizeof(U32X2);
    case ValueTypeU32X3:
        return sizeof(U32X3);
    case ValueTypeU32X4:
        return sizeof(U32X4);
    case ValueTypeF32:
        return sizeof(float);
    case ValueTypeF32X2:
        return sizeof(F32X2);
    case ValueTypeF32X3:
        return sizeof(F32X3);
    case ValueTypeF32X4:
        return sizeof(F32X4);
    case ValueTypeF32X4X4:
        return sizeof(F32X4X4);
    case ValueTypeU8X4:
        return sizeof(U8X4);
    case ValueTypeF64:
        return sizeof(double);
    default:
        return 0;
    }
}

/// Converts source into target (of targetType) and answers whether the target changed. The
/// conversion cells answer only whether they could convert, so the change is judged here: by the
/// bytes for the inline types, else by the equality cell when the pair has one (an equal value is
/// not written), else every successful conversion counts as a change.
bool ConvertAndCompare(void* target, uint32_t targetType, const void* source, uint32_t sourceType,
                       ConversionRoutine convert)
{
    const size_t size = GetInlineValueSize(targetType);
    if (size != 0)
    {
        unsigned char before[sizeof(F32X4X4)];
        std::memcpy(before, target, size);
        return convert(target, source) && std::memcmp(before, target, size) != 0;
    }
    if (const EqualityRoutine equal = GetEqualityCell(targetType, sourceType))
        if (equal(target, source))
            return false;
    return convert(target, source);
}

/// Converts source into the part that target names. Answers the property to notify when the
/// value changed, else the null handle: unresolved targets, targets that are the source itself
/// and type pairs without a converter are passed over silently.
CHandle CopyInto(CPropertyLink& target, const void* source, uint32_t sourceType)
{
    void* value = target.GetValuePointer();
    if (value == nullptr || value == source || !target.GetTargetProperty().IsAlive())
        return CHandle();
    const uint32_t targetType = target.GetPartType();
    const ConversionRoutine convert = GetConversionCell(targetType, sourceType);
    if (convert == nullptr || !ConvertAndCompare(value, targetType, source, sourceType, convert))
        return CHandle();
    return target.GetTargetProperty();
}

/// Announces a converted value. Answers false when the announcement destroyed the link node.
bool NotifyCopied(const CHandle& changed, const CHandle& self)
{
    if (CProperty* property = changed.As<CProperty>())
        property->NotifyChanged();
    return self.IsAlive();
}

/// The change stamp of what a link resolves to: its property's, or for a bare node its touch stamp.
bool GetSourceStamp(const CPropertyLink& link, uint64_t& stamp)
{
    if (const CProperty* property = link.GetTargetProperty().As<CProperty>())
    {
        stamp = property->GetChangeStamp();
        return true;
    }
    if (!link.GetTargetProperty().IsNull())
        return false; // the property died
    if (const CNode* node = link.GetTargetNode().As<CNode>())
    {
        stamp = node->GetTouchStamp();
        return true;
    }
    return false;
}
} // namespace

// ---- Link ------------------------------------------------------------------------------------------

CLink::CLink(const char16_t* name)
    : CNode(name), m_SourceProperty(u"Source", u"", u"Property", kLinkSavedFlags, kMessagePropertyChanged),
      m_TargetProperty(u"Target", nullptr, 0, u"Property", kLinkSavedFlags, 0)
{
    AddProperties({&m_SourceProperty, &m_TargetProperty});
}

CLink::~CLink()
{
    RemovePropertiesDownTo(&m_SourceProperty);
}

void CLink::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessagePropertyChanged && link.Get() == &m_SourceProperty &&
        m_SourceProperty.GetLink().GetTargetProperty().IsAlive())
    {
        Push();
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CLink::OnPropertyChanged(CProperty* property)
{
    // A new source or a new target list: every target catches up, whatever the stamps say.
    if (property == &m_SourceProperty || property == &m_TargetProperty)
    {
        m_TouchStamp = 0;
        Push();
        return;
    }
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled)
    {
        const CHandle self(GetHandle());
        m_TouchStamp = 0;
        Push();
        if (!self.IsAlive())
            return;
    }
    CNode::OnPropertyChanged(property);
}

void CLink::Push()
{
    if (m_Pushing || GetStateGlobalIndex() == kStateDisabled)
        return;
    CPropertyLink& source = m_SourceProperty.GetLink();
    if (const CProperty* sourceProperty = source.GetTargetProperty().As<CProperty>())
        if (sourceProperty->GetChangeStamp() < GetTouchStamp())
            return;

    const CHandle self(GetHandle());
    m_Pushing = true;
    if (source.GetValuePointer() != nullptr)
    {
        const uint32_t sourceType = source.GetPartType();
        // Read by index, with the source fetched again for each target: a target's reaction may
        // edit the target list or move the source's storage (a list element).
        for (size_t i = 0; i < m_TargetProperty.GetLinks().size(); ++i)
        {
            const void* value = source.GetValuePointer();
            if (value == nullptr)
                break;
            const CHandle changed = CopyInto(m_TargetProperty.GetLinks()[i], value, sourceType);
            if (!NotifyCopied(changed, self))
                return;
        }
        Touch();
        if (!self.IsAlive())
            return;
    }
    m_Pushing = false;
}

// ---- Link:Vector -----------------------------------------------------------------------------------

CLinkVector::CLinkVector(const char16_t* name)
    : CNode(name), m_SourceProperty(u"Source", nullptr, 0, u"Property", kLinkSavedFlags, kMessagePropertyChanged),
      m_TargetProperty(u"Target", nullptr, 0, u"Property", kLinkSavedFlags, 0)
{
    AddProperties({&m_SourceProperty, &m_TargetProperty});
}

CLinkVector::~CLinkVector()
{
    RemovePropertiesDownTo(&m_SourceProperty);
}

void CLinkVector::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessagePropertyChanged && link.Get() == &m_SourceProperty)
    {
        Push();
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CLinkVector::OnPropertyChanged(CProperty* property)
{
    if (property == &m_SourceProperty || property == &m_TargetProperty)
    {
        m_TouchStamp = 0;
        Push();
        return;
    }
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled)
    {
        const CHandle self(GetHandle());
        m_TouchStamp = 0;
        Push();
        if (!self.IsAlive())
            return;
    }
    CNode::OnPropertyChanged(property);
}

void CLinkVector::Push()
{
    if (m_Pushing || GetStateGlobalIndex() == kStateDisabled)
        return;
    const uint64_t lastCopy = GetTouchStamp();
    const CHandle self(GetHandle());
    m_Pushing = true;
    // Renewed first, so that sources changing during the copy count as new for the next step.
    Touch();
    if (!self.IsAlive())
        return;

    const size_t pairs = std::min(m_SourceProperty.GetLinks().size(), m_TargetProperty.GetLinks().size());
    for (size_t i = 0; i < pairs; ++i)
    {
        // A target's reaction may shorten either list: bounds are checked on every pair.
        std::vector<CPropertyLink>& sources = m_SourceProperty.GetLinks();
        std::vector<CPropertyLink>& targets = m_TargetProperty.GetLinks();
        if (i >= sources.size() || i >= targets.size())
            break;
        CPropertyLink& source = sources[i];
        const void* value = source.GetValuePointer();
        uint64_t stamp = 0;
        if (value == nullptr || !GetSourceStamp(source, stamp) || stamp < lastCopy)
            continue;
        const CHandle changed = CopyInto(targets[i], value, source.GetPartType());
        if (!NotifyCopied(changed, self))
            return;
    }
    m_Pushing = false;
}

// ---- Link:Sync -------------------------------------------------------------------------------------

CLinkSync::CLinkSync(const char16_t* name)
    : CNode(name), m_PropertyProperty(u"Property", nullptr, 0, u"Property", kLinkSavedFlags, kMessagePropertyChanged)
{
    AddProperty(&m_PropertyProperty);
}

CLinkSync::~CLinkSync()
{
    RemovePropertiesDownTo(&m_PropertyProperty);
}

void CLinkSync::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessagePropertyChanged && link.Get() == &m_PropertyProperty)
    {
        Sync();
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CLinkSync::OnPropertyChanged(CProperty* property)
{
    if (property == &m_PropertyProperty)
    {
        Sync();
        return;
    }
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled)
    {
        const CHandle self(GetHandle());
        Sync();
        if (!self.IsAlive())
            return;
    }
    CNode::OnPropertyChanged(property);
}

bool CLinkSync::Sync()
{
    if (m_Syncing || GetStateGlobalIndex() == kStateDisabled || m_PropertyProperty.GetLinks().size() < 2)
        return true;
    const CHandle self(GetHandle());
    m_Syncing = true;

    // The property changed last is the source; on equal stamps the later element wins.
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t sourceIndex = kNone;
    uint64_t newest = 0;
    {
        const std::vector<CPropertyLink>& links = m_PropertyProperty.GetLinks();
        for (size_t i = 0; i < links.size(); ++i)
        {
            const CProperty* property = links[i].GetTargetProperty().As<CProperty>();
            if (property == nullptr)
                continue;
            if (sourceIndex == kNone || property->GetChangeStamp() >= newest)
            {
                sourceIndex = i;
                newest = property->GetChangeStamp();
            }
        }
    }

    if (sourceIndex != kNone && m_PropertyProperty.GetLinks()[sourceIndex].GetValuePointer() != nullptr)
    {
        const uint32_t sourceType = m_PropertyProperty.GetLinks()[sourceIndex].GetPartType();
        for (size_t i = 0; i < m_PropertyProperty.GetLinks().size(); ++i)
        {
            // Read by index, with the source fetched again for each element: an element's
            // reaction may edit the list or move the source's storage (a list element).
            std::vector<CPropertyLink>& links = m_PropertyProperty.GetLinks();
            if (sourceIndex >= links.size())
                break;
            const void* value = links[sourceIndex].GetValuePointer();
            if (value == nullptr)
                break;
            if (links[i].GetPartType() == ValueTypeError)
                continue;
            const CHandle changed = CopyInto(links[i], value, sourceType);
            if (!NotifyCopied(changed, self))
                return true;
        }
    }
    Touch();
    if (!self.IsAlive())
        return true;
    m_Syncing = false;
    return true;
}
