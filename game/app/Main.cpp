// The program's entry. Until the application shell exists it only proves that the engine
// libraries link and start.
#include <cstdio>

int main()
{
    std::puts("Dunmereth: the engine libraries are built; the application shell comes next.");
    return 0;
}
