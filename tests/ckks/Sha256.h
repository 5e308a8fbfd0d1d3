/*
 * Computes SHA-256 digests incrementally so that tests can compare large serialized objects by a
 * short hex string. update collects bytes into 64-byte blocks and compresses each one as it fills.
 * digest pads the tail, appends the bit length and emits the state. The object then resets, so
 * each digest call finishes one message.
 */
#pragma once

// A small SHA-256 (FIPS 180-4) so that known-answer tests can compare large
// serialized objects by digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ckks_test {

class Sha256
{
public:
  Sha256() { reset(); }

  void reset()
  {
    // The standard's eight initial hash words.
    state_ = { 0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
               0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u };
    bufferLength_ = 0;
    totalLength_ = 0;
  }

  void update(const void *data, std::size_t length)
  {
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Counts every byte, including the padding that digest feeds back through update.
    totalLength_ += length;
    while (length > 0) {
      // Fills the pending block up to 64 bytes, compressing and emptying it whenever it becomes
      // full.
      std::size_t take = 64 - bufferLength_;
      if (take > length) {
        take = length;
      }
      for (std::size_t i = 0; i < take; i++) {
        buffer_[bufferLength_ + i] = bytes[i];
      }
      bufferLength_ += take;
      bytes += take;
      length -= take;
      if (bufferLength_ == 64) {
        compress(buffer_.data());
        bufferLength_ = 0;
      }
    }
  }

  std::array<unsigned char, 32> digest()
  {
    // Captured before padding, because the padding updates below also raise totalLength_.
    std::uint64_t bitLength = totalLength_ * 8;
    unsigned char pad = 0x80;
    update(&pad, 1);
    unsigned char zero = 0;
    // Zeros run until 56 bytes remain in the block, leaving 8 for the length. A 55-byte message
    // needs no zeros; a 56-byte message wraps through a full extra block.
    while (bufferLength_ != 56) {
      update(&zero, 1);
    }
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; i++) {
      // The length goes in big-endian; the final update completes a block, so the state is final.
      lengthBytes[i] = static_cast<unsigned char>(bitLength >> (56 - 8 * i));
    }
    update(lengthBytes, 8);
    std::array<unsigned char, 32> out{};
    for (int i = 0; i < 8; i++) {
      for (int b = 0; b < 4; b++) {
        out[4 * i + b] = static_cast<unsigned char>(state_[i] >> (24 - 8 * b));
      }
    }
    // Resetting makes the object reusable for a new message; a second digest call would hash an
    // empty message.
    reset();
    return out;
  }

  static std::string hex(const void *data, std::size_t length)
  {
    Sha256 sha;
    sha.update(data, length);
    auto d = sha.digest();
    std::string s;
    char buf[3];
    for (unsigned char c : d) {
      // buf holds two hex digits plus the terminating NUL.
      std::snprintf(buf, sizeof(buf), "%02x", c);
      s += buf;
    }
    return s;
  }

  static std::string hex(const std::string &data) { return hex(data.data(), data.size()); }

private:
  // n must lie in 1..31, since a shift by 32 is undefined; callers pass only 2 to 25.
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress(const unsigned char *block)
  {
    static const std::uint32_t k[64] = {
      0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
      0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
      0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
      0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
      0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
      0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
      0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
      0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u
    };
    std::uint32_t w[64];
    for (int i = 0; i < 16; i++) {
      // Block bytes are read as big-endian 32-bit words.
      w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
             (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
    }
    for (int i = 16; i < 64; i++) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; i++) {
      std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      std::uint32_t ch = (e & f) ^ (~e & g);
      // All sums wrap modulo 2^32 through unsigned arithmetic, as the algorithm requires.
      std::uint32_t t1 = h + s1 + ch + k[i] + w[i];
      std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      std::uint32_t t2 = s0 + maj;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The round output is added into the running state, chaining each block to the next.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  std::array<std::uint32_t, 8> state_{};
  std::array<unsigned char, 64> buffer_{};
  // Bytes pending in buffer_, always below 64 between calls.
  std::size_t bufferLength_ = 0;
  std::uint64_t totalLength_ = 0;
};

} // namespace ckks_test
