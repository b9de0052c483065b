/*
 * Drives several keyframe tables from one cursor, table i in Animation posing link i in Link. A
 * new cursor, a change to either list or leaving Disabled runs ApplyAll, unless the node is
 * globally disabled. Poses can destroy this node, so a CAliveWatch is asked before members are
 * used again.
 */
#include "engine/nodes/animation/Animator.h"

#include "engine/nodes/animation/AnimatorShared.h"

#include <algorithm>

CAnimatorVector::CAnimatorVector(const char16_t* name)
    : CNode(name), m_CursorProperty(u"Cursor", 0.0f, 1.0f, 0.0f, kPushFlags),
      m_AnimationProperty(u"Animation", nullptr, 0, nullptr, kSavedFlags, 0),
      m_LinkProperty(u"Link", nullptr, 0, nullptr, kSavedFlags, 0),
      m_InterpolationProperty(u"Interpolation", kInterpolationLinear, g_InterpolationOptions, kSavedFlags)
{
    AddProperties({&m_CursorProperty, &m_AnimationProperty, &m_LinkProperty, &m_InterpolationProperty});
}

CAnimatorVector::~CAnimatorVector()
{
    RemovePropertiesDownTo(&m_CursorProperty);
}

void CAnimatorVector::OnPropertyChanged(CProperty* property)
{
    if (property == &m_CursorProperty)
    {
        // Taken by reference so that the correction reaches the property itself: -0.5 and
        // 0.0000005 are both stored as 0.
        float& cursor = m_CursorProperty.GetStored();
        // Also catches NaN, which no table can be posed at.
        if (!(cursor > kCursorSnap))
            cursor = 0.0f;
        if (cursor == m_LastCursor)
            return;
        if (!IsDisabledGlobally())
            ApplyAll();
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        const CAliveWatch self(this);
        // Cursor and list changes made while disabled were not applied, so this catches up on
        // leaving Disabled.
        if (GetPreviousStateGlobal() == kStateDisabled && !IsDisabledGlobally())
            ApplyAll();
        if (self.IsAlive())
            CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_LinkProperty || property == &m_AnimationProperty)
    {
        if (!IsDisabledGlobally())
            ApplyAll();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CAnimatorVector::ApplyAll()
{
    // Entries without a partner are ignored: three tables and two links make two pairs.
    const CAliveWatch self(this);
    // A pose may reach back into these lists or this node: sizes are read again for every pair.
    for (size_t i = 0; self.IsAlive() && i < std::min(m_AnimationProperty.GetLinks().size(),
                                                       m_LinkProperty.GetLinks().size());
         ++i)
    {
        CAnimation* table = dynamic_cast<CAnimation*>(m_AnimationProperty.GetLinks()[i].GetTargetNode().Get());
        // An empty slot is skipped, not closed up, so the later pairs keep their indices.
        if (table == nullptr)
            continue;
        const CPropertyLink& link = m_LinkProperty.GetLinks()[i];
        if (link.GetTargetNode().Get() == nullptr)
            continue;
        const float cursor = table->IsDisabledGlobally() ? 0.0f : m_CursorProperty.GetStored();
        m_LastCursor = cursor;
        table->Apply(cursor, m_InterpolationProperty.GetIndex(), link);
    }
}
