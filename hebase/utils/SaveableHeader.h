#ifndef VANTELIS_HEBASE_UTILS_SAVEABLEHEADER_H
#define VANTELIS_HEBASE_UTILS_SAVEABLEHEADER_H

#include "hebase/utils/VantelisVersion.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace vantelis {

/// The start of every saved object: magic number, packed version, class
/// name and context id. Only data with the library's magic number and
/// exactly the current version is read.
class SaveableHeader
{
public:
  /// "VNTL" read from the most significant byte down.
  static constexpr std::uint32_t MAGIC_NUMBER = 0x564E544C;

  /// Bounds the stored class-name length (which counts the NUL).
  static constexpr std::int32_t CLASS_NAME_READ_LIMIT = 100;

  /// A header for saving an object of the class under the context.
  SaveableHeader(const std::string& className, std::int32_t contextId);

  /// Reads a header, checking magic number and version.
  explicit SaveableHeader(std::istream& in);

  void save(std::ostream& out) const;

  /// Reads the header; a foreign magic number or any other version is
  /// reported (on the error stream) and thrown as std::runtime_error before
  /// the class name is read.
  void load(std::istream& in);

  void verifyMagicNumberAndVersion() const;
  bool isVersionSupported() const;
  VantelisVersion getVantelisVersion() const;

  std::uint32_t getMagicNumber() const { return magicNumber; }
  std::uint32_t getVersion() const { return version; }
  const std::string& getClassName() const { return className; }
  std::int32_t getContextId() const { return contextId; }

  [[noreturn]] void reportMagicNumberError() const;
  [[noreturn]] void reportVersionError() const;
  [[noreturn]] void reportClassNameError(const std::string& expectedClassName) const;
  [[noreturn]] void reportContextIdError(int contextIdInMemory) const;

private:
  std::uint32_t magicNumber = MAGIC_NUMBER;
  std::uint32_t version;
  std::string className;
  std::int32_t contextId = -1;
  std::int32_t classNameReadLimit = CLASS_NAME_READ_LIMIT;
};

} // namespace vantelis

#endif
