/*
 * Turns catalogue landmarks into marker clones in a pool that the concrete map component supplies,
 * along with the map's area and its coordinate conversion. For the planet, leaving the loading
 * state builds the catalogue first and then fills the pool from it. Each fill selects by area and
 * year, acquires a marker by name, writes its property sheet, enables it, and finally disables the
 * markers this pass did not touch. Writing to markers can run content code, so handles are checked
 * again along the way. The property helpers at the end are what the fill uses to set links.
 */
#include "game/sim/world/Landmark.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/sim/world/World.h"

#include <climits>

namespace
{
/// The loading state's slot (its id).
constexpr int32_t kLandmarkLoadStateSlot = 0;

// Null passes straight through, so a missing clone, sheet or child all come back as null and
// callers need only one check.
CNode* MarkerChild(CNode* clone, const char16_t* name)
{
    CNode* sheet = clone != nullptr ? clone->FindChild(CName(u"Property")).As<CNode>() : nullptr;
    return sheet != nullptr ? sheet->FindChild(CName(name)).As<CNode>() : nullptr;
}

void LinkMarkerReference(CNode* clone, const char16_t* child, const CHandle& target)
{
    // The cast of a null or differently typed child gives null, so a marker lacking this child is
    // simply left without the link.
    if (auto* reference = dynamic_cast<CReference*>(MarkerChild(clone, child)))
        LinkReferenceToNode(reference->ReferenceNodeProperty(), target.As<CNode>());
}

/// The text a name node shows: its `Value` as text (a string, a localized string), else its name.
std::u16string NameNodeText(const CHandle& handle)
{
    CNode* node = handle.As<CNode>();
    if (node == nullptr)
        return {};
    std::u16string text;
    // A node without a `Value` property, or whose value cannot be given as text, falls through to
    // its own name.
    if (auto* value = dynamic_cast<CProperty*>(node->FindProperty(CName(u"Value")).Get()))
        if (value->GetAsString(text))
            return text;
    return node->GetNameText();
}
}

CComponentLandmark::CComponentLandmark(const char16_t* typeName) : CComponent(typeName, kComponentKindLandmark) {}

CComponentLandmark::~CComponentLandmark() = default;

void CComponentLandmark::FillLandmarkPool(int32_t year)
{
    CGroupClone* pool = GetLandmarkPool();
    CEntityGlobal* global = GetEntityGlobal();
    if (pool == nullptr || global == nullptr)
    {
        PrintLog(kLogWarning, u"%ls: no landmark pool or no world; landmarks are not shown", GetTypeName());
        return;
    }
    CWorldCatalogues& catalogues = global->GetCatalogues();
    std::vector<uint32_t> selected;
    catalogues.FindLandmarksInRect(selected, GetMapArea());
    // Taken before the first marker is acquired, so that the closing call can tell this pass's
    // markers from older ones.
    const uint64_t stamp = NextChangeStamp();
    CHandle poolHandle(pool->GetHandle());
    for (const uint32_t index : selected)
    {
        // Copied: filling a marker may run content code that rebuilds the catalogue.
        const CLandmarkEntry landmark = catalogues.GetLandmarks()[index];
        // The limit is exclusive: for year 1900 a landmark of 1899 is shown and one of 1900 is
        // not.
        if (!(landmark.year < year))
            continue;
        const std::u16string name = NameNodeText(landmark.name);
        const CHandle clone = pool->AcquireByName(CName(name.c_str()));
        CNode* node = clone.As<CNode>();
        if (node == nullptr)
            continue;
        LinkMarkerReference(node, u"Name", landmark.name);
        LinkMarkerReference(node, u"Description", landmark.description);
        if (auto* image = dynamic_cast<CReference*>(MarkerChild(node, u"Image")))
        {
            CNode* own = landmark.node.As<CNode>();
            CNode* picture =
                own != nullptr ? FindDescendant(own, CName(u"Image"), true).As<CNode>() : nullptr;
            // Markers are reused, so without the clear a landmark that has no image would keep the
            // link set earlier.
            if (picture != nullptr)
                SetPropertyText(image->ReferenceNodeProperty(), picture->GetPathText().c_str());
            else
                image->ReferenceNodeProperty().Clear();
        }
        if (auto* point = dynamic_cast<CF32x3*>(MarkerChild(node, u"Point")))
            point->ValueProperty().Set(ToMapPosition(landmark.point, 0.0f));
        // Resolved afresh from the handle, because the property writes above may have destroyed
        // the clone and left `node` dangling.
        if (CNode* alive = clone.As<CNode>(); alive != nullptr && alive->GetStateIndex() == kStateDisabled)
            alive->SetState(kStateEnabled);
        // The raw `pool` pointer is unusable once its node is gone, so this leaves before the next
        // acquire or the final disabling.
        if (!poolHandle.IsAlive())
            return;
    }
    pool->DisableUntouched(stamp);
}

// ---- The planet ------------------------------------------------------------------------------

CComponentLandmarkGlobal::CComponentLandmarkGlobal() : CComponentLandmark(u"Component:Landmark:Global") {}

F32X4 CComponentLandmarkGlobal::GetMapArea()
{
    CEntityGlobal* global = GetEntityGlobal();
    return global != nullptr ? global->GetGlobalArea() : F32X4{};
}

F32X3 CComponentLandmarkGlobal::ToMapPosition(const F32X2& place, float)
{
    CEntityGlobal* global = GetEntityGlobal();
    if (global == nullptr)
        return {0.5f, 0.5f, 0.0f};
    const F32X2 size = global->GetSize();
    const F32X4 area = global->GetGlobalArea();
    // Written as negations so that NaN is caught as well as zero and negative sizes; the point
    // then falls on the map's centre.
    if (!(size.x > 0.0f) || !(size.y > 0.0f))
        return {0.5f, 0.5f, 0.0f};
    // With an area starting at (10, 20) and a size of 4 by 2, the place (11, 20.5) gives x = (11 -
    // 12) / 4 + 0.5 = 0.25 and y = 0.5 - (20.5 - 21) / 2 = 0.75.
    return F32X3{(place.x - (size.x * 0.5f + area.x)) / size.x + 0.5f,
                 0.5f - (place.y - (size.y * 0.5f + area.y)) / size.y, 0.0f};
}

CGroupClone* CComponentLandmarkGlobal::GetLandmarkPool()
{
    // The path lookup is repeated only while the cached handle is dead, so a pool that appears
    // later or is recreated is still found.
    if (!m_Pool.IsAlive())
    {
        CName path(u"/Tarvion/Menu/Property/Map/Landmark");
        m_Pool = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    return dynamic_cast<CGroupClone*>(m_Pool.Get());
}

void CComponentLandmarkGlobal::OnEvent(uint32_t code, void* payload)
{
    CComponentLandmark::OnEvent(code, payload);
    // The payload is the state node being left; other states' endings must not trigger a rebuild.
    if (code != kGameMessageStateLeft || payload == nullptr ||
        static_cast<CNode*>(payload) != GetGameStateSlot(kLandmarkLoadStateSlot).As<CNode>())
        return;
    CEntityGlobal* global = GetEntityGlobal();
    if (global == nullptr)
        return;
    // Must precede the fill, which reads its landmarks from this catalogue.
    global->BuildLandmarkCatalogue();
    // The menu's planet shows every landmark of the catalogue until its pages choose a year.
    FillLandmarkPool(INT32_MAX);
}

// ---- Property utilities ----------------------------------------------------------------------

void LinkReferenceToNode(CPropertyReference& link, CNode* node)
{
    link.SetTargetNode(node != nullptr ? node->GetHandle() : GetNullHandle());
}

void SetPropertyText(CProperty& property, const char16_t* text)
{
    // A reference takes the text as its link and skips the value parsing and the notification
    // below.
    if (auto* reference = dynamic_cast<CPropertyReference*>(&property))
    {
        reference->SetLinkText(text);
        return;
    }
    if (!property.SetFromString(std::u16string(text != nullptr ? text : u"")))
    {
        PrintLog(kLogWarning, u"%ls: \"%ls\" is no value for it; left as it was",
                 property.GetName(), text != nullptr ? text : u"");
        return;
    }
    // Reached only after a successful parse, so a rejected text raises no change notification
    // here.
    property.NotifyChanged();
}
