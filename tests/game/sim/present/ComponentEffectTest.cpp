// `Component:Effect`: effects played from their definition's clone pool on placed instances (one
// clone per instance tag), their duration from the settings, the "Time" node or the sound, the
// running list that only rows needing per-step work join, the walker's clone following it, the
// camera distance cut, the "Enabled" effect and the saved record.
#include "game/sim/present/ComponentEffect.h"
#include "tests/game/sim/behavior/RouteTestSupport.h"
#include "tests/support/EntityRecord.h"

#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/time/Timer.h"
#include "engine/render/scene/Camera.h"
#include "engine/sound/SetSound.h"
#include "engine/sound/Sound.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/sound/TxSound.h"
#include "game/entity/Definition.h"
#include "game/sim/present/MapView.h"
#include "game/entity/StreamForms.h"

namespace
{
/// A "Time" node that runs a test's hook whenever the step moves it on.
class CHookTime final : public CValueNode<CPropertyF32>
{
public:
    explicit CHookTime(const char16_t* name) : CValueNode<CPropertyF32>(name, -FLT_MAX, FLT_MAX, 0.0f, kValueFlags) {}
    void OnPropertyChanged(CProperty* property) override
    {
        // The base takes the change first, so the hook runs once the node has handled it. It runs
        // inside the notification, which lets a test act in the middle of the component's step.
        CValueNode<CPropertyF32>::OnPropertyChanged(property);
        if (hook)
            hook();
    }
    // Empty unless a test sets it. A hook that captures a test's locals by reference has to be
    // cleared before they go out of scope, because the node stays in the tree after the test body
    // ends.
    std::function<void()> hook;
};

// Holds one effect component on huts, which stand still, and one on people, who walk. The tests
// drive both by hand, passing events and instance messages straight to them.
class ComponentEffectTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        // Registration is skipped when the type is already known. The three sound types are
        // registered together, so finding the first one answers for all of them.
        if (!FindNodeType(CName(u"Tx:Sound")).IsAlive())
        {
            RegisterNodeType(u"Tx:Sound", u"", CreateTxSoundNode, true);
            RegisterNodeType(u"Sound:File", u"", CreateSoundFileNode, true);
            RegisterNodeType(u"Set:Sound", u"", CreateSetSoundNode, true);
        }
        if (!FindNodeType(CName(u"Tx:Camera3")).IsAlive())
            RegisterNodeType(u"Tx:Camera3", u"", CreateTxCamera3, true);
        if (!FindNodeType(CName(u"Test:Time")).IsAlive())
            RegisterNodeType(u"Test:Time", u"", &CreateNewNode<CHookTime>, true);
        // The record test leans on the size of 8: its row 7 still fits this entity, while its row
        // 200 does not.
        m_Huts = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Hut/Entity", 8);
        // The owner is set before the create message, so the component already has its entity when
        // it handles that message.
        m_HutEffects.SetOwner(m_Huts);
        m_HutEffects.OnEvent(kGameMessageCreate, nullptr);
        m_PeopleEffects.SetOwner(m_People);
        m_PeopleEffects.OnEvent(kGameMessageCreate, nullptr);
    }
    void TearDown() override
    {
        // The components are members of the fixture and outlive the base's TearDown. They let go
        // of their entities before the base clears up, so neither is left pointing at a destroyed
        // one.
        m_HutEffects.SetOwner(nullptr);
        m_PeopleEffects.SetOwner(nullptr);
        MovementBehaviorTest::TearDown();
    }

    /// An effect definition at "Tarvion/Entity/<folder>/Effect/<name>" with a pool of `clones`
    /// free clones (each with a "Time" timer of the time length when above 0 and a "Sound"
    /// emitter), and "Property"/"Duration" when the duration is above 0.
    CNode* Definition(const std::u16string& folder, const std::u16string& name, float duration, float timeLength,
                      int clones = 2)
    {
        const std::u16string path = u"Tarvion/Entity/" + folder + u"/Effect/" + name;
        CNode* definition = MakeNode(u"Group", path);
        CNode* pool = MakeNode(u"Group:Clone", path + u"/Pool");
        for (int at = 0; at < clones; ++at)
        {
            // The clone's number is a single character, giving C0, C1 and so on up to C9, so
            // `clones` must not exceed 10.
            const std::u16string clone = path + u"/Pool/C" + char16_t(u'0' + at);
            // A disabled clone is a free one. Playing an effect enables the clone it takes, and
            // ending the effect disables it again.
            MakeNode(u"Tx", clone)->SetState(kStateDisabled);
            if (timeLength > 0.0f)
                dynamic_cast<CTimer*>(MakeNode(u"Timer:Once", clone + u"/Time"))->DurationProperty().Set(timeLength);
            MakeNode(u"Tx:Sound", clone + u"/Sound");
        }
        EXPECT_NE(dynamic_cast<CGroupClone*>(pool), nullptr);
        // A duration of 0 leaves the "Duration" node out altogether instead of storing a 0, so the
        // effect has to look to its "Time" node or its sound for a length.
        if (duration > 0.0f)
            dynamic_cast<CValueNode<CPropertyF32>*>(MakeNode(u"F32", path + u"/Property/Duration"))
                ->ValueProperty()
                .Set(duration);
        return definition;
    }
    // Gives both components the same step, as the event's payload, so effects playing on huts and
    // on people age together.
    void StepEffects(float minutes)
    {
        for (CComponentEffect* effects : {&m_HutEffects, &m_PeopleEffects})
            effects->OnEvent(kGameMessageStep, &minutes);
    }
    // Gives null when the handle leads to no node, which is how the tests recognise that a play
    // call showed nothing.
    static CNode* Node(const CHandle& handle) { return handle.As<CNode>(); }

    CRadiusEntity* m_Huts = nullptr;
    CComponentEffect m_HutEffects;
    CComponentEffect m_PeopleEffects;
};
} // namespace

// With no "Duration", no "Time" node and no sound in the definition, nothing limits the effect. A
// standing hut needs no repositioning either, so its row has no reason to be on the running list.
TEST_F(ComponentEffectTest, AnEndlessEffectOnABuildingShowsOnceAndIsNeverStepped)
{
    Definition(u"Hut", u"Smoke", 0.0f, 0.0f);
    const uint16_t hut = m_Huts->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t other = m_Huts->location.SpawnAt(14.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const CHandle smoke = m_HutEffects.PlayEffect(hut, CName(u"Smoke"), false, kSelectionRandom);
    ASSERT_NE(Node(smoke), nullptr);
    EXPECT_EQ(Node(smoke)->GetStateIndex(), kStateEnabled);
    // The tag ties the clone to its instance. The repeated play below finds the same clone again
    // because of it.
    EXPECT_EQ(Node(smoke)->GetTag(), int32_t(m_Huts->GetInstanceHandle(hut)));
    EXPECT_TRUE(m_HutEffects.GetRunningList().empty()) << "no duration, no ending sound, not a walker";
    // Placed on the hut: the clone's matrix carries the hut's world position.
    const F32X4X4 matrix = Node(smoke)->GetProperty(u"TxLocal").As<CPropertyF32X4X4>()->Get();
    // Element 12 of the matrix is the x of its translation. The comparison allows no tolerance, so
    // both sides must come from the same conversion of the same position.
    EXPECT_EQ(MapPositionToWorld(Map(), m_Huts->location.GetPosition(hut)).x, matrix.m[12]);

    // Played again for the same instance, the same clone; another instance takes the other one.
    EXPECT_EQ(m_HutEffects.PlayEffect(hut, CName(u"Smoke"), false, kSelectionRandom).Get(), smoke.Get());
    // The pool has two clones and the first hut keeps one enabled, so this play takes the last
    // free one.
    const CHandle second = m_HutEffects.PlayEffect(other, CName(u"Smoke"), false, kSelectionRandom);
    ASSERT_NE(Node(second), nullptr);
    EXPECT_NE(second.Get(), smoke.Get());
    // A step of 100 would use up either length the other tests give this entity's effects, so a
    // clone still enabled afterwards is not being counted down.
    StepEffects(100.0f);
    EXPECT_EQ(Node(smoke)->GetStateIndex(), kStateEnabled) << "lasts until its holder lets go";

    // No definition, or an instance that is gone: nothing plays.
    EXPECT_EQ(Node(m_HutEffects.PlayEffect(hut, CName(u"Missing"), false, kSelectionRandom)), nullptr);
    const uint16_t gone = m_Huts->location.SpawnAt(18.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    m_Huts->DestroyInstance(gone, nullptr, nullptr);
    EXPECT_EQ(Node(m_HutEffects.PlayEffect(gone, CName(u"Smoke"), false, kSelectionRandom)), nullptr);
}

// The lengths 2 and 3 differ so that each check shows which source was used: the settings' 2 wins
// when it may be used, and the "Time" length of 3 applies when the play call turns the settings'
// duration off.
TEST_F(ComponentEffectTest, DurationsComeFromTheSettingsElseTheTimeLengthAndEndTheClone)
{
    Definition(u"Hut", u"Glow", 2.0f, 3.0f);
    const uint16_t hut = m_Huts->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const CHandle glow = m_HutEffects.PlayEffect(hut, CName(u"Glow"), false, kSelectionRandom);
    ASSERT_NE(Node(glow), nullptr);
    ASSERT_EQ(m_HutEffects.GetRunningClones(hut).size(), 1u);
    EXPECT_EQ(m_HutEffects.GetRunningClones(hut)[0].remaining, 2.0f) << "the settings' Duration";
    EXPECT_EQ(m_HutEffects.GetRunningList(), std::vector<uint16_t>{hut});

    // The first step leaves 2.0 - 1.5 = 0.5 to run, so the clone stays enabled. The "Time" value
    // is a fraction of its own length, not of the duration: 1.5 / 3 = 0.5.
    StepEffects(1.5f);
    auto* time = dynamic_cast<CTimer*>(Node(Node(glow)->FindChild(CName(u"Time"))));
    ASSERT_NE(time, nullptr);
    EXPECT_FLOAT_EQ(time->ValueProperty().Get(), 0.5f) << "1.5 of a 3-long time";
    EXPECT_EQ(Node(glow)->GetStateIndex(), kStateEnabled);
    // The steps now add up to 3.0, beyond the 2.0 allowed. The same step that disables the clone
    // also clears the row's clones and takes the row off the list.
    StepEffects(1.5f);
    EXPECT_EQ(Node(glow)->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(m_HutEffects.GetRunningList().empty());
    EXPECT_TRUE(m_HutEffects.GetRunningClones(hut).empty());

    // Without its Duration, the Time length (3) still ends it.
    const CHandle again = m_HutEffects.PlayEffect(hut, CName(u"Glow"), true, kSelectionRandom);
    ASSERT_EQ(m_HutEffects.GetRunningClones(hut).size(), 1u);
    EXPECT_EQ(m_HutEffects.GetRunningClones(hut)[0].remaining, 3.0f);
    EXPECT_FLOAT_EQ(time->ValueProperty().Get(), 0.0f) << "the time starts over";
    // The first step leaves 3.0 - 2.0 = 1.0 and the clone plays on. The next brings it to exactly
    // 0, which already ends the effect; it need not fall below 0.
    StepEffects(2.0f);
    EXPECT_EQ(Node(again)->GetStateIndex(), kStateEnabled);
    StepEffects(1.0f);
    EXPECT_EQ(Node(again)->GetStateIndex(), kStateDisabled);

    // A clone let go by its holder leaves the row at the next step.
    const CHandle released = m_HutEffects.PlayEffect(hut, CName(u"Glow"), false, kSelectionRandom);
    // The call gets only the clone's handle and no component, so the row is still listed until a
    // step finds the clone disabled. The step of 0.1 is far below the duration of 2, so running
    // out cannot explain the empty list.
    CComponentEffect::DisableEffectNode(released);
    StepEffects(0.1f);
    EXPECT_TRUE(m_HutEffects.GetRunningList().empty());
}

// The definition has neither a "Duration" nor a "Time" node, which leaves the sound's length of 4
// as the only possible limit. The person is played with the no-duration flag and the hut without
// it, so one definition shows both outcomes.
TEST_F(ComponentEffectTest, TheSoundIsSetUpInTheEffectGroupAndAWalkersCloneFollowsIt)
{
    CNode* definition = Definition(u"People", u"Dust", 0.0f, 0.0f);
    // The group has to exist before the effect is played, because the play call is what links the
    // sound to it.
    CNode* group = MakeNode(u"Set:Sound", u"Tarvion/Sound/Play/Local/Effect");
    auto* sound = dynamic_cast<CSound*>(MakeNode(u"Sound:File", u"Tarvion/Entity/People/Effect/Dust/Sound"));
    ASSERT_NE(sound, nullptr);
    sound->DurationProperty().Set(4.0f);
    // Checks a premise before anything is played: the sound already has this mode by itself, not
    // through the play call.
    ASSERT_EQ(sound->GetMode(), uint32_t(kSoundModeOnceDisable));

    const uint16_t person = PersonAt(10.5f, 10.5f);
    const CHandle dust = m_PeopleEffects.PlayEffectDefinition(person, definition, true, kSelectionRandom);
    ASSERT_NE(Node(dust), nullptr);
    // The clone's "Sound" child is only an emitter. The sound itself sits under the definition,
    // and playing the effect points the emitter at it.
    auto* emitter = dynamic_cast<CTxSound*>(Node(Node(dust)->FindChild(CName(u"Sound"))));
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->GetSound(), sound);
    EXPECT_EQ(emitter->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(sound->SetProperty().GetTargetNode().Get(), group) << "a local map's effects play in the local group";
    // The no-duration flag leaves the sound's length unused; the walker keeps it on the list.
    ASSERT_EQ(m_PeopleEffects.GetRunningClones(person).size(), 1u);
    // FLT_MAX stands for no end, so the sound's 4.0 was not taken.
    EXPECT_EQ(m_PeopleEffects.GetRunningClones(person)[0].remaining, FLT_MAX);
    EXPECT_EQ(m_PeopleEffects.GetRunningList(), std::vector<uint16_t>{person});

    // The person moves: the clone moves with it at the next step.
    m_People->location.SetPosition(person, 20.5f, 12.5f, FLT_MAX, 0.0f);
    // Setting the position does not move the clone by itself; the step reads the person's place
    // again and rewrites the clone's matrix. The row must therefore be on the running list even
    // though nothing is counted down.
    StepEffects(0.1f);
    const F32X4X4 matrix = Node(dust)->GetProperty(u"TxLocal").As<CPropertyF32X4X4>()->Get();
    EXPECT_FLOAT_EQ(matrix.m[12], MapPositionToWorld(Map(), m_People->location.GetPosition(person)).x);

    // An ended sound is renewed at the next step.
    emitter->SetState(kStateDisabled);
    // The emitter was disabled by hand, as if its sound had run out. The effect has no end, so the
    // step switches the emitter on again and leaves the clone playing.
    StepEffects(0.1f);
    EXPECT_EQ(emitter->GetStateIndex(), kStateEnabled);

    // Played with its duration, the sound's length bounds a hut's effect.
    const uint16_t hut = m_Huts->location.SpawnAt(10.5f, 14.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    // The definition is passed as a node, so it need not lie in the hut's own folder. The person
    // still holds one clone of the pool, and the hut gets the other.
    ASSERT_NE(Node(m_HutEffects.PlayEffectDefinition(hut, definition, false, kSelectionRandom)), nullptr);
    ASSERT_EQ(m_HutEffects.GetRunningClones(hut).size(), 1u);
    EXPECT_EQ(m_HutEffects.GetRunningClones(hut)[0].remaining, 4.0f);

    // The person dies: its clones stop and it leaves the list.
    m_People->DestroyInstance(person, nullptr, nullptr);
    // No step runs between the death and these checks, so destroying the instance must itself stop
    // the clone and remove the row.
    EXPECT_EQ(Node(dust)->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(m_PeopleEffects.GetRunningList().empty());
}

// The definition is given a duration of 5 on purpose: the empty running list shows that this
// effect ignores it and lasts until the disabled message.
TEST_F(ComponentEffectTest, TheEnabledEffectShowsOnReadyInstancesAndEndsOnDisable)
{
    Definition(u"Hut", u"Enabled", 5.0f, 0.0f);
    const uint16_t hut = m_Huts->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    m_HutEffects.OnInstanceMessage(hut, kInstanceMessageEnabled, 0, {});
    const CHandle shown = m_HutEffects.GetEnabledEffect(hut);
    ASSERT_NE(Node(shown), nullptr);
    EXPECT_EQ(Node(shown)->GetStateIndex(), kStateEnabled);
    EXPECT_TRUE(m_HutEffects.GetRunningList().empty()) << "no duration: it stays until disabled";
    // A second message that could also show the effect must keep the clone already up. Taking
    // another would leave the first enabled with no handle to end it by.
    m_HutEffects.OnInstanceMessage(hut, kInstanceMessageVisible, 0, {});
    EXPECT_EQ(m_HutEffects.GetEnabledEffect(hut).Get(), shown.Get()) << "one at a time";
    m_HutEffects.OnInstanceMessage(hut, kInstanceMessageDisabled, 0, {});
    EXPECT_EQ(Node(shown)->GetStateIndex(), kStateDisabled);
    // Disabling the clone is not enough: the row's stored handle is emptied too, so it no longer
    // names a clone that the pool may hand to another instance.
    EXPECT_FALSE(m_HutEffects.GetEnabledEffect(hut).IsAlive());
}

TEST_F(ComponentEffectTest, ACameraFartherThanTheDistanceShowsNothing)
{
    CNode* definition = Definition(u"Hut", u"Far", 0.0f, 0.0f);
    dynamic_cast<CValueNode<CPropertyF32>*>(MakeNode(u"F32", u"Tarvion/Entity/Hut/Effect/Far/Property/Distance"))
        ->ValueProperty()
        .Set(8.0f);
    auto* camera = dynamic_cast<CTx*>(MakeNode(u"Tx:Camera3", u"Camera"));
    ASSERT_NE(camera, nullptr);
    // The distance is measured from the camera the map refers to, so a camera node that merely
    // exists in the tree would not count.
    Map()->CameraProperty().SetTargetNode(camera->GetHandle());
    const uint16_t hut = m_Huts->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    PlacementRecord ground = m_Huts->location.GetPosition(hut);
    // The height comes from the ground under the hut, so the offsets of 3 and 30 below are
    // measured from where the hut stands.
    ground.height = MapGroundHeight(Map(), ground.x, ground.y);
    const F32X3 at = MapPositionToWorld(Map(), ground);
    // A camera 3 above the hut is within the distance of 8, so the effect shows.
    camera->PositionProperty().Set(F32X3{at.x, at.y + 3.0f, at.z});
    EXPECT_NE(Node(m_HutEffects.PlayEffectDefinition(hut, definition, false, kSelectionRandom)), nullptr);
    camera->PositionProperty().Set(F32X3{at.x, at.y + 30.0f, at.z});
    // A new instance is used because the first hut already holds a clone. The pool of two still
    // has a free one, so only the camera, now about 30 away, can make this play fail.
    const uint16_t other = m_Huts->location.SpawnAt(10.5f, 11.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    EXPECT_EQ(Node(m_HutEffects.PlayEffectDefinition(other, definition, false, kSelectionRandom)), nullptr);
}

// Covers a round trip of the running list, a count the stream cannot hold, and rows that are out
// of range or repeated. Only row numbers are stored, so a loaded list says nothing about which
// clones were playing.
TEST_F(ComponentEffectTest, TheRecordKeepsTheRunningListAndRefusesADamagedOne)
{
    // Three clones, one for each hut below. With the usual two, the third hut would find none free
    // and its row would be missing from the record.
    Definition(u"Hut", u"Glow", 2.0f, 0.0f, 3);
    std::vector<uint16_t> huts;
    for (float x : {10.5f, 12.5f, 14.5f})
    {
        huts.push_back(m_Huts->location.SpawnAt(x, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0));
        m_HutEffects.PlayEffect(huts.back(), CName(u"Glow"), false, kSelectionRandom);
    }
    CVectorWriter writer;
    m_HutEffects.OnEvent(kGameMessageWrite, &writer);
    const std::vector<uint8_t> record = writer.data;
    // I32 cursor -1, U32 count 3, three U16 rows.
    ASSERT_EQ(record.size(), 4u + 4u + 6u);
    EXPECT_EQ(record[0], 0xFF);

    // A second component on the same entity, with a running list of its own, so what it holds
    // after the read can only come from the record.
    CComponentEffect loaded;
    loaded.SetOwner(m_Huts);
    {
        CMemoryReader reader(record.data(), record.size());
        loaded.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_EQ(loaded.GetRunningList(), m_HutEffects.GetRunningList());
    EXPECT_TRUE(loaded.GetRunningClones(huts[0]).empty()) << "clones are not saved";
    // A step without a payload still goes through the list, and the rows that hold no clones are
    // dropped from it.
    loaded.OnEvent(kGameMessageStep, nullptr);
    EXPECT_TRUE(loaded.GetRunningList().empty()) << "rows with nothing playing leave";

    // A count beyond what the stream holds fails before anything is sized; rows beyond the
    // entity's and repeats are dropped.
    std::vector<uint8_t> damaged = record;
    // These are the two low bytes of the little-endian count. The 3 becomes 0xFFFF, or 65535 rows
    // needing 131070 bytes, while only 6 bytes follow.
    damaged[4] = 0xFF;
    damaged[5] = 0xFF;
    {
        CStreamFormReadScope scope;
        CMemoryReader reader(damaged.data(), damaged.size());
        loaded.OnEvent(kGameMessageRead, &reader);
        // The failure is asked for while the read scope is still open.
        EXPECT_TRUE(HasStreamFormFailed());
    }
    EXPECT_EQ(m_Log.Take(u"count"), 1u);
    // Cursor -1 and count 3, followed by rows 7, 200 and 7. The first 7 is kept, 200 lies outside
    // the entity and the second 7 is a repeat, which leaves one row.
    const std::vector<uint8_t> odd = {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 7, 0, 200, 0, 7, 0};
    {
        CMemoryReader reader(odd.data(), odd.size());
        loaded.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_EQ(loaded.GetRunningList(), std::vector<uint16_t>{7});
    // The component is a local while the entity lives on, so it is detached before it goes out of
    // scope.
    loaded.SetOwner(nullptr);
}

// Changes the running list from inside a step. The hook on the first row's "Time" node frees the
// second row and fills it again before the step gets there, so the list holds the same row number
// with a different effect behind it.
TEST_F(ComponentEffectTest, ARowDestroyedDuringAStepAfterTheCursorIsNotVisited)
{
    Definition(u"Hut", u"Glow", 5.0f, 0.0f, 3);
    const uint16_t first = m_Huts->location.SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t second = m_Huts->location.SpawnAt(14.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    // The first row must come earlier in the list, or the second would already have been counted
    // down when the hook runs.
    ASSERT_LT(first, second);
    const CHandle glow = m_HutEffects.PlayEffect(first, CName(u"Glow"), false, kSelectionRandom);
    ASSERT_NE(m_HutEffects.PlayEffect(second, CName(u"Glow"), false, kSelectionRandom).Get(), nullptr);
    // The first row's step destroys the second row and puts a new instance, with a fresh effect,
    // in its place; the step must not count that one down.
    auto* time = dynamic_cast<CHookTime*>(
        MakeNode(u"Test:Time", std::u16string(Node(glow)->GetPathText().substr(1)) + u"/Time"));
    // The "Time" node joins the clone only after the effect was played, so it has no part in
    // choosing the length: the settings' 5 stands. The first character of the clone's path is cut
    // off because MakeNode is given paths without it.
    ASSERT_NE(time, nullptr);
    uint16_t replacement = kNoInstanceId;
    time->hook = [&]()
    {
        // The hook runs at each change of the node's value, but the swap must happen once;
        // `replacement` doubles as the mark that it is done.
        if (replacement != kNoInstanceId)
            return;
        m_Huts->DestroyInstance(second, nullptr, nullptr);
        replacement = m_Huts->location.SpawnAt(14.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        // Starts with the full 5.0 and puts the row back on the list while the step is still under
        // way. The third clone of the pool leaves one free for it.
        m_HutEffects.PlayEffect(replacement, CName(u"Glow"), false, kSelectionRandom);
    };
    StepEffects(1.0f);
    ASSERT_EQ(replacement, second) << "the freed row is taken again";
    ASSERT_EQ(m_HutEffects.GetRunningClones(second).size(), 1u);
    // Still the full 5.0, because this step did not visit the new effect. The first row, which it
    // did visit, went from 5.0 to 4.0.
    EXPECT_EQ(m_HutEffects.GetRunningClones(second)[0].remaining, 5.0f);
    EXPECT_EQ(m_HutEffects.GetRunningClones(first)[0].remaining, 4.0f);
    // Outside a step the cursor rests at -1, the same value the record test finds saved.
    EXPECT_EQ(m_HutEffects.GetCursor(), -1);
    // The hook refers to locals of this test, so it is removed before they disappear.
    time->hook = nullptr;
}
