#ifndef VANTELIS_HEBASE_UTILS_PRINTOPTIONS_H
#define VANTELIS_HEBASE_UTILS_PRINTOPTIONS_H

#include <cstdint>

namespace vantelis {

/// The process-wide settings that shape how numbers appear in debug prints.
/// Read at the time of every print; there is no lock, so a print racing with
/// a change sees either value of each field.
struct PrintOptions
{
  /// Leading elements an elided array print shows.
  std::int32_t numPrintedElements = 4;
  /// Trailing elements an elided array print adds at the end.
  std::int32_t numPrintedLastElements = 1;
  /// When false, complex numbers print as their real part only.
  bool printComplexNumbers = true;
  /// When false doubles print in fixed notation, else in general notation.
  bool useScientificNotation = true;
  /// Stream precision of doubles and complex numbers.
  std::int32_t precision = 3;
  /// Field width of one number in tables of numbers.
  std::int32_t tableCellWidth = 5;
  /// When other than 1, ciphertext prints also show the values times it.
  double factor = 1.0;
  /// When true, ciphertext prints also show the raw ciphertext.
  bool printEncryptedContent = false;
  /// When true, tile-tensor prints add a demonstration of the tiles.
  bool ttDemoTiles = false;
  /// When true, printComplexArray writes each element's index and a colon.
  bool printIndices = false;
};

/// The one instance of the process.
PrintOptions& getPrintOptions();

} // namespace vantelis

#endif
