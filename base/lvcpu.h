// lvcpu.h - the processor's features, as the C library read them when the process
// started: asking costs no cpuid instruction (each one leaves a virtual machine for its
// host) and no start-up work of the compiler's runtime, which reads them all again in a
// constructor of its own wherever its feature tests are linked in.
// Depends on: the C library (glibc 2.33 or later) on x86-64; elsewhere every answer is 0.
#pragma once

#if defined(__x86_64__)
#if defined(__cplusplus) && defined(__clang__)
// The header is written in C: clang's C++ has no _Bool, which is C's bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
// LV_CPU_HAS(AVX2), LV_CPU_HAS(AVX512F), ...: the C library's feature names, true when
// the processor has the feature and the system lets programs use it.
#define LV_CPU_HAS(name) CPU_FEATURE_ACTIVE(name)
#else
#define LV_CPU_HAS(name) 0
#endif
