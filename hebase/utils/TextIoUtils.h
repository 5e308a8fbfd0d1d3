#ifndef VANTELIS_HEBASE_UTILS_TEXTIOUTILS_H
#define VANTELIS_HEBASE_UTILS_TEXTIOUTILS_H

#include <istream>
#include <string>
#include <vector>

namespace vantelis {

/// Plain-text input: delimited lines and single expected characters.
class TextIoUtils
{
public:
  TextIoUtils() = delete;

  /// Reads one line and splits it at every delimiter (consecutive delimiters
  /// give empty cells, a trailing one no empty last cell), dropping one
  /// double quote at each end of a cell. False at the end of the stream.
  static bool parseCsvLine(std::vector<std::string>& cells, std::istream& in,
                           char delimiter);
  /// The same, each cell converted with std::stod.
  static bool parseCsvLine(std::vector<double>& values, std::istream& in,
                           char delimiter);
  /// The same, each cell converted with std::stoi.
  static bool parseCsvLine(std::vector<int>& values, std::istream& in,
                           char delimiter);

  /// Removes every white-space character, keeping the order of the rest.
  static void removeWhiteSpaces(std::string& s);

  /// The next character that is not white space, or the end-of-stream value.
  static int readNextNonWhiteSpace(std::istream& in);
  /// The same, and it must be expected.
  static char readNextNonWhiteSpace(std::istream& in, char expected);
};

} // namespace vantelis

#endif
