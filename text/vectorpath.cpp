// vectorpath.cpp - the path records, their command buffers, the path styles and
// the choice of the vector engine that measures, translates and draws them.
//
// Depends on: text/lvvectorpath.h, runtime/plugin.h (engines of plug-ins).
// Limits: script thread only.
#include "text/lvvectorpath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>
#include <vector>

#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "runtime/errors.h"
#include "runtime/plugin.h"
#include "text/lvtextlib.h"
#include "runtime/objectuse.h"

namespace {

// Singly linked through each header's next field. The list owns its records: RemovePath and
// FreeAllPaths take one off before freeing it.
lvObjectHeader *pathList;  // creation order
// The style in force now. StartPath gives each new path a copy of it with the draw style of that
// moment, while GetPathExtentsOf and GetPathCurrentPoint read it directly.
lvPathStyle currentStyle = {JOINMITER, CAPBUTT, 0, 0, nullptr, FILLRULEWINDING, 10.0, {}};
// Null means the built-in engine serves. Otherwise it is a borrowed pointer, either to the
// built-in engine or to an entry of pluginEngines, so it has to be cleared before that entry is
// destroyed.
const lvVectorEngine *currentEngine;

// Engines of plug-ins, made the first time a plug-in is selected.
std::vector<std::unique_ptr<lvVectorEngine>> pluginEngines;

// These four helpers go through memcpy because operands are not aligned: an arc's first double
// lies 4 bytes after its code.
void Put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutDouble(uint8_t *p, double v) { std::memcpy(p, &v, 8); }
uint32_t Get32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
double GetDouble(const uint8_t *p)
{
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// Doesn't touch pathList, so the record must already be unlinked or never have been appended.
void FreePathRecord(lvPath *p, const lvRefOps *refs)
{
    std::free(p->buffer);
    FreePathStyle(&p->style);
    FreeObjectUserData(&p->header.userData, refs);
    delete p;
}

void Unlink(lvPath *p)
{
    // h points at the link itself, not at the node, so removing the head needs no separate case.
    for (lvObjectHeader **h = &pathList; *h; h = &(*h)->next)
        if (*h == &p->header) {
            *h = p->header.next;
            return;
        }
}

// The record's own next must be null on entry, since it becomes the end of the list.
void Append(lvPath *p)
{
    lvObjectHeader **tail = &pathList;
    while (*tail) tail = &(*tail)->next;
    *tail = &p->header;
}

// A new unlinked path with a copy of style; *id {0, null} gets a handle.
int NewPath(lvObjectId *id, const lvPathStyle *style, lvPath **out)
{
    auto *p = new (std::nothrow) lvPath{};
    if (!p) return ERR_MEM;
    // A failed copy leaves the target's dash array null, so deleting the record is enough here.
    if (CopyPathStyle(style, &p->style)) {
        delete p;
        return ERR_MEM;
    }
    // Number 0 without a handle asks for a path known by handle only; the handle made by
    // InitObjectHeader is then written back into the caller's id.
    bool nil = id->number == 0 && !id->handle;
    InitObjectHeader(&p->header, LV_TYPE_VECTORPATH, id->number, nil);
    if (nil) id->handle = p->header.handle;
    *out = p;
    return 0;
}

}  // namespace

lvObjectHeader **PathListHead() { return &pathList; }

// A hit is also marked as in use, so this is more than a plain search. On a miss the error depends
// on how the path was named: by handle gives ERR_FINDARRAY, by number gives ERR_FINDPATH with the
// number set as the error's argument.
int FindPathById(lvObjectId id, lvPath **out)
{
    *out = nullptr;
    for (lvObjectHeader *h = pathList; h; h = h->next)
        if (ObjectIdMatches(h, id)) {
            MarkObjectInUse(h);
            *out = (lvPath *)h;
            return 0;
        }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDPATH;
}

int StartPath(lvObjectId *id, lvPath **out)
{
    // Starting a path under a number already taken replaces the old path. Only ERR_OBJINUSE stops
    // this; a number not found is the normal case and is ignored.
    if (!id->handle && id->number != 0 && RemovePath(*id) == ERR_OBJINUSE) return ERR_OBJINUSE;
    // This local shares its dash array with currentStyle. NewPath makes the path's own copy, so
    // the local must not be freed.
    lvPathStyle style = currentStyle;
    style.drawStyle = *GetDrawStyle();
    lvPath *p;
    if (int code = NewPath(id, &style, &p)) return code;
    Append(p);
    if (out) *out = p;
    return 0;
}

int RemovePath(lvObjectId id)
{
    lvPath *p;
    if (int code = FindPathById(id, &p)) return code;
    if (int code = CheckObjectFree(&p->header)) return code;
    Unlink(p);
    lvTextLibrary *text = GetTextLibrary();
    // The reference operations are passed on only while the text library is open; otherwise the
    // user data is freed with null.
    FreePathRecord(p, text && text->open ? &text->refOps : nullptr);
    return 0;
}

// Drops the commands but keeps the record, its id and its style. A null buffer is what the other
// functions take as an empty path.
void ClearPath(lvPath *p)
{
    std::free(p->buffer);
    p->buffer = nullptr;
    p->capacity = p->writePos = 0;
}

// Makes room for need bytes from writePos on. The buffer may move, so pointers into it must be
// taken afterwards. With capacity 1024 and writePos 1000, a need of 128 exceeds the 24 bytes left,
// and the buffer grows by 1024 to 2048. On failure the old buffer and its contents stay as they
// were.
int ReservePathSpace(lvPath *p, size_t need)
{
    if (p->buffer && p->capacity - p->writePos >= need) return 0;
    size_t grow = std::max<size_t>(need, 1024);
    // Bounds a single growth to 1 GiB and stops growing once the capacity is past 2 GiB, which
    // keeps the sum below from overflowing a 64-bit size_t.
    if (grow > (size_t)1 << 30 || p->capacity > ((size_t)1 << 31)) return ERR_MEM;
    auto *b = (uint8_t *)std::realloc(p->buffer, p->capacity + grow);
    if (!b) return ERR_MEM;
    // The new bytes are cleared because CopyPath copies the whole capacity, including what was
    // never written.
    std::memset(b + p->capacity, 0, grow);
    p->buffer = b;
    p->capacity += grow;
    return 0;
}

int AppendPathCommandTo(lvPath *p, uint32_t code, int count, const lvPathArg *args)
{
    // Covers the code, the arguments other than text and the end code: 4 + 15 * 8 + 4 = 128, so a
    // command may carry up to 15 doubles. Text fields are added on top.
    size_t need = 128;
    for (int i = 0; i < count; i++)
        if (args[i].kind == PATHARG_TEXT) need += PathTextFieldSize(args[i].length);
    if (int e = ReservePathSpace(p, need)) return e;
    uint8_t *w = p->buffer + p->writePos;
    Put32(w, code);
    w += 4;
    for (int i = 0; i < count; i++) {
        const lvPathArg &a = args[i];
        switch (a.kind) {
        case PATHARG_DOUBLE: PutDouble(w, a.d), w += 8; break;
        case PATHARG_TEXT: {
            // The reader finds the text's length by its first zero byte and works out the field
            // size from that, so the text itself must hold no zero byte, or reading would resume
            // at the wrong place.
            size_t field = PathTextFieldSize(a.length);
            std::memcpy(w, a.text, a.length);
            std::memset(w + a.length, 0, field - a.length);
            w += field;
            break;
        }
        default: Put32(w, (uint32_t)a.i), w += 4; break;
        }
    }
    // writePos stops before the end code, so the next command overwrites that code and the buffer
    // is terminated after every append.
    p->writePos = (size_t)(w - p->buffer);
    Put32(w, 0);
    return 0;
}

int AppendPathCommand(lvObjectId id, uint32_t code, int count, const lvPathArg *args)
{
    lvPath *p;
    if (int e = FindPathById(id, &p)) return e;
    return AppendPathCommandTo(p, code, count, args);
}

int CopyPath(lvObjectId source, lvObjectId *newId, const lvRefOps *refs, lvPath **out)
{
    lvPath *s;
    if (int e = FindPathById(source, &s)) return e;
    if (!newId->handle && newId->number != 0) {
        // Copying a path onto its own number is refused, since the RemovePath below would free the
        // source before it is read.
        if (!source.handle && newId->number == source.number) return ERR_WRONGUSAGE;
        if (RemovePath(*newId) == ERR_OBJINUSE) return ERR_OBJINUSE;
    }
    // Works on a copy of the id, so the caller's newId changes only when the whole copy has
    // succeeded.
    lvObjectId id = *newId;
    lvPath *p;
    if (int e = NewPath(&id, &s->style, &p)) return e;
    if (s->buffer) {
        p->buffer = (uint8_t *)std::malloc(s->capacity);
        if (!p->buffer) {
            // The new path is not in the list until Append, so a failure can free it directly.
            FreePathRecord(p, refs);
            return ERR_MEM;
        }
        // Copies the full capacity, not just writePos bytes, because the end code lies beyond
        // writePos.
        std::memcpy(p->buffer, s->buffer, s->capacity);
        p->capacity = s->capacity;
        p->writePos = s->writePos;
    }
    if (s->header.userData && CopyObjectUserData(s->header.userData, &p->header.userData, refs)) {
        FreePathRecord(p, refs);
        return ERR_MEM;
    }
    Append(p);
    *newId = id;
    if (out) *out = p;
    return 0;
}

// Copies b's records behind a's as raw bytes and leaves b unchanged. Relative coordinates at the
// start of b therefore continue from wherever a ends.
int AppendPath(lvObjectId aId, lvObjectId bId)
{
    lvPath *a, *b;
    if (int e = FindPathById(aId, &a)) return e;
    if (int e = FindPathById(bId, &b)) return e;
    if (a == b) return ERR_WRONGUSAGE;
    if (!b->buffer || b->writePos == 0) return 0;
    // The 4 extra bytes are for the end code, which is not counted in b's writePos and is written
    // anew below.
    if (int e = ReservePathSpace(a, b->writePos + 4)) return e;
    std::memcpy(a->buffer + a->writePos, b->buffer, b->writePos);
    a->writePos += b->writePos;
    Put32(a->buffer + a->writePos, 0);
    return 0;
}

void FreeAllPaths(const lvRefOps *refs)
{
    while (lvObjectHeader *h = pathList) {
        // The head moves on before its record is freed, as next lives inside that record. Unlike
        // RemovePath, this does not ask whether a path is in use.
        pathList = h->next;
        FreePathRecord((lvPath *)h, refs);
    }
    FreeDashArray(&currentStyle);
    lvTextLibrary *text = GetTextLibrary();
    if (text) FreeAllVectorFonts(&text->vectorFonts);
}

// ---- Styles ---------------------------------------------------------------------------------

lvPathStyle *CurrentPathStyle() { return &currentStyle; }

// Leaves drawStyle alone, as StartPath fills it in from GetDrawStyle each time.
void ResetCurrentPathStyle()
{
    FreeDashArray(&currentStyle);
    currentStyle.join = JOINMITER;
    currentStyle.cap = CAPBUTT;
    currentStyle.fillRule = FILLRULEWINDING;
    currentStyle.miterLimit = 10.0;
}

// Returns 1 for success and 0 for lack of memory, the reverse of the error codes used elsewhere;
// CopyPathStyle converts it. The target's old pointer is overwritten, not freed, because after
// CopyPathStyle's assignment it is still the source's array. A target owning an array must release
// it first.
int CopyDashArray(const lvPathStyle *source, lvPathStyle *target)
{
    target->dashArray = nullptr;
    target->dashCount = 0;
    target->dashOffset = source->dashOffset;
    if (source->dashCount <= 0 || !source->dashArray) return 1;
    auto *a = (double *)std::malloc(sizeof(double) * (size_t)source->dashCount);
    if (!a) return 0;
    std::memcpy(a, source->dashArray, sizeof(double) * (size_t)source->dashCount);
    target->dashArray = a;
    target->dashCount = source->dashCount;
    return 1;
}

void FreeDashArray(lvPathStyle *style)
{
    std::free(style->dashArray);
    style->dashArray = nullptr;
    style->dashCount = 0;
    style->dashOffset = 0;
}

int CopyPathStyle(const lvPathStyle *source, lvPathStyle *target)
{
    *target = *source;
    return CopyDashArray(source, target) ? 0 : ERR_MEM;
}

void FreePathStyle(lvPathStyle *style) { FreeDashArray(style); }

int SetPathDash(lvPathStyle *style, double offset, const double *lengths, int count)
{
    // No lengths, or a negative first length, switches dashing off. The remaining lengths are not
    // tested.
    if (count <= 0 || lengths[0] < 0) {
        FreeDashArray(style);
        return 0;
    }
    auto *a = (double *)std::malloc(sizeof(double) * (size_t)count);
    if (!a) return ERR_MEM;
    std::memcpy(a, lengths, sizeof(double) * (size_t)count);
    // The old array goes only after the new one is filled, so lengths may point into the style's
    // own array, and a failed allocation leaves the old dashes in place.
    FreeDashArray(style);
    style->dashArray = a;
    style->dashCount = count;
    style->dashOffset = offset;
    return 0;
}

void MakeVectorStyle(const lvPathStyle *style, const lvDrawStyle *draw, lvVectorStyle *out)
{
    *out = lvVectorStyle{};
    out->join = style->join;
    out->cap = style->cap;
    out->fillRule = style->fillRule;
    out->antiAlias = (draw->formStyle & FORM_ANTIALIAS) ? 1 : 0;
    out->dashOffset = style->dashOffset;
    // Borrowed, not copied: out must not outlive the style's dash array or free it.
    out->dashArray = style->dashArray;
    out->dashCount = style->dashCount;
    out->miterLimit = style->miterLimit;
}

// ---- Reading ------------------------------------------------------------------------------

int ReadPathItem(const uint8_t *buffer, size_t used, size_t *offset, lvPathItem *item)
{
    // Returns 0 both at the end and for a record that is unknown or cut short. In those cases
    // *offset is not advanced and stays at the code that stopped the reading; TransformedOutline
    // relies on this to get the path's size. Callers passing kUnbounded depend on the end code
    // alone to stop.
    size_t at = *offset;
    if (!buffer || at + 4 > used) return 0;
    *item = lvPathItem{};
    item->code = Get32(buffer + at);
    at += 4;
    size_t room = used - at;
    const uint8_t *a = buffer + at;
    switch (item->code) {
    case PATHCMD_MOVETO:
    case PATHCMD_LINETO:
        // A relative flag of 4 bytes and two doubles, 20 in all, so a move or line takes 24 bytes
        // with its code.
        if (room < 20) return 0;
        item->rel = (int32_t)Get32(a);
        item->v[0] = GetDouble(a + 4), item->v[1] = GetDouble(a + 12);
        at += 20;
        break;
    case PATHCMD_CURVETO:
        if (room < 52) return 0;
        item->rel = (int32_t)Get32(a);
        for (int i = 0; i < 6; i++) item->v[i] = GetDouble(a + 4 + 8 * i);
        at += 52;
        break;
    case PATHCMD_NEWSUBPATH:
    case PATHCMD_CLOSEPATH: break;
    case PATHCMD_ARC:
        // Six doubles (centre, radii, two angles in degrees) come first, and the direction follows
        // at byte 48.
        if (room < 52) return 0;
        for (int i = 0; i < 6; i++) item->v[i] = GetDouble(a + 8 * i);
        item->clockwise = (int32_t)Get32(a + 48);
        at += 52;
        break;
    case PATHCMD_BOX:
        if (room < 48) return 0;
        for (int i = 0; i < 4; i++) item->v[i] = GetDouble(a + 8 * i);
        for (int i = 0; i < 4; i++) item->corners[i] = (int32_t)Get32(a + 32 + 4 * i);
        at += 48;
        break;
    case PATHCMD_TEXT: {
        if (room < 8) return 0;
        item->font = Get32(a);
        item->size = (int32_t)Get32(a + 4);
        const char *text = (const char *)a + 8;
        const void *end = std::memchr(text, 0, room - 8);
        if (!end) return 0;
        // Points into the buffer, so the item is valid only until the buffer is changed, moved or
        // freed.
        item->text = text;
        item->textLength = (size_t)((const char *)end - text);
        // The padded size must come from the same function AppendPathCommandTo uses, or the next
        // code would be read from the wrong offset.
        size_t field = PathTextFieldSize(item->textLength);
        if (field > room - 8) return 0;
        at += 8 + field;
        break;
    }
    default: return 0;  // the end, or a code no writer makes
    }
    *offset = at;
    return 1;
}

// Tests coordinates as they would be after adding dx, dy, without changing the buffer. Relative
// ones take no offset and are tested as stored, not summed along the path.
bool PathCoordinatesFit(const uint8_t *buffer, size_t used, double dx, double dy, double limit)
{
    auto fits = [limit](double v) { return std::isfinite(v) && std::fabs(v) <= limit; };
    size_t at = 0;
    lvPathItem it;
    while (ReadPathItem(buffer, used, &at, &it)) {
        double ox = dx, oy = dy;
        switch (it.code) {
        case PATHCMD_MOVETO:
        case PATHCMD_LINETO:
            if (it.rel) ox = oy = 0;
            if (!fits(it.v[0] + ox) || !fits(it.v[1] + oy)) return false;
            break;
        case PATHCMD_CURVETO:
            if (it.rel) ox = oy = 0;
            for (int i = 0; i < 3; i++)
                if (!fits(it.v[2 * i] + ox) || !fits(it.v[2 * i + 1] + oy)) return false;
            break;
        case PATHCMD_ARC:
            if (!fits(it.v[0] + ox) || !fits(it.v[1] + oy) || !fits(it.v[2]) || !fits(it.v[3])) return false;
            // The ellipse's outer edges must fit too: with a limit of 1000, a centre at 900 and a
            // radius of 200 pass singly, but 1100 is refused. The angles need only be finite.
            if (!fits(it.v[0] + ox + it.v[2]) || !fits(it.v[0] + ox - it.v[2])) return false;
            if (!fits(it.v[1] + oy + it.v[3]) || !fits(it.v[1] + oy - it.v[3])) return false;
            if (!std::isfinite(it.v[4]) || !std::isfinite(it.v[5])) return false;
            break;
        case PATHCMD_BOX:
            if (!fits(it.v[0] + ox) || !fits(it.v[1] + oy) || !fits(it.v[2]) || !fits(it.v[3])) return false;
            if (!fits(it.v[0] + ox + it.v[2]) || !fits(it.v[1] + oy + it.v[3])) return false;
            break;
        default: break;
        }
    }
    return true;
}

// ---- Engines ------------------------------------------------------------------------------

const lvVectorEngine *GetCurrentVectorEngine()
{
    // An engine whose plug-in went away serves no more.
    if (currentEngine && currentEngine->plugin && !FindPluginNode(currentEngine->plugin)) currentEngine = nullptr;
    return currentEngine;
}

// Never returns null, so callers use the result without a test.
const lvVectorEngine *ServingVectorEngine()
{
    const lvVectorEngine *e = GetCurrentVectorEngine();
    return e ? e : GetInbuiltVectorEngine();
}

int IsInbuiltVectorEngine(const lvVectorEngine *engine) { return engine == GetInbuiltVectorEngine(); }

const lvVectorEngine *FindVectorEngine(const char *name)
{
    if (!name) return nullptr;
    if (strcasecmp(name, "default") == 0) return GetInbuiltVectorEngine();
    size_t n = std::strlen(name);
    bool hasLvp = n >= 4 && strcasecmp(name + n - 4, ".lvp") == 0;
    char file[300];
    // Leaves room for ".lvp" and the final zero: 295 characters is the longest name taken (295 + 5
    // = 300), so the name is never cut off.
    if (n + 5 > sizeof file) return nullptr;
    std::snprintf(file, sizeof file, "%s%s", name, hasLvp ? "" : ".lvp");
    for (lvPluginNode *node = GetFirstPluginNode(); node; node = node->next) {
        if (!(node->capabilities & PLUGINCAPS_VECTOR) || strcasecmp(node->fileName, file) != 0) continue;
        lvPluginRecord *r = node->handle->record;
        // These four functions are required. The font functions may be null, which fontOps checks
        // for.
        if (!r->GetPathExtents || !r->DrawPath || !r->TranslatePath || !r->GetCurrentPoint) continue;
        // One engine per plug-in record: selecting it again yields the same pointer.
        for (auto &e : pluginEngines)
            if (e->plugin == r) return e.get();
        auto e = std::unique_ptr<lvVectorEngine>(new (std::nothrow) lvVectorEngine{});
        if (!e) return nullptr;
        e->GetPathExtents = (lvGetPathExtentsFunction)r->GetPathExtents;
        e->DrawPath = (lvDrawPathFunction)r->DrawPath;
        e->TranslatePath = (lvTranslatePathFunction)r->TranslatePath;
        e->GetCurrentPoint = (lvGetCurrentPointFunction)r->GetCurrentPoint;
        e->CreateVectorFont = (lvCreateVectorFontFunction)r->CreateVectorFont;
        e->FreeVectorFont = (lvFreeVectorFontFunction)r->FreeVectorFont;
        e->OpenFont = (lvOpenVectorFontFunction)r->OpenFont;
        e->CloseFont = (lvCloseVectorFontFunction)r->CloseFont;
        e->flags = r->extensions[5];
        if ((uintptr_t)r->reserved56 == 2) e->flags |= VECENGINE_OPENFONT;
        e->plugin = r;
        try {
            // The vector holds pointers, so its growth does not move the engines themselves and
            // currentEngine stays valid.
            pluginEngines.push_back(std::move(e));
        } catch (...) {
            return nullptr;
        }
        return pluginEngines.back().get();
    }
    return nullptr;
}

int SetVectorEngine(const char *name)
{
    const lvVectorEngine *e = FindVectorEngine(name);
    // Set even when the lookup failed, so an unknown name drops the previous engine and the
    // built-in one serves from then on.
    currentEngine = e;
    if (!e) {
        SetErrorStringArg(name ? name : "");
        return ERR_FINDPLUGIN;
    }
    return 0;
}

void ForgetVectorEnginePlugin(lvPluginRecord *plugin)
{
    // Must come before the erasing below, which destroys the engine currentEngine may point to.
    if (currentEngine && currentEngine->plugin == plugin) currentEngine = nullptr;
    for (auto it = pluginEngines.begin(); it != pluginEngines.end();)
        it = (*it)->plugin == plugin ? pluginEngines.erase(it) : it + 1;
}

// ---- Measuring and moving through the engine ----------------------------------------------

void GetPathExtentsOf(const lvPath *path, int filled, int lineWidth, double out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!path->buffer) return;
    const lvVectorEngine *e = ServingVectorEngine();
    lvVectorStyle vs;
    // Measures with the current style, not with the one stored in the path.
    MakeVectorStyle(&currentStyle, GetDrawStyle(), &vs);
    static const double identity[4] = {1, 0, 0, 1};
    lvPathExtentsRequest r{};
    r.buffer = path->buffer;
    r.style = &vs;
    r.filled = filled;
    r.lineWidth = lineWidth;
    r.matrix = identity;
    // The request starts zeroed and the built-in engine leaves it so when no outline can be built;
    // the caller then gets an empty box rather than an error.
    e->GetPathExtents(&r);
    out[0] = r.x1, out[1] = r.y1, out[2] = r.x2, out[3] = r.y2;
}

void GetPathCurrentPoint(const lvPath *path, double *x, double *y)
{
    *x = *y = 0;
    if (!path->buffer) return;
    lvVectorStyle vs;
    MakeVectorStyle(&currentStyle, GetDrawStyle(), &vs);
    ServingVectorEngine()->GetCurrentPoint(path->buffer, &vs, x, y);
}

int TranslatePathBy(lvPath *path, double dx, double dy)
{
    if (!path->buffer || (dx == 0 && dy == 0)) return 0;
    const lvVectorEngine *engine = ServingVectorEngine();
    // The limit is checked before the engine starts because the built-in one rewrites the
    // coordinates in place; a refused move leaves the path untouched. The 4 bytes added to
    // writePos take in the end code.
    if (!PathCoordinatesFit(path->buffer, path->writePos + 4, dx, dy, PathCoordinateLimit(engine)))
        return ERR_DRAWPATH;
    lvPathTranslateRequest r{path->buffer, dx, dy};
    engine->TranslatePath(&r);
    return 0;
}

// Moves the path so that its box starts at 0, 0: a box from 10, 20 gives a shift of -10, -20. It
// measures the filled shape, for which the built-in engine ignores the line width. An empty path
// measures as zeros and is left alone.
int NormalizePath(lvPath *path)
{
    double box[4];
    GetPathExtentsOf(path, 1, 1, box);
    return TranslatePathBy(path, -box[0], -box[1]);
}

namespace {

const lvVectorEngine *Engine(const void *e) { return (const lvVectorEngine *)e; }
// Adapts an engine's optional font functions for the font code. The first entry tells whether the
// engine opens fonts itself, which takes both the flag and the function. The second calls OpenFont
// without a test, so it may be used only after the first has said yes.
const lvVectorFontOps fontOps = {
    [](const void *e) { return (Engine(e)->flags & VECENGINE_OPENFONT) && Engine(e)->OpenFont ? 1 : 0; },
    [](const void *e, const void *data, int32_t size) { return Engine(e)->OpenFont(data, size); },
    [](const void *e, void *face) {
        if (Engine(e)->CloseFont) Engine(e)->CloseFont(face);
    },
    [](const void *e, void *face) { return Engine(e)->CreateVectorFont ? Engine(e)->CreateVectorFont(face) : nullptr; },
    [](const void *e, void *font) {
        if (Engine(e)->FreeVectorFont) Engine(e)->FreeVectorFont(font);
    },
};

}  // namespace

void ResetVectorPathState()
{
    SetVectorFontOps(&fontOps);
    // Cleared before pluginEngines is emptied, so that it does not point to a destroyed engine.
    // Paths and the current style are not touched here.
    currentEngine = nullptr;
    SetForcePathUse(0);
    pluginEngines.clear();
}
