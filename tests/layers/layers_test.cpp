// layers_test.cpp - the layer list against a BGPic record and a stand-in display: insert
// positions, moves, swaps and what they redraw, Undo's levels, names and groups, copies,
// and that every record made is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <strings.h>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "images/lveffects.h"
#include "images/lvshape.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "layers/layer_commands.h"
#include "layers/lvanim.h"
#include "layers/lvlayer.h"
#include "runtime/cmdsupport.h"
#include "platform/lvplatform.h"
#include "raster/lvblit.h"
#include "tests/layers/layer_fixture.h"
#include "raster/lvdrawstate.h"
#include "raster/lvplanes.h"
#include "raster/lvscale.h"
#include "text/lvtextlayout.h"

namespace {

using Damage = lvTestDamage;
// The tests read and clear the fixture's own vector through this reference, so a clear() here also
// empties what RecordTestDamage has gathered so far.
std::vector<Damage> &damage = RecordedDamage();

// One object for the whole file, because the display query is a plain function without an argument
// to carry a fixture. LayerList::SetUp resets it before a test uses it.
lvSelectDisplay selectDisplay;
lvSelectDisplay *CurrentSelect() { return &selectDisplay; }

// Gives a test an empty 100 x 100 BGPic as the selected output with layers on, and fails the test
// afterwards if a layer record is still alive. Tests therefore need not free their layers, but
// whatever a record points to must stay valid until TearDown has run.
class LayerList : public ::testing::Test {
protected:
    lvBGPic bgpic{};
    // The display is reset before its fields are filled in, and the damage list is cleared last,
    // so that nothing recorded during the set-up counts as a redraw of the test.
    void SetUp() override
    {
        InitLayerTestBGPic(&bgpic, 100, 100);
        selectDisplay = {};
        selectDisplay.layersOn = 1;
        selectDisplay.ownBGPic = &bgpic;
        // A selected BGPic collects what would be redrawn: that is what the tests read.
        selectDisplay.blit.target.kind = OUTPUT_BGPIC;
        selectDisplay.blit.layers = 1;
        SetSelectDisplayQuery(CurrentSelect);
        RasterState.currentDisplay = &selectDisplay.blit;
        // The service table is copied, one entry is replaced and the copy is installed, which
        // leaves the other services as they were.
        lvRasterServices s = RasterState.services;
        s.AddDisplayDamage = RecordTestDamage;
        SetRasterServices(&s);
        damage.clear();
    }
    // The list is freed first, while the display and the services are still installed, and the
    // live count is read after that. The globals are reset last so that the next test does not
    // meet pointers into this fixture.
    void TearDown() override
    {
        FreeLayerList(nullptr, &bgpic, 0);
        EXPECT_EQ(LiveLayerRecords(), 0);
        SetRasterServices(nullptr);
        RasterState.currentDisplay = nullptr;
        SetSelectDisplayQuery(nullptr);
    }
    // A shape-like layer holding nothing, marked by its undo key's number.
    lvLayer *Add(int key, int position = -1, int x = 0, int y = 0, const lvStyleTags *style = nullptr,
                 int type = LAYER_BOX)
    {
        lvObjectId id = {key, nullptr};
        lvLayer *l = nullptr;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // helper returns a pointer. After a failure the caller may get null.
        EXPECT_EQ(NewLayerRecord(nullptr, &bgpic, type, &id, x, y, 10, 10, nullptr, style, nullptr, nullptr, position,
                                 NEWLAYER_CALLERREFRESHES, 0, -1, &l),
                  0);
        return l;
    }
    // Joins the undo key numbers from the bottom layer to the top one with nothing between them,
    // so a test that compares the result should use one-digit keys: layers 1, 2 and 3 read "123".
    std::string Order()
    {
        std::string s;
        for (lvLayer *l = FirstLayer(&bgpic); l; l = NextLayer(l)) s += std::to_string(l->undoKey.number);
        return s;
    }
};

// Positions count from 1 at the bottom and name the place the new layer will have. With 1 2 3 in
// the list, position 2 gives 1 4 2 3; -1 and numbers past the top both put it on top.
TEST_F(LayerList, InsertPositions)
{
    Add(1), Add(2), Add(3);
    struct {
        int position;
        const char *order;
    } cases[] = {{-1, "1234"}, {1, "4123"}, {2, "1423"}, {3, "1243"}, {4, "1234"}, {9, "1234"}};
    // Layer 4 is freed at the end of each round, so each position is tried on the same list of
    // three.
    for (auto &c : cases) {
        lvLayer *l = Add(4, c.position);
        EXPECT_EQ(Order(), c.order) << c.position;
        FreeLayerRecord(nullptr, &bgpic, l, 1);
    }
    // A style's insert position past count+1 becomes count+1.
    lvStyleTags style;
    InitStyleTags(&style);
    // Three layers are in the list here, so 7 is cut to 4 and layer 5 becomes the top one. The
    // position argument stays -1, which shows that the style's value is the one used.
    style.insertPos = 7;
    Add(5, -1, 0, 0, &style);
    EXPECT_EQ(GetLayerIndex(&bgpic, LastLayer(&bgpic)), 4);
    EXPECT_EQ(Order(), "1235");
    // Position 2 of 1 2 3 5 puts layer 6 right above the bottom layer, which gives 1 6 2 3 5.
    style.insertPos = 2;
    Add(6, -1, 0, 0, &style);
    EXPECT_EQ(Order(), "16235");
}

// Numbers, positions and the count come from an index of the list; after every kind of
// change they are the list's own (a stale index would name another layer).
TEST_F(LayerList, NumbersFollowEveryChangeOfALongList)
{
    // Compares number to layer, layer to number and the count with a plain walk along the links,
    // and asks for one number past the end, which has to give null. A failed ASSERT leaves this
    // lambda but not the test, so the later steps still run.
    auto expectWalk = [&](const char *step) {
        int n = 0;
        for (lvLayer *l = FirstLayer(&bgpic); l; l = NextLayer(l)) {
            n++;
            ASSERT_EQ(GetLayerByIndex(&bgpic, n), l) << step << " layer " << n;
            ASSERT_EQ(GetLayerIndex(&bgpic, l), n) << step;
        }
        EXPECT_EQ(CountLayers(&bgpic), n) << step;
        EXPECT_EQ(GetLayerByIndex(&bgpic, n + 1), nullptr) << step;
    };
    // The list has 150 layers so that the changes below fall at the bottom, in the middle and at
    // the top, with many layers on either side whose numbers must shift.
    for (int i = 1; i <= 150; i++) Add(i);
    expectWalk("on top");
    Add(200, 1);
    expectWalk("at the bottom");
    Add(201, 120);
    expectWalk("in the middle");
    // Taking layer 140 down to 3 raises the numbers of the layers that were at 3 to 139 by one,
    // while those above 140 keep theirs.
    ASSERT_TRUE(MoveLayerToPosition(&bgpic, GetLayerByIndex(&bgpic, 140), 3));
    expectWalk("moved down");
    ASSERT_EQ(SwapLayerPositions(nullptr, &bgpic, 2, 100), 0);
    expectWalk("swapped");
    FreeLayerRecord(nullptr, &bgpic, GetLayerByIndex(&bgpic, 90), 1);
    expectWalk("removed from the middle");
    // Removing the top layer and adding another leaves the count as it was before. An index that
    // noticed changes by the count alone would still name the freed record here.
    FreeLayerRecord(nullptr, &bgpic, LastLayer(&bgpic), 1);
    Add(202);
    expectWalk("top replaced");
    // A null layer is not an error for the look-up; it gets the same -1 as a layer that is not in
    // the list.
    EXPECT_EQ(GetLayerIndex(&bgpic, nullptr), -1);
    // With the list empty the walk counts 0, and asking for layer 1 must give null.
    FreeLayerList(nullptr, &bgpic, 0);
    expectWalk("emptied");
}

// The target is the layer's final place, counted after it has been taken out: moving 2 to 4 in 1 2
// 3 4 5 gives 1 3 4 2 5. Here 0 means the top, and a number past the top is cut to it. The return
// value is 0 when the layer already stands there, as with 5 to 0 or 5 to 9.
TEST_F(LayerList, MoveToPosition)
{
    struct {
        int from, to;
        const char *order;
        int moved;
    } cases[] = {{1, 1, "12345", 0}, {3, 1, "31245", 1}, {1, 0, "23451", 1}, {5, 0, "12345", 0},
                 {2, 4, "13425", 1}, {4, 2, "14235", 1}, {2, 9, "13452", 1}, {5, 9, "12345", 0}};
    for (auto &c : cases) {
        // The list is rebuilt for each case, because a move changes which layer the next case's
        // from would name.
        FreeLayerList(nullptr, &bgpic, 0);
        for (int i = 1; i <= 5; i++) Add(i);
        EXPECT_EQ(MoveLayerToPosition(&bgpic, GetLayerByIndex(&bgpic, c.from), c.to), c.moved) << c.from << c.to;
        EXPECT_EQ(Order(), c.order) << c.from << "->" << c.to;
    }
}

TEST_F(LayerList, SwapRedrawsTheLayersThatStayOnThePicture)
{
    // The picture is 100 x 100, so layer 3 at 500,500 lies wholly outside it and has nothing to
    // redraw.
    Add(1, -1, 10, 10), Add(2, -1, 40, 40), Add(3, -1, 500, 500), Add(4, -1, 20, 20);
    struct {
        int a, b;
        const char *order;
        Damage expected;
    } cases[] = {
        {1, 2, "2134", {10, 10, 40, 40}},  // the union of both
        {4, 3, "2143", {20, 20, 10, 10}},  // one off the picture: the other still moved
        {1, 2, "1243", {10, 10, 40, 40}},
    };
    // The cases build on each other and name positions, not keys. After the first swap the order
    // is 2 1 3 4, so 4 and 3 name the layer at 20,20 and the one off the picture. The first union
    // runs from 10 to 49 both ways: the layers at 10,10 and 40,40 are 10 pixels wide, hence 40 x
    // 40.
    for (auto &c : cases) {
        damage.clear();
        ASSERT_EQ(SwapLayerPositions(nullptr, &bgpic, c.a, c.b), 0);
        EXPECT_EQ(Order(), c.order);
        // One rectangle per swap: the two layers are joined before they are recorded, not redrawn
        // one after the other.
        ASSERT_EQ(damage.size(), 1u) << c.a << "," << c.b;
        EXPECT_EQ(damage[0].x, c.expected.x);
        EXPECT_EQ(damage[0].y, c.expected.y);
        EXPECT_EQ(damage[0].width, c.expected.width);
        EXPECT_EQ(damage[0].height, c.expected.height);
    }
    // With four layers 9 is out of range. So is 0, which MoveLayerToPosition takes as the top; a
    // swap has no such shorthand.
    EXPECT_EQ(SwapLayerPositions(nullptr, &bgpic, 1, 9), ERR_LAYERRANGE);
    EXPECT_EQ(SwapLayerPositions(nullptr, &bgpic, 0, 1), ERR_LAYERRANGE);
}

TEST_F(LayerList, UndoCountsMatchesFromTheTop)
{
    // Keys: 7 7 8 7, bottom to top; a BOX layer with the same key is no match for BRUSH.
    Add(7, -1, 0, 0, nullptr, LAYER_BRUSH);
    Add(7, -1, 0, 0, nullptr, LAYER_BRUSH);
    Add(8, -1, 0, 0, nullptr, LAYER_BRUSH);
    Add(7, -1, 0, 0, nullptr, LAYER_BRUSH);
    Add(7);
    // Taken before the removal, since Order() cannot tell the two bottom layers apart: removing
    // either of them gives 7877. Only the record's own address shows that the upper one went.
    lvLayer *second = GetLayerByIndex(&bgpic, 2);
    ASSERT_EQ(RemoveLayerByObject(nullptr, &bgpic, LAYER_BRUSH, {7, nullptr}, 2, 1), 0);
    EXPECT_EQ(Order(), "7877");
    EXPECT_EQ(GetLayerIndex(&bgpic, second), -1) << "level 2 is the second match from the top";
    // A key without a match returns 0, not an error, so the count has to be checked to see that
    // nothing was removed.
    ASSERT_EQ(RemoveLayerByObject(nullptr, &bgpic, LAYER_BRUSH, {9, nullptr}, 1, 1), 0);
    EXPECT_EQ(CountLayers(&bgpic), 4) << "no match removes nothing";
    ASSERT_EQ(RemoveLayerByObject(nullptr, &bgpic, LAYER_BRUSH, {7, nullptr}, 1, 1), 0);
    EXPECT_EQ(Order(), "787");
    // The order 787 would also come out if the BOX layer on top had been removed instead of the
    // brush beneath it, so the type of the top layer settles it.
    EXPECT_EQ(LastLayer(&bgpic)->type, LAYER_BOX);
    // Redirected output and layers off are refused first.
    selectDisplay.blit.target.kind = OUTPUT_MASK;
    EXPECT_EQ(RemoveLayerByObject(nullptr, &bgpic, LAYER_BRUSH, {7, nullptr}, 1, 1), ERR_SELECTMASK);
    selectDisplay.blit.target.kind = OUTPUT_ALPHA;
    EXPECT_EQ(RemoveLayerByObject(nullptr, &bgpic, LAYER_BRUSH, {7, nullptr}, 1, 1), ERR_SELECTALPHACHANNEL);
    selectDisplay.blit.target.kind = OUTPUT_IMAGE;
    EXPECT_EQ(RemoveLayerByObject(nullptr, &bgpic, LAYER_BRUSH, {7, nullptr}, 1, 1), ERR_SELECTBRUSH);
    // The output is put back to the BGPic before layers are turned off; otherwise the refusal for
    // redirected output would come first and ERR_NOLAYERS would not be seen.
    selectDisplay.blit.target.kind = OUTPUT_BGPIC;
    selectDisplay.layersOn = 0;
    EXPECT_EQ(RemoveLayerByObject(nullptr, &bgpic, LAYER_BRUSH, {7, nullptr}, 1, 1), ERR_NOLAYERS);
}

// Names and groups share one set of words that ignores case: a name may not repeat another layer's
// name or a group, and a group may not take a layer's name. Giving a layer its own name or group
// again is allowed.
TEST_F(LayerList, NamesAndGroups)
{
    lvLayer *a = Add(1), *b = Add(2);
    ASSERT_EQ(SetLayerNameInternal(&bgpic, "Sky", a), 0);
    ASSERT_EQ(AddLayerGroup(&bgpic, "clouds", b), 0);
    // The calls run while the array is built, in the order written, so each one sees what the
    // earlier ones did. The 255 byte name replaces b's name, while the refused attempts leave a's
    // name and b's group for the later rows.
    struct {
        const char *what;
        int code;
    } cases[] = {
        {"sky", SetLayerNameInternal(&bgpic, "sky", b)},           // names ignore case
        {"group as name", SetLayerNameInternal(&bgpic, "CLOUDS", a)},
        {"name as group", AddLayerGroup(&bgpic, "SKY", b)},
        {"256 bytes", SetLayerNameInternal(&bgpic, std::string(256, 'x').c_str(), b)},
        {"255 bytes", SetLayerNameInternal(&bgpic, std::string(255, 'x').c_str(), b)},
        {"same group again", AddLayerGroup(&bgpic, "Clouds", b)},
        {"own name again", SetLayerNameInternal(&bgpic, "SKY", a)},
    };
    // In the order of the cases above. The limit lies between 255 bytes, which pass, and 256,
    // which are too long.
    int expected[] = {ERR_NAMEUSED, ERR_NAMEUSED, ERR_GROUPNAMEUSED, ERR_NAMETOOLONG, 0, 0, 0};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(cases[i].code, expected[i]) << cases[i].what;
    EXPECT_EQ(FindLayerByName(&bgpic, "sky"), 1);
    // The second call with "Clouds" neither adds an entry nor changes the spelling that was given
    // first.
    EXPECT_EQ(std::string(b->groups), "clouds") << "a group is listed once";
    // An empty name takes the name away, after which the look-up gives 0, its answer for a name
    // that is not there.
    EXPECT_EQ(SetLayerNameInternal(&bgpic, "", a), 0);
    EXPECT_EQ(FindLayerByName(&bgpic, "sky"), 0);
}

// The name index against a walk of the list, after each step of a long mixed sequence:
// named layers linked on top and at the bottom, renames (also to no name), groups added,
// records freed, moves and swaps. Names and groups are asked in other cases.
TEST_F(LayerList, NameIndexFollowsEveryChange)
{
    // Six names and three groups. New layers and renames draw from all nine, so a name also runs
    // into a group of the same word, and the mixed case makes an index that minds case disagree
    // with the walk.
    const char *pool[] = {"n0", "N1", "n2", "n3", "N4", "n5", "g0", "G1", "g2"};
    // The slow but plain answer: the number of the lowest layer with that name, ignoring case, or
    // 0. It uses nothing but the links and the name, so it cannot share a fault with the index
    // under test.
    auto walkFind = [&](const char *name) {
        int i = 1;
        for (lvLayer *l = FirstLayer(&bgpic); l; l = NextLayer(l), i++)
            if (l->name && strcasecmp(l->name, name) == 0) return i;
        return 0;
    };
    auto walkGroup = [&](const char *name) {
        for (lvLayer *l = FirstLayer(&bgpic); l; l = NextLayer(l))
            if (LayerHasGroup(l, name)) return 1;
        return 0;
    };
    // An empty list has no layer to pick: the maximum keeps the remainder from dividing by zero,
    // and layer 1 then comes back as null. This is why the cases below test l first.
    auto pick = [&](unsigned r) { return GetLayerByIndex(&bgpic, 1 + (int)(r % (unsigned)std::max(1, CountLayers(&bgpic)))); };
    unsigned seed = 12345;
    // A small generator with a fixed seed, so a failure comes back at the same step on each run.
    // The lowest 8 bits are shifted out because in a generator of this kind they repeat after very
    // few steps, and the remainder by 8 would show that.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int step = 0; step < 600; step++) {
        unsigned op = next() % 8, r = next();
        const char *name = pool[next() % 9];
        lvLayer *l = pick(r);
        std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
        switch (op) {
        case 0:
        case 1: {  // a named layer on top or at the bottom (refused when the name is taken)
            lvStyleTags style;
            InitStyleTags(&style);
            std::snprintf(style.name, sizeof style.name, "%s", name);
            // Worked out before the call, because a layer made by the call would itself be found
            // under the name.
            int expected = walkFind(name) || walkGroup(name) ? ERR_NAMEUSED : 0;
            lvLayer *made = nullptr;
            int code = NewLayerRecord(nullptr, &bgpic, LAYER_BOX, nullptr, 0, 0, 4, 4, nullptr, &style, nullptr,
                                      nullptr, op == 0 ? -1 : 1, NEWLAYER_CALLERREFRESHES, 0, -1, &made);
            EXPECT_EQ(code, expected) << what;
            break;
        }
        case 2:
            // About one in five renames takes the name away. The result is not checked here, as a
            // name in use is refused; the look-ups after the switch must agree with the list
            // either way.
            if (l) SetLayerNameInternal(&bgpic, r % 5 == 0 ? "" : name, l);
            break;
        case 3:
            if (l) AddLayerGroup(&bgpic, pool[6 + r % 3], l);
            break;
        case 4:
            // Layers are freed only while more than three are left, so the later steps keep
            // something to rename, move and swap.
            if (l && CountLayers(&bgpic) > 3) FreeLayerRecord(nullptr, &bgpic, l, 1);
            break;
        case 5:
            // Targets run from 0 to 6, which covers the top as 0, the bottom as 1 and, in a short
            // list, places past the end.
            if (l) MoveLayerToPosition(&bgpic, l, (int)(r % 7));
            break;
        case 6:
            // Swaps one of the lowest three layers with the top one. The remainder binds before
            // the addition, so with two layers the first number is 1 or 2, and 2 asks for a swap
            // of the top layer with itself.
            if (CountLayers(&bgpic) > 1)
                SwapLayerPositions(nullptr, &bgpic, 1 + (int)(r % 3) % CountLayers(&bgpic), CountLayers(&bgpic));
            break;
        default:
            if (l && l->name) {  // its own name, in other case
                // The name is copied first, so the layer's own string is not changed in place and
                // the call gets a pointer that does not lie inside the record it is about to
                // change.
                std::string own = l->name;
                for (char &c : own) c = (char)std::toupper((unsigned char)c);
                EXPECT_EQ(SetLayerNameInternal(&bgpic, own.c_str(), l), 0) << what;
            }
            break;
        }
        // After each step the index must agree with the walk for all nine words. A layer name may
        // clash with a name or a group, but a group clashes only with a name, since several layers
        // may belong to one group. The first disagreement ends the test, so the message names the
        // step that caused it.
        for (const char *n : pool) {
            int found = walkFind(n), grouped = walkGroup(n);
            ASSERT_EQ(FindLayerByName(&bgpic, n), found) << what << " " << n;
            ASSERT_EQ(LayerGroupExists(&bgpic, n), grouped) << what << " " << n;
            ASSERT_EQ(CheckLayerName(&bgpic, n), found || grouped ? ERR_NAMEUSED : 0) << what << " " << n;
            ASSERT_EQ(CheckGroupName(&bgpic, n), found ? ERR_GROUPNAMEUSED : 0) << what << " " << n;
        }
    }
}

// InsertLayerAt with LAYER_LAYER copies layer 1 of the selected BGPic. The copy takes the look and
// the place on the picture, but not what has to stay unique to one layer.
TEST_F(LayerList, HiddenCopyHasNoNameGroupsOrButton)
{
    lvLayer *a = Add(1, -1, 30, 40);
    ASSERT_EQ(SetLayerNameInternal(&bgpic, "a", a), 0);
    ASSERT_EQ(AddLayerGroup(&bgpic, "g", a), 0);
    a->hidden = 1;
    int button = 0;
    // A local variable stands in for the button, so the pointer must be taken back out before the
    // fixture frees the layer.
    a->button = &button;
    lvLayer *copy = nullptr;
    ASSERT_EQ(InsertLayerAt(nullptr, {1, nullptr}, 0, LAYER_LAYER, 0, 0, 1, 0, 0, &copy), 0);
    // Place 0 put the copy on top of the single layer, so it is layer 2.
    EXPECT_EQ(GetLayerIndex(&bgpic, copy), 2);
    EXPECT_EQ(copy->hidden, 1);
    EXPECT_EQ(copy->name, nullptr);
    EXPECT_EQ(copy->groups, nullptr);
    EXPECT_EQ(copy->button, nullptr);
    // The copy stands at the same left edge as its source but has a graphics record of its own, so
    // changing or freeing one leaves the other alone.
    EXPECT_EQ(copy->graphics[0]->left, 30);
    EXPECT_NE(copy->graphics[0], a->graphics[0]);
    // A hidden value given applies to the copy.
    ASSERT_EQ(InsertLayerAt(nullptr, {1, nullptr}, 1, LAYER_LAYER, 0, 0, 1, 0, 1, &copy), 0);
    // The source is hidden, yet the copy is not: the 1 in the argument before the result marks the
    // 0 ahead of it as a given value. In the first copy both were 0 and the source's state was
    // taken over.
    EXPECT_EQ(copy->hidden, 0);
    EXPECT_EQ(GetLayerIndex(&bgpic, copy), 1);
    // Three layers exist by now, so 9 names none of them. A negative place gets an error of its
    // own.
    EXPECT_EQ(InsertLayerAt(nullptr, {9, nullptr}, 0, LAYER_LAYER, 0, 0, 1, 0, 0, &copy), ERR_LAYERRANGE);
    EXPECT_EQ(InsertLayerAt(nullptr, {1, nullptr}, -1, LAYER_LAYER, 0, 0, 1, 0, 0, &copy), ERR_INVINSERT);
    // Frees the record from the address of a local before the function returns; TearDown would
    // otherwise find it still set.
    a->button = nullptr;
}

TEST_F(LayerList, CollectedRedrawsMergeBeforeTheyAreDrawn)
{
    // 10 x 10 layers: two overlapping, one a pixel's gap beside them, one far away.
    lvLayer *a = Add(1, -1, 10, 10), *b = Add(2, -1, 15, 15), *c = Add(3, -1, 26, 10), *d = Add(4, -1, 70, 70);
    damage.clear();
    // From here the layers' rectangles are gathered in DrawingState and reach the recorder only at
    // the flush. The first two join to 10..24 both ways. The third starts at 26, one column
    // further, and still joins, which makes 10..35 across: 26 x 15. The fourth at 70,70 stays
    // alone.
    BeginLayerDirtyRects();
    for (lvLayer *l : {a, b, c, d}) ASSERT_EQ(AddLayerDirtyRect(&DrawingState.dirtyRects, l, l->graphics[2]), 0);
    FlushLayerDirtyRects(nullptr, &bgpic);
    ASSERT_EQ(damage.size(), 2u);
    EXPECT_EQ(damage[0].x, 10);
    EXPECT_EQ(damage[0].y, 10);
    EXPECT_EQ(damage[0].width, 26);
    EXPECT_EQ(damage[0].height, 15);
    EXPECT_EQ(damage[1].x, 70);
    // The flush also empties the collection, so the next batch does not draw these rectangles
    // again.
    EXPECT_EQ(DrawingState.dirtyRects.count, 0);
    // A BGPic the display does not show collects nothing on it.
    lvBGPic other{};
    damage.clear();
    BeginLayerDirtyRects();
    AddLayerDirtyRect(&DrawingState.dirtyRects, a, a->graphics[2]);
    // Flushing for a BGPic that is not the display's own draws nothing but still empties the
    // collection; rectangles left behind would turn up in a later flush.
    FlushLayerDirtyRects(nullptr, &other);
    EXPECT_TRUE(damage.empty());
    EXPECT_EQ(DrawingState.dirtyRects.count, 0);
}

// Bounds are worked out from the layer's fields at each call, so the test can change border and
// shadow in the record between calls. They decide how much is redrawn, so a bound that is too
// small would leave traces on the picture.
TEST_F(LayerList, BoundsGrowByBorderAndShadow)
{
    lvStyleTags style;
    InitStyleTags(&style);
    style.shadow.on = 1;
    style.shadow.direction = 2;  // east
    style.shadow.size = 4;
    style.shadow.radius = 3;
    lvLayer *l = Add(1, -1, 50, 50, &style);
    int x, y, w, h;
    GetLayerBounds(l, l->graphics[0], &x, &y, &w, &h);
    // The radius on every side; the distance only to the right.
    EXPECT_EQ(x, 47);
    EXPECT_EQ(y, 47);
    EXPECT_EQ(w, 10 + 3 + 3 + 4);
    EXPECT_EQ(h, 10 + 3 + 3);
    // A bordered layer casts the shadow of layer and border together.
    l->border.on = 1;
    l->border.size = 5;
    GetLayerBounds(l, l->graphics[0], &x, &y, &w, &h);
    // The border widens the 10 pixel layer to 20, and the shadow's radius is added outside that:
    // 50 - 5 - 3 = 42, and 20 + 3 + 3 + 4 = 30 across.
    EXPECT_EQ(x, 50 - 5 - 3);
    EXPECT_EQ(w, 5 + 10 + 5 + 3 + 3 + 4);
    l->shadow.on = 0;
    GetLayerBounds(l, l->graphics[0], &x, &y, &w, &h);
    // With the shadow off just the border counts: 50 - 5 = 45 and 5 + 10 + 5 = 20.
    EXPECT_EQ(x, 45);
    EXPECT_EQ(w, 20);
}

// Walks the library's own list, which also holds detached brushes that a look-up by number no
// longer finds. The tests can thus see hidden copies come and go.
int CountBrushes()
{
    int n = 0;
    for (lvObjectHeader *h = *BrushListHead(); h; h = h->next) n++;
    return n;
}

// The images library's side of shown brushes, with the layer engine's table installed.
class ShownBrushes : public LayerList {
protected:
    // A BGPic of the library's list, unlike the fixture's plain bgpic, which stays empty in these
    // tests.
    lvBGPic *pic = nullptr;
    // The layer services go in before the brush exists, so the images library can ask which layers
    // show an object as soon as a test changes one. Brush 1 is a plain 4 x 4 picture.
    void SetUp() override
    {
        LayerList::SetUp();
        InstallLayerServices();
        // Shown objects are looked for in the BGPics of the list.
        lvObjectId picId = {7, nullptr};
        ASSERT_EQ(NewBGPicRecord(&picId, 0, 50, 50, 50, nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr, 24,
                                 nullptr, nullptr, nullptr, 0, nullptr, &pic),
                  0);
        // From here on the display shows pic, so commands that name a layer by number find pic's
        // layers.
        selectDisplay.ownBGPic = pic;
        lvObjectId id = {1, nullptr};
        ASSERT_EQ(NewBrushRecord(&id, 0, 4, 4, 4, 0, nullptr, AllocRgbBitmap(4, 4, 0, nullptr), -1, nullptr,
                                 nullptr, nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                  0);
    }
    // Layers go first, together with the detached objects they hold, then the brushes, then the
    // BGPics. The services are removed after that, since freeing may still need them, and the base
    // class checks the live count last.
    void TearDown() override
    {
        FreeLayerList(nullptr, pic, 1);
        FreeAllBrushes(nullptr);
        FreeAllBGPics();
        RemoveLayerServices();
        LayerList::TearDown();
    }
    // Adds a 4 x 4 layer that shows brush 1 at the given x, with the brush's number as its undo
    // key.
    lvLayer *Show(int x)
    {
        lvLayer *l = nullptr;
        EXPECT_EQ(AddImageLayerRecord(nullptr, pic, LAYER_BRUSH, {1, nullptr}, 0, 0, x, 0, 4, 4, nullptr, nullptr,
                                      -1, 0, &l),
                  0);
        return l;
    }
};

// A brush about to be changed must not alter layers that already show it. A look-up with
// BRUSH_MODIFY therefore moves the showing layers to one detached copy and hands the script its
// own record.
TEST_F(ShownBrushes, ChangingAShownBrushGivesTheLayersOneCopy)
{
    lvLayer *a = Show(0), *b = Show(10);
    lvBrush *brush;
    ASSERT_EQ(FindBrushById(nullptr, {1, nullptr}, &brush, 0), 0);
    EXPECT_EQ(CountBrushes(), 1) << "a plain look-up copies nothing";
    ASSERT_EQ(FindBrushById(nullptr, {1, nullptr}, &brush, BRUSH_MODIFY), 0);
    EXPECT_EQ(CountBrushes(), 2);
    EXPECT_EQ(a->source.handle, b->source.handle) << "one copy for both layers";
    ASSERT_NE(a->source.handle, nullptr);
    EXPECT_NE(a->source.handle, (void *)brush);
    EXPECT_EQ(((lvBrush *)a->source.handle)->detached, 1);
    // The undo key stays 1 although the source is now the copy, so Undo can still find these
    // layers by the brush the script named.
    EXPECT_EQ(a->undoKey.number, 1);
    EXPECT_EQ(b->undoKey.number, 1);
    // Nothing shows brush 1 itself any more: a second change copies nothing.
    ASSERT_EQ(FindBrushById(nullptr, {1, nullptr}, &brush, BRUSH_MODIFY), 0);
    EXPECT_EQ(CountBrushes(), 2);
    // The copy goes with its last layer.
    FreeLayerRecord(nullptr, pic, a, 1);
    EXPECT_EQ(CountBrushes(), 2);
    FreeLayerRecord(nullptr, pic, b, 1);
    EXPECT_EQ(CountBrushes(), 1);
}

// Releasing a brush that a layer shows takes it away from the script but keeps the record: the
// look-up fails, the count stays at 1 and the layer can still get its picture from it.
TEST_F(ShownBrushes, FreedBrushIsDetachedUntilNoLayerShowsIt)
{
    lvLayer *a = Show(0);
    ASSERT_EQ(ReleaseBrushRecord(nullptr, {1, nullptr}, 1), 0);
    EXPECT_EQ(CountBrushes(), 1);
    lvBrush *brush;
    EXPECT_EQ(FindBrushById(nullptr, {1, nullptr}, &brush, 0), ERR_FINDBRUSH) << "the script cannot reach it";
    // The layer holds the brush by its handle from now on. Number 1 is free for another brush, and
    // a layer that kept it would show that one instead.
    EXPECT_EQ(a->source.number, 0);
    lvLayerPicture p;
    EXPECT_EQ(GetLayerImage(nullptr, a, a->graphics[0], &p), 0) << "the layer still draws it";
    EXPECT_NE(p.rgb, nullptr);
    // Layers that go without freeing detached objects leave it to CollectGarbage.
    FreeLayerList(nullptr, pic, 0);
    EXPECT_EQ(CountBrushes(), 1);
    CollectDetachedObjects(nullptr);
    EXPECT_EQ(CountBrushes(), 0);
}


// A style table redraws the layer only when it changes something.
TEST_F(LayerList, StyleRedrawsOnlyWhatChanged)
{
    // One layer serves all the cases, so they depend on their order: transparency 100 is a change
    // the first time and none the second, and x is 10 until the fourth case makes it 30.
    Add(1, -1, 10, 10);
    // The test goes through the script command itself, so it needs a VM whose stack holds the
    // arguments: the layer's number and a table with one field.
    lvState *L = NewVMState();
    ASSERT_NE(L, nullptr);
    struct {
        const char *key;
        double value;
        bool redraws;
    } cases[] = {
        {"transparency", 100, true}, {"transparency", 100, false}, {"x", 10, false}, {"x", 30, true},
        {"anchorx", 0, false},       {"hidden", 0, false},         {"hidden", 1, true}, {"rotate", 360, false},
        {"tint", 0, false},          {"shadow", 0, false},         {"border", 1, true},
    };
    for (auto &c : cases) {
        // Drops what the previous round left on the stack, so that the number and the table are
        // arguments 1 and 2 again.
        SetStackTop(L, 0);
        PushNumber(L, 1);
        PushNewTable(L);
        SetFieldNumber(L, c.key, c.value);
        damage.clear();
        EXPECT_EQ(CmdSetLayerStyle(L), 0) << c.key;
        // An empty damage list means that no redraw was asked for. A full turn of 360 degrees
        // counts as no change, as do zero values for what is already off.
        EXPECT_EQ(!damage.empty(), c.redraws) << c.key << " " << c.value;
    }
    EXPECT_EQ(FirstLayer(&bgpic)->graphics[0]->x, 30);
    EXPECT_EQ(FirstLayer(&bgpic)->transparency, 100);
    CloseVMState(L);
}

// A new draw pen on a pen-mode shape layer trades places with the old one in its pen
// plane (and as the transparent pen) instead of a new rendering; a remapped layer keeps
// its pens.
TEST_F(LayerList, DrawPenSwapsThePensOfAPenModeShape)
{
    lvState *L = NewVMState();
    ASSERT_NE(L, nullptr);
    // The same three pixels and the same command are run in both modes, so the palette mode is the
    // sole difference between the two results.
    for (int mode : {PALETTEMODE_PEN, PALETTEMODE_REMAP}) {
        // Pens 2 (the drawn shape), 5 (the transparent pen) and 0 side by side.
        lvLayerImages images{};
        images.chunky = AllocChunkyBitmap(3, 1, 1);
        // 1024 bytes hold the 256 four-byte colours of a palette.
        images.palette = (uint32_t *)AllocMemory(1024, 1);
        uint8_t *px;
        int row;
        uintptr_t t = GetPlanePixels(images.chunky, &px, &row, 1);
        px[0] = 2, px[1] = 5, px[2] = 0;
        ReleasePlanePixels(t);
        lvObjectId id = {1, nullptr};
        lvLayer *l = nullptr;
        ASSERT_EQ(NewLayerRecord(nullptr, &bgpic, LAYER_BOX, &id, 0, 0, 3, 1, nullptr, nullptr, &images, nullptr, -1,
                                 NEWLAYER_CALLERREFRESHES, 8, 5, &l),
                  0);
        // Set straight in the record, so that it looks like a shape drawn in pen 2. The
        // transparent pen 5 came in with the last number of NewLayerRecord.
        l->paletteMode = mode, l->drawPen = 2;
        SetStackTop(L, 0);
        PushNumber(L, 1);
        PushNewTable(L);
        // The new draw pen is the very pen that is transparent. Writing 5 over the 2s alone would
        // make the shape vanish, which is why the two pens have to trade places.
        SetFieldNumber(L, "drawpen", 5);
        EXPECT_EQ(CmdSetLayerStyle(L), 0) << mode;
        EXPECT_EQ(l->drawPen, 5);
        // The plane is fetched again, as the earlier pointer was good only until its release.
        t = GetPlanePixels(l->graphics[0]->chunky, &px, &row, 0);
        std::vector<int> pens = {px[0], px[1], px[2]};
        ReleasePlanePixels(t);
        if (mode == PALETTEMODE_PEN) {
            // The shape's pixel goes from 2 to 5, the transparent one from 5 to 2, and pen 0 is
            // left alone. The transparent pen follows to 2, so the same pixel as before stays
            // see-through.
            EXPECT_EQ(pens, (std::vector<int>{5, 2, 0}));
            EXPECT_EQ(l->transparentPen, 2);
        } else {
            // Here the command changes the stored draw pen, but neither the pixels nor the
            // transparent pen.
            EXPECT_EQ(pens, (std::vector<int>{2, 5, 0}));
            EXPECT_EQ(l->transparentPen, 5);
        }
        FreeLayerRecord(nullptr, &bgpic, l, 1);
    }
    CloseVMState(L);
}

// Layers composed over a black picture, read back pixel by pixel.
class Composition : public ShownBrushes {
protected:
    // Bitmaps the test itself must free. Renderings are kept until TearDown, so a test may compose
    // several times without freeing the earlier results.
    std::vector<lvBitMapHandle *> owned;
    // The spy is a global hook, so it is taken out here, or it would be called in later tests too.
    void TearDown() override
    {
        for (lvBitMapHandle *b : owned) FreeBitmapHandle(b);
        SetLayerFastPathSpy(nullptr);
        ShownBrushes::TearDown();
    }
    static lvBitMapHandle *Rgb(int w, int h, uint32_t colour)
    {
        lvBitMapHandle *b = AllocRgbBitmap(w, h, 0, nullptr);
        lvScopedLock lock(b, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) WriteLockPixel(&lock.lock, colour, x, y);
        return b;
    }
    // A brush of its own number; with a mask, every pixel set but the top-left one.
    void MakeBrush(int number, int w, int h, uint32_t colour, bool masked)
    {
        // Both bitmaps go to the brush record below, which is why neither is added to owned.
        lvBitMapHandle *rgb = Rgb(w, h, colour), *mask = nullptr;
        if (masked) {
            mask = AllocMaskBitmap(rgb, w, h, 1, nullptr, 0);
            uint8_t *p;
            int row;
            uintptr_t t = GetPlanePixels(mask, &p, &row, 1);
            // The mask has one bit per pixel, the leftmost in a byte's highest bit: x = 10 is byte
            // 1, bit 0x20. Leaving out a single pixel is enough to make the brush count as masked
            // while it looks almost the same.
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    if (x || y) p[y * row + (x >> 3)] |= (uint8_t)(0x80 >> (x & 7));
            ReleasePlanePixels(t);
        }
        lvObjectId id = {number, nullptr};
        ASSERT_EQ(NewBrushRecord(&id, 0, w, h, w, 0, nullptr, rgb, -1, mask, nullptr, nullptr, 24, nullptr, nullptr,
                                 nullptr, 0, nullptr, nullptr),
                  0);
    }
    // Takes the size from the brush, so the layer shows it unscaled. The flags are 0, not
    // NEWLAYER_CALLERREFRESHES, so adding the layer may draw at once, which the fast path test
    // relies on.
    lvLayer *ShowBrush(int number, int x, int y, const lvStyleTags *style = nullptr)
    {
        lvBrush *b;
        EXPECT_EQ(FindBrushById(nullptr, {number, nullptr}, &b, 0), 0);
        lvLayer *l = nullptr;
        EXPECT_EQ(AddImageLayerRecord(nullptr, pic, LAYER_BRUSH, {number, nullptr}, 0, 0, x, y, b->width, b->height,
                                      nullptr, style, -1, 0, &l),
                  0);
        return l;
    }
    // Draws pic's layers onto a new black 50 x 50 bitmap, the size of pic. A pixel that reads 0
    // was left untouched or painted black, so the tests use other colours.
    lvBitMapHandle *Compose()
    {
        lvBitMapHandle *target = Rgb(50, 50, 0);
        owned.push_back(target);
        RenderLayersToTarget(nullptr, nullptr, pic, 0, 0, 50, 50, {target, nullptr});
        return target;
    }
    // Cuts off the top byte, so that colours compare as plain RGB whatever that byte holds.
    static uint32_t At(lvBitMapHandle *b, int x, int y)
    {
        lvScopedLock lock(b, LOCK_READONLY);
        return ReadLockPixel(&lock.lock, x, y) & 0xFFFFFF;
    }
    // Copies w bytes of each row and skips the padding at the row's end, so two planes with
    // different row sizes can be compared. It expects one byte per pixel.
    static std::vector<uint8_t> Bytes(lvBitMapHandle *plane, int w, int h)
    {
        std::vector<uint8_t> out;
        uint8_t *p;
        int row;
        uintptr_t t = GetPlanePixels(plane, &p, &row, 0);
        for (int y = 0; y < h; y++) out.insert(out.end(), p + (size_t)y * row, p + (size_t)y * row + w);
        ReleasePlanePixels(t);
        return out;
    }
};

TEST_F(Composition, ShadowAndBorderAreDrawnBeneathTheLayer)
{
    const uint32_t WHITE = 0xFFFFFF, RED = 0xFF0000, GREEN = 0x00FF00;
    MakeBrush(2, 10, 10, WHITE, false);
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    struct {
        const char *what;
        int shadow, direction, distance, border, transparency;
        std::vector<Probe> probes;
    } cases[] = {
        // The brush covers 20..29.
        {"shadow east", 1, 2, 4, 0, 0, {{25, 25, WHITE}, {30, 25, RED}, {33, 25, RED}, {34, 25, 0}, {19, 25, 0},
                                         {25, 19, 0}}},
        {"shadow north", 1, 0, 3, 0, 0, {{25, 17, RED}, {25, 16, 0}, {25, 30, 0}}},
        {"border", 0, 0, 0, 2, 0, {{18, 25, GREEN}, {17, 25, 0}, {31, 31, GREEN}, {32, 25, 0}, {25, 25, WHITE}}},
        // A bordered layer casts the shadow of its border too.
        {"both", 1, 2, 4, 2, 0, {{31, 25, GREEN}, {35, 25, RED}, {36, 25, 0}, {17, 25, 0}}},
        // The border fades with the layer; the shadow only when the layer asks.
        {"faded", 1, 4, 3, 2, 128, {{18, 25, 0x007F00}, {25, 34, RED}}},
    };
    // The brush covers 20..29. A shadow 4 to the east shows at 30..33 and a border of 2 reaches
    // 18..31. With both, the shadow is that of 18..31 moved by 4, so it ends at 35 and 36 is black
    // again. Directions count in eighths of a turn from north: 2 is east, 4 south.
    for (auto &c : cases) {
        lvStyleTags style;
        InitStyleTags(&style);
        style.shadow = {c.shadow, RED, 0, c.distance, c.direction, 0, 0};
        style.border = {c.border > 0, GREEN, c.border, 0};
        style.transparency = c.transparency;
        lvLayer *l = ShowBrush(2, 20, 20, &style);
        lvBitMapHandle *t = Compose();
        for (const Probe &p : c.probes) {
            uint32_t got = At(t, p.x, p.y);
            // Transparency 128 leaves 127 of 255, or 0x7F. Just the green part is compared: the
            // shadow, 3 to the south of the border, also covers this spot, so red may show
            // through.
            if (p.colour == 0x007F00) EXPECT_NEAR((int)(got >> 8 & 0xFF), 0x7F, 2) << c.what;
            else EXPECT_EQ(got, p.colour) << c.what << " at " << p.x << "," << p.y;
        }
        // Everything drawn lies within the layer's bounds.
        int bx, by, bw, bh;
        // Redraws go by these bounds, so each pixel of the picture that is not black has to lie
        // inside them.
        GetLayerBounds(l, l->graphics[2], &bx, &by, &bw, &bh);
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 50; x++)
                if (At(t, x, y) && (x < bx || y < by || x >= bx + bw || y >= by + bh))
                    ADD_FAILURE() << c.what << ": drawn outside the bounds at " << x << "," << y;
        FreeLayerRecord(nullptr, pic, l, 1);
    }
}

// A shadow's plane reaches only as far as its blur leaves a level: six sigmas out, or
// nowhere when the blur spreads the silhouette below half a level. Radii of a million,
// bound only by the stage plus the display, made planes of 4,000 x 4,000 pixels on a
// 1920 x 1080 display whose blur held the script thread for a second and more.
TEST_F(Composition, ShadowPlanesReachOnlyAsFarAsTheirBlurShows)
{
    MakeBrush(2, 10, 10, 0xFFFFFF, false);
    struct {
        double radius, sigma;
        uint32_t colour;
        int width;     // of the plane
        bool visible;  // any level above 0
    } cases[] = {
        {3, 0, 0xFF0000, 16, true},            // sigma 1: the whole radius shows
        {1e6, 2, 0xFF0000, 10 + 2 * 13, true}, // six sigmas and one
        // The radius bound by the stage and the picture (10 + 50), sigma a third of it.
        {1e6, 0, 0xFF0000, 10 + 2 * 60, true},
        // A faint shadow spread that wide is below half a level everywhere.
        {1e4, 3333, 0xF0FF0000u, 10, false},
    };
    // Widths are the brush's 10 plus the reach on both sides. Radius 3 gives 16. Sigma 2 reaches 6
    // x 2 + 1 = 13, which gives 36. Without a sigma the radius is cut to 10 + 50 = 60, which gives
    // 130. The last shadow adds nothing and keeps 10.
    for (auto &c : cases) {
        lvStyleTags style;
        InitStyleTags(&style);
        style.shadow.on = 1;
        style.shadow.radius = c.radius;
        style.shadow.sigma = c.sigma;
        style.shadow.colour = c.colour;
        lvLayer *l = ShowBrush(2, 20, 20, &style);
        lvLayerGraphics *g = l->graphics[2];
        // Built directly rather than by composing, so that the plane's size and contents can be
        // read. A shadow too faint to show still gets a plane, filled with zeros.
        ASSERT_EQ(BuildShadowImage(nullptr, l, g, pic), 0) << c.radius;
        ASSERT_NE(g->shadowAlpha, nullptr);
        EXPECT_EQ(g->shadowWidth, c.width) << c.radius << " " << c.sigma;
        uint8_t *p = nullptr;
        int row = 0;
        uintptr_t token = GetPlanePixels(g->shadowAlpha, &p, &row, 0);
        ASSERT_TRUE(token);
        bool any = false;
        for (int j = 0; j < g->shadowHeight; j++)
            for (int i = 0; i < g->shadowWidth; i++) any |= p[(size_t)j * row + i] != 0;
        ReleasePlanePixels(token);
        EXPECT_EQ(any, c.visible) << c.radius << " " << c.sigma;
        FreeLayerRecord(nullptr, pic, l, 1);
    }
}

// The border of a turned layer must follow the turned outline. A brush without a mask gets a box
// with smooth edges; one with a mask gets its border from the silhouette, where a pixel is either
// in or out.
TEST_F(Composition, TurnedPlainBrushGetsAnAntiAliasedBoxBorder)
{
    MakeBrush(2, 16, 16, 0xFFFFFF, false);
    MakeBrush(3, 16, 16, 0xFFFFFF, true);
    lvMatrix2D turned;
    BuildRotationMatrix(1, 1, 30, &turned);
    lvBorderTags border = {1, 0xFF0000, 3, 0};
    struct {
        int brush;
        bool soft;  // an anti-aliased outline has partial coverage; a hard silhouette none
    } cases[] = {{2, true}, {3, false}};
    for (auto &c : cases) {
        lvLayer *l = ShowBrush(c.brush, 20, 20);
        // Turned before the border is set, so the border has to be built for the turned stage and
        // not for the upright picture in stage 0.
        ASSERT_EQ(SetLayerTransform(nullptr, pic, l, &turned), 0);
        ASSERT_EQ(SetLayerBorder(nullptr, pic, l, &border), 0);
        ASSERT_NE(l->graphics[1], l->graphics[0]) << "a turned layer has a stage of its own";
        EXPECT_EQ(l->graphics[2], l->graphics[1]);
        lvBitMapHandle *t = Compose();
        lvLayerGraphics *g = l->graphics[2];
        ASSERT_NE(g->borderAlpha, nullptr);
        std::vector<uint8_t> cov = Bytes(g->borderAlpha, g->borderWidth, g->borderHeight);
        int partial = 0, full = 0;
        for (uint8_t v : cov) partial += v > 0 && v < 255, full += v == 255;
        EXPECT_EQ(partial > 0, c.soft) << c.brush;
        // The border plane covers the brush as well as the ring around it, so it has more full
        // pixels than the brush's 16 x 16.
        EXPECT_GT(full, 16 * 16);
        // The turned brush keeps about its area; the border shows around it.
        int white = 0, red = 0;
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 50; x++) white += At(t, x, y) == 0xFFFFFF, red += At(t, x, y) == 0xFF0000;
        EXPECT_NEAR(white, 256, 40) << c.brush;
        // Four sides of 16 pixels, two deep, is a low bar for a border that is three wide.
        EXPECT_GT(red, 4 * 16 * 2) << c.brush;
        // The border lies beneath the whole turned picture: turned the same way.
        int outside = 0;
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 50; x++) {
                if (At(t, x, y) != 0xFFFFFF) continue;
                // Turns a picture position into one in the border plane, whose origin is the
                // stage's corner plus the border's own offset. A white pixel off the plane, or
                // where coverage is below 128, would show the border turned differently from the
                // brush.
                int bx = x - (g->left + g->borderX), by = y - (g->top + g->borderY);
                bool in = bx >= 0 && by >= 0 && bx < g->borderWidth && by < g->borderHeight;
                outside += !in || cov[(size_t)by * g->borderWidth + bx] < 128;
            }
        EXPECT_EQ(outside, 0) << c.brush;
        // Back to the identity: stage 1 is stage 0 again and the border square.
        lvMatrix2D identity = {1, 0, 0, 1};
        ASSERT_EQ(SetLayerTransform(nullptr, pic, l, &identity), 0);
        EXPECT_EQ(l->graphics[1], l->graphics[0]);
        t = Compose();
        // A plain square's border is square; a silhouette's corners round off.
        EXPECT_EQ(At(t, 17, 17), c.soft ? 0xFF0000u : 0u) << c.brush;
        EXPECT_EQ(At(t, 18, 28), 0xFF0000u) << c.brush;
        EXPECT_EQ(At(t, 25, 25), 0xFFFFFFu);
        FreeLayerRecord(nullptr, pic, l, 1);
    }
}

// A quarter turn maps pixels one to one: the 10 x 6 brush becomes 6 x 10 and keeps exactly 60
// green pixels.
TEST_F(Composition, TransformedLayersMoveCopyAndFailWhole)
{
    MakeBrush(2, 10, 6, 0x00FF00, false);
    lvLayer *l = ShowBrush(2, 10, 10);
    lvMatrix2D quarter;
    BuildRotationMatrix(1, 1, 90, &quarter);
    ASSERT_EQ(SetLayerTransform(nullptr, pic, l, &quarter), 0);
    lvLayerGraphics *g = l->graphics[1];
    EXPECT_EQ(g->width, 6);
    EXPECT_EQ(g->height, 10);
    int green = 0;
    lvBitMapHandle *t = Compose();
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 50; x++) green += At(t, x, y) == 0x00FF00;
    EXPECT_EQ(green, 60);
    // A copy turns its own images again.
    lvLayer *copy = nullptr;
    ASSERT_EQ(InsertLayerAt(nullptr, {1, nullptr}, 0, LAYER_LAYER, 0, 0, 1, 0, 0, &copy), 0);
    ASSERT_NE(copy->graphics[1], copy->graphics[0]);
    // The copy must not share the turned stage, or freeing one layer would take the other's
    // picture with it.
    EXPECT_NE(copy->graphics[1], g);
    EXPECT_EQ(copy->graphics[1]->width, 6);
    // A matrix that cannot be turned leaves the layer as it was.
    lvMatrix2D flat = {0, 0, 0, 0};
    // An all-zero matrix flattens the picture to nothing. The call fails, and both the turned
    // stage and the stored matrix are still those of the quarter turn. A matrix with a NaN is
    // refused as well.
    EXPECT_NE(SetLayerTransform(nullptr, pic, l, &flat), 0);
    EXPECT_EQ(l->graphics[1], g);
    EXPECT_EQ(l->tags.matrix.sx, quarter.sx);
    lvMatrix2D nan = {NAN, 0, 0, 1};
    EXPECT_EQ(SetLayerTransform(nullptr, pic, l, &nan), ERR_WRONGUSAGE);
}

TEST_F(Composition, ThinTextBordersAreTheTextEnginesOwn)
{
    // A 12 x 12 text image whose glyph is a 4 x 4 block.
    std::vector<uint8_t> glyph(12 * 12, 0);
    for (int y = 4; y < 8; y++)
        for (int x = 4; x < 8; x++) glyph[y * 12 + x] = 255;
    // What decides is the border's width after scaling: 3, 7 and 3 x 2 = 6 come from the text
    // engine, 8 and 5 x 2 = 10 from the blurred mask. The limit thus lies between 7 and 8 pixels
    // on the picture.
    struct {
        int size;
        double scale;
        bool textEngine;
    } cases[] = {{3, 1, true}, {7, 1, true}, {8, 1, false}, {3, 2, true}, {5, 2, false}};
    for (auto &c : cases) {
        lvLayerImages images = {Rgb(12, 12, 0xFFFFFF), nullptr, AllocAlphaBitmap(12, 12, 0, glyph.data(), 12), nullptr,
                                nullptr};
        lvLayer *l = nullptr;
        ASSERT_EQ(NewLayerRecord(nullptr, pic, LAYER_TEXTOUT, nullptr, 10, 10, 12, 12, nullptr, nullptr, &images,
                                 nullptr, -1, 0, 0, -1, &l),
                  0);
        lvMatrix2D m = {c.scale, 0, 0, c.scale};
        ASSERT_EQ(SetLayerTransform(nullptr, pic, l, &m), 0);
        lvBorderTags border = {1, 0xFF0000, c.size, 0};
        ASSERT_EQ(SetLayerBorder(nullptr, pic, l, &border), 0);
        lvLayerGraphics *g = l->graphics[2];
        ASSERT_EQ(BuildBorderImage(nullptr, l, g, pic), 0);
        int w = g->width, h = g->height;
        std::vector<uint8_t> cov = Bytes(g->alpha, w, h);
        std::vector<uint8_t> want;
        int b = (int)(c.size * c.scale);
        if (c.textEngine) {
            // The stamp works in a buffer one column and one row larger than the border. An
            // unscaled 12 x 12 image with a border of 3 uses 19 x 19, of which the first 18 x 18
            // are cut out and compared.
            std::vector<uint32_t> acc((size_t)(w + 2 * b + 1) * (h + 2 * b + 1));
            want.assign(acc.size(), 0);
            StampBorderCoverage(w, h, cov.data(), w, b, acc.data(), want.data(), w + 2 * b + 1);
            std::vector<uint8_t> cut;
            for (int y = 0; y < h + 2 * b; y++)
                cut.insert(cut.end(), want.begin() + (size_t)y * (w + 2 * b + 1),
                           want.begin() + (size_t)y * (w + 2 * b + 1) + w + 2 * b);
            want = cut;
        } else {
            // The wide borders are expected to equal a shadow mask of radius b with a sigma of a
            // third of it. The mask is made here for the comparison, so it is freed here.
            lvBitMapHandle *m2 = BuildShadowMask(g->alpha, nullptr, nullptr, -1, 0, 0, w, h, b, b / 3.0, 255, 1, b > 3);
            ASSERT_NE(m2, nullptr);
            want = Bytes(m2, w + 2 * b, h + 2 * b);
            FreeBitmapHandle(m2);
        }
        EXPECT_EQ(g->borderX, -b) << c.size << "x" << c.scale;
        ASSERT_EQ(g->borderWidth, w + 2 * b);
        EXPECT_EQ(Bytes(g->borderAlpha, g->borderWidth, g->borderHeight), want) << c.size << "x" << c.scale;
        FreeLayerRecord(nullptr, pic, l, 1);
    }
}

// Matches the tail's allocation with AllocMemory. The graphics record calls it when it is freed,
// so the test does not free the shape itself.
void FreeTestShape(void *tail) { FreeMemory(tail); }

// A shape layer's images were drawn through its matrix: a new transform turns them by
// what the new matrix adds to that one.
TEST_F(Composition, ShapeLayersTurnOnFromTheMatrixTheyWereDrawnWith)
{
    std::vector<uint8_t> ones(20 * 10, 255);
    lvLayerImages images = {nullptr, nullptr, AllocAlphaBitmap(20, 10, 0, ones.data(), 20), nullptr, nullptr};
    lvLayer *l = nullptr;
    ASSERT_EQ(NewLayerRecord(nullptr, pic, LAYER_BOX, nullptr, 20, 30, 20, 10, nullptr, nullptr, &images, nullptr, -1,
                             0, 0, -1, &l),
              0);
    // Drawn twice as wide as the shape.
    const lvMatrix2D drawn = {2, 0, 0, 1};
    // The tail tells which matrix the stage 0 images already contain. Without it the 20 x 10 plane
    // would pass for an unturned shape.
    auto *shape = (lvShapeLayerShape *)AllocMemory(sizeof(lvShapeLayerShape), 1);
    shape->matrix = drawn;
    lvLayerGraphics *g0 = l->graphics[0];
    g0->tail = shape, g0->freeTail = FreeTestShape;
    // The layer has an alpha plane but no colour bitmap, so it is painted in this one colour.
    g0->colourOnly = 1, g0->colour = 0xFF0000;
    l->tags.matrix = drawn;
    // The same matrix again: nothing to turn.
    ASSERT_EQ(SetLayerTransform(nullptr, pic, l, &drawn), 0);
    EXPECT_EQ(l->graphics[1], g0);
    // A quarter turn of the wide shape: the drawn picture turns a quarter, 10 x 20.
    lvMatrix2D r, turned;
    BuildRotationMatrix(1, 1, 90, &r);
    // First the doubling in x, then the quarter turn. Relative to the drawn matrix just the turn
    // is left, so 20 x 10 becomes 10 x 20, or 200 pixels. Applying the whole matrix again would
    // double the width once more and give 10 x 40.
    turned = {r.sx * 2, r.rx * 2, r.ry, r.sy};
    ASSERT_EQ(SetLayerTransform(nullptr, pic, l, &turned), 0);
    ASSERT_NE(l->graphics[1], g0);
    EXPECT_NEAR(l->graphics[1]->width, 10, 1);
    EXPECT_NEAR(l->graphics[1]->height, 20, 1);
    lvBitMapHandle *t = Compose();
    int red = 0;
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 50; x++) red += At(t, x, y) == 0xFF0000;
    EXPECT_NEAR(red, 200, 30) << l->graphics[1]->left << "," << l->graphics[1]->top;
    // It turned about its anchor point, the top-left.
    EXPECT_EQ(At(t, 25, 25), 0xFF0000u);
}

// A layer drawn through a clip region shows the same part of itself when it turns.
TEST_F(Composition, TurnedLayerTurnsItsClipRegion)
{
    // The brush is 20 x 10 at 20,30 and the region covers its left half, so 100 of its 200 pixels
    // show before it is turned.
    MakeBrush(2, 20, 10, 0xFF0000, false);
    lvClipRegion region = {20, 30, 10, 10, nullptr};  // the brush's left half
    struct {
        double angle;
        int noClipTransform;
        int shown, slack;
    } cases[] = {{90, 0, 100, 2}, {90, 1, 0, 2}, {45, 0, 100, 16}};  // 45: a turned region has a mask
    for (auto &c : cases) {
        lvMatrix2D r;
        BuildRotationMatrix(1, 1, c.angle, &r);
        // The layer picks the region up when it is made, so it is set on pic just for that call.
        // Left in place it would also apply to whatever is made next.
        pic->clipRegion = &region;
        lvLayer *l = ShowBrush(2, 20, 30);
        pic->clipRegion = nullptr;
        l->noClipTransform = c.noClipTransform;
        int red = 0;
        lvBitMapHandle *t = Compose();
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 50; x++) red += At(t, x, y) == 0xFF0000;
        EXPECT_EQ(red, 100);
        ASSERT_EQ(SetLayerTransform(nullptr, pic, l, &r), 0);
        // A turned copy of the region belongs to the turned stage. With noClipTransform no copy is
        // made and the upright region stays in force; the brush, turned up about its corner, no
        // longer meets it, so nothing shows.
        EXPECT_EQ(l->graphics[1]->ownsClip, !c.noClipTransform);
        red = 0;
        t = Compose();
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 50; x++) red += At(t, x, y) == 0xFF0000;
        EXPECT_NEAR(red, c.shown, c.slack) << c.angle << " " << c.noClipTransform;
        // A square turned by 45 degrees is no upright rectangle, so the copy needs a mask to
        // describe it.
        if (c.angle == 45) {
            EXPECT_NE(l->graphics[1]->clipRegion->mask, nullptr);
        }
        // The region the script made stays the layer's at stage 0.
        EXPECT_EQ(l->graphics[0]->clipRegion, &region);
        FreeLayerRecord(nullptr, pic, l, 1);
    }
}

// "clipregion" -1 on a turned layer lets go of the region in every stage and frees the
// turned copies; the whole turned picture shows again. Freeing the layer frees them too.
TEST_F(Composition, ClipRegionNoneFreesTheTurnedCopies)
{
    MakeBrush(2, 20, 10, 0xFF0000, false);
    lvClipRegion region = {20, 30, 10, 10, nullptr};
    lvMatrix2D r;
    BuildRotationMatrix(1, 1, 45, &r);
    lvState *L = NewVMState();
    ASSERT_NE(L, nullptr);
    // Runs the script command with the layer number 1 and a table that holds just "clipregion".
    // Layer 1 is l, the first one added to pic.
    auto style = [&](double clip) {
        SetStackTop(L, 0);
        PushNumber(L, 1);
        PushNewTable(L);
        SetFieldNumber(L, "clipregion", clip);
        return CmdSetLayerStyle(L);
    };
    auto red = [&]() {
        lvBitMapHandle *t = Compose();
        int n = 0;
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 50; x++) n += At(t, x, y) == 0xFF0000;
        return n;
    };
    // The counter covers the whole program, so the test compares with its value at the start and
    // not with 0.
    int before = LiveTurnedClipRegions();
    pic->clipRegion = &region;
    lvLayer *l = ShowBrush(2, 20, 30);
    pic->clipRegion = nullptr;
    ASSERT_EQ(SetLayerTransform(nullptr, pic, l, &r), 0);
    ASSERT_TRUE(l->graphics[1]->ownsClip);
    EXPECT_EQ(LiveTurnedClipRegions(), before + 1);
    int clipped = red();
    EXPECT_EQ(style(-1), 0);
    EXPECT_EQ(LiveTurnedClipRegions(), before);
    // Stage 0 pointed to the region of the test and the turned stage to its own copy. Both must
    // let go, or a stage would keep a pointer to a region that has been freed.
    for (lvLayerGraphics *g : l->graphics) EXPECT_EQ(g->clipRegion, nullptr);
    EXPECT_NE(l->graphics[1], l->graphics[0]) << "the layer stays turned";
    int whole = red();
    // About 100 pixels show with the region and about 200 without it, so a gain of more than 50
    // allows for ragged edges at 45 degrees.
    EXPECT_GT(whole, clipped + 50) << clipped;
    // Nothing to let go of the second time.
    EXPECT_EQ(style(-1), 0);
    EXPECT_EQ(red(), whole);
    // A turned layer freed with its region frees the copy.
    pic->clipRegion = &region;
    // This layer is freed while its turned region is still in place, the other way a copy can come
    // to its end.
    lvLayer *m = ShowBrush(2, 0, 0);
    pic->clipRegion = nullptr;
    ASSERT_EQ(SetLayerTransform(nullptr, pic, m, &r), 0);
    EXPECT_EQ(LiveTurnedClipRegions(), before + 1);
    FreeLayerRecord(nullptr, pic, m, 1);
    FreeLayerRecord(nullptr, pic, l, 1);
    EXPECT_EQ(LiveTurnedClipRegions(), before);
    CloseVMState(L);
}

// A see-through layer and its border blend only where a clip region's mask lets them.
TEST_F(Composition, TransparentLayerKeepsToTheClipMask)
{
    MakeBrush(2, 10, 10, 0xFF0000, false);
    lvBitMapHandle *mask = AllocMaskBitmap(nullptr, 16, 16, 1, nullptr, 0);
    // The clip region only borrows the mask, so the test frees it, after the layer is gone.
    owned.push_back(mask);
    uint8_t *p;
    int row;
    uintptr_t token = GetPlanePixels(mask, &p, &row, 1);
    // One byte is eight pixels, so the first byte of each row opens the columns 17..24 of a region
    // that starts at 17.
    for (int y = 0; y < 16; y++) p[y * row] = 0xFF;  // the left 8 columns: 17..24
    ReleasePlanePixels(token);
    lvClipRegion region = {17, 17, 16, 16, mask};
    pic->clipRegion = &region;
    lvStyleTags style;
    InitStyleTags(&style);
    style.transparency = 128;
    style.border = {1, 0x0000FF, 2, 0};
    lvLayer *l = ShowBrush(2, 20, 20, &style);
    pic->clipRegion = nullptr;
    lvBitMapHandle *t = Compose();
    // The layer covers 20..29 and its border 18..31. Halfway see-through over black gives 0x7F.
    // The points 22 and 18 lie within the open columns, 27 and 31 outside them; a blend that
    // looked just at the region's rectangle would paint those two.
    EXPECT_NEAR((int)(At(t, 22, 25) >> 16), 0x7F, 2);
    EXPECT_EQ(At(t, 27, 25), 0u) << "the layer outside the mask";
    EXPECT_NEAR((int)(At(t, 18, 25) & 0xFF), 0x7F, 2);
    EXPECT_EQ(At(t, 31, 25), 0u) << "the border outside the mask";
    FreeLayerRecord(nullptr, pic, l, 1);
}

// The display the fast path draws to: its shown picture, what reached the screen.
lvBitMapHandle *shownRgb;
// Filled by plain functions without a context pointer, which is why these are file-wide. The test
// clears them before each case.
std::vector<Damage> presented;
std::vector<const lvLayer *> fastDrawn;
// Stands in for the copy to the screen and notes where it would go. It paints nothing, so what
// shownRgb holds was put there by the layer code.
void Present(void *, lvBitMapHandle *, int, int, lvBlitDisplay *, int tx, int ty, int w, int h, lvBitMapHandle *,
             const uint32_t *, int)
{
    presented.push_back({tx, ty, w, h});
}
void Spy(const lvLayer *l) { fastDrawn.push_back(l); }

// A new layer can go straight to the shown picture only if nothing else takes part in its pixels:
// no blending, no mask, no layer above it and not hidden. In the other visible cases the display
// is still updated, but the spy is not called.
TEST_F(Composition, OnlyAnOpaqueLayerAloneOnTopTakesTheFastPath)
{
    MakeBrush(2, 10, 10, 0xFFFFFF, false);
    MakeBrush(3, 10, 10, 0x0000FF, true);
    lvBlitPicture picture{};
    picture.width = picture.height = 50;
    picture.owner = pic;
    lvBitMapHandle *background = Rgb(50, 50, 0);
    shownRgb = Rgb(50, 50, 0);
    owned.push_back(background), owned.push_back(shownRgb);
    picture.pair.rgb = background;
    // The fixture selects a BGPic as output, which would just collect redraws. Drawing needs the
    // display with its picture, its background and its shown bitmap.
    selectDisplay.blit.target.kind = OUTPUT_DISPLAY;
    selectDisplay.blit.picture = &picture;
    selectDisplay.blit.background.rgb = background;
    selectDisplay.blit.shown.rgb = shownRgb;
    lvRasterServices s = RasterState.services;
    s.BlitToDisplay = Present;
    SetRasterServices(&s);
    SetLayerFastPathSpy(Spy);
    struct {
        const char *what;
        int brush, transparency, position, hidden;
        bool fast, presented;
    } cases[] = {
        {"opaque on top", 2, 0, -1, 0, true, true},
        {"transparency 128", 2, 128, -1, 0, false, true},
        {"masked", 3, 0, -1, 0, false, true},
        {"beneath another", 2, 0, 1, 0, false, true},
        {"hidden", 2, 0, -1, 1, false, false},
    };
    // Covers 25..34, so it overlaps the layers tried at 20..29. With insert position 1 the new
    // layer goes beneath it; with -1 it goes on top.
    lvLayer *cover = ShowBrush(2, 25, 25);
    for (auto &c : cases) {
        // Cleared before the layer is made, since adding it is what draws. This also drops what
        // adding the cover or freeing the previous layer recorded.
        fastDrawn.clear(), presented.clear();
        lvStyleTags style;
        InitStyleTags(&style);
        style.transparency = c.transparency;
        style.hidden = c.hidden;
        style.insertPos = c.position;
        lvLayer *l = ShowBrush(c.brush, 20, 20, &style);
        EXPECT_EQ(fastDrawn.size(), c.fast ? 1u : 0u) << c.what;
        EXPECT_EQ(!presented.empty(), c.presented) << c.what;
        if (c.fast) {
            EXPECT_EQ(At(shownRgb, 22, 22), 0xFFFFFFu) << c.what;
            // One copy of just the layer's own rectangle, rather than of the whole picture.
            ASSERT_EQ(presented.size(), 1u);
            EXPECT_EQ(presented[0].x, 20);
            EXPECT_EQ(presented[0].width, 10);
        }
        FreeLayerRecord(nullptr, pic, l, 1);
    }
    EXPECT_EQ(GetLayerIndex(pic, cover), 1);
    // The picture is a local of this test, while selectDisplay lives on into TearDown.
    selectDisplay.blit.picture = nullptr;
}
// ---- Anims -----------------------------------------------------------------------------------

// An anim of `count` 8 x 8 frames of its own id, with the given frame delays.
lvAnim *MakeAnim(int number, int count, std::vector<int> delays = {})
{
    lvAnimFrame *frames = NewAnimFrames(count);
    for (int i = 0; i < count; i++) {
        frames[i].bitmap = AllocRgbBitmap(8, 8, 0, nullptr);
        frames[i].depth = 24;
        // Frames beyond the end of the delay list get -1, so an empty list gives an anim without
        // delays of its own.
        frames[i].delay = i < (int)delays.size() ? delays[i] : -1;
    }
    lvObjectId id = {number, nullptr};
    lvAnim *a = nullptr;
    // The record takes over the frames and their bitmaps; they go when the anim is freed.
    EXPECT_EQ(NewAnimRecord(&id, frames, count, 8, 8, 0, &a), 0);
    return a;
}

TEST_F(ShownBrushes, AnimsShownByLayersAreCopiedOrDetachedNeverChanged)
{
    lvAnim *a = MakeAnim(1, 2);
    lvObjectId id = {1, nullptr};
    lvLayer *l = nullptr;
    ASSERT_EQ(NewLayerRecord(nullptr, pic, LAYER_ANIM, &id, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr, -1,
                             NEWLAYER_CALLERREFRESHES, 0, -1, &l),
              0);
    // Detached anims count as well, since they stay in the library's list.
    auto count = [] {
        int n = 0;
        for (lvObjectHeader *h = *AnimListHead(); h; h = h->next) n++;
        return n;
    };
    // A change: the layer gets a detached private copy, the script keeps its anim.
    lvAnim *found;
    ASSERT_EQ(FindAnimById(nullptr, id, &found, ANIM_MODIFY), 0);
    EXPECT_EQ(found, a);
    EXPECT_EQ(count(), 2);
    // The copy is expected right behind the script's anim, which must still be the head of the
    // list. If it is not, the comparison is with null and fails.
    EXPECT_EQ(l->source.handle, *AnimListHead() == &a->header ? (void *)a->header.next : nullptr);
    // Locked anims refuse changes and release.
    a->lockCount = 1;
    EXPECT_EQ(FindAnimById(nullptr, id, &found, ANIM_MODIFY), ERR_LOCKEDOBJ);
    EXPECT_EQ(ReleaseAnimRecord(nullptr, id, 1), ERR_LOCKEDOBJ);
    EXPECT_EQ(FindAnimById(nullptr, id, &found, 0), 0) << "reading a locked anim is fine";
    a->lockCount = 0;
    // The layer moved to its copy earlier, so the script's record is shown by nobody and is freed
    // at once. The pointer a must not be used after this.
    ASSERT_EQ(ReleaseAnimRecord(nullptr, id, 1), 0);
    EXPECT_EQ(count(), 1) << "nothing showed the script's own record";
    EXPECT_EQ(FindAnimById(nullptr, id, &found, 0), ERR_FINDANIM);
    // An id with number 0 goes by its pointer. No anim has this address, and the error differs
    // from the one for an unknown number.
    EXPECT_EQ(FindAnimById(nullptr, {0, (void *)1}, &found, 0), ERR_FINDARRAY);
    EXPECT_EQ(ReleaseAnimRecord(nullptr, id, 0), 0) << "not strict: a missing anim is no error";
    // A freed anim that a layer shows stays detached until the layer goes.
    MakeAnim(2, 1);
    lvObjectId id2 = {2, nullptr};
    lvLayer *l2 = nullptr;
    ASSERT_EQ(NewLayerRecord(nullptr, pic, LAYER_ANIM, &id2, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr, -1,
                             NEWLAYER_CALLERREFRESHES, 0, -1, &l2),
              0);
    ASSERT_EQ(ReleaseAnimRecord(nullptr, id2, 1), 0);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(FindAnimById(nullptr, id2, &found, 0), ERR_FINDANIM);
    FreeLayerRecord(nullptr, pic, l2, 1);
    FreeLayerRecord(nullptr, pic, l, 1);
    // Picks up detached anims that the freed layers may have left, after which the list must be
    // empty.
    CollectDetachedObjects(nullptr);
    EXPECT_EQ(count(), 0);
}

// The rows are the count divided by the frames per row, rounded up: 7 frames at 2 per row need 4
// rows, 80 pixels of a 60 pixel picture. The large cases would pass if sums wrapped at 32 bits:
// four frames of 1 << 30 come to 0, and 2147483632 + 40 turns negative.
TEST(AnimGrid, SizesAreCheckedWithoutWrapping)
{
    struct {
        int sw, sh, x, y, fw, fh, count, perRow, code, rows;
    } cases[] = {
        {40, 60, 0, 0, 20, 20, 5, 2, 0, 3},           {40, 60, 0, 0, 20, 20, 6, 2, 0, 3},
        {40, 60, 0, 0, 20, 20, 7, 2, ERR_BRUSHSIZE, 4}, {40, 60, 1, 0, 20, 20, 2, 2, ERR_BRUSHSIZE, 1},
        {40, 60, 0, 0, 1 << 30, 20, 4, 4, ERR_BRUSHSIZE, 1}, {40, 60, 0, 0, 20, 1 << 30, 4, 1, ERR_BRUSHSIZE, 4},
        {40, 60, 2147483632, 0, 20, 20, 2, 2, ERR_BRUSHSIZE, 1}, {40, 60, 0, 0, 20, 20, 2, 0, 0, 1},
        {40, 60, -1, 0, 20, 20, 1, 1, ERR_NEGCOORDS, 1}, {40, 60, 0, 0, 0, 20, 1, 1, ERR_WRONGUSAGE, 0},
        {40, 60, 0, 0, 20, 20, 0, 1, ERR_WRONGUSAGE, 0}, {40, 60, 0, 0, 1, 1, 2147483647, 2147483647, ERR_BRUSHSIZE, 1},
    };
    for (auto &c : cases) {
        // Passed by address, so a copy is used and the table keeps its own value. A count of 0 per
        // row is accepted and puts the two frames into one row.
        int perRow = c.perRow, rows = 0;
        EXPECT_EQ(CheckAnimGrid(c.sw, c.sh, c.x, c.y, c.fw, c.fh, c.count, &perRow, &rows), c.code)
            << c.x << " " << c.fw << "x" << c.fh << " " << c.count << "/" << c.perRow;
        // The row count is also checked for grids that are refused for their size or a negative
        // start. With wrong arguments it is left out.
        if (c.code != ERR_WRONGUSAGE) {
            EXPECT_EQ(rows, c.rows) << c.count << "/" << c.perRow;
        }
    }
}

// Playback against a stand-in display, a fake clock and a recorded sleep.
int64_t fakeNow;
std::vector<int> sleeps;
int64_t FakeClock() { return fakeNow; }
// Moves the clock on by the time asked for, so playback sees its wait pass without the test
// waiting.
int FakeSleep(lvState *, int ms)
{
    sleeps.push_back(ms);
    fakeNow += ms;
    return 0;
}
int blits;
void CountBlit(void *, lvBitMapHandle *, int, int, lvBlitDisplay *, int, int, int, int, lvBitMapHandle *,
               const uint32_t *, int)
{
    blits++;
    fakeNow += 5;  // drawing takes time, which the wait makes up for
}

// Playback needs no layers, so this fixture sets up a bare 64 x 64 display instead of building on
// LayerList. Clock and sleep are replaced, which makes the timing exact and the same on each run.
class AnimPlayback : public ::testing::Test {
protected:
    lvBlitDisplay display{};
    lvBlitPicture picture{};
    void SetUp() override
    {
        SetDrawingDefaults();
        picture.width = picture.height = 64;
        display.picture = &picture;
        display.target.kind = OUTPUT_DISPLAY;
        display.background.rgb = AllocRgbBitmap(64, 64, 0, nullptr);
        RasterState.currentDisplay = &display;
        lvRasterServices s = RasterState.services;
        s.BlitToDisplay = CountBlit;
        SetRasterServices(&s);
        SetAnimClock(FakeClock);
        SetAnimPlaybackSleep(FakeSleep);
        fakeNow = 1000, blits = 0;
        sleeps.clear();
    }
    // The anims go first, then the real clock, sleep and services are put back. The background
    // belongs to the fixture and is freed last.
    void TearDown() override
    {
        FreeAllAnims(nullptr);
        SetAnimClock(nullptr);
        SetAnimPlaybackSleep(nullptr);
        SetRasterServices(nullptr);
        RasterState.currentDisplay = nullptr;
        FreeBitmapHandle(display.background.rgb);
    }
};

// A wait is the frame's time less what has passed since it began. Speed 2 means 40 ms, and drawing
// takes 10 of them, so the sleep is 30. Three frames give three sleeps: the last frame is waited
// for as well.
TEST_F(AnimPlayback, SyncWaitsFollowTheSpeedLessTheTimeSpent)
{
    struct {
        int speed;
        std::vector<int> delays;
        std::vector<int> sleeps;
    } cases[] = {
        {-2, {}, {}},                       // FASTSPEED: no waits at all
        {0, {}, {}},
        {2, {}, {30, 30, 30}},              // 40 ms, 10 of them spent drawing
        {-1, {}, {50, 50, 50}},
        {-3, {}, {150, 150, 150}},
        {-7, {}, {}},                       // other negative speeds are 0
        {-4, {0, 30, 100}, {20, 90}},       // DEFAULTSPEED: each frame's own delay
    };
    // In the last case the delays 0, 30 and 100 give two sleeps, 20 and 90: a frame whose time is
    // already used up does not sleep at all, not even for 0 ms.
    for (auto &c : cases) {
        sleeps.clear();
        MakeAnim(1, 3, c.delays);
        ASSERT_EQ(PlayAnimCore(nullptr, {1, nullptr}, 4, 4, c.speed, 1, 0, 0), 0) << c.speed;
        EXPECT_EQ(sleeps, c.sleeps) << c.speed;
        lvAnim *a;
        // A look-up for changing would give ERR_LOCKEDOBJ if the playback had kept its lock.
        ASSERT_EQ(FindAnimById(nullptr, {1, nullptr}, &a, ANIM_MODIFY), 0) << "unlocked again";
        FreeAllAnims(nullptr);
    }
    EXPECT_EQ(PlaybackDelayOfSpeed(2), 40);
}

// An async playback is moved on by calls to StepAnimPlayback. Each call draws at most one frame,
// and only when the clock has reached its time; otherwise it returns at once.
TEST_F(AnimPlayback, AsyncStepsWaitForTheClockAndZeroTimesNeverEnds)
{
    lvAnim *a = MakeAnim(1, 2);
    lvAnimPlayback *p = nullptr;
    ASSERT_EQ(NewAnimPlayback(nullptr, {1, nullptr}, 0, 0, 2, 0, 0, 1, &p), 0);
    lvAnim *found;
    // The anim is locked from the moment the playback is made, even before the first step, so a
    // script cannot change or free frames that are still to be drawn.
    EXPECT_EQ(FindAnimById(nullptr, {1, nullptr}, &found, ANIM_MODIFY), ERR_LOCKEDOBJ);
    int done = 0;
    struct {
        int64_t at;
        int frameAfter;
    } steps[] = {{1000, 2}, {1039, 2}, {1040, 1}, {1041, 1}, {1080, 2}, {1200, 1}, {1200, 1}, {1240, 2}};
    // The number given is the next frame to draw. The step at 1000 draws frame 1, and 40 ms later
    // frame 2 is due. The late step at 1200 draws one frame and makes up for none; the next is due
    // 40 ms after it, at 1240.
    for (auto &s : steps) {
        fakeNow = s.at;
        ASSERT_EQ(StepAnimPlayback(p, &done), 0);
        EXPECT_EQ(p->frame, s.frameAfter) << s.at;
        EXPECT_EQ(done, 0) << "times 0 plays for ever";
    }
    // The second frame was drawn at 1040 and at 1200, so two rounds are over and the third is
    // running.
    EXPECT_EQ(p->loop, 3);
    EXPECT_TRUE(sleeps.empty()) << "async steps never wait";
    FreeAnimPlayback(p);
    // Freeing the playback is what gives the lock back; it did not end by itself, as it plays for
    // ever.
    EXPECT_EQ(a->lockCount, 0);
    // A playback of one loop is done after its last frame.
    ASSERT_EQ(NewAnimPlayback(nullptr, {1, nullptr}, 0, 0, -2, 1, 0, 1, &p), 0);
    // Speed -2 has no delay, so two steps in a row draw the two frames, and the second one reports
    // the end.
    ASSERT_EQ(StepAnimPlayback(p, &done), 0);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(StepAnimPlayback(p, &done), 0);
    EXPECT_EQ(done, 1);
    FreeAnimPlayback(p);
    // Nothing of the anim lies on the display: refused before anything is locked.
    EXPECT_EQ(NewAnimPlayback(nullptr, {1, nullptr}, 100, 0, 0, 1, 0, 0, &p), ERR_WRONGUSAGE);
    // The display is 64 wide and x is 100. The refused call leaves no lock behind, and there is no
    // playback to free.
    EXPECT_EQ(a->lockCount, 0);
}

}  // namespace
