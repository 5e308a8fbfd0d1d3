/*
 * Formats numbers and titles for debug prints under the single process-wide PrintOptions instance
 * held here. Each number print builds its text in a separate TextStream set to the options'
 * notation and a bounded precision, then inserts the finished string into the caller's stream, so
 * the caller's precision and notation flags stay as they were. Array prints go through the
 * header's elided walk, and the profile print gathers its statistics in a single pass.
 */
#include "hebase/utils/PrintUtils.h"

#include "hebase/utils/DecimalText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>

namespace vantelis {

namespace {

// The instance getPrintOptions returns; every print reads it anew, so a change applies from the
// next print on.
PrintOptions theOptions;

// Fixed notation is set only when scientific notation is off; otherwise the stream keeps its
// default general notation.
void setNumberFormat(std::ostream& text)
{
  if (!getPrintOptions().useScientificNotation)
    text << std::fixed;
  text.precision(PrintUtils::usefulPrecision());
}

} // namespace

std::streamsize PrintUtils::usefulPrecision()
{
  // A double has at most 1074 fractional digits.
  constexpr std::int32_t maxUsefulPrecision = 1074;
  // Example: a precision of 3 stays 3, while 5000 becomes 1074.
  return std::min(getPrintOptions().precision, maxUsefulPrecision);
}

PrintOptions& getPrintOptions()
{
  return theOptions;
}

void PrintUtils::printTitle(std::ostream& out, const std::string& prefix,
                            const std::string& title)
{
  // Example: prefix "Tile" and title "x" give "Tile x:", an empty prefix gives "x:", and an empty
  // title gives only the prefix.
  if (!prefix.empty())
    out << prefix;
  if (title.empty())
    return;
  if (!prefix.empty())
    out << " ";
  out << title << ":";
}

void PrintUtils::printSeparator(std::ostream& out)
{
  out << std::string(53, '=') << std::endl;
}

void PrintUtils::printLargeTitle(std::ostream& out, const std::string& prefix,
                                 const std::string& title)
{
  // The title line gets its own newline because printTitle writes none.
  printSeparator(out);
  printTitle(out, prefix, title);
  out << std::endl;
  printSeparator(out);
}

const char* PrintUtils::boolToString(bool value)
{
  return value ? "true" : "false";
}

Verbosity PrintUtils::lowerVerbosity(Verbosity verbosity)
{
  // A silent level stays silent, so nested prints of a silent object stay silent; any other level
  // drops by one, e.g. VERBOSITY_DETAILED (3) becomes VERBOSITY_REGULAR (2).
  if (verbosity == VERBOSITY_NONE)
    return VERBOSITY_NONE;
  return static_cast<Verbosity>(static_cast<int>(verbosity) - 1);
}

void PrintUtils::printDouble(std::ostream& out, double value)
{
  // Formatting in a separate stream leaves out's own flags untouched.
  TextStream text;
  setNumberFormat(text);
  text << value;
  out << text.str();
}

void PrintUtils::printComplex(std::ostream& out,
                              const std::complex<double>& value)
{
  if (!getPrintOptions().printComplexNumbers) {
    printDouble(out, value.real());
    return;
  }
  TextStream text;
  setNumberFormat(text);
  text << value;
  out << text.str();
}

void PrintUtils::printComplexArray(
    std::ostream& out, const std::vector<std::complex<double>>& values)
{
  // The separator is a blank, and indices are added only when the options ask for them, read anew
  // for each element.
  printElided(out, static_cast<int>(values.size()), " ", [&](int i) {
    if (getPrintOptions().printIndices)
      out << i << ":";
    printComplex(out, values[i]);
  });
}

void PrintUtils::printFactoredComplexArray(
    std::ostream& out, const std::vector<std::complex<double>>& values,
    double factor)
{
  out << "Factored (by ";
  printDouble(out, factor);
  out << "): ";
  // The caller's vector is copied, not changed; each part is scaled separately, e.g. (1,2) with
  // factor 3 becomes (3,6).
  std::vector<std::complex<double>> scaled(values);
  for (auto& v : scaled)
    v = std::complex<double>(v.real() * factor, v.imag() * factor);
  printComplexArray(out, scaled);
}

void PrintUtils::printDoubleArrayProfile(std::ostream& out,
                                         const std::string& title,
                                         const std::vector<double>& values)
{
  double sum = 0;
  double sumSquares = 0;
  double maxMag = 0;
  // The minimum starts at the first magnitude rather than 0, so it can come out above zero. An
  // empty vector gives N=0, and its mean and meanSquares are 0/0.
  double minMag = values.empty() ? 0 : std::abs(values.front());
  for (double v : values) {
    sum += v;
    sumSquares += v * v;
    maxMag = std::max(maxMag, std::abs(v));
    minMag = std::min(minMag, std::abs(v));
  }
  const double count = static_cast<double>(values.size());
  // These numbers use out's own format, not the print options.
  out << title << ": N=" << values.size() << ", mean=" << sum / count
      << ", meanSquares=" << sumSquares / count << ", maxMag=" << maxMag
      << ", minMag=" << minMag << std::endl;
}

std::string PrintUtils::deviceToString(const Device& device)
{
  return device.toString();
}

} // namespace vantelis
