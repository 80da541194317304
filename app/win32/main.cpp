// The program entry of the Windows desktop program.
#include <windows.h>

#include "app/win32/program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return morvane::win32::RunProgram(); }
