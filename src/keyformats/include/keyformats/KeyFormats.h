// RSA keys in the standard formats other tools read and write: SubjectPublicKeyInfo and PKCS#1
// public keys, PKCS#8 private keys (plain or encrypted) and X.509 certificates, in PEM or DER.
//
// Numbers travel as big-endian byte strings, the most significant byte first. Inputs may carry
// leading zero bytes; every number this unit returns has none (zero itself would be the empty
// string, but no valid key holds a zero).
//
// OpenSSL's libcrypto does all parsing, encoding and encryption here; the arithmetic that completes
// a private key is the system's own (crypto/BigInt.h). Nothing here reads a terminal or writes a
// file: an encrypted input is decrypted only with a passphrase handed in, and every result is a
// string for the caller to print or write.
//
// Input that is not a usable key raises EKeyFormatError with a text for the user. A failure inside
// OpenSSL that no input explains (out of memory) raises Exception with OpenSSL's reason.
#pragma once

#include "crypto/BigInt.h"
#include "platform/Errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

// A key, certificate or passphrase that cannot be used, with the reason in the text.
class EKeyFormatError : public Exception {
public:
    using Exception::Exception;
};

// The most bytes a modulus or exponent can have in a key record (its length fields are one byte).
constexpr std::size_t MaxRecordNumberBytes = 255;

struct TRsaPublicKey {
    std::string Modulus;  // n, big-endian
    std::string Exponent; // e, big-endian
};

// ---- Public keys out ----

enum class TPublicKeyFormat {
    SpkiPem,  // SubjectPublicKeyInfo, "-----BEGIN PUBLIC KEY-----"
    SpkiDer,  // SubjectPublicKeyInfo, DER
    Pkcs1Pem, // PKCS#1 RSAPublicKey, "-----BEGIN RSA PUBLIC KEY-----"
    Pkcs1Der, // PKCS#1 RSAPublicKey, DER
};

// `key` in `format`; PEM text ends with a line feed. A modulus or exponent that is zero raises
// EKeyFormatError. Any other values are encoded as they are, without a check that they make a
// sound RSA key (an even modulus is encoded too).
std::string EncodeRsaPublicKey(const TRsaPublicKey& key, TPublicKeyFormat format);

// The size of the key in bits: the bit length of the modulus (0 for a zero modulus).
std::int32_t RsaKeyBits(const TRsaPublicKey& key);

// SHA-256 of the key's SubjectPublicKeyInfo DER as 64 lower-case hexadecimal digits, the text
// `openssl pkey -pubin -outform DER | sha256sum` prints. Zero values raise as EncodeRsaPublicKey does.
std::string RsaKeyFingerprint(const TRsaPublicKey& key);

// ---- Public keys in ----

// What ReadRsaPublicKey found.
struct TRsaPublicKeySource {
    TRsaPublicKey Key;  // modulus and exponent without leading zero bytes
    std::string Holder; // what held it: "public key", "private key" or "certificate"
    // Sentences for standard error: that the file held more than one key or certificate and the
    // first was used; that the certificate's validity has ended, and when.
    std::vector<std::string> Notes;
};

// The RSA public key in `data`, the bytes of a file, for a key record. Accepted, in PEM or DER:
// SubjectPublicKeyInfo; PKCS#1 RSAPublicKey; an RSA private key in PKCS#1 or PKCS#8 form, also
// encrypted (PKCS#8, or PEM with a DEK-Info header) when `passphrase` is given; an X.509
// certificate. In PEM, text around the blocks is ignored, blocks that hold neither a key nor a
// certificate (parameters, CRLs) are passed over, and of several keys and certificates the first
// is used (a note says so). `sourceName` names the data in error texts (the file name). Raises
// EKeyFormatError when:
//   - the data is empty, or holds none of the above (also a damaged PEM block);
//   - the first key or certificate is not RSA ("not an RSA key", with the key's type), or is an
//     RSA-PSS key, whose restriction to PSS signatures a key record cannot carry;
//   - the key is not usable (CheckUsableRsaKey), or its numbers are not positive INTEGERs;
//   - a key is encrypted and no `passphrase` is given (OpenSSL is never allowed to prompt), or the
//     passphrase does not decrypt it;
//   - the RSA key's modulus or exponent is longer than MaxRecordNumberBytes.
TRsaPublicKeySource ReadRsaPublicKey(const std::string& data, const std::string& sourceName,
                                     const std::optional<std::string>& passphrase = std::nullopt);

// Raises EKeyFormatError, naming `what` and the reason, unless `key` is a usable RSA public key: its
// exponent odd and at least 3, its modulus odd and of at least MinRsaKeyBits bits.
constexpr std::int32_t MinRsaKeyBits = 512;
void CheckUsableRsaKey(const TRsaPublicKey& key, const std::string& what);

// ---- Private keys ----

// A complete RSA private key: n = p q, d the private exponent, and the CRT values dP = d mod (p - 1),
// dQ = d mod (q - 1), qInv = q^(-1) mod p. Always p > q.
struct TRsaPrivateKey {
    std::string Modulus;         // n
    std::string PublicExponent;  // e
    std::string PrivateExponent; // d
    std::string Prime1;          // p
    std::string Prime2;          // q
    std::string Exponent1;       // dP
    std::string Exponent2;       // dQ
    std::string Coefficient;     // qInv
};

// The iteration count of PBKDF2 (HMAC-SHA-256) in EncodeRsaPrivateKeyPem with a passphrase.
constexpr int PrivateKeyKdfIterations = 600000;

// The complete key from n, e, d and the primes p and q (big-endian bytes, in either order): the CRT
// values dP = d mod (p - 1), dQ = d mod (q - 1) and qInv = q^(-1) mod p computed, then checked: p q =
// n, e dP = 1 mod (p - 1), e dQ = 1 mod (q - 1), qInv exists. Raises EKeyFormatError when a check
// fails or a number is zero.
TRsaPrivateKey RsaPrivateKeyFromPrimes(const std::string& n, const std::string& e, const std::string& d,
                                       const std::string& p, const std::string& q);

// `key` as PKCS#8 PEM. Without a passphrase: "-----BEGIN PRIVATE KEY-----", unencrypted. With one:
// "-----BEGIN ENCRYPTED PRIVATE KEY-----", encrypted with AES-256-CBC under a key derived by PBKDF2
// with HMAC-SHA-256, a fresh random 16-byte salt and PrivateKeyKdfIterations iterations. The
// values of `key` are encoded as they are; an empty passphrase raises EKeyFormatError.
std::string EncodeRsaPrivateKeyPem(const TRsaPrivateKey& key,
                                   const std::optional<std::string>& passphrase = std::nullopt);

} // namespace zarn
