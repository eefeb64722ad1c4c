// layer_monitor.cpp - the resource monitor's text as the one layer of its display while
// the layer engine is there: each update replaces that layer, and the layer counts the
// monitor shows leave it out.
//
// Depends on: layers/lvlayer.h, text/lvmonitor.h, text/lvtextout.h.
// Limits: script thread only.
#include "base/lverrors.h"
#include "images/lvoffscreen.h"
#include "layers/layer_commands.h"
#include "layers/lvlayer.h"
#include "runtime/objects.h"
#include "text/lvmonitor.h"
#include "text/lvtextout.h"

namespace {

// The monitor's BGPic and its layer, to leave out of the counts (checked before use).
const lvBGPic *monitorBGPic;
const lvLayer *monitorLayer;

bool MonitorLayerAlive(void)
{
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        if (b == monitorBGPic) return monitorLayer && FirstLayer(b) == monitorLayer;
    return false;
}

// The monitor display is current: its text replaces its layer 1, keeping what it was laid
// out from as any TEXTOUT layer does (GetLayerStyle reads the counts it shows).
int ShowTextLayer(lvState *L, const lvTextOptions *options, const lvFont *font, const lvTextImage *image, int x, int y)
{
    lvBGPic *b = CurrentLayerBGPic();
    if (!b) return ERR_NOLAYERS;
    lvLayerArea area;
    if (lvLayer *old = FirstLayer(b)) {
        area.AddLayer(old);
        FreeLayerRecord(L, b, old, 1);
    }
    monitorBGPic = b, monitorLayer = nullptr;
    int code = 0;
    if (image->width > 0 && image->height > 0) {
        lvTextLayerTail *settings = MakeTextLayerSettings(options, image, font);
        lvLayer *l = nullptr;
        code = settings ? NewTextLayer(L, b, LAYER_TEXTOUT, image, settings, x, y, 1,
                                       NEWLAYER_CALLERREFRESHES | NEWLAYER_NOREFRESH, &l)
                        : ERR_MEM;
        if (l) area.AddLayer(l), monitorLayer = l;
    }
    area.Refresh(L, b);
    return code;
}

void CountExtras(lvState *, lvResourceExtras *extras)
{
    lvBGPic *b = CurrentLayerBGPic();
    extras->layersOnScreen = b && b != monitorBGPic ? CountLayers(b) : 0;
    int total = CountAllLayers();
    extras->layersTotal = MonitorLayerAlive() ? total - 1 : total;
}

}  // namespace

void InstallLayerMonitor(int on)
{
    static const lvMonitorLayerHooks hooks = {ShowTextLayer, CountExtras};
    monitorBGPic = nullptr, monitorLayer = nullptr;
    SetMonitorLayerHooks(on ? &hooks : nullptr);
}
