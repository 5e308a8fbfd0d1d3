#ifndef VANTELIS_HEBASE_HEUTILS_H
#define VANTELIS_HEBASE_HEUTILS_H

#include <vector>

namespace vantelis {

class HeUtils
{
public:
  HeUtils() = delete;

  /// 1, -1, 2, -2, ... for the powers of two below n; -k is left out when
  /// 2k equals n, because rotating by n/2 either way is the same.
  static std::vector<int> getPowerOf2Rotations(int n);
};

} // namespace vantelis

#endif
