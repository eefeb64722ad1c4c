// sampleobjects.cpp - the sample list, mixing samples into a new one, the frame copy
// between layouts, and insertion (lvsamples.h).
//
// Limits: script thread only. Platform samples hold unsigned 8-bit or little-endian
// 16-bit data, so values are widened from those two forms only.
#include "media/lvsamples.h"
#include "base/lverrors.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include <cstring>

namespace {
// Samples are held in one linked list that starts here, and each list entry is an lvSample reached
// through its header. Adding appends to the list, lookups walk it from the front, and removal
// unlinks an entry before freeing it. The mixer and the frame copy leave the list alone: they read
// frames through SampleValue16, which gives both storage widths one signed 16-bit scale, and write
// the result in the layout asked for. Insertion builds on the frame copy and then swaps the
// target's data.
lvObjectHeader *sampleList = nullptr;
}

lvObjectHeader **GetSampleListHead() { return &sampleList; }

// The walk stops at the first match, so a second sample added under the same number stays hidden
// behind the older one. A hit also marks the object in use, so even a plain lookup has a side
// effect.
lvSample *FindSample(lvObjectId id)
{
    for (lvObjectHeader *h = sampleList; h; h = h->next)
        if (ObjectIdMatches(h, id)) {
            MarkObjectInUse(h);
            return (lvSample *)h;
        }
    return nullptr;
}

int LookupSample(lvObjectId id, lvSample **out)
{
    *out = FindSample(id);
    if (*out) return 0;
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDSAMPLE;
}

// Takes over the buffer even on failure: when the header cannot be allocated the buffer is
// disposed of here, so the caller must not free it again.
int AddSample(int number, bool useHandle, lvSampleBuffer *buffer, int hardware, lvSample **out)
{
    lvSample *s = (lvSample *)AllocMemory(sizeof(lvSample), 1);
    if (!s) {
        DisposeSampleBuffer(buffer);
        return ERR_MEM;
    }
    InitObjectHeader(&s->header, 2, number, useHandle);
    s->buffer = buffer;
    s->volume = 64;
    s->panning = 128;
    s->pitch = buffer->rate;
    s->format = buffer->format;
    s->bytes = buffer->frames * buffer->bytesPerFrame;
    s->hardware = hardware;
    // Appending at the tail keeps the list in order of creation.
    lvObjectHeader **tail = &sampleList;
    while (*tail) tail = &(*tail)->next;
    *tail = &s->header;
    *out = s;
    return 0;
}

void RemoveSample(lvSample *sample, const lvRefOps *ops)
{
    for (lvObjectHeader **link = &sampleList; *link; link = &(*link)->next) {
        if (*link == &sample->header) {
            *link = sample->header.next;
            break;
        }
    }
    // Channels are stopped before the buffer goes, since they could otherwise go on reading freed
    // data.
    StopSampleChannels(sample->buffer, -1);
    DisposeSampleBuffer(sample->buffer);
    FreeObjectUserData(&sample->header.userData, ops);
    FreeMemory(sample);
}

int RemoveSampleIfPresent(int number, const lvRefOps *ops)
{
    lvSample *old = FindSample(lvObjectId{number, nullptr});
    if (!old) return 0;
    // A refusal returns with the old sample still listed and intact.
    if (int code = CheckObjectFree(&old->header)) return code;
    RemoveSample(old, ops);
    return 0;
}

void FreeAllSamples(const lvRefOps *ops)
{
    while (sampleList) RemoveSample((lvSample *)sampleList, ops);
}

// ============================================================================
// Values
// ============================================================================

int32_t SampleValue16(const lvSampleBuffer *s, int64_t frame, int channel)
{
    int c = s->channels == 2 ? channel : 0;
    // Unsigned 8-bit is centred on 128, so 0 gives -32768, 128 gives 0 and 255 gives 32512. The
    // frame index is not checked here; callers keep it in range.
    if (s->bits == 8) return ((int32_t)s->data[frame * s->channels + c] - 128) * 256;
    const uint8_t *p = s->data + (frame * s->channels + c) * 2;
    return (int16_t)(p[0] | p[1] << 8);
}

// ============================================================================
// Mixing
// ============================================================================

int MixSampleSources(const lvMixSource *sources, int count, int64_t frames, double outPitch, int code,
                     uint8_t **out)
{
    int frameSize = GetSampleFrameSize(code);
    uint8_t *data = (uint8_t *)AllocMemory((size_t)(frames * frameSize), 0);
    if (!data) return ERR_MEM;
    struct Cursor {
        double position;
        int64_t mixed;
        double step;
    };
    // With no sources one cursor is still allocated, and the result is plain silence. The mixed
    // counts get no starting value below, so they rely on this memory being cleared.
    Cursor *cursor = (Cursor *)AllocMemory(sizeof(Cursor) * (size_t)(count ? count : 1), 1);
    if (!cursor) {
        FreeMemory(data);
        return ERR_MEM;
    }
    for (int i = 0; i < count; i++) {
        cursor[i].position = sources[i].offset;
        // The step is in source frames per output frame: pitch 22050 into 44100 gives 0.5, so each
        // source frame is used twice. Positions are truncated, not interpolated.
        cursor[i].step = sources[i].pitch / outPitch;
    }
    for (int64_t f = 0; f < frames; f++) {
        int64_t left = 0, right = 0;
        for (int i = 0; i < count; i++) {
            const lvMixSource &src = sources[i];
            Cursor &cur = cursor[i];
            // A source stays silent until output frame threshold, then adds at most length frames.
            // A length of 0 adds nothing, and a negative one never matches the count, so it sets
            // no limit.
            if (src.threshold > f || cur.mixed == src.length) continue;
            int64_t total = src.sample->frames;
            int64_t at = (int64_t)cur.position;
            if (at >= total) {
                if (!src.loop || total <= 0) continue;
                // Only the index wraps; the position keeps growing, so its fraction carries over
                // the loop point.
                at %= total;
            }
            // 24-bit working values: 8-bit samples x 65536, 16-bit x 256.
            int64_t l = (int64_t)SampleValue16(src.sample, at, 0) * 256;
            int64_t r = (int64_t)SampleValue16(src.sample, at, 1) * 256;
            if (src.scale != 1.0) {
                l = (int64_t)(l * src.scale);
                r = (int64_t)(r * src.scale);
            }
            left += l;
            right += r;
            cur.position += cur.step;
            cur.mixed++;
        }
        // Clamping waits until all sources are summed, so loud sources of opposite sign can still
        // cancel out.
        if (left > 8388607) left = 8388607;
        if (left < -8388608) left = -8388608;
        if (right > 8388607) right = 8388607;
        if (right < -8388608) right = -8388608;
        switch (code) {
        // Mono output averages the two sides: one bit of the shift halves the sum and 16 drop the
        // working scale to 8 bits. Both sides at 8388607 give 16777214 >> 17 = 127.
        case LV_SMP_S8_MONO: data[f] = (uint8_t)(int8_t)((left + right) >> 17); break;
        case LV_SMP_S8_STEREO:
            data[2 * f] = (uint8_t)(int8_t)(left >> 16);
            data[2 * f + 1] = (uint8_t)(int8_t)(right >> 16);
            break;
        case LV_SMP_S16_MONO: {
            int16_t v = (int16_t)((left + right) >> 9);
            data[2 * f] = (uint8_t)v, data[2 * f + 1] = (uint8_t)((uint16_t)v >> 8);
            break;
        }
        // Writes four bytes per frame, so a code that lands here must have a frame size of 4.
        default: {
            int16_t l = (int16_t)(left >> 8), r = (int16_t)(right >> 8);
            data[4 * f] = (uint8_t)l, data[4 * f + 1] = (uint8_t)((uint16_t)l >> 8);
            data[4 * f + 2] = (uint8_t)r, data[4 * f + 3] = (uint8_t)((uint16_t)r >> 8);
            break;
        }
        }
    }
    FreeMemory(cursor);
    *out = data;
    return 0;
}

// ============================================================================
// Frame copy and insertion
// ============================================================================

void InitFrameCopyOptions(lvFrameCopyOptions *options)
{
    options->loop = 1;
    options->offset = 0;
    options->start = 0;
    options->end = 0;
}

static void PutValue(uint8_t *at, int32_t value, int bits, int isSigned)
{
    if (bits == 16) {
        at[0] = (uint8_t)value, at[1] = (uint8_t)((uint16_t)value >> 8);
    } else if (isSigned) {
        at[0] = (uint8_t)(int8_t)(value / 256);
    } else {
        // Values widened from 8 bits are multiples of 256 and come back exactly: -32768 gives 0
        // and 32512 gives 255.
        at[0] = (uint8_t)(value / 256 + 128);
    }
}

int CopySampleFrames(const lvSampleBuffer *source, const lvFrameCopyOptions *o, int bits, int isSigned,
                     int channels, int64_t frames, uint8_t *out)
{
    int64_t end = o->end ? o->end : source->frames;
    // An end of 0 stands for the source's last frame. An empty source fails too, as start 0 is
    // then not below end 0, so range is at least 1 and the modulo below cannot divide by zero.
    if (o->offset < 0 || o->start < 0 || o->end < 0 || (o->end && o->start >= o->end) || end > source->frames ||
        o->start >= end)
        return ERR_SMPRANGE;
    int64_t range = end - o->start;
    int64_t offset = o->offset;
    int bytes = bits / 8;
    for (int64_t f = 0; f < frames; f++) {
        // The offset counts from start, not from the source's first frame. With start 100, end 150
        // and offset 60, looping wraps to 10 and reads frame 110; without looping the output is
        // silence.
        if (offset >= range && o->loop) offset %= range;
        for (int c = 0; c < channels; c++) {
            uint8_t *at = out + (f * channels + c) * bytes;
            if (offset >= range) {
                PutValue(at, 0, bits, isSigned);
                continue;
            }
            // A mono source feeds both sides; a stereo source feeds a mono target its left.
            PutValue(at, SampleValue16(source, o->start + offset, channels == 2 ? c : 0), bits, isSigned);
        }
        offset++;
    }
    return 0;
}

int InsertSampleFrames(lvSample *target, const lvSample *source, int64_t position, int64_t frames,
                       const lvFrameCopyOptions *options)
{
    lvSampleBuffer *t = target->buffer;
    // A count of zero, a negative one or one beyond the source means the source's full length.
    if (frames <= 0 || frames > source->buffer->frames) frames = source->buffer->frames;
    if (position < 0) position = 0;
    if (position > t->frames) position = t->frames;
    int frameSize = t->bytesPerFrame;
    uint8_t *data = (uint8_t *)AllocMemory((size_t)((t->frames + frames) * frameSize), 0);
    if (!data) return ERR_MEM;
    // The new frames go in first, so a bad range returns with the target untouched. The old data
    // stays in place until the swap, so a sample can be inserted into itself. No rate conversion
    // takes place: the frames will play at the target's rate.
    int code = CopySampleFrames(source->buffer, options, t->bits, 0, t->channels, frames, data + position * frameSize);
    if (code) {
        FreeMemory(data);
        return code;
    }
    memcpy(data, t->data, (size_t)(position * frameSize));
    // With 1000 old frames, position 400 and 200 new ones, old frames 400 to 999 land at 600 to
    // 1199.
    memcpy(data + (position + frames) * frameSize, t->data + position * frameSize,
           (size_t)((t->frames - position) * frameSize));
    ReplaceSampleData(t, data, t->frames + frames, t->rate);
    target->bytes = t->frames * frameSize;
    return 0;
}
