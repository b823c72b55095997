#include "SelfExtractUnit.h"

std::string StartDir;
std::string WorkDir;
std::string ExeName;
std::string ConfigName;
int32_t HeaderOffset = 0;
int32_t FormatVersion = 0;
int32_t ConfigSize = 0;
bool ShowWindowFlag = false;
int32_t ArchiveEntryPos = 0;
