#ifndef VANTELIS_HEBASE_UTILS_STORAGE_H
#define VANTELIS_HEBASE_UTILS_STORAGE_H

#include "hebase/utils/Buffer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantelis {

class HeContext;
class Saveable;

/// A named place to keep saved objects: byte buffers identified by name.
///
/// Every implementation keeps this contract: openForRead delivers, from its
/// start, exactly the bytes stored under the name and refuses a name with
/// nothing stored; openForWrite collects the bytes to store; onBufferClose
/// is called once per opened buffer, while the buffer still reports its
/// mode, and commits an output buffer's bytes (one closed as abandoned, see
/// Buffer::isAbandoned, may keep none of them); streams are binary.
class Storage
{
public:
  virtual ~Storage();

  virtual Buffer openForRead(const std::string& name) = 0;
  virtual Buffer openForWrite(const std::string& name) = 0;
  virtual void onBufferClose(Buffer& buffer) = 0;
  /// The names of the buffers stored, for a storage that can list them (a
  /// reader then checks what it is told against what is there); nothing
  /// by default.
  virtual std::optional<std::vector<std::string>> listBuffers() const;

  /// Saves the object, header included, into the buffer of that name.
  void save(const Saveable& object, const std::string& name);

  /// Loads any registered object from the buffer of that name.
  std::shared_ptr<Saveable> load(const HeContext& he, const std::string& name);
};

} // namespace vantelis

#endif
