// freetype.cpp - binding FreeType's function table at first use (see lvfreetype.h).
//
// Depends on: images/lvfreetype.h, runtime/modules.h.
#include "images/lvfreetype.h"

#include <iterator>
#include <mutex>

#include "runtime/modules.h"

lvFreeTypeFunctions freeType;

bool OpenFreeType(void)
{
#define LV_ENTRY(f) LV_SYSTEM_FUNCTION(freeType, f)
    static const lvSystemFunction functions[] = {LV_FREETYPE_FUNCTIONS(LV_ENTRY)};
#undef LV_ENTRY
    static std::once_flag once;
    return BindSystemLibraryOnce(&once, &freeType.ready, "libfreetype.so.6", "TrueType fonts and vector shapes",
                                 functions, std::size(functions));
}
