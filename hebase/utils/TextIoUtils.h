#ifndef VANTELIS_HEBASE_UTILS_TEXTIOUTILS_H
#define VANTELIS_HEBASE_UTILS_TEXTIOUTILS_H

#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vantelis {

class DoubleTensor;

/// Plain-text input: delimited lines and single expected characters.
class TextIoUtils
{
public:
  TextIoUtils() = delete;

  /// One matrix row per line, values separated by "," in the stream's
  /// current number format.
  static void writeMatrixToCsv(const DoubleTensor& dt, std::ostream& out);
  static void writeMatrixToCsv(const DoubleTensor& dt, const std::string& path);
  /// The CSV text of dt, ready to be read.
  static std::shared_ptr<std::istringstream>
  getCsvMatrixStream(const DoubleTensor& dt);
  /// Reads rows up to the first empty line (or the end); every row must have
  /// the same number of values.
  static DoubleTensor readMatrixFromCsvStream(std::istream& in, bool skipHeader);
  static DoubleTensor readMatrixFromCsvFile(const std::string& path,
                                            bool skipHeader);

  /// Reads one line and splits it at every delimiter (consecutive delimiters
  /// give empty cells, a trailing one no empty last cell), dropping one
  /// double quote at each end of a cell. False at the end of the stream.
  static bool parseCsvLine(std::vector<std::string>& cells, std::istream& in,
                           char delimiter);
  /// The same, each cell converted as std::stod does, with a point before
  /// the decimals whatever the locale.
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
