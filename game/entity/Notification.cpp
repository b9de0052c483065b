/*
 * Runs notifications as instances of an entity: each live id owns a remaining life and a UI panel
 * borrowed from a shared clone pool, held in arrays indexed by that id. Create makes room when the
 * entity is full and creates the instance; the created message picks the text and Display fills
 * the panel. A panel ends in two steps: Dismiss enables its "Destroy" node, and a later
 * "Notification:Destroy" event destroys the instance, which hands the panel back. The target
 * variant adds a linked subject per notification and a memory of what was announced. Saved data is
 * read in exactly the order it was written, around the pool's own record.
 */
#include "game/entity/Notification.h"

#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LocalizationScript.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityText.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace
{
// One set of hooks serves all notification entities. A hook may be null, so each call site tests
// its pointer and has a fallback or does nothing.
CNotificationHooks g_Hooks;

/// Entity type indices are 16-bit.
constexpr uint32_t kSubjectKeyLimit = 65536;
/// The capacity of a notification kind unless its node file says otherwise.
constexpr uint32_t kNotificationCountLimit = 16;
/// "UIGroup" options that call for the player's attention at once.
constexpr uint32_t kUiGroupCritical = 8;
constexpr uint32_t kUiGroupChoice = 11;
/// The UIGroup a notification kind is reset to.
constexpr const char16_t* kUiGroupLow = u"Low";
/// The play state's speed that lets the player read a critical notification.
constexpr uint32_t kTimeSpeedNormal = 1;
/// A `Ui:Button`'s "ControlEvent" of a click.
constexpr uint32_t kControlEventClick = 3;
/// How deep Display looks for the controls that send the panel's "Notification:" events.
constexpr int32_t kEventTargetDepth = 8;

// The position in this list is the index the code compares with the kNotificationRepeat constants,
// so reordering the options changes what each of them does. The null ends the list.
const char16_t* const g_RepeatOptions[] = {u"Repeat", u"Repeat Once", u"Repeat Once Entity",
                                           u"Repeat Once Instance", nullptr};
// Index order matters here as well: it is compared with kNotificationReferenceNone and
// kNotificationReferenceBoth.
const char16_t* const g_ReferenceOptions[] = {u"None", u"Notification", u"Both", nullptr};

// These names share the prefix that PointEventsAt looks for; an event named without it would keep
// its own target when a panel is handed to another entity.
constexpr const char16_t* kEventPick = u"Notification:Pick";
constexpr const char16_t* kEventDestroy = u"Notification:Destroy";
constexpr const char16_t* kEventClearAll = u"Notification:Clear:All";

// The key for a whole entity type: the type id in the high half, zero in the low half. Type 5
// gives 0x00050000. ReadPostedSubjects relies on the zero low half to tell sound data from damaged
// data.
uint32_t SubjectKey(const CEntity& subject)
{
    return uint32_t(subject.GetEntityTypeId()) << 16;
}

// The game states during which nothing is worth telling: their ids as the state table numbers
// them (game/app/State.h).
constexpr int32_t kQuietStateIds[] = {
    3,  // State:Exit
    9,  // State:Game:Create
    10, // State:Game:Load
    13, // State:Game:LocalSimulate: what happens ahead of play is no news
};
constexpr int32_t kStateIdWin = 18;
constexpr int32_t kStateIdLose = 19;

// Without the hook the speed counts as 1, so panels still age; a hook that answers 0 stops the
// ageing.
uint32_t TimeSpeed()
{
    return g_Hooks.getTimeSpeed != nullptr ? g_Hooks.getTimeSpeed() : kTimeSpeedNormal;
}

// Accepts a null node and answers null for it, so lookups can be nested, as in Child(Child(panel,
// u"Property"), u"Destroy"), with one test at the end.
CNode* Child(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The text of a panel node: its String "Value", else "Text".
bool GetUiText(CNode& node, std::u16string& text)
{
    // "Value" is tried first. A property of that name that is not a String does not end the
    // search; "Text" is still tried.
    for (const char16_t* name : {u"Value", u"Text"})
    {
        CProperty* property = node.FindProperty(CName(name)).As<CProperty>();
        if (property != nullptr && property->GetType() == ValueTypeString)
        {
            text = static_cast<CPropertyString*>(property)->Get();
            return true;
        }
    }
    return false;
}

/// The layout "Main" of a panel: the child itself when it is a layout, else the node it
/// references.
CTxLayout* FindMainLayout(CNode* panel)
{
    CNode* main = Child(panel, u"Main");
    // Panels may keep "Main" directly below them or one level down in the "Property" sheet; the
    // direct child wins.
    if (main == nullptr)
        if (CNode* sheet = Child(panel, u"Property"))
            main = Child(sheet, u"Main");
    if (main == nullptr)
        return nullptr;
    if (auto* layout = dynamic_cast<CTxLayout*>(main))
        return layout;
    return dynamic_cast<CTxLayout*>(CEntity::ResolveTypedNode(main, CHandle()));
}

/// The panel's controls and event nodes that send "Notification:" events send them from the
/// notification entity: a panel is cloned from one pool for every kind, so the data cannot
/// name the source itself.
void PointEventsAt(CNode* node, CNode& entity, int32_t depth)
{
    // The depth counts the node itself: starting at 8, the panel and seven levels below it are
    // visited, and the call that arrives with 0 returns.
    if (node == nullptr || depth <= 0)
        return;
    auto* event = dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Event")).As<CProperty>());
    auto* target = dynamic_cast<CPropertyReference*>(node->FindProperty(CName(u"EventTarget")).As<CProperty>());
    // The rfind from position 0 is a prefix test. A target that already names this entity is left
    // alone, so a panel that comes back to the same entity is not written again.
    if (event != nullptr && target != nullptr && event->Get().rfind(u"Notification:", 0) == 0 &&
        target->GetTargetNode().As<CNode>() != &entity)
        target->SetTargetNode(entity.GetHandle());
    const std::vector<CHandle> children = node->GetChildren();
    for (const CHandle& child : children)
        PointEventsAt(child.As<CNode>(), entity, depth - 1);
}

// Steps over the sort value stored after each text. The number is dropped because Display gives
// the panel a new one, but its four bytes must be consumed or the next text would start in the
// wrong place.
bool ReadFloatBytes(CStreamReader& reader)
{
    float unused = 0.0f;
    return ReadStreamBytes(reader, &unused, sizeof unused);
}
}

void SetNotificationHooks(const CNotificationHooks& hooks)
{
    // The whole set is replaced, so a hook left null in the new set also removes the earlier one.
    g_Hooks = hooks;
}

const CNotificationHooks& GetNotificationHooks()
{
    return g_Hooks;
}

// True in every state not listed as quiet: state 10 answers false, state 18 answers true. Both
// Post and Create ask, since Create can be called without Post.
bool IsNotificationTime()
{
    const int32_t current = QueryCurrentStateId();
    for (int32_t quiet : kQuietStateIds)
        if (current == quiet)
            return false;
    return true;
}

// ---- CEntityNotification ------------------------------------------------------------------------

CEntityNotification::CEntityNotification(const char16_t* name)
    : CEntity(name, kNotificationCountLimit),
      m_LifeTime(u"LifeTime", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_Repeat(u"Repeat", kNotificationRepeat, g_RepeatOptions, PropertyFlagCopied | PropertyFlagSaved)
{
    AddProperties({&m_LifeTime, &m_Repeat});
}

// The handlers were registered with a raw pointer to this object, so they must be gone before it
// is. After Destroy has already removed them, the call does nothing.
CEntityNotification::~CEntityNotification()
{
    UnregisterHandlers();
    RemovePropertiesDownTo(&m_LifeTime);
}

// Looks the "Low" option up by its text, so the option list can be reordered freely. If no option
// has that text the group becomes index 0, for which Display fills no priority line.
void CEntityNotification::OnCreate()
{
    CEntity::OnCreate();
    uint32_t low = 0;
    for (uint32_t i = 0; g_EntityUiGroupOptions[i] != nullptr; ++i)
        if (std::u16string_view(g_EntityUiGroupOptions[i]) == kUiGroupLow)
            low = i;
    UiGroupProperty().SetIndex(low);
    RegisterHandlers();
}

void CEntityNotification::Destroy()
{
    UnregisterHandlers();
    CEntity::Destroy();
}

// Pick and Destroy are registered with this entity as their source, while Clear:All has no filter,
// so that one sourceless event reaches every notification entity. The flag keeps a second call
// from registering the handlers twice.
void CEntityNotification::RegisterHandlers()
{
    if (m_Registered)
        return;
    m_Registered = true;
    RegisterEventHandler(kEventPick, &HandleEvent, this, this, nullptr);
    RegisterEventHandler(kEventDestroy, &HandleEvent, this, this, nullptr);
    RegisterEventHandler(kEventClearAll, &HandleEvent, this, nullptr, nullptr);
}

void CEntityNotification::UnregisterHandlers()
{
    if (!m_Registered)
        return;
    m_Registered = false;
    for (const char16_t* name : {kEventPick, kEventDestroy, kEventClearAll})
        UnregisterEventHandler(name, &HandleEvent, this, nullptr, nullptr);
}

// Finds the instance an event is about. A sourceless event goes on with no instance id, which
// makes Pick and Destroy do nothing and leaves Clear:All as the one that acts. An event from this
// entity climbs from the control through its parents to the first node carrying a panel handle,
// and counts only if that handle names a live instance of this entity.
bool CEntityNotification::HandleEvent(CEventPayload* event, void* user)
{
    auto* self = static_cast<CEntityNotification*>(user);
    if (event == nullptr || self == nullptr)
        return false;
    const CHandle keep(self->GetHandle());
    if (event->GetSource() == nullptr)
    {
        self->OnNotificationEvent(kNoInstanceId, *event);
        return true;
    }
    // Events without a source pass every filter: only this entity's own are routed to instances.
    if (event->GetSource() != self)
        return false;
    // The panel that carries the instance is the first node with a handle above the control.
    for (const CNode* node = dynamic_cast<const CNode*>(event->GetTarget()); node != nullptr;
         node = node->GetParent())
    {
        const uint32_t handle = GetPanelHandle(*node);
        if (handle == kNoInstanceHandle)
            continue;
        // A pooled panel can carry the handle of another kind or of an instance that has ended;
        // acting on the bare id would then hit the wrong notification.
        if (HandleTypeId(handle) != self->GetEntityTypeId() || !self->IsInstanceLive(HandleInstanceId(handle)))
            return false;
        self->OnNotificationEvent(HandleInstanceId(handle), *event);
        // The handler may have destroyed the entity, so the answer comes from the handle kept on
        // the stack and not from a member.
        return keep.IsAlive();
    }
    return false;
}

// The pool's handle is cached and looked up again only once it has died. The result may be null,
// and callers must test it.
CNode* CEntityNotification::GetPool()
{
    if (!m_Pool.IsAlive())
    {
        CName path(kNotificationPoolPath);
        m_Pool = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    return m_Pool.As<CNode>();
}

// Answers a reference to a shared empty handle when the id is out of range. Otherwise the
// reference points into m_Panels, so it must not be held across a resize.
const CHandle& CEntityNotification::GetPanel(uint16_t id) const
{
    static const CHandle none;
    return id < m_Panels.size() ? m_Panels[id] : none;
}

// Keeps m_Shown ascending and free of duplicates, which the binary search in IsShown and the check
// in ReadOwnRecord both need.
void CEntityNotification::InsertShown(uint32_t handle)
{
    const auto at = std::lower_bound(m_Shown.begin(), m_Shown.end(), handle);
    if (at == m_Shown.end() || *at != handle)
        m_Shown.insert(at, handle);
}

bool CEntityNotification::IsShown(uint32_t handle) const
{
    return std::binary_search(m_Shown.begin(), m_Shown.end(), handle);
}

// Picks the live instance whose panel has the lowest sort value. Display stores the negated game
// minute, so the lowest is the newest: of panels shown at minutes 100 and 250, with values -100
// and -250, the second is chosen. Equal values keep the lower id. Instances without a live panel
// are passed over, so the answer can be kNoInstanceId although the entity is full.
uint16_t CEntityNotification::FindEvictionVictim()
{
    uint16_t victim = kNoInstanceId;
    float lowest = FLT_MAX;
    const uint32_t limit = std::min<uint32_t>(GetCountLimit(), static_cast<uint32_t>(m_Panels.size()));
    for (uint32_t id = 0; id < limit; ++id)
    {
        if (!IsInstanceLive(static_cast<uint16_t>(id)) || !m_Panels[id].IsAlive())
            continue;
        const CTxLayout* main = FindMainLayout(m_Panels[id].As<CNode>());
        // A panel without a main layout counts as 0, the highest value Display ever writes, so
        // panels shown at a later minute than 0 are chosen before it.
        const float sort = main != nullptr ? const_cast<CTxLayout*>(main)->LayoutSortProperty().Get() : 0.0f;
        if (victim == kNoInstanceId || sort < lowest)
        {
            victim = static_cast<uint16_t>(id);
            lowest = sort;
        }
    }
    return victim;
}

uint16_t CEntityNotification::Create(const LocalizationArguments& arguments)
{
    if (!IsNotificationTime())
        return kNoInstanceId;
    // Under "Repeat Once" any entry in m_Shown means that this kind has had its one showing.
    if (m_Repeat.GetIndex() == kNotificationRepeatOnce && !m_Shown.empty())
        return kNoInstanceId;
    // Instances may be made before any game message sized the arrays (the pool sizes itself).
    if (m_Life.size() < GetCountLimit() && GetInstanceCount() == 0)
        SizeArrays(false);
    const CHandle keep(GetHandle());
    // A full entity makes room by ending the panel shown last. Each pass ends one instance or
    // takes one out of the running, so the passes are bounded by the capacity even when an
    // instance does not die when told.
    const uint32_t limit = GetCountLimit();
    // With a capacity of 16 and 16 live instances, one pass normally brings the count to 15 and
    // ends the loop. A capacity of 0 finds no victim and gives up in the first pass.
    for (uint32_t pass = 0; GetInstanceCount() >= limit; ++pass)
    {
        const uint16_t victim = pass <= limit ? FindEvictionVictim() : kNoInstanceId;
        if (victim == kNoInstanceId)
            return kNoInstanceId;
        DestroyInstance(victim, nullptr, nullptr);
        if (!keep.IsAlive())
            return kNoInstanceId;
        // The instance survived, so the count has not dropped. Taking its panel away makes
        // FindEvictionVictim skip it, and the next pass must choose another. The warning is logged
        // once per entity.
        if (IsInstanceLive(victim))
        {
            if (!m_EvictionStuckLogged)
                PrintLog(kLogWarning, u"%ls: notification #%u did not end when evicted; its panel is let go",
                         GetPathText().c_str(), uint32_t(victim));
            m_EvictionStuckLogged = true;
            ReleasePanel(victim);
        }
    }
    // The arguments travel as a plain pointer inside the message word. They need to live only for
    // this call, because the created message is handled before CreateInstance returns.
    const uint16_t id = CreateInstance(kNoInstanceHandle, MessageWordOf(&arguments));
    if (id == kNoInstanceId || !keep.IsAlive())
        return kNoInstanceId;
    // kNoInstanceHandle serves as the mark that something was shown. The two per-subject modes
    // leave no mark here; Post records their keys itself.
    if (m_Repeat.GetIndex() == kNotificationRepeat || m_Repeat.GetIndex() == kNotificationRepeatOnce)
        InsertShown(kNoInstanceHandle);
    return id;
}

// Gives the instance a panel from the pool and fills it in. It takes the panel, lets go of an
// earlier one, binds the sheet, writes the texts, sets the sort value and enables the panel last,
// so that it appears complete. Binding and releasing can run other code, so the entity, the
// instance and the panel are tested again afterwards.
void CEntityNotification::Display(uint16_t id, const std::u16string& text)
{
    if (id >= m_Panels.size() || !IsInstanceLive(id))
        return;
    auto* pool = dynamic_cast<CGroupClone*>(GetPool());
    if (pool == nullptr)
        return;
    const CHandle keep(GetHandle());
    const CHandle previous = m_Panels[id];
    const CHandle panelHandle = pool->AcquireByName(CName(u""));
    CNode* panel = panelHandle.As<CNode>();
    if (panel == nullptr)
        return;
    // The pool may answer the panel this instance already has; that one must not be released while
    // it is being filled again.
    if (previous.IsAlive() && previous != panelHandle)
    {
        m_Panels[id] = CHandle();
        if (CNode* old = previous.As<CNode>())
        {
            if (CNode* sheet = Child(old, u"Property"))
                CEntity::UnbindPanel(*this, id, sheet->GetHandle());
            SetPanelHandle(*old, kNoInstanceHandle);
            old->SetState(kStateDisabled);
        }
        CGroupClone::Release(pool, previous);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return;
    }
    // Stored before binding, so that code which asks GetPanel for this id during the binding gets
    // the new panel.
    m_Panels[id] = panelHandle;
    SetPanelHandle(*panel, GetInstanceHandle(id));
    PointEventsAt(panel, *this, kEventTargetDepth);
    const uint32_t group = UiGroupProperty().GetIndex();
    // Sets the speed to 1 whatever it was, so a game running at a higher speed slows down for
    // these two groups.
    if (group == kUiGroupCritical || group == kUiGroupChoice)
        if (g_Hooks.setTimeSpeed != nullptr)
            g_Hooks.setTimeSpeed(kTimeSpeedNormal);
    CNode* sheet = Child(panel, u"Property");
    if (sheet != nullptr)
    {
        const CHandle sheetHandle = sheet->GetHandle();
        CEntity::BindPanel(*this, id, sheetHandle);
        if (!keep.IsAlive() || !IsInstanceLive(id) || !panelHandle.IsAlive())
            return;
        sheet = sheetHandle.As<CNode>();
    }
    // Filled after binding, which clears the sheet.
    if (sheet != nullptr)
    {
        // Each line is enabled only when its text could be set; otherwise its node keeps the state
        // it had after binding.
        if (CNode* entity = Child(sheet, u"Entity"); entity != nullptr && SetUiText(*entity, GetNameText()))
            entity->SetState(kStateEnabled);
        if (group != 0)
            if (CNode* priority = Child(sheet, u"Priority"))
            {
                const char16_t* name = UiGroupProperty().GetOptionText(group);
                if (SetUiText(*priority, name != nullptr ? name : u""))
                    priority->SetState(kStateEnabled);
            }
        if (CNode* child = Child(sheet, u"Text"))
        {
            SetUiText(*child, u"");
            if (SetUiText(*child, text))
                child->SetState(kStateEnabled);
        }
    }
    if (CTxLayout* main = FindMainLayout(panel))
    {
        const uint32_t minute = g_Hooks.getGameMinute != nullptr ? g_Hooks.getGameMinute() : 0;
        // Negated so that later notifications have lower sort values, which is also the order
        // FindEvictionVictim relies on. Without the hook every panel gets zero.
        main->LayoutSortProperty().Set(-static_cast<float>(minute));
    }
    // Looked up through the handle again, since the steps above may have ended the panel.
    if (CNode* alive = panelHandle.As<CNode>())
        alive->SetState(kStateEnabled);
}

// Only starts the ending: the panel's "Destroy" node is enabled and the instance stays live until
// a "Notification:Destroy" event reaches OnNotificationEvent. An instance without a panel is not
// affected.
void CEntityNotification::Dismiss(uint16_t id)
{
    CNode* panel = GetPanel(id).As<CNode>();
    if (CNode* destroy = Child(Child(panel, u"Property"), u"Destroy"))
        destroy->SetState(kStateEnabled);
}

void CEntityNotification::DismissAll()
{
    const CHandle keep(GetHandle());
    // Works on a copy of the ids, because enabling a node can lead to instances being destroyed
    // while the loop runs.
    const std::vector<uint16_t> ids = GetUsedIds();
    for (uint16_t id : ids)
    {
        if (!keep.IsAlive())
            return;
        if (IsInstanceLive(id))
            Dismiss(id);
    }
}

// Takes the panel from the instance and returns it to the pool. It serves both the end of an
// instance and an eviction that did not end one, so it does not ask whether the id is live.
void CEntityNotification::ReleasePanel(uint16_t id)
{
    if (id >= m_Panels.size())
        return;
    const CHandle panel = m_Panels[id];
    // Emptied before anything else runs, so a nested call for the same id finds no panel and
    // cannot release it twice.
    m_Panels[id] = CHandle();
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return;
    const CHandle keep(GetHandle());
    if (CNode* sheet = Child(node, u"Property"))
        UnbindPanel(*this, id, sheet->GetHandle());
    if (!keep.IsAlive())
        return;
    if (CNode* alive = panel.As<CNode>())
    {
        // The handle is wiped so that a late event from the pooled panel is not taken for one of
        // this instance.
        SetPanelHandle(*alive, kNoInstanceHandle);
        alive->SetState(kStateDisabled);
    }
    CGroupClone::Release(dynamic_cast<CGroupClone*>(GetPool()), panel);
}

// Counts down the remaining life of each instance by the frame time. A LifeTime of 0 means panels
// stay until something else ends them, and nothing ages while the game speed is 0.
void CEntityNotification::AgePanels()
{
    if (m_LifeTime.Get() == 0.0f || TimeSpeed() == 0)
        return;
    const float seconds = static_cast<float>(GetFrameDeltaF64());
    const CHandle keep(GetHandle());
    const std::vector<uint16_t> ids = GetUsedIds();
    for (uint16_t id : ids)
    {
        if (!keep.IsAlive())
            return;
        if (id >= m_Life.size() || !IsInstanceLive(id))
            continue;
        m_Life[id] -= seconds;
        // With a LifeTime of 5 and frames of 0.5 seconds, the tenth frame reaches 0 and dismisses.
        // The negated comparison also catches a value that is not a number. An instance that stays
        // live is dismissed again in each later frame, because its life remains at or below zero.
        if (!(m_Life[id] > 0.0f))
            Dismiss(id);
    }
}

// Resets every life to zero and fits the arrays to the capacity, or to nothing when clearing.
// Panels below the new size keep their handles; only those cut off are disabled.
void CEntityNotification::SizeArrays(bool clear)
{
    const uint32_t limit = clear ? 0 : GetCountLimit();
    m_Life.assign(limit, 0.0f);
    // Panels of instances that were cleared went with them; any left is let go of.
    for (size_t id = limit; id < m_Panels.size(); ++id)
        if (CNode* panel = m_Panels[id].As<CNode>())
            panel->SetState(kStateDisabled);
    m_Panels.resize(limit);
}

// The order here, shown handles and then lives, is the order ReadOwnRecord expects.
void CEntityNotification::WriteOwnRecord(CStreamWriter& writer)
{
    WriteVector32(writer, m_Shown);
    WriteCompressedVector32(writer, m_Life);
}

// Reads into locals and stores them only when both lists are sound, so a damaged record leaves
// this class's members as they were.
bool CEntityNotification::ReadOwnRecord(CStreamReader& reader)
{
    std::vector<uint32_t> shown;
    bool sound = ReadVector32(reader, shown);
    // Each entry must be greater than the one before: {3, 7} passes, {3, 3} and {7, 3} fail.
    // IsShown would give wrong answers on an unsorted list.
    for (size_t at = 1; sound && at < shown.size(); ++at)
        sound = shown[at - 1] < shown[at];
    std::vector<float> life;
    sound = sound && ReadCompressedVector32(reader, life, GetCountLimit());
    if (!sound)
        return false;
    m_Shown = std::move(shown);
    // A saved list shorter than the present capacity is filled up with zeros, so every id below
    // the capacity has an entry.
    life.resize(GetCountLimit(), 0.0f);
    m_Life = std::move(life);
    return true;
}

// Writes one text and one sort value for each live instance, in the order of the used ids. No ids
// are stored, so ReadTexts must run when the pool has restored the same list.
void CEntityNotification::WriteTexts(CStreamWriter& writer)
{
    const std::vector<uint16_t> ids = GetUsedIds();
    for (uint16_t id : ids)
    {
        std::u16string text;
        float sort = 0.0f;
        CNode* panel = GetPanel(id).As<CNode>();
        CNode* child = Child(Child(panel, u"Property"), u"Text");
        if (child == nullptr || !GetUiText(*child, text))
        {
            PrintLog(kLogError, u"Saving : Notification : %ls", GetNameText().c_str());
            // The marker stands in for a missing text, so each instance still has an entry;
            // ReadTexts recognises it and shows no panel.
            text = kNotificationSavingError;
        }
        else if (CTxLayout* main = FindMainLayout(panel))
            sort = main->LayoutSortProperty().Get();
        // A text is read back up to its terminator within the limit: a longer one is cut.
        if (text.size() >= kNotificationTextLimit)
            text.resize(kNotificationTextLimit - 1);
        // A zero inside the text would end it early on reading, and the rest would be taken for
        // the sort value and the next text.
        text.erase(std::find(text.begin(), text.end(), u'\0'), text.end());
        text.push_back(u'\0');
        WriteStreamBytes(writer, text.data(), text.size() * sizeof(char16_t));
        WriteStreamBytes(writer, &sort, sizeof sort);
    }
}

// Shows each saved text again through Display. A false answer means that the stream can no longer
// be followed; the entity dying on the way answers true, as that is no damage.
bool CEntityNotification::ReadTexts(CStreamReader& reader)
{
    const CHandle keep(GetHandle());
    const std::vector<uint16_t> ids = GetUsedIds();
    for (uint16_t id : ids)
    {
        std::u16string text;
        bool ended = false;
        // Stops after the limit even when no terminator comes, so damaged data cannot make the
        // text grow without end.
        while (text.size() < kNotificationTextLimit)
        {
            char16_t unit = 0;
            if (!ReadStreamBytes(reader, &unit, sizeof unit))
                break;
            if (unit == u'\0')
            {
                ended = true;
                break;
            }
            text.push_back(unit);
        }
        if (!ended || !ReadFloatBytes(reader))
        {
            PrintLog(kLogWarning, u"%ls: the saved text of notification #%u is damaged", GetPathText().c_str(),
                     uint32_t(id));
            return false;
        }
        // Saved without a panel: the notification lives on unseen, as it was.
        if (text == kNotificationSavingError)
            continue;
        Display(id, text);
        if (!keep.IsAlive())
            return true;
    }
    return true;
}

// The saved order is the own record, then what CEntity::OnEvent handles, then the texts. That is
// why this method acts both before and after the base call: the own arrays must be ready before
// the pool is read, and the texts need the live ids it restores.
void CEntityNotification::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    // Decided before the pool reads: a save from before this record has none to read.
    const bool readsRecord =
        code == kGameMessageRead && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get();
    switch (code)
    {
    case kGameMessageCreate:
        SizeArrays(false);
        m_Shown.clear();
        GetPool();
        break;
    case kGameMessageClear:
        m_Shown.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteOwnRecord(*writer);
        break;
    case kGameMessageRead:
        SizeArrays(false);
        m_Shown.clear();
        GetPool();
        if (CStreamReader* reader = readsRecord ? GameMessageReader(code, payload) : nullptr)
            if (!ReadOwnRecord(*reader))
            {
                PrintLog(kLogWarning, u"%ls: the saved notifications are damaged", GetPathText().c_str());
                ReportSavedGameReadFailure();
                // The rest of the record cannot be found: the entity stays as in a new game.
                CEntity::OnEvent(kGameMessageCreate, nullptr, argument);
                return;
            }
        break;
    case kGameMessageFrame:
        // The frame message stops here and is not passed on to CEntity::OnEvent.
        AgePanels();
        return;
    case kGameMessageStateEntered:
    {
        const CNode* state = static_cast<const CNode*>(payload);
        if (state != nullptr && (state == GetGameStateSlot(kStateIdWin).As<CNode>() ||
                                 state == GetGameStateSlot(kStateIdLose).As<CNode>()))
            DismissAll();
        if (!keep.IsAlive())
            return;
        break;
    }
    default:
        break;
    }
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    // Sized only after the base call, so that instances ended by the clearing still find their
    // panels in the array and can release them.
    if (code == kGameMessageClear)
        SizeArrays(false);
    else if (code == kGameMessageWrite)
    {
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteTexts(*writer);
    }
    else if (readsRecord && !HasSavedGameReadFailed())
    {
        if (CStreamReader* reader = GameMessageReader(code, payload))
            if (!ReadTexts(*reader))
                ReportSavedGameReadFailure();
    }
}

// On creation, sets the life, chooses the text and shows the panel before the base class hears the
// message; on destruction, returns the panel first. Answering false to the created message makes
// CreateInstance destroy the new instance and report none.
bool CEntityNotification::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const CHandle keep(GetHandle());
    if (code == kInstanceMessageCreated)
    {
        if (id < m_Life.size())
            m_Life[id] = m_LifeTime.Get() != 0.0f ? m_LifeTime.Get() : 0.0f;
        if (GetPool() == nullptr)
            return false;
        // The second word must be zero or a pointer to LocalizationArguments; any other creator of
        // these instances has to keep to that.
        const auto* arguments = reinterpret_cast<const LocalizationArguments*>(second);
        CNode* localization = GetLocalization(id, CName(u"Text"), 0.0f);
        // Only a script receives the arguments; a plain text is used as it stands. If the entity
        // has neither, the instance lives on without a panel.
        if (auto* script = dynamic_cast<CStringLocalizationScript*>(localization))
            Display(id, script->GetText(arguments != nullptr ? *arguments : LocalizationArguments{}));
        else if (auto* plain = dynamic_cast<CStringLocalization*>(localization))
            Display(id, plain->GetText({}));
        if (!keep.IsAlive())
            return false;
        // Showing the panel may already have ended the instance. CreateInstance then gets false,
        // and its DestroyInstance finds no such id and does nothing.
        if (!IsInstanceLive(id))
            return false;
    }
    else if (code == kInstanceMessageDestroyed)
    {
        ReleasePanel(id);
        if (!keep.IsAlive())
            return true;
    }
    return CEntity::OnInstanceMessage(id, code, argument, second);
}

void CEntityNotification::OnNotificationEvent(uint16_t id, CEventPayload& event)
{
    const std::u16string_view name(event.GetName() != nullptr ? event.GetName() : u"");
    if (name == kEventPick)
    {
        const CNode* target = dynamic_cast<const CNode*>(event.GetTarget());
        auto* control = target != nullptr ? dynamic_cast<CPropertyEnumeration*>(
                                                const_cast<CNode*>(target)->FindProperty(CName(u"ControlEvent")).As<CProperty>())
                                          : nullptr;
        // Other control events can arrive under the same name, so the control's "ControlEvent"
        // must say click.
        if (id != kNoInstanceId && control != nullptr && control->GetIndex() == kControlEventClick)
            Dismiss(id);
    }
    else if (name == kEventDestroy)
    {
        if (id != kNoInstanceId && IsInstanceLive(id))
            DestroyInstance(id, nullptr, nullptr);
    }
    else if (name == kEventClearAll)
    {
        DismissAll();
    }
}

// ---- CEntityNotificationTarget --------------------------------------------------------------------

CEntityNotificationTarget::CEntityNotificationTarget(const char16_t* name)
    : CEntityNotification(name),
      m_ReferenceHard(u"ReferenceHard", kNotificationReferenceNone, g_ReferenceOptions,
                      PropertyFlagCopied | PropertyFlagSaved),
      m_Subjects(this)
{
    AddProperties({&m_ReferenceHard});
}

CEntityNotificationTarget::~CEntityNotificationTarget()
{
    RemovePropertiesDownTo(&m_ReferenceHard);
}

NotificationPoint CEntityNotificationTarget::GetLastPoint(uint16_t id) const
{
    return id < m_LastPoints.size() ? m_LastPoints[id] : NotificationPoint{};
}

// Announces something about an instance, or about the whole entity when id is kNoInstanceId. It
// checks the repeat rules, notes the subject, builds the text arguments, creates the notification
// and records the key for the "once" modes. The `again` flag changes only the log line.
uint16_t CEntityNotificationTarget::Post(CEntity& subject, uint16_t id, bool again, const LocalizationArguments& extra)
{
    if (!IsNotificationTime())
        return kNoInstanceId;
    const uint32_t entityKey = SubjectKey(subject);
    const uint32_t instanceKey = MakeInstanceHandle(subject.GetEntityTypeId(), id);
    const uint32_t repeat = RepeatProperty().GetIndex();
    if ((repeat == kNotificationRepeatOnceEntity && IsShown(entityKey)) ||
        (repeat == kNotificationRepeatOnceInstance && IsShown(instanceKey)))
        return kNoInstanceId;
    // Noted before the creation is tried, so HasPostedAbout answers true for this subject even
    // when Create then makes nothing.
    const auto at = std::lower_bound(m_PostedSubjects.begin(), m_PostedSubjects.end(), entityKey);
    if (at == m_PostedSubjects.end() || *at != entityKey)
        m_PostedSubjects.insert(at, entityKey);
    const std::u16string definition = GetDefinitionName();
    if (id == kNoInstanceId)
        PrintLog(kLogInfo, u"Notification %ls : %ls%ls", definition.c_str(), subject.GetPathText().c_str(),
                 again ? u" (again)" : u"");
    else
        PrintLog(kLogInfo, u"Notification %ls : %ls #%u%ls", definition.c_str(), subject.GetPathText().c_str(),
                 static_cast<uint32_t>(id), again ? u" (again)" : u"");

    // The text script hears the subject's name, or else its noun, then the caller's values.
    std::u16string name;
    if (id != kNoInstanceId && g_Hooks.getSubjectName != nullptr)
        name = g_Hooks.getSubjectName(subject, id);
    std::u16string noun;
    // The noun is looked up only when no name was found, so at most one of the two is filled in.
    if (name.empty())
    {
        // A list of nouns holds the singular first.
        CNode* localization = subject.GetLocalization(id, CName(u"Noun"), 0.0f);
        if (auto* list = dynamic_cast<CStringLocalizationVector*>(localization))
        {
            if (!list->GetLines().empty() && list->GetLines().front() != nullptr)
                noun = list->GetLines().front();
        }
        else if (auto* text = dynamic_cast<CStringLocalization*>(localization))
            noun = text->GetText({});
    }
    LocalizationArguments arguments;
    // Both are passed even when empty, so the positions never shift: name first, noun second, the
    // caller's values from the third on.
    arguments.push_back(CLocalizationArgument::Text(name));
    arguments.push_back(CLocalizationArgument::Text(noun));
    arguments.insert(arguments.end(), extra.begin(), extra.end());

    const CHandle keep(GetHandle());
    const CHandle subjectKeep(subject.GetHandle());
    // Create has no parameter for the subject, so it waits in this member for the created message,
    // which reads it inside the call below. It is reset afterwards so that an instance created
    // another way gets no subject.
    m_PendingSubject = instanceKey;
    const uint16_t made = Create(arguments);
    if (!keep.IsAlive())
        return kNoInstanceId;
    m_PendingSubject = kNoInstanceHandle;
    if (made == kNoInstanceId)
        return kNoInstanceId;
    // Creating the notification may have ended the subject or its entity, and the effect needs a
    // live instance.
    if (id != kNoInstanceId && subjectKeep.IsAlive() && subject.IsInstanceLive(id) && g_Hooks.playEffect != nullptr)
        g_Hooks.playEffect(subject, id, definition);
    if (!keep.IsAlive())
        return kNoInstanceId;
    // Recorded only after success: an attempt that created nothing does not use up the one
    // showing.
    if (repeat == kNotificationRepeatOnceEntity)
        InsertShown(entityKey);
    else if (repeat == kNotificationRepeatOnceInstance)
        InsertShown(instanceKey);
    return made;
}

// Keeps each notification tied to its subject. Creation links the two, the death of either is
// handled according to ReferenceHard, and the panel's "Target" node shows the subject. What is not
// fully settled here goes on to CEntityNotification.
bool CEntityNotificationTarget::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const CHandle keep(GetHandle());
    const uint32_t reference = m_ReferenceHard.GetIndex();
    switch (code)
    {
    case kInstanceMessageCreated:
        if (id < m_LastMaps.size())
        {
            m_LastMaps[id] = kNoInstanceHandle;
            m_LastPoints[id] = NotificationPoint{};
        }
        if (id < m_Subjects.Values().size())
        {
            // Only a live instance or a whole entity is linked: a subject that is gone is none.
            const uint32_t subject = m_PendingSubject;
            CEntity* entity = ResolveInstanceEntity(subject);
            const bool live = entity != nullptr &&
                              (HandleInstanceId(subject) == kNoInstanceId || entity->IsInstanceLive(HandleInstanceId(subject)));
            // Emptied before linking: SetLinkField returns early when the field already holds the
            // handle, and would try to remove a link for any old value left in a reused id.
            m_Subjects.Values()[id] = kNoInstanceHandle;
            if (live)
                CEntity::SetLinkField(this, id, m_Subjects.Values()[id], subject);
        }
        break;
    case kInstanceMessageWatchedDestroyed:
        // Only the death of the subject itself counts; other watched deaths go straight on to the
        // base class.
        if (id < m_Subjects.Values().size() && argument != kNoInstanceHandle && m_Subjects.Get(id) == argument)
        {
            if (reference != kNotificationReferenceNone)
            {
                // Cleared first, so that under "Both" the destroyed message of this instance finds
                // no subject and does not try to destroy it a second time.
                CEntity::ClearLinkField(this, id, m_Subjects.Values()[id]);
                DestroyInstance(id, nullptr, nullptr);
                return false;
            }
            NotificationPoint point{};
            uint32_t map = kNoInstanceHandle;
            CEntity* subject = ResolveInstanceEntity(argument);
            if (subject == nullptr || g_Hooks.getSubjectPlace == nullptr ||
                !g_Hooks.getSubjectPlace(*subject, HandleInstanceId(argument), point, map))
            {
                // A hook that fails may have written part of its answer, so both values are set
                // back to none together.
                point = NotificationPoint{};
                map = kNoInstanceHandle;
            }
            if (id < m_LastPoints.size())
            {
                m_LastPoints[id] = point;
                m_LastMaps[id] = map;
            }
            m_Subjects.OnInstanceMessage(id, code, argument);
        }
        break;
    case kInstanceMessageDestroyed:
        // Under "Both" the subject ends with its notification, whatever ended the notification, an
        // eviction included.
        if (reference == kNotificationReferenceBoth && m_Subjects.Get(id) != kNoInstanceHandle)
        {
            uint32_t subject = m_Subjects.Get(id);
            // The link goes before the subject does, so its death does not come back to this
            // instance as a watched one.
            CEntity::ClearLinkField(this, id, m_Subjects.Values()[id]);
            if (IsInstanceHandle(subject))
                if (CEntity* entity = ResolveInstanceEntity(subject))
                    entity->DestroyInstance(HandleInstanceId(subject), nullptr, nullptr);
            if (!keep.IsAlive())
                return true;
        }
        m_Subjects.OnInstanceMessage(id, code, argument);
        break;
    case kInstanceMessageFillUi:
    {
        CNode* panel = GetPanel(id).As<CNode>();
        CNode* target = Child(panel, u"Target");
        const uint32_t subject = m_Subjects.Get(id);
        if (target != nullptr && subject != kNoInstanceHandle)
            CEntity::ShowInPanel(ResolveInstanceEntity(subject), HandleInstanceId(subject), target->GetHandle(),
                                 CHandle());
        if (!keep.IsAlive())
            return true;
        break;
    }
    case kInstanceMessagePanelUnbound:
        if (CNode* target = Child(GetPanel(id).As<CNode>(), u"Target"))
            UnbindPanelNode(target->GetHandle());
        if (!keep.IsAlive())
            return true;
        break;
    default:
        break;
    }
    return CEntityNotification::OnInstanceMessage(id, code, argument, second);
}

// A click on a panel goes to the subject, or to the last known place of one that died, and then
// lets the base class dismiss the notification.
void CEntityNotificationTarget::OnNotificationEvent(uint16_t id, CEventPayload& event)
{
    const std::u16string_view name(event.GetName() != nullptr ? event.GetName() : u"");
    if (name == kEventPick && id != kNoInstanceId)
    {
        const CNode* target = dynamic_cast<const CNode*>(event.GetTarget());
        auto* control = target != nullptr ? dynamic_cast<CPropertyEnumeration*>(
                                                const_cast<CNode*>(target)->FindProperty(CName(u"ControlEvent")).As<CProperty>())
                                          : nullptr;
        if (control != nullptr && control->GetIndex() == kControlEventClick)
        {
            const uint32_t subject = m_Subjects.Get(id);
            if (subject == kNoInstanceHandle)
            {
                const NotificationPoint point = GetLastPoint(id);
                // Both a map and a point other than the default are needed; without them the click
                // only dismisses.
                if (GetLastMap(id) != kNoInstanceHandle && point != NotificationPoint{} &&
                    g_Hooks.focusMapPoint != nullptr)
                    g_Hooks.focusMapPoint(GetLastMap(id), point);
            }
            else
            {
                SelectInstance(subject);
            }
            // Under "Both" a click only goes to the subject: dismissing would end it too.
            if (m_ReferenceHard.GetIndex() == kNotificationReferenceBoth && subject != kNoInstanceHandle)
                return;
        }
    }
    CEntityNotification::OnNotificationEvent(id, event);
}

void CEntityNotificationTarget::SizeArrays(bool clear)
{
    CEntityNotification::SizeArrays(clear);
    const uint32_t limit = clear ? 0 : GetCountLimit();
    m_Subjects.Values().assign(limit, kNoInstanceHandle);
    m_LastPoints.assign(limit, NotificationPoint{});
    m_LastMaps.assign(limit, kNoInstanceHandle);
}

// Written ahead of the base record, in the order subjects, points, maps; ReadOwnRecord reads them
// the same way.
void CEntityNotificationTarget::WriteOwnRecord(CStreamWriter& writer)
{
    WriteCompressedVector32(writer, m_Subjects.Values());
    WriteCompressedVector128(writer, m_LastPoints);
    WriteCompressedVector32(writer, m_LastMaps);
    CEntityNotification::WriteOwnRecord(writer);
}

bool CEntityNotificationTarget::ReadOwnRecord(CStreamReader& reader)
{
    const uint32_t limit = GetCountLimit();
    std::vector<uint32_t> subjects;
    std::vector<NotificationPoint> points;
    std::vector<uint32_t> maps;
    if (!ReadCompressedVector32(reader, subjects, limit) || !ReadCompressedVector128(reader, points, limit) ||
        !ReadCompressedVector32(reader, maps, limit))
        return false;
    // Shorter saved lists are filled up with "none", so the three arrays again have one entry for
    // each id.
    subjects.resize(limit, kNoInstanceHandle);
    points.resize(limit, NotificationPoint{});
    maps.resize(limit, kNoInstanceHandle);
    // The links on the subjects are the pool's record, read after this.
    m_Subjects.Values() = std::move(subjects);
    m_LastPoints = std::move(points);
    m_LastMaps = std::move(maps);
    return CEntityNotification::ReadOwnRecord(reader);
}

void CEntityNotificationTarget::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    const bool readsRecord =
        code == kGameMessageRead && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get();
    // The subjects announced so far belong to one game, so clearing forgets them.
    if (code == kGameMessageClear)
        m_PostedSubjects.clear();
    CEntityNotification::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    // This list comes after everything the base class writes, texts included, so it can be read
    // only when all of that was read soundly.
    if (code == kGameMessageWrite)
    {
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVector32(*writer, m_PostedSubjects);
    }
    else if (readsRecord && !HasSavedGameReadFailed())
    {
        if (CStreamReader* reader = GameMessageReader(code, payload))
            ReadPostedSubjects(*reader);
    }
}

void CEntityNotificationTarget::ReadPostedSubjects(CStreamReader& reader)
{
    m_PostedSubjects.clear();
    std::vector<uint32_t> subjects;
    // One key per entity type at most, each a type index in the high half, ascending.
    bool sound = ReadVector32(reader, subjects, kSubjectKeyLimit);
    // {0x00020000, 0x00050000} passes. 0x00050003 fails for its low half, and a repeated or
    // falling key fails the order that the binary searches need.
    for (size_t at = 0; sound && at < subjects.size(); ++at)
        sound = (subjects[at] & 0xFFFFu) == 0 && (at == 0 || subjects[at - 1] < subjects[at]);
    if (!sound)
    {
        PrintLog(kLogWarning, u"%ls: the saved list of what was announced is damaged; it starts empty",
                 GetPathText().c_str());
        ReportSavedGameReadFailure();
        return;
    }
    m_PostedSubjects = std::move(subjects);
}

// Answers for the entity type as a whole: a post about any one of its instances is enough.
bool CEntityNotificationTarget::HasPostedAbout(const CEntity& subject) const
{
    return std::binary_search(m_PostedSubjects.begin(), m_PostedSubjects.end(), SubjectKey(subject));
}
