/*
 * Reads and writes plain-text CSV. parseCsvLine splits one line into cells, and its numeric
 * overloads pass each cell through a converter in parseNumbers. A conversion error there is
 * wrapped with the cell and the calling signature. Matrices are written row by row through a
 * separate stream with the classic locale. They are read back up to the first empty line or the
 * end, and every row must have as many values as the first.
 */
#include "hebase/utils/TextIoUtils.h"

#include "hebase/FileUtils.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "math/DoubleTensor.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace vantelis {

namespace {

// Clears values first, so a false result leaves them empty. A failing cell throws, leaving the
// values converted before it.
template <typename T, typename Convert>
bool parseNumbers(std::vector<T>& values, std::istream& in, char delimiter,
                  const std::string& signature, const std::string& typeName,
                  Convert convert)
{
  values.clear();
  std::vector<std::string> cells;
  if (!TextIoUtils::parseCsvLine(cells, in, delimiter))
    return false;
  for (const auto& cell : cells) {
    const std::string context = signature + " failed: Can't parse \"" + cell +
                                "\" to " + typeName + ".";
    try {
      values.push_back(convert(cell));
    } catch (const std::exception& e) {
      // The converter's exception stays attached as the nested cause, reachable with
      // std::rethrow_if_nested.
      std::throw_with_nested(std::runtime_error(context + ": " + e.what()));
    } catch (...) {
      throw std::runtime_error(context + ": unknown exception");
    }
  }
  return true;
}

} // namespace

bool TextIoUtils::parseCsvLine(std::vector<std::string>& cells,
                               std::istream& in, char delimiter)
{
  cells.clear();
  std::string line;
  // An empty line still returns true, but with no cells, because the split loop extracts nothing.
  // readMatrixFromCsvStream stops on exactly that.
  if (!std::getline(in, line, '\n'))
    return false;
  std::istringstream split(line);
  std::string cell;
  // "a,,b" gives "a", "" and "b". "a,b," gives only "a" and "b", since the final getline finds
  // nothing after the last delimiter.
  while (std::getline(split, cell, delimiter)) {
    // Quotes are not parsed as in full CSV: a delimiter between quotes still splits the cell, and
    // only one quote per end is dropped.
    if (!cell.empty() && cell.back() == '"')
      cell.pop_back();
    if (!cell.empty() && cell.front() == '"')
      cell.erase(0, 1);
    cells.push_back(cell);
  }
  return true;
}

bool TextIoUtils::parseCsvLine(std::vector<double>& values, std::istream& in,
                               char delimiter)
{
  return parseNumbers(values, in, delimiter,
                      "parseCsvLine(vector<double>, istream, delimiter)",
                      "a double",
                      [](const std::string& s) { return parseDecimal(s); });
}

bool TextIoUtils::parseCsvLine(std::vector<int>& values, std::istream& in,
                               char delimiter)
{
  return parseNumbers(values, in, delimiter,
                      "parseCsvLine(vector<int>, istream, delimiter)", "an int",
                      [](const std::string& s) { return std::stoi(s); });
}

void TextIoUtils::removeWhiteSpaces(std::string& s)
{
  // The lambda takes unsigned char so that std::isspace never sees a negative value from a signed
  // char.
  s.erase(std::remove_if(s.begin(), s.end(),
                         [](unsigned char c) { return std::isspace(c) != 0; }),
          s.end());
}

int TextIoUtils::readNextNonWhiteSpace(std::istream& in)
{
  int c;
  do {
    c = in.get();
  } while (c != std::char_traits<char>::eof() && std::isspace(c));
  return c;
}

char TextIoUtils::readNextNonWhiteSpace(std::istream& in, char expected)
{
  int c = readNextNonWhiteSpace(in);
  // get yields non-negative values, so expected is cast through unsigned char. Otherwise an
  // expected byte above 127 could never match where char is signed.
  if (c != static_cast<unsigned char>(expected))
    throw std::invalid_argument(
        "Read failed. '" + std::string(1, expected) +
        "' charecter was expected. Got: '" +
        (c == std::char_traits<char>::eof() ? std::string()
                                            : std::string(1, static_cast<char>(c))) +
        "'.");
  return static_cast<char>(c);
}

void TextIoUtils::writeMatrixToCsv(const DoubleTensor& dt, std::ostream& out)
{
  always_assert(dt.order() == 2);
  // The caller's format, but not its locale: a decimal comma would split
  // every number into two cells.
  TextStream text;
  // copyfmt also copies the caller's locale, so the imbue must come after it.
  text.copyfmt(out);
  text.imbue(std::locale::classic());
  const int rows = dt.getDimSize(0);
  const int cols = dt.getDimSize(1);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      text << dt.at(i, j) << (j < cols - 1 ? "," : "\n");
  out << text.str() << std::flush;
}

void TextIoUtils::writeMatrixToCsv(const DoubleTensor& dt,
                                   const std::string& path)
{
  FileUtils::writeFileAtomically(
      path, [&](std::ostream& out) { writeMatrixToCsv(dt, out); });
}

std::shared_ptr<std::istringstream>
TextIoUtils::getCsvMatrixStream(const DoubleTensor& dt)
{
  TextStream out;
  writeMatrixToCsv(dt, out);
  return std::make_shared<std::istringstream>(out.str());
}

DoubleTensor TextIoUtils::readMatrixFromCsvStream(std::istream& in,
                                                  bool skipHeader)
{
  if (skipHeader) {
    std::string header;
    // The first line is dropped unread, whatever it holds.
    std::getline(in, header);
  }
  std::vector<std::vector<double>> rows;
  int numCols = -1;
  std::vector<double> values;
  while (parseCsvLine(values, in, ',') && !values.empty()) {
    // numCols stays -1 until the first row fixes the width that every later row must match.
    if (numCols != -1 && static_cast<int>(values.size()) != numCols)
      throw std::runtime_error(
          "Illegal CSV file: all rows must have the same number of columns");
    rows.push_back(values);
    numCols = static_cast<int>(values.size());
  }
  if (rows.empty())
    throw std::runtime_error("Illegal CSV file: could not read any row, file "
                             "must start with a valid row of values");
  // It holds because the loop only keeps rows that have at least one value.
  always_assert(numCols > 0);
  DoubleTensor matrix({static_cast<int>(rows.size()), numCols});
  matrix.init(rows);
  return matrix;
}

DoubleTensor TextIoUtils::readMatrixFromCsvFile(const std::string& path,
                                                bool skipHeader)
{
  std::ifstream in =
      FileUtils::openIfstream(path, std::ios_base::in, std::ios_base::badbit);
  return readMatrixFromCsvStream(in, skipHeader);
}

} // namespace vantelis
