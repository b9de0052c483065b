#include "engine/nodes/spatial/TxArray.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/logic/Clone.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>

namespace
{
/// "%03d" of the running number, as UTF-16.
std::u16string CopyName(uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%03u", number);
    std::u16string name;
    for (const char* c = text; *c != 0; ++c)
        name.push_back(static_cast<char16_t>(*c));
    return name;
}
} // namespace

CTxArray::CTxArray(const char16_t* name)
    : CTx(name), m_ArrayNodeProperty(u"ArrayNode", u"", u"Group:File", kTxSavedFlags, kMessageReady),
      m_ArrayResolutionProperty(u"ArrayResolution", 0u, kMaxResolution, U32X3{1, 1, 1}, kTxSavedFlags),
      m_ArrayDistanceProperty(u"ArrayDistance", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kTxSavedFlags),
      m_ArrayOffsetProperty(u"ArrayOffset", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, kTxSavedFlags),
      m_ArrayAngleProperty(u"ArrayAngle", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, kTxSavedFlags)
{
    AddProperties({&m_ArrayNodeProperty, &m_ArrayResolutionProperty, &m_ArrayDistanceProperty, &m_ArrayOffsetProperty,
                   &m_ArrayAngleProperty});
}

CTxArray::~CTxArray()
{
    RemovePropertiesDownTo(&m_ArrayNodeProperty);
}

bool CTxArray::Rebuild(bool clear)
{
    CHandle master = m_ArrayNodeProperty.GetTargetNode();
    if (!master.IsAlive())
        return false;
    const U32X3 resolution = m_ArrayResolutionProperty.Get();
    const uint32_t nx = std::min(resolution.x, kMaxResolution);
    const uint32_t ny = std::min(resolution.y, kMaxResolution);
    const uint32_t nz = std::min(resolution.z, kMaxResolution);
    const CHandle self(GetHandle());
    if (clear)
        DestroyChildren();
    const F32X3 d = m_ArrayDistanceProperty.Get();
    const F32X3 a = m_ArrayAngleProperty.Get();
    const F32X3 o = m_ArrayOffsetProperty.Get();
    uint32_t n = 0;
    for (uint32_t x = 0; x < nx; ++x)
        for (uint32_t y = 0; y < ny; ++y)
            for (uint32_t z = 0; z < nz; ++z, ++n)
            {
                if (!self.IsAlive())
                    return true;
                const std::u16string name = CopyName(n);
                CHandle copy = FindDescendant(this, CName(name.data(), static_cast<int32_t>(name.size())), false);
                if (!copy.IsAlive())
                {
                    copy = CreateNode(CName(u"Tx:Clone"), CName(name.data(), static_cast<int32_t>(name.size())), self);
                    CTx* created = copy.As<CTx>();
                    if (created == nullptr)
                        continue;
                    created->ParentProperty().SetNode(self);
                    if (CTxClone* clone = dynamic_cast<CTxClone*>(created))
                    {
                        clone->AssetProperty().SetNode(master);
                    }
                }
                // A user child that took a copy's name may be of any type: only transforms move.
                CTx* tx = dynamic_cast<CTx*>(copy.As<CNode>());
                if (tx == nullptr)
                    continue;
                tx->PositionProperty().Set(F32X3{d.x * static_cast<float>(x) + o.x, d.y * static_cast<float>(y) + o.y,
                                                 d.z * static_cast<float>(z) + o.z});
                tx->AngleProperty().Set(a);
                tx->StateProperty().SetIndex(kStateEnabled);
            }
    return true;
}

void CTxArray::WalkStep(CNodeStack& stack)
{
    stack.Pop();
}

void CTxArray::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageReady && link.Get() == &m_ArrayNodeProperty)
    {
        Rebuild(true);
        return;
    }
    CTx::HandleMessage(message, sender, link);
}

void CTxArray::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ArrayNodeProperty)
    {
        const CHandle self(GetHandle());
        Rebuild(true);
        if (self.IsAlive())
            CTx::OnPropertyChanged(property);
    }
    else if (property == &m_ArrayResolutionProperty)
        Rebuild(true);
    else if (property == &m_ArrayDistanceProperty || property == &m_ArrayOffsetProperty ||
             property == &m_ArrayAngleProperty)
        Rebuild(false);
    else
        CTx::OnPropertyChanged(property);
}
