// Entity texts and debug display: the "Name" fill rules, nouns from lists through "NounScript"
// and from plain strings, scripts, the trait fraction, the debug text, the debug selection, the
// markers' distances and notifications kept quiet while loading.
#include "engine/render/instance/InstancerSlots.h"
#include "engine/ui/LocalizationScript.h"
#include "tests/game/entity/DefinitionTestSupport.h"
#include "tests/support/TestFiles.h"

#include <cmath>
#include <filesystem>

namespace
{
// Builds the panels that the fill methods write into and reads back what they wrote. Each panel
// carries the same name under the root, so a test that needs several destroys one before it makes
// the next.
class EntityTextTest : public DefinitionTest
{
protected:
    /// A panel under the root with the children asked for, each a `String` whose State starts
    /// Disabled, as a panel's rows do until they are filled.
    CNode* Panel(std::initializer_list<const char16_t*> children)
    {
        CHandle panel = CreateNode(CName(u"Group"), CName(u"Panel"), m_Root);
        // The fixture drops the handles in `m_Nodes` before it destroys the tree, so a panel a
        // test leaves standing goes with the tree.
        m_Nodes.push_back(panel);
        panel.As<CNode>()->SetState(kStateDisabled);
        for (const char16_t* name : children)
            CreateNode(CName(u"String"), CName(name), panel).As<CNode>()->SetState(kStateDisabled);
        return panel.As<CNode>();
    }
    // The child must be one the panel was made with and must be a `String`; the result of the
    // lookup and the cast is used unchecked.
    static std::u16string Shown(CNode* panel, const char16_t* child)
    {
        return dynamic_cast<CString*>(panel->FindChild(CName(child)).As<CNode>())->ValueProperty().Get();
    }
    static uint32_t StateOf(CNode* panel, const char16_t* child)
    {
        return panel->FindChild(CName(child)).As<CNode>()->GetStateIndex();
    }
};

/// Scripts find the compiler's headers from the run folder, as the program does.
class CScriptFolder
{
public:
    // The run folder belongs to the whole process. The initializer saves it before the body
    // changes it, and the destructor puts it back even when a failed ASSERT leaves the test early.
    CScriptFolder() : m_Previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
    }
    ~CScriptFolder() { std::filesystem::current_path(m_Previous); }

private:
    std::filesystem::path m_Previous;
};
}

// The texts lie in a "Localization" folder beside the entity: "Human/Alive" reads
// "Human/Localization/Name". The player entity has no such folder and the rock has one whose text
// is empty, which gives the two unfilled cases at the end.
TEST_F(EntityTextTest, TheNameIsFilledOnceFromItsLocalization)
{
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    CProbeEntity* nameless = Entity(u"Entity:Player", u"Player/Entity");
    CProbeEntity* silent = Entity(u"Entity:Object", u"Object/Rock");
    Text(u"Human/Localization/Name", u"Ayla");
    Text(u"Object/Localization/Name", u"");

    CNode* panel = Panel({u"Name"});
    // Filling the row enables the panel as well as the row, so a panel that got no text stays
    // disabled as a whole.
    EXPECT_TRUE(human->FillName(kNoInstanceId, *panel));
    EXPECT_EQ(Shown(panel, u"Name"), u"Ayla");
    EXPECT_EQ(StateOf(panel, u"Name"), kStateEnabled);
    EXPECT_EQ(panel->GetStateIndex(), kStateEnabled);

    // Already enabled: a component filled it first and keeps its text.
    dynamic_cast<CString*>(panel->FindChild(CName(u"Name")).As<CNode>())->ValueProperty().Set(u"Kept");
    // The answer is true although nothing is written: an enabled row counts as filled.
    EXPECT_TRUE(human->FillName(kNoInstanceId, *panel));
    EXPECT_EQ(Shown(panel, u"Name"), u"Kept");
    panel->Destroy();

    CNode* noName = Panel({u"Noun"});
    // The entity has a name text, but without a "Name" child there is nowhere to put it, so the
    // answer is false.
    EXPECT_FALSE(human->FillName(kNoInstanceId, *noName));
    noName->Destroy();

    // One panel serves both cases because neither call may change it. Only the answers differ:
    // false when no definition is found, true when one is found but empty.
    CNode* unfound = Panel({u"Name"});
    EXPECT_FALSE(nameless->FillName(kNoInstanceId, *unfound));
    EXPECT_EQ(StateOf(unfound, u"Name"), kStateDisabled);
    EXPECT_TRUE(silent->FillName(kNoInstanceId, *unfound)) << "found, but an empty text fills nothing";
    EXPECT_EQ(StateOf(unfound, u"Name"), kStateDisabled);
    EXPECT_EQ(unfound->GetStateIndex(), kStateDisabled);
}

TEST_F(EntityTextTest, NounsComeFromAListThroughNounScriptFromAPlainTextOrFromAScript)
{
    // Declared first so that the run folder is in force for the whole test, both when the scripts
    // are set and when the nouns are filled.
    CScriptFolder folder;
    CProbeEntity* deer = Entity(u"Entity:Vegetal:Tree", u"Deer/Entity");
    CProbeEntity* rock = Entity(u"Entity:Object", u"Rock/Entity");
    CProbeEntity* hut = Entity(u"Entity:Player", u"Hut/Entity");
    CProbeEntity* bare = Entity(u"Entity:Human:Alive", u"Bare/Entity");
    auto* list =
        dynamic_cast<CStringLocalizationVector*>(Def(u"String:Localization:Vector", u"Deer/Localization/Noun"));
    // The list alone gives no noun; "NounScript" beside it chooses the entry. The script receives
    // the list as `v`, and `v[2]`, counted from zero, is "fawn", the noun expected for the deer.
    list->ListProperty().Set({u"stag", u"doe", u"fawn"});
    auto* nounScript =
        dynamic_cast<CStringLocalizationScript*>(Def(u"String:Localization:Script", u"Deer/Localization/NounScript"));
    nounScript->ScriptProperty().Set(u"ParamStrArray(v);\nStrCopy(sOut,v[2]);");
    Text(u"Rock/Localization/Noun", u"rock");
    auto* script =
        dynamic_cast<CStringLocalizationScript*>(Def(u"String:Localization:Script", u"Hut/Localization/Noun"));
    // Here "Noun" is itself a script, so it writes its text straight to `sOut` with no list to
    // choose from.
    script->ScriptProperty().Set(u"StrCopy(sOut,L\"hut\");");
    auto* bareList =
        dynamic_cast<CStringLocalizationVector*>(Def(u"String:Localization:Vector", u"Bare/Localization/Noun"));
    bareList->ListProperty().Set({u"one", u"two"});

    struct
    {
        CEntity* entity;
        const char16_t* noun;
        uint32_t state;
    } cases[] = {
        {deer, u"fawn", kStateEnabled},
        {rock, u"rock", kStateEnabled},
        {hut, u"hut", kStateEnabled},
        {bare, u"", kStateDisabled}, // a list without "NounScript" leaves the noun as it was
    };
    for (const auto& c : cases)
    {
        // A fresh panel for each case, since a row enabled by one entity would count as filled for
        // the next.
        CNode* panel = Panel({u"Noun", u"Description"});
        c.entity->FillNoun(kNoInstanceId, *panel);
        EXPECT_EQ(Shown(panel, u"Noun"), c.noun) << Narrow(c.entity->GetPathText());
        EXPECT_EQ(StateOf(panel, u"Noun"), c.state);
        // None of the four folders holds a "Description", so the answer is false although the
        // panel has a row for it.
        EXPECT_FALSE(c.entity->FillDescription(kNoInstanceId, *panel));
        panel->Destroy();
    }
}

// The fraction is the value's distance above the threshold, divided by the room left up to 1. With
// threshold 0.5 and value 0.75 that is 0.25 / 0.5 = 0.5, the middle of the three texts, "B". A
// value below the threshold counts as 0 and picks "A"; a fraction of 1 picks "C". At threshold 1
// no room is left, and the first text is expected.
TEST_F(EntityTextTest, ATraitsTextsArePickedByHowFarTheValueStandsAboveItsThreshold)
{
    auto* brave = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Brave/Entity");
    for (const char16_t* name : {u"A", u"B", u"C"})
        Text(std::u16string(u"Trait/List/Brave/Localization/Description/") + name, name);
    struct
    {
        float threshold, marker;
        const char16_t* text;
    } cases[] = {
        {0.5f, 0.75f, u"B"},   // fraction 0.5
        {0.5f, 0.25f, u"A"},   // fraction 0
        {0.5f, FLT_MAX, u"C"}, // unset: fraction 1
        {1.0f, 0.9f, u"A"},    // no 0/0
    };
    for (const auto& c : cases)
    {
        brave->UIThresholdProperty().Set(c.threshold);
        CNode* panel = Panel({u"Description"});
        // `FillDescription` gets only an instance id and the panel, so the trait's value travels
        // in the panel's sort key. FLT_MAX there means that no value was set.
        panel->SetSortKey(c.marker);
        EXPECT_TRUE(brave->FillDescription(kNoInstanceId, *panel));
        EXPECT_EQ(Shown(panel, u"Description"), c.text) << c.threshold << " " << c.marker;
        panel->Destroy();
    }
}

TEST_F(EntityTextTest, DebugTextNamesTheFolderTheTypeTheInstanceAndTheComponentsLines)
{
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    // Made before the entity below it, so that the folder gets this type and not that of a plain
    // group. The debug line shows the trait by this folder's name, "Brave", and not by its own,
    // "Entity".
    Def(u"Group:File", u"Trait/List/Brave");
    auto* brave = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Brave/Entity");
    CComponentTrait traits;
    // The component is attached and sized before the instance is made, so that instance 0 has a
    // place for the trait value set below.
    Start(*human, {&traits});
    const uint16_t id = human->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(human, id, brave, 0.5f, kNoInstanceHandle);
    // The old content shows that `GetDebugText` replaces the string and does not append to it.
    std::u16string text = u"old";
    human->GetDebugText(id, text);
    EXPECT_EQ(text,
              u"\n/Tarvion/Entity/Human\n Entity:Human:Alive\nInstance #0\nTraits\n-Entity:Trait Brave 50.0000 %\n");
    // Without an instance the instance line and the component's lines both drop out; the folder
    // and the type remain.
    human->GetDebugText(kNoInstanceId, text);
    EXPECT_EQ(text, u"\n/Tarvion/Entity/Human\n Entity:Human:Alive\n");
}

TEST_F(EntityTextTest, DebugSelectionPicksTheSmallestLiveInstance)
{
    // Static so that the hook's lambda can reach it without a capture. It outlives the test body,
    // hence the clear before use.
    static std::vector<uint32_t> selected;
    selected.clear();
    SetSelectionHook({[](uint32_t handle) { selected.push_back(handle); }, [] { return kNoInstanceHandle; }});
    auto* human = static_cast<CEntity*>(Entity(u"Entity:Human:Alive", u"Human/Alive"));
    // The qualified call skips the override in `CProbeEntity`, which only writes to the trace, and
    // runs the kernel's own selection.
    human->CEntity::OnDebugSelect();
    EXPECT_TRUE(selected.empty()) << "nothing lives";
    for (int i = 0; i < 3; ++i)
        human->CreateInstance(kNoInstanceHandle, 0);
    // Ids 1 and 2 stay alive, so 1 is the smallest. The single expected entry also shows that one
    // select picks just one instance.
    human->DestroyInstance(0, nullptr, nullptr);
    human->CEntity::OnDebugSelect();
    EXPECT_EQ(selected, std::vector<uint32_t>{human->GetInstanceHandle(1)});
}

TEST_F(EntityTextTest, DebugMarkersGoToInstancesInFrontAndWithinAHundredUnits)
{
    Def(u"Group", u"Human");
    CHandle pool = CreateNodeAtPath(CName(u"Group:Instance"), CName(u"Tarvion/Debug/UI3D/Instancer/Pool"), m_Root);
    m_Nodes.push_back(pool);
    auto* human = static_cast<CEntity*>(Entity(u"Entity:Human:Alive", u"Human/Alive"));
    CLocationProbe location;
    // A place's index is its instance id. The camera stands at the origin and looks along +z. Id 0
    // is 99 away and id 3 is sqrt(60² + 60²), about 84.9, so both get markers. Id 1 is past 100,
    // id 2 lies behind, and id 4 is exactly on the front plane, which does not count as in front.
    location.places = {{0, 0, 99}, {0, 0, 101}, {0, 0, -5}, {60, 0, 60}, {0, 0, 0}};
    Start(*human, {&location});
    for (size_t i = 0; i < location.places.size(); ++i)
        human->CreateInstance(kNoInstanceHandle, 0);
    auto enabled = [&] {
        std::vector<F32X3> places;
        for (const CHandle& child : pool.As<CNode>()->GetChildren())
            if (auto* tx = child.As<CTx>(); tx != nullptr && tx->GetStateIndex() == kStateEnabled)
                places.push_back(tx->PositionProperty().GetStored());
        return places;
    };
    // A marker keeps its instance's handle in the callback data pointer, with no callback set, so
    // the value is read back as a number and never followed.
    auto handleOf = [&](size_t marker) {
        return static_cast<uint32_t>(
            reinterpret_cast<uintptr_t>(pool.As<CNode>()->GetChild(marker).As<CNode>()->GetChangeCallbackData()));
    };
    // The second frame must give the same result with the same two children; a marker added anew
    // each frame would raise the count to 4.
    for (int frame = 0; frame < 2; ++frame)
    {
        human->DrawDebug();
        const std::vector<F32X3> marked = enabled();
        ASSERT_EQ(marked.size(), 2u) << "99 ahead and (60, 60); not 101 away, behind or on the plane";
        EXPECT_EQ(marked[0].z, 99.0f);
        EXPECT_EQ(marked[1].x, 60.0f);
        EXPECT_EQ(pool.As<CNode>()->GetChildCount(), 2u) << "markers are reused frame after frame";
        EXPECT_EQ(handleOf(0), human->GetInstanceHandle(0)) << "a picked marker names its instance";
        // Markers are handed out without gaps: the second one belongs to instance 3, because 1 and
        // 2 were passed over.
        EXPECT_EQ(handleOf(1), human->GetInstanceHandle(3));
        EXPECT_EQ(pool.As<CNode>()->GetChild(0).As<CNode>()->GetChangeCallback(), nullptr);
    }
    // `CLocationProbe` answers an angle of 0.5, and a quaternion holds the sine and cosine of half
    // the angle, here 0.25, with the turn about the y axis.
    const F32X4 q = pool.As<CNode>()->GetChild(0).As<CTx>()->QuaternionProperty().GetStored();
    EXPECT_FLOAT_EQ(q.y, std::sin(0.25f));
    EXPECT_FLOAT_EQ(q.w, std::cos(0.25f));
    human->CEntity::OnDebugDeselect();
    EXPECT_TRUE(enabled().empty());
}

TEST_F(EntityTextTest, NotificationsAreLoggedExceptWhileLoadingPreSimulatingOrExiting)
{
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    Def(u"Group:File", u"Human/Notification/Birth");
    auto* birth = dynamic_cast<CEntityNotificationTarget*>(
        Def(u"Entity:Notification:Target", u"Human/Notification/Birth/Entity"));
    // The notification is found by the name of its folder, "Birth", beside the human; the entity
    // itself is called "Entity".
    ASSERT_EQ(FindNotificationEntity(*human, CName(u"Birth")), birth);
    for (int32_t quiet : {3, 10, 13})
    {
        // The kernel reads the state through the source the fixture installed, so the change holds
        // for the very next post.
        TestStateId() = quiet;
        // `kNoInstanceId` comes back for a logged post too, as the last one shows, so only the log
        // can tell whether a post was kept quiet.
        EXPECT_EQ(birth->Post(*human, 4, false), kNoInstanceId);
    }
    EXPECT_EQ(TakeLog(u"Notification"), 0u);
    TestStateId() = 15;
    // Logged even though nothing is shown: there is no panel pool here.
    EXPECT_EQ(birth->Post(*human, 4, true), kNoInstanceId);
    EXPECT_EQ(TakeLog(u"Notification Birth : /Tarvion/Entity/Human/Alive #4 (again)"), 1u);
}
