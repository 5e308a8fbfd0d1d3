/*
 * Writes and reads the header that starts every saved object: a magic number and packed version as
 * 32-bit fields, the class name as a string, and the context id as a signed 32-bit field, in that
 * order. Loading checks the magic number and the version before it reads the class name. Checking
 * the class name and context id is left to callers, who compare the getters with what they expect
 * and call the matching report method. Each report method prints details to the error stream and
 * then throws std::runtime_error.
 */
#include "hebase/utils/SaveableHeader.h"

#include "hebase/utils/BinIoUtils.h"

#include <iostream>
#include <stdexcept>

namespace vantelis {

// A header built for saving always carries the current packed version, and magicNumber keeps its
// default MAGIC_NUMBER.
SaveableHeader::SaveableHeader(const std::string& className,
                               std::int32_t contextId)
    : version(currentVersion.getPacked()), className(className),
      contextId(contextId)
{
}

// classNameReadLimit is set here, before load runs, because load uses it to bound the length of
// the class name it reads.
SaveableHeader::SaveableHeader(std::istream& in)
    : version(0), classNameReadLimit(CLASS_NAME_READ_LIMIT)
{
  load(in);
}

void SaveableHeader::save(std::ostream& out) const
{
  BinIoUtils::writeUint32(out, magicNumber);
  BinIoUtils::writeUint32(out, version);
  BinIoUtils::writeString(out, className);
  BinIoUtils::writeInt32(out, contextId);
}

void SaveableHeader::load(std::istream& in)
{
  const std::string field = "the saved-object header";
  BinIoUtils::readField(field, [&] {
    magicNumber = BinIoUtils::readUint32(in);
    version = BinIoUtils::readUint32(in);
  });
  // Checked between the two reads, so a stream that is not this library's, or was saved by another
  // version, is refused before its class-name field is read.
  verifyMagicNumberAndVersion();
  BinIoUtils::readField(field, [&] {
    className = BinIoUtils::readString(in, classNameReadLimit);
    contextId = BinIoUtils::readInt32(in);
  });
}

void SaveableHeader::verifyMagicNumberAndVersion() const
{
  if (magicNumber != MAGIC_NUMBER)
    reportMagicNumberError();
  if (!isVersionSupported())
    reportVersionError();
}

bool SaveableHeader::isVersionSupported() const
{
  // Exact equality means a header from an older or a newer version is refused alike.
  return getVantelisVersion() == currentVersion;
}

VantelisVersion SaveableHeader::getVantelisVersion() const
{
  return VantelisVersion(version);
}

void SaveableHeader::reportMagicNumberError() const
{
  const std::string message = "Input file is corrupt, or not an Vantelis file.";
  std::cerr << message << std::endl;
  // std::dec restores decimal output on cerr after the hex value, so later messages print
  // normally.
  std::cerr << "First 4 bytes are " << std::hex << magicNumber << std::dec
            << "." << std::endl;
  std::cerr << "Vantelis files start with " << std::hex << MAGIC_NUMBER
            << std::dec << "." << std::endl;
  throw std::runtime_error(message);
}

void SaveableHeader::reportVersionError() const
{
  const std::string message =
      "Failed loading object from file: unsupported version.";
  std::cerr << message << std::endl;
  std::cerr << "Input file version: " << getVantelisVersion() << "."
            << std::endl;
  std::cerr << "Current version: " << currentVersion << "." << std::endl;
  throw std::runtime_error(message);
}

void SaveableHeader::reportClassNameError(
    const std::string& expectedClassName) const
{
  std::cerr << "Loading failed due to a mismatching class name field. "
               "Expecting: "
            << expectedClassName << ". Received: " << className << ".";
  throw std::runtime_error(
      "loading failed due to a mismatching class name field");
}

void SaveableHeader::reportContextIdError(int contextIdInMemory) const
{
  std::cerr << "Loading failed due to mismatching contexts." << std::endl;
  std::cerr << "The input file belongs to context with id " << contextId
            << "," << std::endl;
  std::cerr << "while the context in memory has id " << contextIdInMemory
            << "." << std::endl;
  throw std::runtime_error("loading failed due to mismatching contexts.");
}

} // namespace vantelis
