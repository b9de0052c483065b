#include "engine/nodes/spatial/TxArray.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/logic/Clone.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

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
    const CHandle self(GetHandle());
    if (clear)
        DestroyChildren();
    // Each new copy goes not ready and ready again while it builds, and each time the array would
    // ask all its children whether it is ready: quadratic in the copies. Not ready itself for the
    // build, it answers at once, and its listeners hear one change instead of a pair per copy.
    const bool ownReady = IsOwnReady();
    SetOwnReady(false);
    if (!self.IsAlive())
        return true;
    BuildCopies(master);
    if (self.IsAlive())
        SetOwnReady(ownReady);
    return true;
}

void CTxArray::BuildCopies(const CHandle& master)
{
    const U32X3 resolution = m_ArrayResolutionProperty.Get();
    const uint32_t nx = std::min(resolution.x, kMaxResolution);
    const uint32_t ny = std::min(resolution.y, kMaxResolution);
    const uint32_t nz = std::min(resolution.z, kMaxResolution);
    // One node-file value could otherwise ask for close to a billion copies.
    const uint64_t asked = uint64_t{nx} * ny * nz;
    if (asked > kMaxCopies)
        PrintLog(kLogWarning, u"Tx:Array %ls: ArrayResolution %u x %u x %u asks for %llu copies; only the first %u are built",
                 GetPathText().c_str(), nx, ny, nz, static_cast<unsigned long long>(asked), kMaxCopies);
    const CHandle self(GetHandle());
    // Every node joining the array's subtree is announced to the links into the array, and each
    // copy's Parent is such a link: the copies are tied to the array once all of them stand.
    std::vector<CHandle> created;
    const F32X3 d = m_ArrayDistanceProperty.Get();
    const F32X3 a = m_ArrayAngleProperty.Get();
    const F32X3 o = m_ArrayOffsetProperty.Get();
    // Grid order, z fastest, up to the cap.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(asked, kMaxCopies));
    for (uint32_t n = 0; n < count && self.IsAlive(); ++n)
    {
        const uint32_t x = n / (ny * nz), y = n / nz % ny, z = n % nz;
        const std::u16string name = CopyName(n);
        const CName key(name.data(), static_cast<int32_t>(name.size()));
        // The copies are the array's own children: a look-up among them, not a search of the whole
        // subtree (which grows with every copy and holds the masters' nodes).
        CHandle copy = FindChild(key);
        if (!copy.IsAlive())
        {
            copy = CreateNode(CName(u"Tx:Clone"), key, self);
            CTx* made = copy.As<CTx>();
            if (made == nullptr)
                continue;
            if (CTxClone* clone = dynamic_cast<CTxClone*>(made))
                clone->AssetProperty().SetNode(master);
            created.push_back(copy);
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
    for (const CHandle& copy : created)
        if (CTx* tx = copy.As<CTx>(); tx != nullptr && self.IsAlive())
            tx->ParentProperty().SetNode(self);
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
