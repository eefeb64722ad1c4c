// rows.h - the machine benchmark's rows in assembler, shared by vm_bench (chunks run in
// the bench's own process) and vm_applet_bench (applets run by the runtime executable).
// Each row is a main chunk that returns its result; "native" and "cmd" call the globals
// "abs" and "plainabs", which vm_bench registers itself.
#pragma once

#include "bench/vm/fib_function.h"

namespace lvbench {
struct Row {
    const char *name;  // row name, as the peers print it
    const char *text;  // assembled program
};

// s = 0 and a numeric for loop from 1 to 10^7 entered at its test.
#define LV_BENCH_LOOP_HEAD \
    "    loadk     r0 0\n" \
    "    loadk     r1 1\n" \
    "    loadk     r2 10000000\n" \
    "    loadk     r3 1\n" \
    "    sub       r1 r1 r3\n" \
    "    jmp       test\n"

// s = 0, then s = s + f(i) for i from 0 to 999999, f being the global NAME.
#define LV_BENCH_CALL_ROW(NAME) \
    "    getglobal r0 \"" NAME "\"\n" \
    "    loadk     r1 0\n" \
    "    loadk     r2 0\n" \
    "    loadk     r3 999999\n" \
    "    loadk     r4 1\n" \
    "    sub       r2 r2 r4\n" \
    "    jmp       t\n" \
    "b:\n" \
    "    move      r5 r0\n" \
    "    move      r6 r2\n" \
    "    call      r5 2 2\n" \
    "    add       r1 r1 r5\n" \
    "t:\n" \
    "    forloop   r2 b\n" \
    "    return    r1 2\n"

const Row kRows[] = {
    {"fib", R"(
    closure   r0 fib
    setglobal r0 "fib"
    loadk     r1 27
    call      r0 2 2
    return    r0 2
)" LV_BENCH_FIB_FUNCTION},
    {"loop", LV_BENCH_LOOP_HEAD R"(
body:
    add       r0 r0 r1
test:
    forloop   r1 body
    return    r0 2
)"},
    // The same loop with a body of two instructions: the loop's own speed where its body
    // is not the single accumulating instruction that runs inside the loop's handler.
    {"loop2", LV_BENCH_LOOP_HEAD R"(
body:
    mul       r4 r1 2
    add       r0 r0 r4
test:
    forloop   r1 body
    return    r0 2
)"},
    {"table", R"(
    newtable  r0 0 0
    loadk     r1 0
    loadk     r2 999999
    loadk     r3 1
    sub       r1 r1 r3
    jmp       t1
b1:
    settable  r0 r1 r1
t1:
    forloop   r1 b1
    loadk     r4 0
    loadk     r1 0
    sub       r1 r1 r3
    jmp       t2
b2:
    gettable  r5 r0 r1
    add       r4 r4 r5
t2:
    forloop   r1 b2
    return    r4 2
)"},
    {"string", R"(
    newtable  r0 0 0
    newtable  r1 0 0
    loadk     r2 0
    loadk     r3 1
    loadk     r4 100000
    loadk     r5 1
    sub       r3 r3 r5
    jmp       ftest
fbody:
    add       r2 r2 1
    settable  r0 r2 "x"
    settable  r1 r2 1
merge:
    le        1 r2 1
    jmp       ftest
    sub       r6 r2 1
    gettable  r7 r1 r6
    gettable  r8 r1 r2
    lt        1 r8 r7
    jmp       ftest
    gettable  r9 r0 r6
    gettable  r10 r0 r2
    concat    r9 r9 r10
    settable  r0 r6 r9
    add       r7 r7 r8
    settable  r1 r6 r7
    settable  r0 r2 nil
    move      r2 r6
    jmp       merge
ftest:
    forloop   r3 fbody
    loadk     r9 ""
join:
    lt        1 r2 1
    jmp       done
    gettable  r10 r0 r2
    move      r11 r9
    concat    r9 r10 r11
    sub       r2 r2 1
    jmp       join
done:
    return    r9 2
)"},
    // 10^6 calls of abs, registered with its number form as the math library's Abs is (the
    // Lua peers call math.abs, a fast function in luajit), and of the same command without
    // it, the ordinary road of every command.
    {"native", LV_BENCH_CALL_ROW("abs")},
    {"cmd", LV_BENCH_CALL_ROW("plainabs")},
};
}  // namespace lvbench
