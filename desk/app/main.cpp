// Entry point of the program Velantrisk 2022; everything happens in desk::RunProgram.
#include "desk/Startup.h"

int main(int argc, char** argv) {
    return desk::RunProgram(argc, argv);
}
