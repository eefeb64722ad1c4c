// ffvideo_module.h - the interface between the runtime and the FFmpeg video module
// (lv_ffvideo.so, built next to the runtime and loaded with dlopen at the first "native"
// open, so that runs which never open such a video never load FFmpeg's libraries).
//
// The module reads files only through the host's file functions (the runtime's file
// layer: chunk names, adapters and linked files need no temporary copy) and answers with
// the video stream operations the player drives for any stream.
#pragma once
#include "media/videostream.h"
#include <cstdint>

enum { LV_FFVIDEO_HOST_VERSION = 4 };

// Why the calling thread's open failed, kept by the host for each thread: the module
// writes FFmpeg's first error line of an open there, and the host reads it back after a
// failed open. The module keeps no thread-local storage of its own (a loaded module's
// thread-locals are allocated per thread at their first use, through the loader).
struct lvFfvideoOpenNote {
    char problem[256]; // "" when the last open did not fail or gave no reason
    int opening;       // 1 while an open runs on this thread
};

struct lvFfvideoHost {
    int version;
    // A file opened for reading (adapter list and user tags as OpenVideo got them), or null.
    void *(*OpenFile)(const char *path, const char *adapter, const void *userTags);
    void (*CloseFile)(void *file);
    // Bytes read, 0 at the end, negative on an error.
    int64_t (*ReadFile)(void *file, void *buffer, int64_t length);
    // To an absolute position: 0, or -1 when the file cannot go there.
    int (*SeekFile)(void *file, int64_t position);
    // Bytes, or 0 when not known.
    int64_t (*FileSize)(void *file);
    int (*IsUnseekable)(void *file);
    // The runtime's large blocks (not cleared), for the decoder's pictures: freed ones
    // serve the next video without being faulted in afresh. Null when out of memory.
    void *(*AllocBlock)(size_t size);
    void (*FreeBlock)(void *block);
    // Whether FFmpeg's own log lines may reach standard error (asked at each line).
    int (*DiagnosticsOn)(void);
    // The calling thread's note (never null).
    lvFfvideoOpenNote *(*OpenNote)(void);
};

// The one export: the operations over the host, or null when the host is not understood.
typedef const lvVideoStreamOps *(*lvFfvideoEntry)(const lvFfvideoHost *host);
#define LV_FFVIDEO_ENTRY "LvFfvideoModule"
#define LV_FFVIDEO_FORMAT "Media Foundation movie"
// The planes of a picture DecodeVideoFrame handed out stay valid through the next call
// too (until the second call after it, a close or a seek), so the player may convert one
// picture while the module decodes the next.
enum { LV_FFVIDEO_PLANES_KEPT = 2 };

// How the decoder of a stream the module opened spreads its work, as it was opened. With
// frame threads each picture is decoded on one of the decoder's own threads, not on the
// thread that called DecodeVideoFrame; with slice threads that thread takes a share.
enum { LV_FFVIDEO_THREADING_NONE = 0, LV_FFVIDEO_THREADING_SLICE = 1, LV_FFVIDEO_THREADING_FRAME = 2 };
struct lvFfvideoThreading {
    int threads; // 1 when the calling thread decodes alone
    int kind;    // LV_FFVIDEO_THREADING_*
};
// The second export: 0, or -1 for a stream without a video decoder.
typedef int (*lvFfvideoThreadingFunction)(void *stream, lvFfvideoThreading *out);
#define LV_FFVIDEO_THREADING_ENTRY "LvFfvideoThreading"

// The runtime side (nativevideo.cpp): the module's operations, loaded at the first call
// (beside the executable, or the file LV_FFVIDEO_MODULE names) and tried once per run.
// Null when the module or its libraries are missing: one line on stderr names the one
// that could not be loaded and says why.
const lvVideoStreamOps *GetNativeVideoOps(void);
// Why the calling thread's last native open failed, or null when it gave no reason.
const char *GetNativeVideoOpenProblem(void);
// The file name of the module or library that kept native videos from loading, or null
// when they loaded (loading them first, as GetNativeVideoOps does).
const char *GetNativeVideoProblem(void);
// The host functions over the runtime's file layer (also used by tests driving the module).
const lvFfvideoHost *GetNativeVideoHost(void);
// The decoder threads of stream, opened through ops: the module's answer when ops are the
// loaded module's, else (another stream kind, a module without the export) one thread
// and 0 returned; 1 when the module answered.
int GetNativeVideoThreading(const lvVideoStreamOps *ops, void *stream, lvFfvideoThreading *out);
