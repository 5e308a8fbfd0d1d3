#include "hebase/utils/Storage.h"

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DescriptorStreamBuf.h"
#include "hebase/utils/Saveable.h"

namespace vantelis {

Storage::~Storage() = default;

std::optional<std::vector<std::string>> Storage::listBuffers() const
{
  return std::nullopt;
}

void Storage::save(const Saveable& object, const std::string& name)
{
  // An object its own loader would refuse opens no buffer.
  object.validateSavable();
  Buffer buffer = openForWrite(name);
  DescriptorStreamBuf::writeNamingFailure(buffer.out(),
                                          [&](std::ostream& out) { object.save(out); });
  buffer.close();
}

std::shared_ptr<Saveable> Storage::load(const HeContext& he,
                                        const std::string& name)
{
  Buffer buffer = openForRead(name);
  // The loader found by class name builds the object under he, and its
  // header check refuses data saved under another context id.
  std::shared_ptr<Saveable> object = Saveable::load(he, buffer.in());
  BinIoUtils::requireEnd(buffer.in(), "The buffer \"" + name + "\"");
  buffer.close();
  return object;
}

} // namespace vantelis
