// Node files keep what the value, logic, timing and animation nodes save: a file holding each of
// their types, every saved value off its default, is read, saved and read again to the same
// saved properties; and what these nodes compute or hold only while running is never written.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Property.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Stream.h"
#include "engine/files/XmlDocument.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
/// The properties every node has (Name, Path, State, StateGlobal, Debug, Ready).
constexpr size_t kBaseProperties = 6;

// Each UTF-16 unit is cut to one char, which keeps ASCII as it is. That is enough here, since the
// result only goes into failure messages about the paths and names of this file.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

/// One node of each type, every saved property off its default; references point within the file.
/// What links, animators and functions write goes to the nodes of "Driven", whose values are
/// made while the nodes run.
const char16_t* const kNodeFile = uR"(
Group:
{
	Name:"Time"
	Time:
	{
		Name:"Clock"
		Scale:"0.5"
	}
	Timer/Once:
	{
		Name:"Once"
		Time:"../Clock"
		Value:"0.25"
		Duration:"2"
		Downrate:"3"
		End:"Paused"
	}
	Timer/Loop:
	{
		Name:"Loop"
		Time:"../Clock"
		Value:"0.5"
		Duration:"4"
		Downrate:"2"
		Timeline:
		{
			Name:"Timeline"
			Parent:"../../Once"
			Range:"0.25,0.75"
			Value:"0.5"
			Loop:"3"
		}
	}
}
Group:
{
	Name:"Driven"
	Bool:{ Name:"Bool" }
	U32:{ Name:"U32" }
	U32x2:{ Name:"U32x2" }
	S32:{ Name:"S32" }
	F32:{ Name:"F32" }
	F32x2:{ Name:"F32x2" }
	F32x3:{ Name:"F32x3" }
	F32x4:{ Name:"F32x4" }
	String:{ Name:"String" }
	F32x3/Vector:{ Name:"F32x3Vector" }
}
Group:
{
	Name:"Values"
	Bool:{ Name:"Bool" Value:"true" }
	U32:{ Name:"U32" Value:"7" }
	U32x2:{ Name:"U32x2" Value:"1,2" }
	U32x3:{ Name:"U32x3" Value:"1,2,3" }
	S32:{ Name:"S32" Value:"-7" }
	S32x2:{ Name:"S32x2" Value:"-1,2" }
	S32x3:{ Name:"S32x3" Value:"-1,2,-3" }
	F32:{ Name:"F32" Value:"1.5" }
	F32x2:{ Name:"F32x2" Value:"1.5,2.5" }
	F32x3:{ Name:"F32x3" Value:"1.5,2.5,3.5" }
	F32x4:{ Name:"F32x4" Value:"1.5,2.5,3.5,4.5" }
	String:{ Name:"String" Value:"Hello, world" }
	Path:{ Name:"Path" Value:"../F32" }
	Enumeration:{ Name:"Enumeration" Enumeration:"'Low','Mid','High'" Value:"Mid" }
	Buffer:{ Name:"Buffer" }
	U32/Vector:{ Name:"U32Vector" Value:"1,2,3" }
	F32/Vector:{ Name:"F32Vector" Value:"0.5,1.5" }
	F32x2/Vector:{ Name:"F32x2Vector" Value:"1,2,3,4" }
	F32x3/Vector:{ Name:"F32x3Vector" Value:"1,2,3,4,5,6" }
	F32x4/Vector:{ Name:"F32x4Vector" Value:"1,2,3,4,5,6,7,8" }
	String/Vector:{ Name:"StringVector" Data:"'one','two','three'" }
	F32/Function:{ Name:"F32Function" Input:"../../Driven/F32.Value" InputState:"false" Function:"Negate" Rounding:"Floor" RoundingDecimals:"2" }
	F32x2/Function:{ Name:"F32x2Function" Input:"../../Driven/F32x2.Value" InputState:"false" Function:"Negate" Rounding:"Round" RoundingDecimals:"1" }
	F32x3/Function:{ Name:"F32x3Function" Input:"../../Driven/F32x3.Value" InputState:"false" Function:"Abs" Rounding:"Ceil" RoundingDecimals:"3" }
	F32x4/Function:{ Name:"F32x4Function" Input:"../../Driven/F32x4.Value" InputState:"false" Function:"Negate" Rounding:"Round" RoundingDecimals:"1" }
	Bool/Function:{ Name:"BoolFunction" Input:"../../Driven/Bool.Value" InputState:"false" Function:"Negate" }
	String/Function:{ Name:"StringFunction" Input:"../../Driven/String.Value" InputState:"false" Function:"Concat" }
	Noise/F32:{ Name:"NoiseF32" Value:"0.5" Time:"../../Time/Clock" Link:"../../Driven/F32.Value" NoiseSeed:"3" NoiseOctaveCount:"2" NoiseFrecuency:"0.25" NoiseLacunarity:"3" NoisePersistence:"0.5" NoiseNormalized:"true" }
	Noise/F32x2:{ Name:"NoiseF32x2" Value:"0.5,0.5" Time:"../../Time/Clock" Link:"../../Driven/F32x2.Value" NoiseSeed:"4" NoiseOctaveCount:"3" NoiseFrecuency:"0.75" NoiseLacunarity:"2.5" NoisePersistence:"0.25" NoiseNormalized:"true" }
	Noise/F32x3:{ Name:"NoiseF32x3" Value:"0.5,0.5,0.5" Time:"../../Time/Clock" Link:"../../Driven/F32x3.Value" NoiseSeed:"5" NoiseOctaveCount:"5" NoiseFrecuency:"1.5" NoiseLacunarity:"1.5" NoisePersistence:"0.75" NoiseNormalized:"true" }
	Set:{ Name:"Set" NodeType:"F32" Set:"../Set2D" NodeTree:"'../../Values'" }
	Set/2D:{ Name:"Set2D" Set:"../Set" NodeTree:"'../../Animation'" }
}
Group:
{
	Name:"Animation"
	Animation/U32:{ Name:"TableU32" Timing:"0,0.5,1" Data:"1,5,9" }
	Animation/S32:{ Name:"TableS32" Timing:"0,0.5,1" Data:"-1,5,-9" }
	Animation/F32:{ Name:"TableF32" Timing:"0,0.5,1" Data:"0.5,5,9" }
	Animation/F32x2:{ Name:"TableF32x2" Timing:"0,1" Data:"1,2,3,4" }
	Animation/F32x3:{ Name:"TableF32x3" Timing:"0,1" Data:"1,2,3,4,5,6" }
	Animation/String:{ Name:"TableString" Timing:"0,1" Data:"'a','b'" }
	Animation/Tx:{ Name:"TableTx" Timing:"0,1" Position:"1,2,3,4,5,6" Quaternion:"0,0,0,1,0,0,1,0" Scale:"1,1,1,2,2,2" FrameCount:"2" PositionBase:"1,0,0" QuaternionBase:"0,0,0,1" ScaleBase:"1,1,1" PositionInterp:"Spline" ScaleInterp:"None" RotationInterp:"Spline" }
	U32/Animator:{ Name:"U32Animator" Animation:"../TableU32" Interpolation:"Spline" Timing:"0,1" TimingMode:"QuadIn" TimingFactor:"2" Link:"'../../Driven/U32.Value'" Data:"2,4" Continuity:"false" }
	S32/Animator:{ Name:"S32Animator" Animation:"../TableS32" Interpolation:"Spline" Timing:"0,1" TimingMode:"QuadIn" TimingFactor:"2" Link:"'../../Driven/S32.Value'" Data:"-2,4" Continuity:"false" }
	F32/Animator:{ Name:"F32Animator" Animation:"../TableF32" Interpolation:"Spline" Timing:"0,1" TimingMode:"QuadIn" TimingFactor:"2" Link:"'../../Driven/F32.Value'" Data:"0.5,4" Continuity:"false" }
	F32x2/Animator:{ Name:"F32x2Animator" Animation:"../TableF32x2" Interpolation:"Spline" Timing:"0,1" TimingMode:"QuadIn" TimingFactor:"2" Link:"'../../Driven/F32x2.Value'" Data:"1,2,3,4" Continuity:"false" }
	F32x3/Animator:{ Name:"F32x3Animator" Animation:"../TableF32x3" Interpolation:"Spline" Timing:"0,1" TimingMode:"QuadIn" TimingFactor:"2" Link:"'../../Driven/F32x3.Value'" Data:"1,2,3,4,5,6" Continuity:"false" }
	String/Animator:{ Name:"StringAnimator" Animation:"../TableString" Timing:"0,1" TimingMode:"QuadIn" TimingFactor:"2" Link:"'../../Driven/String.Value'" Data:"'x','y'" Continuity:"false" }
	Tx:{ Name:"Target" Position:"1,2,3" }
	Animator/Tx:{ Name:"TxAnimator" Animation:"../TableTx" Interpolation:"Spline" Timing:"0,1" TimingMode:"QuadIn" TimingFactor:"2" Data:"1,2" Continuity:"false" Tx:"../Target" }
	Animator/Vector:{ Name:"VectorAnimator" Animation:"../TableF32x3" Link:"'../../Driven/F32x3Vector.Value'" Interpolation:"Spline" }
}
Group:
{
	Name:"Logic"
	Group/File:{ Name:"Master" }
	Tx:{ Name:"Anchor" }
	Group/Clone:{ Name:"Pool" Asset:"../Master" AssetType:"Clone" AssetParent:"../Anchor" PropertyName:"'Name'" PropertyValue:"'Row'" }
	Clone:{ Name:"Clone" Asset:"../Master" }
	Tx/Clone:{ Name:"TxClone" Asset:"../Master" Parent:"../Anchor" Inherit:"false,true,true" Position:"1,0,0" Angle:"0,90,0" Scale:"2,2,2" ZOffset:"1" ZLayer:"2" AABBTest:"IgnoreY" }
	Switch:
	{
		Name:"Switch"
		Root:"../Switch"
		Unselected:"Paused"
		Selected:"Disabled"
		Group:{ Name:"Idle" }
		Group:{ Name:"Play" }
	}
	Switch/Reference:{ Name:"SwitchReference" Root:"../Switch" Unselected:"Paused" Selected:"Paused" Input:"../../Driven/U32.Value" }
	Switch/Event:{ Name:"SwitchEvent" Root:"../Switch" Unselected:"Paused" Selected:"Paused" Trigger:"../Switch" }
	Reset:{ Name:"Reset" }
	Link:{ Name:"Link" Source:"../../Driven/F32.Value" Target:"../../Driven/F32x2.Value" }
	Link/Vector:{ Name:"LinkVector" Source:"../../Driven/F32x3.Value" Target:"../../Driven/F32x4.Value" }
	Link/Sync:{ Name:"LinkSync" Property:"'../../Driven/S32.Value','../../Driven/U32.Value'" }
	Event:{ Name:"Event" Event:"Demo:Event" EventTarget:"../Switch" EventTrigger:"../Switch" EventDelay:"0.5" }
	Log:{ Name:"Log" Text:"Demo log line" Property:"../../Driven/F32.Value" }
	F32/Goto:{ Name:"Goto" Time:"../../Time/Clock" Target:"5" Velocity:"2" }
	F32/Cooldown:{ Name:"Cooldown" Range:"2,4" Decrease:"0.5" Increase:"1.5" }
	Function/Swizzle:{ Name:"Swizzle" Output:"../../Driven/F32x3.Value" Input:"../../Driven/F32x3.Value" Channel:"2,1,0" }
	Function/Seed:{ Name:"Seed" Output:"../../Driven/U32x2.Value" }
}
)";

// Carries node-file text through a full round trip. Read parses the text into a document and
// builds live nodes from it under a new Group:File; Save turns the live nodes back into a document
// and then into text. Describe looks at the nodes themselves, so that two trees can be compared
// without going through the writer.
class SavedPropertiesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        for (unsigned i = 0; i < CountEngineNodeFactories(); ++i)
        {
            const char16_t* name = GetEngineNodeFactoryName(i);
            // The base and file types are registered first, and a name they already hold keeps
            // their factory; the engine's table only fills in the rest.
            if (FindNodeType(CName(name)).IsNull())
                RegisterNodeType(name, name, FindEngineNodeFactory(name), true);
        }
    }
    void TearDown() override
    {
        // The handles are let go before the tree that they point into is destroyed.
        m_Held.clear();
        DestroyEngineTree();
    }

    /// A Group:File below the root built from the node-file text, as a load builds it.
    CGroupFile* Read(const std::u16string& text, const char16_t* name)
    {
        // The bytes, the reader and the document are locals that live to the end of this method,
        // because BuildFromDocument below still uses both the document and the reader.
        const std::string bytes = Utf16File(text);
        CMemoryReader reader(bytes.data(), bytes.size());
        std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader);
        // The ASSERT macros only work in functions that return void, so a failed parse is recorded
        // here and the null is checked again below before use.
        EXPECT_NE(document, nullptr);
        CHandle group = CreateNode(CName(u"Group:File"), CName(name), GetRootNode());
        m_Held.push_back(group);
        CGroupFile* file = dynamic_cast<CGroupFile*>(group.As<CNode>());
        // A null group goes back to the caller, which asserts on it. After a failed parse the
        // group comes back empty, and the failure is already on record.
        if (file == nullptr || document == nullptr)
            return file;
        // Automatic loading goes off before the content is built, because the content comes from
        // the document given here and not from a file of the group's own.
        file->AutoLoadProperty().SetBool(false);
        file->BuildFromDocument(document.get(), &reader);
        return file;
    }

    /// The subtree below the group as its node file's text, as a save writes it.
    static std::u16string Save(CGroupFile* group)
    {
        std::unique_ptr<CXmlDocument> document = group->BuildDocument(group->GetHandle());
        // The writer gets 1 << 22 bytes, which is 4,194,304, or room for 2,097,152 UTF-16 units.
        CMemoryWriter writer(size_t{1} << 22);
        EXPECT_TRUE(document->WriteBrace(writer, 0));
        const size_t length = static_cast<size_t>(writer.Tell());
        std::u16string text;
        // The writer's output is UTF-16 with the low byte first, so the bytes 0x47 0x00 give the
        // letter G. The bound i + 1 keeps the loop from reading past the end if the length were
        // odd.
        for (size_t i = 0; i + 1 < length; i += 2)
            text.push_back(static_cast<char16_t>(writer.Data()[i] | (writer.Data()[i + 1] << 8)));
        return text;
    }

    /// Every node below the node, depth first, parents before children.
    static void Collect(CNode* node, std::vector<CNode*>& out)
    {
        for (const CHandle& child : node->GetChildren())
        {
            out.push_back(child.As<CNode>());
            // A Group:File inside the tree, such as Master, is listed itself but not entered. The
            // check is made on children only, so the group that a caller starts from is entered
            // although it is a Group:File too.
            if (dynamic_cast<CGroupFile*>(child.As<CNode>()) == nullptr)
                Collect(child.As<CNode>(), out);
        }
    }

    static bool IsDriven(CNode* node)
    {
        // The node's own path decides, so this holds for the Driven group and for what lies below
        // it, but not for a node that merely links there. The name is searched for anywhere in the
        // path, so no other group in the text may have a name that starts with Driven.
        return node->GetPathText().find(u"/Driven") != std::u16string::npos;
    }

    /// Each node's path below the group, its type and the texts of its saved properties.
    static std::vector<std::u16string> Describe(CGroupFile* group)
    {
        std::vector<CNode*> nodes;
        Collect(group, nodes);
        // The group's own path is cut off the front, so that trees read under different names
        // compare equal: /Source/Time/Clock and /Copy/Time/Clock both give /Time/Clock.
        const size_t rootLength = group->GetPathText().size();
        std::vector<std::u16string> lines;
        for (CNode* node : nodes)
        {
            const CName& type = node->GetNodeType()->GetName();
            std::u16string line = node->GetPathText().substr(rootLength) + u" [" +
                                  std::u16string(type.text, static_cast<size_t>(type.length)) + u"]";
            for (const CHandle& holder : node->GetProperties())
            {
                CProperty* property = holder.As<CProperty>();
                std::u16string text;
                // Saved properties are listed whether or not they are at their default, which a
                // saved file would not show. One that cannot give its value as text is left out.
                if (property->HasFlags(PropertyFlagSaved) && property->GetAsString(text))
                    line += std::u16string(u" ") + property->GetName() + u"=" + text;
            }
            // What links, animators and functions write into the driven nodes depends on when they
            // ran, so those lines could differ between two trees that were read correctly.
            if (!IsDriven(node))
                lines.push_back(line);
        }
        return lines;
    }

    // One handle for each group that Read has made, kept until TearDown.
    std::vector<CHandle> m_Held;
};

// Works in four steps: build the nodes and count their types, push the values that exist only at
// run time off their defaults, read back what was saved and compare it, then search the document
// for attributes that must not be there. The second step has to come before any saving, or the
// last one would prove nothing.
TEST_F(SavedPropertiesTest, ANodeFileOfEveryTypeComesBackWithItsSavedProperties)
{
    CGroupFile* source = Read(kNodeFile, u"Source");
    ASSERT_NE(source, nullptr);
    std::vector<CNode*> nodes;
    Collect(source, nodes);
    // A set, because types such as Group and F32 occur several times in the text and count once. A
    // type that could not be made would lower the number, and one added to the text needs the
    // number raised.
    std::set<std::u16string> types;
    for (CNode* node : nodes)
    {
        const CName& type = node->GetNodeType()->GetName();
        types.insert(std::u16string(type.text, static_cast<size_t>(type.length)));
    }
    EXPECT_EQ(types.size(), 70u); // with Group, Group:File and Tx

    // What runs only while the nodes live is set off its default too, so that its absence from
    // the file below shows it is not written.
    auto set = [&](const char16_t* path, const char16_t* property, const char16_t* text) {
        CNode* node = FindNodeFrom(CName(path), false, source->GetHandle()).As<CNode>();
        ASSERT_NE(node, nullptr) << Narrow(path);
        CProperty* target = node->GetProperty(property).As<CProperty>();
        ASSERT_NE(target, nullptr) << Narrow(property);
        ASSERT_TRUE(target->SetFromString(text)) << Narrow(path);
    };
    set(u"Time/Once", u"Direction", u"Backward");
    set(u"Time/Loop", u"Direction", u"Backward");
    set(u"Time/Loop/Timeline", u"Cursor", u"0.5");
    set(u"Values/StringVector", u"Index", u"2");
    set(u"Values/F32Function", u"Value", u"9");
    set(u"Logic/Goto", u"Value", u"3");
    set(u"Logic/Cooldown", u"Value", u"3");
    set(u"Logic/Pool", u"AssetCount", u"2");

    // Every node's own saved properties are off their defaults: each of them is written. (The
    // groups, the master file and the transforms only hold the others.)
    for (CNode* node : nodes)
    {
        // The prefix Group also covers Group:Clone, which has saved properties of its own with
        // values in the text and must therefore stay in the check.
        if (node->TypeNameStartsWith(u"Group") && !node->TypeNameStartsWith(u"Group:Clone"))
            continue;
        // Tx is compared as a whole name, since a prefix test would skip Tx:Clone as well, and
        // that one is to be checked.
        if (node->GetNodeType()->GetName().Compare(CName(u"Tx")) == 0 || IsDriven(node))
            continue;
        // A scratch element takes the attributes of this one node, without its children.
        CXmlElement element;
        node->SaveProperties(&element);
        // The properties that each node has come first in the list and mostly stay at their
        // defaults here, so the check starts behind them, at index 6.
        for (size_t p = kBaseProperties; p < node->GetPropertyCount(); ++p)
        {
            CProperty* property = node->GetPropertyAt(p).As<CProperty>();
            if (property->HasFlags(PropertyFlagSaved))
            {
                // A property at its default is not written, so a missing attribute means that the
                // text above gives it no value of its own. The round trip below would then pass
                // even if that property were lost. A new saved property therefore needs a value
                // other than its default in kNodeFile.
                EXPECT_NE(element.FindAttribute(property->GetName()), nullptr)
                    << Narrow(node->GetPathText()) << " " << Narrow(property->GetName());
            }
        }
    }

    const std::u16string saved = Save(source);
    // The copy is built beside the source under another name, and both stay alive for the
    // comparison. The references in the text are relative, so each tree links to its own nodes.
    CGroupFile* copy = Read(saved, u"Copy");
    ASSERT_NE(copy, nullptr);
    // The two checks see different things: this one compares the values held by the live nodes,
    // defaults included, and the next one compares the text that a second save gives, with its
    // order and layout.
    EXPECT_EQ(Describe(copy), Describe(source));
    EXPECT_EQ(Save(copy), saved);

    // Never written: what the nodes compute or hold while running.
    std::unique_ptr<CXmlDocument> document = source->BuildDocument(source->GetHandle());
    // The types are spelled as the document's elements have them, with a colon: Timer/Once in the
    // text is Timer:Once here. A type may have several rows, one for each property.
    struct Unsaved
    {
        const char16_t* type;
        const char16_t* property;
    } const unsaved[] = {
        {u"Timer:Once", u"Direction"}, {u"Timer:Loop", u"Direction"}, {u"Timeline", u"Cursor"},
        {u"Timeline", u"Duration"},    {u"String:Vector", u"Index"},  {u"F32:Function", u"Value"},
        {u"F32x2:Function", u"Value"}, {u"F32x3:Function", u"Value"}, {u"F32x4:Function", u"Value"},
        {u"Bool:Function", u"Value"},  {u"String:Function", u"Value"}, {u"F32:Goto", u"Value"},
        {u"F32:Cooldown", u"Value"},   {u"Group:Clone", u"AssetCount"}, {u"Reset", u"State"},
    };
    // Counts the lookups made. Without it, a misspelled type in the table or a node gone from the
    // text would let the search pass with nothing checked.
    size_t checked = 0;
    // A walk over the whole document with a stack of its own. The parent travels with each element
    // because the rule for a switch's children depends on it.
    std::vector<std::pair<CXmlElement*, CXmlElement*>> stack; // element, its parent element
    for (CXmlNode* child : document->GetChildren())
        if (child->GetKind() == XmlKindElement)
            stack.emplace_back(static_cast<CXmlElement*>(child), nullptr);
    while (!stack.empty())
    {
        // The pair is copied out before the pop, as a reference to the stack's last entry would
        // dangle after it.
        auto [element, parent] = stack.back();
        stack.pop_back();
        for (const Unsaved& u : unsaved)
            if (element->GetName() == u.type)
            {
                EXPECT_EQ(element->FindAttribute(u.property), nullptr) << Narrow(u.type) << " " << Narrow(u.property);
                ++checked;
            }
        // The name must be exactly Switch, so Switch:Reference and Switch:Event do not count. The
        // children meant are Idle and Play: the switch sets their states while it runs, so a saved
        // State would only record its last choice.
        if (parent != nullptr && parent->GetName() == u"Switch")
        {
            EXPECT_EQ(element->FindAttribute(u"State"), nullptr) << "a switch's child";
            ++checked;
        }
        for (CXmlNode* child : element->GetChildren())
            if (child->GetKind() == XmlKindElement)
                stack.emplace_back(static_cast<CXmlElement*>(child), element);
    }
    // The table has 15 rows and the switch has two children, which makes 17. This holds because
    // each type in the table occurs once in the text: a second Timeline there would add two
    // lookups, one for Cursor and one for Duration.
    EXPECT_EQ(checked, std::size(unsaved) + 2);
}

} // namespace
