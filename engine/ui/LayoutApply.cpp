// How a box takes a solve's results: its scale, angle and place go into its transform, the local
// matrix marked once for all of them, and the solver's copy is dropped when a reaction wrote over
// them.
#include "engine/ui/Layout.h"

#include <typeinfo>

namespace
{
bool Same(const F32X3& a, const F32X3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
} // namespace

const CTxLayout* CTxLayout::s_Applying = nullptr;

void CTxLayout::PrefetchPlace() const
{
    // The node's first line (its class, watches and links), the word telling whether its global
    // values are all dirty, the local matrix's flags, and the Position and Scale values with
    // their stamps and flags.
    __builtin_prefetch(this, 1);
    __builtin_prefetch(&m_GlobalsDirty, 1);
    m_TxLocalProperty.PrefetchFlags();
    m_PositionProperty.PrefetchForWrite();
    m_ScaleProperty.PrefetchForWrite();
}

bool CTxLayout::ApplyLayout(bool scaleChanged, const F32X3& scale, bool angleChanged, float angle, bool positionChanged,
                            const F32X3& position)
{
    // The local matrix is marked once below, not at each of the two writes: each mark walks
    // every transform hanging on the box.
    struct SApplying
    {
        const CTxLayout* previous = s_Applying;
        ~SApplying() { s_Applying = previous; }
    } applying;
    s_Applying = this;
    // A box nothing links to runs no reaction to these writes (their notices end in its own
    // handlers, which leave the solver's writes alone): nothing can end it, and what it holds
    // after them is what they wrote, so the cold lines of the values left alone need not be read
    // back. Most boxes are such leaves.
    if (!HasIncomingLinks())
    {
        // Nor, then, does anything but the box's own handler hear them, and this class's ignores
        // them while the solver applies: said so, they are stamped without the call.
        const bool unheard = &typeid(*this) == &typeid(CTxLayout);
        const uint8_t change = unheard ? kUnheardChange : kUnheardNone;
        if (scaleChanged)
            m_ScaleProperty.WhileUnheardByOwner(change, [&] { m_ScaleProperty.Set(scale); });
        if (angleChanged)
            m_AngleProperty.GetStored().z = angle;
        if (positionChanged)
            m_PositionProperty.WhileUnheardByOwner(change, [&] { m_PositionProperty.Set(position); });
        // So is the mark of the local matrix when the globals are dirty already (OnPropertyDirty).
        m_TxLocalProperty.WhileUnheardByOwner(unheard && AreGlobalsDirty() ? kUnheardDirty : kUnheardNone,
                                              [&] { m_TxLocalProperty.SetDirty(true); });
        return true;
    }
    // An uncounted watch: a counted copy of the box's handle costs two locked steps per box.
    CAliveWatch self(this);
    if (scaleChanged)
    {
        m_ScaleProperty.Set(scale);
        if (!self.IsAlive())
            return false;
    }
    if (angleChanged)
        m_AngleProperty.GetStored().z = angle;
    if (positionChanged)
    {
        m_PositionProperty.Set(position);
        if (!self.IsAlive())
            return false;
    }
    m_TxLocalProperty.SetDirty(true);
    if (!self.IsAlive())
        return false;
    s_Applying = applying.previous;
    // A reaction that wrote the place over the solver's leaves the solver's copy stale.
    if (!Same(m_ScaleProperty.GetStored(), scale) || !Same(m_PositionProperty.GetStored(), position) ||
        m_AngleProperty.GetStored().z != angle)
        if (CSystemLayout* system = GetLayoutSystem())
            system->InvalidatePlan();
    return true;
}
