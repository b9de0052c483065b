// The component node types: each holds its component with its kind, category, type name and
// definitions category, publishes the component's properties onto the entity above it in its
// order (keeping "Version" for itself), follows every move of the node, raises its class maximum
// and reads back same-named properties of a node file in order.
#include "game/sim/service/ComponentNode.h"

#include "engine/files/XmlDocument.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Components.h"
#include "tests/game/entity/EntityTestSupport.h"

#include <string>
#include <vector>

namespace
{
// Registers the component node types on top of the entity fixture, so each test can attach them by
// type name to probe entities and then look at the entity from outside.
class ComponentNodeTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        // Reads the same table that lists the component node types, so a type added there is
        // available to these tests without a change here.
        for (const CComponentNodeTypeRow& row : GetComponentNodeTypes())
            RegisterNodeType(row.name, row.help, row.factory, true);
    }

    /// A component node of the type under the parent.
    CComponentNode* Attach(const char16_t* type, const CHandle& parent, const char16_t* name = u"Part")
    {
        // The local handle ends with the function, but the parent keeps the node. The result is
        // null when the node was not created or is no component node, which is why callers check
        // it first.
        CHandle node = CreateNode(CName(type), CName(name), parent);
        return dynamic_cast<CComponentNode*>(node.As<CNode>());
    }

    /// The names of the node's properties, in order, from the first one named `from` on.
    static std::vector<std::string> NamesFrom(const CNode& node, const char16_t* from)
    {
        std::vector<std::string> names;
        bool started = false;
        for (const CHandle& holder : node.GetProperties())
        {
            const std::u16string name(holder.As<CProperty>()->GetName());
            // Once the name is met the flag stays set, so that property and the ones after it are
            // collected. A name that is not there gives an empty list.
            started = started || name == from;
            if (started)
                names.push_back(Narrow(name));
        }
        return names;
    }

    // Null when the node has no such property. It returns a single property, so where two share a
    // name the tests reach them through their components instead.
    static CProperty* Find(const CNode& node, const char16_t* name)
    {
        return node.FindProperty(CName(name)).As<CProperty>();
    }
};

// A component may give no definitions category at all. The null then stands for "Component", which
// is how the case table below writes it.
std::string Text(const char16_t* text)
{
    return text != nullptr ? Narrow(text) : std::string("Component");
}
} // namespace

// Gives each type a fresh entity, attaches one node and compares both sides: what the component
// says about itself, and what the entity's component table and property list gained from it.
TEST_F(ComponentNodeTest, EachTypeAttachesItsComponentAtItsKindAndCategoryAndPublishesInItsOrder)
{
    struct Case
    {
        const char16_t* type;
        const char16_t* typeName;
        // The component's own entry in the entity's table. Kinds are not unique to a type:
        // Selection and Fixed below both have 49.
        uint32_t kind;
        // A second entry in the same table, shared by related kinds. It may equal the kind, as
        // with 18 for the container and 52 for the production.
        uint32_t category;
        const char* definitions;
        /// The published properties in order; storages name those their classes have yet.
        std::vector<std::string> published;
    };
    // Kinds and categories are written as plain numbers, so renumbering the constants makes these
    // cases fail instead of passing unnoticed.
    const std::vector<Case> cases = {
        {u"Component:Service:Rest", u"Rest", 60, 23, "Component", {"Rest"}},
        {u"Component:Service:Enter", u"Enter", 61, 23, "Component", {"Enter"}},
        {u"Component:Service:Exit", u"Exit", 62, 23, "Component", {"Exit"}},
        {u"Component:Service:Crop", u"Crop", 63, 23, "Component", {"Crop"}},
        {u"Component:Service:Strip", u"Strip", 65, 23, "Component", {"Strip"}},
        {u"Component:Service:Chop", u"Chop", 64, 23, "Component", {"ChopAuto", "Chop"}},
        {u"Component:Service:Load", u"Load", 58, 23, "Component", {"Load"}},
        {u"Component:Service:Unload", u"Unload", 59, 23, "Component", {"Unload"}},
        {u"Component:Service:Nutrition", u"Nutrition", 66, 23, "Component", {"Nutrition"}},
        {u"Component:Service:Sleep", u"Sleep", 67, 23, "Service", {"Sleep"}},
        {u"Component:Service:Speak", u"Speak", 68, 23, "Component", {"Speak"}},
        {u"Component:Service:Dance", u"Dance", 69, 23, "Component", {"Dance"}},
        {u"Component:Service:Fish", u"Fish", 70, 23, "Component", {"Fish"}},
        {u"Component:Service:Hunt", u"Hunt", 72, 23, "Component", {"Hunt"}},
        {u"Component:Service:Craft", u"Craft", 77, 23, "Component", {"Craft"}},
        {u"Component:Service:Process", u"Process", 71, 23, "Component", {"ProcessResouceShow", "Process"}},
        {u"Component:Service:Gather", u"Gather", 57, 23, "Component", {"GatherOnProduction", "Gather"}},
        {u"Component:Service:Pray", u"Pray", 73, 23, "Service", {"Pray"}},
        {u"Component:Service:Container", u"Container", 74, 23, "Component", {"Container"}},
        {u"Component:Resource:Food", u"Food", 83, 23, "Component", {"FoodCalorie", "FoodType", "Food"}},
        {u"Component:Resource:Craft", u"Craft", 84, 23, "Component",
         {"CraftTool", "CraftWork", "CraftList", "ByProduct", "ByProductCount", "Craft"}},
        {u"Component:Resource:Trade", u"Trade", 86, 23, "Component", {"Trade"}},
        {u"Component:Tool:Fish", u"Fish", 87, 85, "Attribute", {"Fish"}},
        {u"Component:Tool:Hunt", u"Hunt", 91, 85, "Attribute", {"HuntRange", "Hunt"}},
        {u"Component:Tool:Chop", u"Chop", 89, 85, "Attribute", {"Chop"}},
        {u"Component:Tool:Cut", u"Cut", 90, 85, "Attribute", {"Cut"}},
        {u"Component:Tool:Crop", u"Crop", 88, 85, "Attribute", {"Crop"}},
        {u"Component:Tool:Plant", u"Plant", 92, 85, "Attribute", {"Plant"}},
        {u"Component:Tool:Plow", u"Plow", 93, 85, "Attribute", {"Plow"}},
        {u"Component:Group", u"Component:Group:Slot", 39, 38, "Component", {}},
        {u"Component:Container", u"Component:Container", 18, 18, "Component", {}},
        {u"Component:Storage:Selection", u"Storage", 49, 49, "Service", {"Storage", "StorageResource"}},
        {u"Component:Storage:Process", u"Storage", 50, 49, "Component",
         {"ProcessTaskCount", "ProcessTaskWorkPercent", "Storage", "StorageResource"}},
        {u"Component:Storage:Delivery", u"Storage", 51, 49, "Component", {"Storage", "StorageResource"}},
        {u"Component:Storage:Fixed", u"Storage", 49, 49, "Component", {"Storage", "StorageResource"}},
        {u"Component:Production", u"Production", 52, 52, "Component", {"ProductionStart", "ProductionDuration"}},
        {u"Component:Service:Milk", u"Storage", 53, 49, "Component", {"Storage", "StorageResource"}},
    };
    // Ties the cases to the number of node types: a type added without a case stops the test here.
    ASSERT_EQ(cases.size(), kComponentNodeTypeCount);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string type = Narrow(c.type);
        // Two letters keep the entity paths apart: case 0 is EAA, case 25 is EAZ and case 26 is
        // EBA. Each case then starts with an entity no other component has touched.
        const std::u16string path = u"Holder/E" + std::u16string(1, char16_t(u'A' + i / 26)) +
                                    std::u16string(1, char16_t(u'A' + i % 26));
        CProbeEntity* entity = Make(u"Entity:Player", path.c_str());
        ASSERT_NE(entity, nullptr) << type;
        // Counted before the node is attached. Published properties are added at the end, so the
        // ones from this index on are those the component brought.
        const size_t before = entity->GetPropertyCount();
        CComponentNode* node = Attach(c.type, entity->GetHandle());
        ASSERT_NE(node, nullptr) << type;
        CComponent& component = node->GetComponent();
        EXPECT_EQ(Narrow(component.GetTypeName()), Narrow(c.typeName)) << type;
        EXPECT_EQ(component.GetKind(), c.kind) << type;
        EXPECT_EQ(component.GetCategory(), c.category) << type;
        // Checks the component against the separate lookup from kind to category, so the two
        // cannot drift apart.
        EXPECT_EQ(component.GetCategory(), GetComponentKindCategory(c.kind)) << type;
        EXPECT_EQ(Text(component.GetDefinitionCategory()), c.definitions) << type;
        EXPECT_EQ(component.GetOwner(), entity) << type;
        EXPECT_EQ(entity->GetComponent(c.kind), &component) << type;
        // The component has to be found under its category as well as its kind, so code that only
        // knows the category reaches it too.
        EXPECT_EQ(entity->GetComponent(c.category), &component) << type;
        EXPECT_TRUE(node->FindProperty(CName(u"Version")).As<CProperty>() == &component.VersionProperty()) << type;
        // Were "Version" published like the rest, two components on one entity would clash over
        // it.
        EXPECT_EQ(Find(*entity, u"Version"), nullptr) << type;
        std::vector<std::string> published;
        for (size_t i = before; i < entity->GetPropertyCount(); ++i)
            published.push_back(Narrow(entity->GetPropertyAt(i).As<CProperty>()->GetName()));
        // Holds for the types whose category is 49, Milk included. They publish more than the
        // table lists, so only the names checked here are compared, and those must still come in
        // the given order.
        if (c.kind == kComponentKindStorage || c.category == kComponentCategoryStorage)
        {
            // The storages' own properties land with their classes: those there keep the order.
            std::vector<std::string> known;
            // Searching with rfind from position 0 only matches at the start, so it tests for a
            // prefix: "ProcessTaskCount" passes, while a storage name outside the table is
            // skipped.
            for (const std::string& name : published)
                if (name == "Storage" || name == "StorageResource" || name.rfind("ProcessTask", 0) == 0)
                    known.push_back(name);
            EXPECT_EQ(known, c.published) << type;
        }
        else
        {
            EXPECT_EQ(published, c.published) << type;
        }
    }
    // One name published twice on no entity here, so no warning either.
    EXPECT_EQ(TakeLog(u"publishes"), 0u);
}

// Attaches several types to one entity and reads the values through it. The types are picked so
// that no two publish the same name, since a lookup by name could not tell doubles apart.
TEST_F(ComponentNodeTest, ANewComponentNodeStartsWithTheDefaultsOfItsProperties)
{
    CProbeEntity* entity = Make(u"Entity:Player", u"Holder");
    char16_t name[] = u"PartA";
    for (const char16_t* type : {u"Component:Tool:Hunt", u"Component:Resource:Food", u"Component:Resource:Craft",
                                 u"Component:Service:Process", u"Component:Service:Gather", u"Component:Service:Chop",
                                 u"Component:Production", u"Component:Storage:Process"})
    {
        ASSERT_NE(Attach(type, entity->GetHandle(), name), nullptr);
        // Changes the fifth letter, so the siblings are called PartA, PartB and so on up to PartH
        // for the eight types.
        ++name[4];
    }
    // Returns "?" when the property is missing or cannot be given as text, so such a case shows up
    // as a failed comparison and not as a crash.
    auto text = [&](const char16_t* name)
    {
        std::u16string value;
        CProperty* property = Find(*entity, name);
        if (property == nullptr || !property->GetAsString(value))
            return std::string("?");
        return Narrow(value);
    };
    // The cast is unchecked, so the name must belong to a float property that one of the attached
    // types publishes.
    auto f32 = [&](const char16_t* name) { return static_cast<CPropertyF32*>(Find(*entity, name))->Get(); };
    const F32X2 range = static_cast<CPropertyF32X2*>(Find(*entity, u"HuntRange"))->Get();
    EXPECT_EQ(range.x, 0.0f);
    EXPECT_EQ(range.y, 0.0f);
    EXPECT_EQ(f32(u"Hunt"), 1.0f) << "the value property starts at 1";
    EXPECT_EQ(f32(u"FoodCalorie"), 100.0f);
    EXPECT_EQ(text(u"FoodType"), "Vegetal");
    EXPECT_EQ(f32(u"CraftWork"), 0.0f);
    EXPECT_EQ(text(u"CraftTool"), "None");
    EXPECT_EQ(f32(u"ByProductCount"), 1.0f);
    EXPECT_TRUE(Find(*entity, u"ByProduct")->IsDefault()) << "no by-product";
    EXPECT_EQ(text(u"ProductionStart"), "January");
    EXPECT_EQ(text(u"ProductionDuration"), "0");
    EXPECT_EQ(text(u"ProcessTaskCount"), "0");
    EXPECT_EQ(f32(u"ProcessTaskWorkPercent"), 1.0f);
    for (const char16_t* flag : {u"CraftList", u"ProcessResouceShow", u"GatherOnProduction", u"ChopAuto"})
        EXPECT_TRUE(static_cast<CPropertyBool*>(Find(*entity, flag))->Get()) << Narrow(flag);
    // The service and the tool both publish "Hunt" only when both are there; here one is.
    EXPECT_EQ(TakeLog(u"publishes"), 0u);
}

// Covers both ends of the search for an owner: an entity with a plain group in between, and no
// entity at all.
TEST_F(ComponentNodeTest, TheOwnerIsTheNearestEntityAboveAnyOtherNodes)
{
    CProbeEntity* entity = Make(u"Entity:Player", u"Holder");
    CHandle folder = CreateNode(CName(u"Group"), CName(u"Parts"), entity->GetHandle());
    CComponentNode* inner = Attach(u"Component:Tool:Cut", folder);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->FindOwnerEntity(), entity);
    EXPECT_EQ(inner->GetComponent().GetOwner(), entity);
    // The property appears on the entity itself, past the group that is the node's direct parent.
    EXPECT_NE(Find(*entity, u"Cut"), nullptr);

    // Under no entity: detached, and its published properties stand on no node.
    CHandle loose = CreateNode(CName(u"Group"), CName(u"Loose"), m_Root);
    CComponentNode* alone = Attach(u"Component:Tool:Cut", loose, u"Alone");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->FindOwnerEntity(), nullptr);
    EXPECT_EQ(alone->GetComponent().GetOwner(), nullptr);
    // The node keeps its published properties even while no entity carries them. They just have no
    // owner, and the plain group above does not take them on.
    for (CProperty* property : alone->GetPublishedProperties())
        EXPECT_TRUE(property->GetOwner().IsNull());
    EXPECT_EQ(Find(*loose.As<CNode>(), u"Cut"), nullptr);
    EXPECT_TRUE(alone->FindProperty(CName(u"Version")).IsAlive()) << "Version stays on the node";
}

// A single change of parent has to do both halves: take the component and its properties off the
// old entity, then put them on the new one.
TEST_F(ComponentNodeTest, MovingAToolTakesItsKindAndPropertiesToTheNewEntity)
{
    CProbeEntity* first = Make(u"Entity:Player", u"First");
    CProbeEntity* second = Make(u"Entity:Human:Alive", u"Second");
    CComponentNode* tool = Attach(u"Component:Tool:Hunt", first->GetHandle());
    ASSERT_NE(tool, nullptr);
    tool->SetParent(second->GetHandle());
    EXPECT_EQ(first->GetComponent(kComponentKindToolHunt), nullptr);
    // The category entry must go along with the kind entry, or the old entity would still offer a
    // tool it no longer has.
    EXPECT_EQ(first->GetComponent(kComponentCategoryTool), nullptr);
    EXPECT_EQ(Find(*first, u"Hunt"), nullptr);
    EXPECT_EQ(Find(*first, u"HuntRange"), nullptr);
    EXPECT_EQ(second->GetComponent(kComponentKindToolHunt), &tool->GetComponent());
    // The exact list shows that the order survives the move and that the two properties stand last
    // on the new entity.
    EXPECT_EQ(NamesFrom(*second, u"HuntRange"), (std::vector<std::string>{"HuntRange", "Hunt"}));

    // A move the node base refuses (onto itself) leaves the tool with the entity it had.
    tool->SetParent(tool->GetHandle());
    // The checks that follow would fail if the component were detached ahead of the refused move
    // and not put back.
    EXPECT_EQ(TakeLog(u"as its own parent"), 1u);
    EXPECT_EQ(tool->GetParent(), second);
    EXPECT_EQ(second->GetComponent(kComponentKindToolHunt), &tool->GetComponent());
    EXPECT_NE(Find(*second, u"Hunt"), nullptr);
}

// By the case table above, Fixed and Selection share kind 49 while Delivery has 51, and all three
// have category 49. They therefore compete for one entry, and the last one attached holds it.
TEST_F(ComponentNodeTest, OfTwoComponentsOfOneKindTheTableHoldsTheLastAndEitherDetachEmptiesIt)
{
    CProbeEntity* entity = Make(u"Entity:Player", u"Holder");
    CComponentNode* fixed = Attach(u"Component:Storage:Fixed", entity->GetHandle(), u"Fixed");
    CComponentNode* delivery = Attach(u"Component:Storage:Delivery", entity->GetHandle(), u"Delivery");
    CComponentNode* selection = Attach(u"Component:Storage:Selection", entity->GetHandle(), u"Selection");
    ASSERT_TRUE(fixed != nullptr && delivery != nullptr && selection != nullptr);
    EXPECT_EQ(entity->GetComponent(kComponentKindStorage), &selection->GetComponent());
    // Delivery keeps the entry of its own kind, although it lost the shared one to the selection.
    EXPECT_EQ(entity->GetComponent(kComponentKindStorageDelivery), &delivery->GetComponent());
    EXPECT_EQ(entity->GetComponent(kComponentCategoryStorage), &selection->GetComponent()) << "the last attached";
    // TakeLog removes the lines it counts, so this exact name has to be taken before the wider
    // search below.
    EXPECT_EQ(TakeLog(u"publishes \"Storage\""), 2u) << "the delivery's and the selection's value";
    // The weight, elevation and resource of the delivery and the selection, and the selection's
    // visibility, which the delivery published first.
    EXPECT_EQ(TakeLog(u"publishes \"Storage"), 7u);

    // Detaching the one the table does not hold leaves the entries of the other in place.
    CHandle gone(fixed->GetHandle());
    DeleteNode(gone);
    EXPECT_EQ(entity->GetComponent(kComponentKindStorage), &selection->GetComponent());
    CHandle last(selection->GetHandle());
    DeleteNode(last);
    EXPECT_EQ(entity->GetComponent(kComponentKindStorage), nullptr);
    // The delivery also belongs to this category and is still attached, yet the entry stays empty:
    // detaching the holder does not look for another component to take its place.
    EXPECT_EQ(entity->GetComponent(kComponentCategoryStorage), nullptr);
    EXPECT_EQ(entity->GetComponent(kComponentKindStorageDelivery), &delivery->GetComponent());
}

// The maximum belongs to the tool's class and not to one component, so it can carry over from
// other tests. The checks are therefore made relative to the value found at the start.
TEST_F(ComponentNodeTest, TheValueRuleRaisesTheClassMaximumAndNeverLowersIt)
{
    CProbeEntity* entity = Make(u"Entity:Player", u"Holder");
    CComponentNode* node = Attach(u"Component:Tool:Plow", entity->GetHandle());
    ASSERT_NE(node, nullptr);
    auto* plow = static_cast<CPropertyF32*>(Find(*entity, u"Plow"));
    ASSERT_NE(plow, nullptr);
    // The node's value property and the one found on the entity are the same object, so setting it
    // through the entity reaches the node's rule.
    ASSERT_EQ(node->GetValueProperty(), plow);
    const float start = GetComponentClassMaximum(EComponentClassMaximum::ToolPlow);
    plow->Set(0.0f);
    EXPECT_EQ(GetComponentClassMaximum(EComponentClassMaximum::ToolPlow), std::max(start, 1.0f)) << "0 counts as 1";
    // If the start is 1, this sets 4 and raises the maximum to 4. Setting 1 again afterwards must
    // leave it at 4.
    plow->Set(start + 3.0f);
    plow->Set(1.0f);
    EXPECT_EQ(GetComponentClassMaximum(EComponentClassMaximum::ToolPlow), start + 3.0f);
    EXPECT_EQ(node->GetComponent().GetKind(), kComponentKindToolPlow);
    EXPECT_EQ(static_cast<CComponentAttribute&>(node->GetComponent()).GetMaximum(), start + 3.0f);

    // The node's own rule, for a change it hears itself: same maximum, and another tool's apart.
    plow->GetStored() = start + 5.0f;
    // The value above was written through GetStored, past the property's setter, so it is this
    // direct call that raises the maximum.
    node->OnPropertyChanged(plow);
    EXPECT_EQ(GetComponentClassMaximum(EComponentClassMaximum::ToolPlow), start + 5.0f);
    // Holds as long as the other tool's maximum has not been raised as far, and shows that the
    // plow's change did not spill over into it.
    EXPECT_LT(GetComponentClassMaximum(EComponentClassMaximum::ToolCut), start + 5.0f);
    // Comparisons that order a NaN are false, so one stored as the maximum could block later
    // raises or hide the real value.
    RaiseComponentClassMaximum(EComponentClassMaximum::ToolPlow, std::nanf(""));
    EXPECT_EQ(GetComponentClassMaximum(EComponentClassMaximum::ToolPlow), start + 5.0f) << "not a number: ignored";
}

// Covers both ways a component node can go: deleted alone, where the entity remains and can be
// checked, and deleted along with its entity.
TEST_F(ComponentNodeTest, DestroyingTheNodeOrItsEntityDetachesTheComponentFirst)
{
    CProbeEntity* entity = Make(u"Entity:Player", u"Holder");
    CComponentNode* node = Attach(u"Component:Service:Chop", entity->GetHandle());
    ASSERT_NE(node, nullptr);
    // A handle of the test's own, because the node pointer must not be used once the node is
    // deleted.
    CHandle handle(node->GetHandle());
    DeleteNode(handle);
    EXPECT_EQ(entity->GetComponent(kComponentKindServiceChop), nullptr);
    EXPECT_EQ(Find(*entity, u"Chop"), nullptr);
    EXPECT_EQ(Find(*entity, u"ChopAuto"), nullptr);

    // The entity's destruction destroys its component nodes first, while it is whole.
    CProbeEntity* other = Make(u"Entity:Player", u"Other");
    ASSERT_NE(Attach(u"Component:Resource:Food", other->GetHandle()), nullptr);
    CHandle gone(other->GetHandle());
    DeleteNode(gone);
    // With the entity gone there is nothing left to look up, so this part shows that the deletion
    // runs to its end with a component still attached.
    EXPECT_FALSE(gone.IsAlive());
}

// The entity ends up with two properties called "Hunt", and only their order tells them apart. The
// service is attached first, so its value comes first when saving and when loading.
TEST_F(ComponentNodeTest, ServiceAndToolOfOneNameWarnAndReadBackTheirOwnValuesInOrder)
{
    CProbeEntity* entity = Make(u"Entity:Player", u"Holder");
    CComponentNode* service = Attach(u"Component:Service:Hunt", entity->GetHandle(), u"Service");
    CComponentNode* tool = Attach(u"Component:Tool:Hunt", entity->GetHandle(), u"Tool");
    ASSERT_TRUE(service != nullptr && tool != nullptr);
    EXPECT_EQ(TakeLog(u"publishes \"Hunt\""), 1u);
    EXPECT_EQ(entity->GetComponent(kComponentKindServiceHunt), &service->GetComponent());
    EXPECT_EQ(entity->GetComponent(kComponentKindToolHunt), &tool->GetComponent());
    // Both values are reached through their components, because a lookup of "Hunt" on the entity
    // would yield only one of them.
    auto& serviceValue = static_cast<CComponentAttribute&>(service->GetComponent()).ScaleProperty();
    auto& toolValue = static_cast<CComponentAttribute&>(tool->GetComponent()).ScaleProperty();

    // Only the tool's value differs from its default: both are written all the same.
    toolValue.Set(5.0f);
    CXmlElement saved(u"Entity:Player");
    ASSERT_TRUE(entity->SaveProperties(&saved));
    size_t hunts = 0;
    // Walks through the attributes one by one, since asking for "Hunt" by name could not show that
    // it was written twice.
    for (const auto& attribute : saved.GetAttributes())
        hunts += attribute.first == std::u16string_view(u"Hunt") ? 1 : 0;
    // Both must be written although the service still has its default of 1. With only the tool's 5
    // in the file, that 5 would be the first "Hunt" and be read into the service.
    EXPECT_EQ(hunts, 2u);

    // Both are set to 7, which matches neither saved value, so the results below can only come
    // from the load.
    serviceValue.Set(7.0f);
    toolValue.Set(7.0f);
    ASSERT_TRUE(entity->LoadProperties(&saved));
    // The first saved "Hunt", 1, goes back to the service and the second, 5, to the tool.
    EXPECT_EQ(serviceValue.Get(), 1.0f);
    EXPECT_EQ(toolValue.Get(), 5.0f);
}
