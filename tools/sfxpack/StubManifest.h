// StubManifest.h - the stub's manifest for a per-user installer: the
// requested execution level made "asInvoker", so that Windows asks for no
// administrator rights. The level's text is replaced in place by one of the
// same length (the rest filled with blanks, which XML allows between
// attributes): no offset, size or section of the image moves, so the patch
// needs no resource rewriting. The image's checksum is computed anew.
#pragma once

#include <string>

// `image` (the stub's bytes) with its manifest resource (RT_MANIFEST, ID 1)
// asking for no administrator rights; unchanged when it asks for none
// already. Throws EPackerError, naming `what`, when the image has no such
// manifest or its execution level cannot be found in it.
std::string WithInvokerManifest(std::string image, const std::string &what);
