/*
 * Runs one menu as a key loop over a window of rows onto the item list. runMenu hides the cursor
 * and hands over to a MenuRun, which works out the sizes, draws the frame and then the items. Each
 * key goes through act, which moves the highlight or changes the search text, before the loop
 * tests for select and cancel. The position is the pair offset_ and row_; the Menu record gets it
 * back at the end.
 */
#include "ui/menu.h"

#include <algorithm>
#include <utility>

namespace mbus {

// Resets the whole record first, the remembered position included, so an owner's own settings must
// follow this call.
void defineMenu(Menu &menu, ItemProvider provider, int count, bool monochrome) {
  menu = Menu{};
  menu.provider = std::move(provider);
  menu.count = count;
  menu.isCancelKey = [](uint16_t k) { return k == key::Esc; };
  menu.isSelectKey = [](uint16_t k) { return k == key::Enter; };
  menu.onHighlight = [](int) {};
  menu.isDisabled = [](int) { return false; };
  menu.beforeRun = [] {};
  menu.afterRun = [] {};
  menu.maxRows = static_cast<uint8_t>(std::clamp(count, 0, 15));
  menu.normalAttr = monochrome ? 0x1E : 0x70;
  menu.highlightAttr = monochrome ? 0x70 : 0x07;
  menu.hotAttr = hotOf(menu.normalAttr);
  menu.hotHighlightAttr = hotOf(menu.highlightAttr);
  menu.frameAttr = menu.normalAttr;
}

namespace {

constexpr uint8_t kScrollMark = 0xB1; // ▒
constexpr uint8_t kBlankMark = 0xDB;  // █ where the matched character is a blank
constexpr size_t kMaxSearch = 80;

bool isWordChar(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0x84 ||
         c == 0x94 || c == 0x81 || c == 0x8E || c == 0x99 || c == 0x9A || c == 0xE1;
}

// Offset of a title or footer from the frame's left edge.
int alignOffset(Align a, int w, int len, int marginLen) {
  // Offset 0 is the left edge and w + 1 the right one. For w 20, a text of 5 and a margin of 1,
  // Left gives 2, Centre 8 and Right 15.
  switch (a) {
  case Align::Left:
    return marginLen + 1;
  case Align::Centre: {
    int twice = w + 2 - len - marginLen; // halves round away from zero
    return twice >= 0 ? (twice + 1) / 2 : -((1 - twice) / 2);
  }
  case Align::Right:
  default:
    return w + 1 - len - marginLen;
  }
}

// The working values of one run.
class MenuRun {
public:
  MenuRun(Ui &ui, Menu &m) : ui_(ui), m_(m), s_(ui.screen) {}

  bool run();

private:
  // offset_ counts the items above the first visible row and row_ is 1-based, so offset 5 with row
  // 3 is item 8.
  int item() const { return offset_ + row_; }
  int screenRow(int i) const { return y_ + h_ + i; }
  std::string text(int n) const { return m_.provider ? m_.provider(n) : std::string(); }
  bool disabled(int n) const { return m_.isDisabled && m_.isDisabled(n); }
  bool isSelect(uint16_t k) const { return m_.isSelectKey ? m_.isSelectKey(k) : k == key::Enter; }
  bool isCancel(uint16_t k) const { return m_.isCancelKey ? m_.isCancelKey(k) : k == key::Esc; }

  void layout();
  void draw();
  void drawItem(int i);
  void highlight(int i);
  void drawAll();
  void moveHighlight(int oldRow);
  void scrollRows(int dir);
  void goTo(int n, bool drawNow);
  void startPosition();
  void updateScrollMark();
  void showSearchMark();
  void hideSearchMark();
  int search(uint8_t ch);
  int incrementalSearch(uint8_t ch);
  void complete();
  void refuse();
  uint16_t nextKey();
  // Acts on one key; true when a search chose the item as Enter would.
  bool act(uint16_t k);

  Ui &ui_;
  Menu &m_;
  Screen &s_;
  // Frame corner x_, y_; inner width w_; v_ rows holding items; h_ rows taken by title and
  // separator; r_ item rows the frame has room for, at least v_.
  int x_ = 0, y_ = 0, w_ = 0, v_ = 0, h_ = 0, r_ = 0;
  int offset_ = 0, row_ = 1;
  std::string margin_;
  std::string searchText_;
  int lastMatch_ = 0;
  int markRow_ = 0; // screen row of the scroll mark, 0: none
  int searchMarkX_ = 0, searchMarkY_ = 0;
  SavedAreaHandle background_;
};

void MenuRun::layout() {
  h_ = m_.titleSeparator && !m_.title.empty() ? 2 : 0;
  int bottom = windowBottomRow(ui_.console);
  int maxRows = m_.maxRows;
  if (maxRows == 0)
    maxRows = 1;
  maxRows = std::max(1, std::min(maxRows, bottom - 2 - h_));
  v_ = std::min(maxRows, std::max(m_.count, 0));
  r_ = m_.fixedHeight ? maxRows : v_;
  margin_ = m_.margin ? " " : "";
  int ml = static_cast<int>(margin_.size());
  w_ = static_cast<int>(std::max(m_.title.size(), m_.footer.size()));
  if (m_.fixedWidth == 0) {
    for (int i = 1; i <= m_.count; ++i)
      w_ = std::max(w_, static_cast<int>(text(i).size()) + 2 * ml);
  } else {
    w_ = std::max(w_, static_cast<int>(m_.fixedWidth));
  }
  x_ = m_.x;
  if (x_ == 0) {
    // The widest frame covers columns 1 to 80, which leaves 78 inside. A width of 20 gives x_ 30
    // and a right edge at 51.
    if (w_ + 1 > 78)
      w_ = 78;
    x_ = (78 - w_) / 2 + 1;
  } else if (x_ + w_ > 78) {
    w_ = 79 - x_;
  }
  y_ = m_.y;
  if (y_ == 0)
    y_ = (bottom - 2 - r_) / 2 + 1;
}

void MenuRun::draw() {
  if (!m_.visible)
    return;
  Console &c = ui_.console;
  uint8_t savedAttr = c.textAttr();
  c.setTextAttr(m_.frameAttr);
  // Has to come before the frame is drawn, or the frame itself would be saved. The area reaches
  // two columns and one row past the frame, leaving room for the shadow.
  if (m_.saveBackground)
    saveArea(c, x_, y_, x_ + w_ + 3, y_ + r_ + h_ + 2, background_);
  drawFrame(c, m_.frameStyle, x_, y_, x_ + w_ + 1, y_ + r_ + h_ + 1,
            m_.shadow ? Shadow::Drop : Shadow::None);
  int ml = static_cast<int>(margin_.size());
  if (h_ == 2)
    fillCells(s_, x_ + 1, y_ + 1, m_.frameAttr, ' ', w_);
  if (!m_.title.empty())
    writeTextAt(s_, x_ + alignOffset(m_.titleAlign, w_, static_cast<int>(m_.title.size()), ml),
                y_ + h_ / 2, m_.frameAttr, m_.title);
  if (h_ == 2)
    drawSeparator(c, m_.frameStyle, x_, y_ + 2, x_ + w_ + 1);
  for (int i = 1; i <= v_; ++i)
    fillAttrs(s_, x_ + 1, screenRow(i), m_.normalAttr, w_);
  for (int i = v_ + 1; i <= r_; ++i)
    fillCells(s_, x_ + 1, screenRow(i), m_.normalAttr, ' ', w_);
  if (!m_.footer.empty())
    writeTextAt(s_, x_ + alignOffset(m_.footerAlign, w_, static_cast<int>(m_.footer.size()), ml),
                y_ + h_ + r_ + 1, m_.frameAttr, m_.footer);
  c.setTextAttr(savedAttr);
}

void MenuRun::drawItem(int i) {
  if (!m_.visible)
    return;
  int n = offset_ + i;
  if (m_.drawItem)
    m_.drawItem(n, x_ + 1, screenRow(i), m_.normalAttr, m_.hotAttr);
  else
    writeTextAt(s_, x_ + 1, screenRow(i), m_.normalAttr, fitText(margin_ + text(n), w_));
}

void MenuRun::highlight(int i) {
  int n = offset_ + i;
  if (m_.visible) {
    if (m_.drawHighlight)
      m_.drawHighlight(n, x_ + 1, screenRow(i), w_, m_.highlightAttr, m_.hotHighlightAttr);
    else
      fillAttrs(s_, x_ + 1, screenRow(i), m_.highlightAttr, w_);
  }
  // Called for an invisible menu too, so the owner can follow the highlight without a picture.
  if (m_.onHighlight)
    m_.onHighlight(n);
}

void MenuRun::drawAll() {
  for (int i = 1; i <= v_; ++i)
    drawItem(i);
  highlight(row_);
}

void MenuRun::moveHighlight(int oldRow) {
  if (row_ == oldRow)
    return;
  drawItem(oldRow);
  highlight(row_);
}

// Moves the inner cells of the item rows by one line: dir 1 up (the rows
// show later items), -1 down.
void MenuRun::scrollRows(int dir) {
  if (!m_.visible || v_ < 2)
    return;
  auto copyRow = [&](int from, int to) {
    for (int x = x_ + 1; x <= x_ + w_; ++x)
      s_.at(x, screenRow(to)) = s_.at(x, screenRow(from));
  };
  // Each direction starts at the row that is to vanish, so a row is read before it is overwritten.
  if (dir > 0)
    for (int i = 1; i < v_; ++i)
      copyRow(i + 1, i);
  else
    for (int i = v_; i > 1; --i)
      copyRow(i - 1, i);
}

void MenuRun::goTo(int n, bool drawNow) {
  if (n > offset_ && n <= offset_ + v_) {
    int old = row_;
    row_ = n - offset_;
    if (drawNow)
      moveHighlight(old);
    return;
  }
  // A single visible row has no middle: the item goes to row 1.
  int middle = std::max(v_ / 2, 1);
  // With 10 rows of 50 items, item 30 reached from the top goes to row 5 and shows 26 to 35; item
  // 47 is too near the end for the middle and goes to row 10, showing 38 to 47.
  if (n > offset_ + v_)
    row_ = n + v_ / 2 < m_.count ? middle : v_;
  else
    row_ = 2 * n - v_ < 2 ? 1 : middle;
  // row_ was chosen so that offset_ neither falls below 0 nor leaves rows past the last item.
  offset_ = n - row_;
  if (drawNow)
    drawAll();
}

void MenuRun::startPosition() {
  int start;
  // A remembered top is used unless the current item lies directly above it; then the list starts
  // from its first item and goTo scrolls if needed.
  if (m_.top != 1 && m_.current != m_.top - 1) {
    offset_ = m_.top - 1;
    start = m_.current;
  } else {
    m_.top = 1;
    offset_ = 0;
    start = m_.current;
  }
  // A record changed by its owner (or a provider with fewer items now) must
  // not put the highlight outside the items.
  if (start < 1 || start > m_.count)
    start = 1;
  // v_ never exceeds count, so the upper bound is at least 0. A list that has shrunk is pulled
  // back until its last item fills the last row.
  offset_ = std::clamp(offset_, 0, m_.count - v_);
  row_ = 1;
  goTo(start, false);
  drawAll();
}

void MenuRun::updateScrollMark() {
  if (!m_.visible || m_.count <= v_ || m_.frameStyle == 0)
    return;
  int p;
  // Between the two ends the mark stays within 1 to v_: with 10 rows and 50 items, item 25 gives
  // 250 / 51 + 1 = 5.
  if (item() == 1)
    p = 1;
  else if (item() == m_.count)
    p = v_;
  else
    p = item() * v_ / (m_.count + 1) + 1;
  int row = y_ + h_ + p;
  if (markRow_ != 0 && markRow_ != row)
    fillChars(s_, x_, markRow_, frameChar(m_.frameStyle, 5), 1);
  fillChars(s_, x_, row, kScrollMark, 1);
  markRow_ = row;
}

void MenuRun::showSearchMark() {
  if (searchText_.empty() || !m_.visible)
    return;
  // Column of the last matched character: with x_ 10, a margin of 1, 3 characters typed and search
  // column 1, that is 14, as the text begins at 12.
  int x = x_ + static_cast<int>(margin_.size()) + static_cast<int>(searchText_.size()) +
          m_.searchColumn - 1;
  int y = screenRow(row_);
  if (!Screen::inside(x, y))
    return;
  Cell &c = s_.at(x, y);
  c.attr |= 0x80;
  // A blinking blank would show nothing, so a full block stands in for it until hideSearchMark.
  if (c.ch == ' ')
    c.ch = kBlankMark;
  searchMarkX_ = x;
  searchMarkY_ = y;
}

void MenuRun::hideSearchMark() {
  if (searchMarkX_ == 0)
    return;
  Cell &c = s_.at(searchMarkX_, searchMarkY_);
  c.attr &= 0x7F;
  if (c.ch == kBlankMark)
    c.ch = ' ';
  searchMarkX_ = searchMarkY_ = 0;
}

int MenuRun::incrementalSearch(uint8_t ch) {
  int start;
  if (ch == 0x08) {
    if (!searchText_.empty())
      searchText_.pop_back();
    if (searchText_.empty())
      return 0;
    // A shorter text may match an item above the present one, so the search starts over.
    start = 1;
  } else {
    if (searchText_.size() < kMaxSearch)
      searchText_ += upcaseChar(static_cast<char>(ch));
    start = searchText_.size() == 1 ? 1 : std::max(lastMatch_, 1);
  }
  auto from = static_cast<size_t>(std::max<int>(m_.searchColumn, 1) - 1);
  for (int i = start; i <= m_.count; ++i) {
    std::string t = text(i);
    if (t.size() >= from + searchText_.size() &&
        upcaseText(std::string_view(t).substr(from, searchText_.size())) == searchText_) {
      lastMatch_ = i;
      return i;
    }
  }
  // A miss drops the whole text, so the next character begins a new search.
  searchText_.clear();
  return 0;
}

int MenuRun::search(uint8_t ch) { return m_.search ? m_.search(ch) : incrementalSearch(ch); }

// Tab: the search text grows to the end of the word it is in and over the
// following non-word characters of the highlighted item.
void MenuRun::complete() {
  std::string t = upcaseText(text(item()));
  auto len = t.size();
  auto at = [&](size_t p) { return p >= 1 && p <= len ? static_cast<uint8_t>(t[p - 1]) : 0; };
  // With OPEN FILE highlighted and OP typed, the first loop stops on the blank at 5 and the second
  // before F, so the text becomes OPEN and one blank.
  size_t n = std::min(searchText_.size(), len);
  while (n < len && n >= 1 && isWordChar(at(n)))
    ++n;
  while (n < len && !isWordChar(at(n + 1)))
    ++n;
  searchText_ = t.substr(0, std::min(n, kMaxSearch));
  lastMatch_ = item();
}

void MenuRun::refuse() {
  if (m_.beep)
    beep(ui_);
}

uint16_t MenuRun::nextKey() {
  if (m_.pendingKeys && !m_.pendingKeys->empty()) {
    auto k = static_cast<uint8_t>(m_.pendingKeys->front());
    m_.pendingKeys->erase(0, 1);
    ui_.lastKey = k;
    return k;
  }
  return waitKey(ui_);
}

bool MenuRun::act(uint16_t k) {
  int old = row_;
  switch (k) {
  case key::Down:
  case key::Pad2:
    if (item() < m_.count) {
      searchText_.clear();
      if (row_ + 1 > v_) {
        // The highlighted row is put back to normal colours before the copy, or the highlight
        // would scroll along with it.
        drawItem(row_);
        scrollRows(1);
        ++offset_;
        drawItem(row_);
        highlight(row_);
      } else {
        ++row_;
        moveHighlight(old);
      }
    }
    return false;
  case key::Up:
  case key::Pad8:
    if (item() > 1) {
      searchText_.clear();
      if (row_ - 1 < 1) {
        drawItem(row_);
        scrollRows(-1);
        --offset_;
        drawItem(row_);
        highlight(row_);
      } else {
        --row_;
        moveHighlight(old);
      }
    }
    return false;
  case key::PgDn:
  case key::Pad3:
  pageDown:
    searchText_.clear();
    if (row_ < v_) {
      row_ = v_;
      moveHighlight(old);
    } else if (offset_ + v_ < m_.count) {
      // With 10 rows and 25 items, offset 0 becomes 10, then 15 rather than 20, so the last page
      // is full.
      offset_ = 2 * v_ + offset_ < m_.count ? offset_ + v_ : m_.count - v_;
      drawAll();
    }
    return false;
  case key::PgUp:
  case key::Pad9:
  pageUp:
    searchText_.clear();
    if (row_ > 1) {
      row_ = 1;
      moveHighlight(old);
    } else if (offset_ > 0) {
      offset_ = std::max(offset_ - v_, 0);
      drawAll();
    }
    return false;
  case key::Home:
  case key::Pad7:
    searchText_.clear();
    if (item() == 1)
      return false;
    if (offset_ > 0) {
      offset_ = 0;
      row_ = 1;
      drawAll();
      return false;
    }
    goto pageUp;
  case key::End:
  case key::Pad1:
    searchText_.clear();
    if (item() == m_.count)
      return false;
    if (offset_ + v_ < m_.count) {
      offset_ = m_.count - v_;
      row_ = v_;
      drawAll();
      return false;
    }
    goto pageDown;
  case key::Tab:
    complete();
    return false;
  case key::Backspace:
    if (searchText_.empty()) {
      refuse();
    } else if (int n = search(0x08)) {
      goTo(n, true);
    }
    return false;
  default:
    break;
  }
  // Left for run to judge; otherwise a select or cancel key that is a character would be searched
  // for.
  if (isSelect(k) || isCancel(k))
    return false;
  uint8_t ch = keyChar(k);
  if (ch >= 0x20) {
    if (int n = search(ch)) {
      goTo(n, true);
      return m_.autoSelect;
    }
    // Keys typed ahead were meant for the failed search and would start a new one.
    flushKeyboard(ui_);
  }
  refuse();
  return false;
}

bool MenuRun::run() {
  searchText_.clear();
  lastMatch_ = 0;
  layout();
  draw();
  // Without items there is nothing to highlight; the empty frame waits for select or cancel and
  // leaves current and top unchanged.
  if (m_.count <= 0) {
    for (;;) {
      uint16_t k = waitKey(ui_);
      if (isSelect(k) || isCancel(k))
        break;
    }
    restoreAndRelease(ui_.console, background_);
    return false;
  }
  startPosition();
  bool chosen = false;
  if (!m_.displayOnly) {
    for (;;) {
      if (m_.redrawEachKey)
        drawAll();
      // The mark is on screen only while waiting for a key, so act never copies or redraws over
      // it.
      showSearchMark();
      uint16_t k = nextKey();
      hideSearchMark();
      bool asEnter = act(k);
      updateScrollMark();
      // act has already moved the highlight, so item() is the one just found. A disabled item
      // keeps the loop going.
      if ((asEnter || isSelect(k)) && !disabled(item())) {
        chosen = true;
        break;
      }
      if (isCancel(k))
        break;
    }
  }
  m_.current = item();
  m_.top = offset_ + 1;
  restoreAndRelease(ui_.console, background_);
  return chosen;
}

} // namespace

bool runMenu(Ui &ui, Menu &menu) {
  uint16_t shape = getCursorShape(ui.console);
  setCursorShape(ui.console, hiddenCursor);
  if (menu.beforeRun)
    menu.beforeRun();
  // Built after beforeRun, so changes that callback makes to the menu still count in the layout.
  bool result = MenuRun(ui, menu).run();
  if (menu.afterRun)
    menu.afterRun();
  setCursorShape(ui.console, shape);
  return result;
}

} // namespace mbus
