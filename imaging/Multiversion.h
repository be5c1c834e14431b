#pragma once
// Marks a hot loop to be compiled twice, for the x86-64 baseline and for AVX2; the loader picks
// the one the processor runs. The loops use only IEEE additions, multiplications, divisions,
// square roots and conversions, never contracted (-ffp-contract=off), so both versions give
// the same bits; only the width of the vectors differs.
//
// Clang makes each such function's resolver a global symbol even inside an anonymous
// namespace, so a multiversioned function's name must be unique across the library.
//
// The sanitizer build compiles the baseline alone, so that the test suite checks that version
// there and the AVX2 version in the optimised build.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(TARQUEL_NO_MULTIVERSION)
#define TARQUEL_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define TARQUEL_MULTIVERSION
#endif
