// Component:Portrait on the real living human: the colour and texture layers come from the
// humans' "Portrait" definitions, stable for one instance and varying between instances, white
// without a colour, hidden layers without a texture; only the layouts whose templates exist are
// bound, and they are let go of with the panel.
#include "game/sim/creature/ComponentPortrait.h"

#include "engine/core/PropertyString.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/EntityText.h"
#include "game/sim/creature/InstanceUtil.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <set>
#include <tuple>

namespace
{
// Tests for the portrait layers of a panel, built on hand-made rows. A test sets up the
// definitions it needs, spawns a person, binds a row to it with CEntity::BindPanel and reads the
// result back from the row's own nodes. The helpers look the layers up by name, so they work on a
// sheet made by Row and not on an arbitrary one.
class ComponentPortraitTest : public CreatureTest
{
protected:
    /// A row with a "Portrait" holding a "Color" and the texture layers "Face" and "Hair".
    CNode* Row(const char16_t* name)
    {
        CNode* sheet = Sheet(name, {{u"Group", u"Portrait"}, {u"Group", u"Tooltip"}});
        const CHandle& portrait = sheet->FindChild(CName(u"Portrait"));
        CreateNode(CName(u"F32x3"), CName(u"Color"), portrait);
        CreateNode(CName(u"String"), CName(u"Face"), portrait);
        CreateNode(CName(u"String"), CName(u"Hair"), portrait);
        return sheet;
    }
    // Dereferences each lookup unchecked, so the name must be one of the layers Row creates.
    static CNode* Part(CNode* sheet, const char16_t* name)
    {
        return sheet->FindChild(CName(u"Portrait")).As<CNode>()->FindChild(CName(name)).As<CNode>();
    }
    static std::tuple<float, float, float> ColorOf(CNode* sheet)
    {
        // Starts outside the 0 to 1 range of the colours used here, so a read that leaves the
        // value untouched matches none of the expected colours.
        F32X3 color{-1.0f, -1.0f, -1.0f};
        GetUiF32X3(*Part(sheet, u"Color"), color);
        return {color.x, color.y, color.z};
    }
    // Defines four named colours to choose from. Call it before binding a row, since binding is
    // what shows the colour.
    void Colors()
    {
        const F32X3 colors[] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f}};
        const char16_t* names[] = {u"Portrait/Color/Red", u"Portrait/Color/Green", u"Portrait/Color/Blue",
                                   u"Portrait/Color/Yellow"};
        for (int i = 0; i < 4; ++i)
            SetUiF32X3(*Def(u"F32x3", names[i]), colors[i]);
    }
};

TEST_F(ComponentPortraitTest, AnInstanceAlwaysShowsTheSameColourAndInstancesDiffer)
{
    Colors();
    CNode* row = Row(u"Row");
    // Collects one colour per instance. Tuples are used because they come with the ordering
    // std::set needs.
    std::set<std::tuple<float, float, float>> seen;
    for (int i = 0; i < 12; ++i)
    {
        const uint16_t id = SpawnPerson();
        CEntity::BindPanel(*Alive(), id, row->GetHandle());
        const auto shown = ColorOf(row);
        EXPECT_EQ(Part(row, u"Color")->GetStateIndex(), kStateEnabled);
        CEntity::RefreshPanels(*Alive(), id);
        EXPECT_EQ(ColorOf(row), shown) << "a refresh keeps the instance's colour";
        // The one row serves all twelve instances, so it is let go of before each new bind; the
        // colour must then come from the instance and not from what the row showed last.
        CEntity::UnbindPanel(*Alive(), id, row->GetHandle());
        CEntity::BindPanel(*Alive(), id, row->GetHandle());
        EXPECT_EQ(ColorOf(row), shown) << "so does showing it again";
        CEntity::UnbindPanel(*Alive(), id, row->GetHandle());
        seen.insert(shown);
    }
    // Two different colours among twelve instances are enough: the test does not depend on which
    // of the four a given instance gets, while a constant colour would give a set of size 1.
    EXPECT_GE(seen.size(), 2u);
}

TEST_F(ComponentPortraitTest, WithoutAColourTheInstanceIsWhiteAndALayerWithoutATextureIsHidden)
{
    // The face is the sole layer defined here: the missing colour leads to white and the missing
    // hair to a hidden layer.
    Def(u"Texture2", u"Portrait/Face");
    CNode* row = Row(u"Row");
    const uint16_t id = SpawnPerson();
    // Text put in beforehand shows that binding clears a layer without a texture; an untouched
    // node could be empty anyway.
    SetUiText(*Part(row, u"Hair"), u"left over from another instance");
    CEntity::BindPanel(*Alive(), id, row->GetHandle());

    EXPECT_EQ(ColorOf(row), std::make_tuple(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(Part(row, u"Face")->GetStateIndex(), kStateEnabled);
    // The layer's text is the full path of the texture's definition, which Def places under the
    // humans' folder.
    EXPECT_EQ(GetUiText(*Part(row, u"Face")), u"/Tarvion/Entity/Human/Portrait/Face");
    EXPECT_EQ(Part(row, u"Hair")->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(GetUiText(*Part(row, u"Hair")), u"");
}

/// The faction link (kind 46) as far as the portrait reads it: the group of each instance.
class CFactionLink : public CComponent, public CInstanceGroupLink
{
public:
    CFactionLink() : CComponent(u"Faction", 46) {}
    // Ignores the instance id, so every instance reports the same group; the test changes it
    // through the public field.
    uint32_t GetGroup(uint16_t) const override { return group; }
    uint32_t group = kNoInstanceHandle;
};

TEST_F(ComponentPortraitTest, WithoutAColourOfItsOwnAnInstanceWearsItsFactionsColour)
{
    // The faction's colour stands in the faction's own folder, where the humans never look.
    RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntity>, true);
    CHandle node = CreateNodeAtPath(CName(u"Entity:Faction"), CName(u"Tarvion/Entity/Faction/Entity"), m_Root);
    m_Defs.push_back(node);
    auto* factions = node.As<CEntity>();
    factions->SetState(kStateEnabled);
    factions->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t faction = factions->CreateInstance(kNoInstanceHandle, 0);
    CHandle color = CreateNodeAtPath(CName(u"F32x3"), CName(u"Tarvion/Entity/Faction/Portrait/Color"), m_Root);
    m_Defs.push_back(color);
    // Quarters are exact in binary floating point, so the tuples below can be compared for
    // equality.
    SetUiF32X3(*color.As<CNode>(), F32X3{0.25f, 0.5f, 0.75f});

    CFactionLink link;
    link.SetOwner(Alive());
    CNode* row = Row(u"Row");
    const uint16_t id = SpawnPerson();
    CEntity::BindPanel(*Alive(), id, row->GetHandle());
    EXPECT_EQ(ColorOf(row), std::make_tuple(1.0f, 1.0f, 1.0f)) << "no faction: white";
    // Unbinding and binding again makes the row pick up the changed group through a fresh bind,
    // without relying on a refresh.
    CEntity::UnbindPanel(*Alive(), id, row->GetHandle());

    link.group = factions->GetInstanceHandle(faction);
    CEntity::BindPanel(*Alive(), id, row->GetHandle());
    EXPECT_EQ(ColorOf(row), std::make_tuple(0.25f, 0.5f, 0.75f));
    CEntity::UnbindPanel(*Alive(), id, row->GetHandle());

    // A colour of its own comes first.
    SetUiF32X3(*Def(u"F32x3", u"Portrait/Color"), F32X3{0.0f, 1.0f, 0.0f});
    // Both colours are now defined, and green differs from white and from the faction's colour, so
    // the check tells which source won.
    CEntity::BindPanel(*Alive(), id, row->GetHandle());
    EXPECT_EQ(ColorOf(row), std::make_tuple(0.0f, 1.0f, 0.0f));
    // The link is a local and ends with this function while the entity belongs to the fixture, so
    // it is detached first. The checks above are EXPECTs, which do not return early, so this line
    // is reached.
    link.SetOwner(nullptr);
}

TEST_F(ComponentPortraitTest, OnlyTheLayoutsWhoseTemplatesExistAreBoundAndTheyGoWithThePanel)
{
    // The row template: its "Main" shows where the row stands, its "Property" is its sheet.
    CHandle master = CreateNodeAtPath(CName(u"Group:File"), CName(u"Ui/Template"), m_Root);
    m_Defs.push_back(master);
    CreateNode(CName(u"Reference"), CName(u"Main"), master);
    CreateNode(CName(u"Group"), CName(u"Property"), master);
    // Made here rather than read from a file: ready at once.
    master.As<CNode>()->SetOwnReady(true);
    auto* pool = dynamic_cast<CGroupClone*>(Def(u"Group:Clone", u"Pool/Portrait"));
    ASSERT_NE(pool, nullptr);
    pool->AssetProperty().SetFromString(u"/Ui/Template");
    pool->AssetTypeProperty().Set(u"Clone");
    // Sent after the pool has its asset and type, because the portrait component finds its pool
    // while handling this message; the next check confirms it.
    Alive()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    EXPECT_EQ(Alive()->GetPortrait().GetPortraitPool(), pool);
    // There is no template for layout 1, which is why the extended holder stays disabled after the
    // bind below.
    EXPECT_FALSE(Alive()->GetPortrait().GetTemplate(1).IsAlive());

    CNode* sheet = Sheet(u"Person", {{u"Group", u"PortraitHolder"}, {u"Group", u"PortraitExtendedHolder"}});
    CNode* holder = sheet->FindChild(CName(u"PortraitHolder")).As<CNode>();
    CNode* extended = sheet->FindChild(CName(u"PortraitExtendedHolder")).As<CNode>();
    const uint16_t id = SpawnPerson();
    CEntity::BindPanel(*Alive(), id, sheet->GetHandle());

    // One bind takes one row from the pool, although the sheet offers two holders.
    ASSERT_EQ(pool->GetChildCount(), 1u);
    CNode* item = pool->GetChild(0).As<CNode>();
    ASSERT_NE(item->FindChild(CName(u"Main")).As<CNode>(), nullptr) << "the row is a copy of its template";
    EXPECT_EQ(item->GetStateIndex(), kStateEnabled);
    // The copied row is itself a panel of the same instance, not just a child of the sheet's
    // display.
    EXPECT_EQ(GetPanelHandle(*item), Alive()->GetInstanceHandle(id));
    EXPECT_EQ(holder->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(extended->GetStateIndex(), kStateDisabled);

    CEntity::UnbindPanel(*Alive(), id, sheet->GetHandle());
    EXPECT_EQ(holder->GetStateIndex(), kStateDisabled);
    // The row is disabled and stays in the pool, so the pointer taken before the unbind can still
    // be read here.
    EXPECT_EQ(item->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(pool->IsAllDisabled());
}
} // namespace
