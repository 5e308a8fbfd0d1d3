#pragma once

// Everything the engine offers, in one include.

#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/context.h"
#include "seal/dynarray.h"
#include "seal/encryptionparams.h"
#include "seal/memorymanager.h"
#include "seal/modulus.h"
#include "seal/plaintext.h"
#include "seal/randomgen.h"
#include "seal/serializable.h"
#include "seal/serialization.h"
#include "seal/version.h"

#if __has_include("seal/decryptor.h")
#include "seal/decryptor.h"
#endif
#if __has_include("seal/encryptor.h")
#include "seal/encryptor.h"
#endif
#if __has_include("seal/evaluator.h")
#include "seal/evaluator.h"
#endif
#if __has_include("seal/galoiskeys.h")
#include "seal/galoiskeys.h"
#endif
#if __has_include("seal/keygenerator.h")
#include "seal/keygenerator.h"
#endif
#if __has_include("seal/publickey.h")
#include "seal/publickey.h"
#endif
#if __has_include("seal/relinkeys.h")
#include "seal/relinkeys.h"
#endif
#if __has_include("seal/secretkey.h")
#include "seal/secretkey.h"
#endif
#if __has_include("seal/valcheck.h")
#include "seal/valcheck.h"
#endif
