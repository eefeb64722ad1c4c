// lvlayervideo.h - VIDEO layers: a layer that shows a video's current frame as an image
// of its own. The video library sits above the layers, so the layers reach videos only
// through the table of services it installs when it opens (empty slots answer
// ERR_UNIMPLCMD); the video library in turn hands each new frame to RebuildLayer.
//
// Depends on: layers/lvlayer.h. Limits: script thread only.
#pragma once
#include "layers/lvlayer.h"

struct lvLayerVideoServices {
    // PlayLayer, StopLayer, PauseLayer, ResumeLayer, SeekLayer (ms), SetLayerVolume (0..64)
    // on the video a VIDEO layer shows.
    int (*Play)(lvState *L, lvLayer *layer);
    int (*Stop)(lvState *L, lvLayer *layer);
    int (*Pause)(lvState *L, lvLayer *layer);
    int (*Resume)(lvState *L, lvLayer *layer);
    int (*Seek)(lvState *L, lvLayer *layer, int ms);
    int (*SetVolume)(lvState *L, lvLayer *layer, int volume);
    // InsertLayer of type VIDEO: the video's first frame as a new layer at position.
    int (*Insert)(lvState *L, lvObjectId id, int x, int y, int position, int hidden, lvLayer **out);
    // GetAttribute on a VIDEO layer for the video's attributes (frames, duration,
    // position, format, seekable, playing, paused); pushes one value: 1, or an error.
    int (*Attribute)(lvState *L, lvLayer *layer, int attribute);
    // DisableLayers: every video playing into a layer stops.
    void (*StopAll)(lvState *L);
};

// null empties the table.
void SetLayerVideoServices(const lvLayerVideoServices *services);
const lvLayerVideoServices *GetLayerVideoServices(void);

// A VIDEO layer of the frame (taken; freed on failure) on the BGPic at x, y (its anchor
// point), drawn with the draw and style tags (null: plain), position as NewLayerRecord's,
// hidden or shown at once.
int AddVideoLayer(lvState *L, lvBGPic *bgpic, lvObjectId id, int x, int y, lvBitMapHandle *frame,
                  const lvDrawTags *tags, const lvStyleTags *style, int position, int hidden, lvLayer **out);
// The VIDEO layer that shows the video: the preferred one while it still does, else the
// first found (BGPics in list order, bottom to top); null when none.
lvLayer *FindVideoLayer(lvObjectId id, lvLayer *preferred, lvBGPic **bgpic);
// A new frame of the layer's video (taken, also on failure): the layer shows it in every
// stage, and the display that shows the layer's BGPic draws it. 0 or an error code.
int RebuildLayer(lvState *L, lvLayer *layer, lvBitMapHandle *frame);
