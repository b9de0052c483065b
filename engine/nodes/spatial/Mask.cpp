/*
 * Sets up and takes down the property lists of the mask nodes: each constructor adds its own
 * properties after those of its base, and each destructor removes them while the member objects
 * still exist.
 */
#include "engine/nodes/spatial/Mask.h"

#include <cfloat>

namespace
{
constexpr uint32_t kMaskSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}

CMask::CMask(const char16_t* name)
    : CNode(name), m_MultiplierProperty(u"Multiplier", -FLT_MAX, FLT_MAX, 1.0f, kMaskSavedFlags)
{
    AddProperty(&m_MultiplierProperty);
}

CMask::~CMask()
{
    RemovePropertiesDownTo(&m_MultiplierProperty);
}

CMaskDirection::CMaskDirection(const char16_t* name)
    : CMask(name), m_DirectionProperty(u"Direction", u"", u"Tx", kMaskSavedFlags, 0),
      m_AngleProperty(u"Angle", 0.0f, 1.0f, F32X2{0.2f, 0.3f}, kMaskSavedFlags),
      m_RangeProperty(u"Range", 0.0f, FLT_MAX, F32X2{0.2f, 0.3f}, kMaskSavedFlags)
{
    AddProperties({&m_DirectionProperty, &m_AngleProperty, &m_RangeProperty});
}

CMaskDirection::~CMaskDirection()
{
    // Names the first property added here, so `Multiplier` is left for the base destructor.
    RemovePropertiesDownTo(&m_DirectionProperty);
}

CNode* CreateMaskDirectionNode(const char16_t* name)
{
    return new CMaskDirection(name);
}
