#pragma once
// The developer console (type `Console`, at "/System/Console/Console"): an in-game command line.
// While Enabled it takes keys, keeps an input line with a caret, a history of entered lines and
// up to 1,500 output entries, and shows them through the text meshes "/System/ConsoleFile/Log"
// and "/System/ConsoleFile/Command". Every logged line becomes an entry; an error opens it.
// Entered lines go to ExecuteLine: a few console commands, the rest to its command script.
#include "engine/console/CommandScript.h"
#include "engine/core/Node.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CEventPayload;
class CControlRecord;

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
    bool OnKey(const CControlRecord& event);
    /// Tab: completes the last token of the input line as a node path.
    void CompletePath();
    /// Redraws the output node from the shown entries.
    void Print();
    /// Redraws the prompt node: prompt, input line, caret.
    void ShowPrompt();
    /// An entered line: true when a console command handled it, false when the script ran it.
    bool ExecuteLine(const std::u16string& line);
    /// Adds an output entry (an empty text is not added) and redraws the output.
    void AddEntry(std::u16string_view text);

    /// A "Log" event's line: kept at once, drawn when the frame's events have been delivered.
    void OnLogLine(std::u16string_view text, int32_t level);
    void OnClipboard(const std::u16string& text);
    /// Draws the output when entries came in since the last drawing.
    void FlushOutput();

    /// The output entries, oldest first (a copy: they are kept in one text).
    std::vector<std::u16string> GetEntries() const;
    size_t GetEntryCount() const { return m_EntryCount; }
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
    void Append(std::u16string_view text);
    void ClearEntries();
    /// Where entry index starts in m_Text: the place of the line feed before it.
    size_t EntryStart(size_t index) const { return m_Starts[(m_FirstStart + index) % kMaxEntries] - m_TextBase; }
    /// Where entry index ends in m_Text: the next entry's start, or the end of the text.
    size_t EntryEnd(size_t index) const { return index + 1 < m_EntryCount ? EntryStart(index + 1) : m_Text.size(); }
    void ScheduleFlush();
    void InsertAtCaret(const std::u16string& text);

    CCommandScript m_Script;
    std::vector<std::u16string> m_History;
    std::u16string m_Input;
    std::u16string m_Clipboard;
    uint64_t m_HistoryPosition = 0;
    uint64_t m_ShownCount = 0;
    uint64_t m_Caret = 0;
    // The entries live in one text, each after a line feed, so that a new line costs its own
    // length and no allocation: the shown entries are always the oldest ones, so the output
    // text is one stretch of it, from the first entry's start to the end of the last shown one.
    // Dropped entries leave dead units in front until they outweigh the live ones.
    std::u16string m_Text;
    /// The entries' starts as counted from the first unit ever kept (m_TextBase is that count at
    /// m_Text's first unit), in a ring of kMaxEntries from m_FirstStart.
    std::vector<uint64_t> m_Starts = std::vector<uint64_t>(kMaxEntries);
    uint64_t m_TextBase = 0;
    size_t m_FirstStart = 0;
    size_t m_EntryCount = 0;
    bool m_OutputDirty = false;
    bool m_FlushPosted = false;
};

/// The console's help texts: the summary (one token) and the long help of a topic.
std::u16string ConsoleHelpSummary();
/// The long help of a topic, or false for a topic that has none.
bool ConsoleHelpTopic(const std::u16string& topic, std::u16string& text);

CNode* CreateConsoleNode(const char16_t* name);
