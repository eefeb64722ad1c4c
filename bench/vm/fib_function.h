// fib_function.h - the recursive fib function in assembler, shared by the machine
// benchmark and the start-up benchmark's whole-process fib row; a chunk that stores it
// as the global "fib" calls it by that name. A string literal, to follow a chunk's body.
#pragma once

#define LV_BENCH_FIB_FUNCTION       \
    ".function fib\n"               \
    ".params 1\n"                   \
    "    lt        1 r0 2\n"        \
    "    jmp       small\n"         \
    "    getglobal r1 \"fib\"\n"    \
    "    sub       r2 r0 1\n"       \
    "    call      r1 2 2\n"        \
    "    getglobal r2 \"fib\"\n"    \
    "    sub       r3 r0 2\n"       \
    "    call      r2 2 2\n"        \
    "    add       r1 r1 r2\n"      \
    "    return    r1 2\n"          \
    "small:\n"                      \
    "    return    r0 2\n"          \
    ".end\n"
