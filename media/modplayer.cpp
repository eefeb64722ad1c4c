// modplayer.cpp - the ProTracker module player: validation and unpacking, the row and
// tick sequencer with the effect set, and the mixer (two internal samples per output
// frame, no interpolation, optional two-stage low-pass filter switched by E0).
//
// Positions are 18.14 fixed point in 64 bits, so loops past 128 KiB do not overflow.
// The order list is 128 entries: the song length is capped at 128 and every jump at or
// past it wraps to the song's start. Effect EFx edits the player's own copy of the
// sample data, never the file, and only inside the sample's loop.
#include "media/lvmodule.h"
#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include <cmath>
#include <cstring>
#include <new>

namespace {

// One row per finetune, 36 notes each, with periods falling as the pitch rises. Row 0 is the
// reference that LookupPeriod searches. Rows 8 to 15 hold longer periods than row 0, so those
// finetunes sound lower. GlissandoPeriod relies on each row being in descending order.
const int16_t kPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 340,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// The positive half of the wave only; Wave reads it a second time with the sign turned for
// positions 32 to 63.
const uint8_t kSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                           255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
const uint8_t kFunkTable[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// Module header words are stored high byte first.
inline int Word(const uint8_t *p) { return p[0] << 8 | p[1]; }

// The value of a vibrato or tremolo waveform, between -256 and 255. Only the low two bits of the
// waveform choose the shape: 0 is a sine, 2 a square, and 1 and 3 both give a ramp that climbs
// from 0 to 248, drops to -256 and climbs back to -8.
int Wave(int waveform, int position)
{
    position &= 63;
    switch (waveform & 3) {
    case 0: return position < 32 ? kSine[position] : -kSine[position & 31];
    case 2: return position < 32 ? 255 : -255;
    default: return position < 32 ? position * 8 : position * 8 - 512;
    }
}

// The 18.14 distance a channel moves through its sample per internal sample. Period 428 at an
// internal rate of 96000 gives a divisor of 821760 and a step of 1427, about 0.087 of a sample
// byte.
int64_t StepFor(int period, int internalRate)
{
    // A channel that has had no note has period 0, which must not reach the division.
    // MixChannelRun accepts a step of 0 and stays on one sample.
    if (period <= 0) return 0;
    int64_t divisor = (int64_t)period * internalRate / 50;
    return divisor > 0 ? 1172874197LL / divisor : 0;
}

// The limits are the first and last entries of the finetune 0 row, so slides stop at the ends of
// the three octaves.
int ClampPeriod(int period) { return period < 113 ? 113 : period > 856 ? 856 : period; }
int ClampVolume63(int volume) { return volume < 0 ? 0 : volume > 63 ? 63 : volume; }

// Coefficients for one low-pass stage. filterA plus twice filterB is 1, so a constant input passes
// at its own level. They depend on the output rate, so a change of rate needs a new call, as
// SeekModule makes.
void SetFilter(lvModulePlayer *p, int rate)
{
    double k = std::atan(12566.370614359172 / rate);
    p->filterA = (1 - k) / (1 + k);
    p->filterB = (1 - p->filterA) / 2;
}

// Copies the sample data after the patterns into the player's working copy and points
// the sample records at it; a sample running past the file's end is cut there.
void SetupModuleSamples(lvModulePlayer *p)
{
    // Copying afresh from the untouched module undoes the bytes that InvertLoop changed, so each
    // reset starts from the original sound. numPatterns must be set by then, as it places the
    // start of the sample data.
    size_t offset = LV_MOD_HEADER + (size_t)p->numPatterns * LV_MOD_PATTERN;
    if (p->sampleDataSize) memcpy(p->sampleData, p->module + offset, p->sampleDataSize);
    size_t used = 0;
    for (int i = 1; i <= 31; i++) {
        lvModuleSample &s = p->samples[i];
        const uint8_t *h = p->module + 20 + (i - 1) * 30;
        int64_t length = (int64_t)Word(h + 22) * 2;
        int64_t loopStart = (int64_t)Word(h + 26) * 2, loopLength = (int64_t)Word(h + 28) * 2;
        // What the file still holds for this sample. A header that asks for 1200 bytes where 1000
        // are left gets 1000, and samples after it get none.
        int64_t present = used < p->sampleDataSize ? (int64_t)(p->sampleDataSize - used) : 0;
        if (length > present) length = present;
        // An empty sample has no data pointer. Its length is 0 as well, and MixChannelRun compares
        // the position with the length before it reads.
        s.data = length > 0 ? p->sampleData + used : nullptr;
        s.byteLength = length;
        used += (size_t)length;
        s.length = length << 14;
        // The loop is taken from the header as it stands, even where the data was cut.
        // MixChannelRun and InvertLoop check against the real length themselves.
        s.loopStart = loopStart << 14;
        s.loopLength = loopLength << 14;
        s.loopEnd = s.loopStart + s.loopLength;
    }
}

// Puts the player back to the song's start at the given output rate. The parsed notes, orders and
// names stay, and so do the stop-at-end and filter-switch flags. ParseModule must have run once
// before.
void ResetState(lvModulePlayer *p, int rate)
{
    memset((void *)p->channels, 0, sizeof p->channels);
    for (int c = 0; c < 4; c++) {
        lvModuleChannel &ch = p->channels[c];
        // A negative position means the channel is silent; the mixer skips it until a note or
        // retrigger sets a position. A cut counter of -1 likewise means that no cut is due.
        ch.position = -1;
        ch.cutCounter = -1;
        // 255 sends a channel wholly to the left sums and 0 wholly to the right, which lets
        // MixChannelRun take its one-sided path.
        ch.panning = (c == 1 || c == 2) ? 255 : 0;
    }
    p->rate = rate;
    p->internalRate = 2 * rate;
    p->masterVolume = 256;
    p->flags &= ~(uint32_t)(LV_MODF_ENDED | LV_MODF_SEEKING);
    p->songEnds = 0;
    SetFilter(p, rate);
    p->speed = 6;
    p->tempo = 125;
    // Tempo 125 makes 50 ticks a second. The tempo formula in RowStep agrees: 60 / (125 * 24) is
    // 1/50.
    p->tickLength = p->internalRate / 50;
    p->songPosition = 0;
    p->patternRow = 0;
    p->nextPosition = 0;
    p->nextRow = 0;
    p->tickCounter = 0;
    p->patternDelay = 0;
    p->breakFlag = 0;
    p->filterOn = 0;
    p->stopped = 0;
    // The first tick runs before the first sample, so the first row sounds at once.
    p->samplesInTick = p->tickLength;
    memset(p->filterIn, 0, sizeof p->filterIn);
    memset(p->filterOut, 0, sizeof p->filterOut);
    // A jump asked for before the reset is dropped, or it would move the restarted song.
    p->jumpPending = 0;
    SetupModuleSamples(p);
}

// Only records the end. The song goes on unless stop-at-end is set, in which case Tick stops the
// player when the next row is due.
void MarkSongEnd(lvModulePlayer *p)
{
    p->flags |= LV_MODF_ENDED;
    if (p->flags & LV_MODF_STOPATEND) p->songEnds++;
}

// The note is a period as the pattern stores it; the lookup moves it to the channel's finetune.
// The finetune must therefore be settled before this call.
void StartNote(lvModulePlayer *p, lvModuleChannel &ch, int note)
{
    ch.basePeriod = ch.period = LookupPeriod(note, ch.finetune, 0);
    ch.position = 0;
    ch.step = StepFor(ch.period, p->internalRate);
}

// Glissando: the period rounded to the nearest note of the channel's finetune.
int GlissandoPeriod(int period, int finetune)
{
    const int16_t *row = kPeriods[finetune & 15];
    // With periods falling along the row, the first entry not above the given one is the note at
    // that pitch or the next higher: 700 at finetune 0 gives 678.
    for (int i = 0; i < 36; i++)
        if (row[i] <= period) return row[i];
    // A period shorter than the whole row stays on its highest note.
    return row[35];
}

void InvertLoop(lvModulePlayer *p, lvModuleChannel &ch)
{
    if (!ch.funkSetting || !ch.sample) return;
    ch.funkCounter += kFunkTable[(ch.funkSetting >> 4) & 15];
    if (ch.funkCounter & 7) return;
    ch.funkCounter = 0;
    lvModuleSample &s = p->samples[ch.sample];
    int64_t loopStart = s.loopStart >> 14, loopLength = s.loopLength >> 14;
    // The loop length must be above zero for the remainder below, and an empty sample has nothing
    // to change.
    if (loopStart == 0 || loopLength <= 0 || !s.data) return;
    // Walks the loop one byte at a time and wraps at its end: a loop of 4 bytes visits offsets 1,
    // 2, 3, 0. As the byte is complemented, the next visit to it restores it.
    ch.funkOffset = (ch.funkOffset + 1) % loopLength;
    int64_t at = loopStart + ch.funkOffset;
    // Only bytes of this sample: a loop reaching past the data touches nothing.
    if (at < s.byteLength) ((int8_t *)s.data)[at] = (int8_t)~s.data[at];
}

// Plays the first tick of a row: reads the four notes at the next position, applies what happens
// at once, arms what TickEffects continues on the later ticks, and then settles which row follows.
// Channels are handled in order, so a later channel's jump or tempo can override an earlier one's.
void RowStep(lvModulePlayer *p)
{
    // A delayed row is held for another full row's worth of ticks without its notes being read
    // again. At speed 6 a delay of 2 makes the row last 18 ticks.
    if (p->patternDelay > 0) {
        p->patternDelay--;
        p->tickCounter = p->speed;
        return;
    }
    int position = p->nextPosition, row = p->nextRow;
    // Relaxed stores keep each value whole, but a reader on another thread may see the new
    // position with the old row for a moment.
    p->songPosition.store(position, std::memory_order_relaxed);
    p->patternRow.store(row, std::memory_order_relaxed);
    p->breakFlag = 0;
    int pattern = p->orders[position];
    // Any order entry is a valid pattern here, because CountModulePatterns takes the highest of
    // all 128 entries and demands data for that many patterns.
    const lvModuleNote *notes = p->notes + ((size_t)pattern * 64 + row) * 4;
    int delayRequest = -1;
    for (int c = 0; c < 4; c++) {
        lvModuleChannel &ch = p->channels[c];
        const lvModuleNote &n = notes[c];
        ch.effect = n.effect;
        ch.parameter = n.parameter;
        ch.x = n.x;
        ch.y = n.y;
        // Counters and slides last one row and are cleared here. Speeds, depths and the last
        // sample offset are kept, since a zero parameter reuses them.
        ch.arpeggio = 0;
        ch.volumeSlide = 0;
        ch.retrigCounter = 0;
        ch.retrigInterval = 0;
        ch.cutCounter = -1;
        // Drops the bend that arpeggio, vibrato or glissando left on the sounding period;
        // basePeriod holds the note itself.
        ch.period = ch.basePeriod;
        // With these effects a note is a target to slide to, so it must not restart the sample.
        bool porta = n.effect == 3 || n.effect == 5;
        bool delayed = n.effect == 0xE && n.x == 0xD && n.y > 0;
        if (n.instrument >= 1 && n.instrument <= 31) {
            const lvModuleSample &s = p->samples[n.instrument];
            // Naming an instrument restores its volume even on a row without a note.
            ch.volume = s.volume > 63 ? 63 : s.volume;
            if (n.period && !porta) {
                ch.sample = n.instrument;
                ch.pendingSample = 0;
                ch.finetune = s.finetune;
            } else if (n.instrument != ch.sample) {
                // Without a fresh note the new sample has to wait; MixChannelRun swaps it in when
                // the current loop wraps.
                ch.pendingSample = n.instrument;
            }
        } else if (n.period && !porta && ch.pendingSample) {
            // A note without an instrument plays the last instrument named, also one
            // named on a row without a note that is still waiting for a loop's end.
            ch.sample = ch.pendingSample;
            ch.pendingSample = 0;
            ch.finetune = p->samples[ch.sample].finetune;
        }
        if (n.period) {
            ch.vibratoPos = 0;
            ch.tremoloPos = 0;
            // Must come before StartNote, which reads the finetune for this very note. It also
            // replaces the one just taken from the sample.
            if (n.effect == 0xE && n.x == 5) ch.finetune = n.y;
            if (!porta && ch.sample) {
                StartNote(p, ch, n.period);
                if (n.effect == 9) {
                    if (n.parameter) ch.lastOffset = n.parameter;
                    // The parameter counts blocks of 256 bytes: 0x10 starts at byte 4096. An
                    // offset past the end of a sample without a loop is caught by the mixer, which
                    // silences the channel.
                    ch.position = ((int64_t)ch.lastOffset * 256) << 14;
                }
                // The note is prepared but stays silent until the retrigger counter in TickEffects
                // sets its position to 0.
                if (delayed) ch.position = -1;
            }
        }
        switch (n.effect) {
        case 0: ch.arpeggio = n.parameter; break;
        case 1:
        case 2: ch.slideSpeed = n.parameter; break;
        case 3:
            if (n.period) ch.targetPeriod = LookupPeriod(n.period, ch.finetune, 0);
            if (n.parameter) ch.portaSpeed = n.parameter;
            break;
        case 4:
            if (n.x) ch.vibratoSpeed = n.x;
            if (n.y) ch.vibratoDepth = n.y;
            break;
        case 5:
            if (n.period) ch.targetPeriod = LookupPeriod(n.period, ch.finetune, 0);
            // The upward digit wins when both are given. The slide itself is applied in
            // TickEffects, so a row of speed 6 applies it five times.
            ch.volumeSlide = n.x ? n.x : -n.y;
            break;
        case 6:
        case 0xA: ch.volumeSlide = n.x ? n.x : -n.y; break;
        case 7:
            if (n.x) ch.tremoloSpeed = n.x;
            // Doubled because TickEffects shifts tremolo by 8 and vibrato by 7. A digit of 4 then
            // peaks at 7 in both: 255 * 4 >> 7 and 255 * 8 >> 8.
            if (n.y) ch.tremoloDepth = n.y * 2;
            break;
        case 0xB: {
            int target = n.parameter;
            // The same or an earlier position ends the song; one past the order list wraps.
            if (target >= p->songLength) target = 0;
            if (target <= position) MarkSongEnd(p);
            p->breakFlag = 1;
            p->breakPosition = target;
            p->breakRow = 0;
            break;
        }
        case 0xC: ch.volume = n.parameter > 63 ? 63 : n.parameter; break;
        case 0xD: {
            // The digits are read as decimal, so the byte 0x32 means row 32. Row 64 and above
            // become row 0.
            int target = n.x * 10 + n.y;
            if (target >= 64) target = 0;
            // A position set by an earlier channel of the same row is kept, so a jump followed by
            // a break lands on the chosen row of the jump's target.
            if (!p->breakFlag) p->breakPosition = position + 1;
            p->breakFlag = 1;
            p->breakRow = target;
            break;
        }
        case 0xE:
            switch (n.x) {
            case 0:
                // An even digit switches the filter on, an odd one off.
                if (p->flags & LV_MODF_FILTERSWITCH) p->filterOn = (n.y & 1) == 0;
                break;
            // Fine slides act once, here, and not again on the later ticks.
            case 1: ch.basePeriod = ClampPeriod(ch.basePeriod - n.y); break;
            case 2: ch.basePeriod = ClampPeriod(ch.basePeriod + n.y); break;
            case 3: ch.funkSetting = (ch.funkSetting & 0xF0) | n.y; break;
            case 4: ch.vibratoWave = n.y; break;
            case 6:
                // Marks the loop's first row for this channel. Without a mark the loop goes back
                // to row 0, the value after a reset.
                if (n.y == 0) {
                    ch.loopRow = row;
                } else {
                    // The first arrival loads the count and later ones lower it; the jump is made
                    // while it is not zero. With a digit of 2 the counts are 2, 1, 0, so the
                    // section plays three times in all.
                    if (ch.loopCount == 0) ch.loopCount = n.y;
                    else ch.loopCount--;
                    if (ch.loopCount) {
                        p->breakFlag = 1;
                        p->breakPosition = position;
                        p->breakRow = ch.loopRow;
                    }
                }
                break;
            case 7: ch.tremoloWave = n.y; break;
            case 9:
                // The interval re-arms the counter each time it fires. A digit of 2 at speed 6
                // restarts the sample on ticks 2 and 4; a digit of 0 never fires.
                ch.retrigInterval = n.y;
                ch.retrigCounter = n.y;
                break;
            case 0xA: ch.volume = ClampVolume63(ch.volume + n.y); break;
            case 0xB: ch.volume = ClampVolume63(ch.volume - n.y); break;
            case 0xC:
                if (n.y == 0) ch.volume = 0;
                else ch.cutCounter = n.y;
                break;
            case 0xD:
                // Only the counter is set and the interval stays 0, so the delayed note starts
                // once. A delay as long as the row or longer never sounds, because the next row
                // clears the counter.
                if (delayed && n.period) ch.retrigCounter = n.y;
                break;
            case 0xE:
                if (delayRequest < 0) delayRequest = n.y;
                break;
            case 0xF: ch.funkSetting = (ch.funkSetting & 0x0F) | n.y << 4; break;
            default: break;
            }
            break;
        case 0xF:
            if (n.parameter == 0) {
                MarkSongEnd(p);
                p->breakFlag = 1;
                p->breakPosition = 0;
                p->breakRow = 0;
            } else if (n.parameter < 32) {
                p->speed = n.parameter;
            } else {
                p->tempo = n.parameter;
                p->tickLength = p->internalRate * 60 / (n.parameter * 24);
            }
            break;
        default: break;
        }
        // Takes up what a fine slide in the switch did to basePeriod, before the step is worked
        // out from it.
        if (ch.basePeriod) ch.period = ch.basePeriod;
        if (ch.period && ch.position >= 0) ch.step = StepFor(ch.period, p->internalRate);
        // The mixer reads outVolume. It is kept apart from volume so that tremolo can swing around
        // a level that does not itself change.
        ch.outVolume = ch.volume;
        InvertLoop(p, ch);
    }
    // The first channel that asks for a delay decides it. The value is used from the next call on,
    // after this row's own ticks.
    if (delayRequest > 0) p->patternDelay = delayRequest;
    if (p->breakFlag) {
        p->nextPosition = p->breakPosition;
        p->nextRow = p->breakRow;
    } else if (row >= 63) {
        p->nextPosition = position + 1;
        p->nextRow = 0;
    } else {
        p->nextRow = row + 1;
    }
    // Reached by running off the last pattern and also by a break on it, since both lead to
    // position + 1. A row chosen by the break is kept.
    if (p->nextPosition >= p->songLength) {
        p->nextPosition = 0;
        MarkSongEnd(p);
    }
    p->tickCounter = p->speed;
}

// Runs on each tick of a row but the first. Slides change basePeriod or volume for good, while
// arpeggio, vibrato, glissando rounding and tremolo change only what sounds on this tick.
void TickEffects(lvModulePlayer *p)
{
    for (int c = 0; c < 4; c++) {
        lvModuleChannel &ch = p->channels[c];
        int period = ch.basePeriod;
        int glissando = ch.funkSetting & 0x0F;
        switch (ch.effect) {
        case 0:
            if (ch.arpeggio && period) {
                // The counter runs down, so at speed 6 these ticks take phases 2, 1, 0, 2, 1.
                int phase = p->tickCounter % 3;
                int semis = phase == 0 ? 0 : phase == 1 ? ch.arpeggio >> 4 : ch.arpeggio & 15;
                period = LookupPeriod(ch.basePeriod, ch.finetune, semis);
            }
            break;
        case 1: period = ch.basePeriod = ClampPeriod(ch.basePeriod - ch.slideSpeed); break;
        case 2: period = ch.basePeriod = ClampPeriod(ch.basePeriod + ch.slideSpeed); break;
        case 3:
        case 5:
            if (ch.targetPeriod && ch.basePeriod) {
                // Moves towards the target from either side and stops on it exactly: from 428 to
                // 381 at speed 20 the periods are 408, 388, 381.
                if (ch.basePeriod < ch.targetPeriod) {
                    ch.basePeriod += ch.portaSpeed;
                    if (ch.basePeriod > ch.targetPeriod) ch.basePeriod = ch.targetPeriod;
                } else if (ch.basePeriod > ch.targetPeriod) {
                    ch.basePeriod -= ch.portaSpeed;
                    if (ch.basePeriod < ch.targetPeriod) ch.basePeriod = ch.targetPeriod;
                }
                // Only the sounding period is rounded. basePeriod keeps the smooth value, or slow
                // slides would never leave a note.
                period = glissando ? GlissandoPeriod(ch.basePeriod, ch.finetune) : ch.basePeriod;
            }
            break;
        case 4:
        case 6:
            if (ch.basePeriod) {
                // The product is taken before the shift. A depth of 15 on the sine peaks at 255 *
                // 15 >> 7 = 29 period units above the note.
                period = ch.basePeriod + (Wave(ch.vibratoWave, ch.vibratoPos) * ch.vibratoDepth >> 7);
                ch.vibratoPos = (ch.vibratoPos + ch.vibratoSpeed) & 63;
            }
            break;
        case 7:
            ch.outVolume = ClampVolume63(ch.volume + (Wave(ch.tremoloWave, ch.tremoloPos) * ch.tremoloDepth >> 8));
            ch.tremoloPos = (ch.tremoloPos + ch.tremoloSpeed) & 63;
            break;
        default: break;
        }
        if (ch.volumeSlide) ch.volume = ClampVolume63(ch.volume + ch.volumeSlide);
        // Tremolo has already set its own outVolume above; for other effects the slid volume
        // becomes the heard one.
        if (ch.effect != 7) ch.outVolume = ch.volume;
        if (ch.cutCounter > 0 && --ch.cutCounter == 0) {
            ch.volume = ch.outVolume = 0;
            ch.cutCounter = -1;
        }
        // Serves both repeated retriggers and delayed notes. For a delayed note the interval is 0,
        // so the counter stays at rest afterwards.
        if (ch.retrigCounter > 0 && --ch.retrigCounter == 0) {
            if (ch.sample) ch.position = 0;
            ch.retrigCounter = ch.retrigInterval;
        }
        // A period of 0 means no note yet, and clamping it would give the channel a pitch.
        if (period) {
            ch.period = ClampPeriod(period);
            ch.step = StepFor(ch.period, p->internalRate);
        }
    }
}

// One tick; false when the player stops at the song's end.
bool Tick(lvModulePlayer *p)
{
    // Zero marks a row boundary, the only point where requested jumps and the stop are looked at.
    if (p->tickCounter == 0) {
        // Exchanging takes the request and clears it in one step, so a request made right after it
        // is kept for the next row. It pairs with ModulePositionControl, which sets the flag last.
        if (int jump = p->jumpPending.exchange(0)) {
            (void)jump;
            p->nextPosition = p->jumpPosition.load();
            p->nextRow = p->jumpRow.load();
            p->patternDelay = 0;
        }
        // RowStep sets the end flag when its row begins; by this point that row's ticks have been
        // played.
        if ((p->flags & LV_MODF_ENDED) && (p->flags & LV_MODF_STOPATEND)) {
            p->stopped = 1;
            return false;
        }
        RowStep(p);
    } else {
        TickEffects(p);
    }
    // RowStep loads the speed and this takes one off at once, so speed 6 gives one row tick and
    // then effect ticks with the counter at 5 down to 1.
    p->tickCounter--;
    return true;
}

// Adds a channel's next n internal samples to the sums. No tick falls inside the run, so
// the channel's volume, panning and step hold; only a loop's end or the sample's end
// changes anything, and between those the run is a plain stepping read.
void MixChannelRun(lvModulePlayer *p, lvModuleChannel &ch, int32_t *sumL, int32_t *sumR, int n)
{
    int64_t pos = ch.position;
    int i = 0;
    while (i < n) {
        if (pos < 0 || !ch.sample) break;
        const lvModuleSample *s = &p->samples[ch.sample];
        int64_t limit;
        // A loop length of one word or less means that the sample has no loop.
        if (s->loopLength > (2 << 14)) {
            if (pos >= s->loopEnd) {
                // Subtracting the length, rather than going back to the loop's start, keeps the
                // fraction and so the pitch across the wrap.
                pos -= s->loopLength;
                if (ch.pendingSample) {
                    ch.sample = ch.pendingSample;
                    ch.pendingSample = 0;
                    // The position carries over into the new sample, so the checks below must use
                    // the new record.
                    s = &p->samples[ch.sample];
                    ch.finetune = s->finetune;
                }
            }
            // One loop length is taken off per wrap. A position still outside the loop or the
            // data, for instance after a large sample offset, ends the note.
            if (pos < 0 || pos >= s->length || pos >= s->loopEnd) {
                pos = -1;
                break;
            }
            // The nearer of loop end and data end, so a loop that reaches past cut data never
            // reads beyond it.
            limit = s->length < s->loopEnd ? s->length : s->loopEnd;
        } else {
            if (pos >= s->length) {
                pos = -1;
                break;
            }
            limit = s->length;
        }
        // Samples read before the position reaches the limit, this one included.
        int64_t step = ch.step;
        int k = n - i;
        if (step > 0) {
            // With limit 163840, position 160000 and step 1427 this is 3839 / 1427 + 1 = 3: the
            // reads at 160000, 161427 and 162854 are inside and the next would be past. A step of
            // 0 skips the division and reads one sample throughout.
            int64_t fits = (limit - 1 - pos) / step + 1;
            if (fits < k) k = (int)fits;
        }
        const int8_t *data = s->data;
        // At most 63 * 255 = 16065, so a sample byte times this, summed over four channels, stays
        // far within 32 bits.
        int32_t volL = ch.outVolume * ch.panning, volR = ch.outVolume * (255 - ch.panning);
        // A channel panned hard to one side (every channel of a module is) adds nothing
        // to the other: that side's sums are left alone.
        int32_t *oneSide = volR == 0 ? sumL + i : volL == 0 ? sumR + i : nullptr;
        if (oneSide) {
            // At volume 0 both sides are zero and this adds nothing, but the run is still stepped
            // through so that the position stays in time.
            int32_t vol = volR == 0 ? volL : volR;
            for (int j = 0; j < k; j++) {
                oneSide[j] += data[pos >> 14] * vol;
                pos += step;
            }
        } else {
            for (int j = 0; j < k; j++) {
                int32_t v = data[pos >> 14];
                sumL[i + j] += v * volL;
                sumR[i + j] += v * volR;
                pos += step;
            }
        }
        i += k;
    }
    ch.position = pos;
}

// Up to n internal samples of both sides into l and r; fewer when the player stopped.
int InternalSamples(lvModulePlayer *p, int32_t *l, int32_t *r, int n)
{
    int done = 0;
    while (done < n) {
        if (p->samplesInTick >= p->tickLength) {
            // Subtracted and not zeroed, so any surplus counts towards the next tick. The tick may
            // then change the tick length, which is why the run is measured after it.
            p->samplesInTick -= p->tickLength;
            if (!Tick(p)) break;
        }
        // The samples up to the next tick: the first always, then while the count stays
        // below the tick's length.
        int64_t untilTick = p->tickLength - p->samplesInTick;
        int run = untilTick > n - done ? n - done : untilTick < 1 ? 1 : (int)untilTick;
        p->samplesInTick += run;
        int32_t *runL = l + done, *runR = r + done;
        memset(runL, 0, sizeof(int32_t) * (size_t)run);
        memset(runR, 0, sizeof(int32_t) * (size_t)run);
        for (int c = 0; c < 4; c++) MixChannelRun(p, p->channels[c], runL, runR, run);
        for (int i = 0; i < run; i++) {
            // Brings the sums to 16-bit scale: one channel at its loudest gives -128 * 16065 >> 7
            // = -16065, so the two channels of a side fit without clipping.
            int32_t vl = runL[i] >> 7, vr = runR[i] >> 7;
            if (p->filterOn) {
                int32_t *sides[2] = {&vl, &vr};
                for (int side = 0; side < 2; side++) {
                    double x = *sides[side];
                    // The second stage takes the first one's output, each with its own history per
                    // side. The history is kept as doubles and lives on between blocks.
                    for (int stage = 0; stage < 2; stage++) {
                        double y = p->filterB * (x + p->filterIn[stage][side]) + p->filterA * p->filterOut[stage][side];
                        p->filterIn[stage][side] = x;
                        p->filterOut[stage][side] = y;
                        x = y;
                    }
                    *sides[side] = (int32_t)x;
                }
            }
            runL[i] = vl > 32767 ? 32767 : vl < -32768 ? -32768 : vl;
            runR[i] = vr > 32767 ? 32767 : vr < -32768 ? -32768 : vr;
        }
        done += run;
    }
    return done;
}

// Fills names, orders, sample settings and notes from a valid module. The notes array must already
// have room for 256 notes per pattern. Sample lengths and data pointers are left to
// SetupModuleSamples.
bool ParseModule(lvModulePlayer *p, const uint8_t *data, size_t size)
{
    int patterns = CountModulePatterns(data, size);
    if (!patterns) return false;
    memcpy(p->songName, data, 20);
    p->songName[20] = 0;
    p->numPatterns = patterns;
    int length = data[950];
    // The order list has 128 entries: longer songs would read past it.
    if (length > 128) length = 128;
    if (length < 1) length = 1;
    p->songLength = length;
    // The whole list is kept, whatever the song's length.
    memcpy(p->orders, data + 952, 128);
    for (int i = 1; i <= 31; i++) {
        const uint8_t *h = data + 20 + (i - 1) * 30;
        memcpy(p->samples[i].name, h, 22);
        p->samples[i].name[22] = 0;
        p->samples[i].finetune = h[24] & 15;
        p->samples[i].volume = h[25] > 64 ? 64 : h[25];
    }
    for (int pat = 0; pat < patterns; pat++) {
        for (int i = 0; i < 256; i++) {
            const uint8_t *b = data + LV_MOD_HEADER + (size_t)pat * LV_MOD_PATTERN + i * 4;
            // The bytes 11 AC 2C 20 in hex unpack to period 0x1AC = 428, instrument 0x12 = 18 with
            // its high digit from the first byte and its low one from the third, effect C and
            // parameter 0x20.
            lvModuleNote &n = p->notes[(size_t)pat * 256 + i];
            n.period = (uint16_t)((b[0] & 0x0F) << 8 | b[1]);
            n.instrument = (uint8_t)((b[0] & 0xF0) | (b[2] >> 4));
            n.effect = b[2] & 0x0F;
            n.parameter = b[3];
            n.x = b[3] >> 4;
            n.y = b[3] & 0x0F;
        }
    }
    return true;
}

} // namespace

// Finds the note in the finetune 0 row and returns its period some semitones on in the given
// finetune's row. 428 is entry 12, so 12 semitones up at finetune 1 is entry 24, 213. Results past
// either end stay on the last note there.
int LookupPeriod(int period, int finetune, int semitones)
{
    int index = 36;
    for (int i = 0; i < 36; i++) {
        if (kPeriods[0][i] == period) {
            index = i;
            break;
        }
    }
    // A period that is not a table note, such as one in mid-slide, comes back unchanged, with
    // neither finetune nor semitones applied.
    if (index == 36) return period;
    index += semitones;
    if (index > 35) index = 35;
    if (index < 0) index = 0;
    return kPeriods[finetune & 15][index];
}

// The check that a module can be played: returns 0 for missing data, another signature or patterns
// cut short. Missing sample data does not count against it.
int CountModulePatterns(const uint8_t *data, size_t size)
{
    if (!data || size < LV_MOD_HEADER || memcmp(data + 1080, "M.K.", 4) != 0) return 0;
    int highest = 0;
    // All 128 entries count, also those past the song's length, so that no entry can name a
    // pattern outside the data.
    for (int i = 0; i < 128; i++)
        if (data[952 + i] > highest) highest = data[952 + i];
    int patterns = highest + 1;
    if (size < LV_MOD_HEADER + (size_t)patterns * LV_MOD_PATTERN) return 0;
    return patterns;
}

// Builds a player that owns copies of everything, so the caller's data is no longer needed
// afterwards. On an error out is left untouched.
int NewModulePlayer(const uint8_t *data, size_t size, int rate, uint32_t flags, lvModulePlayer **out)
{
    int patterns = CountModulePatterns(data, size);
    if (!patterns || rate <= 0) return ERR_WRONGUSAGE;
    size_t notesBytes = (size_t)patterns * 256 * sizeof(lvModuleNote);
    // Cannot wrap below zero, because the check above has proved that header and patterns fit in
    // size.
    size_t sampleBytes = size - LV_MOD_HEADER - (size_t)patterns * LV_MOD_PATTERN;
    // The player and its notes share one block, with the notes straight after the structure.
    void *block = AllocMemory(sizeof(lvModulePlayer) + notesBytes, 1);
    uint8_t *module = (uint8_t *)AllocMemory(size, 0);
    // Asks for at least one byte, so that a null result means only a failed allocation, not a
    // module without samples.
    int8_t *samples = (int8_t *)AllocMemory(sampleBytes ? sampleBytes : 1, 0);
    if (!block || !module || !samples) {
        FreeMemory(block);
        FreeMemory(module);
        FreeMemory(samples);
        return ERR_MEM;
    }
    lvModulePlayer *p = new (block) lvModulePlayer();
    p->notes = (lvModuleNote *)((uint8_t *)block + sizeof(lvModulePlayer));
    memcpy(module, data, size);
    p->module = module;
    p->moduleSize = size;
    p->sampleData = samples;
    p->sampleDataSize = sampleBytes;
    ParseModule(p, module, size);
    // Stop-at-end is the only flag taken from the caller; the filter effect is always enabled.
    p->flags = (flags & LV_MODF_STOPATEND) | LV_MODF_FILTERSWITCH;
    ResetState(p, rate);
    *out = p;
    return 0;
}

void FreeModulePlayer(lvModulePlayer *player)
{
    if (!player) return;
    FreeMemory((void *)player->module);
    FreeMemory(player->sampleData);
    // The player was constructed in place in a raw block, so its destructor is called by hand
    // before the block goes. The notes lie in that block and need no call of their own.
    player->~lvModulePlayer();
    FreeMemory(player);
}

void ResetModulePlayer(lvModulePlayer *player, int rate) { ResetState(player, rate); }

// Makes up to the given number of frames and returns how many; fewer means that the song stopped.
// The stride is in bytes and applies to each side. A null side is not written, so with both null
// the song just runs on, as seeking and measuring need. Mono writes to left only.
int64_t MixModule(lvModulePlayer *p, void *left, void *right, int stride, int64_t frames, int bits, int channels)
{
    uint8_t *l = (uint8_t *)left, *r = (uint8_t *)right;
    // Two internal samples make a frame; they are mixed a block at a time so that each
    // channel's loop over its samples runs without the others between.
    const int kBlock = 512;
    int32_t bufL[2 * kBlock], bufR[2 * kBlock];
    int64_t done = 0;
    while (done < frames && !p->stopped) {
        int want = frames - done < kBlock ? (int)(frames - done) : kBlock;
        int got = InternalSamples(p, bufL, bufR, 2 * want);
        // A frame whose second sample the song's end cut short still sounds its first;
        // one with neither is not made.
        int made = (got + 1) / 2;
        if (got & 1) bufL[got] = bufR[got] = 0;
        for (int f = 0; f < made; f++) {
            int32_t sl = bufL[2 * f] + bufL[2 * f + 1], sr = bufR[2 * f] + bufR[2 * f + 1];
            if (channels == 1) sl += sr;
            if (bits == 16) {
                // The sum of two samples times 256, shifted by 9, is their average at full master
                // volume: 1000 and 3000 give 2000.
                int32_t vl = (sl * p->masterVolume) >> 9, vr = (sr * p->masterVolume) >> 9;
                // Mono has both sides added in, so it is halved once more.
                if (channels == 1) vl >>= 1;
                vl = vl > 32767 ? 32767 : vl < -32768 ? -32768 : vl;
                vr = vr > 32767 ? 32767 : vr < -32768 ? -32768 : vr;
                if (l) {
                    int16_t v = (int16_t)vl;
                    memcpy(l, &v, 2);
                    l += stride;
                }
                if (r && channels == 2) {
                    int16_t v = (int16_t)vr;
                    memcpy(r, &v, 2);
                    r += stride;
                }
            } else {
                // Eight places more than for 16 bits, which leaves signed 8-bit values.
                int32_t vl = (sl * p->masterVolume) >> 17, vr = (sr * p->masterVolume) >> 17;
                if (channels == 1) vl >>= 1;
                vl = vl > 127 ? 127 : vl < -128 ? -128 : vl;
                vr = vr > 127 ? 127 : vr < -128 ? -128 : vr;
                if (l) {
                    *l = (uint8_t)(int8_t)vl;
                    l += stride;
                }
                if (r && channels == 2) {
                    *r = (uint8_t)(int8_t)vr;
                    r += stride;
                }
            }
        }
        done += made;
        if (got < 2 * want) break;
    }
    return done;
}

// A position depends on all rows before it, so the song is replayed silently from the start at a
// tenth of the rate. The result is therefore exact to ten frames: frame 48005 runs 4800 short
// frames.
void SeekModule(lvModulePlayer *p, int64_t frame)
{
    if (frame <= 0) {
        ResetState(p, LV_MOD_RATE);
        return;
    }
    uint32_t stopFlag = p->flags & LV_MODF_STOPATEND;
    ResetState(p, LV_MOD_RATE / 10);
    p->flags |= LV_MODF_SEEKING;
    MixModule(p, nullptr, nullptr, 0, frame / 10, 16, 2);
    p->flags &= ~(uint32_t)LV_MODF_SEEKING;
    p->flags |= stopFlag;
    // The place within the tick was counted in slow samples; ten normal ones pass in the same
    // time.
    p->samplesInTick *= 10;
    p->rate = LV_MOD_RATE;
    p->internalRate = 2 * LV_MOD_RATE;
    // The replay may have changed the tempo, so the tick length is worked out from the current one
    // at the normal rate.
    p->tickLength = p->internalRate * 60 / (p->tempo * 24);
    SetFilter(p, LV_MOD_RATE);
    for (int c = 0; c < 4; c++) {
        lvModuleChannel &ch = p->channels[c];
        // Sample positions do not depend on the rate and stay, but steps do; left alone they would
        // play ten times too fast.
        ch.step = StepFor(ch.period, p->internalRate);
    }
}

// Only leaves a request, which Tick takes up at the next row. The flag is stored after the
// position and row, so whoever sees it also sees them.
int ModulePositionControl(lvModulePlayer *player, int position)
{
    if (position < 0 || position >= player->songLength) return ERR_WRONGUSAGE;
    player->jumpPosition.store(position);
    player->jumpRow.store(0);
    player->jumpPending.store(1);
    return 0;
}

// Finds a song's length by playing it silently at a tenth of the rate, so the result is a multiple
// of ten frames. Returns 0 with settled at 1 when no player could be made; settled is 0 when the
// limit cut the count short.
int64_t MeasureModuleFrames(const uint8_t *data, size_t size, int *settled)
{
    if (settled) *settled = 1;
    lvModulePlayer *p = nullptr;
    if (NewModulePlayer(data, size, LV_MOD_RATE / 10, LV_MODF_STOPATEND, &p)) return 0;
    // A pattern loop that never settles would run for ever: an hour of song is the most.
    const int64_t limit = LV_MOD_MAXFRAMES / 10;
    int64_t total = 0;
    bool ended = false;
    while (total < limit && !ended) {
        int64_t want = limit - total < 4800 ? limit - total : 4800;
        int64_t got = MixModule(p, nullptr, nullptr, 0, want, 16, 2);
        total += got;
        // A short block is the sign that the player stopped.
        ended = got < want;
    }
    // A song that ends on the hour's last frame has settled all the same.
    if (!ended) ended = MixModule(p, nullptr, nullptr, 0, 1, 16, 2) == 0;
    if (settled) *settled = ended ? 1 : 0;
    FreeModulePlayer(p);
    return total * 10;
}
