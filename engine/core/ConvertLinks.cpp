// The conversion and equality cells whose values the core's table code cannot see: property
// links (Reference, Reference Vector), nodes and node sets (their text is the node's path), and
// events (an Event target is dispatched). They are filled once, before any conversion runs.
#include "engine/core/Convert.h"
#include "engine/core/ConvertCells.h"
#include "engine/core/Event.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/StringTable.h"
#include "engine/core/Value.h"

#include <string_view>

namespace
{
using LinkVector = std::vector<CPropertyLink>;
using NodeSet = std::vector<CHandle>;

std::u16string_view TextOf(const CPropertyLink& link)
{
    return std::u16string_view(link.GetText().text, static_cast<size_t>(link.GetText().length));
}

std::u16string_view PathOf(const CHandle& node)
{
    if (CNode* n = node.As<CNode>())
        return n->GetPathText();
    return std::u16string_view();
}

bool LinkTextEquals(const CPropertyLink& link, const std::u16string& text)
{
    return TextOf(link) == std::u16string_view(text);
}

// Sets each link's text from the pieces, resolving it; the holder rebinds moved links when the
// property announces the change.
template <class TPieces>
void SetLinkTexts(LinkVector& links, const TPieces& pieces)
{
    links.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const std::u16string_view piece(pieces[i]);
        links[i].SetTextAndResolve(CName(piece.data(), static_cast<int32_t>(piece.size())));
    }
}

void FillLinkConversions()
{
    // Reference targets.
    SetConversionCell(ValueTypeReference, ValueTypeNode,
                      MakeConversion<CPropertyLink, CHandle>([](CPropertyLink& o, const CHandle& i) { o.SetNode(i); }));
    SetConversionCell(
        ValueTypeReference, ValueTypeProperty,
        MakeConversion<CPropertyLink, CHandle>([](CPropertyLink& o, const CHandle& i) { o.SetProperty(i); }));
    SetConversionCell(ValueTypeReference, ValueTypeReference,
                      MakeConversion<CPropertyLink, CPropertyLink>([](CPropertyLink& o, const CPropertyLink& i) {
                          if (&o != &i)
                              o.Assign(i);
                      }));
    SetConversionCell(ValueTypeReference, ValueTypeString,
                      MakeConversion<CPropertyLink, std::u16string>([](CPropertyLink& o, const std::u16string& i) {
                          std::u16string_view text(i);
                          // A quoted text loses its first and last character, whatever the last is.
                          if (!text.empty() && (text.front() == u'\'' || text.front() == u'"'))
                          {
                              text.remove_prefix(1);
                              if (!text.empty())
                                  text.remove_suffix(1);
                          }
                          o.SetTextAndResolve(CName(text.data(), static_cast<int32_t>(text.size())));
                      }));

    // Counts into Enumeration, Bool and S32.
    SetConversionCell(ValueTypeEnumeration, ValueTypeReferenceVector,
                      MakeConversion<EnumerationValue, LinkVector>([](EnumerationValue& o, const LinkVector& i) {
                          o.index = static_cast<uint32_t>(i.size());
                      }));
    SetConversionCell(ValueTypeEnumeration, ValueTypeNodeSet,
                      MakeConversion<EnumerationValue, NodeSet>(
                          [](EnumerationValue& o, const NodeSet& i) { o.index = static_cast<uint32_t>(i.size()); }));
    SetConversionCell(ValueTypeBool, ValueTypeReference,
                      MakeConversion<uint8_t, CPropertyLink>([](uint8_t& o, const CPropertyLink& i) {
                          o = i.GetTargetNode().IsAlive() ? 1 : 0;
                      }));
    SetConversionCell(ValueTypeBool, ValueTypeReferenceVector,
                      MakeConversion<uint8_t, LinkVector>([](uint8_t& o, const LinkVector& i) { o = i.empty() ? 0 : 1; }));
    SetConversionCell(ValueTypeBool, ValueTypeNodeSet,
                      MakeConversion<uint8_t, NodeSet>([](uint8_t& o, const NodeSet& i) { o = i.empty() ? 0 : 1; }));
    SetConversionCell(ValueTypeS32, ValueTypeReferenceVector,
                      MakeConversion<int32_t, LinkVector>(
                          [](int32_t& o, const LinkVector& i) { o = static_cast<int32_t>(i.size()); }));
    SetConversionCell(ValueTypeS32, ValueTypeNodeSet,
                      MakeConversion<int32_t, NodeSet>([](int32_t& o, const NodeSet& i) { o = static_cast<int32_t>(i.size()); }));

    // Text writers.
    SetConversionCell(ValueTypeString, ValueTypeNode,
                      MakeConversion<std::u16string, CHandle>([](std::u16string& o, const CHandle& i) {
                          // A missing node leaves the text as it was and still succeeds.
                          if (CNode* node = i.As<CNode>())
                              o = node->GetPathText();
                      }));
    SetConversionCell(ValueTypeString, ValueTypeReference,
                      MakeConversion<std::u16string, CPropertyLink>(
                          [](std::u16string& o, const CPropertyLink& i) {
                              // The reader drops a leading quote and the last unit with it, so a
                              // text that starts with a quote is written inside a pair of its own
                              // and reads back whole; other texts are written bare, as ever.
                              const std::u16string_view text = TextOf(i);
                              o.clear();
                              const bool quoted = !text.empty() && (text.front() == u'\'' || text.front() == u'"');
                              if (quoted)
                                  o += u'\'';
                              o += text;
                              if (quoted)
                                  o += u'\'';
                          }));
    SetConversionCell(ValueTypeString, ValueTypeReferenceVector,
                      MakeConversion<std::u16string, LinkVector>([](std::u16string& o, const LinkVector& i) {
                          WriteQuotedList(o, i, TextOf);
                      }));
    SetConversionCell(ValueTypeString, ValueTypeNodeSet,
                      MakeConversion<std::u16string, NodeSet>([](std::u16string& o, const NodeSet& i) {
                          WriteQuotedList(o, i, PathOf);
                      }));

    // An Event target fires whatever the source's value.
    SetConversionCell(ValueTypeEvent, ValueTypeEnumeration,
                      MakeConversion<CPostedEvent, EnumerationValue>(
                          [](CPostedEvent& o, const EnumerationValue&) { DispatchEvent(&o); }));
    SetConversionCell(ValueTypeEvent, ValueTypeBool,
                      MakeConversion<CPostedEvent, uint8_t>([](CPostedEvent& o, const uint8_t&) { DispatchEvent(&o); }));

    // Reference Vector targets.
    SetConversionCell(ValueTypeReferenceVector, ValueTypeReferenceVector,
                      MakeConversion<LinkVector, LinkVector>([](LinkVector& o, const LinkVector& i) {
                          if (&o == &i)
                              return;
                          o.resize(i.size());
                          for (size_t k = 0; k < i.size(); ++k)
                              o[k].Assign(i[k]);
                      }));
    SetConversionCell(ValueTypeReferenceVector, ValueTypeStringVector,
                      MakeConversion<LinkVector, StringVector>([](LinkVector& o, const StringVector& i) {
                          if (i.empty())
                              o.clear();
                          else
                              SetLinkTexts(o, i);
                      }));
    SetConversionCell(ValueTypeReferenceVector, ValueTypeString,
                      MakeConversion<LinkVector, std::u16string>([](LinkVector& o, const std::u16string& i) {
                          if (i.empty())
                          {
                              o.clear();
                              return;
                          }
                          std::vector<std::u16string_view> pieces;
                          SplitQuotedList(pieces, i);
                          SetLinkTexts(o, pieces);
                      }));

    SetConversionCell(ValueTypeNodeSet, ValueTypeNodeSet,
                      MakeConversion<NodeSet, NodeSet>([](NodeSet& o, const NodeSet& i) {
                          if (&o != &i)
                              o = i;
                      }));

    // Equality: links are equal when they reach the same node, whatever part they name.
    SetEqualityCell(ValueTypeReference, ValueTypeReference,
                    MakeEquality<CPropertyLink, CPropertyLink>([](const CPropertyLink& a, const CPropertyLink& b) {
                        return a.GetTargetNode() == b.GetTargetNode();
                    }));
    SetEqualityCell(ValueTypeReference, ValueTypeString,
                    MakeEquality<CPropertyLink, std::u16string>(
                        [](const CPropertyLink& a, const std::u16string& b) { return LinkTextEquals(a, b); }));
    SetEqualityCell(ValueTypeString, ValueTypeReference,
                    MakeEquality<std::u16string, CPropertyLink>(
                        [](const std::u16string& a, const CPropertyLink& b) { return LinkTextEquals(b, a); }));
    SetEqualityCell(ValueTypeReferenceVector, ValueTypeReferenceVector,
                    MakeEquality<LinkVector, LinkVector>([](const LinkVector& a, const LinkVector& b) {
                        if (a.size() != b.size())
                            return false;
                        for (size_t k = 0; k < a.size(); ++k)
                            if (!(a[k].GetTargetNode() == b[k].GetTargetNode()))
                                return false;
                        return true;
                    }));
}

// Also filled at static initialisation, so that a program that links this file has the cells
// before its first conversion.
[[maybe_unused]] const bool g_Registered = [] {
    RegisterLinkConversions();
    return true;
}();
}

void RegisterLinkConversions()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    FillLinkConversions();
}
