#pragma once
// The developer console (type `Console`, at "/System/Console/Console"): an in-game command line.
// While Enabled it takes keys, keeps an input line with a caret, a history of entered lines and
// up to 1,500 output entries, and shows them through the text meshes "/System/ConsoleFile/Log"
// and "/System/ConsoleFile/Command". Every logged line becomes an entry; an error opens it.
// Entered lines go to ExecuteLine: a few console commands, the rest to its command script.
#include "engine/console/CommandScript.h"
#include "engine/core/Node.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CEventPayload;
class CControlEvent;

class CConsole : public CNode
{
public:
    static constexpr size_t kMaxEntries = 1500;

    explicit CConsole(const char16_t* name);
    /// Takes its handlers out of the registry before anything else goes.
    ~CConsole() override;

    /// Opened by any means (F1, an error line, a link, Close undone), it shows its prompt and output.
    void OnPropertyChanged(CProperty* property) override;

    /// A "Control" record: true when the console consumed it.
    bool OnKey(const CControlEvent& event);
    /// Tab: completes the last token of the input line as a node path.
    void CompletePath();
    /// Redraws the output node from the shown entries.
    void Print();
    /// Redraws the prompt node: prompt, input line, caret.
    void ShowPrompt();
    /// An entered line: true when a console command handled it, false when the script ran it.
    bool ExecuteLine(const std::u16string& line);
    /// Adds an output entry (an empty text is not added) and redraws the output.
    void AddEntry(const std::u16string& text);

    /// A "Log" event's line: kept at once, drawn when the frame's events have been delivered.
    void OnLogLine(const std::u16string& text, int32_t level);
    void OnClipboard(const std::u16string& text);
    /// Draws the output when entries came in since the last drawing.
    void FlushOutput();

    const std::deque<std::u16string>& GetEntries() const { return m_Entries; }
    uint64_t GetShownCount() const { return m_ShownCount; }
    const std::u16string& GetInputLine() const { return m_Input; }
    uint64_t GetCaret() const { return m_Caret; }
    const std::vector<std::u16string>& GetHistory() const { return m_History; }
    CCommandScript& GetScript() { return m_Script; }
    /// The prompt: the active node's Path, "/ " and ">", or ">" without one.
    std::u16string GetPrompt() const;
    /// The output text as drawn: each shown entry after a line feed.
    std::u16string GetOutputText() const;

private:
    void Append(const std::u16string& text);
    void RebuildText();
    void ScheduleFlush();
    void InsertAtCaret(const std::u16string& text);

    CCommandScript m_Script;
    std::vector<std::u16string> m_History;
    std::u16string m_Input;
    std::u16string m_Clipboard;
    uint64_t m_HistoryPosition = 0;
    std::deque<std::u16string> m_Entries;
    uint64_t m_ShownCount = 0;
    uint64_t m_Caret = 0;
    // The output text kept in step with the entries, so that a new line costs its own length:
    // m_Text from m_TextStart on is the text the output node shows; dropped entries only move
    // the start until half the buffer is dead.
    std::u16string m_Text;
    size_t m_TextStart = 0;
    bool m_TextValid = true;
    bool m_OutputDirty = false;
    bool m_FlushPosted = false;
};

/// The console's help texts: the summary (one token) and the long help of a topic.
std::u16string ConsoleHelpSummary();
/// The long help of a topic, or false for a topic that has none.
bool ConsoleHelpTopic(const std::u16string& topic, std::u16string& text);

CNode* CreateConsoleNode(const char16_t* name);
