// asyncdraw_test.cpp - the async draw engine with a stand-in producer: stepping to the end
// and freeing, frame arguments and jumps, the errors, chains and their one refresh, the
// attributes, layer events and the display queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/lverrors.h"
#include "images/lvoffscreen.h"
#include "layers/layer_commands.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvlayer.h"
#include "raster/lvblit.h"
#include "tests/layers/layer_fixture.h"
#include "runtime/asyncop.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "ui/display.h"
#include "ui/display_layers.h"
#include "vm/lvvm.h"

namespace {

using Damage = lvTestDamage;
// Tests clear this list after adding their layers and before the step they measure, so its entries
// are the redraws of that step alone.
std::vector<Damage> &damage = RecordedDamage();

// A producer as the transition (answers every query) or an anim (only 0 and 6) would be.
struct Fake {
    int frames = 3;
    int current = 0;            // the frame drawn last
    bool answersFrames = true;  // queries 2-5
    lvLayer *layer = nullptr;
    // Frames count from 1, so the default 0 matches no frame and the callback succeeds.
    int failAt = 0;             // the frame callback fails when asked for this frame
    int eventAnswer = 0;        // answer to a layer event on its layer (0: an anim moves on)
    int quiet = 0;              // the last ADQ_CALLERREFRESHES argument
    // Copied from quiet inside the frame callback, because the engine sets quiet back before the
    // step returns and the test could not see it afterwards.
    int quietDuringFrame = -1;
    // -1 means the callback has not run. It has to differ from 0 and 1, which are both real flags
    // for freed and finishedWith.
    int freed = -1, finishedWith = -1, prepared = -1, redraws = 0;
    lvBGPic *bringsOn = nullptr;
};

// Fails before it advances, so a refused frame leaves current where it was. Otherwise it moves one
// frame on and raises *finished on reaching the count: with frames = 3 the third call does so.
int FakeFrame(void *u, int *finished)
{
    auto *f = (Fake *)u;
    if (f->current + 1 == f->failAt) return ERR_LOADFRAME;
    f->current++;
    f->quietDuringFrame = f->quiet;
    if (f->current >= f->frames) *finished = 1;
    return 0;
}
// Brings the draw to its end state by setting current to the frame count, however many frames were
// drawn, and keeps the flag for the test to compare.
void FakeFinish(void *u, int flag)
{
    auto *f = (Fake *)u;
    f->finishedWith = flag;
    f->current = f->frames;
}
// Releases nothing: the Fake belongs to the test body, which reads the flag after the draw is
// gone.
void FakeFree(void *u, int completed) { ((Fake *)u)->freed = completed; }
// Answers for the producer; 0 means nothing to report. Some codes return their answer and others
// write it through arg, so the type behind arg depends on the code.
int FakeQuery(int code, void *arg, void *u)
{
    auto *f = (Fake *)u;
    switch (code) {
    case ADQ_LAYERREPLACED:
    case ADQ_LAYERCHANGED:
        // An event reaches draws on other layers too, so the layer is compared before eventAnswer
        // counts.
        if (arg != f->layer) return 0;
        if (f->eventAnswer) return f->eventAnswer;
        // Follows the replacement, which is the next record in the list at the moment the event is
        // sent.
        if (code == ADQ_LAYERREPLACED) f->layer = NextLayer(f->layer);
        return 0;
    case ADQ_NUMFRAMES: return f->answersFrames ? f->frames : 0;
    case ADQ_CURFRAME: return f->answersFrames ? f->current : 0;
    case ADQ_PREPAREFRAME:
        if (!f->answersFrames) return 0;
        // The frame number comes through a pointer. Setting current as well makes the jump visible
        // to later ADQ_CURFRAME queries.
        f->prepared = f->current = *(int *)arg;
        return 0;
    case ADQ_REDRAW: f->redraws++; return 0;
    case ADQ_GETLAYER: *(lvLayer **)arg = f->layer; return 0;
    case ADQ_GETBGPIC:
        // With no BGPic to bring on, the caller's variable keeps the value it had.
        if (f->bringsOn) *(lvBGPic **)arg = f->bringsOn;
        return 0;
    // Here the number itself is packed into the pointer argument, unlike ADQ_PREPAREFRAME, so it
    // must not be dereferenced.
    case ADQ_CALLERREFRESHES: f->quiet = (int)(intptr_t)arg; return 0;
    default: return 0;
    }
}

lvDisplay displayA, displayB;
lvBlitDisplay damageRecorder;
// Hands the engine the select state of whichever display is current at the time of the call, or
// null when there is none.
lvSelectDisplay *CurrentSelect()
{
    lvDisplay *d = GetCurrentDisplay();
    return d ? &d->select : nullptr;
}

// A command's error code and its "ended" answer, compared as one value so that a test checks both
// at once.
struct Result {
    int code, ended;
    bool operator==(const Result &o) const { return code == o.code && ended == o.ended; }
};
// Lets gtest print both numbers when a comparison fails.
std::ostream &operator<<(std::ostream &s, const Result &r) { return s << "{" << r.code << ", " << r.ended << "}"; }

class AsyncDraws : public ::testing::Test {
protected:
    lvBGPic bgpic{};
    void SetUp() override
    {
        InitLayerTestBGPic(&bgpic, 100, 100);
        // The two displays are file-scope objects that outlive each fixture, so they are zeroed
        // here to drop what the previous test set.
        std::memset((void *)&displayA, 0, sizeof displayA);
        std::memset((void *)&displayB, 0, sizeof displayB);
        displayA.bgpic = &bgpic;
        displayA.select.layersOn = 1;
        SetCurrentDisplay(&displayA);
        SetOutputKind(OUTPUT_DISPLAY);
        SetSelectDisplayQuery(CurrentSelect);
        // Redraws of the display land in the damage list the test reads.
        damageRecorder = {};
        damageRecorder.target.kind = OUTPUT_BGPIC;
        RasterState.currentDisplay = &damageRecorder;
        // Starts from the services already in place and swaps a single entry, so the other
        // services stay as they were.
        lvRasterServices s = RasterState.services;
        s.AddDisplayDamage = RecordTestDamage;
        SetRasterServices(&s);
        damage.clear();
    }
    void TearDown() override
    {
        // A test frees what it leaves while its stand-in producers live.
        EXPECT_EQ(CountAsyncDraws(), 0);
        FreeAsyncDraws();
        FreeLayerList(nullptr, &bgpic, 0);
        // With the draws and the layer list gone no record may remain; a count above 0 means a
        // reference was not released.
        EXPECT_EQ(LiveLayerRecords(), 0);
        // The current display, the services and the query are global, and bgpic dies with the
        // fixture, so they are unhooked before the next test.
        SetCurrentDisplay(nullptr);
        SetRasterServices(nullptr);
        RasterState.currentDisplay = nullptr;
        SetSelectDisplayQuery(nullptr);
    }
    void SetOutputKind(int kind) { displayA.select.blit.target.kind = kind; }
    // The draw keeps the Fake's address as its user pointer, so the Fake must outlive the draw.
    // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    lvAsyncDraw *Make(Fake &f, int kind = ADF_FX)
    {
        lvAsyncDraw *d = nullptr;
        EXPECT_EQ(NewAsyncDraw(kind, FakeFrame, FakeFinish, FakeFree, FakeQuery, &f, &d), 0);
        return d;
    }
    // Appends a 10 by 10 box layer (index -1 puts it last), so the first call gives layer 1 and
    // the second layer 2.
    lvLayer *AddLayer(int key, int x, int y)
    {
        lvObjectId id = {key, nullptr};
        lvLayer *l = nullptr;
        EXPECT_EQ(NewLayerRecord(nullptr, &bgpic, LAYER_BOX, &id, x, y, 10, 10, nullptr, nullptr, nullptr, nullptr, -1,
                                 NEWLAYER_CALLERREFRESHES, 0, -1, &l),
                  0);
        return l;
    }
    static Result Step(lvObjectId id) { return Call(id, 0, 0); }
    static Result Jump(lvObjectId id, double frame) { return Call(id, 1, frame); }
    static Result Call(lvObjectId id, int hasFrame, double frame)
    {
        // ended starts at -1, which equals neither answer. A case expecting {ERR_ANIMFRAME, 0}
        // therefore also checks that the command writes the answer when it refuses.
        Result r{0, -1};
        r.code = AsyncDrawFrame(nullptr, id, hasFrame, frame, &r.ended);
        return r;
    }
};

// Tests take the id while the draw lives and keep it: once the draw is freed its pointer is
// useless, but the id can still be passed and is answered with ERR_FINDARRAY.
lvObjectId Id(const lvAsyncDraw *d) { return GetObjectIdOf(&d->header); }

// With 3 frames it takes 4 calls: three draw and answer 0, the fourth draws nothing, calls the
// finish and free callbacks with 1 and answers 1.
TEST_F(AsyncDraws, TheCallAfterTheLastFrameEndsAndFreesTheDraw)
{
    Fake f;
    lvObjectId id = Id(Make(f));
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(Step(id), (Result{0, 0})) << "frame " << i;  // the last frame too
        EXPECT_EQ(f.current, i);
    }
    EXPECT_EQ(f.freed, -1);
    EXPECT_EQ(Step(id), (Result{0, 1}));
    EXPECT_EQ(f.finishedWith, 1);
    EXPECT_EQ(f.freed, 1);
    EXPECT_EQ(CountAsyncDraws(), 0);
    EXPECT_EQ(Step(id).code, ERR_FINDARRAY);
}

// Each row sets up a draw of 5 frames at a given frame and asks for another. prepared and redraws
// tell a jump from a step: from frame 2, 3.9 becomes 3, the next frame, so prepared stays -1; from
// frame 1, 4 is neither the current nor the next, so it is prepared and redrawn once.
TEST_F(AsyncDraws, FrameArguments)
{
    const double NaN = std::nan("");
    struct {
        const char *what;
        double frame;
        int current, finished;  // before
        Result result;
        int currentAfter, prepared, redraws, freed;
    } cases[] = {
        {"the frame shown does nothing", 2, 2, 0, {0, 0}, 2, -1, 0, -1},
        {"0 on a fresh draw is the frame shown", 0, 0, 0, {0, 0}, 0, -1, 0, -1},
        {"below 1 is 0: one step", -3.7, 2, 0, {0, 0}, 3, -1, 0, -1},
        {"NaN is 0: one step", NaN, 2, 0, {0, 0}, 3, -1, 0, -1},
        {"the next frame is a step", 3, 2, 0, {0, 0}, 3, -1, 0, -1},
        {"fractions are cut toward zero", 3.9, 2, 0, {0, 0}, 3, -1, 0, -1},
        {"a jump prepares and redraws", 4, 1, 0, {0, 0}, 4, 4, 1, -1},
        {"a jump to the last frame ends, keeping the draw", 5, 1, 0, {0, 1}, 5, 5, 1, -1},
        {"past the count", 6, 1, 0, {ERR_ANIMFRAME, 0}, 1, -1, 0, -1},
        // In 32 bits these wrap to 2 (a jump) or to INT_MIN (read as 0, a step).
        {"2^32 + 2 is past the count", 4294967298.0, 1, 0, {ERR_ANIMFRAME, 0}, 1, -1, 0, -1},
        {"1e300 is past the count", 1e300, 1, 0, {ERR_ANIMFRAME, 0}, 1, -1, 0, -1},
        {"infinity is past the count", INFINITY, 1, 0, {ERR_ANIMFRAME, 0}, 1, -1, 0, -1},
        {"past the count on a finished draw ends it", 1e12, 5, 1, {0, 1}, 5, -1, 0, 1},
        {"0 on a finished draw ends it", 0, 5, 1, {0, 1}, 5, -1, 0, 1},
    };
    for (auto &c : cases) {
        Fake f;
        f.frames = 5;
        f.current = c.current;
        lvAsyncDraw *d = Make(f);
        // Set by hand, since no frame callback ran to report the end; current alone would not mark
        // the draw as finished.
        d->finished = c.finished;
        EXPECT_EQ(Jump(Id(d), c.frame), c.result) << c.what;
        EXPECT_EQ(f.current, c.currentAfter) << c.what;
        EXPECT_EQ(f.prepared, c.prepared) << c.what;
        EXPECT_EQ(f.redraws, c.redraws) << c.what;
        EXPECT_EQ(f.freed, c.freed) << c.what;
        // Must follow the checks, because it calls the free callback and would overwrite freed,
        // and must come before f leaves scope at the end of the pass.
        FreeAsyncDraws();
    }
}

// The answer 1 has two meanings here: after the jump the draw still exists, and after the plain
// call it is freed. The count of draws separates them.
TEST_F(AsyncDraws, AJumpToTheLastFrameEndsOnTheNextPlainCall)
{
    Fake f;
    f.frames = 5;
    lvObjectId id = Id(Make(f));
    EXPECT_EQ(Jump(id, 5), (Result{0, 1}));
    EXPECT_EQ(CountAsyncDraws(), 1);
    EXPECT_EQ(f.freed, -1);
    EXPECT_EQ(Step(id), (Result{0, 1}));
    EXPECT_EQ(f.freed, 1);
    EXPECT_EQ(CountAsyncDraws(), 0);
}

// Without a frame count the count reads as 0, so frame 1 is past it even though it would be the
// next one. 0.5 is cut to 0, the current frame, and nothing is drawn.
TEST_F(AsyncDraws, AnAnimDrawHasNoFramesToJumpTo)
{
    Fake f;
    f.answersFrames = false;
    lvObjectId id = Id(Make(f, ADF_ANIM));
    EXPECT_EQ(Jump(id, 1).code, ERR_ANIMFRAME);
    EXPECT_EQ(Jump(id, 0.5), (Result{0, 0}));
    EXPECT_EQ(f.current, 0);
    FreeAsyncDraws();  // before the stand-ins go
}

TEST_F(AsyncDraws, Errors)
{
    Fake f;
    // Large enough that the successful steps below do not finish the draw. There are three of
    // them: one with layers off and two in the output table. With the default 3 frames the draw
    // would be finished by then, and the failing step would end it instead.
    f.frames = 100;
    lvAsyncDraw *d = Make(f);
    lvObjectId id = Id(d);

    // A number never names a draw: its message carries the number.
    EXPECT_EQ(Step({7, nullptr}).code, ERR_FINDASYNCDRAW);
    char text[256];
    // Only the code is passed in, so the 7 comes from what the failed call left behind; the text
    // is read before another call can fail.
    GetErrorText(ERR_FINDASYNCDRAW, text, sizeof text);
    EXPECT_STREQ(text, "Could not find async draw function 7!");
    // Its address serves as an object identity that belongs to no draw.
    int unknown;
    EXPECT_EQ(Step({0, &unknown}).code, ERR_FINDARRAY);
    EXPECT_EQ(CancelAsyncDraw({0, &unknown}), ERR_FINDARRAY);
    EXPECT_EQ(FinishAsyncDraw({3, nullptr}), ERR_FINDASYNCDRAW);

    d->display = &displayB;
    EXPECT_EQ(Step(id).code, ERR_ADFWRONGDISP);
    d->display = &displayA;

    displayA.select.layersOn = 0;
    EXPECT_EQ(Jump(id, 2).code, ERR_NOLAYERS);
    EXPECT_EQ(Step(id), (Result{0, 0}));  // without a frame layers may be off
    displayA.select.layersOn = 1;
    Fake g;
    d->chain = Make(g);
    EXPECT_EQ(Jump(id, 2).code, ERR_WRONGUSAGE);
    // Unlinks g's draw but does not free it, which is why two draws are counted further down.
    d->chain = nullptr;

    // Drawing redirected elsewhere than the display or its BGPic.
    struct {
        // The first row has a selected brush as well as a double buffer and expects the double
        // buffer's error, so that check takes precedence.
        int kind, doubleBuffer, selectedType, code;
    } outputs[] = {
        {OUTPUT_IMAGE, 1, SELECT_BRUSH, ERR_ENDDOUBLEBUFFER}, {OUTPUT_IMAGE, 0, SELECT_ANIM, ERR_SELECTANIM},
        {OUTPUT_IMAGE, 0, SELECT_BRUSH, ERR_SELECTBRUSH},     {OUTPUT_MASK, 0, 0, ERR_SELECTMASK},
        {OUTPUT_ALPHA, 0, 0, ERR_SELECTALPHACHANNEL},         {OUTPUT_BGPIC, 0, SELECT_BGPIC, 0},
        {OUTPUT_DISPLAY, 0, 0, 0},
    };
    for (auto &o : outputs) {
        SetOutputKind(o.kind);
        displayA.select.doubleBufferActive = o.doubleBuffer;
        bgpic.selectedType = o.selectedType;
        EXPECT_EQ(Step(id).code, o.code) << o.kind << " " << o.selectedType;
    }
    displayA.select.doubleBufferActive = 0;

    // A frame callback's error leaves the draw in place.
    f.failAt = f.current + 1;
    EXPECT_EQ(Step(id).code, ERR_LOADFRAME);
    EXPECT_EQ(CountAsyncDraws(), 2);
    EXPECT_EQ(f.freed, -1);
    FreeAsyncDraws();  // before the stand-ins go
}

// The first draw has 2 frames and the second 1, so the chain outlives its second member and needs
// three calls: both draw, the first draws alone, both are freed.
TEST_F(AsyncDraws, AChainIsDrivenByItsFirstDrawAndRefreshesOnce)
{
    Fake one, two;
    one.frames = 2, two.frames = 1;
    one.layer = AddLayer(1, 10, 10);
    two.layer = AddLayer(2, 20, 10);
    lvAsyncDraw *first = Make(one);
    first->chain = Make(two);
    lvObjectId id = Id(first);
    // Drops whatever adding the layers recorded, so the count of 1 below is the step's own.
    damage.clear();
    EXPECT_EQ(Step(id), (Result{0, 0}));
    EXPECT_EQ(one.current, 1);
    EXPECT_EQ(two.current, 1);
    // Each was told not to refresh while it drew, and back afterwards; the union of both
    // layers was redrawn once.
    EXPECT_EQ(one.quietDuringFrame, 1);
    EXPECT_EQ(two.quietDuringFrame, 1);
    EXPECT_EQ(one.quiet + two.quiet, 0);
    ASSERT_EQ(damage.size(), 1u);
    // The layers cover x 10 to 20 and 20 to 30 at the same height, so their union is 20 wide and
    // 10 high.
    EXPECT_EQ(damage[0], (Damage{10, 10, 20, 10}));

    // The finished second draw is skipped; once both are finished the chain ends.
    EXPECT_EQ(Step(id), (Result{0, 0}));
    EXPECT_EQ(one.current, 2);
    // A second call of its frame callback would have made this 2.
    EXPECT_EQ(two.current, 1);
    EXPECT_EQ(Step(id), (Result{0, 1}));
    EXPECT_EQ(one.freed, 1);
    EXPECT_EQ(two.freed, 1);
    EXPECT_EQ(CountAsyncDraws(), 0);
}

// With the BGPic as output the two rectangles stay separate; a union would have been a single {10,
// 10, 50, 50}.
TEST_F(AsyncDraws, AChainOnAShownBGPicAddsEachLayerToTheDamage)
{
    Fake one, two;
    one.layer = AddLayer(1, 10, 10);
    two.layer = AddLayer(2, 50, 50);
    lvAsyncDraw *first = Make(one);
    first->chain = Make(two);
    SetOutputKind(OUTPUT_BGPIC);
    damage.clear();
    EXPECT_EQ(Step(Id(first)), (Result{0, 0}));
    ASSERT_EQ(damage.size(), 2u);
    EXPECT_EQ(damage[0], (Damage{10, 10, 10, 10}));
    EXPECT_EQ(damage[1], (Damage{50, 50, 10, 10}));
    EXPECT_EQ(one.quietDuringFrame, 1);
    FreeAsyncDraws();  // before the stand-ins go
}

// The first draw has already changed its layer when the second fails, so that change must still
// reach the display and the quiet flag must be taken back on the error path too.
TEST_F(AsyncDraws, AnErrorInAChainStillShowsWhatWasDrawn)
{
    Fake one, two;
    one.layer = AddLayer(1, 10, 10);
    two.layer = AddLayer(2, 50, 50);
    two.failAt = 1;
    lvAsyncDraw *first = Make(one);
    first->chain = Make(two);
    damage.clear();
    EXPECT_EQ(Step(Id(first)).code, ERR_LOADFRAME);
    ASSERT_FALSE(damage.empty());
    // The first layer's own rectangle, not the union with the layer whose frame failed.
    EXPECT_EQ(damage[0], (Damage{10, 10, 10, 10}));
    EXPECT_EQ(two.quiet, 0);  // refreshing itself again
    EXPECT_EQ(CountAsyncDraws(), 2);
    FreeAsyncDraws();  // before the stand-ins go
}

// Cancel frees both members with 0 and skips the finish callback. Finish calls it for each member
// and passes on whether that draw had already drawn its last frame: 0 for b1, 1 for b2. The draw
// outside both chains stays untouched.
TEST_F(AsyncDraws, CancelAndFinishActOnTheWholeChain)
{
    Fake a1, a2, b1, b2, alone;
    lvAsyncDraw *a = Make(a1);
    a->chain = Make(a2);
    lvAsyncDraw *b = Make(b1);
    b->chain = Make(b2);
    b2.current = b2.frames;
    // Together with current this puts b2 in the state a drawn last frame leaves.
    b->chain->finished = 1;
    Make(alone);
    EXPECT_EQ(CancelAsyncDraw(Id(a)), 0);
    EXPECT_EQ(a1.freed, 0);
    EXPECT_EQ(a2.freed, 0);
    EXPECT_EQ(a1.finishedWith, -1);
    EXPECT_EQ(FinishAsyncDraw(Id(b)), 0);
    EXPECT_EQ(b1.finishedWith, 0);
    EXPECT_EQ(b1.freed, 0);
    EXPECT_EQ(b2.finishedWith, 1);
    EXPECT_EQ(b2.freed, 1);
    EXPECT_EQ(CountAsyncDraws(), 1);
    EXPECT_EQ(alone.freed, -1);
    FreeAsyncDraws();  // before the stand-ins go
}

TEST_F(AsyncDraws, Attributes)
{
    lvState *L = NewVMState();
    ASSERT_NE(L, nullptr);
    Fake f, g, quiet;
    f.frames = 5, f.current = 2;
    lvAsyncDraw *d = Make(f, ADF_MOVEOBJECT);
    lvAsyncDraw *chained = Make(g);
    // g answers frame queries by itself, so the -1 expected for this draw comes from its being the
    // head of a chain.
    chained->chain = Make(quiet);
    lvAsyncDraw *noQuery = nullptr;
    // Has neither a finish nor a query callback, so the engine must give -1 without asking. It
    // shares the quiet Fake, whose fields this test does not check.
    ASSERT_EQ(NewAsyncDraw(ADF_ANIM, FakeFrame, nullptr, FakeFree, nullptr, &quiet, &noQuery), 0);
    struct {
        lvAsyncDraw *draw;
        int attribute;
        double value;
    } cases[] = {
        {d, ADRAW_ATTRTYPE, ADF_MOVEOBJECT},  {d, ADRAW_ATTRNUMFRAMES, 5},       {d, ADRAW_ATTRCURFRAME, 2},
        {chained, ADRAW_ATTRNUMFRAMES, -1},   {chained, ADRAW_ATTRCURFRAME, -1}, {chained, ADRAW_ATTRTYPE, ADF_FX},
        {noQuery, ADRAW_ATTRNUMFRAMES, -1},   {noQuery, ADRAW_ATTRCURFRAME, -1},
    };
    for (auto &c : cases) {
        // On success the return value is the number of values pushed, and on failure an error
        // code. It is an ASSERT because the next line reads the top of the stack.
        ASSERT_EQ(GetAsyncDrawAttribute(L, c.attribute, Id(c.draw)), 1) << c.attribute;
        EXPECT_EQ(ValueToNumber(L, -1), c.value) << c.attribute;
        SetStackTop(L, 0);
    }
    EXPECT_EQ(GetAsyncDrawAttribute(L, 60, Id(d)), ERR_UNKNOWNATTR);
    EXPECT_EQ(GetAsyncDrawAttribute(L, ADRAW_ATTRTYPE, {5, nullptr}), ERR_FINDASYNCDRAW);
    FreeAsyncDraws();  // before the stand-ins go
    CloseVMState(L);
}

// Replacing a layer sends an event that lets a draw switch to the new record; without it the draw
// would hold a pointer to the removed layer.
TEST_F(AsyncDraws, AReplacedLayerMovesAnimDrawsToTheReplacement)
{
    Fake anim, other;
    anim.answersFrames = other.answersFrames = false;
    anim.layer = AddLayer(1, 0, 0);
    other.layer = AddLayer(2, 30, 30);
    Make(anim, ADF_ANIM);
    Make(other, ADF_ANIM);
    lvObjectId key = {9, nullptr};
    lvLayer *replacement = nullptr;
    // Index 1 with NEWLAYER_REPLACE puts the new box in the first layer's place, so the count
    // stays 2 and the second layer keeps its index.
    ASSERT_EQ(NewLayerRecord(nullptr, &bgpic, LAYER_BOX, &key, 5, 5, 10, 10, nullptr, nullptr, nullptr, nullptr, 1,
                             NEWLAYER_REPLACE | NEWLAYER_CALLERREFRESHES, 0, -1, &replacement),
              0);
    EXPECT_EQ(CountLayers(&bgpic), 2);
    EXPECT_EQ(anim.layer, replacement);
    EXPECT_EQ(GetLayerIndex(&bgpic, replacement), 1);
    EXPECT_EQ(other.layer, GetLayerByIndex(&bgpic, 2));
    EXPECT_EQ(IsLayerInAsyncDraw(replacement), 1);
    // The layer engine refuses to remove or bake a layer a draw runs on.
    EXPECT_EQ(RemoveLayerByObject(nullptr, &bgpic, LAYER_BOX, key, 1, 1), ERR_REMADLAYER);
    EXPECT_EQ(CountLayers(&bgpic), 2);
    lvBrush *baked = nullptr;
    EXPECT_EQ(BakeLayerImage(nullptr, &bgpic, replacement, &baked), ERR_RENDERADLAYER);
    // The refusal comes before the layer is altered.
    EXPECT_EQ(replacement->type, LAYER_BOX);
    FreeAsyncDraws();  // before the stand-ins go
}

// The answer marks the draw as finished instead of being passed back as an error, so the
// notification returns 0. The draw is not freed until its next step, which ends it although it has
// drawn no frame.
TEST_F(AsyncDraws, ALayerEventAnsweredWithInternalFinishesTheDraw)
{
    Fake f, bystander;
    f.layer = AddLayer(1, 0, 0);
    f.eventAnswer = ERR_INTERNAL;
    bystander.eventAnswer = ERR_INTERNAL;  // not its layer: not asked to end
    bystander.layer = AddLayer(2, 40, 40);
    lvAsyncDraw *d = Make(f);
    lvAsyncDraw *b = Make(bystander);
    EXPECT_EQ(NotifyAsyncDraws(ADQ_LAYERCHANGED, f.layer), 0);
    EXPECT_EQ(d->finished, 1);
    EXPECT_EQ(b->finished, 0);
    EXPECT_EQ(Step(Id(d)), (Result{0, 1}));
    EXPECT_EQ(f.freed, 1);
    FreeAsyncDraws();  // before the stand-ins go
}

// The anim offers a BGPic too, so a query that asked every kind of draw could return the wrong
// one.
TEST_F(AsyncDraws, DisplayQueriesAndFreeing)
{
    Fake fx, anim, chainHead, chainTail;
    lvBGPic incoming{};
    fx.bringsOn = &incoming;
    anim.bringsOn = &bgpic;  // only transitions are asked
    Make(anim, ADF_ANIM);
    Make(fx, ADF_FX);
    EXPECT_EQ(GetAsyncDrawBGPic(), &incoming);

    // The displays reach the engine through the table the layers library installs.
    InstallLayerServices();
    const lvDisplayLayerServices *s = GetDisplayLayerServices();
    ASSERT_NE(s->DisplayHasAsyncDraws, nullptr);
    EXPECT_EQ(s->DisplayHasAsyncDraws(&displayA), 1);
    EXPECT_EQ(s->DisplayHasAsyncDraws(&displayB), 0);

    lvAsyncDraw *head = Make(chainHead);
    head->chain = Make(chainTail);
    FreeAsyncDrawChain(head);
    EXPECT_EQ(chainHead.freed, 0);
    EXPECT_EQ(chainTail.freed, 0);
    // The transition and the anim remain; freeing a chain takes its own members and no others.
    EXPECT_EQ(CountAsyncDraws(), 2);

    s->FreeAsyncDraws();
    EXPECT_EQ(fx.freed, 0);
    EXPECT_EQ(anim.freed, 0);
    EXPECT_EQ(CountAsyncDraws(), 0);
    EXPECT_EQ(GetAsyncDrawBGPic(), nullptr);
    RemoveLayerServices();
    // The entries are null once the services are removed, so the calls through s have to come
    // before.
    EXPECT_EQ(GetDisplayLayerServices()->FreeAsyncDraws, nullptr);
}

// The commands as a script reaches them, and the layer switch refused while a draw runs.
TEST_F(AsyncDraws, CommandsByNameAndTheLayerSwitch)
{
    lvState *L = NewVMState();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(OpenLayersLibrary(L), 0);
    ASSERT_EQ(OpenAsyncLibrary(L), 0);
    Fake f;
    f.frames = 2;
    lvObjectId id = Id(Make(f));
    // Folds both outcomes into one number: the script's answer, 0 or 1, or the error code negated,
    // so an error cannot be mistaken for an answer.
    auto frame = [&](int hasFrame, int n) {
        SetStackTop(L, 0);
        int code = hasFrame ? CallCommandByName(L, "AsyncDrawFrame", 1, 2, LV_CALLARG_OBJECTID, &id, LV_CALLARG_INT, n)
                            : CallCommandByName(L, "AsyncDrawFrame", 1, 1, LV_CALLARG_OBJECTID, &id);
        return code ? -code : (int)ValueToNumber(L, -1);
    };

    EXPECT_EQ(CallCommandByName(L, "DisableLayers", 0, 0), ERR_LAYERSWITCH);
    EXPECT_EQ(displayA.select.layersOn, 1);
    // Flipped directly because the command refuses. EnableLayers then has a real change to make
    // and is refused as well.
    displayA.select.layersOn = 0;
    EXPECT_EQ(CallCommandByName(L, "EnableLayers", 0, 0), ERR_LAYERSWITCH);
    displayA.select.layersOn = 1;

    EXPECT_EQ(frame(0, 0), 0);
    EXPECT_EQ(frame(1, 2), 0);  // the next frame, the last: drawn, not yet ended
    // Frame 3 of 2 would be ERR_ANIMFRAME on a running draw; on a finished one the argument no
    // longer matters.
    EXPECT_EQ(frame(1, 3), 1);  // past the count on a finished draw: ended
    EXPECT_EQ(f.freed, 1);
    EXPECT_EQ(frame(0, 0), -ERR_FINDARRAY);

    // No command removes a layer a draw runs on.
    f.layer = AddLayer(1, 0, 0);
    // The Fake is reused, so freed still holds 1 from the first draw; the 0 checked after the
    // cancel shows that the callback ran again.
    lvObjectId other = Id(Make(f));
    for (const char *remove : {"RemoveLayers", "FreeLayers"})
        EXPECT_EQ(CallCommandByName(L, remove, 0, 0), ERR_REMADLAYER) << remove;
    EXPECT_EQ(CallCommandByName(L, "RemoveLayer", 0, 1, LV_CALLARG_INT, 1), ERR_REMADLAYER);
    EXPECT_EQ(CountLayers(&bgpic), 1);
    EXPECT_EQ(CallCommandByName(L, "CancelAsyncDraw", 0, 1, LV_CALLARG_OBJECTID, &other), 0);
    EXPECT_EQ(f.freed, 0);
    EXPECT_EQ(CallCommandByName(L, "FinishAsyncDraw", 0, 1, LV_CALLARG_OBJECTID, &other), ERR_FINDARRAY);
    EXPECT_EQ(CallCommandByName(L, "CancelAsyncOperation", 0, 1, LV_CALLARG_INT, 4), ERR_FINDASYNCOBJ);
    // The same call that was refused above succeeds now that the draw is cancelled, and so does
    // the layer switch.
    EXPECT_EQ(CallCommandByName(L, "RemoveLayer", 0, 1, LV_CALLARG_INT, 1), 0);
    EXPECT_EQ(CallCommandByName(L, "DisableLayers", 0, 0), 0);

    // These settings are not tied to L, so they are cleared before it closes and do not carry over
    // into the next test.
    RemoveLayerServices();
    SetAsyncDrawRefOps(nullptr);
    SetAsyncHooks(nullptr);
    CloseVMState(L);
}

}  // namespace
