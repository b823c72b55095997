#include "RunControl.h"

int RunApplication() { return 0; }
