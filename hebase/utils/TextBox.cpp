/*
 * Builds a box from text or lines, pads every line to the longest so the box is rectangular, and
 * keeps width and height in step with the lines. addBorder and printRow rely on that: printRow
 * pads each title to its box's width, so the columns of the titles line up with the columns of the
 * boxes.
 */
#include "hebase/utils/TextBox.h"

#include "hebase/utils/Assert.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace vantelis {

TextBox::TextBox(const std::string& text)
{
  std::istringstream in(text);
  std::vector<std::string> split;
  std::string line;
  while (std::getline(in, line))
    split.push_back(line);
  init(split);
}

TextBox::TextBox(const std::vector<std::string>& lines)
{
  init(lines);
}

TextBox::~TextBox() = default;

void TextBox::init(const std::vector<std::string>& newLines)
{
  lines = newLines;
  // Lines and height are assigned before the loop, so a box from no lines ends with height 0 and
  // width 0.
  height = static_cast<std::int32_t>(lines.size());
  std::size_t longest = 0;
  for (const auto& line : lines)
    longest = std::max(longest, line.size());
  width = static_cast<std::int32_t>(longest);
  // Only pads, never cuts, since longest is at least every size: for "ab" and "abcd" the width is
  // 4 and "ab" becomes "ab  ".
  for (auto& line : lines)
    line.resize(longest, ' ');
}

void TextBox::addBorder()
{
  for (auto& line : lines)
    line = "|" + line + "|";
  // Built from the width before the two side characters are counted: width 4 gives "+----+", six
  // characters, and width then becomes 6.
  const std::string border = "+" + std::string(width, '-') + "+";
  lines.insert(lines.begin(), border);
  lines.push_back(border);
  width += 2;
  height += 2;
}

void TextBox::debugPrint(const std::string& title, Verbosity verbosity,
                         std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << std::endl;
  for (const auto& line : lines)
    out << line << std::endl;
}

void TextBox::printRow(std::ostream& out, const std::vector<std::string>& titles,
                       const std::vector<TextBox>& boxes, int spacing)
{
  always_assert_msg(titles.size() == boxes.size(),
                    "boxes and titles do not match");
  // Makes setw pad titles on the right; the flag stays set on the caller's stream.
  out << std::left;
  auto writeSpacing = [&]() {
    if (spacing > 0)
      out << std::setw(spacing) << " ";
  };
  for (std::size_t j = 0; j < titles.size(); ++j) {
    if (j > 0)
      writeSpacing();
    // A title longer than its box is not cut, so it pushes the columns after it to the right.
    out << std::setw(boxes[j].width) << titles[j];
  }
  out << std::endl;

  int maxHeight = 0;
  for (const auto& box : boxes)
    maxHeight = std::max(maxHeight, static_cast<int>(box.height));
  for (int r = 0; r < maxHeight; ++r) {
    for (std::size_t j = 0; j < boxes.size(); ++j) {
      if (j > 0)
        writeSpacing();
      if (r < boxes[j].height)
        out << boxes[j].lines[r];
    }
    out << std::endl;
  }
}

} // namespace vantelis
