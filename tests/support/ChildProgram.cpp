/*
 * Runs a program for a test and lets the test signal it, await it and find its window. Two pids
 * are in play: m_Pid is the spawned process, leader of its own group, which Wait and the
 * destructor use; the program's own pid arrives through a file, and Signal and FindWindow need it.
 * The constructor puts a small shell step before the program to write that file. Wait records that
 * the child was reaped, so that the destructor leaves its pid alone.
 */
#include "tests/support/ChildProgram.h"

#include "tests/support/TestFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

// Declared by hand, as POSIX leaves this to the program.
extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

/// Counts the starts: each has a pid file of its own, and starts one after another take turns
/// over three server numbers (a server may still be going away when the next run starts).
int g_Starts = 0;
}

std::string RunCommand(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[256];
        // A line longer than the buffer arrives in pieces and is joined again here. If the pipe
        // cannot be opened, the text stays empty.
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    return text;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more look after the deadline catches a condition that came true during the last sleep,
    // and gives a limit of zero its one check.
    return condition();
}

// Members are initialized in the order of their declaration: m_PidFile raises g_Starts and
// m_AuthFile then reads the new value. Swapping the declarations would give the two files
// different numbers.
CChildProgram::CChildProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& home, const std::filesystem::path& output, bool display,
                             const std::filesystem::path& folder)
    : m_PidFile(home / ("pid-" + std::to_string(++g_Starts))), m_AuthFile(home / ("xauth-" + std::to_string(g_Starts)))
{
    std::filesystem::create_directories(home);
    // A file left from an earlier run in the same home would make ProgramPid answer an old pid.
    std::filesystem::remove(m_PidFile);
    std::filesystem::remove(m_AuthFile);
    std::vector<std::string> command;
    if (display)
    {
        // Each process id gets a block of three numbers between 1000 and 60999. For pid 12345 the
        // block starts at 1000 + 37035 = 38035, and the first start uses 38036.
        m_Server = 1000 + (getpid() % 20000) * 3 + g_Starts % 3;
        // The authority file is named here, not read from the program's environment later: that
        // read could fall into the program's exec and find nothing. Xvfb resets itself each time
        // its last client leaves, and a connection made during a reset is refused: a test's
        // xdotool calls coming and going before the program has connected would make the
        // program's own connection fail now and then.
        command = {"xvfb-run", "-n", std::to_string(m_Server), "-f", m_AuthFile.string(),
                   "-s", "-screen 0 1280x1024x24 -noreset"};
    }
    // The first argument after the script becomes $0, the pid file; the rest become $@, the
    // program and its arguments. exec keeps the shell's pid, so the number written is the
    // program's. Passing paths as arguments keeps spaces and quotes in them intact.
    command.insert(command.end(), {"sh", "-c", "echo $$ > \"$0\"; exec \"$@\"", m_PidFile.string(), program.string()});
    command.insert(command.end(), arguments.begin(), arguments.end());

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        // rfind with position 0 looks only at the beginning, so this is a prefix test; the equals
        // sign keeps longer names such as HOMEPAGE.
        if (text.rfind("HOME=", 0) != 0 && text.rfind("DISPLAY=", 0) != 0 && text.rfind("XAUTHORITY=", 0) != 0 &&
            text.rfind("WAYLAND_DISPLAY=", 0) != 0 && text.rfind("XDG_DOCUMENTS_DIR=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("HOME=" + home.string());

    // The pointers lead into the strings of command, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sharing one open file, and so one write position, keeps output and errors from overwriting
    // each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The actions run in order, so a relative output path was already opened from this process's
    // folder.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // 0 makes the child's own pid the group id, which is what lets the destructor address the
    // group as -m_Pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Fails only if the shell or xvfb-run cannot be started. A missing program shows up later, as
    // the shell's exit code 127.
    if (posix_spawnp(&m_Pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        m_Pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

CChildProgram::~CChildProgram()
{
    // After Wait has reaped the child, its pid may belong to another process.
    if (m_Pid > 0 && !m_Ended)
    {
        kill(-m_Pid, SIGKILL);
        // Collects the killed child so that no zombie remains.
        waitpid(m_Pid, nullptr, 0);
    }
}

pid_t CChildProgram::ProgramPid()
{
    if (m_ProgramPid == 0)
    {
        const std::string text = ReadFileBytes(m_PidFile);
        // The newline is written last, so its presence shows that the number is complete. Until
        // then nothing is stored and the next call reads the file again.
        if (!text.empty() && text.back() == '\n')
            m_ProgramPid = static_cast<pid_t>(std::atoi(text.c_str()));
    }
    return m_ProgramPid;
}

bool CChildProgram::Signal(int signal, std::chrono::milliseconds limit)
{
    if (!WaitFor([&] { return ProgramPid() > 0; }, limit))
        return false;
    kill(ProgramPid(), signal);
    return true;
}

bool CChildProgram::Wait(std::chrono::milliseconds limit, int& code)
{
    if (m_Pid <= 0)
        return false;
    const auto end = Clock::now() + limit;
    while (true)
    {
        int status = 0;
        if (waitpid(m_Pid, &status, WNOHANG) == m_Pid)
        {
            // The status can be collected only once: a second Wait would run to its limit and
            // answer false.
            m_Ended = true;
            // An end by SIGKILL, signal 9, gives 137.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Changes the environment of the whole test process, so with several children the latest call
// counts. Needs a child started with display, since otherwise m_Server is still 0.
void CChildProgram::UseDisplay()
{
    setenv("DISPLAY", (":" + std::to_string(m_Server)).c_str(), 1);
    setenv("XAUTHORITY", m_AuthFile.c_str(), 1);
}

unsigned long CChildProgram::FindWindow()
{
    if (ProgramPid() <= 0)
        return 0;
    UseDisplay();
    // xdotool prints one id per line and strtoul stops at the first line's end, so the first
    // window is taken. Empty output converts to 0, the answer for no window.
    return std::strtoul(RunCommand("xdotool search --onlyvisible --pid " + std::to_string(ProgramPid()) + " 2>/dev/null").c_str(),
                        nullptr, 10);
}
