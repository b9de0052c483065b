// The program's entry: the command line (--help, --version, --no-message-box), then the program.
#include "game/main/Application.h"

int main(int argc, char** argv)
{
    return RunProgramMain(argc, argv);
}
