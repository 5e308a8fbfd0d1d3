// Small saveable classes that exercise the saved-object frame and storages
// without any HE context.
#ifndef VANTELIS_TESTS_FOUNDATION_SAVEABLETESTOBJECTS_H
#define VANTELIS_TESTS_FOUNDATION_SAVEABLETESTOBJECTS_H

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Saveable.h"
#include "hebase/utils/Storage.h"

#include <memory>
#include <string>
#include <vector>

namespace vantelis {
namespace foundationtest {

/// A text under a context id; registered without a context.
class Note : public Saveable
{
public:
  explicit Note(int contextId = -1, std::string text = "")
      : contextId(contextId), text(std::move(text))
  {
  }

  int getContextId() const override { return contextId; }
  void saveImpl(std::ostream& out) const override
  {
    BinIoUtils::writeString(out, text);
  }
  void loadImpl(std::istream& in) override { text = BinIoUtils::readString(in, 1000); }
  std::string getClassNameImpl() const override { return "FoundationTestNote"; }
  std::unique_ptr<SaveableBasic> newForLoad() const override
  {
    return std::make_unique<Note>(contextId);
  }
  void takeOverLoaded(SaveableBasic& loaded) override
  {
    text.swap(dynamic_cast<Note&>(loaded).text);
  }

  int contextId;
  std::string text;
};

/// A list of entries that can live in a storage: the entry count is its
/// metadata, each entry a body buffer of its own.
class Ledger : public Saveable
{
public:
  int getContextId() const override { return 3; }
  bool allowsStorage() const override { return true; }

  void saveMetadata(std::ostream& out) const override
  {
    BinIoUtils::writeInt32(out, static_cast<int>(entries.size()));
  }
  void loadMetadata(std::istream& in) override
  {
    entries.assign(BinIoUtils::readInt32Checked(in, 0, 1000), "");
  }
  void unloadMetadata() override { entries.clear(); }
  void saveImpl(std::ostream& out) const override
  {
    BinIoUtils::writeStringVector(out, entries);
  }
  void loadImpl(std::istream& in) override
  {
    entries = BinIoUtils::readStringVector(in, 1000, 1000);
  }
  std::string getClassNameImpl() const override { return "FoundationTestLedger"; }

  void add(const std::string& entry)
  {
    if (isOutputStorageAttached()) {
      Buffer b = getOutputStorage()->openForWrite(
          "entry" + std::to_string(entries.size()));
      BinIoUtils::writeString(b.out(), entry);
      b.close();
    } else {
      markPopulated();
    }
    entries.push_back(entry);
  }

  std::string entryFromStorage(int i) const
  {
    Buffer b = getInputStorage()->openForRead("entry" + std::to_string(i));
    std::string entry = BinIoUtils::readString(b.in(), 1000);
    b.close();
    return entry;
  }

  std::vector<std::string> entries;
};

} // namespace foundationtest
} // namespace vantelis

#endif
