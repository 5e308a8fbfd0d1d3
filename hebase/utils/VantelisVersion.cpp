/*
 * Implements the four-byte version: packing into one word, dotted text, printing and comparison.
 * Equality compares packed words, and ordering compares the components major first. The remaining
 * operators are derived from those two, which agree because packing maps each set of four bytes to
 * its own word.
 */
#include "hebase/utils/VantelisVersion.h"

#include "hebase/utils/PrintUtils.h"

#include <tuple>

namespace vantelis {

// Constant-initialised, so headers made by other units' static initialisers
// already see it.
const VantelisVersion currentVersion(1, 5, 5, 4);

VantelisVersion::~VantelisVersion() = default;

std::uint32_t VantelisVersion::getPacked() const
{
  return (static_cast<std::uint32_t>(majorPart) << 24) |
         (static_cast<std::uint32_t>(minorPart) << 16) |
         (static_cast<std::uint32_t>(patchPart) << 8) |
         static_cast<std::uint32_t>(buildPart);
}

std::string VantelisVersion::getVersionStr() const
{
  // uint8_t promotes to int for std::to_string, so components print as numbers, not characters.
  return std::to_string(majorPart) + "." + std::to_string(minorPart) + "." +
         std::to_string(patchPart) + "." + std::to_string(buildPart);
}

void VantelisVersion::debugPrint(const std::string& title, Verbosity verbosity,
                                 std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty()) {
    PrintUtils::printTitle(out, "", title);
    out << std::endl;
  }
  // No line end follows, so the caller decides what comes next on the stream.
  out << "vantelis " << getVersionStr();
}

bool VantelisVersion::operator==(const VantelisVersion& other) const
{
  return getPacked() == other.getPacked();
}

bool VantelisVersion::operator!=(const VantelisVersion& other) const
{
  return !(*this == other);
}

bool VantelisVersion::operator<(const VantelisVersion& other) const
{
  return std::tie(majorPart, minorPart, patchPart, buildPart) <
         std::tie(other.majorPart, other.minorPart, other.patchPart,
                  other.buildPart);
}

bool VantelisVersion::operator<=(const VantelisVersion& other) const
{
  return *this == other || *this < other;
}

bool VantelisVersion::operator>(const VantelisVersion& other) const
{
  return !(*this <= other);
}

bool VantelisVersion::operator>=(const VantelisVersion& other) const
{
  return *this == other || *this > other;
}

} // namespace vantelis
