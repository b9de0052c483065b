/*
 * Turns the player's configured region place, culture and start year into what the new-game map
 * page displays. Each operation looks its nodes up by path again and keeps no pointers between
 * calls, so the node tree is the shared state. HandleNewGameEvent writes a changed choice into the
 * configuration, and for moves, landmarks and time changes it then recomputes the values that
 * depend on it. The culture list has to be filled before the chosen culture can be read, because
 * GetChosenCulture goes from the switch's value to a bound pool entry. The start year is stored as
 * a fraction of the game's history range and converted on every read and write.
 */
#include "game/platform/MenuNewGame.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/ui/Control.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Ui.h"
#include "game/app/StateGame.h"
#include "game/entity/Panels.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
// The region is stored as two fractions of the map, the culture as a link to its node, and the
// year as a fraction of the history range rather than as a year number.
constexpr const char16_t* kRegionSettingPath = u"/Tarvion/User/Configuration/Game/Region";
constexpr const char16_t* kCultureSettingPath = u"/Tarvion/User/Configuration/Game/Culture";
constexpr const char16_t* kYearSettingPath = u"/Tarvion/User/Configuration/Game/YearHistoryStart";

// Nodes of the page itself. Most are written from here, but Date is an input that the year event
// reads, and Switch is both read and written.
constexpr const char16_t* kRegionSizePath = u"/Tarvion/Menu/Property/Map/RegionSize";
constexpr const char16_t* kMarginPath = u"/Tarvion/Menu/Property/Map/Margin";
constexpr const char16_t* kDatePath = u"/Tarvion/Menu/Property/Map/Date";
constexpr const char16_t* kHeightmapDataPath = u"/Tarvion/Menu/Property/Map/HeightmapData";
constexpr const char16_t* kCultureSwitchPath = u"/Tarvion/Menu/Property/Map/Culture/Switch";
constexpr const char16_t* kCulturePoolPath = u"/Tarvion/Menu/Property/Map/Culture/Pool";
constexpr const char16_t* kCultureSelectedPath = u"/Tarvion/Menu/Property/Map/Culture/Selected";
constexpr const char16_t* kRegionSuitablePath = u"/Tarvion/Menu/Property/Map/Culture/RegionSuitable";
constexpr const char16_t* kHistoryRangePath = u"/Tarvion/Menu/Property/Map/Culture/HistoryRange";

// Each of these scripts is run with a single year as its argument, whereas the one at
// kHistoryRangePath receives two.
constexpr const char16_t* kYearStartScriptPath = u"/Tarvion/Localization/YearHistory/YearStart";
constexpr const char16_t* kYearRange0ScriptPath = u"/Tarvion/Localization/YearHistory/YearRange0";
constexpr const char16_t* kYearRange1ScriptPath = u"/Tarvion/Localization/YearHistory/YearRange1";

constexpr const char16_t* kHeightmapPath = u"/Tarvion/Entity/Global/Entity/Heightmap";

/// The margin the frame keeps beyond the region's own, in km.
constexpr float kExtraMarginKm = 25.0f;
/// A culture must have lived at the place at more than this density.
constexpr float kSuitableDensity = 0.25f;
/// Ui:Button's ControlEvent of a double click.
constexpr uint32_t kButtonDoubleClick = 4;
/// The whole culture, not one of its instances.
constexpr uint16_t kWholeEntity = 0xFFFF;
/// The heightmap area that covers the whole map: no entry of its own.
constexpr const char16_t* kBaseArea = u"Base";

// Gives null both when the path leads nowhere and when the node there is of another type, so
// callers need just one null test before they use or skip the node.
template <class T>
T* NodeAt(const char16_t* path)
{
    return dynamic_cast<T*>(FindNodeAtPath(path).As<CNode>());
}

CStateGame* GameState()
{
    return dynamic_cast<CStateGame*>(GetStateTableEntry(kStateIdGame).As<CNode>());
}

// Without a game state the range collapses to 0..0, and the year conversions are then called with
// equal ends.
S32X2 HistoryRange()
{
    CStateGame* game = GameState();
    return game != nullptr ? game->YearHistoryRangeProperty().Get() : S32X2{0, 0};
}

float ConfiguredFraction()
{
    auto* setting = NodeAt<CF32>(kYearSettingPath);
    return setting != nullptr ? setting->ValueProperty().Get() : 0.0f;
}

/// The configured region place: x from the west, y from the north.
F32X2 ConfiguredPlace()
{
    auto* setting = NodeAt<CF32x2>(kRegionSettingPath);
    return setting != nullptr ? setting->ValueProperty().Get() : F32X2{0.5f, 0.5f};
}

/// The configuration's culture link: a `Reference` node's ReferenceNode, or a reference-valued
/// value node's `Value`.
CPropertyReference* CultureSettingLink()
{
    CNode* node = FindNodeAtPath(kCultureSettingPath).As<CNode>();
    if (auto* reference = dynamic_cast<CReference*>(node))
        return &reference->ReferenceNodeProperty();
    if (auto* path = dynamic_cast<CPath*>(node))
        return &path->ValueProperty();
    return nullptr;
}

// Null covers three cases alike: no setting node, a link without a target, and a target that is
// not a culture.
CEntityCulture* ConfiguredCulture()
{
    CPropertyReference* link = CultureSettingLink();
    if (link == nullptr)
        return nullptr;
    link->Pull();
    return dynamic_cast<CEntityCulture*>(link->GetTargetNode().As<CNode>());
}

/// The name of a culture's entry: its definition folder, the culture node's parent.
std::u16string CultureEntryName(CEntityCulture& culture)
{
    CNode* parent = culture.GetParent();
    // FillCultureList takes both the entry's name and the switch's value from here. The two must
    // stay equal, since GetChosenCulture finds the entry by the switch's value.
    return parent != nullptr ? parent->GetNameText() : culture.GetNameText();
}

/// The culture bound to a pool entry; null when none is.
CEntityCulture* BoundCulture(CNode* entry)
{
    if (entry == nullptr)
        return nullptr;
    uint16_t id = 0;
    // The instance number is required by the call but not used, because the list binds whole
    // cultures.
    return dynamic_cast<CEntityCulture*>(ResolvePanelInstance(GetPanelHandle(*entry), id));
}

// The year is a by-value parameter, so the pointer handed to the script is valid only for the
// duration of the call.
void RunYearScript(const char16_t* path, int32_t year)
{
    const CHandle script = FindNodeAtPath(path);
    if (script.IsAlive())
        RunLocalizationScript(script, &year, 1);
}

uint32_t R16FormatIndex()
{
    // The table is searched once, on the first call, and the result is kept for the rest of the
    // run.
    static const uint32_t index = []() -> uint32_t {
        const char16_t* const* names = GetPixelFormatNames();
        for (uint32_t i = 0; i < kPixelFormatCount; ++i)
            if (std::u16string_view(names[i]) == u"R16")
                return i;
        // With no such name the result is one past the last valid index, which no entry of the
        // table has.
        return kPixelFormatCount;
    }();
    return index;
}

/// The planet's relief: the texture at its own path, else the one the planet names.
CTexture2* WorldHeightmap(CEntityGlobal* global)
{
    if (auto* texture = NodeAt<CTexture2>(kHeightmapPath))
        return texture;
    return global != nullptr ? dynamic_cast<CTexture2*>(global->TerrainHeightProperty().GetTargetNode().As<CNode>())
                             : nullptr;
}

/// The trigger of an event: the control that sent it, or the node it concerns.
CNode* EventSource(CEventPayload* event)
{
    if (event == nullptr)
        return nullptr;
    // The target takes precedence, and the sender is used only when the event has no target.
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    return dynamic_cast<CNode*>(const_cast<CObject*>(from));
}

/// The place a click on the map chose: the hit of the control's "Main" pick as fractions of the
/// box it picks on (the map), from that box's north-west corner. False when the event did not
/// come from such a control or the box has no area.
bool ReadMapPick(CNode* source, F32X2& place)
{
    // Each step of the chain may fail: the source may not be a control, its "Main" may not be a
    // pick, or the pick may have no parent box. The place is left untouched on every false return.
    auto* control = dynamic_cast<CGuiControl*>(source);
    auto* pick = control != nullptr ? dynamic_cast<CTxPick*>(control->FindNamedChild(u"Main")) : nullptr;
    CTx* map = pick != nullptr ? pick->GetParentTx() : nullptr;
    if (map == nullptr)
        return false;
    // The hit lies in the box's own space, y northwards; the box spans its size from its low
    // corner.
    const F32X3 size = map->AABBSizeProperty().Get();
    const F32X3 low = map->AABBOffsetProperty().Get();
    // Written as a negated comparison so that a NaN size is refused as well as zero and negative
    // ones, before the divisions below.
    if (!(size.x > 0.0f) || !(size.y > 0.0f))
        return false;
    const F32X3& hit = pick->GetHitPoint();
    const float x = (hit.x - low.x) / size.x;
    // Measured down from the box's upper edge, because the configured place counts from the north.
    // With low (-2, -1), size (4, 2) and a hit at (1, 0.5), x is 3 / 4 = 0.75 and y is (-1 + 2 -
    // 0.5) / 2 = 0.25.
    const float y = (low.y + size.y - hit.y) / size.y;
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    // A hit slightly outside the box lands on the nearest edge, so the stored place stays within
    // 0..1.
    place = {std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f)};
    return true;
}

/// Points the configured place at a landmark's point (its first two components).
bool ReadLandmarkPoint(CNode* source, F32X2& place)
{
    if (source == nullptr)
        return false;
    CNode* property = FindDescendant(source, CName(u"Property"), false).As<CNode>();
    CNode* point = property != nullptr ? FindDescendant(property, CName(u"Point"), false).As<CNode>() : nullptr;
    // The point may be a node of two or of three components. Its values are taken as they stand,
    // without the flip or clamping that a map click gets.
    if (auto* two = dynamic_cast<CF32x2*>(point))
    {
        place = two->ValueProperty().Get();
        return true;
    }
    if (auto* three = dynamic_cast<CF32x3*>(point))
    {
        const F32X3 value = three->ValueProperty().Get();
        place = {value.x, value.y};
        return true;
    }
    return false;
}

// Makes the list's choice the configured culture and, where needed, moves the start year into its
// history. With no choice only the page's Selected node is cleared and disabled; the configured
// culture and year remain.
void OnCultureSelection()
{
    auto* selected = NodeAt<CPath>(kCultureSelectedPath);
    CEntityCulture* chosen = GetChosenCulture();
    if (chosen == nullptr)
    {
        if (selected != nullptr)
        {
            selected->ValueProperty().Clear();
            selected->SetState(kStateDisabled);
        }
        return;
    }
    if (selected != nullptr)
    {
        selected->ValueProperty().SetTargetNode(chosen->GetHandle());
        selected->SetState(kStateEnabled);
    }
    // Has to be read before the link is changed below; afterwards it would equal the chosen
    // culture and a change of culture would go unnoticed.
    CEntityCulture* before = ConfiguredCulture();
    if (CPropertyReference* link = CultureSettingLink())
        link->SetTargetNode(chosen->GetHandle());

    // A start year at either end of the culture's history, or any year of another culture's,
    // moves to the middle of the chosen history.
    const S32X2 range = HistoryRange();
    const int32_t year = TruncatedYearOfFraction(ConfiguredFraction(), range.x, range.y);
    const S32X2 own = chosen->GetDistribution().HistoryRangeYearProperty().Get();
    // The difference is taken in 64 bits because two distant 32-bit years could overflow it. A
    // history of -500..300 gives -500 + 800 / 2 = -100. Both end years count as outside, so a year
    // of exactly -500 or 300 is moved too.
    if (year <= own.x || year >= own.y || chosen != before)
        SetStartYear(own.x + static_cast<int32_t>((static_cast<int64_t>(own.y) - own.x) / 2));
}

void FillHeightmapAreas()
{
    auto* pool = NodeAt<CGroupClone>(kHeightmapDataPath);
    CEntityGlobal* global = GetEntityGlobal();
    if (pool == nullptr)
        return;
    // Sent before the planet is checked, so the pool receives it even when there are no layers to
    // show. The entries in use are enabled again one by one below.
    pool->DisableProperty().Send(CHandle());
    if (global == nullptr)
        return;
    const CHeightLayers& layers = global->GetHeightLayers();
    for (uint32_t i = 0; i < layers.GetCount(); ++i)
    {
        const CHeightLayer& layer = layers.Get(i);
        // Skipped before an entry is acquired, so the pool gets none for it.
        if (layer.name == kBaseArea)
            continue;
        CNode* entry = pool->AcquireByName(CName(layer.name.c_str())).As<CNode>();
        if (entry == nullptr)
            continue;
        CNode* property = entry->FindChild(CName(u"Property")).As<CNode>();
        // An entry without these property nodes is still enabled, just without its name or area
        // filled in.
        if (property != nullptr)
        {
            if (auto* name = dynamic_cast<CString*>(property->FindChild(CName(u"Name")).As<CNode>()))
                name->ValueProperty().Set(layer.name);
            if (auto* area = dynamic_cast<CF32x4*>(property->FindChild(CName(u"Area")).As<CNode>()))
                area->ValueProperty().Set(layer.fileArea);
        }
        entry->SetState(kStateEnabled);
    }
}
} // namespace

// ---- The arithmetic ----------------------------------------------------------------------------

SRegionFrame ComputeRegionFrame(float y, float spanLatitude, float minLatitude, float circumference,
                                float degreesPerKm, const U32X2& regionSize, uint32_t regionMarginKm)
{
    constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
    // y runs from the north while latitude rises northwards, hence the flip. With a span of 180
    // and a minimum of -90, y = 0.25 gives 0.75 * 180 - 90 = 45 degrees.
    const double latitude = (1.0 - y) * spanLatitude + minLatitude;
    const double side = regionSize.x;
    SRegionFrame frame;
    // A circle of latitude shrinks with the cosine, so the same kilometres cover more degrees of
    // longitude away from the equator. At 45 degrees, with a circumference of 40000 km, a side of
    // 100 km spans about 360 / (0.7071 * 40000) * 100 = 1.27 degrees.
    frame.size = {static_cast<float>(360.0 / (std::cos(latitude * kRadiansPerDegree) * circumference) * side),
                  static_cast<float>(side * degreesPerKm)};
    // The margin's longitude is worked out at the region's northern edge, half its second side
    // above the centre, and not at the centre's latitude as the frame is.
    const double edge = latitude + regionSize.y * degreesPerKm * 0.5;
    // A region margin of 10 km therefore counts as 35 km in both directions.
    const double margin = static_cast<double>(regionMarginKm) + kExtraMarginKm;
    frame.margin = {static_cast<float>(360.0 / (std::cos(edge * kRadiansPerDegree) * circumference) * margin),
                    static_cast<float>(degreesPerKm * margin)};
    return frame;
}

float SampleWorldHeightKm(const uint16_t* samples, size_t count, uint32_t width, uint32_t height, float x, float y)
{
    // The product is formed in size_t so that large dimensions do not wrap in 32 bits. The 0
    // returned here is also a valid height, so a caller that must tell them apart has to check the
    // sizes itself.
    if (samples == nullptr || width == 0 || height == 0 || count < static_cast<size_t>(width) * height)
        return 0.0f;
    const double u = static_cast<double>(x) * width;
    // Row 0 is the southern one, so the northern fraction is flipped into a row position.
    const double v = (1.0 - static_cast<double>(y)) * height;
    // Samples sit at the centres of their cells, which is why half a cell is taken off. With width
    // 4 and x = 0.5, u is 2, i is 1 and fx is 0.5, halfway between columns 1 and 2.
    const double i = std::floor(u - 0.5);
    const double k = std::floor(v - 0.5);
    const double fx = u - i - 0.5;
    const double fy = v - k - 0.5;
    // Clamping happens on the double, before the conversion to an unsigned index, because i is -1
    // at the western edge. There both columns become 0 and the blend returns that one sample.
    auto column = [width](double c) { return static_cast<size_t>(std::clamp(c, 0.0, static_cast<double>(width - 1))); };
    auto row = [height](double r) { return static_cast<size_t>(std::clamp(r, 0.0, static_cast<double>(height - 1))); };
    const size_t c0 = column(i), c1 = column(i + 1.0);
    const size_t r0 = row(k), r1 = row(k + 1.0);
    const double h00 = samples[r0 * width + c0], h01 = samples[r0 * width + c1];
    const double h10 = samples[r1 * width + c0], h11 = samples[r1 * width + c1];
    const double south = h00 + (h01 - h00) * fx;
    const double north = h10 + (h11 - h10) * fx;
    const double h = south + (north - south) * fy;
    // The full 16-bit range spans 20 km: 0 is 0 km, 65535 is 20 km, and a sample of 32768 lies
    // just above 10 km.
    return static_cast<float>(h * 20.0 / 65535.0);
}

// ---- The page's operations ---------------------------------------------------------------------

void UpdateRegionFrame()
{
    CEntityGlobal* global = GetEntityGlobal();
    CEntityRegion* region = GetEntityRegion();
    if (global == nullptr || region == nullptr)
        return;
    // Only the place's y matters, since the size in degrees depends on latitude and not on
    // longitude.
    const SRegionFrame frame =
        ComputeRegionFrame(ConfiguredPlace().y, global->GetSize().y, global->GetGlobalArea().y,
                           global->GetCircumference(), global->LatitudeDegreesPerKm(),
                           region->SizeProperty().Get(), region->MarginProperty().Get());
    if (auto* size = NodeAt<CF32x2>(kRegionSizePath))
        size->ValueProperty().Set(frame.size);
    if (auto* margin = NodeAt<CF32x2>(kMarginPath))
        margin->ValueProperty().Set(frame.margin);
}

int32_t GetStartYear()
{
    const S32X2 range = HistoryRange();
    const int32_t year = StartYearOfFraction(ConfiguredFraction(), range.x, range.y);
    // Reading the year also rewrites the three texts, so any operation that calls this refreshes
    // them as a side effect.
    RunYearScript(kYearStartScriptPath, year);
    RunYearScript(kYearRange0ScriptPath, range.x);
    RunYearScript(kYearRange1ScriptPath, range.y);
    return year;
}

void SetStartYear(int32_t year)
{
    auto* setting = NodeAt<CF32>(kYearSettingPath);
    if (setting == nullptr)
        return;
    const S32X2 range = HistoryRange();
    // Only the setting is written here. The culture's distribution follows when ApplyCultureYear
    // next runs.
    setting->ValueProperty().Set(FractionOfStartYear(year, range.x, range.y));
}

CEntityCulture* GetChosenCulture()
{
    auto* choice = NodeAt<CUiSwitch>(kCultureSwitchPath);
    auto* pool = NodeAt<CGroupClone>(kCulturePoolPath);
    if (choice == nullptr || pool == nullptr)
        return nullptr;
    const std::u16string& name = choice->ValueProperty().Get();
    if (name.empty())
        return nullptr;
    CNode* entry = pool->FindChild(CName(name.c_str())).As<CNode>();
    // An entry that exists but is not enabled does not count as a choice, which keeps a released
    // entry that still bears the switch's name from being picked.
    if (entry == nullptr || entry->GetStateGlobalIndex() != kStateEnabled)
        return nullptr;
    return BoundCulture(entry);
}

void FillCultureList()
{
    auto* pool = NodeAt<CGroupClone>(kCulturePoolPath);
    auto* choice = NodeAt<CUiSwitch>(kCultureSwitchPath);
    CNodeType* type = FindNodeType(CName(u"Entity:Culture")).As<CNodeType>();
    if (pool == nullptr || type == nullptr)
        return;

    std::vector<CEntityCulture*> cultures;
    for (const CHandle& instance : type->GetInstances())
        if (auto* culture = dynamic_cast<CEntityCulture*>(instance.As<CNode>()))
            cultures.push_back(culture);
    // The stable sort keeps cultures with the same first year in the order of the type's instance
    // list.
    std::stable_sort(cultures.begin(), cultures.end(), [](CEntityCulture* a, CEntityCulture* b) {
        return a->GetDistribution().HistoryRangeYearProperty().Get().x <
               b->GetDistribution().HistoryRangeYearProperty().Get().x;
    });

    CEntityCulture* configured = ConfiguredCulture();
    // Binding an entry may end the pool's life, so a handle is kept to test after each binding
    // before the raw pool pointer is used again.
    const CHandle poolHandle(pool->GetHandle());
    for (size_t i = 0; i < cultures.size(); ++i)
    {
        const std::u16string name = CultureEntryName(*cultures[i]);
        CNode* entry =
            CEntity::BindPoolPanelNamed(*cultures[i], kWholeEntity, pool, CName(name.c_str()), CHandle(), CHandle())
                .As<CNode>();
        if (!poolHandle.IsAlive())
            return;
        if (entry == nullptr)
            continue;
        entry->SetState(kStateEnabled);
        if (auto* control = dynamic_cast<CGuiControl*>(entry))
        {
            // Keys from 1: a control reads a key of 0 as "keep the last order", which would leave
            // the first culture where an earlier list had put its entry.
            control->GuiLayoutSortProperty().Set(static_cast<float>(i + 1));
            // Cultures carry no display name of their own: the entry shows its definition folder's.
            if (control->GuiLabelProperty().Get().empty())
                control->GuiLabelProperty().Set(name);
        }
        // Applies to the first entry that was bound, which is the earliest culture. Once the
        // switch holds that name, later rounds leave it alone.
        if (configured == nullptr && choice != nullptr && choice->ValueProperty().Get().empty())
            choice->ValueProperty().Set(entry->GetNameText());
    }
    if (choice == nullptr)
        return;
    // A configured culture replaces whatever the switch held before.
    if (configured != nullptr)
        choice->ValueProperty().Set(CultureEntryName(*configured));
    // Announced whether or not the value changed, and only after all entries are bound, so that a
    // listener looking up the chosen culture finds its entry.
    choice->ValueProperty().NotifyChanged();
}

void ReleaseCultureList()
{
    auto* pool = NodeAt<CGroupClone>(kCulturePoolPath);
    if (pool == nullptr)
        return;
    CStateGame* game = GameState();
    // Without a game state the distributions go back to year 0.
    const float year = game != nullptr ? game->YearHistoryProperty().Get() : 0.0f;
    // A copy of the child list, so the loop does not depend on the pool's own list while entries
    // are unbound.
    const std::vector<CHandle> entries = pool->GetChildren();
    for (const CHandle& handle : entries)
    {
        CNode* entry = handle.As<CNode>();
        if (entry == nullptr)
            continue;
        if (auto* control = dynamic_cast<CGuiControl*>(entry))
            control->EventProperty().Set(u"");
        // The culture is fetched while the entry is still bound, as the binding is the only way
        // from the entry to it. Entries with no culture are just disabled.
        if (CEntityCulture* culture = BoundCulture(entry))
        {
            culture->GetDistribution().SetYear(year);
            UnbindEntityPanel(handle);
        }
        else if (handle.IsAlive())
        {
            entry->SetState(kStateDisabled);
        }
    }
}

// Does nothing without a chosen culture, and the three year texts are then not refreshed either,
// because GetStartYear is not reached.
void ApplyCultureYear()
{
    CEntityCulture* culture = GetChosenCulture();
    if (culture == nullptr)
        return;
    culture->GetDistribution().SetYear(static_cast<float>(GetStartYear()));
    const S32X2 own = culture->GetDistribution().HistoryRangeYearProperty().Get();
    const int32_t years[2] = {own.x, own.y};
    // The data may keep the script elsewhere and reference it from here.
    const CHandle script = FindNodeFrom(CName(kHistoryRangePath), true, GetRootNode());
    if (script.IsAlive())
        RunLocalizationScript(script, years, 2);
}

void UpdateRegionSuitable()
{
    const F32X2 place = ConfiguredPlace();
    bool suitable = false;
    CEntityCulture* culture = GetChosenCulture();
    CEntityGlobal* global = GetEntityGlobal();
    // The density lookup takes its second fraction from the south, so a configured y of 0.25 is
    // passed as 0.75. A density of exactly 0.25 does not suffice.
    if (culture != nullptr && culture->GetDistribution().GetDensityAt(place.x, 1.0f - place.y) > kSuitableDensity)
    {
        CTexture2* heightmap = WorldHeightmap(global);
        // The samples are read as 16-bit values below, so a texture in another format or one not
        // yet ready leaves the place unsuitable.
        if (heightmap != nullptr && heightmap->IsReady() &&
            heightmap->PixelFormatProperty().GetIndex() == R16FormatIndex())
        {
            CPropertyByteVector& buffer = heightmap->BufferProperty();
            if (buffer.GetStored().empty())
                buffer.SetDirty(true); // pixels handed to the device are read back
            const std::vector<uint8_t>& bytes = buffer.Get();
            const U32X2 size = heightmap->SizeProperty().Get();
            const float height = SampleWorldHeightKm(reinterpret_cast<const uint16_t*>(bytes.data()),
                                                     bytes.size() / sizeof(uint16_t), size.x, size.y, place.x,
                                                     place.y);
            // The sampler returns 0 for a short buffer as well as for the lowest ground, so the
            // size is tested separately and a short map never counts as suitable.
            const bool sized = bytes.size() / sizeof(uint16_t) >= static_cast<size_t>(size.x) * size.y &&
                               size.x != 0 && size.y != 0;
            suitable = sized && height > global->SeaLevelAtYear(GetStartYear());
        }
    }
    if (auto* flag = NodeAt<CBool>(kRegionSuitablePath))
        flag->ValueProperty().SetBool(suitable);
}

void EnterNewGamePage()
{
    // The list comes first because the next two steps read the chosen culture from it. The year is
    // applied before the suitability, whose density comes from the distribution that has just been
    // moved.
    FillCultureList();
    ApplyCultureYear();
    UpdateRegionSuitable();
    FillHeightmapAreas();
}

void LeaveNewGamePage()
{
    ReleaseCultureList();
}

bool HandleNewGameEvent(CEventPayload* event, const char16_t* name)
{
    // A null name is treated as empty, as a string view must not be built from a null pointer.
    const std::u16string_view which(name != nullptr ? name : u"");
    if (which == kNewGameRegionMoveEvent)
    {
        // A click on the map carries the place; other senders moved the configured place first.
        F32X2 place{0.0f, 0.0f};
        auto* setting = NodeAt<CF32x2>(kRegionSettingPath);
        // When the event carries no map hit the setting is left alone, yet the frame and
        // suitability are still recomputed from it.
        if (setting != nullptr && ReadMapPick(EventSource(event), place))
            setting->ValueProperty().Set(place);
        UpdateRegionFrame();
        UpdateRegionSuitable();
        return true;
    }
    if (which == kNewGameCultureSelectionEvent)
    {
        OnCultureSelection();
        return true;
    }
    if (which == kNewGameTimeEvent)
    {
        // The distribution has to reach the new year before the suitability is judged from its
        // density.
        ApplyCultureYear();
        UpdateRegionSuitable();
        if (CEntityGlobal* global = GetEntityGlobal())
            global->GetLandmark().FillLandmarkPool(GetStartYear());
        return true;
    }
    if (which == kNewGameYearEvent)
    {
        auto* button = dynamic_cast<CUiButton*>(EventSource(event));
        // Other button events count as handled although they change nothing.
        if (button == nullptr || button->ControlEventProperty().GetIndex() != kButtonDoubleClick)
            return true;
        if (auto* date = NodeAt<CF32>(kDatePath))
        {
            const float value = date->ValueProperty().Get();
            // Converting a float outside the int32_t range is undefined, so NaN and infinities are
            // dropped and the rest is clamped. 2147483520 is the largest float below 2^31;
            // 2147483647 itself would round up to 2147483648 and no longer fit.
            if (std::isfinite(value))
                SetStartYear(static_cast<int32_t>(std::clamp(value, -2147483520.0f, 2147483520.0f)));
        }
        return true;
    }
    if (which == kNewGameLandmarkEvent)
    {
        F32X2 place{0.0f, 0.0f};
        auto* setting = NodeAt<CF32x2>(kRegionSettingPath);
        if (setting != nullptr && ReadLandmarkPoint(EventSource(event), place))
            setting->ValueProperty().Set(place);
        UpdateRegionFrame();
        UpdateRegionSuitable();
        return true;
    }
    return false;
}
