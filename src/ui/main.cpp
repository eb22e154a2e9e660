// Vesk game program. The window is not built yet: this entry point only proves
// that the whole engine links.
#include <cstdio>

int main()
{
    std::puts("Vesk: the game window is not built yet.");
    return 0;
}
