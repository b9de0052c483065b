/*
 * Splits, compares and joins slash-separated node paths, and walks them through the node tree to
 * find, pick, create and replace nodes. The text functions cut views out of the caller's
 * characters without copying, so a piece is good only while the text it came from lives. FindNode
 * takes its steps from PopFirstComponent; WalkOrMakeParent calls it one step at a time, and
 * CreateNodeAtPath uses both to reach the place of a new node. Lookups return references to
 * handles held elsewhere, so a caller that goes on to change the tree copies the result first.
 * Shared state is the root handle and the kept type handles, filled on first need.
 */
#include "engine/core/NodePath.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodeStack.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/Reference.h"
#include "engine/core/StringTable.h"

#include <cmath>

namespace
{
// Null until GetRootNode first makes the root.
CHandle g_RootNode;

// Only the first two characters are tested, so ".x" counts as a dot component just as "." does,
// while "..x" goes to IsDotDotComponent.
bool IsDotComponent(const CName& c)
{
    return c.length >= 1 && c.text[0] == u'.' && (c.length == 1 || c.text[1] != u'.');
}

bool IsDotDotComponent(const CName& c)
{
    return c.length >= 2 && c.text[0] == u'.' && c.text[1] == u'.';
}

// PopFirstComponent hands out a leading slash as a component of its own; this recognizes it.
bool IsSlashComponent(const CName& c)
{
    return c.length == 1 && c.text[0] == u'/';
}

// The type handles that every path step compares against, kept once found. A type that is not
// registered yet (Group:File:Asset comes with the node files) is looked up again until it is.
const CHandle& KeptType(CHandle& kept, const char16_t* name)
{
    // The handle is not alive both before the first successful lookup and after its type has gone,
    // so either case searches again.
    if (!kept.IsAlive())
        kept = FindNodeType(CName(name));
    return kept;
}

CHandle g_ReferenceType;
CHandle g_AssetType;
CHandle g_PathType;

// Null while the type is not registered, which IsReferenceNode must test before calling IsKindOf.
CNodeType* ReferenceType()
{
    return KeptType(g_ReferenceType, u"Reference").As<CNodeType>();
}

bool IsExactlyAsset(const CNode* node)
{
    const CHandle& asset = KeptType(g_AssetType, u"Group:File:Asset");
    // The alive test comes first so that a type not yet registered, whose handle is null, cannot
    // equal the type handle of some node.
    return asset.IsAlive() && node->GetTypeHandle() == asset;
}

// Types derived from Reference do not pass here; IsReferenceNode accepts those too.
bool IsExactlyReference(const CNode* node)
{
    const CHandle& reference = KeptType(g_ReferenceType, u"Reference");
    return reference.IsAlive() && node->GetTypeHandle() == reference;
}

bool IsExactlyPath(const CNode* node)
{
    const CHandle& path = KeptType(g_PathType, u"Path");
    return path.IsAlive() && node->GetTypeHandle() == path;
}

bool IsReferenceNode(const CNode* node)
{
    const CNodeType* reference = ReferenceType();
    return reference != nullptr && node->IsKindOf(reference);
}

// The node a Path or Reference child currently points at, as cached by its link.
const CHandle& ResolvedChild(const CHandle& child)
{
    CNode* node = child.As<CNode>();
    if (node == nullptr)
        return child;
    // The exact type test is what makes the cast valid. The link's target is returned as it
    // stands, so the result may be null although the child exists.
    if (IsExactlyReference(node))
        return static_cast<CReference*>(node)->ReferenceNodeProperty().GetLink().GetTargetNode();
    if (IsExactlyPath(node))
    {
        const CHandle& value = node->FindProperty(CName(u"Value"));
        CProperty* property = value.As<CProperty>();
        // The cast depends on this type check; a Path whose Value is missing or is not a reference
        // stands for itself and falls through to the child.
        if (property != nullptr && property->GetType() == ValueTypeReference)
            return static_cast<CPropertyReference*>(property)->GetLink().GetTargetNode();
    }
    return child;
}

void AppendComponent(std::u16string& out, const CName& c)
{
    out.append(c.text, static_cast<size_t>(c.length));
}
}

// ---- Path text operations --------------------------------------------------------------------

void PopFirstComponent(CName& path, CName& component)
{
    // An empty path gives an empty component, which is how FindNode notices that the walk is
    // finished.
    if (path.length <= 0)
    {
        component = CName(path.text, 0);
        path.length = 0;
        return;
    }
    // The leading slash comes off alone: "/a/b" gives "/", then "a", then "b".
    if (path.text[0] == u'/')
    {
        component = CName(path.text, 1);
        path = CName(path.text + 1, path.length - 1);
        return;
    }
    int32_t i = 0;
    while (i < path.length && path.text[i] != u'/')
        ++i;
    component = CName(path.text, i);
    // The separator is dropped together with the component, so "a/" leaves an empty rest, the same
    // as "a" does.
    if (i < path.length)
        path = CName(path.text + i + 1, path.length - i - 1);
    else
        path = CName(path.text + i, 0);
}

void SplitLastComponent(CName& path, CName& last)
{
    int32_t slash = path.length - 1;
    while (slash >= 0 && path.text[slash] != u'/')
        --slash;
    // Without a slash the whole text is the last component and the parent part is empty;
    // CreateNodeAtPath takes that to mean the base itself.
    if (slash < 0)
    {
        last = path;
        path = CName(path.text, 0);
        return;
    }
    last = CName(path.text + slash + 1, path.length - slash - 1);
    // "/a" keeps the root as its parent part; "/" itself has none.
    if (slash == 0 && path.length > 1)
        path = CName(path.text, 1);
    else
        path = CName(path.text, slash);
}

void SplitLinkText(const CName& text, CName& nodePath, CName& propertySpec)
{
    if (text.length <= 0)
    {
        nodePath = CName();
        propertySpec = CName();
        return;
    }
    // The dot is looked for only behind the last slash, so the dots of "../" steps never start a
    // property: "../Timer.Value.x" splits into "../Timer" and "Value.x", and "../.Value" into
    // "../" and "Value".
    int32_t start = text.length - 1;
    while (start >= 0 && text.text[start] != u'/')
        --start;
    int32_t dot = start + 1;
    while (dot < text.length && text.text[dot] != u'.')
        ++dot;
    nodePath = CName(text.text, dot);
    // Without a dot the property part is an empty view at the end of the text, and the node path
    // is the whole text.
    if (dot < text.length)
        propertySpec = CName(text.text + dot + 1, text.length - dot - 1);
    else
        propertySpec = CName(text.text + text.length, 0);
}

// Cuts "Keys[3].x" into name "Keys", index "3" and component "x". Returns false only for an empty
// spec, and the three outputs are then left untouched.
bool SplitPropertySpec(const CName& spec, CName& name, CName& indexText, CName& componentText)
{
    if (spec.length <= 0)
        return false;
    int32_t dot = 0;
    while (dot < spec.length && spec.text[dot] != u'.')
        ++dot;
    if (dot < spec.length)
        componentText = CName(spec.text + dot + 1, spec.length - dot - 1);
    else
        componentText = CName(spec.text + spec.length, 0);
    // The bracket is searched only in front of the first dot, so brackets in the component part
    // are ignored.
    int32_t open = 0;
    while (open < dot && spec.text[open] != u'[')
        ++open;
    name = CName(spec.text, open);
    indexText = CName(spec.text + open, 0);
    if (open < dot)
    {
        // An opening bracket without a closing one leaves the index text empty, though the name is
        // still cut at the bracket.
        int32_t close = open + 1;
        while (close < dot && spec.text[close] != u']')
            ++close;
        if (close < dot)
            indexText = CName(spec.text + open + 1, close - open - 1);
    }
    return true;
}

// Only the first character decides, so "x" and "xyz" both give 0; -1 means that no component was
// named.
int32_t ParseComponent(const CName& component)
{
    if (component.length <= 0)
        return -1;
    switch (component.text[0])
    {
    case u'x':
        return 0;
    case u'y':
        return 1;
    case u'z':
        return 2;
    case u'w':
        return 3;
    default:
        return -1;
    }
}

uint32_t ParseIndex(const CName& index)
{
    // The "%u" rules: leading blanks, an optional sign (a negative number wraps), then digits.
    int32_t i = 0;
    while (i < index.length && (index.text[i] == u' ' || index.text[i] == u'\t' || index.text[i] == u'\n' ||
                                index.text[i] == u'\r'))
        ++i;
    bool negative = false;
    if (i < index.length && (index.text[i] == u'+' || index.text[i] == u'-'))
    {
        negative = index.text[i] == u'-';
        ++i;
    }
    // Digits are gathered modulo 2^32 and the scan stops at the first other character: "12ab"
    // gives 12.
    uint32_t value = 0;
    bool any = false;
    for (; i < index.length && index.text[i] >= u'0' && index.text[i] <= u'9'; ++i)
    {
        value = value * 10u + static_cast<uint32_t>(index.text[i] - u'0');
        any = true;
    }
    // No digit at all gives 4294967295, the same value that "-1" wraps to.
    if (!any)
        return 0xFFFFFFFFu;
    return negative ? 0u - value : value;
}

// Returns the index of the last equal component, or -1 when the first ones already differ. A
// leading slash is component 0: "/a/b" and "/a/c" agree on "/" and "a", so the result is 1 and the
// prefix "/a". The prefix is a view into a's text, and maxComponents is the highest index still
// compared.
int32_t CommonPathPrefix(CName& prefix, CName a, CName b, int32_t maxComponents)
{
    const CName start = a;
    prefix = CName(a.text, 0);
    int32_t last = -1;
    for (int32_t i = 0; i <= maxComponents && !a.IsEmpty() && !b.IsEmpty(); ++i)
    {
        CName ca;
        CName cb;
        PopFirstComponent(a, ca);
        PopFirstComponent(b, cb);
        if (!(ca == cb))
            break;
        last = i;
        prefix = CName(start.text, static_cast<int32_t>(ca.text + ca.length - start.text));
    }
    return last;
}

bool ResolveRelativePath(std::u16string& out, const CName& relative, const CName& base)
{
    out.clear();
    if (relative.IsEmpty() || base.IsEmpty())
        return false;
    // Two parts grow separately: names are added to out, while ".." and "~" shorten current, a
    // view of the base. They are joined at the end: "../b" from "/x/y" cuts current to "/x",
    // gathers "/b" and gives "/x/b".
    CName rest = relative;
    CName current = base;
    // A leading "~" reads as FindNode reads it: "~x" is the child x of the top-level node.
    const auto cutToTopLevel = [](CName& path) {
        // Splits until only "/" is left, then widens the view again to take in the last name split
        // off: "/a/b/c" shrinks to "/a/b", "/a" and "/", and with last at "a" becomes "/a". That
        // works because each piece still points into the same text.
        CName last;
        while (!path.IsEmpty() && !(path.length == 1 && path.text[0] == u'/'))
            SplitLastComponent(path, last);
        if (!path.IsEmpty() && !last.IsEmpty())
            path = CName(path.text, static_cast<int32_t>(last.text + last.length - path.text));
    };
    if (rest.text[0] == u'~')
    {
        cutToTopLevel(current);
        rest = CName(rest.text + 1, rest.length - 1);
        // "~/x" and "~x" mean the same, so the slash is dropped; otherwise it would be popped as a
        // component of its own.
        if (!rest.IsEmpty() && rest.text[0] == u'/')
            rest = CName(rest.text + 1, rest.length - 1);
    }
    while (!rest.IsEmpty())
    {
        CName c;
        PopFirstComponent(rest, c);
        if (IsDotComponent(c))
        {
        }
        else if (IsDotDotComponent(c))
        {
            CName last;
            SplitLastComponent(current, last);
        }
        else if (c.length == 1 && c.text[0] == u'~')
            cutToTopLevel(current);
        else
        {
            out += u'/';
            AppendComponent(out, c);
        }
        // SplitLastComponent turns "/a" into "/" and "/" into nothing, so an empty current means
        // that the path climbed past the root.
        if (current.IsEmpty())
        {
            out.clear();
            return false;
        }
    }
    // The gathered names bring their own leading slash, so a base cut down to "/" adds nothing:
    // "../b" from "/a" gives "/b", not "//b".
    if (!(current.length == 1 && current.text[0] == u'/'))
        out.insert(0, current.text, static_cast<size_t>(current.length));
    return true;
}

// Writes target as seen from base. From "/a/b/d" to "/a/b/c" the shared part is "/a/b", giving
// "../c"; with allowTilde the comparison stops after "/" and "a", giving "~/b/c".
bool MakeRelativePath(std::u16string& out, const CName& target, const CName& base, bool allowTilde)
{
    out.clear();
    if (target == base)
    {
        out = u"./";
        return true;
    }
    CName b = base;
    CName t = target;
    int32_t equal = 0;
    int32_t prefixLength = 0;
    // Two equal components are the root slash and the top-level name, exactly what "~" stands for,
    // so with allowTilde nothing further needs comparing.
    while (!(allowTilde && equal == 2) && !b.IsEmpty() && !t.IsEmpty())
    {
        CName nextB = b;
        CName nextT = t;
        CName cb;
        CName ct;
        PopFirstComponent(nextB, cb);
        PopFirstComponent(nextT, ct);
        if (!(cb == ct))
            break;
        b = nextB;
        t = nextT;
        ++equal;
        // Measured in base's text up to the end of the component, without its slash.
        // SplitLastComponent leaves its parent part cut at the same place, so the two lengths can
        // be compared below.
        prefixLength = static_cast<int32_t>(cb.text + cb.length - base.text);
    }
    // The whole base is shared, so target lies below it and no step up is needed: "/a/b" from "/a"
    // is "./b". This is tested before "~/", which it takes precedence over.
    if (prefixLength == base.length)
        out = u"./";
    else if (allowTilde && equal == 2)
        out = u"~/";
    else
    {
        CName cut = base;
        CName last;
        // One "../" for each component of base beyond the shared part.
        while (cut.length > prefixLength && !cut.IsEmpty())
        {
            SplitLastComponent(cut, last);
            out += u"../";
        }
    }
    bool first = true;
    while (!t.IsEmpty())
    {
        CName c;
        PopFirstComponent(t, c);
        // t may begin with the root slash when nothing was shared, and doubled slashes give slash
        // components too; separators are written here instead.
        if (c.IsEmpty() || IsSlashComponent(c))
            continue;
        if (!first)
            out += u'/';
        AppendComponent(out, c);
        first = false;
    }
    return true;
}

// ---- Lookups ---------------------------------------------------------------------------------

const CHandle& GetRootNode()
{
    if (g_RootNode.IsAlive())
        return g_RootNode;
    // While the Group type is not registered no root can be made and the handle returned is not
    // alive; the next call tries again.
    const CHandle& group = FindNodeType(CName(u"Group"));
    if (CNodeType* type = group.As<CNodeType>())
        g_RootNode = type->CreateNode(CName());
    return g_RootNode;
}

void DestroyRootNode()
{
    DeleteNode(g_RootNode);
}

// Walks path from start and uses it up as it goes, so a caller that still needs its path passes a
// copy. Null when a step leads nowhere or the path is empty. References in the middle of a path
// are always followed; follow only decides whether one at the very end gives its target or itself.
// A link passed in is told of each reference followed and of any climb into an asset.
const CHandle& FindNode(CNode* start, CName& path, bool follow, CPropertyLink* link)
{
    if (link != nullptr)
        link->SetClimbedIntoAsset(false);
    if (path.IsEmpty())
        return GetNullHandle();

    const CHandle* current = start != nullptr ? &start->GetHandle() : &GetNullHandle();
    if (path.text[0] == u'/')
    {
        current = &GetRootNode();
        path = CName(path.text + 1, path.length - 1);
    }
    else if (path.text[0] == u'~')
    {
        if (CNode* node = current->As<CNode>())
        {
            // Climbs until the parent is the root or missing, so in a tree not attached to the
            // root the topmost node counts as top-level.
            for (;;)
            {
                CNode* parent = node->GetParent();
                if (parent == nullptr || node->GetParentHandle() == GetRootNode())
                    break;
                node = parent;
            }
            current = &node->GetHandle();
        }
        path = CName(path.text + 1, path.length - 1);
        if (!path.IsEmpty() && path.text[0] == u'/')
            path = CName(path.text + 1, path.length - 1);
    }

    for (;;)
    {
        CNode* node = current->As<CNode>();
        // Also catches a null start, a missing parent after ".." and a child handle that no longer
        // leads to a node.
        if (node == nullptr)
            return GetNullHandle();
        CName component;
        PopFirstComponent(path, component);
        if (component.IsEmpty())
            return *current;
        if (IsDotComponent(component))
            continue;
        if (IsDotDotComponent(component))
        {
            // A path can climb neither out of the tree nor out of an asset.
            if (*current == GetRootNode() || IsExactlyAsset(node))
                return GetNullHandle();
            // After a followed reference the walk stands at the target, so ".." leads to the
            // target's parent, not to the reference's.
            current = &node->GetParentHandle();
            CNode* parent = current->As<CNode>();
            if (link != nullptr && parent != nullptr && IsExactlyAsset(parent))
                link->SetClimbedIntoAsset(true);
            continue;
        }
        current = &node->FindChild(component);
        CNode* child = current->As<CNode>();
        if (current->IsNull())
            return GetNullHandle();
        // The last step without follow stays on the child itself; the next round finds the path
        // empty and returns it.
        if (child == nullptr || (path.IsEmpty() && !follow))
            continue;
        if (!IsReferenceNode(child))
            continue;
        CReference* reference = static_cast<CReference*>(child);
        if (link != nullptr)
        {
            // The link and the reference learn of each other before the target is checked, so the
            // passage is recorded even when the lookup fails just below.
            link->AddPassedReference(*current);
            reference->AddPassingLink(link);
        }
        const CHandle& target = reference->GetReferencedTarget();
        if (!target.IsAlive() || reference->IsDisabledGlobally())
            return GetNullHandle();
        current = &target;
    }
}

const CHandle& FindNodeFrom(const CName& path, bool follow, const CHandle& base)
{
    CNode* node = base.As<CNode>();
    if (node == nullptr)
        return GetNullHandle();
    // FindNode uses up the path it is given, and the caller's is const.
    CName view = path;
    return FindNode(node, view, follow, nullptr);
}

// Tries the direct children first and only then the whole subtree, in which the start node itself
// is also compared. With follow, a reference with a live target is judged by the target's name,
// not its own, and the target is what is returned.
const CHandle& FindDescendant(CNode* node, const CName& name, bool follow)
{
    if (node == nullptr)
        return GetNullHandle();
    const CHandle& child = node->FindChild(name);
    if (CNode* found = child.As<CNode>())
    {
        if (!follow || !IsReferenceNode(found))
            return child;
        const CHandle& target = static_cast<CReference*>(found)->GetReferencedTarget();
        const CHandle& stand = target.IsAlive() ? target : child;
        if (stand.As<CNode>()->GetNameKey() == name)
            return stand;
    }
    // The walk keeps holders on its own stack, so the answer is looked up again from a holder
    // that outlives this call (the node's own reference).
    CNodeStack stack;
    stack.Push(node->GetHandle());
    while (!stack.IsEmpty())
    {
        CNode* top = stack.Top().As<CNode>();
        if (top == nullptr)
        {
            stack.Pop();
            continue;
        }
        CNode* stand = top;
        if (follow && IsExactlyReference(top))
        {
            CNode* target = static_cast<CReference*>(top)->GetReferencedTarget().As<CNode>();
            if (target != nullptr)
                stand = target;
        }
        if (stand->GetNameKey() == name)
            return stand->GetHandle();
        stack.Pop();
        // The children come from top, not from stand: a reference's target is compared by name,
        // but the walk does not descend into it.
        stack.PushAll(top->GetChildren());
    }
    return GetNullHandle();
}

const CHandle& FindDescendantOf(const CName& name, const CHandle& base)
{
    CNode* node = base.As<CNode>();
    if (node == nullptr)
        return GetNullHandle();
    return FindDescendant(node, name, false);
}

const CHandle& FindChildResolved(CNode* node, const CName& name)
{
    if (node == nullptr)
        return GetNullHandle();
    const CHandle& child = node->FindChild(name);
    if (child.IsNull())
        return GetNullHandle();
    return ResolvedChild(child);
}

const CHandle& GetChildResolved(CNode* node, uint32_t index)
{
    if (node == nullptr || index >= node->GetChildCount())
        return GetNullHandle();
    return ResolvedChild(node->GetChild(index));
}

const CHandle& FindChildWithState(CNode* node, uint32_t state)
{
    if (node == nullptr)
        return GetNullHandle();
    // The first match in child order wins.
    for (const CHandle& child : node->GetChildren())
    {
        CNode* c = child.As<CNode>();
        if (c != nullptr && c->GetStateIndex() == state)
            return child;
    }
    return GetNullHandle();
}

namespace
{
// The pick index at a fraction of count entries; clamped so that fractions outside 0..1 (or NaN)
// cannot index past the list.
size_t PickIndex(size_t count, float fraction)
{
    if (count <= 1)
        return 0;
    // The small subtraction keeps a fraction of 1 on the last entry: for 4 entries 3.99999 * 1
    // gives index 3, and 0.5 gives 1.999995, so index 1.
    const float scaled = (static_cast<float>(count) - 0.00001f) * fraction;
    // Written as a negated comparison so that NaN ends here too, at index 0.
    if (!(scaled > 0.0f))
        return 0;
    // At larger counts the subtraction is lost in float rounding: 1000 - 0.00001 is 1000, and a
    // fraction of 1 then reaches the count and is held at 999. Testing before the cast also keeps
    // infinity from being converted.
    const size_t index = scaled >= static_cast<float>(count) ? count - 1 : static_cast<size_t>(scaled);
    // Above 2^24 the count itself may round up as a float, so the index is checked once more as an
    // integer.
    return index < count ? index : count - 1;
}
}

const CHandle& PickChild(CNode* node, float fraction)
{
    if (node == nullptr || node->GetChildCount() == 0)
        return GetNullHandle();
    return node->GetChild(PickIndex(node->GetChildCount(), fraction));
}

const CHandle& PickNodeResolved(const std::vector<CHandle>& nodes, float fraction)
{
    if (nodes.empty())
        return GetNullHandle();
    return ResolvedChild(nodes[PickIndex(nodes.size(), fraction)]);
}

// Picks among the disabled nodes only, but returns the position in nodes: with entries 1, 4 and 6
// disabled, a fraction of 0.5 scales to 1.5, takes position 1 and returns 4. Returns -1 when none
// is disabled.
int32_t PickDisabledNodeIndex(const std::vector<CHandle>& nodes, float fraction)
{
    // One list serves all calls, so it need not grow anew each time; it is cleared first, and two
    // calls must not run at once.
    static std::vector<int32_t> disabled;
    disabled.clear();
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        CNode* node = nodes[i].As<CNode>();
        if (node != nullptr && node->GetStateIndex() == kStateDisabled)
            disabled.push_back(static_cast<int32_t>(i));
    }
    if (disabled.empty())
        return -1;
    const size_t k = disabled.size();
    const float scaled = static_cast<float>(k) * fraction;
    // The cap at k - 1 brings a fraction of 1 or more to the last entry, and NaN fails the
    // comparison and gives 0.
    size_t position = scaled > 0.0f ? static_cast<size_t>(std::fmin(scaled, static_cast<float>(k - 1))) : 0;
    if (position > k - 1)
        position = k - 1;
    return disabled[position];
}

// ---- Creation --------------------------------------------------------------------------------

CHandle CreateNode(const CName& typeName, const CName& name, const CHandle& parent)
{
    // Unlike CreateNodeAtPath, an unknown type gives a null handle here, not a Group, and the name
    // is passed on unchecked.
    CNodeType* type = FindNodeType(typeName).As<CNodeType>();
    if (type == nullptr)
        return CHandle();
    CHandle node = type->CreateNode(name);
    CNode* made = node.As<CNode>();
    if (made == nullptr)
        return CHandle();
    made->SetParent(parent);
    return node;
}

namespace
{
/// A name that creation may give a node: not empty, not "." or ".." and not starting with "~".
bool IsCreatableName(const CName& name)
{
    return !name.IsEmpty() && !IsDotComponent(name) && !IsDotDotComponent(name) && name.text[0] != u'~';
}

// One more than the number of slashes, the leading one included: "/a/b" counts 3. It is taken from
// the text alone, before any lookup or creation.
int32_t CountSteps(const CName& path)
{
    int32_t steps = 1;
    for (int32_t i = 0; i < path.length; ++i)
        steps += path.text[i] == u'/' ? 1 : 0;
    return steps;
}

/// A node of the type with that name, or a Group when the type makes none.
CHandle MakeNamed(CNodeType* type, const CName& name)
{
    // The name is a view into the caller's path, so the node is given the interned string instead.
    const CName interned = InternString(name);
    CHandle node = type->CreateNode(interned);
    if (!node.IsAlive())
        if (CNodeType* group = FindNodeType(CName(u"Group")).As<CNodeType>())
            node = group->CreateNode(interned);
    return node;
}

/// The parent of a node to be made at the path: the path's parent part walked once from the base,
/// one lookup per step, with a Group made for each step that is missing. Null when a step cannot
/// be walked or made.
CHandle WalkOrMakeParent(const CName& parentPart, const CHandle& base)
{
    CHandle current = base;
    CName rest = parentPart;
    if (!rest.IsEmpty() && (rest.text[0] == u'/' || rest.text[0] == u'~'))
    {
        // The start of the path as FindNode reads it: the root, or the top-level node above the base.
        CName start(rest.text, 1);
        // Only the first character is passed on, so this finds just the starting node; with "/" it
        // works even when base is null. The slash left over from "~/a" gives an empty step, which
        // the loop skips.
        current = FindNode(base.As<CNode>(), start, true, nullptr);
        rest = CName(rest.text + 1, rest.length - 1);
    }
    while (!rest.IsEmpty())
    {
        CNode* node = current.As<CNode>();
        if (node == nullptr)
            return CHandle();
        int32_t end = 0;
        while (end < rest.length && rest.text[end] != u'/')
            ++end;
        const CName step(rest.text, end);
        rest = end < rest.length ? CName(rest.text + end + 1, rest.length - end - 1) : CName(rest.text + end, 0);
        if (step.IsEmpty())
            continue;  // "a//b" stays at a, as the lookup of the parent part "a/" does
        // FindNode uses up the view, while step is still needed below as the name to create.
        CName view = step;
        const CHandle& found = FindNode(node, view, true, nullptr);
        if (found.IsAlive())
        {
            current = found;
            continue;
        }
        // A ".." that could not be walked, as at the root, ends here instead of becoming a name.
        // Groups made for earlier steps stay in the tree.
        if (!IsCreatableName(step))
            return CHandle();
        CNodeType* group = FindNodeType(CName(u"Group")).As<CNodeType>();
        if (group == nullptr)
            return CHandle();
        // A child that is there but leads nowhere (a Reference whose target is gone) becomes a
        // Group that keeps its children; a missing one is made.
        const CHandle& child = node->FindChild(step);
        CHandle made = group->CreateNode(InternString(step));
        if (!made.IsAlive())
            return CHandle();
        // A copy of the handle is passed because the replacement takes this child out of node, and
        // child is only a reference obtained from node.
        if (child.IsAlive())
            ReplaceNodeKeepChildren(made, CHandle(child));
        else
            made.As<CNode>()->SetParent(current);
        current = made;
    }
    return current;
}
}

// Returns the node at path, making it and missing parents as needed: for "/Scene/Cars/Red" with
// only Scene present, a Group Cars is made under Scene and Red under Cars. A node already there is
// returned if its type fits, otherwise replaced with its children kept. An unknown type name
// stands for Group.
CHandle CreateNodeAtPath(const CName& typeName, const CName& path, const CHandle& base)
{
    CHandle type = FindNodeType(typeName);
    if (!type.IsAlive())
        type = FindNodeType(CName(u"Group"));
    CNodeType* chosen = type.As<CNodeType>();
    if (chosen == nullptr)
        return CHandle();

    // A path comes from outside (a node file's Path): one attribute could otherwise build a tree of
    // any depth, deeper than any walk over the tree can go.
    if (CountSteps(path) > kMaxNodePathSteps)
    {
        PrintLog(kLogError, u"Node Creation %ls  (%ls) : the path has more than %d steps", path.ToString().c_str(),
                 typeName.ToString().c_str(), kMaxNodePathSteps);
        return CHandle();
    }

    CName view = path;
    // Without follow, a Reference at the end of the path is itself the node to keep or replace,
    // not its target.
    CHandle existing = FindNode(base.As<CNode>(), view, false, nullptr);
    CName parentPart = path;
    CName last;
    SplitLastComponent(parentPart, last);
    if (CNode* old = existing.As<CNode>())
    {
        if (old->GetTypeHandle() == type)
            return existing;
        CHandle replacement = chosen->CreateNode(old->GetNameKey());
        if (!replacement.IsAlive())
        {
            // Replacing by a node of another type (a Group) would hand the caller a node of the
            // wrong class; the old node stays and the request fails.
            PrintLog(kLogWarning, u"Node Creation %ls  (%ls) : the type made no node, the old node stays",
                     path.ToString().c_str(), typeName.ToString().c_str());
            return CHandle();
        }
        ReplaceNodeKeepChildren(replacement, existing);
        return replacement;
    }

    // A name must be a name: creation never makes a node called "", "." or "..".
    CHandle parent;
    // A path without a slash has an empty parent part, and base is then the parent.
    if (IsCreatableName(last))
        parent = parentPart.IsEmpty() ? base : WalkOrMakeParent(parentPart, base);
    if (!parent.IsAlive())
    {
        PrintLog(kLogError, u"Node Creation %ls  (%ls) : Parent node does not exist", path.ToString().c_str(),
                 typeName.ToString().c_str());
        return CHandle();
    }
    CHandle node = MakeNamed(chosen, last);
    CNode* made = node.As<CNode>();
    if (made == nullptr)
        return CHandle();
    made->SetParent(parent);
    return node;
}

void ReplaceNodeKeepChildren(const CHandle& newNode, const CHandle& oldNode)
{
    CNode* replacement = newNode.As<CNode>();
    CNode* old = oldNode.As<CNode>();
    if (replacement == nullptr || old == nullptr || replacement == old)
        return;
    // Both handles are copied before anything moves: oldNode may refer to a handle that changes
    // when the node is detached, and the parent can no longer be asked for afterwards.
    CHandle keepOld(oldNode);
    CHandle parent(old->GetParentHandle());
    // The old node leaves before the new one enters, so two nodes of the same name do not stand
    // under the parent together.
    old->SetParent(GetNullHandle());
    replacement->SetParent(parent);
    while (old->GetChildCount() != 0)
    {
        // The first child is taken each time, since a child that moves leaves the list and the
        // next one becomes the first.
        CHandle child(old->GetChild(0));
        CNode* c = child.As<CNode>();
        if (c == nullptr)
            break;
        c->SetParent(newNode);
        // A child that refused to move would keep this loop going forever.
        if (old->GetChildCount() != 0 && old->GetChild(0) == child)
            break;
    }
    DeleteNode(keepOld);
}
