// RuntimeWrap.h - replacing a function of the static C++ run-time at link
// time, to keep its heavy objects out of the stub and the engine library.
// The product links with -Wl,--wrap=SYMBOL, which sends every reference to
// SYMBOL to __wrap_SYMBOL instead; SFX_WRAP_OF gives a function of ours that
// name (with the target's label prefix, "_" on 32-bit x86). Nothing of the
// run-time's own is defined or redeclared: should a run-time rename SYMBOL,
// the option matches nothing and its own function is linked, as without it.
#pragma once

#define SFX_WRAP_STR2(x) #x
#define SFX_WRAP_STR(x) SFX_WRAP_STR2(x)
// Kept and global whatever link-time optimisation concludes: the linker only
// redirects the references to SYMBOL after the optimiser has been told which
// definitions are referenced, so __wrap_SYMBOL looks unused to it.
#define SFX_WRAP_OF(symbol)                                                                        \
  __asm__(SFX_WRAP_STR(__USER_LABEL_PREFIX__) "__wrap_" symbol)                                    \
      __attribute__((used, externally_visible))
