// layer_moves.cpp - move lists (object type 51): batches of layer operations a script
// collects with AddMove and performs with DoMove, which redraws only the rectangles the
// batch touched, merged where they overlap.
//
// Depends on: layers/layer_commands.h, runtime/.
// Limits: script thread only.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvoffscreen.h"
#include "raster/lvdrawhold.h"
#include "layers/layer_commands.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objects.h"
#include "runtime/objectuse.h"

namespace {

// The MOVE_ values are operation codes a script passes to AddMove. MOVE_NORECT is no code but a
// mark in an entry's x1 for "nothing to redraw", and MOVE_MAXENTRIES fixes the size of every list.
enum : int {
    MOVELIST_TYPE = 51,
    MOVE_UNDO = 10,
    MOVE_BRUSH = 3,
    MOVE_TEXTOBJECT = 8,
    MOVE_LAYER = 22,
    MOVE_HIDEBRUSH = 23,
    MOVE_INSERTBRUSH = 24,
    MOVE_HIDELAYER = 25,
    MOVE_REMOVELAYER = 26,
    MOVE_NEXTFRAME = 29,
    MOVE_NEXTFRAME2 = 34,
    MOVE_MAXENTRIES = 512,
    MOVE_NORECT = 100000,
};

struct lvMoveEntry {
    int operation;
    lvObjectId id;      // object id, or {layer number, null}
    // Their meaning depends on the operation. Mostly x and y are a position, but MOVE_UNDO keeps a
    // layer type in x and a level in y. extra is a frame, a show or hide choice, or the place to
    // insert at.
    int x, y, extra;
    int done;
    int x1, y1, x2, y2; // the refresh rectangle; x1 MOVE_NORECT: none
};

struct lvMoveList {
    // Must stay the first member: the chain links headers, and FindMoveList and FreeMoveLists cast
    // a header pointer straight to the list.
    lvObjectHeader header;
    lvMoveEntry entries[MOVE_MAXENTRIES];
    int count;
};

lvObjectHeader *moveLists;  // in creation order

lvMoveList *FindMoveList(lvObjectId id)
{
    for (lvObjectHeader *h = moveLists; h; h = h->next)
        if (ObjectIdMatches(h, id)) {
            MarkObjectInUse(h);
            return (lvMoveList *)h;
        }
    return nullptr;
}

// Picks the error for an id that found no list. A handle gets a general error, while a number is
// stored first for the message.
int MissingList(lvObjectId id)
{
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDMOVE;
}

void Unlink(lvMoveList *m)
{
    // p walks the links themselves, not the records, so removing the head needs no special case.
    // The record is only taken out of the chain; freeing it is the caller's job.
    for (lvObjectHeader **p = &moveLists; *p; p = &(*p)->next)
        if (*p == &m->header) {
            *p = m->header.next;
            return;
        }
}

// The list must be out of the chain before this call, as both callers see to, or moveLists would
// lead into freed memory.
void FreeMoveList(lvMoveList *m)
{
    FreeObjectUserData(&m->header.userData, nullptr);
    FreeMemory(m);
}

// True for operations that Run performs at once and in list order. The others wait to be matched
// against existing layers.
bool DirectOperation(int op)
{
    return op == MOVE_UNDO || op == MOVE_LAYER || op == MOVE_INSERTBRUSH || op == MOVE_HIDELAYER ||
           op == MOVE_REMOVELAYER || op == MOVE_NEXTFRAME2;
}

// A layer argument of AddMove: resolved to its number now, as the entry keeps a number.
int ReadMoveLayer(lvState *L, int i, int *n)
{
    lvBGPic *b = CurrentLayerBGPic();
    // Only a name needs the BGPic at this point, to be looked up in it, so a string without one is
    // refused.
    if (GetValueType(L, i) == LV_TSTRING && !b) return ERR_NOLAYERS;
    return ReadLayerArgument(L, i, b, n);
}

// One DoMove run: the rectangles it dirtied so far, flushed whether it ends well or not.
struct MoveRun {
    lvState *L;
    lvBGPic *b;
    lvMoveList *m;

    // Old bounds, and the new ones unless the layer is hidden now or lies outside.
    void Record(lvMoveEntry &e, bool haveOld, int ox, int oy, int ow, int oh, const lvLayer *now)
    {
        lvLayerArea a;
        if (haveOld) a.Add(ox, oy, ow, oh);
        if (now && !now->hidden) {
            int x, y, w, h;
            GetLayerBounds(now, now->graphics[2], &x, &y, &w, &h);
            // A layer partly outside still counts with its whole bounds. One that only touches the
            // edge does not: x = -20 with w = 20 ends at 0 and adds nothing.
            if (x < LayerPixelsWidth(b) && y < LayerPixelsHeight(b) && x + w > 0 && y + h > 0) a.Add(x, y, w, h);
        }
        if (a.empty) {
            e.x1 = MOVE_NORECT;
        } else {
            e.x1 = a.x1, e.y1 = a.y1, e.x2 = a.x2, e.y2 = a.y2;
        }
        // Set even when there is no rectangle, because done also keeps Matches and the last pass
        // of Run from performing the entry again.
        e.done = 1;
    }

    void Flush()
    {
        lvMoveEntry *e = m->entries;
        int n = m->count;
        // x2 and y2 lie just past the rectangle, so with these strict comparisons two that merely
        // share an edge stay separate.
        auto overlap = [](const lvMoveEntry &p, const lvMoveEntry &q) {
            return p.x1 < q.x2 && q.x1 < p.x2 && p.y1 < q.y2 && q.y1 < p.y2;
        };
        // Each rectangle swallows every other it overlaps, until none overlap.
        for (bool grew = true; grew;) {
            // Another round is needed because a rectangle that grew may now reach one it was
            // already compared with. Take x ranges 0-10, 20-30 and 5-25 on the same rows: the
            // first absorbs the third and becomes 0-25, then the second absorbs that and becomes
            // 0-30, leaving one refresh. Each merge retires an entry, so the loop ends.
            grew = false;
            for (int i = 0; i < n; i++) {
                if (!e[i].done || e[i].x1 == MOVE_NORECT) continue;
                for (int j = 0; j < n; j++) {
                    if (j == i || !e[j].done || e[j].x1 == MOVE_NORECT || !overlap(e[i], e[j])) continue;
                    if (e[j].x1 < e[i].x1) e[i].x1 = e[j].x1;
                    if (e[j].y1 < e[i].y1) e[i].y1 = e[j].y1;
                    if (e[j].x2 > e[i].x2) e[i].x2 = e[j].x2;
                    if (e[j].y2 > e[i].y2) e[i].y2 = e[j].y2;
                    e[j].x1 = MOVE_NORECT;
                    grew = true;
                }
            }
        }
        for (int i = 0; i < n; i++)
            if (e[i].done && e[i].x1 != MOVE_NORECT)
                RefreshLayerArea(L, b, e[i].x1, e[i].y1, e[i].x2 - e[i].x1, e[i].y2 - e[i].y1);
    }

    int Fail(int code)
    {
        // The entries done so far stay changed: show them.
        Flush();
        return code;
    }

    // Moves a layer to the entry's position (special coordinates resolved for its size).
    static void MoveTo(lvBGPic *b, lvLayer *l, int x, int y)
    {
        const lvLayerGraphics *g = l->graphics[0];
        int nx = ResolveSpecialX(x, g->sourceWidth, b->scaledWidth, l->anchorX);
        int ny = ResolveSpecialY(y, g->sourceHeight, b->scaledHeight, l->anchorY);
        // Only a coordinate that the resolver changed gets the anchor's share of the size added; a
        // plain one goes to PlaceLayer as given. With anchorX 0.5 and a source width of 100, a
        // special x gains 50.
        if (nx != x) nx += (int)(l->anchorX * g->sourceWidth);
        if (ny != y) ny += (int)(l->anchorY * g->sourceHeight);
        PlaceLayer(l, nx, ny);
    }

    int Direct(lvMoveEntry &e)
    {
        int ox, oy, ow, oh;
        if (e.operation == MOVE_UNDO) {
            // The level-th layer from the top made from that object.
            int level = e.y < 1 ? 1 : e.y;
            for (lvLayer *l = LastLayer(b); l; l = PreviousLayer(l)) {
                if (l->type != e.x || l->undoKey.number != e.id.number || l->undoKey.handle != e.id.handle) continue;
                // Counts matches downwards from the top: with level 2 the first match leaves 1 and
                // is skipped, the second leaves 0 and is removed.
                if (--level) continue;
                // The bounds must be read before the removal, since Record needs the area the
                // layer used to cover.
                GetLayerBounds(l, l->graphics[2], &ox, &oy, &ow, &oh);
                if (int code = RemoveLayerByObject(L, b, e.x, e.id, e.y < 1 ? 1 : e.y, 1)) return code;
                Record(e, true, ox, oy, ow, oh, nullptr);
                return 0;
            }
            // Finding no such layer is not an error: the entry counts as done with nothing to
            // redraw.
            e.done = 1, e.x1 = MOVE_NORECT;
            return 0;
        }
        if (e.operation == MOVE_INSERTBRUSH) {
            lvLayer *made;
            if (int code = InsertLayerAt(L, e.id, e.extra, LAYER_BRUSH, e.x, e.y, 1, 0, 0, &made)) return code;
            Record(e, false, 0, 0, 0, 0, made);
            return 0;
        }
        // The number is looked up during the run, so earlier entries that insert or remove layers
        // shift what it means. After removing layer 2, an entry for layer 3 acts on the former
        // layer 4.
        lvLayer *l = GetLayerByIndex(b, e.id.number);
        if (!l) return ERR_LAYERRANGE;
        GetLayerBounds(l, l->graphics[2], &ox, &oy, &ow, &oh);
        bool wasHidden = l->hidden;
        switch (e.operation) {
        case MOVE_LAYER:
            MoveTo(b, l, e.x, e.y);
            // An omitted extra is stored as 0, so a plain move also shows a hidden layer. Values
            // other than 0 and 1 leave the visibility alone.
            if (e.extra == 0) l->hidden = 0;
            else if (e.extra == 1) l->hidden = 1;
            break;
        case MOVE_HIDELAYER: l->hidden = 1; break;
        case MOVE_REMOVELAYER:
            if (IsMergedLayerMember(b, l)) return LAYERCODE_MERGEMEMBER;
            FreeLayerRecord(L, b, l, 1);
            // Record must not read the freed layer; with null it adds the old bounds only.
            l = nullptr;
            break;
        case MOVE_NEXTFRAME2:
            if (l->type != LAYER_ANIM && l->type != LAYER_TEXTOUT) return ERR_WRONGUSAGE;
            // The layer pointer is passed by address, so the code below must go on with l as the
            // call leaves it.
            if (int code = SetLayerFrame(L, b, &l, e.extra)) return code;
            MoveTo(b, l, e.x, e.y);
            break;
        default: break;
        }
        Record(e, !wasHidden, ox, oy, ow, oh, l);
        return 0;
    }

    // An entry that names an object, performed on the lowest layer made from it.
    int OnLayer(lvMoveEntry &e, lvLayer *l)
    {
        int ox, oy, ow, oh;
        GetLayerBounds(l, l->graphics[2], &ox, &oy, &ow, &oh);
        // A hidden layer covered nothing, so its old bounds are left out. A brush move does not
        // clear hidden here, so such a layer moves without a redraw.
        bool wasHidden = l->hidden;
        if (e.operation == MOVE_HIDEBRUSH) {
            l->hidden = 1;
        } else {
            if (e.operation == MOVE_NEXTFRAME)
                if (int code = SetLayerFrame(L, b, &l, e.extra)) return code;
            MoveTo(b, l, e.x, e.y);
        }
        Record(e, !wasHidden, ox, oy, ow, oh, l);
        return 0;
    }

    static bool Matches(const lvMoveEntry &e, const lvLayer *l)
    {
        // The done test ties an entry to the first layer that fits. Two entries for brush 5, at
        // 10,10 and then 50,50, both act on its lowest layer, which ends at 50,50.
        if (e.done || l->undoKey.number != e.id.number || l->undoKey.handle != e.id.handle) return false;
        switch (e.operation) {
        case MOVE_BRUSH: return l->type == LAYER_BRUSH;
        case MOVE_TEXTOBJECT: return l->type == LAYER_TEXTOBJECT;
        case MOVE_HIDEBRUSH: return l->type == LAYER_BRUSH;
        case MOVE_NEXTFRAME: return l->type == LAYER_ANIM;
        default: return false;
        }
    }

    int Run()
    {
        // A list can be performed repeatedly, so marks of the previous run are cleared for all
        // entries first; a failure at the first entry would otherwise flush stale rectangles.
        for (int i = 0; i < m->count; i++) {
            lvMoveEntry &e = m->entries[i];
            e.done = 0, e.x1 = MOVE_NORECT;
        }
        for (int i = 0; i < m->count; i++)
            if (DirectOperation(m->entries[i].operation))
                if (int code = Direct(m->entries[i])) return Fail(code);
        for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
            for (int i = 0; i < m->count; i++)
                if (Matches(m->entries[i], l))
                    if (int code = OnLayer(m->entries[i], l)) return Fail(code);
        for (int i = 0; i < m->count; i++) {
            lvMoveEntry &e = m->entries[i];
            if (e.done) continue;
            int type;
            switch (e.operation) {
            case MOVE_BRUSH: type = LAYER_BRUSH; break;
            case MOVE_TEXTOBJECT: type = LAYER_TEXTOBJECT; break;
            case MOVE_NEXTFRAME: type = LAYER_ANIM; break;
            // Reached by MOVE_HIDEBRUSH when no layer shows the brush, and by unknown codes, which
            // AddMove stores unchecked.
            default: return Fail(ERR_WRONGUSAGE);
            }
            lvLayer *made;
            if (int code = InsertLayerAt(L, e.id, 0, type, e.x, e.y, 1, 0, 0, &made)) return Fail(code);
            // A new anim layer shows the frame asked for (0: the second of several).
            if (type == LAYER_ANIM)
                if (int code = SetLayerFrame(L, b, &made, e.extra)) {
                    // A new layer that cannot show its frame is taken away again. Its entry is not
                    // done yet, so the flush in Fail skips it.
                    FreeLayerRecord(L, b, made, 1);
                    return Fail(code);
                }
            Record(e, false, 0, 0, 0, 0, made);
        }
        Flush();
        return 0;
    }
};

}  // namespace

int CmdAddMove(lvState *L)
{
    CheckArgCount(L, 3, 6, 0, 0);
    // With nil a new list is made on each call and its handle returned. With a number the list is
    // created at first use and extended afterwards.
    int isNil = GetValueType(L, 1) == LV_TNIL;
    lvObjectId listId = isNil ? lvObjectId{0, nullptr} : GetObjectIdArg(L, 1);
    int number = listId.number;
    lvMoveEntry e{};
    e.operation = CheckRangedIntArg(L, 2);
    int argc = GetStackTop(L);
    auto opt = [&](int i) { return i <= argc && GetValueType(L, i) != LV_TNIL ? CheckIntArg(L, i) : 0; };
    switch (e.operation) {
    case MOVE_UNDO:
        e.x = CheckIntArg(L, 3);
        // The argument count check lets three through, but this operation also needs the object id
        // in the fourth.
        if (argc < 4) return ERR_MISSINGPARAMTR;
        e.id = GetObjectIdArg(L, 4);
        e.y = opt(5), e.extra = opt(6);
        break;
    case MOVE_LAYER:
    case MOVE_HIDELAYER:
    case MOVE_REMOVELAYER:
    case MOVE_NEXTFRAME2: {
        int n;
        if (int code = ReadMoveLayer(L, 3, &n)) return code;
        e.id = {n, nullptr};
        e.x = opt(4), e.y = opt(5), e.extra = opt(6);
        break;
    }
    case MOVE_INSERTBRUSH:
        e.id = GetObjectIdArg(L, 3);
        e.x = opt(4), e.y = opt(5);
        if (argc >= 6 && GetValueType(L, 6) != LV_TNIL)
            if (int code = ReadMoveLayer(L, 6, &e.extra)) return code;
        break;
    default:
        e.id = GetObjectIdArg(L, 3);
        e.x = opt(4), e.y = opt(5), e.extra = opt(6);
        break;
    }
    e.x1 = MOVE_NORECT;
    lvMoveList *m = isNil ? nullptr : FindMoveList(listId);
    bool made = false;
    if (!m) {
        // An unknown handle cannot create a list, unlike an unknown number.
        if (!isNil && listId.handle) return ERR_FINDARRAY;
        m = (lvMoveList *)AllocMemory(sizeof(lvMoveList), 1);
        if (!m) return ERR_MEM;
        InitObjectHeader(&m->header, MOVELIST_TYPE, isNil ? 0 : number, isNil);
        made = true;
    }
    // Nothing here sets count for a new list, so the allocation has to deliver it as 0. The 513th
    // entry is refused.
    if (m->count >= MOVE_MAXENTRIES) return ERR_INTERNAL;
    m->entries[m->count++] = e;
    if (made) {
        lvObjectHeader **p = &moveLists;
        while (*p) p = &(*p)->next;
        *p = &m->header;
    }
    if (isNil) {
        PushPointer(L, m->header.handle);
        return 1;
    }
    return 0;
}

int CmdClearMove(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    lvMoveList *m = FindMoveList(id);
    if (!m) return MissingList(id);
    // Tested before unlinking, so a refused list stays in the chain intact.
    if (int code = CheckObjectFree(&m->header)) return code;
    Unlink(m);
    FreeMoveList(m);
    return 0;
}

int CmdDoMove(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvSelectDisplay *d = GetSelectDisplay();
    bool redirected = d && d->blit.target.kind != OUTPUT_DISPLAY && d->blit.target.kind != OUTPUT_BGPIC;
    if (!d) return ERR_NOLAYERS;
    // While output goes somewhere other than the display or a BGPic, the saved layers setting
    // decides instead of the current one.
    if (!(redirected ? d->savedLayersOn : d->layersOn)) return LayersOffAnswer();
    // The callback brushes the moves show are drawn by their callbacks once the run is over.
    lvCallbackBrushLayers callbacks;
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    lvObjectId id = GetObjectIdArg(L, 1);
    lvMoveList *m = FindMoveList(id);
    if (!m) return MissingList(id);
    // Set before the run, because a run that fails halfway keeps the changes made so far.
    b->changed = 1;
    MoveRun run{L, b, m};
    int code = run.Run();
    return callbacks.End(L, code);
}

int OpenMoveLists(void)
{
    if (FindObjectType(MOVELIST_TYPE)) return 0;
    // The registry receives the address of the head, so it follows the chain as lists come and go.
    return RegisterObjectType(MOVELIST_TYPE, "Move lists", &moveLists, nullptr, nullptr, 0);
}

void FreeMoveLists(void)
{
    while (moveLists) {
        auto *m = (lvMoveList *)moveLists;
        // The head advances before the record is freed, since the next link lies inside it. The
        // loop ends with moveLists null.
        moveLists = moveLists->next;
        FreeMoveList(m);
    }
}
