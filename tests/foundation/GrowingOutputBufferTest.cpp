// A saved object written to memory holds the bytes a file would: every
// write, positions asked for and moved back, growth across many doublings,
// and memory running out reaches the saver as std::bad_alloc.
#include "hebase/utils/GrowingOutputBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace vantelis;

namespace {

/// A block grown by realloc, as the interpreter grows a bytes object, that
/// refuses to grow past a limit.
class ReallocBlock
{
public:
  explicit ReallocBlock(std::size_t limit = std::size_t(-1)) : limit(limit) {}
  ~ReallocBlock() { std::free(block); }
  ReallocBlock(const ReallocBlock&) = delete;
  ReallocBlock& operator=(const ReallocBlock&) = delete;

  GrowingOutputBuffer::Resize resizer()
  {
    return [this](std::size_t capacity) {
      if (capacity > limit)
        throw std::bad_alloc();
      char* grown = static_cast<char*>(std::realloc(block, capacity));
      if (grown == nullptr)
        throw std::bad_alloc();
      ++resizes;
      return block = grown;
    };
  }
  std::string bytes(std::size_t size) const { return std::string(block, size); }
  int resizes = 0;

private:
  std::size_t limit;
  char* block = nullptr;
};

/// Writes as savers do: pieces of every size, a position asked for, a header
/// written again at the start, more after it.
void writeLikeASaver(std::ostream& out)
{
  out.put('a');
  out << "header";
  std::string big(200000, 'b');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>('a' + i % 26);
  out.write(big.data(), static_cast<std::streamsize>(big.size()));
  for (int i = 0; i < 70000; ++i)
    out.put(static_cast<char>(i % 251));
  const std::streampos end = out.tellp();
  out.seekp(1);
  out << "HEADER";
  out.seekp(end);
  out << "tail";
}

} // namespace

TEST(GrowingOutputBuffer, HoldsWhatAStringStreamWould)
{
  std::ostringstream expected(std::ios::out | std::ios::binary);
  writeLikeASaver(expected);

  ReallocBlock block;
  GrowingOutputBuffer buffer(block.resizer());
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit | std::ios::failbit);
  EXPECT_EQ(std::streampos(0), out.tellp());
  writeLikeASaver(out);
  EXPECT_EQ(expected.str().size(), buffer.size());
  EXPECT_TRUE(expected.str() == block.bytes(buffer.size()));
  // Doubling: a few resizes for some 270 KB.
  EXPECT_LE(block.resizes, 8);

  // A position moved back keeps what was written after it.
  out.seekp(0);
  out << "x";
  EXPECT_EQ(expected.str().size(), buffer.size());
  // No position past the end, nor before the start.
  EXPECT_EQ(std::streampos(-1), buffer.pubseekoff(1, std::ios_base::end, std::ios_base::out));
  EXPECT_EQ(std::streampos(-1), buffer.pubseekoff(-1, std::ios_base::beg, std::ios_base::out));
  EXPECT_EQ(std::streampos(-1), buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::in));
}

TEST(GrowingOutputBuffer, MemoryRunningOutReachesTheSaverAsBadAlloc)
{
  for (bool masked : {true, false}) {
    ReallocBlock block(100000);
    GrowingOutputBuffer buffer(block.resizer());
    std::ostream out(&buffer);
    if (masked) {
      out.exceptions(std::ios::badbit | std::ios::failbit);
      EXPECT_THROW(writeLikeASaver(out), std::bad_alloc);
    } else {
      // Without the mask the stream only turns bad, and what was kept is
      // whole up to where it stopped.
      writeLikeASaver(out);
      EXPECT_TRUE(out.bad());
    }
    EXPECT_LE(buffer.size(), 100000u);
    EXPECT_EQ(std::string("aheader"), block.bytes(7)) << masked;
  }
}
