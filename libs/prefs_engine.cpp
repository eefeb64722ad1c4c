// prefs_engine.cpp - preferences files (see prefs_engine.h).
#include "libs/prefs_engine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "libs/serialize_engine.h"
#include "platform/lvplatform.h"
#include "runtime/encoding.h"
#include "base/lverrors.h"
#include "runtime/vfile.h"

// Turns an applet identifier into a file path and moves one script table between that file and the
// stack. The file starts either with "PRFS" and a binary body or directly with serializer text, so
// reading looks at the first four bytes before it picks a reader. Saving goes to a new file that
// takes the old one's place only at the final commit.
int PrefsFileName(const char *identifier, char *buffer, size_t size)
{
    std::string name;
    // Pairs of dots are dropped whole while single dots stay: "../a.b" gives "a.b".
    for (const char *p = identifier ? identifier : ""; *p; p++) {
        if (*p == '/' || *p == '\\') continue;
        if (p[0] == '.' && p[1] == '.') {
            p++;
            continue;
        }
        name.push_back(*p);
    }
    // Removing ".." may join dots into a new ".."; repeat until none is left.
    while (name.find("..") != std::string::npos) name.erase(name.find(".."), 2);
    // "./." passes the loop as "..", is then erased to nothing and ends here; "..." leaves a lone
    // ".", which is refused too.
    if (name.empty() || name == ".") return ERR_WRONGUSAGE;
    if (name.size() + 1 > size) return ERR_MEM;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

int BuildPrefsPath(const char *folder, const char *identifier, char *buffer, size_t size)
{
    char name[512];
    int rc = PrefsFileName(identifier, name, sizeof name);
    if (rc) return rc;
    size_t n = std::strlen(folder);
    if (n + 1 > size) return ERR_MEM;
    std::memcpy(buffer, folder, n + 1);
    // The limit is one stricter than the terminator needs: with size 10, a path of 9 characters is
    // already ERR_MEM.
    if (!AppendPathPart(buffer, name, size) || std::strlen(buffer) + 1 >= size) return ERR_MEM;
    return 0;
}

static void SetPathArg(const char *path) { GetVMHost()->SetErrorStringArg(path); }

int ReadPrefsFile(lvState *L, const char *path, int intoIndex, const char *serializer, const void *userTags)
{
    int top = GetStackTop(L);
    // Made absolute before anything is pushed: with top 5, -2 becomes 4. Zero and pseudo-indices
    // pass unchanged.
    if (intoIndex < 0 && intoIndex > LV_REGISTRYINDEX) intoIndex = top + intoIndex + 1;
    lvVFile *file = OpenVFile(path, LV_VF_READ, nullptr, nullptr);
    if (!file) {
        SetPathArg(path);
        return ERR_READFILE;
    }
    char magic[4];
    bool binary = ReadVFile(file, magic, 4) == 4 && std::memcmp(magic, "PRFS", 4) == 0;
    if (intoIndex) PushCopy(L, intoIndex);
    int rc;
    if (binary && IsInbuiltSerializer(serializer)) {
        lvTableSource source{file, nullptr, nullptr};
        rc = ReadTableBody(L, nullptr, nullptr, &source, intoIndex != 0);
    } else if (SeekVFile(file, 0, 1) < 0) {
        rc = ERR_SEEKFILE;
    } else {
        lvSerializeOptions o;
        InitSerializeOptions(&o);
        o.name = serializer && *serializer && StrCmpNoCase(serializer, "inbuilt") != 0 ? serializer : "default";
        o.mode = SERIALIZEMODE_LUMIVARRA;
        o.modeSet = 1;
        o.userTags = userTags;
        rc = DeserializeWithAdapter(L, &o, file, nullptr, intoIndex != 0);
    }
    CloseVFile(file);
    if (rc) SetStackTop(L, top);
    else if (intoIndex) SetStackTop(L, top);
    return rc;
}

int WritePrefsFile(lvState *L, const char *path, int index, const char *serializer, const void *userTags)
{
    if (index < 0 && index > LV_REGISTRYINDEX) index = GetStackTop(L) + index + 1;
    // Written beside the old file, which it replaces only when whole.
    lvVFile *file = OpenVFile(path, LV_VF_WRITE | LV_VF_REPLACE, nullptr, nullptr);
    if (!file) {
        SetPathArg(path);
        return ERR_WRITEFILE;
    }
    int rc;
    // Null or empty means "default" here, unlike in ReadPrefsFile, where it also accepts a "PRFS"
    // file.
    if (serializer && StrCmpNoCase(serializer, "inbuilt") == 0) {
        rc = WriteVFile(file, "PRFS", 4) == 4 ? 0 : ERR_WRITE;
        lvTableSink sink{file, nullptr, nullptr, nullptr};
        if (!rc) rc = WriteTableBody(L, index, nullptr, nullptr, &sink);
    } else {
        lvSerializeOptions o;
        InitSerializeOptions(&o);
        o.name = serializer && *serializer ? serializer : "default";
        o.mode = SERIALIZEMODE_LUMIVARRA;
        o.modeSet = 1;
        o.userTags = userTags;
        rc = SerializeWithAdapter(L, index, &o, file, nullptr);
    }
    // A write that failed (a full disk, a size limit) is the failure, whatever the
    // serializer that met it made of it.
    if (!FlushVFile(file)) rc = ERR_WRITE;
    // Closing without CommitVFile leaves the old preferences in place.
    if (rc) {
        CloseVFile(file);
        return rc;
    }
    rc = CommitVFile(file);
    if (rc == ERR_WRITEFILE) SetPathArg(path);
    return rc;
}

void DeletePrefsFile(const char *path) { DeleteFSObject(path); }
