// nativevideo.cpp - the "native" video loader: the FFmpeg module lv_ffvideo.so, loaded
// with dlopen at the first native open, never at start-up (FFmpeg's libraries take about
// as long to load as the runtime's whole start). Tried once per run: a missing module or
// library is one debug line, and the native loader then takes no file.
#include "media/ffvideo_module.h"
#include "platform/lvplatform_diagnostics.h"
#include "platform/lvplatform_memory.h"
#include "runtime/modules.h"
#include "runtime/startup.h"
#include "runtime/vfile.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>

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

const lvFfvideoHost vfileHost = {LV_FFVIDEO_HOST_VERSION, OpenFile, CloseFile, ReadFile, SeekFile, FileSize,
                                 IsUnseekable, AllocBlock, FreeLargeMemory,  LibraryDiagnosticsOn};

std::once_flag loadOnce;
const lvVideoStreamOps *moduleOps = nullptr;
// Published once the module answered: a player asks about its stream without loading
// the module for streams that never came from it.
std::atomic<const lvVideoStreamOps *> loadedOps{nullptr};
lvFfvideoThreadingFunction moduleThreading = nullptr;

void LoadModule()
{
    const char *env = getenv("LV_FFVIDEO_MODULE");
    std::string path = env && *env ? env : PathBesideExecutable("lv_ffvideo.so");
    void *handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char *why = nullptr;
    if (!handle) why = dlerror();
    auto entry = handle ? (lvFfvideoEntry)dlsym(handle, LV_FFVIDEO_ENTRY) : nullptr;
    if (handle && !entry) why = dlerror();
    moduleOps = entry ? entry(&vfileHost) : nullptr;
    if (moduleOps) {
        moduleThreading = (lvFfvideoThreadingFunction)dlsym(handle, LV_FFVIDEO_THREADING_ENTRY);
        loadedOps.store(moduleOps, std::memory_order_release);
        return;
    }
    char line[600];
    snprintf(line, sizeof line, "Native videos unavailable: %s\n",
             why ? why : path.empty() ? "no module path" : "the module refused the host");
    PrintDebugText(line);
    if (handle) dlclose(handle);
}

} // namespace

const lvVideoStreamOps *GetNativeVideoOps(void)
{
    std::call_once(loadOnce, LoadModule);
    return moduleOps;
}

const lvFfvideoHost *GetNativeVideoHost(void) { return &vfileHost; }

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
