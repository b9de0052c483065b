#pragma once
// The developer console's node class with its event handlers; it has no command scripts yet.
#include "engine/core/Node.h"

#include <list>
#include <string>
#include <vector>

/// The developer console's node: it hears "Control", "Log", "Script:NodeChange" and
/// "Clipboard" while it lives, and keeps its output lines and its input.
class CConsole : public CNode
{
public:
    explicit CConsole(const char16_t* name);
    /// Takes its four handlers out of the registry before anything else goes.
    ~CConsole() override;

    /// Output lines, oldest first.
    const std::list<std::u16string>& GetLines() const { return m_Lines; }
    /// Keeps a line (a "Log" event's text).
    void AddLine(const std::u16string& line) { m_Lines.push_back(line); }

private:
    std::list<std::u16string> m_Lines;
    std::u16string m_Input;
    std::u16string m_Clipboard;
    std::vector<std::u16string> m_History;
};

