// PlantingControl.cpp - loads each library that its arguments name by its
// bare name, with the default search order and none of the stub's
// protection: the control that shows a planted stand-in beside it is found.
#include <windows.h>

#include <cstdlib> // __argc, __argv: 32-bit windows.h without the extras does not declare them

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int missing = 0;
  for (int i = 1; i < __argc; ++i)
    if (!LoadLibraryA(__argv[i]))
      ++missing;
  return missing;
}
