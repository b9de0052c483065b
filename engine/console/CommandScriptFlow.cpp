// The command-script commands that pick nodes, make and destroy them, send and await events and
// move the program counter.
#include "engine/console/CommandScript.h"

#include "engine/console/CommandScriptInternal.h"
#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/Random.h"
#include "engine/core/ValueType.h"

#include <cmath>

#include <cmath>

using namespace ScriptArgs;

namespace
{
/// A comparison side: an F32 number, a Bool, or nothing.
struct CSide
{
    enum
    {
        None,
        Number,
        Truth
    } kind = None;
    // Meaningful only when kind is Number, as truth is only when kind is Truth; callers must test
    // kind first.
    float number = 0.0f;
    bool truth = false;
};

// Takes a number from any F32 part, so a single vector component can be compared, but reads a Bool
// or a String only when the spec names the whole property. A missing part, another type or text
// that does not convert stays None, and both callers treat None as a condition that does not hold.
CSide ReadSide(CProperty* property, const CSpec& spec)
{
    CSide side;
    const bool whole = spec.element == kNone && spec.component == kNone;
    PartPointer part = property->GetPartPointer(spec.element, spec.component);
    if (part.pointer == nullptr)
        return side;
    if (whole && part.type == ValueTypeBool)
    {
        side.kind = CSide::Truth;
        side.truth = *static_cast<const uint8_t*>(part.pointer) != 0;
    }
    else if (part.type == ValueTypeF32 || (whole && part.type == ValueTypeString))
    {
        float value = 0.0f;
        if (ConvertValue(&value, ValueTypeF32, part.pointer, part.type))
        {
            side.kind = CSide::Number;
            side.number = value;
        }
    }
    return side;
}

// Must be checked before CompareNumbers, which treats any text other than ">" and "<" as "==".
bool IsOperator(const std::u16string& op)
{
    return op == u">" || op == u"<" || op == u"==";
}

/// Numbers: ">" strictly greater; "<" and "==" also hold when either side is not a number.
bool CompareNumbers(float x, const std::u16string& op, float y)
{
    const bool nan = std::isnan(x) || std::isnan(y);
    if (op == u">")
        return x > y;
    if (op == u"<")
        return x < y || nan;
    return x == y || nan;
}

// The look of the token chooses the type written, and the order of the tests matters: "3" is U32,
// "+3" and "-3" are S32, "1.5" is F32, and "-1.5" is F32 too because the dot is tested before the
// sign. Any other word ends up as the U32 test's 0 when it does not convert.
void AppendTypedPayload(CPostedEvent& event, const std::u16string& token)
{
    const size_t n = token.size();
    // A lone quote character is both front and back here, so the length has to be tested again
    // before the two quotes are cut off.
    if (n >= 1 && token.front() == u'"' && token.back() == u'"')
    {
        if (n >= 2)
        {
            const std::u16string inner = token.substr(1, n - 2);
            event.WriteString(inner.c_str());
        }
        else
            event.WriteString(nullptr);
        return;
    }
    if (n >= 2 && token.front() == u'(' && token.back() == u')')
    {
        const std::u16string inner = token.substr(1, n - 2);
        std::vector<std::u16string> parts;
        size_t start = 0;
        // Runs one step past the last character so that the final part is pushed as well: "1,2"
        // gives "1" at i = 1 and "2" at i = 3. Empty brackets give one empty part, which is too
        // few for any branch below.
        for (size_t i = 0; i <= inner.size(); ++i)
            if (i == inner.size() || inner[i] == u',')
            {
                parts.push_back(inner.substr(start, i - start));
                start = i + 1;
            }
        const size_t k = parts.size();
        // One dot anywhere makes each part F32, so (1,2.5) writes 1.0 and 2.5. With fewer than two
        // or more than four parts nothing is written.
        if (inner.find(u'.') != std::u16string::npos)
        {
            if (k >= 2 && k <= 4)
                for (const std::u16string& part : parts)
                {
                    const float value = F32FromText(part);
                    event.WriteBytes(&value, sizeof value);
                }
        }
        else if (inner.find(u'+') != std::u16string::npos || inner.find(u'-') != std::u16string::npos)
        {
            // The signed form exists for pairs only: (-1,2) writes two S32 values, while (-1,2,3)
            // writes nothing.
            if (k == 2)
                for (const std::u16string& part : parts)
                {
                    int32_t value = 0;
                    // A part that does not convert is still written, as 0, so the pair keeps its
                    // size in the payload.
                    if (!FromText(&value, ValueTypeS32, part))
                        value = 0;
                    event.WriteBytes(&value, sizeof value);
                }
        }
        else if (k >= 2 && k <= 4)
            for (const std::u16string& part : parts)
                event.WriteU32(U32FromText(part));
        // Leaves even when nothing was written, so a bracketed token is not read again as a single
        // number below.
        return;
    }
    if (token == u"true")
    {
        event.WriteU8(1);
        return;
    }
    if (token == u"false")
    {
        event.WriteU8(0);
        return;
    }
    if (token.find(u'.') != std::u16string::npos)
    {
        const float value = F32FromText(token);
        event.WriteBytes(&value, sizeof value);
        return;
    }
    if (n >= 1 && (token.front() == u'+' || token.front() == u'-'))
    {
        int32_t value = 0;
        if (!FromText(&value, ValueTypeS32, token))
            value = 0;
        event.WriteBytes(&value, sizeof value);
        return;
    }
    event.WriteU32(U32FromText(token));
}
} // namespace

// ---- Active node --------------------------------------------------------------------------

void CCommandScript::DoNode(const Command& c)
{
    // The search starts at the active node while it lives, otherwise at the root. A failed search
    // keeps the current active node.
    const CHandle base = Live(m_Active) != nullptr ? m_Active : GetRootNode();
    const CHandle& found = FindNodeFrom(CName(c[1].c_str(), static_cast<int32_t>(c[1].size())), true, base);
    if (found.IsAlive())
    {
        m_Active = found;
        QueueEvent(new CPostedEvent(u"Script:NodeChange"));
    }
    else
        Say(u"Node '%ls' is not valid", c[1]);
}

// Searches from the owner rather than the active node. While the owner or the node is missing the
// script is left waiting, and a later call that finds the node clears the wait. Unlike DoNode it
// queues no Script:NodeChange event.
void CCommandScript::DoNodeScript(const Command& c)
{
    if (m_Owner.IsAlive())
    {
        const CHandle& found = FindNodeFrom(CName(c[1].c_str(), static_cast<int32_t>(c[1].size())), true, m_Owner);
        if (found.IsAlive())
        {
            m_Active = found;
            m_Waiting = 0;
            return;
        }
    }
    m_Waiting = 1;
}

// ---- Nodes --------------------------------------------------------------------------------

void CCommandScript::DoCreate(const Command& c)
{
    const CHandle base = Live(m_Active) != nullptr ? m_Active : GetRootNode();
    // The tokens go in swapped: the command's second argument is passed first and its first
    // argument second.
    CHandle made = CreateNodeAtPath(CName(c[2].c_str(), static_cast<int32_t>(c[2].size())),
                                    CName(c[1].c_str(), static_cast<int32_t>(c[1].size())), base);
    // The script keeps no handle to the new node and does not make it active; a following command
    // has to select it.
    made.Release();
}

void CCommandScript::DoDestroy(const Command& c)
{
    // There is no fall back to the root here, unlike DoCreate: without a live active node nothing
    // is destroyed.
    if (Live(m_Active) == nullptr)
        return;
    CHandle found = FindNodeFrom(CName(c[1].c_str(), static_cast<int32_t>(c[1].size())), true, m_Active);
    CNode* node = Live(found);
    if (node == nullptr)
        return;
    // The node that runs this script, and what shows its output, must outlive the run.
    if (IsSpared(node))
    {
        PrintLog(kLogWarning, u"Destroy refused: '%ls' holds the running script", c[1].c_str());
        return;
    }
    // The deleted node may be the active one. m_Active is not reset, so other handlers must go
    // through Live, which gives null once the node is gone.
    DeleteNode(found);
}

void CCommandScript::DoLog(const Command& c)
{
    Say(c[1].c_str());
}

// ---- Events -------------------------------------------------------------------------------

void CCommandScript::DoSendEvent(const Command& c)
{
    auto* event = new CPostedEvent(c[1].c_str());
    for (size_t i = 2; i < c.size(); ++i)
        AppendTypedPayload(*event, c[i]);
    // Done after the last write and before queuing, so that reading starts at the first value; the
    // event is not touched here once it is queued.
    event->SetPosition(0);
    QueueEvent(event);
}

// Marks the active node as the event's source or its target; with no live active node nothing is
// sent. Payload tokens are written as strings whatever they look like, so 5 arrives as text here
// but as a U32 through DoSendEvent.
void CCommandScript::SendSigned(const Command& c, bool trigger)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    auto* event = new CPostedEvent(c[1].c_str());
    if (trigger)
        event->SetSource(node);
    else
        event->SetTarget(node);
    for (size_t i = 2; i < c.size(); ++i)
        event->WriteString(c[i].c_str());
    event->SetPosition(0);
    QueueEvent(event);
}

void CCommandScript::DoSendEventTrigger(const Command& c)
{
    SendSigned(c, true);
}

void CCommandScript::DoSendEventTarget(const Command& c)
{
    SendSigned(c, false);
}

// Called again for as long as the wait lasts. The first call arms the wait and registers the
// handler; later calls only look at the pending flag, which OnAwaitedEvent clears while the script
// accepts events.
void CCommandScript::DoWaitEvent(const Command& c)
{
    if (m_Waiting == 0)
    {
        m_Waiting = 1;
        m_EventPending = 1;
        m_AwaitedEvent = c.size() > 1 ? c[1] : std::u16string();
        RegisterAwait(m_AwaitedEvent, nullptr, nullptr);
    }
    if (m_EventPending == 0)
        EndEventWait();
}

void CCommandScript::WaitFiltered(const Command& c, bool target)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
    {
        m_Waiting = 1;
        return;
    }
    CHandle& member = target ? m_TargetFilter : m_TriggerFilter;
    // The filter member remembers which node this wait was registered for, so repeated calls do
    // not register again. It has to be cleared once the wait is over, as the NextTarget and
    // NextTrigger counter rules do, or a second wait on the same node would not be armed.
    if (!(member == m_Active))
    {
        if (m_Waiting == 0)
        {
            m_Waiting = 1;
            m_EventPending = 1;
            m_AwaitedEvent = c.size() > 1 ? c[1] : std::u16string();
        }
        RegisterAwait(m_AwaitedEvent, target ? node : nullptr, target ? nullptr : node);
        member = m_Active;
    }
    if (m_Waiting != 0 && m_EventPending == 0)
        EndEventWait();
}

void CCommandScript::DoWaitEventTarget(const Command& c)
{
    WaitFiltered(c, true);
}

void CCommandScript::DoWaitEventTrigger(const Command& c)
{
    WaitFiltered(c, false);
}

// ---- Flow ---------------------------------------------------------------------------------

void CCommandScript::DoWait(const Command& c)
{
    // Only the first call of a wait resets the elapsed time; later calls continue it.
    if (m_Waiting == 0)
    {
        m_Waiting = 1;
        m_Elapsed = 0;
    }
    // Zero means that no duration has been chosen yet. A random duration is therefore drawn once
    // and kept over later calls instead of changing with each one.
    if (m_WaitDuration == 0.0f)
    {
        if (c[1] == u"Random")
        {
            if (c.size() < 4)
            {
                Say(u"Use Wait Random TimeMin TimeMax");
                ++m_ProgramCounter;
                return;
            }
            const double low = F32FromText(c[2]);
            const double high = F32FromText(c[3]);
            const double r = static_cast<double>(NextRandom());
            // A draw of 0 gives the minimum and 65535 the maximum: Wait Random 2 4 with a draw of
            // 32767 waits just under 3 seconds.
            m_WaitDuration = static_cast<float>(low + (high - low) * r / 65535.0);
        }
        else
            m_WaitDuration = F32FromText(c[1]);
    }
    // The duration is in seconds and the elapsed time in microseconds, so 1.5 is compared as
    // 1500000. A zero or negative duration ends on the first call.
    if (static_cast<float>(m_Elapsed) >= m_WaitDuration * 1000000.0f)
    {
        m_Waiting = 0;
        m_WaitDuration = 0.0f;
    }
    m_Elapsed += kRunStepMicroseconds;
}

void CCommandScript::DoGoto(const Command& c)
{
    const uint32_t n = U32FromText(c[1]);
    // A target equal to the command count is accepted and means the end of the script: with 5
    // commands, 0 to 5 pass and 6 is refused. A refused jump steps to the next command. Text that
    // does not convert reads as 0 and so jumps to the start.
    if (n > m_Commands.size())
    {
        Say(u"Invalid command");
        ++m_ProgramCounter;
        return;
    }
    m_ProgramCounter = n;
}

void CCommandScript::DoGotoRandom(const Command& c)
{
    const size_t k = c.size() - 1;
    const double r = static_cast<double>(NextRandom());
    // Scales the draw to the k targets after the keyword: with three, a draw of 30000 gives 1.37
    // and picks the second. A target listed twice takes two of the k slots. The token count check
    // must guarantee at least one target.
    size_t index = static_cast<size_t>(static_cast<float>(r * static_cast<double>(k) / 65535.0));
    // The top draw of 65535 gives exactly k, one past the last target, and is pulled back.
    if (index >= k)
        index = k - 1;
    const uint32_t n = U32FromText(c[1 + index]);
    if (n > m_Commands.size())
    {
        Say(u"Invalid command");
        ++m_ProgramCounter;
        return;
    }
    m_ProgramCounter = n;
}

void CCommandScript::DoWaitCondition(const Command& c)
{
    if (m_Waiting == 0)
    {
        m_Waiting = 1;
        m_Elapsed = 0;
    }
    if (!IsOperator(c[2]))
    {
        Say(u"Invalid operator ");
        return;
    }
    CNode* node = Live(m_Active);
    if (node == nullptr)
    {
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    CSpec spec = ParseSpec(node, c[1]);
    if (spec.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[1]);
        m_Waiting = 0;
        return;
    }
    const CSide side = ReadSide(spec.property, spec);
    // Stays false for a side of kind None, so the script goes on waiting and the property is read
    // afresh on the next call.
    bool holds = false;
    if (side.kind == CSide::Number)
        holds = CompareNumbers(side.number, c[2], F32FromText(c[3]));
    else if (side.kind == CSide::Truth)
    {
        if (c[2] == u"==")
        {
            uint8_t wanted = 0;
            // Text that does not convert to a Bool counts as false.
            if (!FromText(&wanted, ValueTypeBool, c[3]))
                wanted = 0;
            holds = side.truth == (wanted != 0);
        }
        else
            holds = true;
    }
    if (holds)
        m_Waiting = 0;
}

// Compares a property of the active node with a property of another node and jumps to c[4] when
// the comparison holds. Each way out moves the counter itself, by one step or to the target, so a
// new early return must do so too.
void CCommandScript::DoGotoIf(const Command& c)
{
    if (!IsOperator(c[2]))
    {
        Say(u"Invalid operator ");
        ++m_ProgramCounter;
        return;
    }
    CNode* node = Live(m_Active);
    if (node == nullptr)
    {
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    CSpec left = ParseSpec(node, c[1]);
    if (left.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[1]);
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    const CSide x = ReadSide(left.property, left);
    if (left.element != kNone || left.component != kNone)
        left.property->NotifyChanged();
    CName nodePath, propertySpec;
    SplitLinkText(CName(c[3].c_str(), static_cast<int32_t>(c[3].size())), nodePath, propertySpec);
    // The path in c[3] is resolved from the active node, not from the script's owner.
    const CHandle rightNode = FindNodeFrom(nodePath, true, m_Active);
    CNode* rightOwner = Live(rightNode);
    if (rightOwner == nullptr)
    {
        ++m_ProgramCounter;
        return;
    }
    CSpec right = ParseSpec(rightOwner, std::u16string(propertySpec.text, static_cast<size_t>(propertySpec.length)));
    if (right.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[3]);
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    const CSide y = ReadSide(right.property, right);
    bool holds = false;
    // Both sides must be of the same kind. Two Bools can only be compared with "=="; a number
    // against a Bool, or a side that could not be read, does not hold and the script goes on with
    // the next command.
    if (x.kind == CSide::Number && y.kind == CSide::Number)
        holds = CompareNumbers(x.number, c[2], y.number);
    else if (x.kind == CSide::Truth && y.kind == CSide::Truth)
        holds = c[2] == u"==" && x.truth == y.truth;
    if (!holds)
    {
        ++m_ProgramCounter;
        return;
    }
    const uint32_t n = U32FromText(c[4]);
    // The same bound as in DoGoto: the command count itself is a valid target and ends the script.
    if (n > m_Commands.size())
    {
        Say(u"Invalid command");
        ++m_ProgramCounter;
        return;
    }
    m_ProgramCounter = n;
}
