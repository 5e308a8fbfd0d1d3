#ifndef VANTELIS_HEBASE_UTILS_PRINTUTILS_H
#define VANTELIS_HEBASE_UTILS_PRINTUTILS_H

#include "hebase/Device.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/PrintOptions.h"
#include "hebase/utils/Printable.h"

#include <algorithm>
#include <complex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vantelis {

/// Formatting routines shared by every debugPrint.
class PrintUtils
{
public:
  PrintUtils() = delete;

  /// Prefix, then (when the title is not empty) a blank if there was a
  /// prefix, the title and ":". No newline.
  static void printTitle(std::ostream& out, const std::string& prefix,
                         const std::string& title);

  /// A line of 53 "=" and a newline, flushed.
  static void printSeparator(std::ostream& out);

  /// The title framed by separator lines.
  static void printLargeTitle(std::ostream& out, const std::string& prefix,
                              const std::string& title);

  static const char* boolToString(bool value);

  static Verbosity lowerVerbosity(Verbosity verbosity);

  /// A double under the print options' notation and precision, inserted as
  /// one string so a field width on out applies to the whole number.
  /// The print options' precision, bounded by the most digits a double can
  /// have: a larger precision only adds zeros, and one near INT32_MAX would
  /// make every printed number gigabytes long.
  static std::streamsize usefulPrecision();

  static void printDouble(std::ostream& out, double value);

  /// "(re,im)" under the print options, or the real part alone when complex
  /// printing is off.
  static void printComplex(std::ostream& out, const std::complex<double>& value);

  /// Elided print of the values separated by blanks, without brackets.
  static void printComplexArray(std::ostream& out,
                                const std::vector<std::complex<double>>& values);

  /// "Factored (by f): " and the elided print of the values times f.
  static void printFactoredComplexArray(
      std::ostream& out, const std::vector<std::complex<double>>& values,
      double factor);

  /// Count, mean, mean of squares and largest and smallest magnitude, on one
  /// line in the stream's own number format.
  static void printDoubleArrayProfile(std::ostream& out,
                                      const std::string& title,
                                      const std::vector<double>& values);

  static std::string deviceToString(const Device& device);

  /// Elided print: the first numPrintedElements and the last
  /// numPrintedLastElements elements, with " ... " where elements are left
  /// out. Bracketed and comma-separated without indices.
  template <typename T>
  static void printArray(std::ostream& out, const std::vector<T>& values,
                         bool withIndices);

  /// Every element in iteration order. An empty separator stands for " "
  /// with indices and "," without.
  template <typename Container>
  static void printContainerAll(std::ostream& out, const Container& container,
                                bool withIndices, std::string separator);

  template <typename T>
  static std::string toString(const std::vector<T>& values, bool withIndices,
                              bool all);

  template <typename Container>
  static std::string containerToString(const Container& container,
                                       bool withIndices);

private:
  /// The elided walk shared by every array print: the head entries joined by
  /// headSeparator, " ... " where elements are left out, then the tail
  /// entries each after one blank. writeEntry(i) writes entry i.
  template <typename WriteEntry>
  static void printElided(std::ostream& out, int size,
                          const char* headSeparator, WriteEntry writeEntry);
};

template <typename WriteEntry>
void PrintUtils::printElided(std::ostream& out, int size,
                             const char* headSeparator, WriteEntry writeEntry)
{
  // Negative counts in the options mean "none"; taken literally they would
  // start the tail before the first element.
  const int numFirst = std::max(0, getPrintOptions().numPrintedElements);
  const int numLast = std::max(0, getPrintOptions().numPrintedLastElements);
  const int head = std::min(size, numFirst);
  for (int i = 0; i < head; ++i) {
    if (i > 0)
      out << headSeparator;
    writeEntry(i);
  }
  int tailStart = numFirst;
  if (size - numLast >= numFirst) {
    tailStart = size - numLast;
    if (tailStart > numFirst)
      out << " ... ";
  }
  for (int i = tailStart; i < size; ++i) {
    if (i > 0)
      out << " ";
    writeEntry(i);
  }
}

template <typename T>
void PrintUtils::printArray(std::ostream& out, const std::vector<T>& values,
                            bool withIndices)
{
  if (!withIndices)
    out << "[";
  printElided(out, static_cast<int>(values.size()), withIndices ? " " : ",",
              [&](int i) {
                if (withIndices)
                  out << " [" << i << "]=";
                out << values[i];
              });
  if (!withIndices)
    out << "]";
}

template <typename Container>
void PrintUtils::printContainerAll(std::ostream& out,
                                   const Container& container,
                                   bool withIndices, std::string separator)
{
  if (separator.empty())
    separator = withIndices ? " " : ",";
  if (!withIndices)
    out << "[";
  int position = 0;
  for (const auto& element : container) {
    if (position > 0)
      out << separator;
    if (withIndices)
      out << " [" << position << "]=";
    out << element;
    ++position;
  }
  if (!withIndices)
    out << "]";
}

template <typename T>
std::string PrintUtils::toString(const std::vector<T>& values,
                                 bool withIndices, bool all)
{
  TextStream out;
  if (all)
    printContainerAll(out, values, withIndices, "");
  else
    printArray(out, values, withIndices);
  return out.str();
}

template <typename Container>
std::string PrintUtils::containerToString(const Container& container,
                                          bool withIndices)
{
  TextStream out;
  printContainerAll(out, container, withIndices, "");
  return out.str();
}

} // namespace vantelis

#endif
