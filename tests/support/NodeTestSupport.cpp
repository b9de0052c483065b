/*
 * Gives node tests a child that records its cursor and a fixture that owns the nodes under test.
 * StartNodeTest must run before nodes are made, because it registers the types they are created
 * from; TearDown then undoes both nodes and types.
 */
#include "tests/support/NodeTestSupport.h"

#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/time/Time.h"
#include "tests/support/EngineReset.h"

CCursorProbe::CCursorProbe(const char16_t* name, float low, float high)
    : CNode(name), cursor(u"Cursor", low, high, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    AddProperty(&cursor);
}

CCursorProbe::~CCursorProbe()
{
    // The cursor is a member and is destroyed before the CNode base, so it leaves the property
    // list while both still exist.
    RemoveProperty(&cursor);
}

void CCursorProbe::OnPropertyChanged(CProperty* property)
{
    if (property == &cursor)
        seen.push_back(cursor.GetStored());
    CNode::OnPropertyChanged(property);
}

CNode* MakeCursorProbe(const char16_t* name)
{
    return new CCursorProbe(name);
}

CNode* MakeUnitCursorProbe(const char16_t* name)
{
    return new CCursorProbe(name, 0.0f, 1.0f);
}

void CNodeTest::StartNodeTest(std::initializer_list<const char16_t*> engineTypes, const char16_t* description)
{
    StartEngineTest();
    RegisterBaseNodeTypes();
    for (const char16_t* type : engineTypes)
        RegisterNodeType(type, description, FindEngineNodeFactory(type), true);
}

CTime* CNodeTest::MakeSystemTime()
{
    const CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
    m_Held.push_back(CreateNode(CName(u"Time"), CName(u"Time"), system));
    return m_Held.back().As<CTime>();
}

void CNodeTest::TearDown()
{
    // The handles go first, so that none of them still holds a node when the tree is destroyed.
    m_Held.clear();
    DestroyEngineTree();
}
