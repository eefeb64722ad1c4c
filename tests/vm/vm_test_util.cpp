// vm_test_util.cpp - the machine tests' fixture and the debug switches read
// from the environment (LV_VM_TORTURE, LV_VM_MOVESTACK).
#include "tests/vm/vm_test_util.h"

#include <pthread.h>

#include <cstdlib>

namespace {
// Applied once before any test runs.
const int kSwitchesRead = [] {
    // A switch is on only when its value begins with '1': unset, empty, "0" and "true" all leave
    // it off, while "10" turns it on.
    const char *t = std::getenv("LV_VM_TORTURE");
    const char *m = std::getenv("LV_VM_MOVESTACK");
    gVMDebug.torture = t && *t == '1';
    gVMDebug.moveStack = m && *m == '1';
    return 0;
}();
}  // namespace

std::vector<uint8_t> AssembleOrFail(const std::string &text)
{
    lvAsmResult r = AsmAssembleText(text, "test.lvs");
    std::string errs;
    for (const std::string &e : r.errors) errs += e + "\n";
    // EXPECT and not ASSERT, because a fatal gtest assertion needs a void function. The caller
    // therefore still gets the bytes after a failure has been recorded.
    EXPECT_TRUE(r.ok) << errs;
    return r.bytes;
}

void VMTest::SetUp()
{
    (void)kSwitchesRead;
    ResetVMRun();
    SetVMHost(nullptr);
    L = NewVMState();
    ASSERT_NE(L, nullptr);
}

void VMTest::TearDown()
{
    // The debug switches are global, so a limit set by one test would otherwise carry over into
    // the next.
    gVMDebug.memoryLimit = 0;
    // gtest runs TearDown even after the fatal assertion in SetUp has failed, so L can be null
    // here.
    if (L) CloseVMState(L);
    L = nullptr;
    SetVMHost(nullptr);
    ResetVMRun();
}

int VMTest::Load(const std::string &text)
{
    std::vector<uint8_t> bytes = AssembleOrFail(text);
    return LoadChunkBuffer(L, bytes.data(), bytes.size(), "=test");
}

int VMTest::Run(const std::string &text)
{
    int st = Load(text);
    // A non-zero answer may thus come from loading or from running; the status alone does not say
    // which.
    if (st != 0) return st;
    return ProtectedCall(L, 0, -1, 0);
}

void VMTest::Register(const char *name, lvCommandFunction f)
{
    lvCommandEntry e[] = {{name, f}, {nullptr, nullptr}};
    PushCopy(L, LV_GLOBALSINDEX);
    RegisterLibrary(L, nullptr, e, 0);
    SetStackTop(L, -2);
}

void VMTest::Register(const char *name, lvCommandFunction f, int args, lvNumberForm form)
{
    Register(name, f);
    const lvCommandEntry e[] = {{name, f}, {nullptr, nullptr}};
    const lvNumberFormEntry forms[] = {{f, args, form}, {nullptr, 0, {nullptr}}};
    SetNumberForms(L, e, forms);
}

double VMTest::Num(int index)
{
    EXPECT_EQ(GetValueType(L, index), LV_TNUMBER) << "index " << index;
    return ValueToNumber(L, index);
}

std::string VMTest::Str(int index)
{
    const char *s = ValueToString(L, index);
    return s ? std::string(s, ValueStringLength(L, index)) : std::string("<null>");
}

clockid_t ThreadCpuClock()
{
    // The start value stands if the lookup fails. The looked-up id names this thread wherever it
    // is read, whereas CLOCK_THREAD_CPUTIME_ID means whichever thread is asking.
    clockid_t c = CLOCK_THREAD_CPUTIME_ID;
    pthread_getcpuclockid(pthread_self(), &c);
    return c;
}

int64_t CpuNanoseconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
