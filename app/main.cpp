// Marvik: the operator program for the MC68HC08 USB test board. It takes no
// arguments; everything the entry does is in RunEntry.
#include "Application.h"

int main(int argc, char* argv[])
{
    return marvik::ui::RunEntry(argc, argv);
}
