#pragma once
// Value nodes: a node whose job is to hold one typed `Value` that node files set, links read and
// other nodes drive. A new single-component value is handed on to the `Cursor` of the node's
// children (so one F32 drives a row of animators below it); every new value touches the node.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cfloat>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

/// Flags of a value node's `Value`: copied, accepts pushed values, saved.
constexpr uint32_t kValueFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// The scheme shared by every value node; TProperty is the property class of `Value`.
template <class TProperty>
class CValueNode : public CNode
{
public:
    /// valueArgs: the arguments of TProperty's constructor after the property name.
    template <class... Args>
    explicit CValueNode(const char16_t* name, Args&&... valueArgs)
        : CNode(name), m_ValueProperty(u"Value", std::forward<Args>(valueArgs)...)
    {
        AddProperty(&m_ValueProperty);
    }
    ~CValueNode() override { RemovePropertiesDownTo(&m_ValueProperty); }

    /// `Value`: the change rule; anything else: the node base.
    void OnPropertyChanged(CProperty* property) override
    {
        if (property != &m_ValueProperty)
        {
            CNode::OnPropertyChanged(property);
            return;
        }
        OnValueChanged();
    }

    using ValueNodeBase = CValueNode;

    TProperty& ValueProperty() { return m_ValueProperty; }

    /// NotifyChanged of `Value` with the rule above run directly, for a caller that knows the
    /// node is exactly of a class that keeps this class's OnPropertyChanged and the node base's
    /// Touch (see NotifyValueChangedIfExactly): the same flags, callback, stamp and message in the
    /// same order, without the calls through the classes and with the watch on the node, whose
    /// first line the touch reads anyway, rather than on the property.
    void NotifyValueChangedAsPlain()
    {
        const CAliveWatch self(this);
        m_ValueProperty.NotifyFixedShapeChangedToOwner(self, [this]() { OnValueChanged(true); });
    }

protected:
    /// Pushes a single-component value into the children's `Cursor`, then touches the node.
    /// plain: the node is known to keep the node base's Touch, which is then called directly.
    void OnValueChanged(bool plain = false)
    {
        // The decision depends only on the property class, so it is made once per class; a node
        // without children, the common case, does not ask.
        if (!GetChildren().empty() && PushesToCursorOfClass())
        {
            const CHandle self(GetHandle());
            // A copy: a child's reaction to its new cursor may add, remove or reorder children,
            // which would move the list under the walk.
            const std::vector<CHandle> children = GetChildren();
            m_ValueProperty.PushToNodes(children, std::u16string_view(u"Cursor"));
            // ... or tear down this node's own branch, after which nothing of it is touched.
            if (!self.IsAlive())
                return;
        }
        if (plain)
            CNode::Touch();
        else
            Touch();
    }
    bool PushesToCursorOfClass() const
    {
        static const bool pushes = PushesToCursor();
        return pushes;
    }
    /// Fixed vectors and lists never push: a cursor is one number (or one text, index, link).
    bool PushesToCursor() const
    {
        return m_ValueProperty.GetType() <= ValueTypeF64 && m_ValueProperty.GetComponentCount() == 1;
    }

    /// Puts `Value` a word past the start of the line after the node base: the owner, stamp,
    /// flags and value, which every write meets, then share one line instead of straddling two.
    uint64_t m_ValueLineOffset = 0;
    TProperty m_ValueProperty;
};

/// Node type `Bool`.
class CBool : public CValueNode<CPropertyBool>
{
public:
    explicit CBool(const char16_t* name);
};

/// Node type `U32`.
class CU32 : public CValueNode<CPropertyU32>
{
public:
    explicit CU32(const char16_t* name);
};

/// Node type `U32x2`.
class CU32x2 : public CValueNode<CPropertyU32X2>
{
public:
    explicit CU32x2(const char16_t* name);
};

/// Node type `U32x3`.
class CU32x3 : public CValueNode<CPropertyU32X3>
{
public:
    explicit CU32x3(const char16_t* name);
};

/// Node type `S32`.
class CS32 : public CValueNode<CPropertyS32>
{
public:
    explicit CS32(const char16_t* name);
};

/// Node type `S32x2`.
class CS32x2 : public CValueNode<CPropertyS32X2>
{
public:
    explicit CS32x2(const char16_t* name);
};

/// Node type `S32x3`.
class CS32x3 : public CValueNode<CPropertyS32X3>
{
public:
    explicit CS32x3(const char16_t* name);
};

/// Node type `F32`; also the base of the F32 function, goto, cooldown and noise nodes.
class CF32 : public CValueNode<CPropertyF32>
{
public:
    explicit CF32(const char16_t* name);
};

/// Node type `F32x2`.
class CF32x2 : public CValueNode<CPropertyF32X2>
{
public:
    explicit CF32x2(const char16_t* name);
};

/// Node type `F32x3`.
class CF32x3 : public CValueNode<CPropertyF32X3>
{
public:
    explicit CF32x3(const char16_t* name);
};

/// Node type `F32x4`.
class CF32x4 : public CValueNode<CPropertyF32X4>
{
public:
    explicit CF32x4(const char16_t* name);
};

/// Node type `String`; also the base of the string function and string list nodes.
class CString : public CValueNode<CPropertyString>
{
public:
    explicit CString(const char16_t* name);
};

/// Node type `Path`: a saved, linkable pointer to any node or property. Lookups that resolve
/// children answer its link's current target.
class CPath : public CValueNode<CPropertyReference>
{
public:
    explicit CPath(const char16_t* name);
};

/// Node type `Enumeration`: an option index (`Value`) whose option texts are the strings of the
/// `Enumeration` list.
class CEnumeration : public CValueNode<CPropertyEnumeration>
{
public:
    explicit CEnumeration(const char16_t* name);
    ~CEnumeration() override;
    /// `Enumeration`: rebuilds the option table of `Value` (the index is kept, not announced).
    void OnPropertyChanged(CProperty* property) override;
    /// The base reading, then the saved option text of `Value` once more against the file's own
    /// options: `Value` comes first in the property list, so its text meets no options at first.
    bool LoadProperties(CXmlElement* element) override;

    CPropertyStringVector& OptionsProperty() { return m_OptionsProperty; }

private:
    void RebuildOptions();

    CPropertyStringVector m_OptionsProperty;
    /// Pointers into the strings of m_OptionsProperty, ended by null; `Value` shows this table.
    std::vector<const char16_t*> m_OptionTable;
};

/// NotifyChanged of property when its owner is exactly of class TNode and property is its
/// `Value`, with the class's rule run directly; false, having done nothing, otherwise. Exact
/// classes only: a class derived from TNode may react to `Value` in its own way.
template <class TNode>
bool NotifyValueChangedIfExactly(CNode* owner, CProperty* property)
{
    // The direct rule is the class's own only while it overrides neither callback.
    static_assert(std::is_same_v<decltype(&TNode::Touch), void (CNode::*)()>, "the class touches as the base does");
    using TValueNode = typename TNode::ValueNodeBase;
    static_assert(std::is_same_v<decltype(&TNode::OnPropertyChanged), void (TValueNode::*)(CProperty*)>,
                  "the class keeps the value node's change rule");
    if (&typeid(*owner) != &typeid(TNode))
        return false;
    TNode* node = static_cast<TNode*>(owner);
    if (property != &node->ValueProperty())
        return false;
    node->NotifyValueChangedAsPlain();
    return true;
}

/// NotifyChanged of the value that pushes (animators, links) write far more often than any
/// other, the `Value` of a plain `F32` node, with its rule run directly: its owner's first line,
/// which the touch reads anyway, then tells the class, and the property's own head (class
/// pointer, watch count) is not met. False, having done nothing, for any other property, which
/// the caller then notifies as usual.
inline bool NotifyPlainValueChanged(CProperty* property)
{
    CNode* owner = property->GetOwnerNode();
    return owner != nullptr && NotifyValueChangedIfExactly<CF32>(owner, property);
}

// ---- List value nodes -----------------------------------------------------------------------

/// Node type `Buffer`: raw bytes, neither copied nor saved.
class CBuffer : public CValueNode<CPropertyByteVector>
{
public:
    explicit CBuffer(const char16_t* name);
};

/// Node type `U32:Vector`.
class CU32Vector : public CValueNode<CPropertyU32Vector>
{
public:
    explicit CU32Vector(const char16_t* name);
};

/// Node type `F32:Vector`.
class CF32Vector : public CValueNode<CPropertyF32Vector>
{
public:
    explicit CF32Vector(const char16_t* name);
};

/// Node type `F32x2:Vector`.
class CF32x2Vector : public CValueNode<CPropertyF32X2Vector>
{
public:
    explicit CF32x2Vector(const char16_t* name);
};

/// Node type `F32x3:Vector`.
class CF32x3Vector : public CValueNode<CPropertyF32X3Vector>
{
public:
    explicit CF32x3Vector(const char16_t* name);
};

/// Node type `F32x4:Vector`.
class CF32x4Vector : public CValueNode<CPropertyF32X4Vector>
{
public:
    explicit CF32x4Vector(const char16_t* name);
};
