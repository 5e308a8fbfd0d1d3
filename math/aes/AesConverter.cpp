#include "math/aes/AesConverter.h"

namespace vantelis {

int AesConverter::getChainIndexAtAddRoundKey(int gap, int minBsCi)
{
  switch (gap) {
  case 5:
  case 6:
  case 7:
  case 9:
  case 10:
  case 11:
    return minBsCi + 4;
  case 8:
    return minBsCi + 8;
  case 12:
  case 13:
    return minBsCi + 10;
  default:
    return minBsCi + gap;
  }
}

} // namespace vantelis
