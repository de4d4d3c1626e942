#pragma once
// The plain loop beside a four-wide routine is what the routine is tested and measured against,
// and what a kind without the four-wide bit runs. Left to itself the compiler turns such a loop
// four-wide too, and the comparison then sets two vector loops side by side: a function marked
// LM_PLAIN_FUNCTION, with LM_PLAIN_LOOP before its loops, stays one sample at a time.
#if defined(__clang__)
#define LM_PLAIN_FUNCTION
#define LM_PLAIN_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#elif defined(__GNUC__)
#define LM_PLAIN_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#define LM_PLAIN_LOOP
#else
#define LM_PLAIN_FUNCTION
#define LM_PLAIN_LOOP
#endif
