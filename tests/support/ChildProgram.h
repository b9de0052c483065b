// A real program started from a test, as a user or a script would start it: a fresh HOME, its
// output in a file, a process group of its own (so nothing it starts outlives a failed test)
// and, when it needs a display, a virtual X server of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

/// What the shell command prints on standard output.
std::string RunCommand(const std::string& command);

/// Checks the condition every 20 ms until it holds or the limit passes; answers the last check.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

class CChildProgram
{
public:
    /// Starts the program with the arguments. Its environment is this process's without HOME,
    /// DISPLAY, XAUTHORITY, WAYLAND_DISPLAY and XDG_DOCUMENTS_DIR, with HOME set to home; its
    /// standard output and error go to output (emptied first); it runs in folder, or in this
    /// process's folder when folder is empty. With display it runs under xvfb-run on a server
    /// number derived from this process (xvfb-run's own search for a free number races between
    /// test programs run side by side), with an authority file in home. The program writes its pid
    /// to a file in home first, so that signals and window searches reach it and not the shell or
    /// xvfb-run.
    CChildProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& home, const std::filesystem::path& output, bool display,
                  const std::filesystem::path& folder = {});
    /// Kills the whole group when the program has not ended.
    ~CChildProgram();
    CChildProgram(const CChildProgram&) = delete;
    CChildProgram& operator=(const CChildProgram&) = delete;

    bool Started() const { return m_Pid > 0; }
    /// The program's own pid once it has written it; 0 before.
    pid_t ProgramPid();
    /// Sends the signal to the program once its pid is known; false when it was not known in time.
    bool Signal(int signal, std::chrono::milliseconds limit);
    /// Waits for the end; false on time-out. code: the exit code, or 128 + the ending signal.
    bool Wait(std::chrono::milliseconds limit, int& code);

    /// Points this process at the program's display and its authority file, for xdotool and Xlib.
    void UseDisplay();
    /// The program's visible window (after UseDisplay), 0 while it has none or its pid is unknown.
    unsigned long FindWindow();

private:
    std::filesystem::path m_PidFile;
    std::filesystem::path m_AuthFile;
    pid_t m_Pid = -1;
    pid_t m_ProgramPid = 0;
    int m_Server = 0;
    bool m_Ended = false;
};
