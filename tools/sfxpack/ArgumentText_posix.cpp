/*
 * Returns the argument unchanged, taking its bytes as UTF-8 already.
 */
#include "ArgumentText.h"

std::string ArgumentAsUtf8(const std::string &argument) { return argument; }
