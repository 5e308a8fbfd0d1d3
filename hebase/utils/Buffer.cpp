/*
 * Implements the buffer handle. Each constructor records the storage, the name, one stream, its
 * mode and the count of exceptions in flight. close hands the buffer back through
 * storage.onBufferClose, and mode 0 then marks it closed. The destructor compares the current
 * count of uncaught exceptions with the recorded one to tell whether the buffer was abandoned.
 */
#include "hebase/utils/Buffer.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/Storage.h"

#include <exception>
#include <iostream>
#include <utility>

namespace vantelis {

Buffer::Buffer(Storage& storage, const std::string& name,
               const std::shared_ptr<std::ostream>& outStream)
    : storage(storage), name(name), outStream(outStream), mode(OPEN_OUT),
      exceptionsAtOpen(std::uncaught_exceptions())
{
}

Buffer::Buffer(Storage& storage, const std::string& name,
               const std::shared_ptr<std::istream>& inStream)
    : storage(storage), name(name), inStream(inStream), mode(OPEN_IN),
      exceptionsAtOpen(std::uncaught_exceptions())
{
}

Buffer::Buffer(Buffer&& other) noexcept
    : storage(other.storage), name(std::move(other.name)),
      outStream(std::move(other.outStream)),
      inStream(std::move(other.inStream)), mode(other.mode),
      exceptionsAtOpen(other.exceptionsAtOpen), abandoned(other.abandoned)
{
  // Mode 0 makes close and the destructor of the moved-from buffer do nothing, so the storage
  // hears of this buffer only once.
  other.mode = 0;
}

Buffer::~Buffer()
{
  // For example, a buffer opened with 0 exceptions in flight and destroyed during unwinding sees
  // 1, so it is closed as abandoned.
  abandoned = std::uncaught_exceptions() > exceptionsAtOpen;
  try {
    close();
  } catch (const std::exception& e) {
    std::cerr << "Failed to close buffer " << name << ": " << e.what()
              << std::endl;
  } catch (...) {
    std::cerr << "Failed to close buffer " << name << std::endl;
  }
}

std::istream& Buffer::in()
{
  always_assert(mode == OPEN_IN);
  return *inStream;
}

std::ostream& Buffer::out()
{
  always_assert(mode == OPEN_OUT);
  return *outStream;
}

void Buffer::close()
{
  if (mode == 0)
    return;
  try {
    storage.onBufferClose(*this);
  } catch (...) {
    // The buffer is marked closed before the rethrow, so a failing storage is not asked a second
    // time by the destructor.
    mode = 0;
    throw;
  }
  mode = 0;
}

} // namespace vantelis
