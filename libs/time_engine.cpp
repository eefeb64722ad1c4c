// time_engine.cpp - dates, timestamps and timers (see time_engine.h).
//
// Depends on: platform/lvplatform.h (GetTimeVal, GetEpochSeconds, date services),
// runtime/objects.h, runtime/errors.h (message arguments), libs/math_engine.h.
// Limits: dates from 1970 to 3000 convert; script thread only.
#include "libs/time_engine.h"

#include <cmath>
#include <cstring>

#include "libs/math_engine.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include "base/lverrors.h"
#include "runtime/startup.h"
#include "vm/lvvm.h"

// Used for reading and for writing, so a date text written here can be read back whatever the
// system language. The index is the month counted from 0, and FindMonth adds 1.
const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ============================================================================
// Reading date texts
// ============================================================================

// A decimal number as atoi reads it: blanks, a sign, digits; stops at anything else.
static int ReadDecimal(const char *p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    // A "-" counts as a sign only at the start of the number. Callers must therefore point behind
    // a date's separators: in "05-Mar-2024" offset 7 gives 2024, while offset 6 would give -2024.
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Further digits are skipped once v reaches 1000000000, so a digit run of any length
        // cannot overflow the 64-bit value.
        if (v < 1000000000) v = v * 10 + (*p - '0');
        p++;
    }
    return int(negative ? -v : v);
}

// The month number 1..12 of a three-letter abbreviation (case ignored), or 0.
static int FindMonth(const char *p)
{
    for (int m = 0; m < 12; m++) {
        bool same = true;
        // A terminator inside the three characters makes same false and ends the loop, so nothing
        // behind it is read. Setting bit 0x20 on both sides levels the case: "MAR" matches index 2
        // and gives 3.
        for (int i = 0; i < 3 && same; i++)
            same = p[i] && (p[i] | 0x20) == (MonthNames[m][i] | 0x20);
        if (same) return m + 1;
    }
    return 0;
}

// The fields of a date text of the given length read as numbers; the month from its
// name. false for a wrong length or an unknown month. Fields are not validated.
static bool ReadDateText(const char *text, size_t length, lvParsedDate *d)
{
    // The exact length is also what keeps the fixed offsets used below inside the text.
    if (!text || strlen(text) != length) return false;
    int month = FindMonth(text + 3);
    if (!month) return false;
    *d = {};
    d->mday = ReadDecimal(text);
    d->mon = month;
    d->year = ReadDecimal(text + 7);
    // In a text without a time, hour, minute and second keep the zeros set above.
    if (length >= LV_DATE_LENGTH) {
        d->hour = ReadDecimal(text + 12);
        d->min = ReadDecimal(text + 15);
        d->sec = ReadDecimal(text + 18);
    }
    return true;
}

static bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int IsValidDate(int day, int month, int year)
{
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes the table in the next statement.
    if (year < 1 || year > 2999 || month < 1 || month > 12) return 0;
    // February gets its extra day here: 29 in 2024 and 2000, 28 in 1900.
    int last = lengths[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day >= 1 && day <= last;
}

int IsValidTime(int hour, int minute, int second)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

// Counts weekdays from Sunday = 0. For 1 January 2024: 124 years plus 31 leap days is 155, less 1
// for January of a leap year, plus day 1 and offset 0, gives 155; the remainder by 7 is 1, Monday.
int DayOfWeek(int day, int month, int year)
{
    static const int monthOffsets[12] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};
    // In 64 bits: any int year and day may come here, and the sum passes int's range.
    int64_t b = ((int64_t)year - 1900) + ((int64_t)year - 1900) / 4;
    // The division by 4 has already counted this year's leap day, which January and February come
    // before.
    if ((month == 1 || month == 2) && IsLeapYear(year)) b--;
    // A month outside 1..12 gets offset 0 instead of an index outside the table.
    int m = (month >= 1 && month <= 12) ? monthOffsets[month - 1] : 0;
    return (int)((b + day + m) % 7);
}

// Numbers days in a row so that two dates can be subtracted. The year is taken to start in March,
// which puts the leap day at its end; January and February count to the year before. 1 March 2024
// gives 739251 and 1 January 2024 gives 739191, 60 days apart.
int64_t DayNumber(int month, int year, int day)
{
    int64_t y = year + (month + 9) / 12 - 1;
    // Days from 1 March to the first of the month: 0 for March, 31 for April, 306 for January.
    int64_t k = ((month + 9) % 12 * 306 + 5) / 10;
    return 365 * y + y / 4 - y / 100 + y / 400 + k + day - 1;
}

// ============================================================================
// Date strings
// ============================================================================

void FormatDateFields(const lvDateFields *f, char *buffer, size_t size)
{
    // The month counts from 0 here. One out of range is written as "Jan" rather than read from
    // outside the table.
    int m = f->month >= 0 && f->month < 12 ? f->month : 0;
    FormatString(buffer, size, "%.2d-%s-%d %.2d:%.2d:%.2d", f->day, MonthNames[m], f->year, f->hour, f->minute,
                 f->second);
}

static void FormatTmFields(const struct tm *t, char *buffer, size_t size)
{
    // The initialiser runs from seconds up to the year. tm_mon already counts from 0 as
    // lvDateFields does, while tm_year needs the 1900 added.
    lvDateFields f = {t->tm_sec, t->tm_min, t->tm_hour, t->tm_mday, t->tm_mon, t->tm_year + 1900};
    FormatDateFields(&f, buffer, size);
}

int FormatDateString(int kind, char *buffer, size_t size)
{
    // The parsing below needs both a date and a time in fixed layouts, so the other text kinds are
    // refused.
    if (kind != DATETEXT_LOCAL && kind != DATETEXT_UTC) return ERR_WRONGUSAGE;
    char date[64], time[64];
    // The two texts are taken apart by position and put together again: "03-05-2024" and
    // "14:07:09" become "05-Mar-2024 14:07:09".
    if (int rc = GetDateTimeText(kind, date, sizeof date, time, sizeof time)) return rc;
    // "MM-dd-yyyy" and "HH:mm:ss".
    lvDateFields f = {ReadDecimal(time + 6), ReadDecimal(time + 3), ReadDecimal(time), ReadDecimal(date + 3),
                      ReadDecimal(date) - 1, ReadDecimal(date + 6)};
    FormatDateFields(&f, buffer, size);
    return 0;
}

void GetCurrentDateString(char *buffer)
{
    // The buffer must hold 256 bytes. A failure leaves an empty text, which GetCurrentDateFields
    // then reports as 0 because it does not parse.
    if (FormatDateString(DATETEXT_LOCAL, buffer, 256)) buffer[0] = 0;
}

// Returns 1 for success and 0 for failure, unlike the error codes of ParseDateTm. *fields is
// written only on success.
int ParseDateString(const char *text, lvDateFields *fields)
{
    // A text one character short of the full length is let through, and so is a longer one;
    // whatever follows the seconds is ignored.
    if (!text || strlen(text) < LV_DATE_LENGTH - 1) return 0;
    if (text[2] != '-' || text[6] != '-' || text[14] != ':' || text[17] != ':') return 0;
    int month = FindMonth(text + 3);
    lvDateFields f = {ReadDecimal(text + 18), ReadDecimal(text + 15), ReadDecimal(text + 12), ReadDecimal(text),
                      month - 1, ReadDecimal(text + 7)};
    // An unknown month has made f.month -1 by now, and this test keeps it from getting out. The
    // day is checked against 31 for every month, so "31-Feb" passes here, while ParseDateTm
    // refuses it.
    if (!month || f.day < 1 || f.day > 31 || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 ||
        f.second < 0 || f.second > 59)
        return 0;
    *fields = f;
    return 1;
}

int GetCurrentDateFields(lvDateFields *fields)
{
    char text[256];
    GetCurrentDateString(text);
    return ParseDateString(text, fields);
}

int ParseDateTm(const char *text, struct tm *date, int daylight, int from1970)
{
    lvParsedDate d;
    if (!ReadDateText(text, LV_DATE_LENGTH, &d)) return ERR_INVALIDDATE;
    // Set by the functions that go on to convert the date to Unix time, which counts from 1970.
    // ValidateDateString passes 0 and accepts earlier years.
    if (from1970 && d.year < 1970) return ERR_INVALIDDATE;
    if (!IsValidDate(d.mday, d.mon, d.year) || !IsValidTime(d.hour, d.min, d.sec)) return ERR_INVALIDDATE;
    *date = {};
    date->tm_mday = d.mday;
    date->tm_mon = d.mon - 1;
    date->tm_year = d.year - 1900;
    date->tm_hour = d.hour;
    date->tm_min = d.min;
    date->tm_sec = d.sec;
    // Goes straight into tm_isdst, where a negative value means that daylight saving is not known.
    date->tm_isdst = daylight;
    return 0;
}

// ============================================================================
// Commands' bodies: dates
// ============================================================================

int ValidateDateString(const char *text)
{
    struct tm date;
    return ParseDateTm(text, &date, -1, 0) == 0 ? 1 : 0;
}

int CompareDateStrings(const char *a, const char *b, int dateOnly, int *result)
{
    // Both texts must have exactly the length of the chosen mode: a date with a time is refused
    // when dateOnly is set.
    size_t length = dateOnly ? LV_DATE_ONLY_LENGTH : LV_DATE_LENGTH;
    lvParsedDate x, y;
    if (!ReadDateText(a, length, &x) || !ReadDateText(b, length, &y)) return ERR_INVALIDDATE;
    // Ordered from the year down, so the first difference decides. 05-Mar-2024 against 20-Feb-2024
    // ties on the year, then 3 > 2 gives 1, a being the later; 2 means b is.
    int ax[6] = {x.year, x.mon, x.mday, x.hour, x.min, x.sec};
    int bx[6] = {y.year, y.mon, y.mday, y.hour, y.min, y.sec};
    *result = 0;
    for (int i = 0; i < (dateOnly ? 3 : 6); i++) {
        if (ax[i] != bx[i]) {
            *result = ax[i] > bx[i] ? 1 : 2;
            break;
        }
    }
    return 0;
}

int ParseDateFields(const char *text, lvParsedDate *out)
{
    lvParsedDate d;
    if (!ReadDateText(text, LV_DATE_LENGTH, &d)) return ERR_INVALIDDATE;
    d.wday = DayOfWeek(d.mday, d.mon, d.year);
    // Counts from 0 for 1 January, so 1 March 2024 gives 60.
    d.yday = int(DayNumber(d.mon, d.year, d.mday) - DayNumber(1, d.year, 1));
    *out = d;
    return 0;
}

int MakeDateString(const double values[6], const int present[6], char *buffer, size_t size)
{
    // A gap anywhere is refused before any value is read. The order is day, month, year, hour,
    // minute, second.
    for (int i = 0; i < 6; i++)
        if (!present[i]) return ERR_WRONGUSAGE;
    int v[6];
    for (int i = 0; i < 6; i++) v[i] = NumberToS32(values[i]);
    // Checked before the month is lowered by 1, so FormatDateFields gets a month in range and does
    // not fall back to January.
    if (!IsValidDate(v[0], v[1], v[2]) || !IsValidTime(v[3], v[4], v[5])) return ERR_INVALIDDATE;
    lvDateFields f = {v[5], v[4], v[3], v[0], v[1] - 1, v[2]};
    FormatDateFields(&f, buffer, size);
    return 0;
}

int DateStringToTimestamp(const char *text, int daylight, double *seconds)
{
    struct tm date;
    if (int rc = ParseDateTm(text, &date, daylight, 1)) return rc;
    // A date the system cannot convert is no error here: the call returns 0 and *seconds is -1.
    // DateStringToUtc answers the same failure with ERR_INTERNAL.
    int64_t t;
    *seconds = LocalDateToUnixTime(&date, &t) ? double(t) : -1.0;
    return 0;
}

int DateStringToUtc(const char *text, int daylight, char *buffer, size_t size)
{
    struct tm date, utc;
    if (int rc = ParseDateTm(text, &date, daylight, 1)) return rc;
    int64_t t;
    // Goes through Unix time. The || matters: t is read by the second conversion only when the
    // first has set it.
    if (!LocalDateToUnixTime(&date, &t) || !UnixTimeToUtcDate(t, &utc)) return ERR_INTERNAL;
    FormatTmFields(&utc, buffer, size);
    return 0;
}

int UtcStringToDate(const char *text, char *buffer, size_t size)
{
    struct tm date, local;
    // The text is already UTC, so the caller has no daylight setting to give and -1 is passed.
    if (int rc = ParseDateTm(text, &date, -1, 1)) return rc;
    int64_t t;
    if (!UtcDateToUnixTime(&date, &t) || !UnixTimeToLocalDate(t, &local)) return ERR_INTERNAL;
    FormatTmFields(&local, buffer, size);
    return 0;
}

// ============================================================================
// Timestamps and the current date
// ============================================================================

static double runStartSeconds = 0;  // 0 until set, or taken from start-up at the first use

void SetRunStartSeconds(double seconds) { runStartSeconds = seconds; }

// The run's start as start-up recorded it; outside a run (tests of the engine alone) the
// first use.
double GetRunStartSeconds()
{
    // 0 stands for "not set", and the first other value is kept. Later calls then measure from the
    // same moment; setting 0 again makes the next call look it up anew.
    if (runStartSeconds == 0) runStartSeconds = GetStartupState()->startClock;
    if (runStartSeconds == 0) runStartSeconds = GetEpochSeconds(0);
    return runStartSeconds;
}

int TimestampToDateString(double timestamp, int kind, char *buffer, size_t size)
{
    // Whole seconds in 64 bits: dates after 2038 stay right.
    int64_t t = NumberToInt64(timestamp);
    // INT64_MIN is treated as a value with no usable time.
    if (t == INT64_MIN) return ERR_INTERNAL;
    if (kind == TIMESTAMP_START) {
        // The local date of that moment: the UTC fields of the time shifted by the bias.
        int bias = GetTimeZoneBias(nullptr);
        // The bias is in minutes and is subtracted: a bias of -120 moves the time 7200 seconds
        // forward.
        int64_t start = NumberToInt64(GetRunStartSeconds());
        // Staying within half the range leaves room to add the start and the bias without
        // overflow.
        if (t > INT64_MAX / 2 || t < INT64_MIN / 2) return ERR_INTERNAL;
        t = start - int64_t(bias) * 60 + t;
    }
    struct tm fields;
    if (!UnixTimeToUtcDate(t, &fields)) return ERR_INTERNAL;
    FormatTmFields(&fields, buffer, size);
    return 0;
}

double GetTimestamp(int kind)
{
    switch (kind) {
    // Both readings come from the same clock, so the difference is the seconds since the start.
    // TimestampToDateString adds the same start back for this kind.
    case TIMESTAMP_START: return GetEpochSeconds(0) - GetRunStartSeconds();
    case TIMESTAMP_UNIX: return GetEpochSeconds(1);
    case TIMESTAMP_RAW: return GetEpochSeconds(0);
    default: return 0;
    }
}

int GetDateText(int kind, char *buffer, size_t size)
{
    switch (kind) {
    case DATEKIND_LOCALNATIVE: return GetDateTimeText(DATETEXT_SHORTDATE, buffer, size, nullptr, 0);
    case DATEKIND_LOCAL: return FormatDateString(DATETEXT_LOCAL, buffer, size);
    case DATEKIND_UTC: return FormatDateString(DATETEXT_UTC, buffer, size);
    default: return ERR_WRONGUSAGE;
    }
}

int GetTimeText(int withSeconds, char *buffer, size_t size)
{
    char text[64];
    if (int rc = GetDateTimeText(DATETEXT_TIME, text, sizeof text, nullptr, 0)) return rc;
    // Drops the last three characters, turning "14:07:09" into "14:07". The length test keeps the
    // index from wrapping below 0 on a shorter text.
    if (!withSeconds && strlen(text) >= 3) text[strlen(text) - 3] = 0;
    FormatString(buffer, size, "%s", text);
    return 0;
}

int GetWeekdayText(char *buffer, size_t size) { return GetDateTimeText(DATETEXT_WEEKDAY, buffer, size, nullptr, 0); }

double GetDateNumber(int kind)
{
    char date[64], time[64];
    // A failed read gives 0, the same as an unknown kind; there is no error code to tell them
    // apart.
    if (GetDateTimeText(DATETEXT_LOCAL, date, sizeof date, time, sizeof time)) return 0;
    switch (kind) {
    case DATENUM_YEAR: return ReadDecimal(date + 6);
    case DATENUM_MONTH: return ReadDecimal(date);
    case DATENUM_DAY: return ReadDecimal(date + 3);
    // Packs the time into decimal digits: 14:07:09 becomes 140709.
    case DATENUM_TIME: return ReadDecimal(time) * 10000 + ReadDecimal(time + 3) * 100 + ReadDecimal(time + 6);
    default: return 0;
    }
}

int64_t WaitMilliseconds(double time, int unit)
{
    int64_t t = NumberToInt64(time);
    if (t <= 0) return 0;
    // 3 seconds become 3000 ms and 5 ticks become 100 ms; any other unit is taken as milliseconds
    // already.
    int64_t factor = unit == TIMEUNIT_SECONDS ? 1000 : unit == TIMEUNIT_TICKS ? 20 : 1;
    // Dividing the limit tests for overflow before the product is formed, and a wait too long to
    // express becomes INT64_MAX.
    return t > INT64_MAX / factor ? INT64_MAX : t * factor;
}

// ============================================================================
// Timers
// ============================================================================

// The library's state: the timers in creation order.
struct lvTimerLibrary {
    lvObjectHeader *head;  // first timer (lvTimer begins with its header)
    lvRefOps refOps;       // how user data references are released
};

static void ReleaseNothing(void *, int) {}
// Starts with a release function that does nothing, so a timer can be freed before SetTimerRefOps
// was called.
static lvTimerLibrary timerLibrary = {nullptr, {nullptr, nullptr, ReleaseNothing}};

int RegisterTimerType(lvObjectAttributeFunction attribute)
{
    // Hands over the address of the head, not its value, so the list stays reachable through it as
    // timers come and go.
    return RegisterObjectType(LV_OBJECT_TIMER, "Timers", &timerLibrary.head, attribute, nullptr, 0);
}

void SetTimerRefOps(const lvRefOps *ops)
{
    // The operations are copied, so the caller's structure may go away afterwards. Null puts the
    // do-nothing release back.
    timerLibrary.refOps = ops ? *ops : lvRefOps{nullptr, nullptr, ReleaseNothing};
}

// Widened before multiplying: a 32-bit product would overflow after 4294 seconds.
static int64_t Micros(const lvTimeVal &t) { return int64_t(t.seconds) * 1000000 + t.microseconds; }

static lvTimeVal FromMillis(int64_t ms)
{
    // ms must not be negative, since both parts are unsigned. 2500 gives 2 seconds and 500000
    // microseconds.
    return {uint32_t(ms / 1000), uint32_t(ms % 1000 * 1000)};
}

static lvTimeVal Now()
{
    lvTimeVal t;
    GetTimeVal(&t);
    return t;
}

// Running again from ms elapsed.
static void RestartTimer(lvTimer *timer, int64_t ms)
{
    // Replaces all that the elapsed time is computed from, so a paused timer runs again too. The
    // threshold in elapse stays as it is.
    timer->offset = FromMillis(ms);
    timer->paused = 0;
    timer->start = Now();
}

lvTimer *FindTimer(lvObjectId id)
{
    return reinterpret_cast<lvTimer *>(FindListObject(timerLibrary.head, id));
}

int LookupTimer(lvObjectId id, lvTimer **timer)
{
    *timer = FindTimer(id);
    if (*timer) return 0;
    // A handle has no number to show, so it gets its own code. For a numbered timer the number is
    // stored first, for use in the error message.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDTIMER;
}

int StartTimer(int number, bool useHandle, int64_t elapse, lvTimer **out)
{
    if (elapse < 0) return ERR_WRONGUSAGE;
    // A number names one timer, so starting it again reuses the old one. With useHandle each call
    // makes a new timer.
    if (!useHandle) {
        if (lvTimer *old = FindTimer({number, nullptr})) {
            if (int code = CheckObjectFree(&old->header)) return code;
            // The existing timer starts over from 0 with the threshold it had; the elapse argument
            // applies to new timers only.
            RestartTimer(old, 0);
            if (out) *out = old;
            return 0;
        }
    }
    lvTimer *timer = static_cast<lvTimer *>(AllocMemory(sizeof(lvTimer), 1));
    if (!timer) return ERR_MEM;
    InitObjectHeader(&timer->header, LV_OBJECT_TIMER, number, useHandle);
    timer->elapse = elapse;
    RestartTimer(timer, 0);
    // link points at the pointer to change, be it the head or a next field, so an empty list needs
    // no case of its own. Appending keeps the creation order, and the timer is fully set up before
    // it can be found.
    lvObjectHeader **link = &timerLibrary.head;
    while (*link) link = &(*link)->next;
    *link = &timer->header;
    if (out) *out = timer;
    return 0;
}

// Frees a timer already out of the list.
static void DestroyTimer(lvTimer *timer)
{
    // The user data lies inside the timer, so its reference must be released before the memory
    // goes.
    FreeObjectUserData(&timer->header.userData, &timerLibrary.refOps);
    FreeMemory(timer);
}

int StopTimer(lvObjectId id)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    // If unlinking is refused, the timer stays in the list and nothing is freed.
    if (int rc = UnlinkObjectForFree(&timerLibrary.head, &timer->header)) return rc;
    DestroyTimer(timer);
    return 0;
}

void FreeAllTimers()
{
    while (lvObjectHeader *h = timerLibrary.head) {
        // The head moves on before the timer is freed: next could not be read afterwards, and the
        // list must not hold a dead timer while its user data is released. Unlike StopTimer, this
        // does not ask whether a timer may be freed.
        timerLibrary.head = h->next;
        DestroyTimer(reinterpret_cast<lvTimer *>(h));
    }
}

int64_t GetTimerMillis(const lvTimer *timer)
{
    // offset holds the time gathered before the last start, and a running timer adds the time
    // since. An offset of 2 s with a start 1.5 s ago gives 3500; a paused timer has all of it in
    // offset.
    int64_t us = Micros(timer->offset);
    if (!timer->paused) us += Micros(Now()) - Micros(timer->start);
    return us / 1000;
}

int GetTimerValue(lvObjectId id, double *milliseconds)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    *milliseconds = double(GetTimerMillis(timer));
    return 0;
}

int PauseTimer(lvObjectId id)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    // Pausing twice must change nothing: start is 0 by then, and a second pass would add the whole
    // clock reading to offset.
    if (!timer->paused) {
        // Summed in microseconds rather than through GetTimerMillis, which would lose part of a
        // millisecond at each pause.
        int64_t us = Micros(Now()) + Micros(timer->offset) - Micros(timer->start);
        timer->offset = {uint32_t(us / 1000000), uint32_t(us % 1000000)};
        timer->start = {0, 0};
        timer->paused = 1;
    }
    return 0;
}

int ResumeTimer(lvObjectId id)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    // A running timer is left alone, because a new start would drop the time since the old one.
    // offset needs no change, as it holds the time up to the pause.
    if (timer->paused) {
        timer->paused = 0;
        timer->start = Now();
    }
    return 0;
}

int ResetTimer(lvObjectId id, int64_t milliseconds)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    if (milliseconds < 0) return ERR_WRONGUSAGE;
    // The argument is the elapsed time to go on from, so 5000 makes the timer read 5 seconds at
    // once. It also sets a paused timer running.
    RestartTimer(timer, milliseconds);
    return 0;
}

// Has a threshold, runs and has reached it.
static bool HasElapsed(const lvTimer *timer)
{
    // A threshold of 0 means none, so such a timer does not elapse however long it runs.
    return timer->elapse > 0 && !timer->paused && GetTimerMillis(timer) >= timer->elapse;
}

int TimerElapsed(lvObjectId id, int reset, int *elapsed)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    *elapsed = HasElapsed(timer) ? 1 : 0;
    // Restarts only when the threshold was reached, and from 0: at 1030 ms with a threshold of
    // 1000, the extra 30 are dropped.
    if (*elapsed && reset) RestartTimer(timer, 0);
    return 0;
}

int SetTimerElapse(lvObjectId id, int64_t elapse, int reset)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    if (elapse < 0) return ERR_WRONGUSAGE;
    timer->elapse = elapse;
    // Without reset the time so far counts against the new threshold, which may be reached at
    // once. With it, a paused timer runs again.
    if (reset) RestartTimer(timer, 0);
    return 0;
}

int GetTimerAttribute(lvObjectId id, int attribute, double *value)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    if (attribute != TIMER_ATTRELAPSE) return ERR_UNKNOWNATTR;
    *value = double(timer->elapse);
    return 0;
}

int WaitTimer(lvObjectId id, int64_t time, int reset, lvTimerSleepFunction sleep, void *user)
{
    lvTimer *timer;
    if (int rc = LookupTimer(id, &timer)) return rc;
    // -1 asks for the timer's own threshold. If that is 0, no time is left to wait and the sleep
    // is skipped.
    if (time == -1) time = timer->elapse;
    // The elapsed time of a paused timer stands still, so it would not reach the target.
    if (time < 0 || timer->paused) return ERR_WRONGUSAGE;
    // time is a reading of the timer, not a span from now: 1000 with 400 already elapsed sleeps
    // for 600.
    int64_t rest = time - GetTimerMillis(timer);
    if (rest > 0) {
        if (int rc = sleep(user, rest)) return rc;
        // Event callbacks ran during the sleep and may have stopped the timer.
        timer = FindTimer(id);
        // A timer that is gone ends the wait without an error, and there is nothing left to reset.
        if (!timer) return 0;
    }
    if (reset) RestartTimer(timer, 0);
    return 0;
}

int WaitTimers(const lvObjectId *ids, size_t count, int reset, lvTimerSleepFunction sleep, void *user,
               std::vector<lvObjectId> *fired)
{
    fired->clear();
    // Clears the marks of an earlier call. The choice is kept in the timers and not in a list of
    // pointers, so a timer stopped during the sleep takes its mark along.
    for (lvObjectHeader *h = timerLibrary.head; h; h = h->next) reinterpret_cast<lvTimer *>(h)->waitMark = 0;
    auto waitable = [](const lvTimer *t) { return t->elapse > 0 && !t->paused; };
    for (size_t i = 0; i < count; i++) {
        lvTimer *timer;
        // One unknown id ends the call before any sleep, with fired empty.
        if (int rc = LookupTimer(ids[i], &timer)) return rc;
        // Paused timers and those without a threshold are passed over silently. A repeated id just
        // sets the same mark again, so it is reported once.
        if (waitable(timer)) timer->waitMark = 1;
    }
    // An empty id list means every timer that can elapse.
    if (count == 0)
        for (lvObjectHeader *h = timerLibrary.head; h; h = h->next) {
            lvTimer *t = reinterpret_cast<lvTimer *>(h);
            if (waitable(t)) t->waitMark = 1;
        }
    // -1 means that no marked timer has been seen yet.
    int64_t shortest = -1;
    for (lvObjectHeader *h = timerLibrary.head; h; h = h->next) {
        lvTimer *t = reinterpret_cast<lvTimer *>(h);
        if (!t->waitMark) continue;
        int64_t rest = t->elapse - GetTimerMillis(t);
        // An overdue timer counts as due now. A negative rest would be mistaken for the -1 marker.
        if (rest < 0) rest = 0;
        // With 600 ms left on one timer and 200 on another, the sleep lasts 200.
        if (shortest < 0 || rest < shortest) shortest = rest;
    }
    // Nothing is left to wait for, so the call returns at once with fired empty instead of
    // sleeping without end.
    if (shortest < 0) return 0;
    if (shortest > 0)
        if (int rc = sleep(user, shortest)) return rc;
    // Walk the list afresh: callbacks during the sleep may have changed it.
    for (lvObjectHeader *h = timerLibrary.head; h; h = h->next) {
        lvTimer *t = reinterpret_cast<lvTimer *>(h);
        // Every marked timer is measured again, so several can fire after one sleep; they are
        // reported in creation order.
        if (!t->waitMark || GetTimerMillis(t) < t->elapse) continue;
        fired->push_back(GetObjectIdOf(h));
        // Only the timers that fired start over; the other marked ones keep their time.
        if (reset) RestartTimer(t, 0);
    }
    return 0;
}
