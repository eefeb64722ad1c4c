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
// CloseAudio: the sound of every video leaves its channel, and each goes on where it is,
// its sound played into nothing (DropVideoPlayerSound).
void SilenceMediaVideos(lvState *L);
// Every video SilenceMediaVideos left playing, paused or ended without its channel has one
// again, its sound heard from where it is.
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
