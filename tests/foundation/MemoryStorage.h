#ifndef VANTELIS_TESTS_FOUNDATION_MEMORYSTORAGE_H
#define VANTELIS_TESTS_FOUNDATION_MEMORYSTORAGE_H

#include "hebase/utils/Storage.h"

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantelis {
namespace foundationtest {

/// Keeps buffers in memory by name and records every read and close; can be
/// told to fail when a buffer is handed back.
class MemoryStorage : public Storage
{
public:
  Buffer openForRead(const std::string& name) override
  {
    ++reads[name];
    auto it = stored.find(name);
    if (it == stored.end())
      throw std::runtime_error("nothing stored under " + name);
    return Buffer(*this, name,
                  std::shared_ptr<std::istream>(
                      std::make_shared<std::istringstream>(it->second)));
  }
  Buffer openForWrite(const std::string& name) override
  {
    return Buffer(*this, name,
                  std::shared_ptr<std::ostream>(
                      std::make_shared<std::ostringstream>()));
  }
  void onBufferClose(Buffer& buffer) override
  {
    ++closes;
    if (failOnClose)
      throw std::runtime_error("commit failed");
    if (buffer.getMode() == Buffer::OPEN_OUT)
      stored[buffer.getName()] =
          dynamic_cast<std::ostringstream&>(buffer.out()).str();
  }

  std::map<std::string, std::string> stored;
  std::map<std::string, int> reads;
  int closes = 0;
  bool failOnClose = false;
};

} // namespace foundationtest
} // namespace vantelis

#endif
