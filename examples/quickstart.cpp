// Quick start: runs what the library offers so far, end to end.
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"

#include <iostream>
#include <vector>

int main()
{
  std::vector<double> squares(8);
  vantelis::parallelFor(0, 8, [&](std::int64_t i) { squares[i] = double(i * i); });
  for (double v : squares)
    std::cout << v << " ";
  std::cout << std::endl;
  try {
    always_assert(squares.size() == 9);
  } catch (const vantelis::assert_error& e) {
    std::cout << "caught: " << e.what() << std::endl;
  }
  return 0;
}
