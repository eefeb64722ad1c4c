// serial.cpp - the serial port engine: the port list, opening and closing,
// reads, writes, queues and settings over the platform's port operations.
//
// Depends on: platform/lvplatform.h, runtime/objects.h, runtime/errors.h,
// runtime/error_detail.h (the reason a device would not open).
// Limits: script thread only (the list has no lock); identifiers and the
// failure codes follow the object conventions of the runtime.
#include "comm/serial.h"

#include <climits>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/error_detail.h"
#include "base/lverrors.h"
#include "runtime/objectuse.h"

// ============================================================================
// Library state
// ============================================================================

// The library's one record.
struct lvSerialLibrary {
    lvObjectHeader *ports;   // first port node; nodes linked through header.next, in open order
    const lvRefOps *refOps;  // releases the ports' user data; nullptr when none can be set
};

// All ports hang off this record. It starts empty, and OpenSerialLibrary supplies refOps before
// any port can carry user data that needs releasing.
static lvSerialLibrary g_serial = {nullptr, nullptr};

const lvSerialConstant lvSerialConstants[] = {
    {"SERIAL", LV_SERIAL_OBJECT_TYPE},
    {"BAUD_300", LV_BAUD_300},
    {"BAUD_600", LV_BAUD_600},
    {"BAUD_1200", LV_BAUD_1200},
    {"BAUD_2400", LV_BAUD_2400},
    {"BAUD_4800", LV_BAUD_4800},
    {"BAUD_9600", LV_BAUD_9600},
    {"BAUD_19200", LV_BAUD_19200},
    {"BAUD_38400", LV_BAUD_38400},
    {"BAUD_57600", LV_BAUD_57600},
    {"BAUD_115200", LV_BAUD_115200},
    {"BAUD_460800", LV_BAUD_460800},
    {"DATA_5", LV_DATA_5},
    {"DATA_6", LV_DATA_6},
    {"DATA_7", LV_DATA_7},
    {"DATA_8", LV_DATA_8},
    {"PARITY_NONE", LV_PARITY_NONE},
    {"PARITY_ODD", LV_PARITY_ODD},
    {"PARITY_EVEN", LV_PARITY_EVEN},
    {"STOP_1", LV_STOP_1},
    {"STOP_2", LV_STOP_2},
    {"FLOW_OFF", LV_FLOW_OFF},
    {"FLOW_HARDWARE", LV_FLOW_HARDWARE},
    {"FLOW_XON_XOFF", LV_FLOW_XON_XOFF},
    {"DTR_OFF", LV_DTR_OFF},
    {"DTR_ON", LV_DTR_ON},
    {"RTS_OFF", LV_RTS_OFF},
    {"RTS_ON", LV_RTS_ON},
};
const int lvSerialConstantCount = (int)(sizeof lvSerialConstants / sizeof lvSerialConstants[0]);

// The type is registered with the address of the list head, not its value, so ports opened later
// are found through it.
int OpenSerialLibrary(const lvRefOps *refOps)
{
    g_serial.refOps = refOps;
    return RegisterObjectType(LV_SERIAL_OBJECT_TYPE, LV_SERIAL_TYPE_NAME, &g_serial.ports, nullptr, nullptr, 0);
}

lvSerialPort *FirstSerialPort(void) { return (lvSerialPort *)g_serial.ports; }

// ============================================================================
// Nodes
// ============================================================================

// Releases a node that is no longer listed: the port through the platform, then
// the user data and the node.
static void FreeSerialNode(lvSerialPort *node)
{
    // The platform port goes first. The user data must be released before the node's memory,
    // because it is stored in the node's header.
    FreeComPort(node->port);
    node->port = nullptr;
    FreeObjectUserData(&node->header.userData, g_serial.refOps);
    FreeMemory(node);
}

void FreeSerialPorts(void)
{
    // The list is detached before anything is freed, so nothing reached during the release can
    // find a half-freed port through the head.
    lvObjectHeader *node = g_serial.ports;
    g_serial.ports = nullptr;
    while (node) {
        // Read before the node is freed, because the link is part of the node.
        lvObjectHeader *next = node->next;
        FreeSerialNode((lvSerialPort *)node);
        node = next;
    }
}

// The link that points at the node of id, or nullptr (error arguments filled).
static lvObjectHeader **FindSerialLink(lvObjectId id, int *error)
{
    for (lvObjectHeader **at = &g_serial.ports; *at; at = &(*at)->next)
        if (ObjectIdMatches(*at, id)) return at;
    // A handle and a number fail with different codes. Only the number is stored as the error
    // argument for the message.
    if (id.handle) {
        *error = ERR_FINDARRAY;
    } else {
        SetErrorNumberArg(id.number);
        *error = ERR_FINDSERIAL;
    }
    return nullptr;
}

int FindSerialPort(lvObjectId id, lvSerialPort **out)
{
    int error = 0;
    lvObjectHeader **at = FindSerialLink(id, &error);
    if (!at) return error;
    // Every read, write and settings call comes through here, so the mark is what lets
    // CheckObjectFree refuse to close a port that is being worked on.
    MarkObjectInUse(*at);
    *out = (lvSerialPort *)*at;
    return 0;
}

int CloseSerialPort(lvObjectId id)
{
    int error = 0;
    // Uses the link directly instead of FindSerialPort, which would mark the port in use and so
    // get in the way of closing it.
    lvObjectHeader **at = FindSerialLink(id, &error);
    if (!at) return error;
    lvSerialPort *node = (lvSerialPort *)*at;
    // Checked before unlinking: a refused close leaves the port listed and open.
    if (int code = CheckObjectFree(&node->header)) return code;
    *at = node->header.next;
    node->header.next = nullptr;
    FreeSerialNode(node);
    return 0;
}

// Accepts a null node or a node without a platform port, and answers 0 for both.
int IsSerialPortOpen(const lvSerialPort *port) { return port && port->port && port->port->open ? 1 : 0; }

// ============================================================================
// Opening
// ============================================================================

void InitSerialOptions(lvSerialOptions *options)
{
    // The defaults are 9600 baud, 8 data bits, no parity and 1 stop bit, with flow control, DTR
    // and RTS off.
    options->baudCode = LV_BAUD_9600;
    options->dataBitsCode = LV_DATA_8;
    options->parityCode = LV_PARITY_NONE;
    options->stopBitsCode = LV_STOP_1;
    options->flowControlCode = LV_FLOW_OFF;
    options->dtrCode = LV_DTR_OFF;
    options->rtsCode = LV_RTS_OFF;
}

// The order must match the fields array in SetSerialOption, which pairs key and field by index.
const char *const lvSerialOptionKeys[LV_SERIAL_OPTION_COUNT] = {
    "baudrate", "databits", "parity", "stopbits", "flowcontrol", "dtr", "rts",
};

// Returns false for a null or unknown key and leaves the options alone. The match is
// case-sensitive, and the value is not checked here; the platform judges it when the port opens.
bool SetSerialOption(lvSerialOptions *options, const char *key, int32_t value)
{
    // For "parity" the loop stops at index 2, and fields[2] is parityCode. Swapping entries in one
    // table alone would store values in the wrong setting.
    int32_t *const fields[LV_SERIAL_OPTION_COUNT] = {
        &options->baudCode,        &options->dataBitsCode, &options->parityCode, &options->stopBitsCode,
        &options->flowControlCode, &options->dtrCode,      &options->rtsCode,
    };
    for (int i = 0; i < LV_SERIAL_OPTION_COUNT; i++) {
        if (key && std::strcmp(key, lvSerialOptionKeys[i]) == 0) {
            *fields[i] = value;
            return true;
        }
    }
    return false;
}

// Opens a port and appends it to the list, which owns the node; out only lends it. A node exists
// only for a port that did open, so each failure before that has just the platform port to
// release.
int OpenSerialPort(int number, bool automatic, const char *name, const lvSerialOptions *options,
                   lvSerialPort **out)
{
    lvSerialOptions defaults;
    if (!options) {
        InitSerialOptions(&defaults);
        options = &defaults;
    }
    if (!name) name = "";
    // Before anything can fail: a number names one port at a time.
    // (No port of that number is no error.)
    if (!automatic && CloseSerialPort({number, nullptr}) == ERR_OBJINUSE) return ERR_OBJINUSE;
    lvComPort *port = AllocComPort();
    if (!port) return ERR_INITSERIAL;
    if (!SetComPortName(port, name)) {
        // Too long for any device path: refused rather than cut into another name.
        FreeComPort(port);
        // The string argument is set before the detail, as setting it clears the detail.
        SetErrorStringArg(name);
        SetErrorDetail(ERR_OPENSERIAL, "the name is too long for a device path");
        return ERR_OPENSERIAL;
    }
    port->baudCode = options->baudCode;
    port->dataBitsCode = options->dataBitsCode;
    port->parityCode = options->parityCode;
    port->stopBitsCode = options->stopBitsCode;
    port->flowControlCode = options->flowControlCode;
    port->dtrCode = options->dtrCode;
    port->rtsCode = options->rtsCode;
    if (OpenComPort(port) != LVCOM_DONE) {
        // The reason goes on a line after the message (the string argument first: it
        // clears the detail).
        SetErrorStringArg(name);
        // The error text is fetched from the port, so this has to run before the port is freed.
        SetErrorDetail(ERR_OPENSERIAL, GetComPortErrorText(port));
        FreeComPort(port);
        return ERR_OPENSERIAL;
    }
    lvSerialPort *node = (lvSerialPort *)AllocMemory(sizeof(lvSerialPort), 1);
    if (!node) {
        FreeComPort(port);
        return ERR_MEM;
    }
    InitObjectHeader(&node->header, LV_SERIAL_OBJECT_TYPE, number, automatic);
    node->port = port;
    // Walks to the last empty link. With no ports yet that is the list head, so the first port
    // needs no special case.
    lvObjectHeader **tail = &g_serial.ports;
    while (*tail) tail = &(*tail)->next;
    *tail = &node->header;
    if (out) *out = node;
    return 0;
}

// ============================================================================
// Reading and writing
// ============================================================================

int ReadSerialData(lvObjectId id, int count, uint32_t timeout, lvSerialRead *result)
{
    result->data = nullptr;
    result->bytesRead = 0;
    result->timedOut = 0;
    lvSerialPort *node;
    // The port is looked up before count is checked, so an unknown port is reported ahead of a bad
    // count.
    int error = FindSerialPort(id, &node);
    if (error) return error;
    if (count < 1) return ERR_WRONGUSAGE;
    char *buffer = (char *)AllocMemory((size_t)count, 0);
    if (!buffer) return ERR_MEM;
    int got = 0;
    // A timeout of 0 selects the plain read, not a wait of zero length.
    int r = timeout ? ReadComPortWithTimeout(node->port, buffer, count, &got, timeout)
                    : ReadComPort(node->port, buffer, count, &got);
    // Reading nothing is not a failure. On a real one the buffer is freed and result->data stays
    // null, so bytes that arrived before it are lost to the caller.
    if (r != LVCOM_DONE && r != LVCOM_NOTHING_READ) {
        FreeMemory(buffer);
        return r == LVCOM_STOPPED ? ERR_USERABORT : ERR_SERIALIO;
    }
    result->data = buffer;
    result->bytesRead = got;
    // Only a read with a time limit can time out; an empty plain read reports 0 here.
    result->timedOut = (timeout && r == LVCOM_NOTHING_READ) ? 1 : 0;
    return 0;
}

// Returns 0 even when the port took only part of the data, so callers must compare bytesWritten
// with length. The timeout applies to each piece, not to the whole write.
int WriteSerialData(lvObjectId id, const void *data, size_t length, uint32_t timeout, size_t *bytesWritten)
{
    if (bytesWritten) *bytesWritten = 0;
    if (!data || length == 0) return ERR_WRONGUSAGE;
    lvSerialPort *node;
    int error = FindSerialPort(id, &node);
    if (error) return error;
    // The platform writes int-sized pieces; a piece cut short ends the write.
    const char *bytes = (const char *)data;
    size_t done = 0;
    while (done < length) {
        size_t left = length - done;
        // With a 32-bit int, 3,000,000,000 bytes go out as 2,147,483,647 and then 852,516,353.
        int piece = left > (size_t)INT_MAX ? INT_MAX : (int)left;
        int wrote = 0;
        int r = timeout ? WriteComPortWithTimeout(node->port, bytes + done, piece, &wrote, timeout)
                        : WriteComPort(node->port, bytes + done, piece, &wrote);
        // Added before the result is checked, so bytesWritten also counts what went out ahead of a
        // failure or a stop.
        done += (size_t)wrote;
        if (r != LVCOM_DONE) {
            if (bytesWritten) *bytesWritten = done;
            return r == LVCOM_STOPPED ? ERR_USERABORT : ERR_SERIALIO;
        }
        // Trying again could loop without end on a port that takes nothing, so a short piece ends
        // the write as a success with a smaller count.
        if (wrote < piece) break;
    }
    if (bytesWritten) *bytesWritten = done;
    return 0;
}

// ============================================================================
// Queues
// ============================================================================

int FlushSerialPort(lvObjectId id)
{
    lvSerialPort *node;
    int error = FindSerialPort(id, &node);
    if (error) return error;
    FlushComPort(node->port);
    return 0;
}

int PollSerialQueue(lvObjectId id, int *count)
{
    *count = 0;
    lvSerialPort *node;
    int error = FindSerialPort(id, &node);
    if (error) return error;
    // The count is 0 when the port is not found, as it is cleared before the look-up.
    return GetComInQueue(node->port, count) == LVCOM_DONE ? 0 : ERR_SERIALIO;
}

int ClearSerialQueue(lvObjectId id)
{
    lvSerialPort *node;
    int error = FindSerialPort(id, &node);
    if (error) return error;
    // Discards waiting input only; FlushSerialPort is the separate call for the port's flush.
    PurgeComInput(node->port);
    return 0;
}

// ============================================================================
// Settings
// ============================================================================

// The platform setter of each setting, by lvSerialSetting.
static int (*const kSetters[])(lvComPort *, int) = {
    SetComBaudRate, SetComDataBits, SetComParity, SetComStopBits, SetComFlowControl, SetComDtr, SetComRts,
};

int SetSerialSetting(lvObjectId id, int setting, int code)
{
    lvSerialPort *node;
    int error = FindSerialPort(id, &node);
    if (error) return error;
    // The range check guards the table index: kSetters has one entry per setting, in the order
    // from LV_SERIAL_BAUD to LV_SERIAL_RTS. A new setting needs its entry in the table as well as
    // a new upper bound here.
    if (setting < LV_SERIAL_BAUD || setting > LV_SERIAL_RTS) return ERR_WRONGUSAGE;
    // A code the platform refuses is reported as wrong usage, not as an I/O error.
    return kSetters[setting](node->port, code) == LVCOM_DONE ? 0 : ERR_WRONGUSAGE;
}

int GetSerialSetting(lvObjectId id, int setting, int *code)
{
    lvSerialPort *node;
    int error = FindSerialPort(id, &node);
    if (error) return error;
    // Answers come from the codes kept in the port record; the device is not asked. On an error,
    // code is left as the caller had it.
    const lvComPort *port = node->port;
    switch (setting) {
    case LV_SERIAL_BAUD: *code = port->baudCode; return 0;
    case LV_SERIAL_DATABITS: *code = port->dataBitsCode; return 0;
    case LV_SERIAL_PARITY: *code = port->parityCode; return 0;
    case LV_SERIAL_STOPBITS: *code = port->stopBitsCode; return 0;
    case LV_SERIAL_FLOW: *code = port->flowControlCode; return 0;
    case LV_SERIAL_DTR: *code = port->dtrCode; return 0;
    case LV_SERIAL_RTS: *code = port->rtsCode; return 0;
    default: return ERR_WRONGUSAGE;
    }
}
