#ifndef VANTELIS_MATH_TTCONVOLUTION_H
#define VANTELIS_MATH_TTCONVOLUTION_H

#include <vector>

namespace vantelis {

class CTile;
class CTileTensor;
class TileTensor;

/// Convolution of an encrypted image [a/1, b/1, n/s], one tile per pixel
/// holding its n channels, with filters [c/1, d/1, e/1, *f/s], one tile per
/// weight repeated over the channel slots, and optional biases
/// [1/1, 1/1, e/1, *g/s]. The result [1/1, T/1, n/s] holds one tile per
/// output row, output column and filter, the filter fastest:
///
///   out(x, y, k)[c] = sum over fr, fc of
///       image(x * strideRows + fr, y * strideCols + fc)[c] * w(fr, fc, k)
///     + bias(k).
class TTConvolution
{
public:
  TTConvolution() = delete;

  static CTileTensor getConvolution(const CTileTensor& image,
                                    const TileTensor& filters,
                                    const TileTensor* biases, int strideRows,
                                    int strideCols);

  /// Throws on a layout, stride or chain index that the convolution cannot
  /// use; computes nothing.
  static void validateConvolution(const CTileTensor& image,
                                  const TileTensor& filters,
                                  const TileTensor* biases, int strideRows,
                                  int strideCols);

  static CTileTensor buildConvolutionOutput(const CTileTensor& image,
                                            const std::vector<CTile>& tiles,
                                            const TileTensor& filters,
                                            const TileTensor* biases = nullptr);
};

} // namespace vantelis

#endif
