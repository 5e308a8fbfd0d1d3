#ifndef VANTELIS_HEBASE_UTILS_TEXTBOX_H
#define VANTELIS_HEBASE_UTILS_TEXTBOX_H

#include "hebase/utils/Printable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantelis {

/// A rectangular block of text: lines padded with blanks to one width,
/// optionally framed, printable alone or side by side with other boxes.
class TextBox : public Printable
{
public:
  /// Splits the text at newlines (a final newline adds no empty line).
  explicit TextBox(const std::string& text);
  explicit TextBox(const std::vector<std::string>& lines);
  ~TextBox() override;

  void init(const std::vector<std::string>& lines);

  /// Frames the box with "|" sides and "+---+" top and bottom lines.
  void addBorder();

  /// The title on a line of its own, then every line.
  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  /// The boxes side by side under their titles, spacing blanks apart.
  static void printRow(std::ostream& out, const std::vector<std::string>& titles,
                       const std::vector<TextBox>& boxes, int spacing);

  const std::vector<std::string>& getLines() const { return lines; }
  std::int32_t getWidth() const { return width; }
  std::int32_t getHeight() const { return height; }

private:
  std::vector<std::string> lines;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

} // namespace vantelis

#endif
