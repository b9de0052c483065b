#pragma once
// Notifications: what tells the player that something happened to an instance (a birth, a
// death, a new leader). A notification kind is an `Entity:Notification:Target` node in the
// "Notification" category of the definitions of the entity it speaks about
// (FindNotificationEntity, Definition.h); each one shown is an instance of it, drawn as a panel
// cloned from the pool "/Tarvion/Entity/Notification/Pool", whose look and animation are data.
// It stands below the simulation, which posts them; what it needs of the layers above (the play
// state's speed, selection and map focus, the subject's name, place and effects) it reaches
// through CNotificationHooks. Main thread only.
#include "engine/core/PropertyValue.h"
#include "engine/ui/Localization.h"
#include "game/entity/Entity.h"
#include "game/entity/InstanceArrays.h"

#include <array>
#include <string>
#include <vector>

class CEventPayload;

/// Where the pool of notification panels lives.
inline constexpr const char16_t* kNotificationPoolPath = u"/Tarvion/Entity/Notification/Pool";
/// The longest text a saved notification may hold, its terminator included.
inline constexpr uint32_t kNotificationTextLimit = 1024;
/// What a notification without a panel saves in place of its text; read back, it shows nothing.
inline constexpr const char16_t* kNotificationSavingError = u"Saving Error";

/// A map point: x, y, height, angle.
using NotificationPoint = std::array<float, 4>;

/// What the layers above the entities lend the notifications; each may be null (then: time
/// runs at speed 1, nothing is focused, subjects have no name, no place and no effects).
struct CNotificationHooks
{
    /// The play state's `TimeSpeed` option index (0 "Paused").
    uint32_t (*getTimeSpeed)() = nullptr;
    void (*setTimeSpeed)(uint32_t speed) = nullptr;
    /// The game minute counter of State:Game.
    uint32_t (*getGameMinute)() = nullptr;
    /// Moves the view of the map entity (a whole-entity handle) to the point.
    void (*focusMapPoint)(uint32_t map, const NotificationPoint& point) = nullptr;
    /// The instance's personal name; empty when it has none.
    std::u16string (*getSubjectName)(CEntity& subject, uint16_t id) = nullptr;
    /// Where the instance stands and the handle of its map entity; false when it has no place.
    bool (*getSubjectPlace)(CEntity& subject, uint16_t id, NotificationPoint& point, uint32_t& map) = nullptr;
    /// Plays the named effect on the instance.
    void (*playEffect)(CEntity& subject, uint16_t id, const std::u16string& name) = nullptr;
};
void SetNotificationHooks(const CNotificationHooks& hooks);
const CNotificationHooks& GetNotificationHooks();

/// "Repeat" options.
enum ENotificationRepeat : uint32_t
{
    kNotificationRepeat = 0,
    kNotificationRepeatOnce = 1,
    kNotificationRepeatOnceEntity = 2,
    kNotificationRepeatOnceInstance = 3,
};

/// "ReferenceHard" options: what the death of the subject and of the notification do to each other.
enum ENotificationReference : uint32_t
{
    kNotificationReferenceNone = 0,
    kNotificationReferenceNotification = 1,
    kNotificationReferenceBoth = 2,
};

/// A notification kind (entity kind 35): its instances are the notifications shown.
class CEntityNotification : public CEntity
{
public:
    explicit CEntityNotification(const char16_t* name);
    ~CEntityNotification() override;

    /// Registers the event handlers and sets "UIGroup" to "Low".
    void OnCreate() override;
    /// Removes the event handlers.
    void Destroy() override;
    uint32_t GetKind() override { return kEntityKindNotificationTarget; }

    /// Makes an instance with the arguments for its text script; 0xFFFF when none is made (a
    /// quiet state, "Repeat Once" spent, no room even after evicting the most recently shown
    /// panel, no pool, or the creation refused).
    uint16_t Create(const LocalizationArguments& arguments);
    /// Shows or refreshes the instance's panel with the text.
    void Display(uint16_t id, const std::u16string& text);
    /// Switches on the panel's "Property/Destroy", which the data lets end the instance.
    void Dismiss(uint16_t id);
    /// Dismisses every live instance.
    void DismissAll();

    /// 1 sizes, 3 clears, 6 writes and 4 reads the saved data; 7 ages the panels; 23 dismisses
    /// everything when the win or lose state is entered.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 40 makes the panel, 41 lets it go.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// A "Notification:" event for the instance (0xFFFF: for the whole entity).
    virtual void OnNotificationEvent(uint16_t id, CEventPayload& event);

    CPropertyF32& LifeTimeProperty() { return m_LifeTime; }
    CPropertyEnumeration& RepeatProperty() { return m_Repeat; }

    /// The shown list of the repeat rules: handles, ascending, each once.
    const std::vector<uint32_t>& GetShownList() const { return m_Shown; }
    /// The instance's panel (the null holder when it has none).
    const CHandle& GetPanel(uint16_t id) const;
    float GetRemainingLife(uint16_t id) const { return id < m_Life.size() ? m_Life[id] : 0.0f; }
    /// The pool, looked up when not yet known.
    CNode* GetPool();

protected:
    void InsertShown(uint32_t handle);
    bool IsShown(uint32_t handle) const;
    /// The arrays of the derived class, written before those of this one (and read alike).
    virtual void WriteOwnRecord(CStreamWriter& writer);
    virtual bool ReadOwnRecord(CStreamReader& reader);
    /// Sizes the per-instance arrays to "CountLimit" (1) or empties them (3).
    virtual void SizeArrays(bool clear);

private:
    static bool HandleEvent(CEventPayload* event, void* user);
    void RegisterHandlers();
    void UnregisterHandlers();
    void ReleasePanel(uint16_t id);
    void AgePanels();
    /// The live instance whose panel was shown last (lowest "Main" sort); 0xFFFF when none has one.
    uint16_t FindEvictionVictim();
    void WriteTexts(CStreamWriter& writer);
    bool ReadTexts(CStreamReader& reader);

    CPropertyF32 m_LifeTime;
    CPropertyEnumeration m_Repeat;
    std::vector<uint32_t> m_Shown;
    std::vector<float> m_Life;
    std::vector<CHandle> m_Panels;
    CHandle m_Pool;
    bool m_Registered = false;
    bool m_EvictionStuckLogged = false;
};

/// `Entity:Notification:Target`: a notification about one subject instance, linked to it.
class CEntityNotificationTarget : public CEntityNotification
{
public:
    explicit CEntityNotificationTarget(const char16_t* name);
    ~CEntityNotificationTarget() override;

    /// Posts the notification about an instance of the subject entity (0xFFFF: the entity
    /// itself); the instance made, or 0xFFFF (a quiet state, a repeat rule, or none made).
    /// `again` only marks the log line; extra values follow the subject's name and noun to the
    /// text script.
    uint16_t Post(CEntity& subject, uint16_t id, bool again = false, const LocalizationArguments& extra = {});

    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void OnNotificationEvent(uint16_t id, CEventPayload& event) override;

    CPropertyEnumeration& ReferenceHardProperty() { return m_ReferenceHard; }
    uint32_t GetSubject(uint16_t id) const { return m_Subjects.Get(id); }
    NotificationPoint GetLastPoint(uint16_t id) const;
    uint32_t GetLastMap(uint16_t id) const { return id < m_LastMaps.size() ? m_LastMaps[id] : kNoInstanceHandle; }

    /// The kinds of subject posted about, as whole-entity keys (entity index << 16), sorted;
    /// kept with the saved game after the notifications, so that "the first of its kind" is
    /// told once whatever the repeat rule.
    const std::vector<uint32_t>& GetPostedSubjects() const { return m_PostedSubjects; }
    bool HasPostedAbout(const CEntity& subject) const;

    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

protected:
    void WriteOwnRecord(CStreamWriter& writer) override;
    bool ReadOwnRecord(CStreamReader& reader) override;
    void SizeArrays(bool clear) override;

private:
    /// A damaged list is reported and left empty.
    void ReadPostedSubjects(CStreamReader& reader);

    CPropertyEnumeration m_ReferenceHard;
    CInstanceLinkArray m_Subjects;
    std::vector<NotificationPoint> m_LastPoints;
    std::vector<uint32_t> m_LastMaps;
    /// The subject of the instance Post is about to make.
    uint32_t m_PendingSubject = kNoInstanceHandle;
    std::vector<uint32_t> m_PostedSubjects;
};

/// Whether the current state lets notifications through (not exiting, creating or loading a
/// game, nor simulating the local map ahead).
bool IsNotificationTime();
