/*
 * Plays an entity's effects by taking clones from a clone pool, tagging each with its instance's
 * handle, placing it at the instance and enabling it. Clones that end by time or with their sound,
 * and those of walkers, are listed per row, and such a row joins a sorted running list. The step
 * message walks that list, moves the clones on and disables those whose time is up. The "Enabled"
 * effect is also held by its own handle, which the disabled, low constitution and hidden messages
 * let go. The create or read message must size the rows before anything can play.
 */
#include "game/sim/present/ComponentEffect.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/time/Timer.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/sound/Sound.h"
#include "engine/sound/TxSound.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityBase.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/MapView.h"

#include <algorithm>
#include <cfloat>

namespace
{
// Lets GetRunningClones return a reference even for a row outside the array; being static, the
// empty list outlives the call.
const std::vector<CComponentEffect::SRunningClone>& NoRunningClones()
{
    static const std::vector<CComponentEffect::SRunningClone> s_None;
    return s_None;
}

/// The F32 property of a node by name, or null.
CPropertyF32* EffectF32Property(CNode* node, const char16_t* name)
{
    // A property of another type fails the cast and counts as missing, so callers need to test for
    // null only.
    return node != nullptr ? dynamic_cast<CPropertyF32*>(node->FindProperty(CName(name)).As<CProperty>()) : nullptr;
}

// Takes a null node, so lookups can be chained without a test between them, as ReadEffectSetting
// does with settings that may not exist.
CNode* EffectChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The same for the children the step reads every time, with their names made once.
CNode* EffectChild(CNode* node, const CName& name)
{
    return node != nullptr ? node->FindChild(name).As<CNode>() : nullptr;
}

/// How many rows ahead of the step each stage of fetching runs.
constexpr size_t kEffectFetchList = 36;
// The distances shrink because each stage reads what the one before requested: a row's clone list
// is asked for 36 rows ahead, its first handle block 24 ahead and its node 12 ahead, which leaves
// twelve rows of work for each fetch to arrive.
constexpr size_t kEffectFetchBlock = 24;
constexpr size_t kEffectFetchNode = 12;

const CName& EffectTimeName()
{
    static const CName s_Name(u"Time");
    return s_Name;
}

const CName& EffectSoundName()
{
    static const CName s_Name(u"Sound");
    return s_Name;
}

const CName& EffectInstanceName()
{
    static const CName s_Name(u"Instance");
    return s_Name;
}

/// The value of a settings child ("Distance", "Duration"); false when there is none.
bool ReadEffectSetting(CNode* settings, const char16_t* name, float& value)
{
    // Missing settings, a missing child and a child without an F32 "Value" all end up null here.
    // The output is then left untouched, so callers preset their default: 0 for the distance,
    // FLT_MAX for the duration.
    CPropertyF32* property = EffectF32Property(EffectChild(settings, name), u"Value");
    if (property == nullptr)
        return false;
    value = property->Get();
    return true;
}

/// The length of a "Time" node: a timer's "Duration", else its "Length"; FLT_MAX without either.
float EffectTimeLength(CNode* time)
{
    if (auto* timer = dynamic_cast<CTimer*>(time))
        return timer->GetDuration();
    if (CPropertyF32* length = EffectF32Property(time, u"Length"))
        return length->Get();
    // FLT_MAX stands for "no end" throughout: PlayEffectDefinition may still take the sound's
    // duration instead, and UpdateRow does not count it down.
    return FLT_MAX;
}

/// Starts a "Time" node at 0.
void ResetEffectTime(CNode* time)
{
    if (CPropertyF32* value = EffectF32Property(time, u"Value"))
        value->Set(0.0f);
}

/// Moves a "Time" node on by dt: a timer's 0 to 1 position by dt over its duration, any other
/// "Value" by dt.
void AdvanceEffectTime(CNode* time, float dt)
{
    CPropertyF32* value = EffectF32Property(time, u"Value");
    if (value == nullptr)
        return;
    if (auto* timer = dynamic_cast<CTimer*>(time))
    {
        const float duration = timer->GetDuration();
        // With a duration of 4, a timer at 0.5 moves to 0.75 for a dt of 1, while a dt of 3 would
        // give 1.25 and is held at 1. A duration of 0 goes straight to 1, which avoids the
        // division.
        value->Set(duration > 0.0f ? std::min(1.0f, value->Get() + dt / duration) : 1.0f);
        return;
    }
    value->Set(value->Get() + dt);
}

/// The sound group effects play in on the map of that kind, looked up once (again when the data
/// it was found in went away).
CNode* EffectSoundSet(bool local)
{
    static CHandle s_Local, s_Region;
    // Each kind of map keeps its own handle, so alternating between them does not repeat the
    // search. A handle that is not alive is looked up again at the next call, and callers must
    // expect null.
    CHandle& kept = local ? s_Local : s_Region;
    if (!kept.IsAlive())
        kept = FindNodeFrom(CName(local ? u"/Tarvion/Sound/Play/Local/Effect" : u"/Tarvion/Sound/Play/Region/Effect"),
                            true, GetRootNode());
    return kept.As<CNode>();
}
} // namespace

CComponentEffect::CComponentEffect() : CComponent(u"Component:Effect", kComponentKindEffect) {}

CComponentEffect::~CComponentEffect()
{
    // The listed clones come from a pool, not from this component, so they are disabled here
    // instead of being left running with nothing to count their time down.
    for (std::vector<SRunningClone>& clones : m_Clones)
        for (SRunningClone& clone : clones)
            DisableEffectNode(clone.node);
}

void CComponentEffect::SetOwner(CNode* node)
{
    // A node that is no entity casts to null, and the holder of the "Enabled" effects is then
    // without an owner too.
    m_Enabled.SetOwner(dynamic_cast<CEntity*>(node));
    CComponent::SetOwner(node);
}

void CComponentEffect::SizeRows()
{
    // One list per possible instance lets a row id index m_Clones directly. The clear is needed
    // because resize alone would keep the entries of the rows that stay. Without an owner there
    // are no rows, and the range checks refuse every id.
    CEntity* owner = GetOwnerEntity();
    m_Clones.clear();
    m_Clones.resize(owner != nullptr ? owner->GetCountLimit() : 0);
}

void CComponentEffect::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
        m_Cursor = -1;
        m_Running.clear();
        m_Enabled.OnEvent(code);
        SizeRows();
        break;
    // ReadRecord can run before SizeRows because it takes its row limit from the entity and not
    // from m_Clones. The rows are sized even when the record could not be read.
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            ReadRecord(*reader);
        // Clones are not saved: every row starts with nothing playing.
        m_Enabled.OnEvent(code);
        SizeRows();
        break;
    case kGameMessageClear:
        // The nodes are disabled while the lists still hold their handles; emptying m_Clones first
        // would lose track of them.
        for (std::vector<SRunningClone>& clones : m_Clones)
            for (SRunningClone& clone : clones)
                DisableEffectNode(clone.node);
        m_Running.clear();
        m_Cursor = -1;
        m_Enabled.OnEvent(code);
        m_Clones.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageStep:
        // Kept in a member because UpdateRow reads it as dt, also when UpdateInstance calls it
        // outside a step.
        if (const float* minutes = GameMessageMinutes(code, payload))
            m_StepLength = *minutes;
        StepRunning();
        break;
    default:
        break;
    }
}

bool CComponentEffect::ReadRecord(CStreamReader& reader)
{
    // Read only to move the stream past it, since WriteRecord puts the cursor before the rows.
    // Both values go into locals first, so a failed read leaves m_Running as it was.
    int32_t cursor = -1;
    if (!ReadStreamBytes(reader, &cursor, sizeof(cursor)))
        return FailStreamForm(u"effect step cursor");
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    std::vector<uint16_t> running;
    if (!ReadVector16(reader, running, std::max<uint32_t>(limit, 1)))
        return false;
    // A damaged list must still be sorted, unique and within the rows, or the step would walk
    // rows that do not exist.
    std::sort(running.begin(), running.end());
    // The order matters: unique drops neighbours only, so the sort must come before it. With a
    // limit of 8, {3, 1, 3, 9} becomes {1, 3, 3, 9}, then {1, 3, 9}, and finally {1, 3}. A limit
    // of 0 removes every row.
    running.erase(std::unique(running.begin(), running.end()), running.end());
    running.erase(std::remove_if(running.begin(), running.end(), [limit](uint16_t row) { return row >= limit; }),
                  running.end());
    m_Running = std::move(running);
    // A save is written between steps; a cursor from inside one means nothing after a load.
    m_Cursor = -1;
    return true;
}

bool CComponentEffect::WriteRecord(CStreamWriter& writer) const
{
    // The order and sizes here must match ReadRecord, or the rows would be read from the wrong
    // place.
    const int32_t cursor = m_Cursor;
    return WriteStreamBytes(writer, &cursor, sizeof(cursor)) && WriteVector16(writer, m_Running);
}

bool CComponentEffect::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    switch (code)
    {
    // The three messages can arrive in any order. Each one tests all conditions again, so the
    // effect starts with whichever message finds the last of them met.
    case kInstanceMessageEnabled:
    case kInstanceMessageConstitutionFull:
    case kInstanceMessageVisible:
        ShowEnabledEffect(id);
        break;
    // Any one of these is enough to let go of the "Enabled" effect. Other effects of the row keep
    // running; of the instance messages handled here, only the destroyed one stops them as well.
    case kInstanceMessageDisabled:
    case kInstanceMessageConstitutionLow:
    case kInstanceMessageHidden:
        if (id < m_Enabled.Size())
            m_Enabled.Release(id);
        break;
    case kInstanceMessageDestroyed:
        StopEffects(id);
        break;
    default:
        break;
    }
    return true;
}

void CComponentEffect::ShowEnabledEffect(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    // An effect that is still alive is kept, so repeated messages do not start it anew. The tests
    // below block only when the entity has the component in question: without a constitution, for
    // example, an instance counts as ready.
    if (owner == nullptr || row >= m_Enabled.Size() || m_Enabled.Get(row).IsAlive())
        return;
    if (auto* constitution = FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution);
        constitution != nullptr && !constitution->IsReady(row))
        return;
    if (const auto* disabled = dynamic_cast<const CComponentDisabled*>(owner->GetComponentOfKind(kComponentKindDisabled));
        disabled != nullptr && disabled->IsDisabled(row))
        return;
    if (auto* look = dynamic_cast<CComponent3D*>(owner->GetComponent(kVisualCategory)); look != nullptr && !look->HasVisual(row))
        return;
    // The true argument leaves out the "Duration" setting and the sound's length, but a "Time"
    // child of the clone can still set an end. When nothing could be played the stored handle is
    // not alive, so the next message tries again.
    m_Enabled.Set(row, PlayEffect(row, CName(u"Enabled"), true, kSelectionRandom));
}

// Finds the row's "Effect" definition of that name and hands it on. The null handle means that
// nothing plays: the instance is not live, there is no such definition, or PlayEffectDefinition
// refused it.
CHandle CComponentEffect::PlayEffect(uint16_t row, const CName& name, bool noDuration, float selector)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(row))
        return CHandle();
    CNode* definition = owner->FindDefinition(row, CName(u"Effect"), name, GetNullHandle(), selector);
    if (definition == nullptr)
        return CHandle();
    return PlayEffectDefinition(row, definition, noDuration, selector);
}

// Everything that can refuse the effect is tested before a clone is taken from the pool, and the
// clone is enabled last, once its place, time and sound are set.
CHandle CComponentEffect::PlayEffectDefinition(uint16_t row, CNode* definition, bool noDuration, float selector)
{
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = CComponentLocation::Of(owner);
    if (owner == nullptr || definition == nullptr || location == nullptr || row >= m_Clones.size() ||
        !owner->IsInstanceLive(row) || !location->IsPlaced(row))
        return CHandle();

    // The definition's own "Pool" child goes first; the search from the entity is the fallback.
    // Without a clone group there is nothing to take a clone from, so nothing plays.
    CNode* poolNode = EffectChild(definition, u"Pool");
    if (poolNode == nullptr)
        poolNode = owner->FindDefinitionUp(row, owner, CName(u"Effect"), CName(u"Pool"), FindNodeType(CName(u"Group:Clone")),
                                           selector);
    auto* pool = dynamic_cast<CGroupClone*>(poolNode);
    if (pool == nullptr)
        return CHandle();
    // Settings are optional: if neither lookup finds them, there is no distance limit and no set
    // duration.
    CNode* settings = EffectChild(definition, u"Property");
    if (settings == nullptr)
        settings = owner->FindDefinitionUp(row, owner, CName(u"Effect"), CName(u"Property"), GetNullHandle(), selector);

    const PlacementRecord& place = location->GetPosition(row);
    float distance = 0.0f;
    if (ReadEffectSetting(settings, u"Distance", distance))
    {
        CHandle kept;
        auto* camera = dynamic_cast<CTx*>(MapViewCamera(location->GetMap(), kept));
        if (camera != nullptr)
        {
            // The camera's world position is turned into a map position so that both ends of the
            // distance are in the same coordinates.
            const PlacementRecord eye =
                MapWorldToPosition(location->GetMap(), camera->PositionGlobalProperty().Get(), F32X4{0, 0, 0, 1});
            const float dx = eye.x - place.x, dy = eye.y - place.y;
            // A place on the ground (FLT_MAX) counts at the ground's height.
            const float height = place.height == FLT_MAX ? MapGroundHeight(location->GetMap(), place.x, place.y)
                                                         : place.height;
            // Squares are compared to save the root. For a distance of 10, offsets of 6, 8 and 1
            // give 101, which is over 100, so nothing plays; 6, 8 and 0 give exactly 100 and the
            // effect plays. Without the setting or a camera there is no limit.
            const float dz = eye.height - height;
            if (dx * dx + dy * dy + dz * dz > distance * distance)
                return CHandle();
        }
    }

    // UpdateRow compares this tag with the instance's current handle to see whether the clone is
    // still its own, so both places must cast the handle in the same way.
    const uint32_t handle = owner->GetInstanceHandle(row);
    CHandle cloneHandle = pool->AcquireByTag(static_cast<int32_t>(handle));
    CNode* clone = cloneHandle.As<CNode>();
    if (clone == nullptr)
        return CHandle();
    const bool walker = location->GetOccupancyLayer() == int32_t(kOccupancyWalkers);

    if (auto* tx = dynamic_cast<CTx*>(clone))
        tx->TxLocalProperty().Set(GetInstanceTransform(row));

    // The end is taken from the first source that has one: the "Duration" setting, the clone's
    // "Time" child, then the sound. With no setting, a "Time" length of 2 and a sound of 5, it is
    // 2. noDuration skips the setting and the sound, but not "Time".
    float remaining = FLT_MAX;
    if (!noDuration)
        ReadEffectSetting(settings, u"Duration", remaining);

    // A pooled clone may have played before, so its time has to start over.
    if (CNode* time = EffectChild(clone, u"Time"))
    {
        ResetEffectTime(time);
        if (remaining == FLT_MAX)
            remaining = EffectTimeLength(time);
    }

    // Such a clone has no known end, yet it must be listed so that the step notices when it has
    // been disabled and drops its entry.
    bool endsWithSound = false;
    if (auto* emitter = dynamic_cast<CTxSound*>(EffectChild(clone, u"Sound")))
    {
        // Disabled while its sound and group are changed, and enabled again only if a sound was
        // found. For a listed clone, UpdateRow repeats the search at each step as long as the
        // emitter is disabled.
        emitter->SetState(kStateDisabled);
        CSound* sound = FindEffectSound(row, definition, *emitter, selector);
        if (sound != nullptr)
        {
            // The group follows the kind of map the instance is on now. Targets are set only when
            // they differ, so a replay does not set the same link again.
            if (CNode* set = EffectSoundSet(location->GetKind() == kLocationKindLocal))
                if (sound->SetProperty().GetTargetNode() != set->GetHandle())
                    sound->SetProperty().SetTargetNode(set->GetHandle());
            // A sound that lives in the clone's own timeline must not disable the clone with it.
            if (sound->GetParent() == EffectChild(clone, u"Time") && sound->GetMode() != kSoundModeOnceEnable)
                sound->ModeProperty().SetIndex(kSoundModeOnceEnable);
            if (remaining == FLT_MAX && !noDuration)
                remaining = sound->DurationProperty().Get();
            if (emitter->SoundProperty().GetTargetNode() != sound->GetHandle())
                emitter->SoundProperty().SetTargetNode(sound->GetHandle());
            endsWithSound = noDuration && sound->GetMode() == kSoundModeOnceDisable;
            emitter->SetState(kStateEnabled);
        }
    }

    // A walker's clone is listed even without an end, because each step has to move it along with
    // the instance. Any other endless clone gets no entry, so a caller that wants to end it must
    // keep the returned handle.
    if (remaining != FLT_MAX || endsWithSound || walker)
    {
        std::vector<SRunningClone>& clones = m_Clones[row];
        // Played again on the same instance, the pool hands the same clone back: one entry.
        auto same = std::find_if(clones.begin(), clones.end(),
                                 [&](const SRunningClone& entry) { return entry.node == cloneHandle; });
        if (same == clones.end())
            clones.push_back(SRunningClone{cloneHandle, definition->GetHandle(), remaining});
        else
            *same = SRunningClone{cloneHandle, definition->GetHandle(), remaining};
        // Does nothing for a row already listed. A row newly added during a step is not in that
        // step's copy and gets its first update in the next one.
        AddRunning(row);
    }
    clone->SetState(kStateEnabled);
    return cloneHandle;
}

// The instance's own transform node is preferred, so the effect sits where the instance is drawn.
// Otherwise the matrix is built from the location, or stays the identity without one. The owner is
// used untested, as both callers here have checked it.
F32X4X4 CComponentEffect::GetInstanceTransform(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    if (auto* visual = dynamic_cast<CComponent3DTx*>(owner->GetComponentOfKind(kComponentKind3DTx)))
        if (CTxInstance* node = visual->GetInstanceNode(row))
            return node->TxLocalProperty().Get();
    F32X4X4 matrix = IdentityMatrix4x4();
    if (CComponentLocation* location = CComponentLocation::Of(owner))
        BuildYawScaleMatrix(location->GetMap(), matrix, location->GetPosition(row));
    return matrix;
}

// Looks upwards from the definition for a sound file and falls back on the emitter's own sound,
// which can be null. The choice is made with kSelectionRandom whatever selector the effect was
// played with, so replays may sound different.
CSound* CComponentEffect::FindEffectSound(uint16_t row, CNode* definition, CTxSound& emitter, float)
{
    CEntity* owner = GetOwnerEntity();
    CNode* found = owner->FindDefinitionUp(row, definition, CName(u"Sound"), CName(), FindNodeType(CName(u"Sound:File")),
                                           kSelectionRandom);
    if (auto* sound = dynamic_cast<CSound*>(found))
        return sound;
    return emitter.GetSound();
}

// Gathers what is the same for all rows, so that the component lookups and casts are done once per
// step and not per row. Callers must test the owner before UpdateRow, which uses it untested.
CComponentEffect::SStepContext CComponentEffect::MakeStepContext()
{
    SStepContext context;
    context.owner = GetOwnerEntity();
    if (context.owner == nullptr)
        return context;
    CComponentLocation* location = CComponentLocation::Of(context.owner);
    context.walker = location != nullptr && location->GetOccupancyLayer() == int32_t(kOccupancyWalkers);
    context.visual = dynamic_cast<CComponent3DTx*>(context.owner->GetComponentOfKind(kComponentKind3DTx));
    return context;
}

// Updates a single row by the length of the last step message; each call moves the row's times on
// by that much again.
void CComponentEffect::UpdateInstance(uint16_t row)
{
    const SStepContext context = MakeStepContext();
    if (context.owner != nullptr)
        UpdateRow(row, context);
}

void CComponentEffect::UpdateRow(uint16_t row, const SStepContext& context)
{
    CEntity* owner = context.owner;
    if (row >= m_Clones.size() || m_Clones[row].empty())
        return;
    // Filled and used for walkers only; other clones keep the place they got when they were
    // played.
    F32X4X4 transform{};
    if (context.walker)
        transform = GetInstanceTransform(row);
    CTxInstance* pose = context.visual != nullptr ? context.visual->GetInstanceNode(row) : nullptr;
    const int32_t tag = static_cast<int32_t>(owner->GetInstanceHandle(row));
    const float dt = m_StepLength;

    std::vector<SRunningClone>& clones = m_Clones[row];
    // The index moves on only past an entry that stays. When entry 0 of three is erased, the old
    // entry 1 slides into its place and is handled next; counting up there would skip it.
    for (size_t at = 0; at < clones.size();)
    {
        SRunningClone& entry = clones[at];
        CNode* clone = entry.node.As<CNode>();
        // A clone can be alive and enabled and yet carry another instance's tag. Its entry is only
        // erased: disabling the node as well would end that other instance's effect.
        if (clone == nullptr || clone->GetStateIndex() == kStateDisabled || clone->GetTag() != tag)
        {
            // Let go by its holder or taken for another instance: no longer ours to look after.
            clones.erase(clones.begin() + static_cast<ptrdiff_t>(at));
            continue;
        }
        if (context.walker)
            if (auto* tx = dynamic_cast<CTx*>(clone))
                tx->TxLocalProperty().Set(transform);
        // Most clones are a bare transform: their children need no looking up by name.
        if (clone->GetChildCount() != 0)
        {
            if (pose != nullptr)
                if (auto* instance = dynamic_cast<CTxInstance*>(EffectChild(clone, EffectInstanceName())))
                {
                    // Copying these fields at each step makes the clone's "Instance" child follow
                    // the pose of the instance itself.
                    instance->animation = pose->animation;
                    instance->cursor = pose->cursor;
                    instance->weight = pose->weight;
                    instance->type = pose->type;
                }
            if (CNode* time = EffectChild(clone, EffectTimeName()))
                AdvanceEffectTime(time, dt);
            // An emitter found disabled gets a newly chosen sound and is started again; this
            // search is what the entry keeps its definition for. If no sound is found, the next
            // step tries again.
            if (auto* emitter = dynamic_cast<CTxSound*>(EffectChild(clone, EffectSoundName()));
                emitter != nullptr && emitter->GetStateIndex() == kStateDisabled)
                if (CSound* sound = FindEffectSound(row, entry.definition.As<CNode>(), *emitter, kSelectionRandom))
                {
                    if (emitter->SoundProperty().GetTargetNode() != sound->GetHandle())
                        emitter->SoundProperty().SetTargetNode(sound->GetHandle());
                    emitter->SetState(kStateEnabled);
                }
        }
        if (entry.remaining != FLT_MAX)
        {
            // With 0.5 left and steps of 0.2, 0.3 and then 0.1 remain, and the third step ends the
            // clone. Time equal to dt ends now, and a duration of 0 ends at the first step.
            if (entry.remaining > dt)
                entry.remaining -= dt;
            else
            {
                entry.remaining = 0.0f;
                // The handle is copied because erasing destroys the entry. The entry goes before
                // the node is disabled, so handlers run by that find a list without it.
                const CHandle ended = entry.node;
                clones.erase(clones.begin() + static_cast<ptrdiff_t>(at));
                DisableEffectNode(ended);
                continue;
            }
        }
        ++at;
    }
    if (clones.empty())
        RemoveRunning(row);
}

void CComponentEffect::StepRunning()
{
    // The walk uses a copy because updating a row can add rows to m_Running or remove them. A
    // non-null m_StepCopy marks a step in progress and, together with m_Cursor, lets RemoveRunning
    // strike out rows still to come.
    if (m_Running.empty() || m_StepCopy != nullptr)
        return;
    const SStepContext context = MakeStepContext();
    // The copy keeps its buffer between steps; a step inside a step is refused above.
    m_StepBuffer.assign(m_Running.begin(), m_Running.end());
    std::vector<uint16_t>& copy = m_StepBuffer;
    m_StepCopy = &copy;
    // The size is read anew at each turn, since RemoveRunning can shorten the copy during the
    // walk.
    for (size_t at = 0; at < copy.size(); ++at)
    {
        m_Cursor = static_cast<int32_t>(at);
        // The rows ahead are fetched in stages, each from what the stage before brought in: the
        // clone list, the first clone's handle block, its node. Reading only, so what the rows
        // ahead become in the meantime does not matter.
        if (at + kEffectFetchList < copy.size() && copy[at + kEffectFetchList] < m_Clones.size())
            __builtin_prefetch(m_Clones[copy[at + kEffectFetchList]].data());
        if (at + kEffectFetchBlock < copy.size() && copy[at + kEffectFetchBlock] < m_Clones.size())
            if (const std::vector<SRunningClone>& ahead = m_Clones[copy[at + kEffectFetchBlock]]; !ahead.empty())
                __builtin_prefetch(ahead.front().node.Block());
        if (at + kEffectFetchNode < copy.size() && copy[at + kEffectFetchNode] < m_Clones.size())
            if (const std::vector<SRunningClone>& ahead = m_Clones[copy[at + kEffectFetchNode]]; !ahead.empty())
                if (CNode* node = ahead.front().node.As<CNode>())
                {
                    // The step reads the clone's state (flags and index) and its first lines.
                    node->StateProperty().PrefetchFlags();
                    __builtin_prefetch(&node->StateProperty().GetStoredIndex());
                    node->PrefetchFirstLine();
                }
        const uint16_t row = copy[at];
        // Rows read from a save have no clones (clones are not saved): they leave at once.
        if (row >= m_Clones.size() || m_Clones[row].empty() || context.owner == nullptr)
            RemoveRunning(row);
        else
            UpdateRow(row, context);
    }
    // Both must be reset: a copy pointer left set would make StepRunning refuse every later step.
    m_Cursor = -1;
    m_StepCopy = nullptr;
}

void CComponentEffect::DisableEffectNode(const CHandle& handle)
{
    // Dead handles and nodes already disabled are passed over, so callers can hand in entries
    // whose clone was let go in the meantime.
    CNode* node = handle.As<CNode>();
    if (handle.IsAlive() && node != nullptr && node->GetStateIndex() != kStateDisabled)
        node->SetState(kStateDisabled);
}

void CComponentEffect::StopEffects(uint16_t row)
{
    RemoveRunning(row);
    if (row < m_Enabled.Size())
        m_Enabled.Release(row);
    if (row < m_Clones.size())
    {
        // Disabling may run handlers that play effects again: the list is taken out first.
        std::vector<SRunningClone> clones = std::move(m_Clones[row]);
        // A moved-from vector has no guaranteed content, so the clear makes sure it is empty.
        // Effects played by handlers then land in this list, and the loop over the local one does
        // not touch them.
        m_Clones[row].clear();
        for (const SRunningClone& clone : clones)
            DisableEffectNode(clone.node);
    }
}

const std::vector<CComponentEffect::SRunningClone>& CComponentEffect::GetRunningClones(uint16_t row) const
{
    // The reference is to the live list: a caller that plays or stops effects while going through
    // it must copy it first.
    return row < m_Clones.size() ? m_Clones[row] : NoRunningClones();
}

void CComponentEffect::AddRunning(uint16_t row)
{
    // m_Running stays sorted and free of duplicates; the binary searches in RemoveRunning depend
    // on that.
    InsertSortedU16Unique(m_Running, row);
}

void CComponentEffect::RemoveRunning(uint16_t row)
{
    const auto at = std::lower_bound(m_Running.begin(), m_Running.end(), row);
    if (at != m_Running.end() && *at == row)
        m_Running.erase(at);
    // The step's copy loses the row only when it still lies ahead of the cursor.
    if (m_StepCopy != nullptr)
    {
        // Erasing a row at or before the cursor would shift the rest and make the walk skip one.
        // With the copy {2, 5, 7, 9} and the cursor at 1, removing 9 leaves {2, 5, 7}, while
        // removing 5, the current row, leaves the copy alone. At the last row the range is empty.
        const auto next = m_StepCopy->begin() + (m_Cursor + 1);
        const auto found = std::lower_bound(next, m_StepCopy->end(), row);
        if (found != m_StepCopy->end() && *found == row)
            m_StepCopy->erase(found);
    }
}

// Null when the entity has no component of this kind.
CComponentEffect* GetEntityEffect(CEntityBase& entity)
{
    return dynamic_cast<CComponentEffect*>(entity.GetComponentOfKind(kComponentKindEffect));
}
