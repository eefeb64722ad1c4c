// lib_video.h - the "video" library (lib_video.cpp): its open step, its constants, the
// "videos" close step, stopping every video or only its sound when sound output stops or
// closes, and the preloader of linked videos.
#pragma once
#include "runtime/objects.h"

struct lvState;
struct lvConstantEntry;
struct lvLinkedObject;

int OpenVideoLibrary(lvState *L);
const lvConstantEntry *GetVideoConstants(void);
void CloseVideoStep(lvState *L, int full);
// Every video stops (start-up's media stop before the sound's).
void StopMediaVideos(lvState *L);
// CloseAudio: the sound of every video goes, and each goes on without it on its own clock
// (one that cannot, an ended one or one whose stream cannot seek, stops).
void SilenceMediaVideos(lvState *L);
// Every video SilenceMediaVideos left playing or paused without its sound has it again,
// from where it is (one whose sound cannot start again stops).
void RestoreMediaVideosSound(lvState *L);
int PreloadLinkedVideo(void *user, lvLinkedObject *object, const char *fileName, int *keepsContainer);
// StopChannel and SetChannelVolume on a video's channel: false when no video has the id.
bool StopVideoOnChannel(lvState *L, lvObjectId id);
void SetVideoChannelVolume(lvObjectId id, int volume);
struct lvVideo;
// GetAttribute's answer for the video: pushes one value (1) or an error code.
int PushVideoAttribute(lvState *L, lvVideo *v, int attribute);
// The event poll a dump asks after each packet.
int DumpPoll(lvState *L);
