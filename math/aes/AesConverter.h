#ifndef VANTELIS_MATH_AES_AESCONVERTER_H
#define VANTELIS_MATH_AES_AESCONVERTER_H

namespace vantelis {

/// The server side of transciphering: runs AES under HE and turns the
/// decrypted bits into ciphertexts of the numbers they encode.
class AesConverter
{
public:
  /// The chain index at which round keys are kept, chosen from the gap
  /// between the chain index after bootstrapping and the minimum, so that
  /// every addRoundKey of the forward cipher meets the state at its level.
  static int getChainIndexAtAddRoundKey(int gap, int minBsCi);
};

} // namespace vantelis

#endif
