/*
 * Saves and loads objects in a frame of header, optional metadata and body, and attaches them to a
 * Storage that keeps the header and metadata as named buffers. Loading by class name goes through
 * two static registries of loader functions filled at static initialisation, and a thread-local
 * counter bounds how deeply such loads nest. The storage pointer and the inputMode, populated and
 * flushed flags decide together what is allowed. Attaching needs an empty, unattached object.
 * Flushing needs an output storage that has not been flushed yet. A stream save or load needs no
 * storage at all.
 */
#include "hebase/utils/Saveable.h"

#include "hebase/FileUtils.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Storage.h"

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantelis {

Saveable::~Saveable() = default;

void Saveable::requireContext(int contextId, int givenContextId,
                              const std::string& what)
{
  // Only the ids are compared. Example: context id 2 given an object of id 3 throws, naming the
  // given object as being of context 3.
  if (givenContextId != contextId)
    throw std::invalid_argument(
        "Objects of different HE contexts cannot be combined: " + what +
        " of context id " + std::to_string(givenContextId) +
        " was given to an object of context id " + std::to_string(contextId));
}

std::streamoff Saveable::save(std::ostream& stream) const
{
  // An attached object's data belongs to its storage, so a stream save is refused before
  // validation or any write.
  if (storage)
    throw std::runtime_error("Cannot save an object that is attached to a "
                             "Storage object. Flush to storage instead.");
  validateSavable();
  std::streampos start = stream.tellp();
  saveHeader(stream);
  // Metadata is written under the same allowsStorage condition that load uses to read it, so the
  // frame is read back with the layout it was written in.
  if (allowsStorage())
    saveMetadata(stream);
  saveImpl(stream);
  return stream.tellp() - start;
}

void Saveable::refuseWhenAttachedForLoad() const
{
  if (storage)
    throw std::runtime_error(
        "Cannot load an object that is attached to a Storage object. Loading "
        "will be done automatically.");
}

std::streamoff Saveable::load(std::istream& stream)
{
  refuseWhenAttachedForLoad();
  std::streampos start = stream.tellg();
  SaveableHeader header(stream);
  verifyHeader(header);
  if (allowsStorage())
    loadMetadata(stream);
  loadImpl(stream);
  // The flag is set only after loadImpl returned, so a load that throws leaves it unchanged.
  populated = true;
  return stream.tellg() - start;
}

std::streamoff Saveable::loadInPlace(std::istream& stream,
                                     const std::string& wholeSource)
{
  refuseWhenAttachedForLoad();
  // The base version loads into a fresh object and takes it over only after success; this object
  // is then marked populated.
  const std::streamoff read = SaveableBasic::loadInPlace(stream, wholeSource);
  populated = true;
  return read;
}

void Saveable::loadAfterLoadingHeader(std::istream& stream,
                                      const SaveableHeader& header)
{
  refuseWhenAttachedForLoad();
  // Registered loaders call this after Saveable::load read the header to choose them; the header
  // is still checked against this object's class and context.
  verifyHeader(header);
  if (allowsStorage())
    loadMetadata(stream);
  loadImpl(stream);
  populated = true;
}

void Saveable::saveMetadata(std::ostream&) const
{
  // Save and load reach these only when storage is allowed, where the base versions write and read
  // nothing; a call for a class without storage fails the assertion.
  always_assert(allowsStorage());
}

void Saveable::loadMetadata(std::istream&)
{
  always_assert(allowsStorage());
}

bool Saveable::allowsStorage() const
{
  return false;
}

void Saveable::saveHeader(std::ostream& stream) const
{
  SaveableHeader(getClassNameImpl(), getContextId()).save(stream);
}

void Saveable::verifyHeader(const SaveableHeader& header) const
{
  const std::string className = getClassNameImpl();
  // Class name is checked before context id, so a frame of another class is reported as such even
  // if its context id also differs.
  if (header.getClassName() != className)
    header.reportClassNameError(className);
  // A plaintext carries no key material, so it may move between contexts.
  if (header.getContextId() != getContextId() &&
      header.getClassName() != "PTile")
    header.reportContextIdError(getContextId());
}

std::streamoff Saveable::saveToFile(const std::string& path) const
{
  validateSavable();
  std::streamoff written = 0;
  // The stream reaches save only through the callback, so the byte count is captured from inside
  // it; validation has already run before the path is touched.
  FileUtils::writeFileAtomically(
      path, [&](std::ostream& stream) { written = save(stream); });
  return written;
}

std::streamoff Saveable::loadFromFile(const std::string& path)
{
  std::ifstream stream = openBinaryIfstream(path);
  // A non-empty source name makes loadInPlace require the stream to end after the object, so a
  // file with trailing bytes is refused.
  const std::streamoff read = loadInPlace(stream, "The file " + path);
  stream.close();
  return read;
}

void Saveable::checkAttachable(const char* alreadyAttachedMessage) const
{
  // Checks run in this order, so a class without storage gets that message even when it is also
  // populated.
  if (!allowsStorage())
    throw std::runtime_error("This object type doesn't support Storage");
  if (storage)
    throw std::runtime_error(alreadyAttachedMessage);
  if (populated)
    throw std::runtime_error(
        "This object is already fully or partially populated, can only "
        "attach a storage to a completely empty object");
}

namespace {

/// The most bytes a storage's "metadata" buffer may hold: a count or two in
/// practice, so anything near this is a damaged or foreign storage.
const std::size_t maxMetadataBytes = 1 << 20;

void refuseNullStorage(const std::shared_ptr<Storage>& storage)
{
  if (!storage)
    throw std::invalid_argument("Cannot attach a null Storage object");
}

/// The whole of the named buffer, read and closed before anything uses it.
std::string readWholeBuffer(Storage& storage, const std::string& name,
                            std::size_t maxBytes)
{
  // Bytes are read one at a time, and a byte beyond maxBytes throws before it is stored. Example:
  // with maxBytes 2, the third byte throws.
  Buffer buffer = storage.openForRead(name);
  std::string bytes;
  std::istreambuf_iterator<char> it(buffer.in()), end;
  for (; it != end; ++it) {
    if (bytes.size() == maxBytes)
      throw std::runtime_error("The buffer \"" + name + "\" of the storage "
                               "holds more than " + std::to_string(maxBytes) +
                               " bytes");
    bytes.push_back(*it);
  }
  // The buffer is closed before the caller parses anything, so no storage work follows a metadata
  // load.
  buffer.close();
  return bytes;
}

} // namespace

// Both attaches do all their reading or writing first and keep the storage
// only once that succeeded: a refused attach leaves the object as it was,
// free to load or to attach another storage.
void Saveable::attachInputStorage(const std::shared_ptr<Storage>& newStorage)
{
  // Both checks come before the storage is touched at all.
  checkAttachable("This object is already attached to a storage");
  refuseNullStorage(newStorage);
  {
    Buffer headerBuffer = newStorage->openForRead("header");
    SaveableHeader header(headerBuffer.in());
    // The header buffer must hold the header and nothing after it; the header is verified before
    // any metadata is read.
    BinIoUtils::requireEnd(headerBuffer.in(), "The buffer \"header\"");
    headerBuffer.close();
    verifyHeader(header);
  }
  // Read into memory first, so that no storage failure can follow a
  // loadMetadata that has already changed the object; loadMetadata itself
  // changes nothing when it throws.
  std::istringstream metadata(
      readWholeBuffer(*newStorage, "metadata", maxMetadataBytes));
  loadMetadata(metadata);
  // From here on the object has changed, so any refusal (bytes left in the metadata or a failed
  // verifyInputStorage) undoes loadMetadata before rethrowing.
  try {
    BinIoUtils::requireEnd(metadata, "The buffer \"metadata\"");
    verifyInputStorage(*newStorage);
  } catch (...) {
    unloadMetadata();
    throw;
  }
  // The storage is kept only after every check passed, so isInputStorageAttached turns true only
  // for a fully verified storage.
  storage = newStorage;
  inputMode = true;
}

void Saveable::attachOutputStorage(const std::shared_ptr<Storage>& newStorage)
{
  checkAttachable("This object is already attached to a Storage object");
  refuseNullStorage(newStorage);
  // Only the header is written now; the metadata waits for flushToStorage.
  Buffer headerBuffer = newStorage->openForWrite("header");
  saveHeader(headerBuffer.out());
  headerBuffer.close();
  storage = newStorage;
  inputMode = false;
}

void Saveable::flushToStorage()
{
  if (!isOutputStorageAttached())
    throw std::runtime_error("This object is not attached to a Storage "
                             "object, cannot flush. Save the object instead.");
  if (flushed)
    throw std::runtime_error(
        "This object was already flushed to its storage, cannot flush again: "
        "the storage's metadata is written once");
  Buffer metadataBuffer = storage->openForWrite("metadata");
  saveMetadata(metadataBuffer.out());
  metadataBuffer.close();
  // The flag is set only after the buffer was closed, so a failed write does not count as a flush.
  flushed = true;
}

bool Saveable::isInputStorageAttached() const
{
  // inputMode has meaning only while a storage is held, so both queries are false with none.
  return storage != nullptr && inputMode;
}

bool Saveable::isOutputStorageAttached() const
{
  return storage != nullptr && !inputMode;
}

std::shared_ptr<Storage> Saveable::getInputStorage() const
{
  always_assert(isInputStorageAttached());
  return storage;
}

std::shared_ptr<Storage> Saveable::getOutputStorage()
{
  always_assert(isOutputStorageAttached());
  return storage;
}

void Saveable::markPopulated()
{
  populated = true;
}

std::map<std::string, SaveableLoader>& Saveable::getRegisteredSaveableMap()
{
  // A function-local static is built on first use, so a registration running during another unit's
  // static initialisation finds the map already constructed.
  static std::map<std::string, SaveableLoader> loaders;
  return loaders;
}

std::map<std::string, SaveableNoContextLoader>&
Saveable::getRegisteredSaveableNoContextMap()
{
  static std::map<std::string, SaveableNoContextLoader> loaders;
  return loaders;
}

bool Saveable::internalRegisterSaveable(const std::string& className,
                                        const SaveableLoader& loader)
{
  auto& loaders = getRegisteredSaveableMap();
  // A second loader under the same name throws instead of replacing the first. Returning true lets
  // the registration initialise a static flag.
  if (loaders.count(className) != 0)
    throw std::runtime_error("Duplicate load function of object " + className);
  loaders.emplace(className, loader);
  return true;
}

bool Saveable::internalRegisterSaveableNoContext(
    const std::string& className, const SaveableNoContextLoader& loader)
{
  auto& loaders = getRegisteredSaveableNoContextMap();
  if (loaders.count(className) != 0)
    throw std::runtime_error("Duplicate load function of object " + className);
  loaders.emplace(className, loader);
  return true;
}

namespace {

// A saved object may hold others that are loaded by their class name (the
// nodes of a circuit); a stream that nests them, each inside the last, would
// recurse once per level. The library's own objects nest a few levels.
constexpr int MAX_NESTED_LOADS = 32;
// Each thread counts its own nesting, so loads on different threads do not share the limit.
thread_local int nestedLoads = 0;

// Counts a load for as long as the guard lives, and the destructor uncounts it even when the load
// throws. With the limit of 32, the 33rd nested load throws.
class NestedLoad
{
public:
  NestedLoad()
  {
    if (nestedLoads >= MAX_NESTED_LOADS)
      throw std::runtime_error(
          "The stream nests saved objects more than " +
          std::to_string(MAX_NESTED_LOADS) + " levels deep; at most " +
          std::to_string(MAX_NESTED_LOADS) + " levels are allowed");
    ++nestedLoads;
  }
  ~NestedLoad() { --nestedLoads; }
  NestedLoad(const NestedLoad&) = delete;
  NestedLoad& operator=(const NestedLoad&) = delete;
};

} // namespace

std::shared_ptr<Saveable> Saveable::load(const HeContext& he,
                                         std::istream& stream)
{
  // The guard stays alive through the loader call, which may itself call load for nested objects.
  const NestedLoad nesting;
  SaveableHeader header(stream);
  const auto& loaders = getRegisteredSaveableMap();
  auto it = loaders.find(header.getClassName());
  if (it == loaders.end())
    throw std::runtime_error("File contains unrecognized Saveable object " +
                             header.getClassName());
  // The loader reads the rest of the frame, metadata and body, from the stream after the header.
  return it->second(he, header, stream);
}

std::shared_ptr<Saveable> Saveable::loadWithoutContext(std::istream& stream)
{
  const NestedLoad nesting;
  SaveableHeader header(stream);
  const auto& loaders = getRegisteredSaveableNoContextMap();
  auto it = loaders.find(header.getClassName());
  if (it == loaders.end())
    throw std::runtime_error(
        "File contains unrecognized Saveable object (no context)" +
        header.getClassName());
  return it->second(header, stream);
}

std::shared_ptr<Saveable> Saveable::loadFromFile(const HeContext& he,
                                                 const std::string& path)
{
  std::ifstream stream = openBinaryIfstream(path);
  std::shared_ptr<Saveable> res = load(he, stream);
  // The file must hold exactly one object, so trailing bytes are refused.
  BinIoUtils::requireEnd(stream, "The file " + path);
  return res;
}

std::shared_ptr<Saveable>
Saveable::loadFromFileWithoutContext(const std::string& path)
{
  std::ifstream stream = openBinaryIfstream(path);
  std::shared_ptr<Saveable> res = loadWithoutContext(stream);
  BinIoUtils::requireEnd(stream, "The file " + path);
  return res;
}

std::ifstream Saveable::openBinaryIfstream(const std::string& path)
{
  return FileUtils::openIfstream(path, std::ios_base::in | std::ios_base::binary,
                                 std::ios_base::badbit | std::ios_base::failbit);
}

} // namespace vantelis
