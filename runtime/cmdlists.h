// cmdlists.h - walking the registered command lists (runtime/cmdsupport.h registers them),
// for tools that list what the runtime offers. Kept apart from cmdsupport.h, which every
// command library includes.
// Depends on: vm/lvvm.h.
#pragma once
#include "vm/lvvm.h"

// Calls visit with each registered table and its library's name, in registration order.
void ForEachCommandList(void (*visit)(const lvCommandEntry *table, const char *libraryName, void *context),
                        void *context);
