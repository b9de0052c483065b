/*
 * Scans a fixed table in row order, comparing whole names, so `Reference:Pool` never stops at the
 * `Reference` row.
 */
#include "engine/core/CoreFactories.h"

#include "engine/core/Node.h"
#include "engine/core/Reference.h"

namespace
{
const CNodeFactoryRow kFactories[] = {
    {u"Group", CreateGroupNode},
    {u"Reference", CreateReferenceNode},
    {u"Reference:Pool", CreateReferencePoolNode},
};
}

NodeFactory FindCoreNodeFactory(const char16_t* typeName)
{
    return FindNodeFactoryIn(kFactories, typeName);
}
