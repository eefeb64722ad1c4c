// menu_paint.cpp - the drawn menus as pixels: the strip's titles and the panels of
// dropdowns, submenus and popups (rows, separators, marks, shortcuts, the highlight), their
// row geometry, and where a panel goes to stay on its monitor. Pure: no SDL; the window
// code uploads what is painted here.
// Depends on: platform/lvplatform_menus.h.
#include "platform/lvplatform_menus.h"

#include <algorithm>

// Each mark is seven strings of seven characters, where '#' takes the ink and anything else leaves
// the pixel alone. Mark always reads exactly 7 by 7, so a shorter pattern would be read past its
// end.
const char *const kMenuCheckMark[7] = {
    "......#", ".....##", "#...##.", "##.##..", ".###...", "..#....", ".......",
};
const char *const kMenuRadioMark[7] = {
    "..###..", ".#####.", "#######", "#######", "#######", ".#####.", "..###..",
};
const char *const kMenuSubmenuArrow[7] = {
    "#......", "##.....", "###....", "####...", "###....", "##.....", "#......",
};

namespace {

// Room right of the widest label before the shortcuts, and right of everything (the
// submenu arrow sits there).
const int kShortcutGap = 24, kRightMargin = 20, kStripTitleMargin = 8;

// Blends the three low bytes separately and leaves the top byte of the result zero. Coverage 0
// gives the background, 255 the ink.
uint32_t Mix(uint32_t background, uint32_t ink, int coverage)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int b = (background >> shift) & 0xFF, i = (ink >> shift) & 0xFF;
        // Adding 127 rounds to the nearest value instead of down: background 200, ink 100 and
        // coverage 64 give (38200 + 6400 + 127) / 255 = 175, where plain division gives 174.
        out |= (uint32_t)((b * (255 - coverage) + i * coverage + 127) / 255) << shift;
    }
    return out;
}

// The rectangle is clipped to the buffer, so one partly or wholly outside is harmless. The stride
// counts pixels and doubles as the right limit.
void Fill(uint32_t *pixels, int stride, int rows, int x, int y, int width, int height, uint32_t colour)
{
    for (int r = std::max(y, 0); r < std::min(y + height, rows); r++)
        for (int c = std::max(x, 0); c < std::min(x + width, stride); c++) pixels[(size_t)r * stride + c] = colour;
}

// The mask holds one coverage byte per pixel, its rows packed with no padding. Blending reads what
// is already in the buffer, so the row's background must be painted first.
void Coverage(uint32_t *pixels, int stride, int rows, int x, int y, const uint8_t *mask, int width, int height,
              uint32_t ink)
{
    if (!mask) return;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            int px = x + c, py = y + r, cover = mask[(size_t)r * width + c];
            if (!cover || px < 0 || py < 0 || px >= stride || py >= rows) continue;
            uint32_t &p = pixels[(size_t)py * stride + px];
            p = Mix(p, ink, cover);
        }
}

void Mark(uint32_t *pixels, int stride, int rows, int x, int y, const char *const *mark, uint32_t ink)
{
    for (int r = 0; r < 7; r++)
        for (int c = 0; c < 7; c++)
            if (mark[r][c] == '#' && x + c >= 0 && x + c < stride && y + r >= 0 && y + r < rows)
                pixels[(size_t)(y + r) * stride + x + c] = ink;
}

// A node without a label is a separator. Measuring, hit testing and painting all take their
// heights from here, which keeps the rows clicked and the rows drawn in step.
int RowHeight(const lvMenuNode &n)
{
    return n.label ? kMenuMetrics.rowHeight : kMenuMetrics.separatorHeight;
}

}  // namespace

// The widest label and the widest shortcut may come from different rows, since each has its own
// column. A null model or a negative first gives an empty panel of the minimum width.
void MeasureMenuPanel(const lvMenuModel *model, int first, int *width, int *height)
{
    int labels = 0, shortcuts = 0, rows = 0;
    for (int i = first; model && i >= 0; i = model->nodes[i].next) {
        const lvMenuNode &n = model->nodes[i];
        labels = std::max(labels, n.labelWidth);
        shortcuts = std::max(shortcuts, n.shortcutWidth);
        rows += RowHeight(n);
    }
    int w = kMenuMetrics.gutter + labels + (shortcuts ? kShortcutGap + shortcuts : 0) + kRightMargin;
    *width = std::max(w, (int)LV_MENU_PANEL_MIN_WIDTH) + 2 * LV_MENU_FRAME;
    *height = rows + 2 * LV_MENU_FRAME;
}

// The index is the node's place in the model, not its position in the panel; -1 means it is not in
// this list.
int MenuPanelRowTop(const lvMenuModel *model, int first, int index)
{
    int top = LV_MENU_FRAME;
    for (int i = first; model && i >= 0; i = model->nodes[i].next) {
        if (i == index) return top;
        top += RowHeight(model->nodes[i]);
    }
    return -1;
}

// Here y counts from the panel's top edge, frame included. Each row owns its top line but not the
// one below its last, so neighbours never both match. Separators are returned like other rows; the
// frame gives -1.
int MenuPanelRowAt(const lvMenuModel *model, int first, int y)
{
    int top = LV_MENU_FRAME;
    for (int i = first; model && i >= 0; i = model->nodes[i].next) {
        int h = RowHeight(model->nodes[i]);
        if (y >= top && y < top + h) return i;
        top += h;
    }
    return -1;
}

// The buffer must hold width times height pixels, with no padding between rows.
void PaintMenuPanel(const lvMenuModel *model, int first, int hot, uint32_t *pixels, int width, int height)
{
    const lvMenuMetrics &m = kMenuMetrics;
    Fill(pixels, width, height, 0, 0, width, height, m.disabledText);  // the frame
    Fill(pixels, width, height, LV_MENU_FRAME, LV_MENU_FRAME, width - 2 * LV_MENU_FRAME, height - 2 * LV_MENU_FRAME,
         m.panel);
    int inner = width - 2 * LV_MENU_FRAME, top = LV_MENU_FRAME;
    for (int i = first; model && i >= 0; i = model->nodes[i].next) {
        const lvMenuNode &n = model->nodes[i];
        int h = RowHeight(n);
        if (!n.label) {
            Fill(pixels, width, height, LV_MENU_FRAME + 4, top + h / 2, inner - 8, 1, m.disabledText);
            top += h;
            continue;
        }
        // A disabled row is never lit, even when it is the hot one.
        bool lit = i == hot && !(n.flags & LV_MENU_DISABLED);
        uint32_t background = lit ? m.highlight : m.panel;
        uint32_t ink = (n.flags & LV_MENU_DISABLED) ? m.disabledText : lit ? m.highlightText : m.text;
        if (lit) Fill(pixels, width, height, LV_MENU_FRAME, top, inner, h, background);
        int markTop = top + (h - m.markSize) / 2, markLeft = LV_MENU_FRAME + (m.gutter - m.markSize) / 2;
        // A row that opens a submenu gets no check or radio mark, and a selected row that is
        // neither radio nor toggle shows none either.
        if ((n.flags & LV_MENU_SELECTED) && n.firstChild < 0) {
            bool radio = (n.flags & LV_MENU_RADIO) && n.radioFirst >= 0;
            if (radio || (n.flags & LV_MENU_TOGGLE))
                Mark(pixels, width, height, markLeft, markTop, radio ? kMenuRadioMark : kMenuCheckMark, ink);
        }
        Coverage(pixels, width, height, LV_MENU_FRAME + m.gutter, top + (h - n.labelHeight) / 2, n.labelMask,
                 n.labelWidth, n.labelHeight, ink);
        // Shortcuts are aligned by their right edges, which end where the right margin begins.
        if (n.shortcutMask)
            Coverage(pixels, width, height, width - LV_MENU_FRAME - kRightMargin - n.shortcutWidth,
                     top + (h - n.shortcutHeight) / 2, n.shortcutMask, n.shortcutWidth, n.shortcutHeight, ink);
        // The arrow starts (20 - 4) / 2 = 8 pixels into the right margin, so it cannot touch a
        // shortcut.
        if (n.firstChild >= 0)
            Mark(pixels, width, height, width - LV_MENU_FRAME - kRightMargin + (kRightMargin - 4) / 2, markTop,
                 kMenuSubmenuArrow, ink);
        top += h;
    }
}

// The buffer must be width by the strip height of the metrics. A null model paints a bare strip.
void PaintMenuStrip(const lvMenuModel *model, int hot, uint32_t *pixels, int width)
{
    const lvMenuMetrics &m = kMenuMetrics;
    int rows = m.stripHeight;
    Fill(pixels, width, rows, 0, 0, width, rows, m.panel);
    for (int i = model ? model->first : -1; i >= 0; i = model->nodes[i].next) {
        const lvMenuNode &n = model->nodes[i];
        int x = 0, w = 0;
        MenuStripBox(model, i, &x, &w);
        // Unlike a panel row, a disabled title still gets the highlight behind it; only its ink
        // stays that of disabled text.
        bool lit = i == hot;
        uint32_t background = lit ? m.highlight : m.panel;
        if (lit) Fill(pixels, width, rows, x, 0, w, rows, background);
        uint32_t ink = (n.flags & LV_MENU_DISABLED) ? m.disabledText : lit ? m.highlightText : m.text;
        Coverage(pixels, width, rows, x + kStripTitleMargin, (rows - n.labelHeight) / 2, n.labelMask, n.labelWidth,
                 n.labelHeight, ink);
    }
}

// The right and bottom edges are pulled in first and the left and top win last, so a panel larger
// than the area keeps its top left corner visible. In an area from 0 to 1920, a panel 200 wide
// asked for at 1850 goes to 1720.
void PlaceMenuPanel(int x, int y, int width, int height, int areaX, int areaY, int areaWidth, int areaHeight,
                    int *outX, int *outY)
{
    if ((long)x + width > (long)areaX + areaWidth) x = areaX + areaWidth - width;
    if ((long)y + height > (long)areaY + areaHeight) y = areaY + areaHeight - height;
    *outX = std::max(x, areaX);
    *outY = std::max(y, areaY);
}
