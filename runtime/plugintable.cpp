// plugintable.cpp - the interface table handed to every plug-in: 17 sub-tables of
// runtime functions in their fixed slot order. Most slots forward to a runtime function;
// the entries here adapt arguments (interface open flags, memory files, the object
// identifier pair) or answer for services that this build does not have yet.
//
// Dependencies: runtime/plugin.h, runtime/vfile.h, runtime/vdir.h, runtime/errors.h,
// runtime/encoding.h, runtime/random.h, vm/lvvm.h, platform/lvplatform.h, zlib.
// Limits: static data built once; entries touching plug-in lists, files and the script
// state belong to the thread that drives the script. docs/plugins.md lists live slots.
#include <cstddef>

#include "platform/lvplatform.h"
#include "platform/lvplatform_datetime.h"
#include "runtime/cmdsupport.h"
#include "runtime/encoding.h"
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "runtime/objects.h"
#include "platform/lvplatform_startup.h"
#include "base/lverrors.h"
#include "runtime/plugin.h"
#include "runtime/random.h"
#include "runtime/startup.h"
#include "runtime/vdir.h"
#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <zlib.h>

// Converts a function of whatever signature to the untyped slot type, stepping through void
// (*)(void), the neutral function pointer type. The slot keeps no trace of the real signature, so
// the compiler cannot notice a wrong function here, and a caller must convert the pointer back to
// the true type before calling. Overloaded names such as strtod or strchr need their own cast
// inside the argument, or there is no single function to take.
#define LV_STD(f) ((lvApiStdFunction)(void (*)(void))(f))

// ============================================================================
// Slots whose service is missing
// ============================================================================

// Slots of subsystems this build does not have answer that the service is missing.
static intptr_t ServiceNotBuilt(void) { return LVP_PENDING_ERROR; }
// Stands in for functions of many shapes: LV_STD(PENDING) puts it into static tables and
// FillPending writes it over whole sub-tables. It reads no argument, since the callers pass
// whatever the real slot would take.
#define PENDING ServiceNotBuilt

// ============================================================================
// Services of the command libraries
// ============================================================================

static lvPluginServices services;

// Copies the structure, so the caller's own may go away after the call. Null resets every pointer
// to null; the entries that use a service test its pointer at the time of the call, which lets the
// command libraries come and go while plug-ins hold the table.
void SetPluginServices(const lvPluginServices *given)
{
    services = given ? *given : lvPluginServices{};
}

// ============================================================================
// Sub-table 1: standard runtime
// ============================================================================

static int UnsupportedVsscanf(const char *, const char *, void *)
{
    std::fputs("*** vsscanf() not supported on this platform ***\n", stdout);
    // Zero is the count of converted fields, so a caller that checks the count sees that nothing
    // was read.
    return 0;
}
static int UnsupportedGettimeofday(void *, void *)
{
    std::fputs("*** gettimeofday() not supported on this platform ***\n", stdout);
    return 0;
}
// Works like time(), but with 64 bits in the interface whatever the width of time_t on the
// platform. The output pointer may be null, as with the C function.
static int64_t Time64(int64_t *out)
{
    int64_t now = (int64_t)std::time(nullptr);
    if (out) *out = now;
    return now;
}
// Characters in the current encoding.
static int ToLowerCharEntry(int c) { return (int)ToLowerChar((uint32_t)c); }
static int ToUpperCharEntry(int c) { return (int)ToUpperChar((uint32_t)c); }
// Hands the pointer back so that the call can be used inside an expression; null goes through
// unchanged. The text is changed where it stands, so it must be writable.
static char *LowerInPlace(char *text)
{
    if (text) LowerStrInPlace(text);
    return text;
}
static char *UpperInPlace(char *text)
{
    if (text) UpperStrInPlace(text);
    return text;
}
static int GetErrno(void) { return errno; }
static void SetErrno(int value) { errno = value; }
static void *StdIn(void) { return stdin; }
static void *StdOut(void) { return stdout; }
static void *StdErr(void) { return stderr; }
// errno belongs to the calling thread, and so does this address: a plug-in must not fetch it on
// one thread and use it on another. GetErrno and SetErrno work on the same per-thread value.
static int *ErrnoAddress(void) { return &errno; }
static char *DoubleToText(double value, char *buffer64)
{
    // Seventeen significant digits bring a double back to the same value when the text is read
    // again; the price is that 0.1 comes out as 0.10000000000000001. The longest result has a
    // sign, 17 digits, a point and an exponent such as e-308, 24 characters in all, so the 64
    // bytes the caller must supply are enough.
    std::snprintf(buffer64, 64, "%.17g", value);
    return buffer64;
}
// The slot takes the size last, the runtime function takes it second. The result is the length of
// what now stands in the buffer, not the length of the source as strlcpy would report, so it
// cannot be compared with size to detect a cut text. The strlen() needs a terminated buffer, so
// size must be at least 1.
static size_t CopyBounded(char *buffer, const char *text, size_t size)
{
    CopyStrBounded(buffer, size, text);
    return std::strlen(buffer);
}
// Counts the whole buffer after the append, the old text included: with "ab" in a large enough
// buffer, appending "cde" gives 5.
static size_t AppendBounded(char *buffer, const char *text, size_t size)
{
    AppendStrBounded(buffer, size, text);
    return std::strlen(buffer);
}

// ---- Time and file status in the interface's own records ----

static_assert(sizeof(lvPluginTm) == 48, "the time record is 48 bytes");
// Plug-ins are built apart from the runtime and read this record by fixed offsets. The check on
// size pins the 64-bit members to start at byte 8, behind the flags and their padding.
static_assert(sizeof(lvPluginFileStatus) == 40 && offsetof(lvPluginFileStatus, size) == 8, "status record");

// The leading 48 is the record's own size, the figure asserted above, and the trailing pair is
// zeroed padding. The values keep the conventions of struct tm: months count from 0 and years from
// 1900, so March 2024 is month 2, year 124.
static void TmToPlugin(const struct tm &t, lvPluginTm *out)
{
    *out = {48, t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst, {0, 0}};
}
static struct tm TmFromPlugin(const lvPluginTm *in)
{
    struct tm t;
    // struct tm may have members beyond the nine set below, such as a zone offset and zone name on
    // many systems. The record has no place for them, so they are cleared here and do not reach
    // mktime() or strftime() as stack garbage.
    std::memset(&t, 0, sizeof t);
    t.tm_sec = in->second;
    t.tm_min = in->minute;
    t.tm_hour = in->hour;
    t.tm_mday = in->day;
    t.tm_mon = in->month;
    t.tm_year = in->year;
    t.tm_wday = in->weekday;
    t.tm_yday = in->yearDay;
    t.tm_isdst = in->daylight;
    return t;
}
// Slots 32 and 33 each hand out a static record of their own.
static lvPluginTm *BrokenDown(const int64_t *when, bool local, lvPluginTm *record)
{
    if (!when) return nullptr;
    time_t t = (time_t)*when;
    struct tm fields;
    // The _r functions fill a local structure, so the C library's shared time record stays as it
    // is. They give null for a time whose year does not fit, and then the plug-in gets null and
    // the static record keeps its former contents.
    if (!(local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields))) return nullptr;
    TmToPlugin(fields, record);
    return record;
}
static lvPluginTm *LocalTimeEntry(const int64_t *when)
{
    // Overwritten by the next successful call of this slot. A plug-in that compares two local
    // times must copy the first record before asking for the second; a call of GmTimeEntry in
    // between does no harm.
    static lvPluginTm record;
    return BrokenDown(when, true, &record);
}
static lvPluginTm *GmTimeEntry(const int64_t *when)
{
    static lvPluginTm record;
    return BrokenDown(when, false, &record);
}
static char *AscTimeEntry(const lvPluginTm *tm)
{
    // Shared by all calls of this slot, so the text lasts until the next one. As with asctime(),
    // it ends in a newline.
    static char text[64];
    if (!tm) return nullptr;
    struct tm fields = TmFromPlugin(tm);
    return asctime_r(&fields, text);
}
static int64_t MkTimeEntry(lvPluginTm *tm)
{
    if (!tm) return -1;
    struct tm fields = TmFromPlugin(tm);
    time_t t = mktime(&fields);
    // mktime() brings the fields into range and works out the weekday, the day of the year and the
    // daylight flag, and the plug-in expects that in its own record. Day 32 of month 0, for
    // example, comes back as day 1 of month 1.
    TmToPlugin(fields, tm);
    return (int64_t)t;
}
static size_t StrfTimeEntry(char *buffer, size_t size, const char *format, const lvPluginTm *tm)
{
    // Zero is also what strftime() gives when the text does not fit into size bytes, and the
    // buffer contents are then undefined. A caller must not read the buffer after a result of 0.
    if (!buffer || !format || !tm) return 0;
    struct tm fields = TmFromPlugin(tm);
    return strftime(buffer, size, format, &fields);
}
static void StatToPlugin(const struct stat &st, lvPluginFileStatus *out)
{
    // Folds the owner's permission bits into the interface's flags: 1 readable, 2 writable, 8
    // executable, with 0x20000 for a directory. A file of mode 0644 gives 3, a directory of mode
    // 0755 gives 0x2000B. The bits describe the owner's rights, not what the running process may
    // do.
    out->flags = (S_ISDIR(st.st_mode) ? 0x20000 : 0) | ((st.st_mode & S_IRUSR) ? 1 : 0) |
                 ((st.st_mode & S_IWUSR) ? 2 : 0) | ((st.st_mode & S_IXUSR) ? 8 : 0);
    out->size = (int64_t)st.st_size;
    out->lastAccess = (int64_t)st.st_atime;
    out->lastModification = (int64_t)st.st_mtime;
    out->statusChange = (int64_t)st.st_ctime;
}
// On failure the result is -1 and the status record is left untouched, the same as in StatEntry.
static int FStatEntry(int fd, lvPluginFileStatus *status)
{
    struct stat st;
    if (!status || fstat(fd, &st) != 0) return -1;
    StatToPlugin(st, status);
    return 0;
}
static int StatEntry(const char *name, lvPluginFileStatus *status)
{
    char system[LV_PATH_SIZE * 4];
    struct stat st;
    // The name arrives in the runtime's form and must be converted before stat() sees it, so a
    // name that cannot be converted fails just like a file that does not exist. The tests run from
    // left to right, and st is read only after stat() has filled it.
    if (!status || !name || !ToSystemPath(name, system, sizeof system, 1) || stat(system, &st) != 0) return -1;
    StatToPlugin(st, status);
    return 0;
}

// The position of an initializer is its slot number, so inserting, dropping or swapping one shifts
// functions under plug-ins that are already built. Members with a real signature are checked by
// the compiler; those wrapped in LV_STD are not, and a misplaced one compiles without complaint.
// The bare nullptr keeps an empty slot so that the ones behind it stay in place.
static const lvApiStdRuntime apiStdRuntime = {
    std::malloc, std::calloc, std::realloc, std::free, strdup,
    LV_STD(std::fopen), LV_STD(std::fclose), LV_STD(std::fseek), LV_STD(std::ftell), LV_STD(std::fread),
    LV_STD(std::fwrite), LV_STD(std::fgetc), LV_STD(std::fputc), LV_STD(std::ferror), LV_STD(std::feof),
    LV_STD(std::vfprintf), LV_STD(std::vsnprintf), LV_STD(std::vprintf), LV_STD(std::qsort),
    UnsupportedVsscanf,
    LV_STD((double (*)(const char *, char **))std::strtod), LV_STD((long (*)(const char *, char **, int))std::strtol),
    LV_STD((unsigned long (*)(const char *, char **, int))std::strtoul),
    StrCmpNoCase, StrNCmpNoCase, ToLowerCharEntry, ToUpperCharEntry, LowerInPlace, UpperInPlace,
    UnsupportedGettimeofday, Time64, RoundDoubleToInt,
    LocalTimeEntry, GmTimeEntry, AscTimeEntry, LV_STD(ctime), MkTimeEntry, StrfTimeEntry,
    LV_STD(clock), LV_STD(difftime), LV_STD(clearerr), LV_STD(fileno), LV_STD(fflush),
    FStatEntry, StatEntry,
    nullptr,
    LV_STD(ungetc), LV_STD(rename), LV_STD(remove),
    GetErrno, SetErrno, LV_STD((char *(*)(int))strerror), StdIn, StdOut, StdErr, ErrnoAddress,
    LV_STD(fputs), LV_STD(fgets), DoubleToText,
    LV_STD(rewind), LV_STD(setvbuf), LV_STD(setbuf), LV_STD((int (*)(int))isspace), LV_STD((int (*)(int))isdigit),
    LV_STD((int (*)(int))isxdigit), LV_STD((int (*)(int))iscntrl), LV_STD((int (*)(int))ispunct),
    LV_STD((void *(*)(void *, int, size_t))memset), LV_STD((void *(*)(void *, const void *, size_t))memcpy),
    LV_STD((void *(*)(void *, const void *, size_t))memmove),
    LV_STD((const void *(*)(const void *, int, size_t))memchr),
    LV_STD((int (*)(const void *, const void *, size_t))memcmp), LV_STD((char *(*)(char *, const char *))strcpy),
    LV_STD((char *(*)(char *, const char *, size_t))strncpy), LV_STD((char *(*)(char *, const char *))strcat),
    LV_STD((char *(*)(char *, const char *, size_t))strncat), LV_STD((int (*)(const char *, const char *))strcmp),
    LV_STD((int (*)(const char *, const char *, size_t))strncmp), LV_STD((const char *(*)(const char *, int))strchr),
    LV_STD((const char *(*)(const char *, int))strrchr),
    LV_STD((const char *(*)(const char *, const char *))strstr), LV_STD((size_t (*)(const char *))strlen),
    LV_STD(atoi), LV_STD(atol), LV_STD(atof), LV_STD(printf), LV_STD(sprintf),
    FormatString, CopyBounded, AppendBounded,
    LV_STD(gmtime), LV_STD(timegm), LV_STD(localtime), LV_STD(mktime), LV_STD(strftime),
    LV_STD(sscanf), LV_STD(fprintf), LV_STD(abort), LV_STD(exit), LV_STD(getenv),
    LV_STD(PENDING), LV_STD(PENDING), LV_STD(fscanf),
};

// ============================================================================
// Sub-table 2: system
// ============================================================================

// Runtime tags: the known tags count; pointers receive what their tag names.
static int RuntimeTags(const lvPluginTag *tags)
{
    // Unknown tags are passed over without being counted, so a plug-in can compare the result with
    // the number of tags it sent to learn whether all were understood. The list 45, 50, 999, 0
    // gives 2.
    int count = 0;
    lvStartupState *run = GetStartupState();
    // The list ends at tag 0, and a null list counts as empty. What value means depends on the
    // tag: for queries it is an address to write to, for switches it is the setting itself, where
    // nonzero means on.
    for (const lvPluginTag *t = tags; t && t->tag; t++) {
        switch (t->tag) {
        case 25:
            if (t->value) *(void **)t->value = nullptr;
            count++;
            break;
        case 26: case 27: case 28: case 29: case 30: case 37: {
            // Addresses of the applet record's texts (none before an applet is open).
            lvAppletRecord *record = run->record;
            const char *text = nullptr;
            if (record) {
                // The plug-in receives the record's own pointers, not copies, so they hold no
                // longer than the record does. The last branch takes whatever the tests before it
                // did not match, here 37; a tag added to the case labels needs its own test in
                // this chain or it would get the identifier.
                text = t->tag == 26 ? record->title : t->tag == 27 ? record->version : t->tag == 28 ? record->copyright
                     : t->tag == 29 ? record->author : t->tag == 30 ? record->description : record->identifier;
            }
            if (t->value) *(const char **)t->value = text;
            count++;
            break;
        }
        case 31:
            SetRuntimeFlags(run->state, LV_FLAG_CALLBACK_DEPTH, t->value ? 1 : 0, 0);
            count++;
            break;
        case 38:
            GetErrorState()->stopRequest = t->value != 0;
            count++;
            break;
        // Takes no value: it drops the recorded error location and also withdraws a stop request
        // that tag 38 may have set.
        case 40:
            ResetErrorLocation();
            GetErrorState()->stopRequest = 0;
            count++;
            break;
        case 33:
            GetRuntimeSwitches()->hookSuspended = t->value != 0;
            count++;
            break;
        case 35: {
            // The plug-in is given an address rather than a number, so the int must outlive this
            // call. All callers share the one object.
            static int sixty = 60;
            if (t->value) *(int **)t->value = &sixty;
            count++;
            break;
        }
        case 43:
            GetErrorState()->handlerBlocked = t->value != 0;
            count++;
            break;
        case 39:
            GetRuntimeSwitches()->checkEventDisabled = t->value != 0;
            count++;
            break;
        case 48:
            GetRuntimeSwitches()->forbidModal = t->value != 0;
            count++;
            break;
        case 44: {
            // Read into a local first, so that a null value pointer still counts as a known tag
            // without being written through.
            int mode = 0;
            GetRuntimeFlags(run->state, LV_FLAG_ERROR_MODE, &mode, 0);
            if (t->value) *(int *)t->value = mode;
            count++;
            break;
        }
        case 45:
            if (t->value) *(lvState **)t->value = run->state;
            count++;
            break;
        case 50:
            if (t->value) *(int *)t->value = 0;
            count++;
            break;
        case 46:
            if (t->value) *(double *)t->value = GetDpiScale();
            count++;
            break;
        default:
            break;
        }
    }
    return count;
}

// A request for zero bytes gives null, not an empty block, so null does not by itself mean that
// memory ran out. Only bit 0 of the flags reaches AllocMemory; the other bits are dropped.
static void *AllocForPlugin(size_t size, uint32_t flags) { return size ? AllocMemory(size, flags & 1) : nullptr; }
// The result is the hook's handle in untyped form; SetHookDisabledEntry and RemoveHookEntry cast
// it back to lvPluginHook, so nothing else may be passed to them. The last argument is fixed at 0
// for hooks that arrive through the table.
static void *AddHookEntry(int type, void *callback, void *userData)
{
    return AddPluginHook(type, callback, userData, 0);
}
// The short form of RegisterEventKind: kind 0, with a single word as the payload. The payload
// address is that of the parameter itself and is good only until this function returns.
static int RegisterEventKind0(const char *name, intptr_t word) { return RegisterPluginEventName(name, 0, &word, 0); }
static int RegisterEventKind(const char *name, int kind, const intptr_t *payload)
{
    return RegisterPluginEventName(name, kind, payload, 0);
}
// Negative times count as 0. Without the test, -1 would turn into 4294967295 milliseconds, a sleep
// of more than 49 days.
static void SleepFor(int milliseconds) { SleepMilliseconds(milliseconds > 0 ? (uint32_t)milliseconds : 0); }
static void *NewMutexEntry(void) { return NewMutex(); }
// The interface shows a mutex as void *, so the cast here and in the two functions below rests on
// the plug-in passing back what NewMutexEntry gave it.
static void FreeMutexEntry(void *m) { FreeMutex((lvMutex *)m); }
static void LockMutexEntry(void *m) { LockMutex((lvMutex *)m); }
static void UnlockMutexEntry(void *m) { UnlockMutex((lvMutex *)m); }
static void SetHookDisabledEntry(void *hook, int flag) { SetPluginHookDisabled((lvPluginHook *)hook, flag); }
static void RemoveHookEntry(void *hook) { RemovePluginHook((lvPluginHook *)hook); }
static int FindEventNameEntry(const char *name, const lvPluginTag *tags)
{
    // Preset to -1, so the plug-in reads -1 in its tag 1 variable if the look-up stores no second
    // value.
    intptr_t second = -1;
    int result = FindPluginEventName(name, &second);
    for (const lvPluginTag *t = tags; t && t->tag; t++)
        if (t->tag == 1 && t->value) *(intptr_t *)t->value = second;
    return result;
}
// Slots the event engine serves once its library is open.
static lvPluginEventEntries eventEntries;

// Stores a copy; null takes the entries out again. The table's slots hold the forwarding functions
// of this file, not these pointers, so a plug-in that fetched the table before the library opened
// reaches the service afterwards without asking again. The display, image, raster, drawing, brush
// and icon setters work the same way.
void SetPluginEventEntries(const lvPluginEventEntries *entries)
{
    eventEntries = entries ? *entries : lvPluginEventEntries{};
}

// Without the event engine no timer can be waiting for the key, so the answer is 0 rather than the
// error code.
static int FireTimerKeyEntry(lvState *state, uintptr_t key)
{
    return eventEntries.FireTimerKey ? eventEntries.FireTimerKey(state, key) : 0;
}
static int EncodingQuery(const lvPluginTag *tags)
{
    // A variable passed with tag 1 receives 1 whatever the encoding is; the encoding itself shows
    // only in the function's result, which is 1 for a nonzero script encoding and 0 otherwise.
    for (const lvPluginTag *t = tags; t && t->tag; t++)
        if (t->tag == 1 && t->value) *(int *)t->value = 1;
    return GetScriptEncoding() ? 1 : 0;
}
// Folders the platform does not answer: 0 the program's path, 15 the start-up directory.
static int GetSystemFolder(int identifier, char *buffer, size_t size)
{
    // The platform's answer wins for every identifier, 0 and 15 included; the branches below run
    // only when it has none.
    if (GetSystemFolderPath(identifier, buffer, size)) return 1;
    if (identifier == 0 && GetStartupState()->config) {
        CopyStrBounded(buffer, size, GetStartupState()->config->programPath);
        return 1;
    }
    if (identifier == 15) {
        GetStartupDirectory(buffer, size);
        // Whether a start-up directory was found is read from the text: an empty buffer means no.
        // That needs a buffer of at least one byte.
        return buffer[0] != 0;
    }
    return 0;
}
static int ReturnsOne(void) { return 1; }

// Installing adapters: only during the adapter-setup phase (display, requester, timer
// and message-port adapters), each guarded by its own installation word.
static int InstallTimerEntry(lvPluginRecord *r, uint32_t word)
{
    // The installation word and the phase are checked first by InstallPluginAdapter; the event
    // engine is told only if that gave 0, and its code then becomes the result. If the engine is
    // not open, the 0 stands and the adapter counts as installed.
    int code = InstallPluginAdapter(LV_ADAPTER_TIMER, r, word);
    if (!code && eventEntries.UseTimerAdapter) code = eventEntries.UseTimerAdapter(r, word);
    return code;
}
static int InstallIpcEntry(lvPluginRecord *r, uint32_t word) { return InstallPluginAdapter(LV_ADAPTER_IPC, r, word); }
static int InstallRequesterEntry(lvPluginRecord *r, uint32_t word)
{
    return InstallPluginAdapter(LV_ADAPTER_REQUESTER, r, word);
}
// The display slots are the display library's; until it opens they answer 1001.
static lvDisplayPluginEntries displayEntries;

void SetDisplayPluginEntries(const lvDisplayPluginEntries *entries)
{
    displayEntries = entries ? *entries : lvDisplayPluginEntries{};
}

static int InstallDisplayEntry(lvPluginRecord *r, uint32_t word, const lvPluginTag *tags)
{
    // A record without the capability is a misuse, whatever the phase.
    if (!r || !(r->capabilities & PLUGINCAPS_DISPLAYADAPTER)) return ERR_WRONGUSAGE;
    // The display library hears of the adapter, with the tags, only after the installation has
    // succeeded. Its entry gives nothing back that could change the code returned here.
    int code = InstallPluginAdapter(LV_ADAPTER_DISPLAY, r, word);
    if (code == 0 && displayEntries.AdapterInstalled) displayEntries.AdapterInstalled(r, word, tags);
    return code;
}
// Adapter reports go to the display library once it is open (it knows the displays),
// before that to the event engine, which takes the kinds that need no display.
static int PostAdapterEventEntry(lvState *L, int kind, lvAdapterEvent *event)
{
    if (displayEntries.PostAdapterEvent) return displayEntries.PostAdapterEvent(L, kind, event);
    return eventEntries.PostAdapterEvent ? eventEntries.PostAdapterEvent(L, kind, event) : LVP_PENDING_ERROR;
}
// There is no step down to the event engine here, unlike in PostAdapterEventEntry: until the
// display library opens, every kind is answered with the error.
static int PostAdapterEventMainEntry(int kind, lvAdapterEvent *event)
{
    return displayEntries.PostAdapterEventMain ? displayEntries.PostAdapterEventMain(kind, event) : LVP_PENDING_ERROR;
}
static int PollEventsEntry(lvState *L, int mode)
{
    return displayEntries.PollEvents ? displayEntries.PollEvents(L, mode) : LVP_PENDING_ERROR;
}
static int WaitEventsEntry(lvState *L)
{
    return displayEntries.WaitEvents ? displayEntries.WaitEvents(L) : LVP_PENDING_ERROR;
}
static int DispatchEventNowEntry(lvState *L, int type, void *payload)
{
    return displayEntries.DispatchEventNow ? displayEntries.DispatchEventNow(L, type, payload) : LVP_PENDING_ERROR;
}
// Zero means no lock was made. Any other token stands for a held lock and must go to
// UnLockBitMapEntry once the pixels are no longer in use.
static uintptr_t LockBitMapEntry(void *bitmap, uint32_t ignored, lvPluginBitMapInfo *info, const lvPluginTag *tags)
{
    return displayEntries.LockBitMap ? displayEntries.LockBitMap(bitmap, ignored, info, tags) : 0;
}
static void UnLockBitMapEntry(uintptr_t token)
{
    if (displayEntries.UnLockBitMap) displayEntries.UnLockBitMap(token);
}
// Null means that no mirror was attached. A handle from here is what the refresh, resize, input
// and detach slots below expect as their first argument.
static void *AttachMirrorEntry(const lvPluginObjectId *id, lvMirrorCallback callback, void *userData,
                               const lvPluginTag *tags, void *window)
{
    return displayEntries.AttachMirror ? displayEntries.AttachMirror(id, callback, userData, tags, window) : nullptr;
}
static void DetachMirrorEntry(void *mirror)
{
    if (displayEntries.DetachMirror) displayEntries.DetachMirror(mirror);
}
static int RefreshMirrorEntry(void *mirror)
{
    return displayEntries.RefreshMirror ? displayEntries.RefreshMirror(mirror) : LVP_PENDING_ERROR;
}
static int ResizeFromMirrorEntry(void *mirror, int width, int height, const lvPluginTag *tags)
{
    return displayEntries.ResizeFromMirror ? displayEntries.ResizeFromMirror(mirror, width, height, tags)
                                           : LVP_PENDING_ERROR;
}
static void PostMirrorInputEntry(void *mirror, int message, const void *data)
{
    if (displayEntries.PostMirrorInput) displayEntries.PostMirrorInput(mirror, message, data);
}
// Reports the missing library as -1, not as LVP_PENDING_ERROR like the slots around it, so a
// caller that tests for that code would miss it here.
static int MirrorDisplayAttrsEntry(void *key, const lvPluginTag *tags)
{
    return displayEntries.MirrorDisplayAttrs ? displayEntries.MirrorDisplayAttrs(key, tags) : -1;
}
static int RefreshAdapterDisplayEntry(void *handle)
{
    return displayEntries.RefreshAdapterDisplay ? displayEntries.RefreshAdapterDisplay(handle) : LVP_PENDING_ERROR;
}
// Both outputs stay as they were when the display library is not open, so a caller must look at
// the code before using them.
static int FindDisplayEntry(const lvPluginObjectId *id, void *handle, void **handleOut, lvPluginObjectId *idOut)
{
    return displayEntries.FindDisplay ? displayEntries.FindDisplay(id, handle, handleOut, idOut) : LVP_PENDING_ERROR;
}

// The entries below cast one type to the other. Only the sizes are compared, so the order and the
// types of the members have to be kept in step by hand.
static_assert(sizeof(lvPluginTimeVal) == sizeof(lvTimeVal), "time values differ");
static void GetTimeValEntry(lvPluginTimeVal *tv) { GetTimeVal((lvTimeVal *)tv); }
static void SubTimeValEntry(lvPluginTimeVal *a, const lvPluginTimeVal *b) { SubTimeVal((lvTimeVal *)a, (const lvTimeVal *)b); }
// Adds in place and returns its first argument, so the sum can be used directly in an expression;
// SubTimeValEntry changes its first argument as well but returns nothing.
static lvPluginTimeVal *AddTimeValEntry(lvPluginTimeVal *a, const lvPluginTimeVal *b)
{
    AddTimeVal((lvTimeVal *)a, (const lvTimeVal *)b);
    return a;
}
static int CmpTimeValEntry(const lvPluginTimeVal *a, const lvPluginTimeVal *b)
{
    return CmpTimeVal((const lvTimeVal *)a, (const lvTimeVal *)b);
}
static void ScriptLocationEntry(lvPluginScriptLocation *out)
{
    lvErrorState *e = GetErrorState();
    // The command and file pointers lead into the error state and are not copies. A plug-in that
    // wants to keep the location while more script code runs must copy the texts. An empty command
    // name is replaced by "----", so that pointer can be printed without a test.
    out->line = e->currentLine;
    out->command = e->commandName[0] ? e->commandName : "----";
    out->file = e->currentChunk;
}
static int CollateEntry(const char *a, const char *b, int flags) { return CollateStrings(a, b, flags & 1); }
static void CurrentDateTextEntry(char *buffer)
{
    if (!buffer) return;
    // Emptied before the service is tried, so the plug-in finds an empty text and not old contents
    // when the command library is not there. No size is passed: the caller must bring as much room
    // as the service writes.
    buffer[0] = 0;
    if (services.CurrentDateText) services.CurrentDateText(buffer);
}
static int CurrentDateFieldsEntry(lvPluginDateFields *out)
{
    return out && services.CurrentDateFields ? services.CurrentDateFields(out) : 0;
}
// The script's error handler for a plug-in's error, where one may run now (as for a
// command's error); otherwise the code comes back for the plug-in to return.
static int RunErrorHandlerEntry(int code)
{
    lvState *L = GetPluginScriptState();
    // A code below 1000, the user's abort and a yield come straight back, as does any code when no
    // script state exists: 3 gives 3. CanRunErrorHandler comes last because it needs the state
    // that the first test has checked. When the handler does run, its own result replaces the
    // code, and that is what the plug-in has to return.
    if (!L || code < 1000 || code == ERR_USERABORT || code == ERR_YIELD || !CanRunErrorHandler(L)) return code;
    return CallErrorHandler(L, code);
}
static int RandomBytesEntry(void *buffer, size_t size) { return GetRandomBytes(buffer, size); }

// ---- Object types and objects ----

static int PluginTypeAttribute(lvState *L, int attribute, lvObjectId id, intptr_t value)
{
    // The value is the plug-in's function address, carried as a plain word since
    // RegisterObjectTypeEntry handed it to RegisterObjectType. It is called without a test, which
    // holds because this adapter is set only for types registered with a function. The identifier
    // pair is copied field by field into the interface's own type.
    auto callback = reinterpret_cast<lvPluginAttributeFunction>(value);
    return callback(L, attribute, lvPluginObjectId{id.number, id.handle});
}
// Gives the new type's number, or 0 when the name is null or empty or the registration fails. On
// failure numberOut is not written.
static int RegisterObjectTypeEntry(const char *name, int *numberOut, lvPluginAttributeFunction attribute)
{
    if (!name || !*name) return 0;
    int number = 0;
    // A plug-in keeps its objects itself (no list here): the rule of objects in use
    // (runtime/objectuse.h) cannot reach them, and its own look-ups and frees answer for
    // what its commands do while script code runs.
    if (RegisterObjectType(0, name, nullptr, nullptr, &number, reinterpret_cast<intptr_t>(attribute)) != 0) return 0;
    // Set only when there is a function, as PluginTypeAttribute would otherwise call a null
    // pointer. The look-up cannot miss here: the number was registered a moment ago.
    if (attribute) FindObjectType(number)->foreignAttribute = PluginTypeAttribute;
    if (numberOut) *numberOut = number;
    return number;
}
static void FreeObjectUserDataEntry(lvState *L, void **list)
{
    if (!L || !list) return;
    // The user data of an object may hold references into the script's registry, so releasing it
    // needs operations bound to the state. That is why a missing state ends the call above before
    // anything is freed.
    lvRefOps ops = MakeRegistryRefOps(L);
    FreeObjectUserData(reinterpret_cast<lvObjectUserData **>(list), &ops);
}
static int ObjectExistsEntry(int type, const lvPluginObjectId *id)
{
    // The pair is rebuilt as the runtime's own identifier type for the search. A null identifier
    // counts as an object that does not exist.
    return id && FindAnyObject(type, lvObjectId{id->number, id->handle}) ? 1 : 0;
}
static int HousekeepingEntry(lvState *L, uint32_t flags)
{
    // Shutdown is tested first, so that a plug-in calling during the close does not start
    // housekeeping on a state that is being taken down.
    if (IsShuttingDown() || !services.Housekeeping) return 0;
    return services.Housekeeping(L, flags);
}

// Slot order again, but with typed members, so the compiler catches a function of the wrong shape;
// two neighbours of the same shape, such as LockMutexEntry and UnlockMutexEntry, can still be
// swapped unnoticed. The six nullptr entries keep empty slots in place and must not be called.
// FreeMemory fills two separate slots on purpose of position, and both do the same.
static const lvApiSystem apiSystem = {
    RuntimeTags, RegisterErrorMessage, SetErrorStringArg, SetErrorNumberArg, GetErrorText,
    GetTimeValEntry, SubTimeValEntry, AddTimeValEntry, CmpTimeValEntry, SleepFor, CurrentDateTextEntry,
    AllocForPlugin, FreeMemory, AddHookEntry, RegisterEventKind0,
    PostAdapterEventMainEntry, PostMirrorInputEntry, RegisterObjectTypeEntry, FreeObjectUserDataEntry,
    AddPluginFileType, HousekeepingEntry,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    PostAdapterEventEntry, PollEventsEntry, WaitEventsEntry,
    NewMutexEntry, FreeMutexEntry, LockMutexEntry, UnlockMutexEntry,
    SetHookDisabledEntry, RemoveHookEntry, RegisterEventKind, WriteDebugOutput,
    FireTimerKeyEntry, InstallTimerEntry, CurrentDateFieldsEntry, ConvertTextEncoding,
    FreeMemory, AddAdapterToChain, RemoveAdapterFromChain, SetAdapterFlags,
    DispatchEventNowEntry, ScriptLocationEntry, FindEventNameEntry, EncodingQuery,
    RunErrorHandlerEntry, CollateEntry, RandomBytesEntry, GetSystemFolder, ObjectExistsEntry,
    UnregisterPluginEventName, InstallIpcEntry, ReturnsOne, InstallClipboardAdapter,
};

// ============================================================================
// Sub-table 3: files
// ============================================================================

// Interface open flags to file-layer flags.
static int MapOpenFlags(int flags)
{
    // Write wins when a plug-in sets both write and update, and read is the default when it sets
    // neither. Flags of 0 therefore become LV_VF_READ, LV_VF_STATEFLAGS and LV_VF_ADAPTERS.
    int mapped = (flags & LVP_OPEN_WRITE) ? LV_VF_WRITE : (flags & LVP_OPEN_UPDATE) ? LV_VF_UPDATE : LV_VF_READ;
    mapped |= LV_VF_STATEFLAGS;
    // These three pass through with their bits unchanged, so the interface constants must keep the
    // same values as the file layer's flags.
    mapped |= flags & (LVP_OPEN_EMULATESEEK | LVP_OPEN_STREAMFLAG4 | LVP_OPEN_UTF8NAME);
    // The sense is turned round: a plug-in sets a flag to keep adapters out, while the file layer
    // wants a flag to let them in.
    if (!(flags & LVP_OPEN_NOADAPTERS)) mapped |= LV_VF_ADAPTERS;
    return mapped;
}
static void *OpenFileEntry(const char *name, int flags) { return OpenVFile(name, MapOpenFlags(flags), nullptr, nullptr); }
static void *OpenFileTagsEntry(const char *name, int flags, const lvPluginTag *tags)
{
    const char *list = nullptr;
    const void *userTags = nullptr;
    // Tag 1 supplies the third argument of OpenVFile and tag 6 the fourth; other tags are ignored,
    // and of a repeated tag the last one counts. With neither present the call is the same as in
    // OpenFileEntry.
    for (const lvPluginTag *t = tags; t && t->tag; t++) {
        if (t->tag == 1) list = (const char *)t->value;
        if (t->tag == 6) userTags = (const void *)t->value;
    }
    return OpenVFile(name, MapOpenFlags(flags), list, userTags);
}
// Closing null is allowed and reports 0, so clean-up code in a plug-in need not test the handle
// first.
static int CloseFileEntry(void *f) { return f ? CloseVFile((lvVFile *)f) : 0; }
// The same seek as SeekEntry with an offset of 32 bits, which reaches about 2 GB from the origin
// in one step; the position returned has 64 bits in both.
static int64_t Seek32Entry(void *f, int32_t offset, int origin) { return SeekVFile((lvVFile *)f, offset, origin); }
static int64_t ReadEntry(void *f, void *b, int64_t n) { return ReadVFile((lvVFile *)f, b, n); }
static int64_t WriteEntry(void *f, const void *b, int64_t n) { return WriteVFile((lvVFile *)f, b, n); }
static int ReadByteEntry(void *f) { return ReadVFileByte((lvVFile *)f); }
static int WriteByteEntry(void *f, int byte) { return WriteVFileByte((lvVFile *)f, byte); }
static int IsEofEntry(void *f) { return IsVFileEof((lvVFile *)f); }
static int DeleteEntry(const char *name) { return DeleteFSObject(name); }
// Interface directory flags to OpenVDir flags.
static void *OpenDirEntry(const char *name, int flags)
{
    // The bits are tried in the order 8, 0x10, 1, and the first one set decides the mode. Flags of
    // 9 therefore scan files only, and the write bit is ignored.
    int mapped = (flags & 8) ? LV_VD_FILESONLY : (flags & 0x10) ? LV_VD_DIRSONLY : (flags & 1) ? LV_VD_WRITE : LV_VD_READ;
    // Every mode but plain write is also a read. The comparison works only while mapped holds
    // nothing but the mode, so the adapter bit has to be added after it.
    if (mapped != LV_VD_WRITE) mapped |= LV_VD_READ;
    if (!(flags & 4)) mapped |= LV_VD_ADAPTERS;
    return OpenVDir(name, mapped, nullptr, nullptr);
}
static void CloseDirEntry(void *d)
{
    if (d) CloseVDir((lvVDir *)d);
}
static int GetDirPathEntry(void *d, char *b, size_t n) { return GetVDirPath((lvVDir *)d, b, n); }
static int StartDirScanEntry(void *d, int *restarted) { return StartVDirScan((lvVDir *)d, restarted); }
static void Nothing(void) {}
static int MakeDirEntry(const char *name) { return CreateFSDirectory(name); }
static int RenameEntry(const char *from, const char *to) { return RenameFSObject(from, to); }
static int TempFileNameEntry(char *buffer, size_t size) { return CreateTempFileName(buffer, size); }
static int TempFileNameTagsEntry(char *buffer, size_t size, const lvPluginTag *)
{
    CreateTempFileName(buffer, size);
    return 1;
}
// A plain name gives offset -1, size -1 and itself as container; a memory-form name, or
// one that does not parse, gives false.
static int SplitNameEntry(const char *name, char *container, size_t size, int64_t *offset, int64_t *chunkSize)
{
    if (!IsChunkName(name)) {
        if (offset) *offset = -1;
        if (chunkSize) *chunkSize = -1;
        CopyStrBounded(container, size, name);
        return 1;
    }
    // Index 8 is the letter right behind the eight characters of ":::chunk", the one that tells
    // the forms apart. It may be read only after IsChunkName has accepted the name, since a plain
    // name can be shorter than that.
    if (name[8] == 'M') return 0;
    int64_t at = 0;
    uint32_t length = 0;
    // The null pointers and zero sizes leave out the parts this slot does not report. Offset and
    // size go through locals, so the caller's variables change only when the name has parsed.
    if (!ParseChunkName(name, nullptr, &at, &length, nullptr, 0, container, size, nullptr, 0, nullptr)) return 0;
    if (offset) *offset = at;
    if (chunkSize) *chunkSize = length;
    return 1;
}
static int64_t SeekEntry(void *f, int64_t offset, int origin) { return SeekVFile((lvVFile *)f, offset, origin); }
static int StreamFlagsEntry(void *f) { return GetVFileStreamFlags((lvVFile *)f); }
static int FlushEntry(void *f) { return FlushVFile((lvVFile *)f); }

// Temporary files handed to AddTempFile are deleted when the plug-ins close.
struct lvPluginTempFile {
    lvPluginTempFile *next;   // next file
    char path[LV_PATH_SIZE];  // the file
};
// Newest first: AddTempFileEntry puts files at the head and DeletePluginTempFiles takes them from
// there, so they are deleted in the reverse order of their arrival.
static lvPluginTempFile *pluginTempFiles;

static int AddTempFileEntry(const char *path)
{
    lvPluginTempFile *node = (lvPluginTempFile *)AllocMemory(sizeof(lvPluginTempFile), 1);
    if (!node) return ERR_MEM;
    // The path is copied into the node, so the plug-in may release its own text at once. If the
    // node cannot be allocated, the code is ERR_MEM and the file stays the plug-in's to delete.
    CopyStrBounded(node->path, sizeof node->path, path);
    node->next = pluginTempFiles;
    pluginTempFiles = node;
    return 0;
}

void DeletePluginTempFiles(void)
{
    // The head moves on before the node is freed, which keeps the list whole at every step. The
    // result of the deletion is not looked at, so a file that is already gone does not hold up the
    // rest. A second call finds an empty list and does nothing.
    while (lvPluginTempFile *node = pluginTempFiles) {
        pluginTempFiles = node->next;
        DeleteFSObject(node->path);
        FreeMemory(node);
    }
}

// An empty writable memory file "data.bin"; its ":::chunkS" name goes to the output.
static int NewMemoryFileEntry(char *nameOut, size_t size)
{
    if (!nameOut || !size) return 0;
    // Set before the remaining steps, so that a failure from here on leaves an empty name and not
    // old text in the plug-in's buffer.
    nameOut[0] = 0;
    if (!GetPluginScriptState()) return 0;
    // The name is all the plug-in gets to identify the file by; it goes to MemoryFileDataEntry to
    // reach the bytes and to RemoveMemoryFileEntry to drop them.
    return AddMemoryFile("data.bin", 1, nullptr, 0, -1, nameOut, size) != nullptr;
}
static void *MemoryFileDataEntry(const char *name, int64_t *size)
{
    lvMemFile *node = nullptr;
    // Only names with S at index 8 lead to a memory file node. The order of the tests matters:
    // null first, then the prefix, and only then the letter behind it.
    if (!name || !IsChunkName(name) || name[8] != 'S' ||
        !ParseChunkName(name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &node) || !node)
        return nullptr;
    if (size) *size = node->size;
    // This is the memory file's own block, not a copy. The plug-in must not free it, nor use it
    // after the file has been removed.
    return node->data;
}
static void RemoveMemoryFileEntry(const char *name)
{
    lvMemFile *node = nullptr;
    // A name of another form, or one whose file cannot be found, is passed over in silence, since
    // the slot has no result to report it with.
    if (name && IsChunkName(name) && name[8] == 'S' &&
        ParseChunkName(name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &node) && node)
        RemoveMemoryFile(node);
}

// ---- Directory entries and file information ----

static void FillDirEntry(lvPluginDirEntry *entry, const char *name, const lvFileInfo &info)
{
    entry->name = name;
    entry->isDirectory = info.isDirectory;
    // Keeps the lower 32 bits of the size. A file of 5368709120 bytes shows as 1073741824 here;
    // ExaminePathEntry and ExamineFileEntry hand over the size without this cast.
    entry->sizeLow = (uint32_t)info.size;
    entry->attributes = info.attributes;
}
static int ExamineDirEntry(void *dir, lvPluginDirEntry *entry)
{
    lvFileInfo info;
    // Cleared first, because the result of ExamineVDir is not looked at: whatever it does not fill
    // in reads as 0 for the plug-in. The name is null, as the entry describes the open directory
    // itself and not something in it.
    std::memset(&info, 0, sizeof info);
    ExamineVDir((lvVDir *)dir, &info);
    FillDirEntry(entry, nullptr, info);
    return 1;
}
static int NextDirEntryEntry(void *dir, lvPluginDirEntry *entry)
{
    const char *name = nullptr;
    int isDirectory = 0;
    lvFileInfo info;
    std::memset(&info, 0, sizeof info);
    // Zero ends the scan, and the plug-in's entry then keeps its former contents.
    if (!NextVDirEntry((lvVDir *)dir, 0, &name, &isDirectory, &info)) return 0;
    // The scan reports the kind of the entry separately, and that answer replaces the one in the
    // information record before the entry is filled. The name is passed on as a pointer, not as a
    // copy.
    info.isDirectory = isDirectory;
    FillDirEntry(entry, name, info);
    return 1;
}

// Path and comment as new blocks (flags bit 2) or in static buffers.
static int HandOverInfoTexts(const char *path, const char *comment, int flags, lvPluginFileInfo *info)
{
    // Shared by ExaminePathEntry and ExamineFileEntry, which both end here: without the allocate
    // flag, the next call of either overwrites the texts of the last one.
    static char pathBuffer[LV_PATH_SIZE], commentBuffer[256];
    if (!(flags & LVP_INFO_ALLOCATE)) {
        CopyStrBounded(pathBuffer, sizeof pathBuffer, path ? path : "");
        CopyStrBounded(commentBuffer, sizeof commentBuffer, comment ? comment : "");
        info->path = pathBuffer;
        info->comment = commentBuffer;
        return 1;
    }
    // p counts the terminator and c does not. A comment "abc" gives c = 3 and a block of 4 bytes.
    // A missing path still gets a block of one byte for the empty text, while a missing or empty
    // comment gets no block and stays null, unlike the static form, which gives an empty text.
    size_t p = std::strlen(path ? path : "") + 1, c = comment ? std::strlen(comment) : 0;
    info->path = (char *)AllocMemory(p, 0);
    info->comment = c ? (char *)AllocMemory(c + 1, 0) : nullptr;
    // The plug-in gets both texts or neither. One of the blocks may have been allocated when the
    // other failed, so both are given back and the pointers cleared, which leaves nothing for the
    // plug-in to free.
    if (!info->path || (c && !info->comment)) {
        FreeMemory(info->path);
        FreeMemory(info->comment);
        info->path = info->comment = nullptr;
        return 0;
    }
    std::memcpy(info->path, path ? path : "", p);
    if (c) std::memcpy(info->comment, comment, c + 1);
    return 1;
}

// ExaminePathEntry copies dates between the two types as raw bytes, and ExamineFileEntry casts one
// to the other. Equal size is checked here; the order of the members must match as well.
static_assert(sizeof(lvPluginDate) == sizeof(lvFileDate), "dates differ");

static int ExaminePathEntry(const char *name, int flags, lvPluginFileInfo *info)
{
    lvFileInfoPublic pub;
    // Bit 0 of the flags is handed on reversed: set, it passes 0 as the third argument, and clear,
    // it passes 1. If the path cannot be examined, info is not touched.
    if (!ExaminePath(name, &pub, !(flags & 1))) return 0;
    info->isDirectory = pub.isDirectory;
    info->size = pub.size;
    info->attributes = pub.attributes;
    std::memcpy(&info->lastWrite, &pub.lastWrite, sizeof info->lastWrite);
    std::memcpy(&info->lastAccess, &pub.lastAccess, sizeof info->lastAccess);
    std::memcpy(&info->creation, &pub.creation, sizeof info->creation);
    return HandOverInfoTexts(pub.path, pub.comment, flags, info);
}

static int ExamineFileEntry(void *file, int flags, lvPluginFileInfo *info)
{
    lvFileInfo raw;
    std::memset(&raw, 0, sizeof raw);
    if (!ExamineVFile((lvVFile *)file, &raw)) return 0;
    info->isDirectory = raw.isDirectory;
    info->size = raw.size;
    info->attributes = raw.attributes;
    // The last argument picks the time to convert: 0 creation, 1 last access, 2 last write. The
    // record must still hold the times as ExamineVFile gave them.
    FileTimeToDate(&raw, (lvFileDate *)&info->creation, 0);
    FileTimeToDate(&raw, (lvFileDate *)&info->lastAccess, 1);
    FileTimeToDate(&raw, (lvFileDate *)&info->lastWrite, 2);
    return HandOverInfoTexts(raw.fullPath, raw.comment, flags, info);
}

// ---- Chunk names ----

static int CopyRangeEntry(const char *target, const void *source, int64_t offset, uint32_t, uint32_t size,
                          uint32_t, int flags)
{
    char name[LV_PATH_SIZE];
    // Bit 0 says what source is: an address when set, a container's file name when clear. With
    // offset 16 and size 100, the memory form names the 100 bytes from source + 16 with an offset
    // of 0, while the file form keeps source as the container and carries the 16 inside the name.
    int built = (flags & 1) ? MakeChunkName("foobar.dat", name, sizeof name, (const uint8_t *)source + offset, 0,
                                            size, 0, "x")
                            : MakeChunkName("foobar.dat", name, sizeof name, nullptr, offset, size, 0,
                                            (const char *)source);
    if (!built) return ERR_MEM;
    if (!(flags & 1)) return CopyVFileData(nullptr, name, nullptr, nullptr, target);
    // The plug-in's bytes are a file only for the copy.
    const uint8_t *start = (const uint8_t *)source + offset;
    // The range must be known before CopyVFileData opens the name. From here on there is one way
    // out: the code is kept until the range has been withdrawn, so a failed copy does not leave it
    // registered.
    if (RegisterMemoryRange(start, size) != 0) return ERR_MEM;
    int code = CopyVFileData(nullptr, name, nullptr, nullptr, target);
    UnregisterMemoryRange(start);
    return code;
}

static int DescribeChunkEntry(const char *name, lvPluginChunkInfo *info)
{
    if (!name || !IsChunkName(name)) return 0;
    uint64_t address = 0;
    int64_t offset = 0;
    uint32_t size = 0;
    lvMemFile *node = nullptr;
    // The record works in both directions. The plug-in fills in the three text buffers with their
    // sizes beforehand, and the address, offset and size come back. On failure the last three are
    // not written.
    if (!ParseChunkName(name, &address, &offset, &size, info->fileName, info->fileNameSize, info->container,
                        info->containerSize, info->extension, info->extensionSize, &node))
        return 0;
    // For a memory file, the data and size come from its node; otherwise they come from the name
    // itself. A name that carries no address gives null here, which tells the plug-in that the
    // bytes lie in the container at the offset.
    info->memory = node ? (void *)node->data : (void *)(uintptr_t)address;
    info->offset = offset;
    info->size = node ? node->size : size;
    return 1;
}

static int MakeChunkNameEntry(char *output, size_t size, const lvPluginChunkRequest *request)
{
    if (!request || !request->extension || !request->extension[0]) return 0;
    // Exactly one source must be given: the test fails the request when both the container and the
    // memory are set and also when neither is.
    if ((request->container != nullptr) == (request->memory != nullptr)) return 0;
    char fileName[300];
    // The plug-in chooses just the extension, and the stem is fixed: "png" makes "foo.png". An
    // extension too long for the buffer is cut by snprintf().
    std::snprintf(fileName, sizeof fileName, "foo.%s", request->extension);
    if (request->memory) {
        // The plug-in vouches for its bytes: the name opens for the rest of the run.
        const uint8_t *start = (const uint8_t *)request->memory + request->offset;
        // A range that is already live is not registered again, so a second name for the same
        // bytes succeeds too. Nothing here withdraws the range, so the plug-in has to keep the
        // memory in place for as long as the name may be opened.
        if (!IsLiveMemoryRange((uint64_t)(uintptr_t)start, request->size) &&
            RegisterMemoryRange(start, request->size) != 0)
            return 0;
        return MakeChunkName(fileName, output, size, start, 0, request->size, 0, "x");
    }
    return MakeChunkName(fileName, output, size, nullptr, request->offset, request->size, 0, request->container);
}

// The initializers follow the slot order. TempFileNameEntry stands in two slots, and the path
// helpers and GetCurrentDirPath go in without an adapter because their signatures already fit.
static const lvApiFiles apiFiles = {
    OpenFileEntry, CloseFileEntry, Seek32Entry, ReadEntry, WriteEntry, ReadByteEntry, WriteByteEntry, IsEofEntry,
    DeleteEntry, OpenDirEntry, CloseDirEntry, GetDirPathEntry, ExamineDirEntry, StartDirScanEntry, Nothing,
    NextDirEntryEntry, MakeDirEntry, RenameEntry, GetCurrentDirPath, TempFileNameEntry, AppendPathPart,
    FindFilePartBounds, FindFilePart, SplitNameEntry, ExaminePathEntry, SeekEntry, StreamFlagsEntry,
    ExamineFileEntry, CopyRangeEntry, DescribeChunkEntry, FlushEntry, TempFileNameEntry, OpenFileTagsEntry,
    AddTempFileEntry, MakeChunkNameEntry, TempFileNameTagsEntry, NewMemoryFileEntry,
    MemoryFileDataEntry, RemoveMemoryFileEntry,
};

// ============================================================================
// Sub-tables 4 to 8: graphics, audio, requesters, fonts
// ============================================================================

// The picture-file subsystem sits above the runtime core: it installs its four entries
// here; until then the slots answer "not a picture" and "nothing loaded".
static lvPluginImageEntries imageEntries;

void SetPluginImageEntries(const lvPluginImageEntries *entries)
{
    imageEntries = entries ? *entries : lvPluginImageEntries{};
}
static int IsImageFileEntry(const char *path, int *width, int *height, int *hasAlpha)
{
    return imageEntries.IsImageFile ? imageEntries.IsImageFile(path, width, height, hasAlpha) : 0;
}
// Starts a short sequence: the source returned here is what TakeImagePixelsEntry takes to get at
// the pixels and what FreeImageSourceEntry takes to release it. Null means that nothing was loaded
// and there is nothing to release.
static void *LoadImageEntry(const char *path, const lvPluginTag *tags, int *width, int *height, int *hasAlpha)
{
    return imageEntries.LoadImage ? imageEntries.LoadImage(path, tags, width, height, hasAlpha) : nullptr;
}
static void *TakeImagePixelsEntry(void *source)
{
    return imageEntries.TakeImagePixels ? imageEntries.TakeImagePixels(source) : nullptr;
}
static void FreeImageSourceEntry(void *source)
{
    if (imageEntries.FreeImageSource) imageEntries.FreeImageSource(source);
}

// The raster engine sits above the runtime core: it installs these entries.
static lvPluginRasterEntries rasterEntries;
void SetPluginRasterEntries(const lvPluginRasterEntries *entries)
{
    rasterEntries = entries ? *entries : lvPluginRasterEntries{};
}
static void BltRawPixelsEntry(uint8_t *target, const uint8_t *source, const lvPluginBlitDesc *desc, uint32_t ignored,
                              const lvPluginTag *tags)
{
    if (rasterEntries.BltRawPixels) rasterEntries.BltRawPixels(target, source, desc, ignored, tags);
}
static void FillRawRectEntry(uint8_t *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                             uint32_t flags, const lvPluginTag *tags)
{
    if (rasterEntries.FillRawRect) rasterEntries.FillRawRect(pixels, x, y, width, height, colour, flags, tags);
}
static void WriteRawPixelEntry(uint8_t *pixels, int32_t x, int32_t y, uint32_t colour, uint32_t flags,
                               const lvPluginTag *tags)
{
    if (rasterEntries.WriteRawPixel) rasterEntries.WriteRawPixel(pixels, x, y, colour, flags, tags);
}
static uint32_t *ReadArgbEntry(void *rgb, void *mask, void *alpha, const lvPluginTag *tags)
{
    return rasterEntries.ReadArgb ? rasterEntries.ReadArgb(rgb, mask, alpha, tags) : nullptr;
}
static int PlaneSizeEntry(void *plane, int attribute)
{
    return rasterEntries.PlaneSize ? rasterEntries.PlaneSize(plane, attribute) : 0;
}
// Without the raster engine the colour comes back unchanged, and PixelToArgbEntry does the same,
// so converting there and back still gives the value that went in.
static uint32_t ArgbToPixelEntry(uint32_t colour, int format, int keepAlpha)
{
    return rasterEntries.ArgbToPixel ? rasterEntries.ArgbToPixel(colour, format, keepAlpha) : colour;
}
static uint32_t PixelToArgbEntry(uint32_t pixel, int format, int keepAlpha)
{
    return rasterEntries.PixelToArgb ? rasterEntries.PixelToArgb(pixel, format, keepAlpha) : pixel;
}
// The result is a pointer, so null reports that nothing was scaled; the target must not be taken
// as filled in that case.
static void *ScalePixelsEntry(const void *source, int sx, int sy, int sw, int sh, void *target, int tx, int ty, int tw,
                              int th, int sourceRow, int targetRow, int format, int smooth)
{
    return rasterEntries.ScalePixels
               ? rasterEntries.ScalePixels(source, sx, sy, sw, sh, target, tx, ty, tw, th, sourceRow, targetRow,
                                           format, smooth)
               : nullptr;
}
static int SaveImageEntry(const char *file, const void *pixels, int32_t width, int32_t height, int32_t saver,
                          const lvPluginTag *tags)
{
    return rasterEntries.SaveImage ? rasterEntries.SaveImage(file, pixels, width, height, saver, tags) : 0;
}
static int RemapToPaletteEntry(const void *pixels, uint8_t *pensOut, lvPluginPaletteDesc *desc, uint32_t flags,
                               const lvPluginTag *tags)
{
    return rasterEntries.RemapToPalette ? rasterEntries.RemapToPalette(pixels, pensOut, desc, flags, tags) : 0;
}
// Hands the coordinate back as it came when the engine is not there: 40 stays 40, and a special
// value stays special, so it is not yet a position that can be drawn at.
static int ResolveSpecialEntry(int isX, int value, int size, int container, double anchor)
{
    return rasterEntries.ResolveSpecialCoordinate
               ? rasterEntries.ResolveSpecialCoordinate(isX, value, size, container, anchor)
               : value;
}

// The drawing engine sits above the runtime core: it installs slots 24 and 31.
static lvPluginDrawEntries drawEntries;
void SetPluginDrawEntries(const lvPluginDrawEntries *entries)
{
    drawEntries = entries ? *entries : lvPluginDrawEntries{};
}
static void DrawRawLineEntry(uint8_t *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                             uint32_t flags, const lvPluginTag *tags)
{
    if (drawEntries.DrawRawLine) drawEntries.DrawRawLine(pixels, x1, y1, x2, y2, colour, flags, tags);
}
static int DrawPolygonEntry(void *bitmap, const int32_t *points, int32_t count, uint32_t colour, uint32_t flags,
                            const lvPluginTag *tags)
{
    return drawEntries.DrawPolygon ? drawEntries.DrawPolygon(bitmap, points, count, colour, flags, tags) : 0;
}

// The images subsystem installs the brush entries.
static lvPluginBrushEntries brushEntries;
void SetPluginBrushEntries(const lvPluginBrushEntries *entries)
{
    brushEntries = entries ? *entries : lvPluginBrushEntries{};
}
// Null means that no lock is held and the access record must not be used. Otherwise the pointer
// belongs to UnlockBrushEntry, to be passed there once the work on the pixels is done.
static void *LockBrushEntry(const lvPluginObjectId *id, const lvPluginTag *tags, lvBrushPixelAccess *access)
{
    return brushEntries.LockBrushPixels ? brushEntries.LockBrushPixels(id, tags, access) : nullptr;
}
static void UnlockBrushEntry(void *lock)
{
    if (brushEntries.UnlockBrushPixels) brushEntries.UnlockBrushPixels(lock);
}
static uint32_t *BrushArgbEntry(const lvPluginObjectId *id, const lvPluginTag *tags)
{
    return brushEntries.GetBrushArgbPixels ? brushEntries.GetBrushArgbPixels(id, tags) : nullptr;
}
// This slot and FreeBrushEntry return error codes, so they can name the missing service; the brush
// slots that return pointers have only null for that.
static int CreateBrushEntry(lvState *L, lvPluginObjectId *id, int32_t width, int32_t height,
                            const lvBrushPixelDesc *desc)
{
    return brushEntries.CreateBrushFromPixels ? brushEntries.CreateBrushFromPixels(L, id, width, height, desc)
                                              : LVP_PENDING_ERROR;
}
static int FreeBrushEntry(lvState *L, const lvPluginObjectId *id)
{
    return brushEntries.FreeBrush ? brushEntries.FreeBrush(L, id) : LVP_PENDING_ERROR;
}
static void *MapHardwareBrushEntry(lvPluginObjectId *id, void *adapterBitmap)
{
    return brushEntries.MapHardwareBrushHandle ? brushEntries.MapHardwareBrushHandle(id, adapterBitmap) : nullptr;
}

static lvPluginIconEntries iconEntries;
void SetPluginIconEntries(const lvPluginIconEntries *entries)
{
    iconEntries = entries ? *entries : lvPluginIconEntries{};
}
static lvPluginIconImage *ApplicationIconsEntry(void)
{
    return iconEntries.ApplicationIconImages ? iconEntries.ApplicationIconImages() : nullptr;
}
static void FreeIconImagesEntry(lvPluginIconImage *list)
{
    if (iconEntries.FreeIconImages) iconEntries.FreeIconImages(list);
}
static lvPluginIconImage *IconImagesEntry(const lvPluginObjectId *icon, const lvPluginTag *tags)
{
    return iconEntries.IconImages ? iconEntries.IconImages(icon, tags) : nullptr;
}
static lvPluginIconImage *IconAtScaleEntry(const lvPluginObjectId *icon, const double *scale, uint32_t flags)
{
    return iconEntries.IconImageAtScale ? iconEntries.IconImageAtScale(icon, scale, flags) : nullptr;
}
static void FreeIconImageEntry(lvPluginIconImage *image)
{
    if (iconEntries.FreeIconImage) iconEntries.FreeIconImage(image);
}

// The table can be constant although the engines behind it come and go, because its slots hold
// this file's forwarding functions, which look up the installed entry on each call. FreeMemory is
// the exception and goes in directly.
static const lvApiGraphics apiGraphics = {
    IsImageFileEntry, LoadImageEntry, TakeImagePixelsEntry, FreeImageSourceEntry,                             // 0-3
    LockBrushEntry, UnlockBrushEntry, BrushArgbEntry, FreeMemory,                                             // 4-7
    AttachMirrorEntry, DetachMirrorEntry, RefreshMirrorEntry, ResizeFromMirrorEntry,                          // 8-11
    CreateBrushEntry, InstallDisplayEntry,                                                                    // 12, 13
    ApplicationIconsEntry, FreeIconImagesEntry, LockBitMapEntry, UnLockBitMapEntry, MirrorDisplayAttrsEntry, RefreshAdapterDisplayEntry,
    FindDisplayEntry,                                                                                         // 14-20
    BltRawPixelsEntry, FillRawRectEntry, WriteRawPixelEntry, DrawRawLineEntry, ReadArgbEntry,                 // 21-25
    PlaneSizeEntry, ArgbToPixelEntry, PixelToArgbEntry,                                                       // 26-28
    FreeBrushEntry, MapHardwareBrushEntry, DrawPolygonEntry, IconImagesEntry, IconAtScaleEntry,
    FreeIconImageEntry,                                                                                       // 29-34
    ScalePixelsEntry, SaveImageEntry, RemapToPaletteEntry,                                                    // 35-37
    ResolveSpecialEntry};                                                                                     // 38
// The sound library installs the audio entries; until then nothing is found or made.
static void *NoLockSample(lvPluginObjectId, int, void *, lvPluginSampleInfo *) { return nullptr; }
static void NoUnlockSample(void *) {}
static int NoInstallAudioAdapter(lvPluginRecord *, uint32_t, const lvPluginTag *) { return ERR_SETADAPTER; }
static int NoCreateSample(lvState *, lvPluginObjectId, const lvPluginSampleInfo *) { return ERR_UNIMPLCMD; }
static int NoFreeSample(lvState *, lvPluginObjectId) { return ERR_UNIMPLCMD; }
static const lvApiAudio noAudio = {NoLockSample, NoUnlockSample, NoInstallAudioAdapter, NoCreateSample, NoFreeSample};
// Unlike the graphics table, this one is itself rewritten on installation. Plug-ins hold its
// address and so see the new functions, but one that saved a single slot's pointer earlier keeps
// calling the old function.
static lvApiAudio apiAudio = noAudio;

void SetPluginAudioEntries(const lvApiAudio *entries)
{
    apiAudio = entries ? *entries : noAudio;
}
// Without the requester library nothing can be asked: no choice, nothing chosen.
static int32_t NoSystemRequest(const char *, const char *, const char *) { return 0; }
static int32_t NoFileRequest(const char *, const char *, char *buffer, size_t size)
{
    // The buffer is made an empty text, so a plug-in that reads it without checking the result
    // finds no file name there.
    if (buffer && size) *buffer = 0;
    return 0;
}
static int32_t NoPathRequest(const char *, char *buffer, size_t size) { return NoFileRequest(nullptr, nullptr, buffer, size); }
// Only the first three functions are exchanged by SetPluginRequesterEntries. InstallRequesterEntry
// stays, since an adapter can be installed before the requester library opens.
static lvApiRequesters apiRequesters = {NoSystemRequest, NoFileRequest, NoPathRequest, InstallRequesterEntry, nullptr};

void SetPluginRequesterEntries(const lvPluginRequesterEntries *entries)
{
    apiRequesters.SystemRequest = entries && entries->SystemRequest ? entries->SystemRequest : NoSystemRequest;
    apiRequesters.FileRequest = entries && entries->FileRequest ? entries->FileRequest : NoFileRequest;
    apiRequesters.PathRequest = entries && entries->PathRequest ? entries->PathRequest : NoPathRequest;
}
static int32_t NoFontFile(const char *, int32_t, uint32_t, char *path, size_t size)
{
    // As with the file requester, a caller that ignores the result finds an empty path and not old
    // contents.
    if (path && size) *path = 0;
    return 0;
}
static lvApiFontLookup apiFontLookup = {NoFontFile};
// This table and apiJpeg start out zeroed. GetPluginApi takes a null first function as the sign
// that nobody has installed them and fills them with PENDING.
static lvApiFontEngine apiFontEngine;
static lvApiJpeg apiJpeg;
static lvApiFontData apiFontData;

// Every function slot of a sub-table of lvApiStdFunction slots answers 1001.
template <typename T> static void FillPending(T *table, size_t slots)
{
    // Walks over the structure as if it were an array of function pointers. That holds only as
    // long as the members covered by slots are function pointers with nothing else between them; a
    // data member among them would be overwritten with a function address.
    lvApiStdFunction *slot = reinterpret_cast<lvApiStdFunction *>(table);
    for (size_t i = 0; i < slots; i++) slot[i] = reinterpret_cast<lvApiStdFunction>(PENDING);
}

void SetPluginFontEntries(const lvApiFontLookup *lookup, const lvApiFontEngine *engine, const lvApiFontData *data)
{
    apiFontLookup.FindFontFile = lookup && lookup->FindFontFile ? lookup->FindFontFile : NoFontFile;
    if (engine) apiFontEngine = *engine;
    else FillPending(&apiFontEngine, sizeof apiFontEngine / sizeof(lvApiStdFunction));
    // GetPluginApi passes apiFontData itself when it has to fill the engine's slots, so data that
    // was installed earlier is copied onto itself and survives.
    apiFontData = data ? *data : lvApiFontData{};
}

void SetPluginJpegEntries(const lvApiJpeg *entries)
{
    // The filling stops at empty25, which is not to answer like a function.
    if (entries) apiJpeg = *entries;
    else FillPending(&apiJpeg, offsetof(lvApiJpeg, empty25) / sizeof(lvApiStdFunction));
    // Cleared after either branch, so the slot is null even if the installed structure had
    // something in it.
    apiJpeg.empty25 = nullptr;
}
// Gives -1 for text that is not valid UTF-8, so a caller must test for a negative value before
// using the count as a length.
static int64_t CountCharsEntry(const char *text)
{
    int invalid = 0;
    size_t count = CountValidUtf8Chars(text, &invalid);
    return invalid ? -1 : (int64_t)count;
}
static int CompareUtf8Entry(const char *a, const char *b) { return StrCmpNoCaseUtf8(a, b); }
static int CompareUtf8NEntry(const char *a, const char *b, size_t n) { return StrNCmpNoCaseUtf8(a, b, n); }
// The length is taken with strlen(), so the text must be terminated and must not be null.
static int ValidateUtf8Entry(const char *text) { return ValidateUtf8(text, std::strlen(text), nullptr); }
// Wraps a classifier in a lambda without captures, which converts to a plain function pointer.
// This gives every slot the same int (uint32_t) shape, whatever f itself returns.
#define LV_CLASS(f) [](uint32_t c) -> int { return f(c); }
static const lvApiUnicode apiUnicode = {
    CountCharsEntry, CompareUtf8Entry, CompareUtf8NEntry, ToLowerUnicode, ToUpperUnicode,
    LV_CLASS(IsAlNumUnicode), LV_CLASS(IsAlphaUnicode), LV_CLASS(IsCntrlUnicode), LV_CLASS(IsDigitUnicode),
    LV_CLASS(IsGraphUnicode), LV_CLASS(IsLowerUnicode), LV_CLASS(IsPrintUnicode), LV_CLASS(IsPunctUnicode),
    LV_CLASS(IsSpaceUnicode), LV_CLASS(IsXDigitUnicode), LV_CLASS(IsUpperUnicode),
    ValidateUtf8Entry, Utf8ByteOffset, Utf8CharCount, NextUtf8CodePoint, EncodeUtf8,
};

// ============================================================================
// Sub-table 9: script machine
// ============================================================================

// The identifier pair of an object argument: a number, or a light-userdata handle.
static int GetObjectIdArgEntry(lvState *L, int i, lvPluginObjectId *out)
{
    // Both halves are cleared first, so a plug-in finds at most one of them set, and after
    // ERR_WRONGID neither. The type is tested exactly: a string such as "5" is refused, and a
    // number loses its fraction, so 3.7 becomes 3.
    out->number = 0;
    out->handle = nullptr;
    int type = GetValueType(L, i);
    if (type == LV_TNUMBER) {
        out->number = (int32_t)ValueToNumber(L, i);
        return 0;
    }
    if (type == LV_TPOINTER) {
        out->handle = GetUserDataPointer(L, i);
        return 0;
    }
    return ERR_WRONGID;
}
// The result says whether a number was stored. For nil, and for other types too, out keeps its
// value, so a plug-in can put its default there before the call.
static int GetIntArgOrNilEntry(lvState *L, int i, int *out)
{
    if (GetValueType(L, i) != LV_TNUMBER) return 0;
    *out = (int)ValueToNumber(L, i);
    return 1;
}
// The string buffer lies in the plug-in's own memory and is used by the runtime through a cast.
// Its total size and the start of its character area must therefore agree on both sides.
static_assert(sizeof(lvPluginStringBuffer) == sizeof(lvStringBuffer) &&
                  offsetof(lvPluginStringBuffer, area) == offsetof(lvStringBuffer, area),
              "string buffers differ");
#define LV_BUFFER(b) ((lvStringBuffer *)(b))
// Must come before the other buffer calls, and FinishBufferEntry after them. Those calls take no
// script state, so the buffer has to be tied to one here.
static void InitBufferEntry(lvState *L, lvPluginStringBuffer *b) { InitStringBuffer(L, LV_BUFFER(b)); }
static char *BufferSpaceEntry(lvPluginStringBuffer *b) { return GetBufferSpace(LV_BUFFER(b)); }
static void AppendBytesEntry(lvPluginStringBuffer *b, const char *s, size_t n) { AppendBufferBytes(LV_BUFFER(b), s, n); }
static void AppendStringEntry(lvPluginStringBuffer *b, const char *s) { AppendBufferString(LV_BUFFER(b), s); }
static void AppendValueEntry(lvPluginStringBuffer *b) { AppendBufferValue(LV_BUFFER(b)); }
static void FinishBufferEntry(lvPluginStringBuffer *b) { FinishStringBuffer(LV_BUFFER(b)); }
static int ParseConstantRefEntry(lvState *L, const char *name, const char **stringOut, double *numberOut)
{
    return LookupConstant(L, name, stringOut, numberOut);
}

// Most of these go in directly because the runtime functions already have the interface's
// signatures; the adapters are for the identifier pair, the optional integer, the string buffer
// and the constant look-up. The order is fixed, and the compiler cannot tell apart neighbours of
// one shape, such as GetTableValue and GetTableValueRaw.
static const lvApiScriptVM apiScriptVM = {
    GetStackTop, SetStackTop, PushCopy, RemoveValue, InsertValue, ReplaceValue, IsNativeFunction,
    CanConvertToNumber, IsStringOrNumber, IsUserDataOrPointer, GetValueType, ValuesEqual, ValuesIdentical,
    ValueLessThan, ValueToNumber, ValueToString, ValueStringLength, ValueToNativeFunction, GetUserDataPointer,
    GetValueAddress, PushNil, PushNumber, PushSizedString, PushString, PushPointer, PushNativeClosure,
    GetTableValue, GetTableValueRaw, GetTableItemRaw, PushNewTable, PushEnvironment, SetTableValue,
    SetTableValueRaw, SetTableItemRaw, SetEnvironment, ProtectedCall, NextTableEntry, ConcatValues,
    PushClosureUpvalues, PushUpvalue, StoreUpvalue, PushNewUserData, AssignMetatable, PushMetatable,
    RaiseError, CheckStringArg, GetOptionalStringArg, CheckNumberArg, GetOptionalNumberArg, CheckUnsignedArg,
    GetOptionalUnsignedArg, CheckTableArg, CheckFunctionArg, CheckArgType, CreateReference, ReleaseReference,
    GetObjectIdArgEntry, NewNamedMetatable, PushNamedMetatable, GetTypedUserData,
    InitBufferEntry, BufferSpaceEntry, AppendBytesEntry, AppendStringEntry, AppendValueEntry, FinishBufferEntry,
    FindStringIndex, EnsureStackSpace, GetLinkedFileArg, GetIntArgOrNilEntry, PushBoolean, ValueToBoolean,
    PushNewSizedTable, GetTypeName, CallFunction, GetCollectThreshold, GetMemoryInUse, SetCollectThreshold,
    ParseConstantRefEntry, CheckUserDataArg, CallMetaMethod,
};

// ============================================================================
// Sub-tables 11 to 17
// ============================================================================

static const lvApiZlib apiZlib = {LV_STD(inflateInit_), LV_STD(inflate), LV_STD(inflateEnd), LV_STD(deflateInit_),
    LV_STD(deflate), LV_STD(deflateEnd), LV_STD(deflateReset), LV_STD(deflateParams), LV_STD(inflateReset),
    LV_STD(inflateSync), LV_STD(inflateInit2_), LV_STD(deflateInit2_), LV_STD(crc32), LV_STD(compress),
    LV_STD(uncompress)};

static const lvApiPlugins apiPlugins = {GetPluginList, FreeMemory, SetPluginDisabled, SetPluginUserWord,
                                        GetPluginUserWord};

static int32_t Crc32Entry(const void *data, int length)
{
    // A length of 0 or less gives -1 and the data is not read. A checksum of 0xFFFFFFFF also shows
    // as -1 in a signed result, so a caller should check its length rather than take -1 as an
    // error.
    return length <= 0 ? -1 : (int32_t)ComputeCrc32(data, (size_t)length);
}
static size_t EncodeBase64Entry(const void *data, size_t length, char *out, size_t outSize)
{
    // The output is made an empty text before the service is tried, so it can be read even if the
    // command library is not open. Without room for that one byte, nothing is written.
    if (!out || !outSize) return 0;
    out[0] = 0;
    return services.EncodeBase64 ? services.EncodeBase64(data, length, out, outSize) : 0;
}
static int DecodeBase64Entry(const char *text, size_t length, uint8_t *out, size_t *outLength)
{
    // outLength is required, since the decoded bytes have no terminator to mark their end; without
    // it the call gives 0 and the service is not reached.
    return services.DecodeBase64 && outLength ? services.DecodeBase64(text, length, out, outLength) : 0;
}
static void Md5HexEntry(const void *data, int length, char *out33)
{
    // The name out33 gives the room needed: an MD5 sum makes 32 hexadecimal digits, and the
    // terminator is one more. With a length of 0 or less, or without the service, nothing is
    // written and no result says so, so a caller who may meet these cases should set the buffer
    // beforehand.
    if (length > 0 && out33 && services.Md5Hex) services.Md5Hex(data, (size_t)length, out33);
}
// The two functions below cast whole lists from one type to the other, so the size of a tag and
// the place of its length must agree.
static_assert(sizeof(lvPluginUserTag) == sizeof(lvUserTag) && offsetof(lvPluginUserTag, length) ==
              offsetof(lvUserTag, length), "user tags differ");
static lvPluginUserTag *CopyUserTagsEntry(const lvPluginUserTag *list, int *failed)
{
    return (lvPluginUserTag *)CopyUserTags((const lvUserTag *)list, failed);
}
static void FreeUserTagsEntry(lvPluginUserTag *list, int systemAllocator)
{
    FreeUserTags((lvUserTag *)list, systemAllocator);
}
static const lvApiChecksums apiChecksums = {EncodeBase64Entry, DecodeBase64Entry, Crc32Entry, Md5HexEntry,
                                            CopyUserTagsEntry, FreeUserTagsEntry, nullptr};

static int32_t SystemLanguageEntry(void) { return services.LanguageId ? services.LanguageId() : 18; }
static int32_t SystemCountryEntry(void) { return services.CountryId ? services.CountryId() : 0; }
static int32_t TimeZoneBiasEntry(int32_t *daylight)
{
    int flag = 0;
    int bias = GetTimeZoneBias(&flag);
    // Taken through a local, so a plug-in that does not care about daylight time may pass null.
    if (daylight) *daylight = flag;
    return bias;
}
static void *OpenCatalogEntry(const char *name)
{
    lvState *L = GetPluginScriptState();
    // Opening needs the script state as well as the service; with either missing, or without a
    // name, the plug-in gets null, which CloseCatalogEntry accepts.
    return name && L && services.OpenCatalog ? services.OpenCatalog(L, name) : nullptr;
}
static void CloseCatalogEntry(void *catalog)
{
    if (catalog && services.CloseCatalog) services.CloseCatalog(catalog);
}
static const char *CatalogStringEntry(void *catalog, int32_t index, const char *defaultText)
{
    // Without the service the default comes back as the very pointer passed in, null included.
    // With it, a null default is replaced by an empty text before the service sees it.
    if (!services.CatalogString) return defaultText;
    return services.CatalogString(catalog, index, defaultText ? defaultText : "");
}
static const lvApiLocale apiLocale = {SystemLanguageEntry, SystemCountryEntry, TimeZoneBiasEntry, OpenCatalogEntry,
                                      CloseCatalogEntry,   CatalogStringEntry, nullptr};

// The standard function has several overloads and returns bool; the wrapper offers one address and
// the int result that the slot wants. The next two do the same.
static int IsNaNEntry(double x) { return std::isnan(x); }
static int IsInfiniteEntry(double x) { return std::isinf(x); }
static int IsFiniteEntry(double x) { return std::isfinite(x); }
// The std functions have overloads for several floating-point types, and it is the type of each
// slot that picks the right one. A slot without a type would need a cast, as the LV_STD entries
// have.
static const lvApiMath apiMath = {
    std::sin, std::cos, std::tan, std::asin, std::acos, std::atan, std::atan2, std::ceil, std::floor,
    std::fmod, std::sqrt, std::pow, std::log10, std::log, std::exp, std::modf, std::frexp, std::ldexp,
    std::hypot, IsNaNEntry, IsInfiniteEntry, IsFiniteEntry, std::srand, std::rand, SeedRandom48, NextRandomDouble,
};

// ============================================================================
// The table
// ============================================================================

static lvPluginApi pluginApi;
// Functions waiting to be run by the next GetPluginApi. Null marks a free place.
static void (*tableFillers[4])(void);

// A function that is already waiting is not entered twice. At most four different ones can wait at
// a time; with all places taken, the call returns without storing anything.
void AddPluginTableFiller(void (*fill)(void))
{
    for (auto &slot : tableFillers) {
        if (slot == fill) return;
        if (!slot) {
            slot = fill;
            return;
        }
    }
}

const lvPluginApi *GetPluginApi(void)
{
    // Runs on every call, not just the first, so a library opened later can still fill its tables.
    // The place is cleared before the function runs: it runs once per registration, and a filler
    // that calls GetPluginApi does not start itself again. A filler registered by the one in the
    // first place goes into that same, now free place and waits for the next call.
    for (auto &slot : tableFillers) {
        void (*fill)(void) = slot;
        slot = nullptr;
        if (fill) fill();
    }
    // Null until the table has been put together, so the block below runs once.
    if (!pluginApi.stdRuntime) {
        // Sub-tables nobody installed yet answer 1001.
        if (!apiFontEngine.FT_Init_FreeType) SetPluginFontEntries(&apiFontLookup, nullptr, &apiFontData);
        // The first function stands for the whole sub-table. This must come after the fillers have
        // run, or a table about to be installed would be filled with the error answer first.
        if (!apiJpeg.jpeg_CreateDecompress) SetPluginJpegEntries(nullptr);
        // Holds the addresses of the sub-tables, in slot order, so what the setters write into
        // them later is seen without building this again.
        pluginApi = {LVPLUGIN_VERSION, LVPLUGIN_REVISION, &apiStdRuntime, &apiSystem, &apiFiles, &apiGraphics,
                     &apiAudio, &apiRequesters, &apiFontLookup, &apiFontEngine, &apiScriptVM, &apiFontData,
                     &apiZlib, &apiJpeg, &apiPlugins, &apiChecksums, &apiUnicode, &apiLocale, &apiMath};
    }
    // The address is the same on every call, so a plug-in may keep it.
    return &pluginApi;
}
