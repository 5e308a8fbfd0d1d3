/*
 * Checks TextBox, which pads text lines to a common width, can frame them with a border, and
 * prints several boxes side by side under titles.
 */
#include "hebase/utils/TextBox.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

using namespace vantelis;

TEST(TextBox, LinesArePaddedToTheLongest)
{
  // The width is the longest line, and shorter lines are padded with spaces on the right.
  TextBox box("a\nbcd");
  EXPECT_EQ(box.getWidth(), 3);
  EXPECT_EQ(box.getHeight(), 2);
  EXPECT_EQ(box.getLines(), (std::vector<std::string>{"a  ", "bcd"}));

  struct Case
  {
    std::string text;
    int height;
  };
  // A trailing newline ends the last line without adding another, while blank lines do count:
  // "x\n\ny" gives 3 and "\n\n" gives 2.
  for (auto c : std::vector<Case>{{"x\n", 1}, {"x\n\ny", 3}, {"", 0}, {"\n\n", 2}})
    EXPECT_EQ(TextBox(c.text).getHeight(), c.height) << c.text;

  TextBox empty("");
  EXPECT_EQ(empty.getWidth(), 0);
  std::ostringstream out;
  // An empty box prints only its title and a newline.
  empty.debugPrint("T", VERBOSITY_LOW, out);
  EXPECT_EQ(out.str(), "T\n");
  EXPECT_EQ(box.toString(), "a  \nbcd\n");
  EXPECT_EQ(box.toString(VERBOSITY_NONE), "");
}

TEST(TextBox, BorderFramesTheBox)
{
  TextBox box(std::vector<std::string>{"ab", "cde"});
  // The border adds one column or row on each side, so 3 by 2 becomes 5 by 4.
  box.addBorder();
  EXPECT_EQ(box.getWidth(), 5);
  EXPECT_EQ(box.getHeight(), 4);
  EXPECT_EQ(box.getLines(),
            (std::vector<std::string>{"+---+", "|ab |", "|cde|", "+---+"}));
  TextBox none(std::vector<std::string>{});
  none.addBorder();
  EXPECT_EQ(none.getLines(), (std::vector<std::string>{"++", "++"}));
  EXPECT_EQ(none.getWidth(), 2);
}

TEST(TextBox, RowPrintsBoxesSideBySide)
{
  TextBox left(std::vector<std::string>{"aa", "bb"});
  TextBox right(std::vector<std::string>{"ccc", "ddd"});
  std::ostringstream out;
  // Each title is padded to its box's width and followed by the 2-space gap; the last column gets
  // no gap, and a title wider than its box, "Right!", is not cut.
  TextBox::printRow(out, {"L", "Right!"}, {left, right}, 2);
  EXPECT_EQ(out.str(), "L   Right!\naa  ccc\nbb  ddd\n");

  TextBox tall(std::vector<std::string>{"1", "2", "3"});
  TextBox shortBox(std::vector<std::string>{"x"});
  std::ostringstream ragged;
  TextBox::printRow(ragged, {"", ""}, {tall, shortBox}, 2);
  // The shorter box prints nothing on its missing rows, so "2  " ends right after the gap.
  EXPECT_EQ(ragged.str(), "    \n1  x\n2  \n3  \n");

  std::ostringstream nothing;
  TextBox::printRow(nothing, {}, {}, 3);
  EXPECT_EQ(nothing.str(), "\n");

  std::ostringstream tight;
  TextBox::printRow(tight, {"a", "b"}, {left, right}, 0);
  // With no gap, "a" is padded to width 2 and "b" to width 3.
  EXPECT_EQ(tight.str(), "a b  \naaccc\nbbddd\n");
}

TEST(TextBox, RowRefusesMismatchedTitles)
{
  TextBox box("x");
  std::ostringstream out;
  try {
    TextBox::printRow(out, {"a", "b", "c"}, {box, box}, 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::regex_match(
        e.what(),
        std::regex(R"(^hebase/utils/TextBox:[0-9]+: printRow: Assertion failed: titles\.size\(\) == boxes\.size\(\) boxes and titles do not match$)")))
        << e.what();
  }
  // The size check comes before any output is written.
  EXPECT_EQ(out.str(), "");
}
