// stop_budget.h - how long a run may take to end after a stop signal in the tests.
// The runtime sees a stop request within a tenth of a second; what a test measures from
// outside adds the process's own exit, which a loaded 2-core machine stretches to a
// second and more, and sanitized children also run their leak check and shadow-memory
// teardown on the way out. The bounds stay far below what the runs would take if the
// stop were not seen (their waits and children last 15 s and more).
#pragma once

#if defined(LV_SANITIZED)
constexpr long long kStopBudgetMs = 5000;
#else
constexpr long long kStopBudgetMs = 2000;
#endif
