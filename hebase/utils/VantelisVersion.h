#ifndef VANTELIS_HEBASE_UTILS_VANTELISVERSION_H
#define VANTELIS_HEBASE_UTILS_VANTELISVERSION_H

#include "hebase/utils/Printable.h"

#include <cstdint>
#include <string>

namespace vantelis {

/// A library version of four one-byte components, packed in saved objects
/// into one word, major in the most significant byte.
class VantelisVersion : public Printable
{
public:
  /// Each component keeps the low 8 bits of its argument.
  constexpr VantelisVersion(int major, int minor, int patch, int build)
      : majorPart(static_cast<std::uint8_t>(major)),
        minorPart(static_cast<std::uint8_t>(minor)),
        patchPart(static_cast<std::uint8_t>(patch)),
        buildPart(static_cast<std::uint8_t>(build))
  {
  }

  /// The inverse of getPacked.
  explicit constexpr VantelisVersion(std::uint32_t packed)
      : majorPart(static_cast<std::uint8_t>(packed >> 24)),
        minorPart(static_cast<std::uint8_t>((packed >> 16) & 0xFF)),
        patchPart(static_cast<std::uint8_t>((packed >> 8) & 0xFF)),
        buildPart(static_cast<std::uint8_t>(packed & 0xFF))
  {
  }

  VantelisVersion(const VantelisVersion&) = default;
  VantelisVersion& operator=(const VantelisVersion&) = default;
  ~VantelisVersion() override;

  std::uint8_t getMajor() const { return majorPart; }
  std::uint8_t getMinor() const { return minorPart; }
  std::uint8_t getPatch() const { return patchPart; }
  std::uint8_t getBuild() const { return buildPart; }

  /// major × 2^24 + minor × 2^16 + patch × 2^8 + build.
  std::uint32_t getPacked() const;

  /// "major.minor.patch.build" in decimal, such as "1.5.5.4".
  std::string getVersionStr() const;

  /// "vantelis " and the version text, without a line end.
  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  bool operator==(const VantelisVersion& other) const;
  bool operator!=(const VantelisVersion& other) const;
  bool operator<(const VantelisVersion& other) const;
  bool operator<=(const VantelisVersion& other) const;
  bool operator>(const VantelisVersion& other) const;
  bool operator>=(const VantelisVersion& other) const;

private:
  std::uint8_t majorPart;
  std::uint8_t minorPart;
  std::uint8_t patchPart;
  std::uint8_t buildPart;
};

/// The version written into every saved-object header; only data of exactly
/// this version loads.
extern const VantelisVersion currentVersion;

} // namespace vantelis

#endif
