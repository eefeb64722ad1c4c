// The leak checker's suppressions of every sanitized test program: the system libraries'
// own leftovers (platform/lvplatform_leaks.h), as the runtime executable has them, and
// the check itself made before the libraries' finalizers run.
#include "platform/lvplatform_leaks.h"

extern "C" const char *__lsan_default_suppressions()
{
    return LV_SYSTEM_LIBRARY_LEAKS;
}

#ifdef LV_LEAK_CHECKED
static const int leakCheckRegistered = CheckLeaksBeforeLibraryFinalizers();
#endif
