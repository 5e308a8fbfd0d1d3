#ifndef VANTELIS_HEBASE_UTILS_SAVEABLE_H
#define VANTELIS_HEBASE_UTILS_SAVEABLE_H

#include "hebase/utils/SaveableBasic.h"
#include "hebase/utils/SaveableHeader.h"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vantelis {

class HeContext;
class Storage;
class Saveable;

/// Builds a new object of one class from a stream positioned just after its
/// header.
using SaveableLoader = std::function<std::shared_ptr<Saveable>(
    const HeContext&, const SaveableHeader&, std::istream&)>;

/// The same for classes whose objects belong to no context.
using SaveableNoContextLoader = std::function<std::shared_ptr<Saveable>(
    const SaveableHeader&, std::istream&)>;

/// A saveable object under the saved-object frame: header, metadata (only
/// for classes that allow storage) and body. Any saved object loads by the
/// class name in its header, through loaders registered by class name during
/// static initialisation (the flag is named after the class: units are
/// compiled in batches, where two flags named alike would clash):
///
///   static const bool registeredCTile =
///       Saveable::internalRegisterSaveableClass<CTile>("CTile");
class Saveable : public SaveableBasic
{
public:
  Saveable() = default;
  Saveable(const Saveable&) = default;
  Saveable& operator=(const Saveable&) = default;
  ~Saveable() override;

  /// Writes header, metadata when storage is allowed, and body.
  std::streamoff save(std::ostream& stream) const override;

  /// Reads a frame of this object's class and context into this object.
  std::streamoff load(std::istream& stream) override;

  /// Refuses an object attached to a storage, as load does; a loaded object
  /// is populated.
  std::streamoff loadInPlace(std::istream& stream,
                             const std::string& wholeSource = "") override;

  /// The id of the context the object belongs to, -1 for none.
  virtual int getContextId() const = 0;

  /// Refuses an object of another context than the one with id contextId,
  /// naming what was given ("a tile tensor"): two contexts share no keys, so
  /// combining their objects yields garbage, and a saved mixture loads under
  /// neither. Contexts with equal ids (a context and its loaded copy) match.
  static void requireContext(int contextId, int givenContextId,
                             const std::string& what);

  virtual void saveMetadata(std::ostream& stream) const;
  /// Leaves the object unchanged when it throws, so that a refused load or
  /// attach leaves the object as it was.
  virtual void loadMetadata(std::istream& stream);
  /// Takes back what loadMetadata changed, when an attach refuses the
  /// storage after its metadata was loaded.
  virtual void unloadMetadata() {}
  /// Refuses an input storage whose contents disagree with the metadata
  /// just loaded from it.
  virtual void verifyInputStorage(const Storage& storage) const {}
  virtual void saveImpl(std::ostream& stream) const = 0;
  virtual void loadImpl(std::istream& stream) = 0;

  /// Refuses to save an object its own loader would refuse. Runs before
  /// anything is written (and before a file is opened), so a refused save
  /// leaves no partial saved form behind.
  virtual void validateSavable() const {}

  /// The class name written into the header and used as the registry key.
  virtual std::string getClassNameImpl() const = 0;

  /// Whether objects of the class can be attached to a Storage.
  virtual bool allowsStorage() const;

  /// Loads the rest of a frame whose header the caller has already read.
  void loadAfterLoadingHeader(std::istream& stream,
                              const SaveableHeader& header);

  void saveHeader(std::ostream& stream) const;

  /// Class name and context id must match this object ("PTile" data loads
  /// under any context id).
  void verifyHeader(const SaveableHeader& header) const;

  std::streamoff saveToFile(const std::string& path) const;
  /// Loads the file, one whole saved object, over this object (loadInPlace).
  std::streamoff loadFromFile(const std::string& path);

  /// A refused attach (no storage, an unreadable or foreign header or
  /// metadata, a header that cannot be written) leaves the object unattached
  /// and as it was.
  virtual void attachInputStorage(const std::shared_ptr<Storage>& storage);
  virtual void attachOutputStorage(const std::shared_ptr<Storage>& storage);
  /// Writes the metadata, once: a storage keeps what was written for good,
  /// so a second flush is refused.
  virtual void flushToStorage();

  bool isInputStorageAttached() const;
  bool isOutputStorageAttached() const;
  std::shared_ptr<Storage> getInputStorage() const;
  std::shared_ptr<Storage> getOutputStorage();

  /// For classes that add data to an empty object: once populated, no
  /// storage can be attached.
  void markPopulated();
  bool isPopulated() const { return populated; }
  /// Whether the metadata was written to the output storage.
  bool isFlushed() const { return flushed; }

  static bool internalRegisterSaveable(const std::string& className,
                                       const SaveableLoader& loader);
  /// Registers the loader of class T under className: a T made from the
  /// context (and args), loaded from the rest of the frame.
  template <class T, class... Args>
  static bool internalRegisterSaveableClass(const std::string& className,
                                            Args... args)
  {
    return internalRegisterSaveable(
        className,
        [args...](const HeContext& he, const SaveableHeader& header,
                  std::istream& in) -> std::shared_ptr<Saveable> {
          auto res = std::make_shared<T>(he, args...);
          res->loadAfterLoadingHeader(in, header);
          return res;
        });
  }
  static bool internalRegisterSaveableNoContext(
      const std::string& className, const SaveableNoContextLoader& loader);

  static std::map<std::string, SaveableLoader>& getRegisteredSaveableMap();
  static std::map<std::string, SaveableNoContextLoader>&
  getRegisteredSaveableNoContextMap();

  /// Loads any object registered with a context.
  static std::shared_ptr<Saveable> load(const HeContext& he,
                                        std::istream& stream);
  /// Loads any object registered without a context.
  static std::shared_ptr<Saveable> loadWithoutContext(std::istream& stream);

  static std::shared_ptr<Saveable> loadFromFile(const HeContext& he,
                                                const std::string& path);
  static std::shared_ptr<Saveable>
  loadFromFileWithoutContext(const std::string& path);

  /// A binary input file stream that throws on a failed open or read.
  static std::ifstream openBinaryIfstream(const std::string& path);

private:
  void refuseWhenAttachedForLoad() const;
  void checkAttachable(const char* alreadyAttachedMessage) const;

  std::shared_ptr<Storage> storage;
  bool inputMode = false;
  bool populated = false;
  bool flushed = false;
};

} // namespace vantelis

#endif
