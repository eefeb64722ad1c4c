// layer_commands.h - what the command files of the "layers" library share: reading layer
// and group arguments, the first checks of a command, the area a change dirties, and
// placing a layer at a new anchor point. The command files are lib_layers.cpp (table,
// switching, order, names, queries), layer_groups.cpp, layer_moves.cpp,
// layer_style_commands.cpp (over the style parser of layer_style.cpp), layer_merge.cpp
// and layer_picture.cpp.
//
// Depends on: layers/lvlayer.h.
// Limits: script thread only.
#pragma once
#include <vector>

#include "layers/lvlayer.h"

// x or y that keeps the layer's coordinate.
enum : int { LAYER_KEEPPOSITION = 100000 };

// The kinds of layers the style keys treat alike: a picture object's image (or a part of
// one), a shape, laid-out text.
inline bool IsImageKind(int type)
{
    return type == LAYER_BRUSH || type == LAYER_BRUSHPART || type == LAYER_BGPICPART || type == LAYER_VIDEO;
}
inline bool IsShapeKind(int type)
{
    return type == LAYER_BOX || type == LAYER_CIRCLE || type == LAYER_ELLIPSE || type == LAYER_LINE ||
           type == LAYER_POLYGON || type == LAYER_ARC;
}
inline bool IsTextKind(int type) { return type == LAYER_TEXTOUT || type == LAYER_PRINT; }

// The path, styles and engine a VECTORPATH layer keeps to be drawn again (null for other
// kinds, or when it keeps none).
struct lvPathLayerSource *PathSourceOf(const lvLayer *layer);

// The layer an argument names: a number as it is (range tested by the caller), or a name.
int ReadLayerArgument(lvState *L, int index, const lvBGPic *bgpic, int *n);
// The layers an argument names: a number, a layer name or a group name (its members
// bottom to top).
int ReadLayerOrGroup(lvState *L, int index, const lvBGPic *bgpic, std::vector<lvLayer *> *out);
// The checks every layer command makes first, and the BGPic it works on.
int BeginLayerCommand(lvBGPic **bgpic);
// A switch argument: the script's True and False are the numbers 1 and 0, so a number
// counts by its value (0 is off); nil or none gives `absent`.
int SwitchArg(lvState *L, int index, int absent);

// The union of the rectangles a change touched, redrawn at once.
struct lvLayerArea {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool empty = true;
    void Add(int x, int y, int width, int height);
    void AddLayer(const lvLayer *layer);
    void Refresh(lvState *L, lvBGPic *bgpic) const;
};

// A new anchor point for every stage.
void PlaceLayer(lvLayer *layer, int x, int y);

// The style parser: the table at index t applied to one layer; the areas it touched are
// added to area, the kinds of detached objects to free afterwards to *detached.
int ApplyLayerStyle(lvState *L, lvBGPic *bgpic, lvLayer *layer, int t, lvLayerArea *area, int *detached);
// Recomputes the matrix from the layer's draw tags and makes its transformed stages.
int RebuildLayerStages(lvState *L, lvBGPic *bgpic, lvLayer *layer);
// Shows a frame of an ANIM or TEXTOUT layer (0 next, -1 last, else 1-based). A TEXTOUT
// layer is laid out again: *layer becomes the record that replaced it.
int SetLayerFrame(lvState *L, lvBGPic *bgpic, lvLayer **layer, int frame);

// Makes a MERGED layer's images again from its members.
// A member replaced by a new record (its source drawn again) stays a member as that record.
void RetargetMergeMember(const lvBGPic *bgpic, const lvLayer *from, lvLayer *to);
int RemergeLayer(lvState *L, lvBGPic *bgpic, lvLayer *layer, lvLayerArea *area);
// A merged layer's members composed again from their stage-2 records (the display's
// pixels): the images and their rectangle there. 0, an error, or MERGEDSTAGE_PICTURE when
// the layer is not a merged one.
enum : int { MERGEDSTAGE_PICTURE = -1 };
int ComposeMergedLayerStage(lvState *L, const lvLayer *layer, lvLayerImages *images, int *x, int *y, int *width,
                            int *height);
// Makes what the layer shows a private detached brush and turns the layer into a BRUSH
// layer showing it (brush layers: a copy unless the brush is private already); an anim
// layer keeps its anim privately and a BGPic part a private copy of its BGPic.
int BakeLayerImage(lvState *L, lvBGPic *bgpic, lvLayer *layer, struct lvBrush **out);
// As BakeLayerImage, but a BGPic part too becomes a BRUSH layer of a private brush of the
// part's own planes (what drawing into the layer and changing its pens need).
int BakeLayerToBrush(lvState *L, lvBGPic *bgpic, lvLayer *layer, struct lvBrush **out);
// An ANIM layer's anim made private to it (a detached copy unless it is one already).
int BakeAnimLayer(lvState *L, lvLayer *layer, struct lvAnim **out);

// TEXTOUT and PRINT layers keep the settings they were laid out with (layer_text.cpp).
struct lvTextLayerTail;
struct lvTextOptions;
struct lvTextImage;
// Text images in pens take a copy of the 256 pens they index (nothing without pens, or
// with no pens to copy). 0, or ERR_MEM with the images freed and cleared.
int TextLayerPens(const uint32_t *pens, lvLayerImages *images);
// A TEXTOUT or PRINT layer of the laid-out image (coverage and colour when it has one
// colour) keeping the settings it was laid out with (taken, also on failure; null: none);
// NewLayerRecord's position, flags and style tags (null: none).
int NewTextLayer(lvState *L, lvBGPic *bgpic, int type, const lvTextImage *image, lvTextLayerTail *settings, int x,
                 int y, int position, int flags, lvLayer **out, const lvStyleTags *style = nullptr);
// The settings of a layout that made the image in the font (null: the selected one);
// null when memory runs out.
lvTextLayerTail *MakeTextLayerSettings(const lvTextOptions *options, const lvTextImage *image,
                                       const struct lvFont *font = nullptr);
// A TEXTOUT or PRINT layer's text laid out again under turn (the layer's own transform)
// and the display's factors fx, fy: in the font at the scaled size where the factors are
// equal and give it a whole size, else scaled, and a scale with a turn recognised as such
// is laid out at the scale and only turned as a picture. Gives the image and the point of
// stage 0's picture (before the transform) the image's layout origin stands for. 0, or
// TEXTSTAGE_PICTURE when the layer has no settings or its font cannot lay the text out
// again: the stage is then its picture transformed.
enum : int { TEXTSTAGE_PICTURE = -1 };
// With window (x0, y0, x1, y1 in the laid-out text's coordinates, see lvTextOptions) only
// that part is made, where the text is laid out without a transform of a picture (else
// TEXTSTAGE_PICTURE); the image then says the whole one's size.
int LayoutTextLayerStage(lvState *L, const lvLayer *layer, const struct lvMatrix2D &turn, double fx, double fy,
                         lvTextImage *image, double *originX, double *originY, const int *window = nullptr);
// Whether a TEXTOUT or PRINT picture of that size passes the bound past which its layer
// keeps only the part that shows.
bool TextLayerPassesBound(int64_t width, int64_t height);
// The laid-out image as the images and colour of a stage record of a layer of the type,
// as pens where pens is set and the layout made them (0 or an allocation error).
int FillTextStageImages(const lvTextImage *image, int type, int pens, lvLayerGraphics *g);
// The TEXTOUT or PRINT settings of a layer (null for others, text objects included).
const lvTextLayerTail *TextLayerSettings(const lvLayer *layer);
// GetAttribute on a TEXTOUT or PRINT layer: ATTRTEXT, the frame count and current frame
// of a TEXTOUT layer, and the font attributes of the layer's font. 1 (the value pushed)
// or an error.
int PushTextLayerAttribute(lvState *L, const lvLayer *layer, int attribute);
// A text object layer's record keeps the object's layout settings and transform, so that
// its stages lay the text out again (nothing kept when memory runs out); shown, when not
// null, the draw tags' transform that made shownImage, the layer's image, from the
// object's, which the stages give the text laid out again too.
void KeepTextObjectSettings(lvLayerGraphics *graphics, const struct lvTextObject *object,
                            const struct lvTextImage *shownImage, const double *shown, int smooth);
void FreeTextLayerSettings(lvTextLayerTail *settings);
void RecolourTextLayerSettings(lvLayer *layer, uint32_t colour);
// The text keys of the table at t read into a new copy of the layer's settings for a
// layer of the type (a TEXTOUT or PRINT layer's own, else those a TextOut or Print would
// start from now; the caller frees the copy); whether the colour and whether anything else
// changed.
int ReadTextLayerKeys(lvState *L, int t, const lvLayer *layer, int type, lvTextLayerTail **out, bool *colourChanged,
                      bool *changed);
// Lays the text out again with the settings as a replacement (of the type) of the layer
// (freed); the replacement's top-left moved by dx, dy with the new image's extensions.
int RelayoutTextLayer(lvState *L, lvBGPic *bgpic, lvLayer *layer, int type, const lvTextLayerTail *settings, int *dx,
                      int *dy, lvLayer **out);
void PushTextLayerKeys(lvState *L, const lvLayer *layer);

// The next shape layer drawn replaces the target at its list position (the target is
// freed); TakeLayerReplacement answers the new layer, or null when none was made.
void SetLayerReplaceTarget(lvLayer *target);
lvLayer *TakeLayerReplacement(void);

// Commands of the other files (lib_layers.cpp holds the table).
int CmdGroupLayer(lvState *L);
int CmdUngroupLayer(lvState *L);
int CmdGetLayerGroups(lvState *L);
int CmdGetLayerGroupMembers(lvState *L);
int CmdLayerGroupExists(lvState *L);
int CmdAddMove(lvState *L);
int CmdClearMove(lvState *L);
int CmdDoMove(lvState *L);
int CmdSetLayerStyle(lvState *L);
int CmdGetLayerStyle(lvState *L);
int CmdTransformLayer(lvState *L);
int CmdSetLayerAnchor(lvState *L);
int CmdSetLayerFilter(lvState *L);
int CmdSetLayerTransparency(lvState *L);
int CmdSetLayerTint(lvState *L);
int CmdScaleLayer(lvState *L);
int CmdRotateLayer(lvState *L);
int CmdNextFrame(lvState *L);
int CmdRefreshLayer(lvState *L);
int CmdRenderLayer(lvState *L);
int CmdMergeLayers(lvState *L);
int CmdSetLayerShadow(lvState *L);
int CmdSetLayerBorder(lvState *L);
int CmdSetLayerPalette(lvState *L);
int CmdSetLayerPen(lvState *L);
int CmdGetLayerPen(lvState *L);
int CmdSetLayerTransparentPen(lvState *L);
int CmdSetLayerDepth(lvState *L);

// A layer's picture for conversions and palette operations, and the raster floor's
// services (layer names, counts, collision sides); installed with the library.
void InstallLayerPictureSource(int on);
void InstallLayerRasterServices(int on);
// The resource monitor's text as its display's layer.
void InstallLayerMonitor(int on);

// Move lists (object type 51): registered when the library opens, freed when it closes.
int OpenMoveLists(void);
void FreeMoveLists(void);
