#include "ui/input_field.h"

#include <gtest/gtest.h>

#include "common/keys.h"
#include "ui_fixture.h"

namespace mbus {
namespace {

using testing::UiFixture;

class InputFieldTest : public ::testing::Test {
protected:
  InputFieldTest() {
    f.h.console.window(22, 3, 80, 25); // the output window
  }
  // Writes the initial text at the field's place, as the callers do.
  FieldResult edit(const std::string &initial, int max, int column, int row,
                   std::string_view allowed = kDecimalDigits, EscapeKey esc = EscapeKey::Ends) {
    f.h.console.gotoXY(column, row);
    f.h.console.write(initial);
    return editField(f.ui(), initial, max, column, row, allowed, esc);
  }
  int beeps() const { return f.h.beeper.beeps; }
  UiFixture f;
};

TEST_F(InputFieldTest, FullFieldBeepsBackspaceTakesTheLastCharacterBack) {
  f.keys.add({'3', key::Backspace, key::Enter});
  const FieldResult r = edit("12", 2, 5, 2);
  EXPECT_EQ(r.text, "1");
  EXPECT_FALSE(r.escaped);
  EXPECT_EQ(beeps(), 1);
  // Field at window column 5, row 2: screen column 26, row 4; the 2 is blanked.
  EXPECT_EQ(f.text(4, 26, 28), "1  ");
  EXPECT_EQ(f.h.screen.cursorX, 27);
  EXPECT_EQ(f.h.screen.cursorY, 4);
}

TEST_F(InputFieldTest, CursorStartsBehindTheInitialText) {
  f.keys.add(key::Enter);
  edit("12", 2, 5, 2);
  EXPECT_EQ(f.h.screen.cursorX, 22 + 4 + 2);
}

TEST_F(InputFieldTest, EmptyFieldIgnoresEnterUntilSomethingIsTyped) {
  f.keys.add({key::Enter, key::Backspace, key::Enter, '7', key::Enter});
  const FieldResult r = edit("", 3, 1, 1);
  EXPECT_EQ(r.text, "7");
  EXPECT_TRUE(f.keys.exhausted());
}

TEST_F(InputFieldTest, OnlyAllowedCharactersAndNoExtendedKeys) {
  // Letters outside the set, cursor keys, Tab and Home change nothing.
  f.keys.add({'x', 'G', key::Up, key::Home, key::Tab, 'a', 'F', '9', key::Enter});
  const FieldResult r = edit("", 8, 1, 1, kHexDigits);
  EXPECT_EQ(r.text, "aF9");
  EXPECT_EQ(f.text(3, 22, 26), "aF9  ");
  EXPECT_EQ(beeps(), 0);
}

TEST_F(InputFieldTest, EscapeEndsOnlyWhenAllowed) {
  f.keys.add({'4', key::Esc});
  FieldResult r = edit("", 3, 1, 1);
  EXPECT_TRUE(r.escaped);
  EXPECT_EQ(r.text, "4");

  f.keys.add({key::Esc, '5', key::Enter});
  r = edit("", 3, 1, 2, kDecimalDigits, EscapeKey::Ignored);
  EXPECT_FALSE(r.escaped);
  EXPECT_EQ(r.text, "5");
}

TEST_F(InputFieldTest, SingleFieldHoldsAtMostThirtyCharacters) {
  f.keys.type("0123456789012345678901234567890");
  f.keys.add(key::Enter);
  const FieldResult r = edit("", 40, 1, 1);
  EXPECT_EQ(r.text.size(), 30u);
  EXPECT_EQ(beeps(), 1);
}

TEST_F(InputFieldTest, LongFieldWrapsInTheWindowBothWays) {
  const std::string initial(50, 'A');
  Console &c = f.h.console;
  c.write("Input Data: $" + initial);
  // 13 + 50 characters: the cursor starts in row 2, column 5.
  f.keys.add(key::Enter);
  FieldResult r = editLongField(f.ui(), initial, 254, 14, kHexDigits, EscapeKey::Ends);
  EXPECT_EQ(c.whereY(), 2);
  EXPECT_EQ(c.whereX(), 5);
  EXPECT_EQ(r.text, initial);

  // Four Backspaces end at row 2, column 1; a fifth goes back to column 59
  // of row 1; typing moves forward over the edge again.
  f.keys.add({key::Backspace, key::Backspace, key::Backspace, key::Backspace, key::Backspace});
  f.keys.add({key::Enter}); // ends at once: the field still holds 45
  r = editLongField(f.ui(), initial, 254, 14, kHexDigits, EscapeKey::Ends);
  EXPECT_EQ(r.text.size(), 45u);
  EXPECT_EQ(c.whereY(), 1);
  EXPECT_EQ(c.whereX(), 59);
  EXPECT_EQ(f.text(3, 80, 80), " ");
  EXPECT_EQ(f.text(4, 22, 26), "     ");

  f.keys.add({'b', 'c', key::Enter});
  r = editLongField(f.ui(), r.text, 254, 14, kHexDigits, EscapeKey::Ends);
  EXPECT_EQ(r.text, std::string(45, 'A') + "bc");
  EXPECT_EQ(f.text(3, 80, 80), "b");
  EXPECT_EQ(f.text(4, 22, 23), "c ");
  EXPECT_EQ(c.whereY(), 2);
  EXPECT_EQ(c.whereX(), 2);
}

TEST_F(InputFieldTest, LongFieldBeepsAtItsMaximum) {
  const std::string initial(254, '1');
  f.keys.add({'2', key::Enter});
  const FieldResult r = editLongField(f.ui(), initial, 254, 14, kHexDigits, EscapeKey::Ends);
  EXPECT_EQ(r.text, initial);
  EXPECT_EQ(beeps(), 1);
}

} // namespace
} // namespace mbus
