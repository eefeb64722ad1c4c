// layout.cpp - the run builder: text and inline format tags become styled runs
// placed on lines, with word wrapping (recorded or replayed through the wrap
// table), tab stops (recorded or replayed through the tab table), soft hyphens,
// zero-width spaces and list items with their bullets.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <cstring>
#include <new>

#include "base/lverrors.h"
#include "runtime/config.h"
#include "runtime/encoding.h"
#include "text/lvtextlayout.h"

// Turns a text with inline tags into a linked list of measured runs, each with one style and one
// position. LayoutTextRuns checks the request, then a Parser goes through the input once, copying
// visible characters to the layout's buffer and closing a run wherever style, line or tab changes.
// Wrapping is decided when a word ends, by moving that word down a line, and FinishLineEnds then
// adds hyphens and trims blanks. Runs point into the layout's buffer and bullet nodes, so they are
// valid until the next Clear. Options must be initialised here before the caller fills them in, as
// this resets every field.
void InitTextOptions(lvTextOptions *o, int encoding)
{
    *o = lvTextOptions{};
    o->encoding = encoding;
    o->align = TEXTALIGN_LEFT;
    o->frameCount = 1;
    o->frameMode = FRAMEMODE_FULL;
    o->style.style = FORM_NORMAL;
    for (int i = 0; i < LV_TEXT_LEVELS; i++) {
        o->listBullet[i] = BULLET_DASH;
        o->listIndent[i] = 4;
    }
}

// The three pointers must start null, because LayoutTextRuns and the destructor both call Clear,
// which follows them.
lvTextLayout::lvTextLayout() : runs(nullptr), bullets(nullptr), buffer(nullptr), fontHeight(0), baseline(0),
    lineHeight(0), spaceWidth(0), finalX(0), finalY(0) {}
lvTextLayout::~lvTextLayout() { Clear(); }

// A run owns its hyphenText and nothing else: its text points into the buffer, a bullet node or
// that same hyphenText, so it is not deleted by itself. Clearing twice is harmless, as all three
// pointers end up null.
void lvTextLayout::Clear()
{
    while (lvTextRun *r = runs) {
        runs = r->next;
        delete[] r->hyphenText;
        delete r;
    }
    while (lvBulletText *b = bullets) {
        bullets = b->next;
        delete b;
    }
    delete[] buffer;
    buffer = nullptr;
}

namespace {

bool IsZeroWidthSpace(const char *t, size_t i, size_t n)
{
    return i + 2 < n && (uint8_t)t[i] == 0xE2 && (uint8_t)t[i + 1] == 0x80 && (uint8_t)t[i + 2] == 0x8B;
}
bool IsSoftHyphen(const char *t, size_t i, size_t n)
{
    return i + 1 < n && (uint8_t)t[i] == 0xC2 && (uint8_t)t[i + 1] == 0xAD;
}

// Carries an error code out of the nested parser calls; LayoutTextRuns catches it and returns the
// code.
struct ParseError {
    int code;
};

// The state of one ParseFormatTags call.
struct Parser {
    lvFontManager *fm;
    lvFont *font;
    lvTextOptions *o;
    lvTextLayout *lay;
    const char *t;
    size_t n;
    bool utf8, tags, tabsBlank, justified;
    int lineHeight;

    // tail is the address of the link the next run goes into, at first the Parser's own head. A
    // copied Parser would therefore still append to the original's list.
    lvTextRun *head = nullptr, **tail = &head;
    lvTextRun *lastRun = nullptr;
    char *out = nullptr;
    // The bytes from pendStart up to outPos are the pending text: already written, all in the
    // current style, not yet a run.
    size_t outPos = 0;
    size_t pendStart = 0;       // start of the pending run in out
    int pendX = 0, y = 0;
    bool pendWordStart = false; // the pending run begins a word
    lvFontStyle style{};
    std::vector<uint32_t> colourStack{};
    size_t colourStackLimit = 0;

    // Words.
    bool inWord = false;
    size_t wordOut = 0;         // where the word begins in out
    lvTextRun *wordBefore = nullptr; // last run closed before the word
    int wordIndex = 0;
    size_t wrapNext = 0;        // next entry of a given wrap table
    bool afterHyphen = false;   // the word continues a soft-hyphen piece
    // The x where text of the current line begins. Wrapped lines return to it, which gives list
    // items their hanging indent.
    int lineStartX = 0;
    int tabIndex = 0;

    // Lists.
    bool atLineStart = true;
    // openDepth is the deepest list level now open, with -1 before the first item.
    int level = 0, previousLevel = 0, openDepth = -1;
    // Maps each open level to its entry in the option arrays for bullets, indents, offsets and
    // spacing; read it through StyleOf, which bounds it.
    int levelStyle[LV_TEXT_LEVELS] = {};
    int counter[LV_TEXT_LEVELS] = {};
    // 0 means not measured yet for this level.
    int numberWidth[LV_TEXT_LEVELS] = {};
    int nextStyleIndex = 0;
    int itemIndex = 0;
    bool itemStarted = false;   // bullet and indent of the current item are done
    bool spacingDue = false;
    size_t lineBegin = 0;       // input offset of the current line
    size_t tagAt = (size_t)-1;  // input offset of the tag being read
    char tagWhy[160] = "";      // what was wrong in it, when more than its code says
    lvTextRun *lastBullet = nullptr;

    lvTextRun *NewRun()
    {
        lvTextRun *r = new (std::nothrow) lvTextRun{};
        if (!r) throw ParseError{ERR_MEM};
        return r;
    }
    void Append(lvTextRun *r)
    {
        *tail = r;
        tail = &r->next;
        lastRun = r;
    }
    void Measure(lvTextRun *r)
    {
        if (int err = MeasureStyledTextIn(fm, font, o->encoding, o->charSpacing, &r->style, &r->metrics, r->text,
                                          (size_t)r->length))
            throw ParseError{err};
    }
    int Advance(const char *text, size_t length, const lvFontStyle &s)
    {
        lvTextMetrics m;
        if (int err = MeasureStyledTextIn(fm, font, o->encoding, o->charSpacing, &s, &m, text, length))
            throw ParseError{err};
        return m.advance;
    }

    // Closes the pending text as a run; x moves past it.
    lvTextRun *ClosePending(bool softHyphen = false)
    {
        // With nothing pending no run is made, so callers may close at any point without leaving
        // empty runs.
        if (pendStart == outPos) return nullptr;
        lvTextRun *r = NewRun();
        r->text = out + pendStart;
        r->length = (int)(outPos - pendStart);
        r->x = pendX;
        r->y = y;
        r->style = style;
        r->wordStart = pendWordStart;
        r->listItem = itemIndex;
        r->softHyphen = softHyphen;
        Measure(r);
        Append(r);
        pendX += r->metrics.advance;
        // The next pending text starts where this one ended, both in the buffer and, through
        // pendX, on the line.
        pendStart = outPos;
        pendWordStart = false;
        return r;
    }
    void NewLine()
    {
        y += lineHeight;
        pendX = 0;
        lineStartX = 0;
    }
    void Put(char c)
    {
        // The flag is set when this character is the first of both the run and the word. A piece
        // after a soft hyphen continues a word, so it does not count as a start.
        if (pendStart == outPos && inWord && outPos == wordOut) pendWordStart = !afterHyphen;
        out[outPos++] = c;
    }

    // ---- Words ---------------------------------------------------------------------

    void StartWord()
    {
        // The bullet has to be appended before wordBefore is taken. Otherwise it would count as
        // part of the word, and a wrap would move it down too.
        if (o->listMode) StartItem();
        inWord = true;
        wordOut = outPos;
        wordBefore = lastRun;
    }

    // The line extent of the pending text (with "-" at a soft hyphen).
    // The advance of the pending text before the current word, kept across
    // the words of a run so that each word is measured once.
    size_t measuredStart = (size_t)-1, measuredEnd = 0;
    // Valid for the buffer range from measuredStart to measuredEnd, and for one style, since a
    // change of style closes the pending run and so moves pendStart.
    int measuredAdvance = 0;

    // Finds the first byte of the character that ends just before end, stepping back over UTF-8
    // continuation bytes (binary 10xxxxxx).
    size_t CharStart(size_t end) const
    {
        size_t p = end - 1;
        if (utf8)
            while (p > 0 && ((uint8_t)out[p] & 0xC0) == 0x80) p--;
        return p;
    }
    size_t CharEnd(size_t start) const
    {
        if (!utf8) return start + 1;
        uint8_t lead = (uint8_t)out[start];
        // The lead byte tells the length: below 0xE0 two bytes, below 0xF0 three, otherwise four.
        // A byte below 0xC0 counts as one.
        size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        return std::min(start + n, outPos);
    }
    // Kerning between the characters either side of at (start < at < outPos).
    int KerningAt(size_t at) const
    {
        size_t a = CharStart(at), b = CharEnd(at);
        // FORM_NORMAL stands for no flags, so it must not be passed on as a style bit.
        int flags = style.style & FORM_NORMAL ? 0 : style.style;
        return GetFontKerning(fm, font, out + a, b - a, flags & (FORM_BOLD | FORM_ITALIC | FORM_ANTIALIAS),
                              o->encoding);
    }

    // Returns the right edge the line would have if it ended here. The text before the word comes
    // from the cached advance and just the word itself is measured, which keeps long unbroken runs
    // from being measured again at every word.
    int PendingExtent(bool hyphen)
    {
        if (pendStart == outPos && !hyphen) {
            // Nothing is pending when a tag closed the run at the word's end; the last run then
            // gives the edge, provided it is on this line.
            if (!lastRun || lastRun->y != y) return 0;
            return lastRun->x + lastRun->metrics.totalWidth + lastRun->metrics.rightExtension;
        }
        size_t prefixEnd = std::min(std::max(wordOut, pendStart), outPos);
        if (measuredStart != pendStart) {
            measuredStart = measuredEnd = pendStart;
            measuredAdvance = 0;
        }
        // A shorter prefix cannot be derived from the cached sum, so it is measured afresh.
        if (measuredEnd > prefixEnd) {
            measuredEnd = pendStart;
            measuredAdvance = 0;
        }
        if (prefixEnd > measuredEnd) {
            // Measuring two pieces apart loses the kerning between them, so it is added at each
            // joint.
            if (measuredEnd > pendStart) measuredAdvance += KerningAt(measuredEnd);
            measuredAdvance += Advance(out + measuredEnd, prefixEnd - measuredEnd, style);
            measuredEnd = prefixEnd;
        }
        std::string word(out + prefixEnd, outPos - prefixEnd);
        if (hyphen) word += '-';
        lvTextMetrics m;
        if (int err = MeasureStyledTextIn(fm, font, o->encoding, o->charSpacing, &style, &m, word.data(),
                                          word.size()))
            throw ParseError{err};
        if (prefixEnd == pendStart) return pendX + m.totalWidth + m.rightExtension;
        int before = measuredAdvance + (prefixEnd < outPos ? KerningAt(prefixEnd) : 0);
        // Slanted or overhanging ink can pass the advance. With pendX 10, before 40, an advance of
        // 20 and maxX 21, the edge is 10 + max(60, 62) = 72, plus the right extension.
        return pendX + std::max(before + m.advance, before + m.maxX + 1) + m.rightExtension;
    }

    // Ends the open word, if any, and decides whether it goes to the next line. It must run before
    // the following blank is written, so that the blank does not count towards the width.
    void EndWord(bool softHyphen)
    {
        if (!inWord) return;
        inWord = false;
        // A word made of nothing but tags wrote no text and closed no run, so it cannot wrap.
        bool empty = outPos == wordOut && (wordBefore == lastRun);
        // Empty words are numbered too. The wrap table stores these numbers, so counting must be
        // the same when recording and when replaying.
        int index = wordIndex++;
        bool breakHere = false;
        if (!empty) {
            if (o->wrapTableGiven) {
                // The given table is read in step with the words and must be ascending: an entry
                // that is passed over would block all later ones. The wrap width plays no part in
                // a replay.
                breakHere = wrapNext < o->wrapTable.size() && o->wrapTable[wrapNext] == index;
                if (breakHere) wrapNext++;
            } else if (o->wrapWidth > 0 && PendingExtent(softHyphen) > o->wrapWidth) {
                breakHere = true;
            }
        }
        if (breakHere) {
            bool moved = BreakBeforeWord();
            // A word that already began its line is not recorded, since no break took place.
            if (moved && !o->wrapTableGiven) o->wrapTable.push_back(index);
        }
        if (softHyphen) {
            // Each piece before a soft hyphen becomes its own run, so a hyphen can be added later
            // if the line ends there.
            ClosePending(true);
            afterHyphen = true;
        } else {
            afterHyphen = false;
        }
    }

    // Moves the word just ended to the next line; false when it already
    // begins the line (it overflows).
    bool BreakBeforeWord()
    {
        // Starts with the first run closed since the word began; tags or hyphens inside a word may
        // have split it into several.
        lvTextRun *first = wordBefore ? wordBefore->next : head;
        // Runs closed by a tag at the word's start hold only text before it.
        while (first && first->text >= out && first->text + first->length <= out + wordOut) first = first->next;
        // x and y where the word begins.
        int wordX;
        if (first) {
            // Counts the bytes of that run that precede the word. For a run "one two" with the
            // word "two" this is 4, and the run has to be split there.
            size_t before = (size_t)(out + wordOut > first->text && out + wordOut < first->text + first->length
                                         ? out + wordOut - first->text : 0);
            wordX = first->x + (before ? Advance(first->text, before, first->style) : 0);
            // A word already at the line's start would gain nothing from a new line, and moving it
            // would leave an empty line behind.
            if (first->y == y && wordX <= lineStartX) return false;
            if (before) {
                // The run holds earlier text of the line: split it at the word.
                lvTextRun *second = NewRun();
                *second = *first;
                // Each run deletes its own hyphenText, so the copied half must not share the
                // pointer.
                second->hyphenText = nullptr;
                second->text = first->text + before;
                second->length = first->length - (int)before;
                second->x = wordX;
                second->wordStart = !afterHyphen;
                first->length = (int)before;
                first->next = second;
                // The word now follows on another line, so the first half no longer ends at a soft
                // hyphen; the second half keeps the flag.
                first->softHyphen = 0;
                Measure(first);
                Measure(second);
                // If the split run was the last, the list now ends at the second half, and the
                // next Append must link there.
                if (lastRun == first) {
                    lastRun = second;
                    tail = &second->next;
                }
                first = second;
            }
        } else {
            // No run was closed within the word, so all of it is still pending.
            size_t before = wordOut - pendStart;
            wordX = pendX + (before ? Advance(out + pendStart, before, style) : 0);
            if (wordX <= lineStartX) return false;
            if (before) {
                // outPos is set back for a moment so that ClosePending takes just the text before
                // the word; the word's bytes stay in the buffer and remain pending.
                size_t end = outPos;
                outPos = wordOut;
                ClosePending();
                outPos = end;
                pendX = wordX;
                pendWordStart = !afterHyphen;
            }
        }
        // All parts of the word shift by the same amount. With lineStartX 12 and wordX 90, dx is
        // -78, and a later piece at 110 lands at 32.
        int dx = lineStartX - wordX;
        for (lvTextRun *r = first; r; r = r->next) {
            r->x += dx;
            r->y += lineHeight;
        }
        // The pending text moves along with the closed runs, so both stay on one line.
        pendX += dx;
        y += lineHeight;
        return true;
    }

    // ---- Tabs ----------------------------------------------------------------------

    void Tab()
    {
        ClosePending();
        int choice = -1;
        if (o->tabTableGiven) {
            // A table shorter than the text gives -2 for the remaining tabs, which are then worked
            // out from the stops.
            choice = (size_t)tabIndex < o->tabTable.size() ? o->tabTable[tabIndex] : -2;
        }
        if (choice == -2 || !o->tabTableGiven) {
            choice = -1;
            for (int k = 0; k < o->tabCount; k++) {
                int s = o->tabs[k];
                // Takes the first stop to the right of the pen, so stops must ascend. With left
                // margin 20, pen 50 and stops 40 and 80, 70 < 80 picks the second, and the pen
                // moves to 80 - 20 = 60.
                if (pendX + o->leftMargin < s) {
                    // The stops are absolute, the wrap width counts from the left margin.
                    if (o->wrapWidth == 0 || s - o->leftMargin < o->wrapWidth) choice = k;
                    break;
                }
            }
            // The choice -1, meaning a new line, is recorded as well, so that entry and tab
            // numbers stay in step.
            if (!o->tabTableGiven) o->tabTable.push_back(choice);
        }
        tabIndex++;
        // A replayed choice may not fit the present stops; anything out of range becomes a new
        // line.
        if (choice >= 0 && choice < o->tabCount) {
            pendX = o->tabs[choice] - o->leftMargin;
        } else {
            NewLine();
        }
    }

    // ---- Lists ---------------------------------------------------------------------

    int StyleOf(int l) const { return std::min(levelStyle[l], LV_TEXT_LEVELS - 1); }

    // Bullets follow the text style but take their own colour or pen and drop bold, italic and
    // underline. Shadow and edge remain.
    lvFontStyle BulletStyle() const
    {
        lvFontStyle s = style;
        s.colour = style.secondColour;
        s.drawPen = style.bulletPen;
        s.style &= ~(FORM_BOLD | FORM_ITALIC | FORM_UNDERLINED);
        // FORM_NORMAL is set exactly when no other flag is; the same rule is restored at the end
        // of Tag.
        if (!(s.style & ~FORM_NORMAL)) s.style = FORM_NORMAL;
        else s.style &= ~FORM_NORMAL;
        return s;
    }

    const char *BulletText(int type, int number)
    {
        // Texts are shared by type and number. New nodes go to the front of the list and existing
        // ones do not move, so runs can keep pointing at their text.
        for (lvBulletText *b = lay->bullets; b; b = b->next)
            if (b->type == type && b->number == number) return b->text;
        lvBulletText *b = new (std::nothrow) lvBulletText{};
        if (!b) throw ParseError{ERR_MEM};
        b->type = type;
        b->number = number;
        FormatBulletText(number, type, b->text, sizeof b->text, o->encoding, font ? font->type : LV_FONT_AMIGA);
        b->next = lay->bullets;
        lay->bullets = b;
        return b->text;
    }

    // Relies on the numbered bullet constants lying together in this order.
    static bool Numbered(int type) { return type >= BULLET_NUMERIC && type <= BULLET_UROMANDOUBLE; }

    // The widest number the items of this level will show.
    int WidestNumber(int l, int type)
    {
        lvFontStyle bs = BulletStyle();
        int widest = 0, k = 0;
        // Looks ahead from the current item's line, before the later items are parsed, so that all
        // numbers of the level can share one column width.
        size_t i = lineBegin;
        while (i < n) {
            int tabs = 0;
            while (i < n && t[i] == '\t') tabs++, i++;
            // A shallower item ends this list; deeper ones are passed over and do not use up a
            // number.
            if (tabs < l) break;
            if (tabs == l) {
                const char *text = BulletText(type, counter[l] + k++);
                widest = std::max(widest, Advance(text, std::strlen(text), bs));
            }
            while (i < n && t[i] != '\n') i++;
            if (i < n) i++;
        }
        return widest;
    }

    // The level, indent, spacing and bullet of an item, once, before its
    // first word (or at the line feed or the end of an empty item).
    void StartItem()
    {
        // Several callers may reach the same item first, such as a word, a blank, a line feed or
        // the end of the text, but the bullet is made once.
        if (itemStarted) return;
        itemStarted = true;
        atLineStart = false;
        if (level > openDepth) {
            for (int l = openDepth + 1; l <= level; l++) {
                // In a simple list the style follows the depth. Otherwise each newly opened list
                // takes the next style, so a second sublist at the same depth differs from the
                // first.
                levelStyle[l] = o->simpleList ? l : nextStyleIndex++;
                counter[l] = o->listOffset[StyleOf(l)];
                numberWidth[l] = 0;
            }
        } else if (level < openDepth) {
            // Levels deeper than this item are closed; when reopened they start again from their
            // offset and measure their numbers anew.
            for (int l = level + 1; l <= openDepth; l++) counter[l] = 0, numberWidth[l] = 0;
        }
        openDepth = level;
        if (spacingDue) {
            // Between items of different depth the spacing of the shallower level applies.
            y += o->listSpacing[StyleOf(std::min(level, previousLevel))];
            spacingDue = false;
        }
        int x = 0;
        // Indents add up over the levels and count in spaces. Two levels of 4 with a space 8 wide
        // give x = 64.
        for (int l = 0; l <= level; l++) x += o->listIndent[StyleOf(l)] * lay->spaceWidth;
        pendX = x;
        int type = o->listBullet[StyleOf(level)];
        if (type != BULLET_NONE) {
            bool numbered = Numbered(type);
            // At least 1 is stored, because 0 would cause the measuring to be repeated for every
            // item.
            if (numbered && numberWidth[level] == 0) numberWidth[level] = std::max(1, WidestNumber(level, type));
            lvTextRun *r = NewRun();
            r->text = BulletText(type, numbered ? counter[level] : 0);
            r->length = (int)std::strlen(r->text);
            r->x = pendX;
            r->y = y;
            r->style = BulletStyle();
            r->bulletType = type;
            r->listItem = itemIndex;
            Measure(r);
            Append(r);
            lastBullet = r;
            if (numbered) {
                counter[level]++;
                // The pen moves by the widest number, not this one, so the texts of items 9 and 10
                // line up.
                pendX += numberWidth[level];
            } else {
                pendX += r->metrics.advance;
            }
        }
        // Wrapped lines of the item start under its text and not under the bullet.
        lineStartX = pendX;
        pendStart = outPos;
    }

    // ---- Tags ----------------------------------------------------------------------

    static bool Blank(char c) { return c == ' ' || c == '\t'; }

    int TagValue(size_t &i)
    {
        // Reads one value and leaves i behind it. The quote is caught first to give the user a
        // precise reason rather than a plain number error.
        if (i < n && t[i] == '"') {
            std::snprintf(tagWhy, sizeof tagWhy, "a value in quotes: write the number or #constant without them");
            throw ParseError{ERR_VALUEEXPECTED};
        }
        if (i < n && t[i] == '#') {
            size_t s = ++i;
            while (i < n && (std::isalnum((unsigned char)t[i]) || t[i] == '_')) i++;
            int value = 0;
            if (!o->lookup) throw ParseError{ERR_VALUEEXPECTED};
            if (int err = o->lookup(o->lookupContext, t + s, i - s, &value)) {
                std::snprintf(tagWhy, sizeof tagWhy, "\"#%.*s\" is no number constant",
                              (int)std::min<size_t>(i - s, 40), t + s);
                throw ParseError{err};
            }
            return value;
        }
        char literal[64];
        size_t k = 0;
        // Copies at most 63 characters up to a comma, bracket or blank, since the number parser
        // wants a terminated string.
        while (i + k < n && k + 1 < sizeof literal && t[i + k] != ',' && t[i + k] != ']' && !Blank(t[i + k])) {
            literal[k] = t[i + k];
            k++;
        }
        literal[k] = 0;
        int consumed = 0, error = 0;
        double v = ParseNumberLiteral(literal, &consumed, &error);
        if (error || consumed == 0) {
            // A colour's name ("red") is the usual case: names are constants, after "#".
            const bool name = std::isalpha((unsigned char)literal[0]) || literal[0] == '_';
            const char *const form = name ? "unknown name \"%.24s\": %s" : "\"%.24s\" is no number: %s";
            std::snprintf(tagWhy, sizeof tagWhy, form, literal,
                          "a value is a number ($FF0000, 4) or a constant after \"#\" (#RED)");
            throw ParseError{ERR_TEXTARG};
        }
        i += (size_t)consumed;
        // Converting a double outside the 64-bit range is undefined in C++, so such values give 0.
        // NaN fails both comparisons and ends up here too.
        if (!(v > -9.2e18 && v < 9.2e18)) return 0;
        // Keeps the low 32 bits, so 0xFF000000 turns into a negative int and regains its bits when
        // Tag casts it back to uint32_t.
        return (int)(uint32_t)(int64_t)v;
    }

    // Comma-separated values after "="; an empty one keeps the current value.
    void TagArguments(size_t &i, int *values, bool *given, int max)
    {
        int index = 0;
        for (;;) {
            while (i < n && Blank(t[i])) i++;
            if (i >= n || t[i] == ']') return;
            if (index >= max) throw ParseError{ERR_TEXTARG};
            // At a comma the slot stays not given: "=,4" leaves given[0] false and puts 4 into
            // values[1].
            if (t[i] != ',') {
                values[index] = TagValue(i);
                given[index] = true;
                while (i < n && Blank(t[i])) i++;
            }
            index++;
            if (i < n && t[i] == ',') {
                i++;
                continue;
            }
            return;
        }
    }

    void Tag(size_t &i)
    {
        size_t p = i + 1;
        while (p < n && Blank(t[p])) p++;
        bool closing = false;
        if (p < n && t[p] == '/') {
            closing = true;
            p++;
            while (p < n && Blank(t[p])) p++;
        }
        // Returns 0 past the end, so prefix matching stops there without a separate length check.
        auto lower = [&](size_t k) { return k < n ? (char)std::tolower((unsigned char)t[k]) : 0; };
        auto prefix = [&](const char *name) {
            size_t len = std::strlen(name);
            for (size_t k = 0; k < len; k++)
                if (lower(p + k) != name[k]) return false;
            return true;
        };
        // The old style is needed at the end, both to see whether anything changed and to close
        // the text written under it.
        lvFontStyle before = style;
        char c0 = lower(p);
        int flag = 0;
        enum { NONE, COLOR, BULLETCOLOR, BULLETPEN, PEN, SHADOW, EDGE } kind = NONE;
        // "bu" and "bo" are left out so that bulletcolor, bulletpen and border reach the name
        // table instead of being taken for bold.
        bool single = (c0 == 'b' || c0 == 'i' || c0 == 'u') && !(c0 == 'b' && (lower(p + 1) == 'u' ||
                                                                                lower(p + 1) == 'o'));
        if (single) {
            // A text that ends right after the letter passes as if closed here, so the missing
            // bracket is reported below with its own code.
            char next = p + 1 < n ? t[p + 1] : ']';
            if (!(Blank(next) || next == ']')) throw ParseError{ERR_UNKTEXTFMT};
            flag = c0 == 'b' ? FORM_BOLD : c0 == 'i' ? FORM_ITALIC : FORM_UNDERLINED;
            p++;
        } else {
            static const struct { const char *name; int kind; } names[] = {
                {"color", COLOR}, {"bulletcolor", BULLETCOLOR}, {"bulletpen", BULLETPEN}, {"pen", PEN},
                {"shadow", SHADOW}, {"edge", EDGE}, {"border", EDGE}};
            for (const auto &e : names) {
                if (prefix(e.name)) {
                    kind = (decltype(kind))e.kind;
                    p += std::strlen(e.name);
                    break;
                }
            }
            if (kind == NONE) throw ParseError{ERR_UNKTEXTFMT};
        }
        while (p < n && Blank(t[p])) p++;
        bool hasArgs = false;
        int values[3] = {};
        bool given[3] = {};
        // A closing tag takes no values; an "=" after it is then found in place of the bracket and
        // reported as a syntax error.
        if (!closing && p < n && t[p] == '=') {
            p++;
            hasArgs = true;
            if (kind == NONE) throw ParseError{ERR_UNKTEXTFMT};
            int max = kind == SHADOW ? 3 : kind == EDGE ? 2 : 1;
            TagArguments(p, values, given, max);
            while (p < n && Blank(t[p])) p++;
        }
        if (p >= n) throw ParseError{ERR_SQBRACKETCLOSE};
        if (t[p] != ']') throw ParseError{kind == NONE ? ERR_UNKTEXTFMT : ERR_TEXTSYNTAX};
        i = p + 1;

        bool pens = o->paletteMode != 0;
        if (kind != NONE) o->tagsUsed = 1;
        switch (kind) {
        case NONE:
            if (closing) style.style &= ~flag;
            else style.style |= flag;
            break;
        case COLOR:
        case PEN: {
            if (kind == COLOR && pens) throw ParseError{ERR_NOPALETTEMODE};
            if (kind == PEN && !pens) throw ParseError{ERR_PALETTEMODE};
            if (closing) {
                if (colourStack.empty()) throw ParseError{ERR_TEXTSYNTAX};
                uint32_t v = colourStack.back();
                colourStack.pop_back();
                if (pens) style.drawPen = (int)v;
                else style.colour = v;
            } else {
                if (!hasArgs || !given[0]) throw ParseError{ERR_TEXTARG};
                if (colourStack.size() >= colourStackLimit) throw ParseError{ERR_INTERNAL};
                // The value being replaced is stacked, so a closing tag returns to the enclosing
                // colour. Pens and colours can share the stack because one layout uses a single
                // palette mode.
                colourStack.push_back(pens ? (uint32_t)style.drawPen : style.colour);
                if (pens) style.drawPen = values[0];
                else style.colour = (uint32_t)values[0];
            }
            break;
        }
        case BULLETCOLOR:
        case BULLETPEN:
            if (kind == BULLETCOLOR && pens) throw ParseError{ERR_NOPALETTEMODE};
            if (kind == BULLETPEN && !pens) throw ParseError{ERR_PALETTEMODE};
            if (closing) throw ParseError{ERR_TEXTSYNTAX};
            if (!hasArgs || !given[0]) throw ParseError{ERR_TEXTARG};
            if (pens) style.bulletPen = values[0];
            else style.secondColour = (uint32_t)values[0];
            // A tag opens a word, and that word has already placed the item's bullet in the old
            // colour, so the finished bullet run is recoloured here.
            if (lastBullet) {
                lastBullet->style.colour = style.secondColour;
                lastBullet->style.drawPen = style.bulletPen;
            }
            break;
        case SHADOW:
            if (closing) {
                style.style &= ~FORM_SHADOW;
                break;
            }
            style.style |= FORM_SHADOW;
            if (hasArgs) {
                if (given[0]) {
                    if (pens) style.shadowPen = values[0];
                    else style.shadowColour = (uint32_t)values[0];
                }
                if (given[1]) {
                    if (values[1] < 1 || values[1] > 64) throw ParseError{ERR_WRONGUSAGE};
                    style.shadowSize = values[1];
                }
                // Values that were left out keep the current setting, so a shadow tag without
                // values reuses the last size and direction.
                if (given[2]) style.shadowDirection = (uint8_t)values[2];
            }
            break;
        case EDGE:
            if (closing) {
                style.style &= ~FORM_BORDER;
                break;
            }
            style.style |= FORM_BORDER;
            if (hasArgs) {
                if (given[0]) {
                    if (pens) style.borderPen = values[0];
                    else style.borderColour = (uint32_t)values[0];
                }
                if (given[1]) {
                    if (values[1] < 1 || values[1] > 8) throw ParseError{ERR_WRONGUSAGE};
                    style.borderSize = values[1];
                }
            }
            break;
        }
        if (style.style & ~FORM_NORMAL) style.style &= ~FORM_NORMAL;
        else style.style = FORM_NORMAL;
        // A tag that changes nothing does not split the run.
        if (std::memcmp(&before, &style, sizeof style) != 0) {
            lvFontStyle now = style;
            // The pending text was written under the old style, which is put back while its run is
            // closed and measured.
            style = before;
            // Text of the word before the tag: the run closes, the word goes on.
            bool wordRun = pendStart == wordOut && inWord;
            ClosePending();
            style = now;
            // The rest of a word after a tag is not a word start: in "ab[b]cd" the flag belongs to
            // "ab".
            if (inWord && !wordRun) pendWordStart = false;
        }
    }

    // ---- The loop ------------------------------------------------------------------

    void Run()
    {
        // Each turn handles one character or sequence, and the order of the tests matters: list
        // tabs come before tab stops, and multi-byte marks before plain text. Anything that
        // separates words calls EndWord first.
        style = o->style;
        for (size_t i = 0; i < n;) {
            char c = t[i];
            if (o->listMode && atLineStart && c == '\t') {
                level++;
                if (level >= LV_TEXT_LEVELS) throw ParseError{ERR_INTERNAL};
                i++;
                continue;
            }
            if (utf8 && IsZeroWidthSpace(t, i, n)) {
                // A zero-width space allows a break but writes nothing.
                EndWord(false);
                i += 3;
                continue;
            }
            if (utf8 && IsSoftHyphen(t, i, n)) {
                // Soft hyphens outside a word are dropped, and several in a row act as one.
                if (inWord) EndWord(true);
                while (IsSoftHyphen(t, i, n)) i += 2;
                continue;
            }
            if (c == '\r') {
                EndWord(false);
                i++;
                continue;
            }
            if (c == '\t' && !tabsBlank) {
                EndWord(false);
                Tab();
                // EndWord returns early when no word is open, so the mark left by a soft hyphen
                // just before has to be cleared here.
                afterHyphen = false;
                i++;
                continue;
            }
            if (c == '\n') {
                EndWord(false);
                // An item without text still gets its bullet.
                if (o->listMode) StartItem();
                lvTextRun *r = ClosePending();
                // If the text was already closed, the line feed is noted on the last run of this
                // line. An empty line has no run to carry it.
                if (!r && lastRun && lastRun->y == y) r = lastRun;
                if (r) r->lineBreakAfter = 1;
                NewLine();
                afterHyphen = false;
                if (o->listMode) {
                    previousLevel = level;
                    level = 0;
                    itemIndex++;
                    itemStarted = false;
                    atLineStart = true;
                    // The spacing waits for the next item, because it depends on that item's
                    // level.
                    spacingDue = true;
                }
                lineBegin = i + 1;
                i++;
                continue;
            }
            if (c == ' ' || c == '\t') {
                EndWord(false);
                afterHyphen = false;
                if (o->listMode) StartItem();
                if (justified) {
                    // Justified text stores no blanks: each word becomes its own run and the gap
                    // exists just as a step in x, so words can be moved apart.
                    ClosePending();
                    pendX += lay->spaceWidth;
                } else {
                    out[outPos++] = ' ';
                }
                i++;
                continue;
            }
            // A tag or doubled bracket also opens a word, so a tag right before a word belongs to
            // it.
            if (!inWord) StartWord();
            if (tags && c == '[') {
                if (i + 1 < n && t[i + 1] == '[') {
                    Put('[');
                    i += 2;
                } else {
                    // Kept while the tag is read, so that an error thrown inside can be shown at
                    // its place in the input.
                    tagAt = i;
                    Tag(i);
                    tagAt = (size_t)-1;
                }
                continue;
            }
            if (tags && c == ']') {
                if (i + 1 < n && t[i + 1] == ']') {
                    Put(']');
                    i += 2;
                    continue;
                }
                tagAt = i;
                throw ParseError{ERR_TEXTSYNTAX};
            }
            Put(c);
            i++;
        }
        // The end of the text acts like a line feed: the last word may still wrap, and an empty
        // last item gets its bullet.
        EndWord(false);
        if (o->listMode) StartItem();
        ClosePending();
    }
};

// Lines of a list: tabs only at a line start, each line at most one deeper
// than the one before.
int CheckListText(const char *t, size_t n)
{
    // Starting from 0 lets the first line be at most one level deep. "a", then a line with two
    // tabs, fails because 2 > 0 + 1.
    int previous = 0;
    size_t i = 0;
    while (i <= n) {
        int tabs = 0;
        while (i < n && t[i] == '\t') tabs++, i++;
        if (tabs > previous + 1) return ERR_WRONGUSAGE;
        previous = tabs;
        while (i < n && t[i] != '\n') {
            if (t[i] == '\t') return ERR_WRONGUSAGE;
            i++;
        }
        i++;
    }
    return 0;
}

// Counts the opening tags that may push onto the colour stack, as an upper limit for its size. It
// need not check their syntax; counting a malformed tag does no harm. Doubled brackets and closing
// tags are passed over, as the parser does.
int CountTagOccurrences(const char *t, size_t n)
{
    int count = 0;
    for (size_t i = 0; i < n; i++) {
        if (t[i] != '[') continue;
        if (i + 1 < n && t[i + 1] == '[') {
            i++;
            continue;
        }
        size_t p = i + 1;
        while (p < n && (t[p] == ' ' || t[p] == '\t')) p++;
        if (p < n && t[p] == '/') continue;
        auto is = [&](const char *name) {
            for (size_t k = 0; name[k]; k++)
                if (p + k >= n || std::tolower((unsigned char)t[p + k]) != name[k]) return false;
            return true;
        };
        if (is("color") || is("pen")) count++;
    }
    return count;
}

// Gives every soft-hyphen run at a line end its "-"; takes trailing blanks
// off runs that end a wrapped line. The text's last run is left as it is.
void FinishLineEnds(lvFontManager *fm, lvFont *font, const lvTextOptions *o, lvTextRun *runs)
{
    for (lvTextRun *r = runs; r && r->next; r = r->next) {
        lvTextRun *next = r->next;
        // A run ends its line when the next one has another y, so this must wait until all wraps
        // are done.
        if (next->y == r->y) continue;
        if (r->softHyphen) {
            // The hyphen needs a copy, because the next piece of the word follows directly in the
            // shared buffer. The two extra bytes are for "-" and the end mark.
            char *copy = new (std::nothrow) char[(size_t)r->length + 2];
            if (!copy) throw ParseError{ERR_MEM};
            std::memcpy(copy, r->text, (size_t)r->length);
            copy[r->length] = '-';
            copy[r->length + 1] = 0;
            r->hyphenText = copy;
            r->text = copy;
            r->length++;
            if (int err = MeasureStyledTextIn(fm, font, o->encoding, o->charSpacing, &r->style, &r->metrics, r->text,
                                              (size_t)r->length))
                throw ParseError{err};
        } else if (!r->lineBreakAfter && ((r->style.style & FORM_UNDERLINED) || o->align != TEXTALIGN_LEFT)) {
            // Left-aligned text without underline keeps its trailing blanks, as they are neither
            // visible nor a shift of the line. Underlined blanks would show, and other alignments
            // would count them in the width.
            int length = r->length;
            while (length > 0 && r->text[length - 1] == ' ') length--;
            if (length != r->length) {
                r->length = length;
                if (int err = MeasureStyledTextIn(fm, font, o->encoding, o->charSpacing, &r->style, &r->metrics,
                                                  r->text, (size_t)r->length))
                    throw ParseError{err};
            }
        }
    }
    // Runs left empty are freed.
    for (lvTextRun *r = runs; r && r->next;) {
        lvTextRun *next = r->next;
        // Bullet runs stay even when empty, and so do the first and last run of the list.
        if (next->length == 0 && next->next && next->bulletType == 0) {
            r->next = next->next;
            delete[] next->hyphenText;
            delete next;
            continue;
        }
        r = next;
    }
}

}  // namespace

// Refuses requests the layout cannot carry out, before any memory is taken. It changes nothing, so
// it can be called on its own.
int CheckTextRequest(lvFontManager *, lvFont *font, const lvTextOptions *o)
{
    if (!font) return ERR_OPENFONT;
    if ((o->style.style & FORM_ANTIALIAS) && !(o->style.style & FORM_NORMAL) && !font->antialiased &&
        font->type != LV_FONT_TRUETYPE && font->type != LV_FONT_SYSTEM)
        return ERR_ANTIALIAS;
    if (o->encoding == 1 && !ValidateUtf8(o->text ? o->text : "", o->length, nullptr)) return ERR_INVALIDUTF8;
    // A line spacing below minus the font height would give a negative line height, and lines
    // would run upwards.
    if (o->lineSpacing < -font->height || o->wrapWidth < 0 || (o->listMode && o->align != TEXTALIGN_LEFT))
        return ERR_WRONGUSAGE;
    if (o->listMode && font->selfLayout) return ERR_PLUGINSUPPORT;
    return 0;
}

// Each thread keeps its own details, so layouts on other threads do not overwrite them.
static thread_local lvTextTagError lastTagError;

const lvTextTagError &LastTextTagError() { return lastTagError; }

// The place of the tag at offset at in the text for the user: line and column count from 1,
// the column in characters; the excerpt runs to the line's end or a bound, non-ASCII bytes of
// a text that is not UTF-8 shown as "?".
static void NoteTagError(int code, const char *t, size_t n, size_t at, bool utf8, const char *why)
{
    lvTextTagError &e = lastTagError;
    e.code = code;
    std::snprintf(e.why, sizeof e.why, "%s", why);
    e.line = 1 + (int)std::count(t, t + at, '\n');
    size_t begin = at;
    while (begin > 0 && t[begin - 1] != '\n') begin--;
    e.column = 1;
    // Continuation bytes are not counted in UTF-8, so a two-byte letter before the tag adds one
    // column.
    for (size_t k = begin; k < at; k++)
        if (!utf8 || ((uint8_t)t[k] & 0xC0) != 0x80) e.column++;
    // Leaves room for "..." and the end mark.
    const size_t room = sizeof e.excerpt - 4;
    size_t k = 0, used = 0;
    while (at + k < n && t[at + k] != '\n' && t[at + k] != '\r' && used < room) {
        char c = t[at + k];
        if (!utf8 && (uint8_t)c >= 0x80) c = '?';
        e.excerpt[used++] = c;
        k++;
    }
    if (at + k < n && t[at + k] != '\n' && t[at + k] != '\r') {
        // Cut: back to a character's start, and say so.
        while (utf8 && used > 0 && ((uint8_t)t[at + used] & 0xC0) == 0x80) used--;
        std::memcpy(e.excerpt + used, "...", 3);
        used += 3;
    }
    e.excerpt[used] = 0;
}

// Fills the layout and, unless tables were given, the wrap and tab tables in o, so a later call
// can repeat the same breaks. On a parse error the layout is emptied and recorded tables are
// cleared. A null font means fm->topaz.
int LayoutTextRuns(lvFontManager *fm, lvFont *font, lvTextOptions *o, lvTextLayout *layout)
{
    layout->Clear();
    lastTagError.code = 0;
    if (!font) font = fm->topaz;
    if (int err = CheckTextRequest(fm, font, o)) return err;
    // Such a font has no runs: it is handed the whole text (LayoutText).
    if (font->selfLayout) return ERR_PLUGINSUPPORT;

    // An empty text is laid out as one space, so the code below has at least one character to work
    // with.
    const char *text = o->text && o->length ? o->text : " ";
    size_t length = o->text && o->length ? o->length : 1;
    if (o->listMode) {
        if (int err = CheckListText(text, length)) return err;
        int feeds = (int)std::count(text, text + length, '\n');
        // One frame for each item, plus one more in single mode: three line feeds give 4 or 5.
        o->frameCount = feeds + (o->frameMode == FRAMEMODE_SINGLE ? 2 : 1);
        if (o->frame < 0 || o->frame >= o->frameCount) return ERR_ANIMFRAME;
    }
    layout->fontHeight = font->height;
    layout->baseline = font->baseline;
    layout->lineHeight = font->height + o->lineSpacing;
    {
        lvTextMetrics m;
        lvFontStyle plain = o->style;
        if (int err = MeasureStyledTextIn(fm, font, o->encoding, o->charSpacing, &plain, &m, " ", 1)) return err;
        layout->spaceWidth = m.advance;
    }
    // Each input character writes at most one byte, so the output cannot outgrow the text. The
    // buffer must not be reallocated, since runs point into it.
    layout->buffer = new (std::nothrow) char[length + 2];
    if (!layout->buffer) return ERR_MEM;
    if (!o->wrapTableGiven) o->wrapTable.clear();
    if (!o->tabTableGiven) o->tabTable.clear();

    // The values follow the order in which Parser declares its members; moving a member there
    // changes what it receives here.
    Parser p{fm, font, o, layout, text, length, o->encoding == 1, !o->formatTagsOff,
             o->objectType != LV_TEXT_PRINT && !o->listMode && o->tabCount == 0, o->align == TEXTALIGN_JUSTIFIED,
             layout->lineHeight};
    p.out = layout->buffer;
    p.colourStackLimit = (size_t)CountTagOccurrences(text, length) + 1;
    p.colourStack.reserve(p.colourStackLimit);
    // Printing goes on at the cursor, while lineStartX stays 0, so wrapped lines begin at the left
    // margin.
    if (o->objectType == LV_TEXT_PRINT) p.pendX = o->cursorX - o->leftMargin;
    p.lineStartX = 0;
    int code = 0;
    try {
        p.Run();
        // The list passes to the layout before FinishLineEnds runs. If that throws, Clear frees
        // the runs and the loop below finds an empty head, so nothing is freed twice.
        layout->runs = p.head;
        p.head = nullptr;
        FinishLineEnds(fm, font, o, layout->runs);
    } catch (const ParseError &e) {
        code = e.code;
        // Errors outside a tag, such as failed memory, have no place in the text to show.
        if (p.tagAt != (size_t)-1) NoteTagError(code, text, length, p.tagAt, p.utf8, p.tagWhy);
    } catch (const std::bad_alloc &) {
        code = ERR_MEM;
    }
    // After an error in Run the parser still owns its runs, and they are freed here.
    while (lvTextRun *r = p.head) {
        p.head = r->next;
        delete[] r->hyphenText;
        delete r;
    }
    if (code) {
        layout->Clear();
        if (!o->wrapTableGiven) o->wrapTable.clear();
        if (!o->tabTableGiven) o->tabTable.clear();
        return code;
    }
    layout->finalX = p.pendX;
    layout->finalY = p.y;
    o->finalX = p.pendX;
    o->finalY = p.y;
    return 0;
}
