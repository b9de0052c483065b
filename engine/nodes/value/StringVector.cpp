/*
 * Keeps a text node on one entry of a list. Reading a dirty `Value` pulls the text out of `Data`
 * by `Index`. The three events reach the node through static handlers; a step asks CanStep for the
 * count, then writes the index through StepTo, whose notification leads to OnPropertyChanged.
 * There `Value` turns dirty, the node is touched and a new index goes on to the children.
 */
#include "engine/nodes/value/StringVector.h"

#include "engine/core/Random.h"

#include <vector>

namespace
{
constexpr uint32_t kStringVectorU32Max = 4294967295u;

CStringVector* NodeOf(void* userData)
{
    // static_cast from void* adjusts no address, so it must name CObject, the type the pointer is
    // taken to have been stored as, before stepping down to the node class.
    return static_cast<CStringVector*>(static_cast<CNode*>(static_cast<CObject*>(userData)));
}

bool OnPrev(CEventPayload*, void* userData)
{
    return userData != nullptr && NodeOf(userData)->Prev();
}

bool OnNext(CEventPayload*, void* userData)
{
    return userData != nullptr && NodeOf(userData)->Next();
}

bool OnRandom(CEventPayload*, void* userData)
{
    return userData != nullptr && NodeOf(userData)->Random();
}
} // namespace

CStringVector::CStringVector(const char16_t* name)
    : CString(name), m_DataProperty(u"Data", nullptr, 0, kValueFlags),
      m_IndexProperty(u"Index", 0u, kStringVectorU32Max, 0u, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_PrevProperty(u"Prev", u"Prev", &OnPrev), m_NextProperty(u"Next", u"Next", &OnNext),
      m_RandomProperty(u"Random", u"Random", &OnRandom)
{
    // The selected text is derived from Data and Index, so it is neither saved nor pushed into.
    m_ValueProperty.SetFlags(PropertyFlagCopied);
    // `Data` goes in first because the destructor names it as the property to remove down to.
    AddProperties({&m_DataProperty, &m_IndexProperty, &m_PrevProperty, &m_NextProperty, &m_RandomProperty});
}

CStringVector::~CStringVector()
{
    RemovePropertiesDownTo(&m_DataProperty);
}

void CStringVector::PullProperty(CProperty* property)
{
    if (property != &m_ValueProperty)
    {
        CString::PullProperty(property);
        return;
    }
    const StringVector& data = m_DataProperty.Get();
    const uint32_t index = m_IndexProperty.Get();
    if (data.empty())
        m_ValueProperty.Set(u"");
    else if (index < data.size())
        m_ValueProperty.Set(data[index]);
    else
        m_ValueProperty.Set(data.front());
}

void CStringVector::OnPropertyChanged(CProperty* property)
{
    if (property != &m_DataProperty && property != &m_IndexProperty)
    {
        CString::OnPropertyChanged(property);
        return;
    }
    // Marking `Value` dirty or touching the node can run reactions that destroy it, so the handle
    // is asked again before members are used.
    const CHandle self(GetHandle());
    m_ValueProperty.SetDirty(true);
    if (!self.IsAlive())
        return;
    Touch();
    if (!self.IsAlive() || property != &m_IndexProperty)
        return;
    const uint32_t index = m_IndexProperty.GetStored();
    // A copy: a child's reaction may change this node's children.
    const std::vector<CHandle> children = GetChildren();
    for (const CHandle& child : children)
    {
        CNode* node = child.As<CNode>();
        if (node == nullptr)
            continue;
        CProperty* target = node->GetProperty(u"Index").As<CProperty>();
        if (target != nullptr && target->GetType() == ValueTypeU32)
            target->SetU32(index);
        if (!self.IsAlive())
            return;
    }
}

bool CStringVector::CanStep(uint32_t& count)
{
    if (IsDisabledGlobally())
        return false;
    count = static_cast<uint32_t>(m_DataProperty.Get().size());
    return count != 0;
}

void CStringVector::StepTo(uint32_t index)
{
    // Writing the stored value and notifying by hand announces every step, even one that lands on
    // the same index, as Next does in a list of one text.
    m_IndexProperty.GetStored() = index;
    m_IndexProperty.NotifyChanged();
}

bool CStringVector::Prev()
{
    uint32_t count = 0;
    if (!CanStep(count))
        return false;
    const uint32_t index = m_IndexProperty.Get();
    StepTo(index != 0 ? index - 1 : count - 1);
    return true;
}

bool CStringVector::Next()
{
    uint32_t count = 0;
    if (!CanStep(count))
        return false;
    const uint32_t index = m_IndexProperty.Get();
    // With three texts the index runs 0, 1, 2, 0; an index past the end, such as 7, also goes to
    // 0.
    StepTo(index < count - 1 ? index + 1 : 0);
    return true;
}

bool CStringVector::Random()
{
    uint32_t count = 0;
    if (!CanStep(count))
        return false;
    // CanStep has ruled out a count of zero, so the remainder is defined and lies in 0 to count -
    // 1; it may be the current index.
    StepTo(NextRandom() % count);
    return true;
}
