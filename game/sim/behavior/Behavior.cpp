/*
 * Keeps the record of each behaviour entity (step states, actor handles and a sorted active list),
 * saves and restores it, and runs the frame-step pass over the active instances. Events reach
 * OnEvent, which lets the pool act first and then treats the record. The pass walks a list shared
 * by all behaviour entities, so destroying an instance in mid-pass must correct that list as well
 * as the active one. The service half adds one held service per instance; changes go through
 * SetService, which keeps the occupant count in step with the link. Calls that may destroy the
 * entity are followed by a liveness test.
 */
#include "game/sim/behavior/Behavior.h"

#include "engine/core/Log.h"
#include "engine/core/StringTable.h"
#include "engine/ui/Localization.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/service/Service.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Indexed by the value of BehaviorStepState, so the order must follow the enum: 5 gives "ENABLED",
// 18 gives "CANCEL". A state added without a name here would leave a null pointer at the end of
// the table.
const char16_t* const kStepStateNames[kBehaviorStepStateCount] = {
    u"TODO",      u"SEARCH",    u"MOVE",      u"MOVE AROUND", u"ENABLE",    u"ENABLED", u"DISABLE",
    u"DONE",      u"GATHER",    u"DROP LOAD", u"PICK LOAD",   u"PICK TOOL", u"DROP TOOL", u"ENTER",
    u"EXIT",      u"REST",      u"LOOK",      u"WAIT",        u"CANCEL",    u"CANCEL_DONE",
};

/// The step copy: one scratch list that every behaviour entity's frame-step pass walks, so that
/// a pass allocates nothing once the list has grown.
std::vector<uint16_t>& StepCopy()
{
    static std::vector<uint16_t> copy;
    return copy;
}

/// The entity whose pass owns the step copy, null outside every pass.
CBehavior* g_SteppingBehavior = nullptr;

const CName& NounName()
{
    static const CName name = InternName(u"Noun");
    return name;
}

const CName& NameName()
{
    static const CName name = InternName(u"Name");
    return name;
}

/// A localized text of an instance run without arguments; empty when it has none.
std::u16string InstanceText(CEntity& entity, uint16_t id, const CName& key, float fraction)
{
    // A localization of another class fails the cast and counts as none.
    auto* text = dynamic_cast<CStringLocalization*>(entity.GetLocalization(id, key, fraction));
    return text != nullptr ? text->GetText({}) : std::u16string();
}
} // namespace

const char16_t* GetBehaviorStepStateName(uint32_t state)
{
    return state < kBehaviorStepStateCount ? kStepStateNames[state] : u"?";
}

// ---- Request keys -------------------------------------------------------------------------------

uint32_t NameHash(std::u16string_view text)
{
    // For the single letter "a" (97) the result is 7 x 31 + 97 = 314. The value goes into saved
    // request keys, so changing a constant would stop saved behaviours from matching new requests.
    uint32_t h = 7;
    for (const char16_t unit : text)
        h = h * 31u + unit;
    return h;
}

uint32_t HandleHash(uint32_t handle)
{
    // The same steps mix the instance seeds.
    return MixSeedBits(handle);
}

uint64_t SequenceRequestKey(uint32_t target, std::u16string_view sequence)
{
    // Both parts are widened before the sum: 0xFFFFFFFF + 1 gives 0x100000000, where a 32-bit sum
    // would give 0.
    return uint64_t(HandleHash(target)) + uint64_t(NameHash(sequence));
}

uint64_t AnimationRequestKey(uint32_t target, std::u16string_view animation, std::u16string_view phase)
{
    return uint64_t(HandleHash(target)) + uint64_t(NameHash(animation)) + uint64_t(NameHash(phase));
}

uint64_t SaturateToU64(float value)
{
    // 2^64 is exactly representable; every float below it converts without overflow.
    constexpr float kTwoTo64 = 18446744073709551616.0f;
    // Written as a negated test so that NaN, for which every comparison is false, also ends up at
    // 0.
    if (!(value > 0.0f))
        return 0;
    // Tested before the cast, because converting a float outside the target range is undefined in
    // C++.
    if (value >= kTwoTo64)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

// ---- CBehavior ----------------------------------------------------------------------------------

CBehavior::CBehavior(const char16_t* name, uint32_t defaultCountLimit) : CEntity(name, defaultCountLimit)
{
}

void CBehavior::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    if (code == kGameMessageStep && GetUsedIds().empty())
    {
        // Nothing lives: the components do not hear the step.
        RunFrameStep();
        return;
    }
    // The pool's handling may destroy this entity; the handle is taken before it, so that the test
    // afterwards needs no member.
    const CHandle keep(GetHandle());
    // Decided before the pool hears it: a save from before this entity's record starts it fresh.
    const bool readsRecord = code == kGameMessageRead && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get();
    // The pool goes first because the record depends on it: ReadRecord asks which instances are
    // live, and in the stream the pool's data precede this record.
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        m_StepIndex = -1;
        m_StepStates.resize(GetCountLimit(), kBehaviorStepTodo);
        m_Actors.assign(GetCountLimit(), kNoInstanceHandle);
        break;
    case kGameMessageClear:
        m_Active.clear();
        m_StepStates.clear();
        m_Actors.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && readsRecord)
            if (!ReadRecord(*reader))
            {
                PrintLog(kLogWarning, u"%ls: the saved behaviour record is damaged; its instances start empty",
                         GetPathText().c_str());
                // A failed ReadRecord leaves the members as they were, so without this the record
                // from before the load would stay beside the newly read pool.
                ResetRecord();
                ReportSavedGameReadFailure();
            }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageStep:
        RunFrameStep();
        break;
    default:
        break;
    }
}

void CBehavior::ResetRecord()
{
    m_StepIndex = -1;
    m_Active.clear();
    m_StepStates.assign(GetCountLimit(), kBehaviorStepTodo);
    m_Actors.assign(GetCountLimit(), kNoInstanceHandle);
}

bool CBehavior::ReadRecord(CStreamReader& reader)
{
    // Everything is read into locals and moved into the members only after all four parts
    // succeeded; a stream that breaks off never leaves half a record. The capacity is passed along
    // as the bound for each list.
    const uint32_t limit = GetCountLimit();
    int32_t stepIndex = -1;
    std::vector<uint16_t> active;
    std::vector<uint8_t> states;
    std::vector<uint32_t> actors;
    // The order is that of WriteRecord: step index, active list, states, actors. One side cannot
    // change without the other.
    if (!ReadStreamBytes(reader, &stepIndex, sizeof stepIndex) || !ReadVector16(reader, active, limit) ||
        !ReadVector8(reader, states, limit) || !ReadU32Vector(reader, actors, limit))
        return false;
    // The pool was read first: an entry naming no live instance would be stepped for nobody.
    std::sort(active.begin(), active.end());
    // Sorting first brings duplicates together, so that unique can drop them: 7, 3, 7 becomes 3,
    // 7. The lookups in the active list rely on this order.
    active.erase(std::unique(active.begin(), active.end()), active.end());
    const size_t before = active.size();
    std::erase_if(active, [this](uint16_t id) { return !IsInstanceLive(id); });
    if (active.size() != before)
        PrintLog(kLogWarning, u"%ls: %u saved active entries name no live instance and are dropped",
                 GetPathText().c_str(), static_cast<uint32_t>(before - active.size()));
    // A shorter saved array is filled up to the capacity. SetStepState and SetActor ignore ids
    // past the end, so without the padding later writes for those ids would be lost.
    states.resize(limit, kBehaviorStepTodo);
    actors.resize(limit, kNoInstanceHandle);
    // The saved index is read only to get past it in the stream; no position in a pass survives a
    // load.
    m_StepIndex = -1;
    m_Active = std::move(active);
    m_StepStates = std::move(states);
    m_Actors = std::move(actors);
    return true;
}

void CBehavior::WriteRecord(CStreamWriter& writer)
{
    // A save taken inside a step still reads as taken between passes.
    const int32_t stepIndex = -1;
    WriteStreamBytes(writer, &stepIndex, sizeof stepIndex);
    WriteVector16(writer, m_Active);
    const uint32_t count = static_cast<uint32_t>(m_StepStates.size());
    // The count comes first, then one byte per state. An empty vector writes the count alone.
    WriteStreamU32(writer, count);
    if (count != 0)
        WriteStreamBytes(writer, m_StepStates.data(), count);
    WriteVector32(writer, m_Actors);
}

void CBehavior::RunFrameStep()
{
    if (m_Active.empty())
        return;
    if (g_SteppingBehavior != nullptr)
    {
        // The step copy belongs to the pass that runs; a second one would overwrite it.
        PrintLog(kLogError, u"%ls: a behaviour step asked for another frame step; it is skipped",
                 GetPathText().c_str());
        return;
    }
    std::vector<uint16_t>& copy = StepCopy();
    // The pass works on a copy because Step may add or remove active entries. An instance
    // activated during the pass goes into m_Active only and is first stepped in the next pass.
    copy.assign(m_Active.begin(), m_Active.end());
    g_SteppingBehavior = this;
    // Tells whether this entity outlived a Step; once it has not, no member may be touched.
    CEntityLoopGuard guard(this);
    // The length is read again each round: a step may destroy instances later in the copy.
    for (size_t index = 0; index < copy.size(); ++index)
    {
        // Published for OnInstanceMessage, which uses it to tell stepped positions from those
        // still to come.
        m_StepIndex = static_cast<int32_t>(index);
        const uint16_t id = copy[index];
        const uint32_t actor = GetActor(id);
        // Without an actor the entity is null but Step still runs, so an implementation must test
        // the entity before it uses the row.
        CEntity* actorEntity = actor != kNoInstanceHandle ? ResolveInstanceEntity(actor) : nullptr;
        Step(id, actorEntity, HandleInstanceId(actor));
        if (!guard.alive)
            break;
    }
    if (guard.alive)
        m_StepIndex = -1;
    // Done even when the entity died, since these are shared by all behaviour entities: a pointer
    // left set here would make each later pass with active instances be skipped as nested.
    copy.clear();
    g_SteppingBehavior = nullptr;
}

bool CBehavior::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed)
    {
        // Taken out before the pool's handling, so that the active list never names an instance
        // the pool has already let go.
        RemoveActive(id);
        // The copy is corrected only when the running pass is this entity's own. During another
        // entity's pass it holds that entity's ids, and an equal number there means a different
        // instance.
        if (m_StepIndex != -1 && g_SteppingBehavior == this)
        {
            // Positions up to the current one were stepped already and stay.
            std::vector<uint16_t>& copy = StepCopy();
            // With 2, 5, 9, 12 in the copy and 5 being stepped (index 1), destroying 9 erases
            // position 2 and the next round steps 12. Destroying 2 leaves the copy alone: erasing
            // position 0 would move 9 to index 1, and the loop would go past it.
            const int32_t at = FindSortedU16(copy, id, m_StepIndex + 1);
            if (at > m_StepIndex)
                copy.erase(copy.begin() + at);
        }
    }
    const CHandle keep(GetHandle());
    const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
    if (code == kInstanceMessageCreated && keep.IsAlive())
    {
        // Set after the pool's handling, and needed because the id may have served an earlier
        // instance whose state and actor are still stored.
        SetStepState(id, kBehaviorStepTodo);
        SetActor(id, argument);
    }
    return answer;
}

void CBehavior::GetDebugText(uint16_t id, std::u16string& text)
{
    text += GetDefinitionName();
    text += u' ';
    text += GetBehaviorStepStateName(GetStepState(id));
    text += u' ';
}

std::u16string CBehavior::EvaluateNameScript(uint16_t id, CNode& localization, CNode& ui)
{
    const float fraction = GetTextFraction(ui);
    auto* noun = dynamic_cast<CStringLocalization*>(GetLocalization(id, NounName(), fraction));
    // A behaviour without a "Noun" text is named by the script of the localization node instead.
    if (noun == nullptr)
        return EvaluateScriptText(localization);
    uint32_t single = 0;
    const uint32_t target = GetTarget(id, single);
    std::u16string targetName;
    std::u16string targetNoun;
    // Name and noun stay empty unless the handle resolves to an entity whose row is live; the
    // script still runs then, with empty texts.
    if (IsInstanceHandle(target))
        if (CEntity* entity = ResolveInstanceEntity(target); entity != nullptr && entity->IsInstanceLive(HandleInstanceId(target)))
        {
            targetName = InstanceText(*entity, HandleInstanceId(target), NameName(), fraction);
            targetNoun = InstanceText(*entity, HandleInstanceId(target), NounName(), fraction);
        }
    // The arguments go by position, so the localized scripts depend on this order: target name,
    // target noun, single flag.
    return noun->GetText({CLocalizationArgument::Text(std::move(targetName)),
                          CLocalizationArgument::Text(std::move(targetNoun)),
                          CLocalizationArgument::Int(static_cast<int32_t>(single))});
}

uint32_t CBehavior::GetTarget(uint16_t, uint32_t& single)
{
    single = 0;
    return kNoInstanceHandle;
}

void CBehavior::Step(uint16_t, CEntity*, uint16_t)
{
}

bool CBehavior::IsEnabled(uint16_t id)
{
    return GetStepState(id) == kBehaviorStepEnabled;
}

bool CBehavior::Advance(uint16_t)
{
    return false;
}

void CBehavior::SetStepState(uint16_t id, uint8_t state)
{
    if (id < m_StepStates.size())
        m_StepStates[id] = state;
}

void CBehavior::SetActor(uint16_t id, uint32_t actor)
{
    if (id < m_Actors.size())
        m_Actors[id] = actor;
}

void CBehavior::AddActive(uint16_t id)
{
    // Together with the removal on destruction this keeps dead ids out of the list, which the pass
    // itself does not test.
    if (IsInstanceLive(id))
        InsertSortedU16Unique(m_Active, id);
}

void CBehavior::RemoveActive(uint16_t id)
{
    const int32_t at = FindSortedU16(m_Active, id);
    if (at >= 0)
        m_Active.erase(m_Active.begin() + at);
}

bool CBehavior::IsActive(uint16_t id) const
{
    return FindSortedU16(m_Active, id) >= 0;
}

void CBehavior::RethinkActor(uint16_t id)
{
    const uint32_t actor = GetActor(id);
    if (!IsInstanceHandle(actor))
        return;
    // The actor may have died since its handle was stored, so both the entity and the row are
    // tested before the think. Think may end this very behaviour; a caller must not count on the
    // id afterwards.
    CEntity* entity = ResolveInstanceEntity(actor);
    if (entity == nullptr || !entity->IsInstanceLive(HandleInstanceId(actor)))
        return;
    if (CComponentActor* component = FindActor(entity))
        component->Think(HandleInstanceId(actor));
}

// ---- CBehaviorService ---------------------------------------------------------------------------

namespace
{
/// The service component of a kind on the entity of a handle; null when either is missing.
CComponentService* FindServiceComponent(uint32_t handle, uint32_t kind)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr ? dynamic_cast<CComponentService*>(entity->GetComponentOfKind(kind)) : nullptr;
}

} // namespace

CBehaviorService::CBehaviorService(const char16_t* name, uint32_t defaultCountLimit)
    : CBehavior(name, defaultCountLimit), m_Services(this)
{
}

void CBehaviorService::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The service arrays are handled before the base's data in both reading and writing. Moving
    // the base call up on one side would shift everything behind it in the stream.
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Services.OnEvent(code, payload);
        m_Released.resize(limit, 0);
        break;
    case kGameMessageClear:
        m_Services.OnEvent(code, payload);
        m_Released.clear();
        break;
    case kGameMessageRead:
        // A save from before this entity's record: the pool's handling starts it afresh (1).
        if (CStreamReader* reader = GameMessageReader(code, payload);
            reader != nullptr && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get())
        {
            m_Services.OnEvent(code, payload);
            m_Released.clear();
            if (!ReadCompressedVector8(*reader, m_Released, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved services are damaged; no instance holds one",
                         GetPathText().c_str());
                // Links and flags are reset together, since a flag is only meaningful beside the
                // link it describes; the resize below then refills the flags with 0.
                m_Services.Values().assign(limit, kNoInstanceHandle);
                m_Released.clear();
                ReportSavedGameReadFailure();
            }
            m_Released.resize(limit, 0);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            m_Services.OnEvent(code, payload);
            WriteCompressedVector8(*writer, m_Released);
        }
        break;
    default:
        break;
    }
    CBehavior::OnEvent(code, payload, argument);
}

bool CBehaviorService::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated && id < m_Released.size())
        m_Released[id] = 0;
    else if (code == kInstanceMessageDestroyed)
    {
        // The place is given up the way SetService gives it up, so that its occupant count and
        // vacancy do not keep a dead behaviour.
        const CHandle keep(GetHandle());
        // Must come before the links' own handling, while the held handle is still stored and the
        // service can be told.
        SetService(id, kNoInstanceHandle);
        if (!keep.IsAlive())
            return true;
    }
    m_Services.OnInstanceMessage(id, code, argument);
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

BehaviorStatus CBehaviorService::Start(CEntity& actor, uint16_t actorRow, uint32_t target)
{
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return kBehaviorStatusNotPossible;
    // The target is the key, so asking again for the same target finds the running instance, while
    // another target asks for a different one.
    const uint64_t key = ServiceRequestKey(target);
    const CHandle keep(GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(actorRow, *this, key);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    // The answer is not used: an instance that got no service is run as well, and its Update has
    // to ask what it holds.
    SetService(id, target);
    return component->RunBehavior(actorRow, *this, id, key);
}

uint32_t CBehaviorService::GetService(uint16_t id)
{
    // More than a getter: a service found unusable is given up here, which lowers its occupant
    // count and sets the released flag. With kind 0, or when the component is missing, the stored
    // handle is returned untested.
    const uint32_t held = m_Services.Get(id);
    if (held == kNoInstanceHandle)
        return held;
    if (const uint32_t kind = GetServiceKind(); kind != 0)
        if (CComponentService* service = FindServiceComponent(held, kind);
            service != nullptr && !service->IsUsable(HandleInstanceId(held)))
        {
            SetService(id, kNoInstanceHandle);
            return kNoInstanceHandle;
        }
    return held;
}

uint32_t CBehaviorService::SetService(uint16_t id, uint32_t handle)
{
    if (id >= m_Released.size() || id >= m_Services.Values().size())
        return kNoInstanceHandle;
    const uint32_t held = m_Services.Get(id);
    // Setting the service already held changes nothing; otherwise the same occupant would be
    // released and counted anew at each request.
    if (handle == held)
        return held;
    // The flag ends as 1 only when a held service is given up for none. Moving from one service to
    // another leaves 0, and so does taking a first one.
    m_Released[id] = 0;
    const uint32_t kind = GetServiceKind();
    if (held != kNoInstanceHandle)
    {
        const uint16_t heldId = HandleInstanceId(held);
        // The old place is released before the new service is asked, so a refusal below leaves the
        // instance with no service rather than with its old one.
        if (CComponentService* service = kind != 0 ? FindServiceComponent(held, kind) : nullptr)
            service->ReleaseOccupant(heldId);
        CEntity::ClearLinkField(this, id, m_Services.Values()[id]);
        if (handle == kNoInstanceHandle)
            m_Released[id] = 1;
    }
    if (handle == kNoInstanceHandle)
        return kNoInstanceHandle;
    if (kind != 0)
    {
        CComponentService* service = FindServiceComponent(handle, kind);
        // The handle comes back although nothing was stored, so a caller cannot take the answer as
        // proof of a link; GetStoredService tells.
        if (service == nullptr)
            return handle;
        const uint16_t targetId = HandleInstanceId(handle);
        if (!service->Accept(targetId, GetInstanceHandle(id)))
            return kNoInstanceHandle;
        // Counted only after acceptance, and paired with the ReleaseOccupant above; the link
        // stored next is what later leads to that release.
        service->AddOccupant(targetId);
    }
    m_Services.Values()[id] = CEntity::AddBackLink(this, id, handle);
    return handle;
}
