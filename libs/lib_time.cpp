// lib_time.cpp - the commands of the "time" library: waits that keep serving events,
// current dates and times, date strings "dd-Mon-yyyy hh:mm:ss" and their conversions,
// timestamps, and timers. Each command reads its arguments and calls one function of
// libs/time_engine.h; the waits sleep through the event loop (SleepWithEvents), so
// intervals and other event callbacks run while a script waits.
// Dependencies: vm/lvvm.h, libs/time_engine.h, platform/lvplatform.h (events, time zone).
#include <vector>

#include "libs/lib_core2.h"
#include "libs/math_engine.h"
#include "libs/time_engine.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "vm/cmdanswer.h"
#include "runtime/libtable.h"

// ---- Waiting ----------------------------------------------------------------------------------

// Sleeps while serving events; long waits are cut into pieces the platform call takes.
static int SleepServingEvents(void *state, int64_t milliseconds)
{
    // A wait of 3,000,000,000 ms sleeps 2147483647 ms, then 852516353 ms. Zero or a negative
    // number skips the loop, so SleepWithEvents isn't called at all and no events are served.
    while (milliseconds > 0) {
        int32_t piece = milliseconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(milliseconds);
        int code = SleepWithEvents(state, piece);
        // A nonzero code ends the whole wait, and the pieces still to come are dropped. The
        // callers hand the code on unchanged.
        if (code) return code;
        milliseconds -= piece;
    }
    return 0;
}

// A time past the 64-bit range of milliseconds names no wait (cut, 1e300 became the most
// negative number, and the wait returned at once): ERR_OUTOFRANGE.
static double TimeArg(lvState *L, int index)
{
    double time = CheckFiniteArg(L, index);
    // The bound is 2^63, the first double too large for int64_t. The test is written as "not
    // below", so a number that compares with nothing would be refused too. There is no lower
    // bound: a negative time passes.
    if (!(time < 9223372036854775808.0)) AnswerCommandError(L, ERR_OUTOFRANGE);
    return time;
}

// Without a second argument the time counts in ticks. WaitMilliseconds turns time and unit into
// the milliseconds that the sleep loop counts down.
static int CmdWait(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    double time = TimeArg(L, 1);
    int unit = OptionalRangedIntArg(L, 2, TIMEUNIT_TICKS);
    return SleepServingEvents(L, WaitMilliseconds(time, unit));
}

// Unlike Wait there is no unit: the argument goes to the sleep loop as milliseconds.
static int CmdSleep(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return SleepServingEvents(L, NumberToInt64(TimeArg(L, 1)));
}

// ---- Current date and time --------------------------------------------------------------------------

static int CmdGetDate(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    char text[256];
    int code = GetDateText(OptionalRangedIntArg(L, 1, DATEKIND_LOCALNATIVE), text, sizeof text);
    // One return value carries both outcomes: a nonzero engine code as it is, or the number of
    // values pushed. The check must therefore stand before the push, here and in the commands
    // below.
    if (code) return code;
    PushString(L, text);
    return 1;
}

static int CmdGetTime(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    char text[64];
    // The flag is a number to the script: a nonzero one turns it on, and an omitted one counts as
    // 0.
    int code = GetTimeText(GetOptionalFiniteArg(L, 1, 0) != 0, text, sizeof text);
    if (code) return code;
    PushString(L, text);
    return 1;
}

static int CmdGetWeekday(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    char text[256];
    int code = GetWeekdayText(text, sizeof text);
    if (code) return code;
    PushString(L, text);
    return 1;
}

// The argument choosing the part of the date is required here, while GetDate has a default for its
// kind. GetDateNumber gives its number directly, so there is no code to check.
static int CmdGetDateNum(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    PushNumber(L, GetDateNumber(CheckRangedIntArg(L, 1)));
    return 1;
}

// ---- Date strings -----------------------------------------------------------------------------------

static int PushDateResult(lvState *L, int code, const char *text)
{
    // The text is read only when the code is 0, so callers may pass a buffer that a failed
    // conversion never filled. They write the conversion call and the buffer as arguments of one
    // call; that works in either order of evaluation, because only the buffer's address is passed.
    if (code) return code;
    PushString(L, text);
    return 1;
}

static int CmdCompareDates(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    // The strings are taken without their lengths, so the engine sees each one only up to its
    // first zero byte.
    const char *a = CheckStringArg(L, 1, nullptr);
    const char *b = CheckStringArg(L, 2, nullptr);
    int dateOnly = GetOptionalFiniteArg(L, 3, 0) != 0;
    int result = 0;
    int code = CompareDateStrings(a, b, dateOnly, &result);
    if (code) return code;
    PushNumber(L, result);
    return 1;
}

static int CmdGetTimestamp(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    PushNumber(L, GetTimestamp(OptionalRangedIntArg(L, 1, TIMESTAMP_START)));
    return 1;
}

// The kind defaults to TIMESTAMP_START, as in GetTimestamp. Change both defaults together, or a
// script that passes the result of GetTimestamp() straight to this command gets it read as another
// kind.
static int CmdTimestampToDate(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    double t = CheckFiniteArg(L, 1);
    int kind = OptionalRangedIntArg(L, 2, TIMESTAMP_START);
    char text[LV_DATE_BUFFER];
    return PushDateResult(L, TimestampToDateString(t, kind, text, sizeof text), text);
}

static int CmdDateToTimestamp(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    const char *date = CheckStringArg(L, 1, nullptr);
    // An omitted daylight argument reaches the engine as -1, which keeps it apart from an explicit
    // 0. DateToUTC uses the same default.
    int daylight = OptionalRangedIntArg(L, 2, -1);
    double seconds = 0;
    int code = DateStringToTimestamp(date, daylight, &seconds);
    if (code) return code;
    PushNumber(L, seconds);
    return 1;
}

static int CmdParseDate(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvParsedDate date;
    int code = ParseDateFields(CheckStringArg(L, 1, nullptr), &date);
    if (code) return code;
    // The table is made only after the parse succeeded, so a bad string leaves nothing pushed. The
    // first six field names are those MakeDate reads, so a script can change a parsed table and
    // pass it back; MakeDate doesn't look at wday and yday.
    PushNewTable(L);
    SetFieldNumber(L, "mday", date.mday);
    SetFieldNumber(L, "mon", date.mon);
    SetFieldNumber(L, "year", date.year);
    SetFieldNumber(L, "hour", date.hour);
    SetFieldNumber(L, "min", date.min);
    SetFieldNumber(L, "sec", date.sec);
    SetFieldNumber(L, "wday", date.wday);
    SetFieldNumber(L, "yday", date.yday);
    return 1;
}

static int CmdMakeDate(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    CheckTableArg(L, 1);
    // The order is a contract with MakeDateString, which gets bare arrays without names: values[0]
    // is the day of the month, values[2] the year, values[5] the seconds.
    static const char *const names[6] = {"mday", "mon", "year", "hour", "min", "sec"};
    double values[6] = {0};
    int present[6] = {0};
    // The present array tells a missing field from one that holds 0, since both leave 0 in values.
    // Defaults and range checks are left to MakeDateString.
    for (int i = 0; i < 6; i++) GetFieldNumber(L, 1, names[i], &values[i], &present[i]);
    char text[LV_DATE_BUFFER];
    return PushDateResult(L, MakeDateString(values, present, text, sizeof text), text);
}

static int CmdGetTimeZone(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int daylight = 0;
    int bias = GetTimeZoneBias(&daylight);
    // Two results in a fixed order, the bias first and the daylight value second; the returned
    // count must match the pushes.
    PushNumber(L, bias);
    PushNumber(L, daylight);
    return 2;
}

static int CmdDateToUTC(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    const char *date = CheckStringArg(L, 1, nullptr);
    int daylight = OptionalRangedIntArg(L, 2, -1);
    char text[LV_DATE_BUFFER];
    return PushDateResult(L, DateStringToUtc(date, daylight, text, sizeof text), text);
}

static int CmdUTCToDate(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    char text[LV_DATE_BUFFER];
    return PushDateResult(L, UtcStringToDate(CheckStringArg(L, 1, nullptr), text, sizeof text), text);
}

static int CmdValidateDate(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // The engine's answer is pushed as a value and not returned as a code, so a date that doesn't
    // validate is a result the script can test.
    PushNumber(L, ValidateDateString(CheckStringArg(L, 1, nullptr)));
    return 1;
}

// ---- Timers -------------------------------------------------------------------------------------------

static int CmdStartTimer(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    // Nil as the first argument asks for a timer known by its handle; otherwise the script picks
    // the number itself.
    bool useHandle = isNil != 0;
    int64_t elapse = NumberToInt64(GetOptionalFiniteArg(L, 2, 0));
    lvTimer *timer = nullptr;
    int code = StartTimer(number, useHandle, elapse, &timer);
    if (code) return code;
    // A script that chose the number already knows it and gets no result. Only the nil form
    // returns a value, the handle of the new timer.
    if (!useHandle) return 0;
    PushPointer(L, timer->header.handle);
    return 1;
}

static int CmdStopTimer(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // The engine's code is the command's whole answer: 0 means success with no results.
    // PauseTimer, ResumeTimer and ResetTimer answer the same way.
    return StopTimer(GetObjectIdArg(L, 1));
}

static int CmdGetTimer(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    double ms = 0;
    int code = GetTimerValue(GetObjectIdArg(L, 1), &ms);
    if (code) return code;
    PushNumber(L, ms);
    return 1;
}

static int CmdPauseTimer(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return PauseTimer(GetObjectIdArg(L, 1));
}

static int CmdResumeTimer(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return ResumeTimer(GetObjectIdArg(L, 1));
}

static int CmdResetTimer(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    return ResetTimer(id, NumberToInt64(GetOptionalFiniteArg(L, 2, 0)));
}

static int CmdTimerElapsed(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    // Reset is on unless the script passes 0, so a plain query can also change the timer.
    // SetTimerElapse and both forms of WaitTimer have the same default.
    int reset = GetOptionalFiniteArg(L, 2, 1) != 0;
    int elapsed = 0;
    int code = TimerElapsed(id, reset, &elapsed);
    if (code) return code;
    PushNumber(L, elapsed);
    return 1;
}

static int CmdSetTimerElapse(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int64_t elapse = NumberToInt64(CheckFiniteArg(L, 2));
    int reset = GetOptionalFiniteArg(L, 3, 1) != 0;
    return SetTimerElapse(id, elapse, reset);
}

// Two forms share this command. With a single timer the arguments are id, time, reset; with a
// table, nil or nothing they are table, reset, so reset moves from third place to second and no
// time can be given.
static int CmdWaitTimer(lvState *L)
{
    CheckArgCount(L, 0, 3, 0, 0);
    int top = GetStackTop(L);
    // The count is tested first, so the type is asked only of an argument that was passed.
    if (top >= 1 && GetValueType(L, 1) != LV_TTABLE && GetValueType(L, 1) != LV_TNIL) {
        lvObjectId id = GetObjectIdArg(L, 1);
        int64_t time = NumberToInt64(GetOptionalFiniteArg(L, 2, -1));
        int reset = GetOptionalFiniteArg(L, 3, 1) != 0;
        // The engine gets the sleep function as a callback with L as its state, so events are
        // served during timer waits just as in Wait and Sleep.
        return WaitTimer(id, time, reset, SleepServingEvents, L);
    }
    std::vector<lvObjectId> ids;
    int reset = GetOptionalFiniteArg(L, 2, 1) != 0;
    if (top >= 1 && GetValueType(L, 1) == LV_TTABLE) {
        // Items are read from index 0 up to the first nil, so a gap ends the list: with ids at 0,
        // 1 and 3 only the first two are waited for.
        for (int i = 0;; i++) {
            GetTableItemRaw(L, 1, i);
            if (GetValueType(L, -1) == LV_TNIL) break;
            ids.push_back(GetObjectIdArg(L, GetStackTop(L)));
            // Drops the item just read, so a long table doesn't grow the stack by one slot per id.
            SetStackTop(L, -2);
        }
        // The nil that ended the loop is still on the stack; this restores the height from before
        // the loop.
        SetStackTop(L, top);
    }
    std::vector<lvObjectId> fired;
    // Without a table the id list is empty and a count of 0 is passed. The sleep callback is the
    // same as in the single form.
    int code = WaitTimers(ids.data(), ids.size(), reset, SleepServingEvents, L, &fired);
    if (code) return code;
    PushNewTable(L);
    for (size_t i = 0; i < fired.size(); i++) {
        PushObjectId(L, fired[i]);
        // The result counts from 0 like the input table, so it can be passed to WaitTimer again.
        // The table sits at -2 because the id was pushed above it.
        SetTableItemRaw(L, -2, static_cast<int>(i));
    }
    return 1;
}

// ---- Library ------------------------------------------------------------------------------------------

static const lvCommandEntry TimeCommands[] = {
    {"Wait", CmdWait},
    {"Sleep", CmdSleep},
    {"GetDate", CmdGetDate},
    {"GetTime", CmdGetTime},
    {"GetWeekday", CmdGetWeekday},
    {"GetDateNum", CmdGetDateNum},
    {"StartTimer", CmdStartTimer},
    {"StopTimer", CmdStopTimer},
    {"GetTimer", CmdGetTimer},
    {"PauseTimer", CmdPauseTimer},
    {"ResumeTimer", CmdResumeTimer},
    {"ResetTimer", CmdResetTimer},
    {"TimerElapsed", CmdTimerElapsed},
    {"SetTimerElapse", CmdSetTimerElapse},
    {"WaitTimer", CmdWaitTimer},
    {"CompareDates", CmdCompareDates},
    {"GetTimestamp", CmdGetTimestamp},
    {"TimestampToDate", CmdTimestampToDate},
    {"DateToTimestamp", CmdDateToTimestamp},
    {"ParseDate", CmdParseDate},
    {"MakeDate", CmdMakeDate},
    {"GetTimeZone", CmdGetTimeZone},
    {"DateToUTC", CmdDateToUTC},
    {"UTCToDate", CmdUTCToDate},
    {"ValidateDate", CmdValidateDate},
    {nullptr, nullptr},
};

// The null entry ends the list, so new commands go in before it. The array is static, so the
// returned pointer stays valid.
const lvCommandEntry *GetTimeCommands(void) { return TimeCommands; }

static const lvConstantEntry TimeConstants[] = {
    {"TIMER", nullptr, LV_OBJECT_TIMER},
    {"ATTRELAPSE", nullptr, TIMER_ATTRELAPSE},
    {"SECONDS", nullptr, TIMEUNIT_SECONDS},
    {"MILLISECONDS", nullptr, TIMEUNIT_MILLISECONDS},
    {"TICKS", nullptr, TIMEUNIT_TICKS},
    {"DATEYEAR", nullptr, DATENUM_YEAR},
    {"DATEMONTH", nullptr, DATENUM_MONTH},
    {"DATEDAY", nullptr, DATENUM_DAY},
    {"DATETIME", nullptr, DATENUM_TIME},
    {"DATELOCALNATIVE", nullptr, DATEKIND_LOCALNATIVE},
    {"DATELOCAL", nullptr, DATEKIND_LOCAL},
    {"DATEUTC", nullptr, DATEKIND_UTC},
    {"TIMESTAMP_START", nullptr, TIMESTAMP_START},
    {"TIMESTAMP_UNIX", nullptr, TIMESTAMP_UNIX},
    {"TIMESTAMP_RAW", nullptr, TIMESTAMP_RAW},
    {nullptr, nullptr, 0},
};

const lvConstantEntry *GetTimeConstants(void) { return TimeConstants; }

// GetAttribute of a timer: its elapse threshold.
static int TimerAttribute(lvState *L, int attribute, lvObjectId id)
{
    // Used as the callback given to RegisterTimerType in OpenTimeLibrary; it answers like a
    // command, with a code or a count of 1.
    double value = 0;
    int code = GetTimerAttribute(id, attribute, &value);
    if (code) return code;
    PushNumber(L, value);
    return 1;
}

int OpenTimeLibrary(lvState *L)
{
    // The timer type comes first: if it can't be registered, neither the close step nor the
    // commands are set up.
    int code = RegisterTimerType(TimerAttribute);
    if (code) return code;
    // SetObjectData's references on a timer go with the timer.
    lvRefOps refs = MakeRegistryRefOps(L);
    SetTimerRefOps(&refs);
    SetLibraryCloseStep("timers", CloseTimeLibrary);
    return RegisterCommandTable(L, TimeCommands, "time");
}

// Both parameters are unused; they are there to fit the close step. FreeAllTimers takes no state,
// so the timers go whichever state is being closed.
void CloseTimeLibrary(lvState *, int) { FreeAllTimers(); }
