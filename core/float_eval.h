// Refuses a build whose float arithmetic keeps more precision than its type.
//
// Scores must come out the same bit for bit on every target, which holds only
// when each operation rounds to float or double as written. The x87 unit of
// 32-bit x86 keeps intermediates in extended precision instead; SSE2 does not.
#pragma once

#include <cfloat>

#if defined(__i386__) && (!defined(__SSE2_MATH__) || FLT_EVAL_METHOD != 0)
#error "ostrel: 32-bit x86 float arithmetic must use SSE2; compile with -msse2 -mfpmath=sse"
#elif FLT_EVAL_METHOD != 0
#error "ostrel: float arithmetic on this target keeps excess precision (FLT_EVAL_METHOD != 0)"
#endif
