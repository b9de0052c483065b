// Every test program starts with HOME pointed at a fresh temporary folder, so that the
// user's folder, the log and the Documents folder of a test never touch the real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace
{
std::string g_home;

void RemoveTemporaryHome()
{
    if (!g_home.empty())
    {
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
}
}

int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
    {
        g_home = pattern;
        setenv("HOME", g_home.c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
        std::atexit(RemoveTemporaryHome);
    }
    // Tests never play through the machine's sound card: OpenAL's silent output stands in, so a
    // sound device opens the same way with or without one. A test program may choose another
    // output before this runs.
    setenv("ALSOFT_DRIVERS", "null", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
