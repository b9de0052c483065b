// The program's entry. The program takes no command-line options.
#include "game/app/Application.h"

int main(int, char** argv)
{
    return RunProgram(argv[0]);
}
