// SelfExtractRes.h - identifiers of the stub's resources, shared by
// SelfExtract.rc and the window unit.
#pragma once

#define IDB_SELFEXTRACT_LOGO 101 // the 57 x 30 logo that Image1 shows
