#ifndef VANTELIS_HEBASE_UTILS_BUFFER_H
#define VANTELIS_HEBASE_UTILS_BUFFER_H

#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace vantelis {

class Storage;

/// The handle of one named buffer of a storage, open either for reading or
/// for writing. Closing hands the buffer back to its storage exactly once;
/// for an output buffer that is when the bytes are committed.
class Buffer
{
public:
  static constexpr int OPEN_IN = 1;
  static constexpr int OPEN_OUT = 2;

  Buffer(Storage& storage, const std::string& name,
         const std::shared_ptr<std::ostream>& outStream);
  Buffer(Storage& storage, const std::string& name,
         const std::shared_ptr<std::istream>& inStream);

  /// Takes over the other buffer, which is left closed.
  Buffer(Buffer&& other) noexcept;

  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer& operator=(Buffer&&) = delete;

  /// Closes a buffer that is still open. A failure to close is reported on
  /// the error stream and not passed on: call close() to see it. A buffer
  /// left open by an exception is closed as abandoned.
  ~Buffer();

  std::istream& in();
  std::ostream& out();

  /// Hands the buffer back to its storage; a closed buffer stays closed
  /// even when the storage fails to take it back.
  void close();

  const std::string& getName() const { return name; }
  int getMode() const { return mode; }
  /// Whether the buffer is being closed because an exception left it open
  /// (a save that failed part-way): a storage then keeps none of its bytes.
  bool isAbandoned() const { return abandoned; }
  bool isOpen() const { return mode != 0; }
  Storage& getStorage() const { return storage; }

private:
  Storage& storage;
  std::string name;
  std::shared_ptr<std::ostream> outStream;
  std::shared_ptr<std::istream> inStream;
  int mode;
  int exceptionsAtOpen;
  bool abandoned = false;
};

} // namespace vantelis

#endif
