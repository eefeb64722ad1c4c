// nativevideo.cpp - the "native" video loader: the FFmpeg module lv_ffvideo.so, loaded
// with dlopen at the first native open, never at start-up (FFmpeg's libraries take about
// as long to load as the runtime's whole start). Tried once per run: a missing module or
// library is one debug line, and the native loader then takes no file.
#include "media/ffvideo_module.h"
#include "platform/lvplatform_memory.h"
#include "runtime/modules.h"
#include "runtime/startup.h"
#include "runtime/vfile.h"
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
                                 IsUnseekable, AllocBlock, FreeLargeMemory};

std::once_flag loadOnce;
const lvVideoStreamOps *moduleOps = nullptr;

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
    if (moduleOps) return;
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
