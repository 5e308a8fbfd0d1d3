#ifndef VANTELIS_TESTS_SEAL_SEALTESTUTILS_H
#define VANTELIS_TESTS_SEAL_SEALTESTUTILS_H

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/TestUtils.h"

namespace vantelis {
namespace sealtest {

/// Checks the 16-byte header of an engine-serialised object at offset (magic
/// 0xA15E, header size 16, version 3.6, the compression mode) and returns the
/// object's total size, 0 when the header is wrong.
inline std::uint64_t expectSealHeader(const std::string& bytes, std::size_t offset,
                                      int mode, const std::string& what)
{
  if (bytes.size() < offset + 16) {
    ADD_FAILURE() << what << ": no room for a header at " << offset;
    return 0;
  }
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[offset + i]));
  };
  EXPECT_EQ(0x5Eu, byte(0)) << what;
  EXPECT_EQ(0xA1u, byte(1)) << what;
  EXPECT_EQ(16u, byte(2)) << what;
  EXPECT_EQ(3u, byte(3)) << what << ": major version";
  EXPECT_EQ(6u, byte(4)) << what << ": minor version";
  EXPECT_EQ(static_cast<unsigned>(mode), byte(5)) << what << ": compression";
  std::uint64_t size = 0;
  for (int i = 7; i >= 0; --i)
    size = (size << 8) | byte(8 + i);
  EXPECT_LE(offset + size, bytes.size()) << what << ": size field";
  return size;
}

} // namespace sealtest
} // namespace vantelis

#endif
