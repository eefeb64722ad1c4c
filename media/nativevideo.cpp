// nativevideo.cpp - the "native" video loader: the FFmpeg module lv_ffvideo.so, loaded
// with dlopen at the first native open, never at start-up (FFmpeg's libraries take about
// as long to load as the runtime's whole start). Tried once per run: a missing module or
// library is one line on stderr naming it, and the native loader then takes no file.
#include "media/ffvideo_module.h"
#include "platform/lvplatform_diagnostics.h"
#include "platform/lvplatform_memory.h"
#include "runtime/modules.h"
#include "runtime/vfile.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

void *OpenFile(const char *path, const char *adapter, const void *userTags)
{
    return OpenVFile(path, LV_VF_READ | LV_VF_ADAPTERS | LV_VF_EMULATESEEK, adapter, userTags);
}
void CloseFile(void *file) { CloseVFile((lvVFile *)file); }
int64_t ReadFile(void *file, void *buffer, int64_t length) { return ReadVFile((lvVFile *)file, buffer, length); }
int SeekFile(void *file, int64_t position) { return SeekVFile((lvVFile *)file, position, 1) < 0 ? -1 : 0; }
int64_t FileSize(void *file) { return GetVFileSize((lvVFile *)file); }
int IsUnseekable(void *file) { return IsVFileUnseekable((lvVFile *)file); }
void *AllocBlock(size_t size) { return AllocLargeMemory(size, 0); }
thread_local lvFfvideoOpenNote openNote;
lvFfvideoOpenNote *OpenNote(void) { return &openNote; }

const lvFfvideoHost vfileHost = {LV_FFVIDEO_HOST_VERSION, OpenFile, CloseFile, ReadFile, SeekFile, FileSize,
                                 IsUnseekable, AllocBlock, FreeLargeMemory,  LibraryDiagnosticsOn,
                                 OpenNote};

std::once_flag loadOnce;
const lvVideoStreamOps *moduleOps = nullptr;
// Published once the module answered: a player asks about its stream without loading
// the module for streams that never came from it.
std::atomic<const lvVideoStreamOps *> loadedOps{nullptr};
lvFfvideoThreadingFunction moduleThreading = nullptr;

// The libraries a shared object names as needed (DT_NEEDED), in its order; empty when the
// file cannot be read as a 64-bit ELF object.
std::vector<std::string> NeededLibraries(const std::string &path)
{
    std::vector<std::string> names;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return names;
    std::vector<unsigned char> bytes;
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        // A module is some hundreds of kilobytes; anything past this is not one.
        if (size > (long)sizeof(Elf64_Ehdr) && size <= (64L << 20) && fseek(f, 0, SEEK_SET) == 0) {
            bytes.resize((size_t)size);
            if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
        }
    }
    fclose(f);
    auto inside = [&](uint64_t at, uint64_t length) { return at <= bytes.size() && length <= bytes.size() - at; };
    if (bytes.size() < sizeof(Elf64_Ehdr) || memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return names;
    Elf64_Ehdr h;
    memcpy(&h, bytes.data(), sizeof h);
    if (h.e_shentsize != sizeof(Elf64_Shdr) || !inside(h.e_shoff, (uint64_t)h.e_shnum * sizeof(Elf64_Shdr)))
        return names;
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        memcpy(&sh, bytes.data() + h.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < h.e_shnum; i++) {
        Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= h.e_shnum || !inside(dynamic.sh_offset, dynamic.sh_size))
            continue;
        Elf64_Shdr strings = section(dynamic.sh_link);
        if (!inside(strings.sh_offset, strings.sh_size)) continue;
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            memcpy(&d, bytes.data() + dynamic.sh_offset + at, sizeof d);
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag != DT_NEEDED || d.d_un.d_val >= strings.sh_size) continue;
            const char *name = (const char *)bytes.data() + strings.sh_offset + d.d_un.d_val;
            names.push_back(std::string(name, strnlen(name, strings.sh_size - d.d_un.d_val)));
        }
        break;
    }
    return names;
}

// FFmpeg's libraries, each after those it needs: the first of the module's libraries that
// fails on its own is the one to name, not one that fails for it. A library's stem ("avcodec")
// also names a function every build of it has ("avcodec_version").
const char *const kFfmpegOrder[] = {"avutil", "swresample", "swscale", "postproc", "avcodec", "avfilter", "avformat", "avdevice"};

std::string LibraryStem(const std::string &name)
{
    if (name.rfind("lib", 0) != 0) return {};
    return name.substr(3, name.find(".so") == std::string::npos ? std::string::npos : name.find(".so") - 3);
}

int FfmpegRank(const std::string &name)
{
    std::string stem = LibraryStem(name);
    for (size_t i = 0; i < sizeof kFfmpegOrder / sizeof kFfmpegOrder[0]; i++)
        if (stem == kFfmpegOrder[i]) return (int)i;
    return (int)(sizeof kFfmpegOrder / sizeof kFfmpegOrder[0]);
}

// Which library kept the module from loading: its name and why, or an empty name when each
// of them loads by itself (the module is to blame).
std::string FindFailingLibrary(const std::string &module, std::string *why)
{
    std::vector<std::string> needed = NeededLibraries(module);
    std::stable_sort(needed.begin(), needed.end(),
                     [](const std::string &a, const std::string &b) { return FfmpegRank(a) < FfmpegRank(b); });
    for (const std::string &name : needed) {
        void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *error = dlerror();
            *why = error ? error : "it cannot be opened";
            return name;
        }
        std::string version = LibraryStem(name) + "_version";
        bool lacks = FfmpegRank(name) < (int)(sizeof kFfmpegOrder / sizeof kFfmpegOrder[0]) &&
                     !dlsym(handle, version.c_str());
        dlclose(handle);
        if (lacks) {
            *why = name + " lacks " + version + ", which every build of it has";
            return name;
        }
    }
    return {};
}

// Why native videos cannot be opened: the library that could not be loaded (empty while
// none failed), set once by LoadModule.
std::string failedLibrary;

void LoadModule()
{
    const char *env = getenv("LV_FFVIDEO_MODULE");
    std::string path = env && *env ? env : PathBesideExecutable("lv_ffvideo.so");
    void *handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string why;
    if (!handle) {
        const char *error = dlerror();
        why = error ? error : "no module path";
    }
    auto entry = handle ? (lvFfvideoEntry)dlsym(handle, LV_FFVIDEO_ENTRY) : nullptr;
    if (handle && !entry) why = "the module has no entry";
    moduleOps = entry ? entry(&vfileHost) : nullptr;
    if (moduleOps) {
        moduleThreading = (lvFfvideoThreadingFunction)dlsym(handle, LV_FFVIDEO_THREADING_ENTRY);
        loadedOps.store(moduleOps, std::memory_order_release);
        return;
    }
    if (handle && entry) why = "the module refused the host";
    // The module is there but one of FFmpeg's libraries it needs is not (or is no build of
    // it): that library is named, as the loader's own words name the one that failed for it.
    std::string culprit;
    if (!handle && !path.empty()) {
        std::string whyLibrary;
        culprit = FindFailingLibrary(path, &whyLibrary);
        if (!culprit.empty()) why = whyLibrary;
    }
    if (culprit.empty()) culprit = path.empty() ? "lv_ffvideo.so" : path.substr(path.rfind('/') + 1);
    failedLibrary = culprit;
    fprintf(stderr, "lumivarra: %s (native videos, through FFmpeg) could not be loaded: %s\n", culprit.c_str(),
            why.c_str());
    if (handle) dlclose(handle);
}

} // namespace

const lvVideoStreamOps *GetNativeVideoOps(void)
{
    std::call_once(loadOnce, LoadModule);
    return moduleOps;
}

const lvFfvideoHost *GetNativeVideoHost(void) { return &vfileHost; }

const char *GetNativeVideoOpenProblem(void)
{
    // Set with the operations, which the caller's open went through.
    if (!loadedOps.load(std::memory_order_acquire)) return nullptr;
    return openNote.problem[0] ? openNote.problem : nullptr;
}

const char *GetNativeVideoProblem(void)
{
    std::call_once(loadOnce, LoadModule);
    return failedLibrary.empty() ? nullptr : failedLibrary.c_str();
}

int GetNativeVideoThreading(const lvVideoStreamOps *ops, void *stream, lvFfvideoThreading *out)
{
    *out = lvFfvideoThreading{1, LV_FFVIDEO_THREADING_NONE};
    const lvVideoStreamOps *loaded = loadedOps.load(std::memory_order_acquire);
    // The same decode function: a copy of the module's table serves as well as the table.
    if (!loaded || !ops || !stream || ops->DecodeVideoFrame != loaded->DecodeVideoFrame || !moduleThreading)
        return 0;
    lvFfvideoThreading answer{};
    if (moduleThreading(stream, &answer) != 0 || answer.threads < 1) return 0;
    *out = answer;
    return 1;
}
