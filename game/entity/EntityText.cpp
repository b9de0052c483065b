/*
 * Fills the name, noun and description children of an entity's UI node and serves the debug
 * display. A text starts as a definition found by key for an instance id. It is then run as a
 * localization script or read as plain text, and a non-empty result goes into the child, which is
 * enabled together with its parent. The debug part describes an entity in text, passes selection
 * on through installed function pointers, and places pooled markers at instances near and in front
 * of the camera. Interned names and two cached debug nodes share one static record.
 */
#include "game/entity/EntityText.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringFormat.h"
#include "engine/core/StringTable.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/ui/Localization.h"
#include "engine/ui/LocalizationScript.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"

#include <cmath>
#include <string>

namespace
{
CSelectionHook g_Selection;

// Names are interned once and reused by every lookup here. The two handles beside them are caches
// of debug nodes, which ResetDebugNodeLookups releases.
struct CTextNames
{
    CName name = InternName(u"Name");
    CName noun = InternName(u"Noun");
    CName nounScript = InternName(u"NounScript");
    CName description = InternName(u"Description");
    CName localization = InternName(u"Localization");
    CName value = InternName(u"Value");
    CName text = InternName(u"Text");
    CHandle pool;
    CHandle godMode;
};

CTextNames& Names()
{
    // A function-local static is built at the first call, so InternName runs then and not among
    // the globals of other files, whose construction order is not fixed.
    static CTextNames names;
    return names;
}

const CHandle& LocalizationType()
{
    return GetDefinitionType(u"String:Localization");
}

bool IsScript(const CNode& node)
{
    const CNodeType* type = node.GetNodeType();
    // The types are compared by identity, so a type derived from the script type does not count.
    // The null test keeps a node without a type from matching a failed type lookup.
    return type != nullptr && type == GetDefinitionType(u"String:Localization:Script").As<CNodeType>();
}

/// The plain text of a localized string (a list gives its lines joined).
std::u16string PlainText(CNode& localization)
{
    // A node of another class gives an empty text, which the Fill methods take as nothing to show.
    if (auto* text = dynamic_cast<CStringLocalization*>(&localization))
        return text->GetText({});
    return {};
}

/// Shows the text in the child and enables the child and the panel it belongs to.
void FillChild(CNode& child, const std::u16string& text)
{
    // The text is written before the states change, so the child is never enabled with its old
    // text.
    SetUiText(child, text);
    child.SetState(kStateEnabled);
    if (CNode* parent = child.GetParent())
        parent->SetState(kStateEnabled);
}

/// Distances of the debug markers: nothing at or beyond 100 units from the camera.
constexpr float kDebugMarkerRangeSquared = 10000.0f;
}

std::u16string SpacedWords(std::u16string_view name)
{
    std::u16string text;
    for (size_t i = 0; i < name.size(); ++i)
    {
        // A space goes only between a lowercase and an uppercase ASCII letter. "DriedFish" becomes
        // "Dried Fish", while "NPCGuard" stays whole because the G follows another capital, and a
        // capital after a digit gets no space either.
        if (i > 0 && name[i] >= u'A' && name[i] <= u'Z' && name[i - 1] >= u'a' && name[i - 1] <= u'z')
            text += u' ';
        text += name[i];
    }
    return text;
}

bool SetUiText(CNode& node, std::u16string_view text)
{
    for (const CName* name : {&Names().value, &Names().text})
    {
        CProperty* property = node.FindProperty(*name).As<CProperty>();
        // The type test also guards the static_cast below. A "Value" that is not a String is
        // passed over, and "Text" gets its turn.
        if (property != nullptr && property->GetType() == ValueTypeString)
        {
            static_cast<CPropertyString*>(property)->Set(text);
            return true;
        }
    }
    return false;
}

CNode* GetDebugUI3DPool()
{
    CHandle& pool = Names().pool;
    // A handle that was never filled and one whose node has gone both fail this test, so each
    // leads to a new lookup. A live one skips the path search.
    if (!pool.IsAlive())
    {
        CName path(u"/Tarvion/Debug/UI3D/Instancer/Pool");
        pool = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    return pool.As<CNode>();
}

bool IsGodModeOn()
{
    CHandle& node = Names().godMode;
    if (!node.IsAlive())
    {
        CName path(u"/Tarvion/Debug/Property/GodMode");
        node = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    auto* holder = node.As<CNode>();
    // The value is read each time: the switch may gain or lose its Value while the game runs.
    auto* value = holder != nullptr ? dynamic_cast<CPropertyBool*>(holder->FindProperty(Names().value).As<CProperty>())
                                    : nullptr;
    // A missing node, a missing Value and a Value that is not a Bool all read as off.
    return value != nullptr && value->Get();
}

void ResetDebugNodeLookups()
{
    Names().pool.Release();
    Names().godMode.Release();
}

void SetSelectionHook(const CSelectionHook& hook)
{
    // The hook is copied whole, so installing a default-made CSelectionHook takes both functions
    // away again.
    g_Selection = hook;
}

void SelectInstance(uint32_t handle)
{
    if (g_Selection.set != nullptr)
        g_Selection.set(handle);
}

uint32_t GetSelectedInstance()
{
    // Each pointer is tested on its own, so a hook may carry only one of the two.
    return g_Selection.get != nullptr ? g_Selection.get() : kNoInstanceHandle;
}

// ---- Texts ------------------------------------------------------------------------------------

CNode* CEntity::GetLocalization(uint16_t id, const CName& key, float fraction)
{
    return FindDefinition(id, Names().localization, key, LocalizationType(), fraction);
}

float CEntity::GetTextFraction(CNode& ui)
{
    // The UI node's sort key doubles as the fraction handed to the definition lookup, so whoever
    // builds the node steers the lookup through that key.
    return ui.GetSortKey();
}

bool CEntity::FillName(uint16_t id, CNode& ui)
{
    // The result tells whether the name is dealt with: false when the child or the definition is
    // missing, true when another filler came first or a definition was found, even if its text
    // came out empty.
    CNode* child = ui.FindChild(Names().name).As<CNode>();
    if (child == nullptr)
        return false;
    // A component that filled the name first (the name component hears the message before the
    // entity) keeps its text.
    if (child->GetStateIndex() != kStateDisabled)
        return true;
    CNode* localization = GetLocalization(id, Names().name, GetTextFraction(ui));
    if (localization == nullptr)
        return false;
    const std::u16string text =
        IsScript(*localization) ? EvaluateNameScript(id, *localization, ui) : PlainText(*localization);
    if (!text.empty())
        FillChild(*child, text);
    return true;
}

bool CEntity::FillDescription(uint16_t id, CNode& ui)
{
    // Unlike FillName, this does not look at the child's state, so a description already shown is
    // overwritten.
    CNode* child = ui.FindChild(Names().description).As<CNode>();
    if (child == nullptr)
        return false;
    CNode* localization = GetLocalization(id, Names().description, GetTextFraction(ui));
    if (localization == nullptr)
        return false;
    const std::u16string text =
        IsScript(*localization) ? EvaluateDescriptionScript(id, *localization, ui) : PlainText(*localization);
    if (!text.empty())
        FillChild(*child, text);
    return true;
}

void CEntity::FillNoun(uint16_t id, CNode& ui)
{
    CNode* child = ui.FindChild(Names().noun).As<CNode>();
    if (child == nullptr)
        return;
    const float fraction = GetTextFraction(ui);
    CNode* localization = GetLocalization(id, Names().noun, fraction);
    if (localization == nullptr)
        return;
    std::u16string text;
    // There are three cases: a script is evaluated, a list goes through a second definition, and
    // anything else is read as plain text. An empty list or a missing "NounScript" leaves the
    // child untouched.
    if (IsScript(*localization))
        text = EvaluateNounScript(id, *localization, ui);
    else if (auto* list = dynamic_cast<CStringLocalizationVector*>(localization))
    {
        // A list of nouns is said through the "NounScript" definition, which picks and joins.
        const std::vector<const char16_t*>& lines = list->GetLines();
        if (lines.empty())
            return;
        CNode* script = GetLocalization(id, Names().nounScript, fraction);
        if (script == nullptr)
            return;
        // The lines are copied into owned strings, which then move into the script's single
        // argument.
        std::vector<std::u16string> strings(lines.begin(), lines.end());
        text = RunLocalizationScript(script->GetHandle(), {CLocalizationArgument::Texts(std::move(strings))});
    }
    else
        text = PlainText(*localization); // a single noun needs no script
    if (!text.empty())
        FillChild(*child, text);
}

std::u16string CEntity::EvaluateNameScript(uint16_t, CNode& localization, CNode&)
{
    // The id and the UI node are not used here: the script runs without arguments, so its text
    // depends on the definition alone.
    return EvaluateScriptText(localization);
}

std::u16string CEntity::EvaluateDescriptionScript(uint16_t, CNode& localization, CNode&)
{
    return EvaluateScriptText(localization);
}

std::u16string CEntity::EvaluateNounScript(uint16_t, CNode& localization, CNode&)
{
    return EvaluateScriptText(localization);
}

std::u16string CEntity::EvaluateScriptText(CNode& localization)
{
    return RunLocalizationScript(localization.GetHandle(), LocalizationArguments{});
}

// ---- Debug display ----------------------------------------------------------------------------

void CEntity::GetDebugText(uint16_t id, std::u16string& text)
{
    // The buffer is cleared first, so a caller can reuse one string. For id 7 the text is a
    // newline, the parent's path, the type name on an indented line, "Instance #7", and then what
    // each component appends.
    text.clear();
    CNode* folder = GetParent();
    const CNodeType* type = GetNodeType();
    text += u"\n";
    if (folder != nullptr)
        text += folder->GetPathText();
    text += u"\n ";
    if (type != nullptr)
        text += type->GetName().ToString();
    text += u"\n";
    if (id != kNoInstanceId)
    {
        const std::string line = "Instance #" + std::to_string(id) + "\n";
        // Appending by iterators widens each char to char16_t, which is right because the line
        // holds only ASCII.
        text.append(line.begin(), line.end());
    }
    ForEachComponent(false, [&](CComponent& component) {
        component.AppendDebugText(id, text);
        return true;
    });
}

void CEntity::OnDebugSelect()
{
    // The first used id stands for the whole entity; with no instances the current selection
    // stays.
    const std::vector<uint16_t>& ids = GetUsedIds();
    if (!ids.empty())
        SelectInstance(GetInstanceHandle(ids.front()));
}

void CEntity::OnDebugDeselect()
{
    // Only the markers go away; the selection itself is not changed.
    if (auto* pool = dynamic_cast<CGroupInstance*>(GetDebugUI3DPool()))
        pool->DisableAll();
}

void CEntity::DrawDebug()
{
    const auto* location = dynamic_cast<const CInstanceLocation*>(GetComponent(20));
    if (location == nullptr)
        return;
    F32X3 camera{};
    F32X4 front{};
    if (!location->GetViewCamera(camera, front))
        return;
    auto* pool = dynamic_cast<CGroupInstance*>(GetDebugUI3DPool());
    if (pool == nullptr)
        return;
    // All markers are switched off first, then one is taken and enabled per visible instance, so
    // those of vanished or distant instances do not linger.
    pool->DisableAll();
    CHandle poolHandle = pool->GetHandle();
    // The ids are copied, so the loop stays valid even if the entity's own list changes while
    // markers are set up.
    const std::vector<uint16_t> ids = GetUsedIds();
    for (uint16_t id : ids)
    {
        F32X3 p{};
        float angle = 0.0f;
        if (!location->GetWorldPlacement(id, p, angle))
            continue;
        // This is the signed distance to the camera's front plane, positive in front of it. Both
        // tests below are written negated so that a NaN placement is skipped too.
        const float side = front.x * p.x + front.y * p.y + front.z * p.z + front.w;
        const float dx = p.x - camera.x, dy = p.y - camera.y, dz = p.z - camera.z;
        if (!(side > 0.0f) || !(dx * dx + dy * dy + dz * dz < kDebugMarkerRangeSquared))
            continue;
        // The raw pool pointer is good only while its node lives, so the handle is asked again
        // before each use in the loop.
        if (!poolHandle.IsAlive())
            return;
        CHandle marker = pool->AcquireInstance(0);
        auto* tx = marker.As<CTx>();
        if (tx == nullptr)
            continue;
        // The marker keeps the instance's handle in its callback word: picking it selects the
        // instance. It has no callback of its own.
        tx->SetChangeCallback(nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(GetInstanceHandle(id))));
        const F32X3& position = tx->PositionProperty().GetStored();
        if (position.x != p.x || position.y != p.y || position.z != p.z)
            tx->PositionProperty().Set(p);
        // A quaternion turning about the Y axis takes half the angle: a quarter turn gives (0,
        // 0.707, 0, 0.707). The position and this turn are written only when they differ from what
        // the marker already stores.
        const F32X4 turn{0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f)};
        const F32X4& q = tx->QuaternionProperty().GetStored();
        if (q.x != turn.x || q.y != turn.y || q.z != turn.z || q.w != turn.w)
            tx->QuaternionProperty().Set(turn);
        tx->SetState(kStateEnabled);
    }
}
