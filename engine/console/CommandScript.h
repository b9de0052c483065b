#pragma once
// The command-script language: lines of space-separated tokens that drive the node tree by hand
// (set properties, make and destroy nodes, send and await events, jump between commands). The
// interpreter is not a node: the console and the script-holder node embed one each. Main thread
// only; the awaited-event callback runs inside event dispatch.
#include "engine/core/Node.h"
#include "engine/core/PropertyString.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CEventPayload;

/// The most elements `VectorSize` gives a vector property, whether the script came from a file,
/// the console or a peer; 1,048,576 unless set. Main thread.
void SetScriptVectorLimit(uint32_t elements);
uint32_t GetScriptVectorLimit();

class CCommandScript
{
public:
    /// A command: its tokens, the keyword first; empty tokens (doubled or trailing spaces) count.
    using Command = std::vector<std::u16string>;

    CCommandScript() = default;
    /// Takes its awaited-event handler out of the registry, then lets go of its nodes.
    ~CCommandScript();
    CCommandScript(const CCommandScript&) = delete;
    CCommandScript& operator=(const CCommandScript&) = delete;

    /// Replaces the commands and rewinds to command 0; a wait in progress survives the new text.
    void Parse(const std::vector<std::u16string>& lines);
    /// Parse of a single line, as the console gives one.
    void ParseLine(const std::u16string& line);
    /// Runs from the program counter: true when it stopped because the script is waiting, false
    /// when it ran off the end or stopped at a command that no handler accepts.
    bool Run();

    /// The awaited-event callback: clears the pending flag while the script accepts events.
    static bool OnAwaitedEvent(CEventPayload* event, void* userData);

    /// The embedder's node: NodeScript paths start there, and Destroy spares it and its ancestors.
    void SetOwner(const CHandle& owner) { m_Owner = owner; }
    const CHandle& GetOwner() const { return m_Owner; }
    void SetActiveNode(const CHandle& node) { m_Active = node; }
    const CHandle& GetActiveNode() const { return m_Active; }
    /// Awaited events end a wait only while this is set.
    void SetAccepting(bool accepting) { m_Accepting = accepting ? 1 : 0; }
    /// A further node that Destroy must spare, with its ancestors, while this script runs (the
    /// console that shows what the script logs); null for none.
    void SetProtectedNode(const CHandle& node) { m_Protected = node; }

    /// Most commands one Run executes: a script that jumps back for ever (Goto 0) stops there
    /// instead of holding the frame; the next Run goes on where it stopped.
    void SetCommandLimit(uint32_t limit) { m_CommandLimit = limit; }
    static constexpr uint32_t kDefaultCommandLimit = 100000;

    const std::vector<Command>& GetCommands() const { return m_Commands; }
    uint32_t GetProgramCounter() const { return m_ProgramCounter; }
    bool IsWaiting() const { return m_Waiting != 0; }
    bool IsEventPending() const { return m_EventPending != 0; }
    const std::u16string& GetAwaitedEvent() const { return m_AwaitedEvent; }

private:
    using Handler = void (CCommandScript::*)(const Command& command);
    enum class ECounter
    {
        Next,          ///< +1
        NextUnlessWait,///< +1 unless waiting
        NextTarget,    ///< +1 unless waiting, then the target filter is cleared
        NextTrigger,   ///< +1 unless waiting, then the trigger filter is cleared
        Set            ///< the command sets it
    };
    static constexpr size_t kAnyCount = ~size_t{0};
    struct CHandlerRow
    {
        const char16_t* name;
        const char16_t* alias; ///< a second name, or null
        size_t minTokens;      ///< the name included
        size_t maxTokens;
        const char16_t* usage; ///< printed for a count outside the bounds
        bool usageSkips;       ///< a wrong count also moves the counter one step, besides its rule
        Handler handler;
        ECounter counter;
    };
    static const CHandlerRow kHandlers[25];

    // The handlers in dispatch order; the table has checked the name and the token count.
    void DoNode(const Command& c);
    void DoNodeScript(const Command& c);
    void DoProperty(const Command& c);
    void DoPropertyGo(const Command& c);
    void DoWait(const Command& c);
    void DoSendEvent(const Command& c);
    void DoSendEventTrigger(const Command& c);
    void DoSendEventTarget(const Command& c);
    void DoToggle(const Command& c);
    void DoWaitEvent(const Command& c);
    void DoWaitEventTarget(const Command& c);
    void DoWaitEventTrigger(const Command& c);
    void DoGoto(const Command& c);
    void DoGotoRandom(const Command& c);
    void DoWaitCondition(const Command& c);
    void DoCreate(const Command& c);
    void DoDestroy(const Command& c);
    void DoVectorSize(const Command& c);
    void DoVectorPushEnd(const Command& c);
    void DoVectorPushBegin(const Command& c);
    void DoPropertyAddF32(const Command& c);
    void DoPropertyAddU32(const Command& c);
    void DoAddU32(const Command& c);
    void DoLog(const Command& c);
    void DoGotoIf(const Command& c);

    /// Parses one line into command index (index <= the commands' count); false when the line
    /// holds no command.
    bool ParseInto(const std::u16string& line, size_t index);
    /// Keeps the first count commands and rewinds to command 0.
    void FinishParse(size_t count);
    /// While a run is in progress, moves the commands aside for a parse to come.
    void RetireCommandsWhileRunning();
    /// Run's loop.
    bool RunCommands();

    void SendSigned(const Command& c, bool trigger);
    void WaitFiltered(const Command& c, bool target);
    void VectorPush(const Command& c, bool front);
    void PropertyAdd(const Command& c, bool asF32);
    /// Registers the awaited-event handler once per wait; the filters are kept for the callback.
    void RegisterAwait(const std::u16string& name, const CObject* target, const CObject* trigger);
    /// Ends an event wait: flag cleared, name emptied, handler record marked removed.
    void EndEventWait();
    /// A node the running script must not destroy: its owner, the protected node, an ancestor.
    bool IsSpared(CNode* node) const;

    CHandle m_Active;
    CHandle m_Owner;
    std::vector<Command> m_Commands;
    std::u16string m_ParseBuffer;
    /// Runs in progress, and the commands parses made during them replaced.
    uint32_t m_RunDepth = 0;
    std::vector<std::vector<Command>> m_Retired;
    uint64_t m_Elapsed = 0;
    float m_WaitDuration = 0.0f;
    uint32_t m_StartValue = 0;
    int32_t m_Waiting = 0;
    std::u16string m_AwaitedEvent;
    uint8_t m_EventPending = 0;
    uint32_t m_ProgramCounter = 0;
    CHandle m_TriggerFilter;
    CHandle m_TargetFilter;
    uint8_t m_Accepting = 0;
    CHandle m_Protected;
    uint32_t m_CommandLimit = kDefaultCommandLimit;
    // The registration of the current event wait: the handler is registered without registry
    // filters, and the callback applies these (a target filter also passes events without a
    // target; a trigger filter passes only that trigger).
    bool m_Registered = false;
    const CObject* m_RegisteredTarget = nullptr;
    const CObject* m_RegisteredTrigger = nullptr;
};

/// `Script`: holds a command script whose text is its `Text` property; a new text is parsed at
/// once. Nothing runs a holder's script by itself.
class CCommandScriptNode : public CNode
{
public:
    explicit CCommandScriptNode(const char16_t* name);
    ~CCommandScriptNode() override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyString& TextProperty() { return m_Text; }
    CCommandScript& GetScript() { return m_Script; }

private:
    CPropertyString m_Text;
    CCommandScript m_Script;
};

/// Splits at every single space, keeping empty tokens.
std::vector<std::u16string> SplitTokens(const std::u16string& line);
/// The same into tokens, whose strings are reused.
void SplitTokensInto(std::u16string_view line, std::vector<std::u16string>& tokens);

CNode* CreateCommandScriptNode(const char16_t* name);
