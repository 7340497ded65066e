// The text model behind the engine's inputs: what typing and the editing
// keys do to text, caret and selection, the maximum length, and the
// cleaning of text from outside (line breaks, invalid UTF-8).

#include "UIEngine/TextEdit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textedittest {

using sciter::engine::TextEdit;

// One step: text to type, or a key.
struct Step {
  // A non-null pointer makes this a typing step, and key is then ignored.
  const char* type; // null: the key
  TextEdit::Key key;
};
Step typed(const char* t) {
  // Left is only a filler here; the loop never reads the key of a typing step.
  return Step{t, TextEdit::Left};
}
Step pressed(TextEdit::Key k) {
  // The null text is what sends this step to TextEdit::key().
  return Step{nullptr, k};
}

TEST(TextEditKeys, TypingAndEditingKeysChangeTextAndCaret) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* text;
    // Counted in characters: "\xC3\xA9t\xC3\xA9" is five bytes but puts the caret at 3. Left moves
    // it to 2, and Backspace removes the t and leaves it at 1.
    size_t caret;
  };
  const Case cases[] = {
      {"typing appends", {typed("abc")}, "abc", 3},
      {"left then type inserts", {typed("ac"), pressed(TextEdit::Left), typed("b")}, "abc", 2},
      {"backspace removes before the caret",
       {typed("abcd"), pressed(TextEdit::Left), pressed(TextEdit::Backspace)},
       "abd",
       2},
      {"delete removes after the caret",
       {typed("abcd"), pressed(TextEdit::Home), pressed(TextEdit::Delete)},
       "bcd",
       0},
      {"backspace at the start does nothing",
       {typed("ab"), pressed(TextEdit::Home), pressed(TextEdit::Backspace)},
       "ab",
       0},
      {"delete at the end does nothing", {typed("ab"), pressed(TextEdit::Delete)}, "ab", 2},
      {"left stops at the start",
       {typed("a"), pressed(TextEdit::Left), pressed(TextEdit::Left)},
       "a",
       0},
      {"right stops at the end",
       {typed("ab"), pressed(TextEdit::Home), pressed(TextEdit::Right), pressed(TextEdit::Right),
        pressed(TextEdit::Right)},
       "ab",
       2},
      {"home and end",
       {typed("abc"), pressed(TextEdit::Home), typed(">"), pressed(TextEdit::End), typed("<")},
       ">abc<",
       5},
      {"characters, not bytes",
       {typed("\xC3\xA9t\xC3\xA9"), pressed(TextEdit::Left), pressed(TextEdit::Backspace)},
       "\xC3\xA9\xC3\xA9",
       1},
      {"four-byte characters", {typed("a\xF0\x9F\x98\x80"), pressed(TextEdit::Backspace)}, "a", 1},
      {"a line break is a blank", {typed("a\nb\tc")}, "a b c", 5},
      {"invalid UTF-8 is cut", {typed("ok\xFFrest")}, "ok", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so every row starts with empty text and the caret at 0.
    TextEdit e;
    for (const Step& s : c.steps) {
      if (s.type)
        e.insert(s.type);
      else
        e.key(s.key);
    }
    EXPECT_EQ(c.text, e.text());
    EXPECT_EQ(c.caret, e.caret());
  }
}

// The return value tells whether the text changed, not whether the key did something. Left and
// Home move the caret yet return false, and Backspace returns false because Home has left the
// caret at 0. Delete then removes the a and returns true.
TEST(TextEditKeys, ChangesAreReportedOnlyWhenTheTextChanges) {
  TextEdit e;
  EXPECT_FALSE(e.insert(""));
  EXPECT_TRUE(e.insert("ab"));
  EXPECT_FALSE(e.key(TextEdit::Left));
  EXPECT_FALSE(e.key(TextEdit::Home));
  EXPECT_FALSE(e.key(TextEdit::Backspace));
  EXPECT_TRUE(e.key(TextEdit::Delete));
  EXPECT_EQ("b", e.text());
}

TEST(TextEditKeys, TheMaximumLengthCutsWhatIsTyped) {
  TextEdit e;
  e.setMaxLength(4);
  EXPECT_TRUE(e.insert("abc"));
  // Three of the four characters are used, so the two-byte \xC3\xA9 goes in whole and xyz is
  // dropped. A partial insert still counts as a change.
  EXPECT_TRUE(e.insert("\xC3\xA9xyz")); // only the first character fits
  EXPECT_EQ("abc\xC3\xA9", e.text());
  EXPECT_FALSE(e.insert("z"));
  EXPECT_EQ(4u, e.length());
  // A longer text set from a script is kept as it is.
  e.setText("abcdef");
  EXPECT_EQ("abcdef", e.text());
  EXPECT_EQ(6u, e.caret());
  // At six characters the text is already over the limit of 4, so typing adds nothing, but nothing
  // is cut either.
  EXPECT_FALSE(e.insert("g"));
}

TEST(TextEditKeys, SetTextPutsTheCaretAtTheEndAndClearEmpties) {
  TextEdit e;
  e.insert("xyz");
  e.key(TextEdit::Home);
  e.setText("hello\r\nworld");
  // On a single line the \r and the \n each become a blank, which gives 5 + 2 + 5 = 12 characters.
  EXPECT_EQ("hello  world", e.text());
  EXPECT_EQ(12u, e.caret());
  e.setCaret(99);
  // A caret past the end is clamped to the length.
  EXPECT_EQ(12u, e.caret());
  // With ASCII text, character and byte positions agree.
  EXPECT_EQ(5u, e.byteAt(5));
  e.clear();
  EXPECT_EQ("", e.text());
  EXPECT_EQ(0u, e.caret());
}

TEST(TextEditSelection, ShiftMovesSelectAndEditsReplaceTheSelection) {
  struct Case {
    const char* name;
    // Plain function pointers suffice because the lambdas capture nothing. The comma operator in
    // them runs the calls from left to right.
    void (*steps)(TextEdit&);
    const char* text;
    const char* selected;
    size_t caret;
  };
  // Each row starts from "hello" with the caret at 5, where setText leaves it. Two shifted Lefts
  // therefore give caret 3 and "lo", and select(1, 3) followed by Delete takes out "el", leaving
  // "hlo" with the caret at 1.
  const Case cases[] = {
      {"shift+left twice selects the last two",
       [](TextEdit& e) { e.key(TextEdit::Left, true), e.key(TextEdit::Left, true); }, "hello", "lo",
       3},
      {"shift+home selects to the start", [](TextEdit& e) { e.key(TextEdit::Home, true); }, "hello",
       "hello", 0},
      {"left without shift collapses to the start",
       [](TextEdit& e) { e.key(TextEdit::Home, true), e.key(TextEdit::Right); }, "hello", "", 5},
      {"typing replaces", [](TextEdit& e) { e.selectAll(), e.insert("X"); }, "X", "", 1},
      {"backspace removes the selection",
       [](TextEdit& e) { e.key(TextEdit::Left, true), e.key(TextEdit::Backspace); }, "hell", "", 4},
      {"delete removes the selection", [](TextEdit& e) { e.select(1, 3), e.key(TextEdit::Delete); },
       "hlo", "", 1},
      {"a selection of characters, not bytes",
       [](TextEdit& e) { e.setText("h\xC3\xA9llo"), e.select(0, 2); }, "h\xC3\xA9llo", "h\xC3\xA9",
       2},
  };
  for (const Case& c : cases) {
    TextEdit e;
    e.setText("hello");
    c.steps(e);
    EXPECT_EQ(c.text, e.text()) << c.name;
    EXPECT_EQ(c.selected, e.selectedText()) << c.name;
    EXPECT_EQ(c.caret, e.caret()) << c.name;
  }
}

TEST(TextEditSelection, AMultiLineTextKeepsItsLineBreaks) {
  TextEdit e;
  e.setMultiLine(true);
  e.setText("one\r\ntwo\rthree\tx");
  // With several lines allowed, \r\n becomes a single \n and so does a lone \r, while the tab
  // still turns into a blank.
  EXPECT_EQ("one\ntwo\nthree x", e.text());
  EXPECT_TRUE(e.insert("\nfour"));
  // The insert lands at the end because setText has put the caret there.
  EXPECT_EQ("one\ntwo\nthree x\nfour", e.text());
  // A model without setMultiLine is single-line, so the same kind of break becomes a blank.
  TextEdit line;
  line.setText("a\nb");
  EXPECT_EQ("a b", line.text());
}

} // namespace textedittest
