#include "hebase/utils/TextIoUtils.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <sstream>
#include <stdexcept>

namespace vantelis {

namespace {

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
  if (!std::getline(in, line, '\n'))
    return false;
  std::istringstream split(line);
  std::string cell;
  while (std::getline(split, cell, delimiter)) {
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
                      [](const std::string& s) { return std::stod(s); });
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
  if (c != static_cast<unsigned char>(expected))
    throw std::invalid_argument(
        "Read failed. '" + std::string(1, expected) +
        "' charecter was expected. Got: '" +
        (c == std::char_traits<char>::eof() ? std::string()
                                            : std::string(1, static_cast<char>(c))) +
        "'.");
  return static_cast<char>(c);
}

} // namespace vantelis
