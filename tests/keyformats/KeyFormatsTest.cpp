// The key formats against OpenSSL as the oracle: keys and certificates are made by the openssl
// command line in a temporary folder, and what the library reads or writes is compared with what
// the openssl command line and library read from or write for the same key.
#include "keyformats/KeyFormats.h"
#include "crypto/RsaKeyGeneration.h"
#include "encoding/UTHHexUtilities.h"
#include "tests/support/Gmp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <set>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn {
namespace {

using test::Hex;
using test::MakeOpenSslKeys;
using test::ReadFile;
using test::Shell;
using test::ShellOutput;
using test::TGmp;
using test::TTemporaryFolder;
using test::WriteFile;

// ---- OpenSSL's library as the oracle ----

struct TOracleKey {
    std::string N, E, D, P, Q; // big-endian bytes
};

std::string Param(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return "<missing>";
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(value)), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(value);
    return bytes;
}

// Every number of an unencrypted private key file, as OpenSSL's PEM reader gives them.
TOracleKey OracleKey(const std::string& fileName) {
    TOracleKey numbers;
    FILE* file = std::fopen(fileName.c_str(), "r");
    EVP_PKEY* key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr)
        std::fclose(file);
    if (key == nullptr) {
        ADD_FAILURE() << "OpenSSL cannot read " << fileName;
        return numbers;
    }
    numbers = {Param(key, OSSL_PKEY_PARAM_RSA_N), Param(key, OSSL_PKEY_PARAM_RSA_E),
               Param(key, OSSL_PKEY_PARAM_RSA_D), Param(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
               Param(key, OSSL_PKEY_PARAM_RSA_FACTOR2)};
    EVP_PKEY_free(key);
    return numbers;
}

// The modulus and exponent of a public key in `data` as OpenSSL's decoder reads it (`structure`:
// "SubjectPublicKeyInfo" or "type-specific" for PKCS#1), or "<none>".
TRsaPublicKey OracleDecode(const std::string& data, const char* inputType, const char* structure) {
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, inputType, structure, "RSA",
                                                              EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    const bool decoded = decoder != nullptr && OSSL_DECODER_from_data(decoder, &cursor, &left) == 1;
    OSSL_DECODER_CTX_free(decoder);
    TRsaPublicKey numbers{"<none>", "<none>"};
    if (decoded && left == 0)
        numbers = {Param(key, OSSL_PKEY_PARAM_RSA_N), Param(key, OSSL_PKEY_PARAM_RSA_E)};
    EVP_PKEY_free(key);
    return numbers;
}

// A self-signed certificate for the key in `keyFile` whose validity ended a day ago, as PEM.
std::string ExpiredCertificate(const std::string& keyFile) {
    FILE* file = std::fopen(keyFile.c_str(), "r");
    EVP_PKEY* key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr)
        std::fclose(file);
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -10L * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate), -86400L);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("old"), -1,
                               -1, 0);
    X509_set_issuer_name(certificate, name);
    std::string pem;
    if (key != nullptr && X509_sign(certificate, key, EVP_sha256()) > 0) {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(out, certificate);
        char* data = nullptr;
        const long length = BIO_get_mem_data(out, &data);
        pem.assign(data, static_cast<std::size_t>(length));
        BIO_free(out);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return pem;
}

// ---- Keys and certificates made once for all tests ----

class KeyFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new TTemporaryFolder;
        const std::string& f = s_folder->Path();
        const auto make = [&](const std::string& command) { ASSERT_EQ(Shell(f, command), 0) << command; };
        ASSERT_EQ(MakeOpenSslKeys(f), "");
        const std::string genrsa = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:";
        make(genrsa + "1024 -pkeyopt rsa_keygen_pubexp:3 -out rsa-e3.pem");
        make(genrsa + "2040 -out rsa2040.pem");
        make("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out rsa-pss.pem");
        make("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -pkeyopt "
             "rsa_pss_keygen_md:sha256 "
             "-pkeyopt rsa_pss_keygen_saltlen:32 -out rsa-pss-restricted.pem");
        make("openssl req -x509 -key rsa-pss-restricted.pem -subj /CN=zarn -days 2 -out pss-certificate.pem");
        make("openssl dhparam -outform DER -out dh.der 512");

        make("openssl rsa -in rsa.pem -traditional -outform DER -out pkcs1-private.der");
        make("openssl pkey -in rsa.pem -outform DER -out pkcs8-private.der");
        make("openssl pkcs8 -topk8 -v2 aes-256-cbc -in rsa.pem -passout pass:right -outform DER "
             "-out encrypted.der");
        make("openssl rsa -in rsa.pem -traditional -aes256 -passout pass:right -out legacy-encrypted.pem");
        make("openssl req -x509 -key rsa-e3.pem -subj /CN=zarn -days 2 -out certificate-e3.pem");
        make("openssl x509 -in certificate.pem -trustout -out trusted.pem");
        make("openssl pkey -in rsa-e3.pem -pubout -out spki-e3.pem");
        make("openssl pkey -in rsa2040.pem -pubout -out spki2040.pem");
        make("openssl pkey -in rsa2048.pem -pubout -out spki2048.pem");
        make("openssl pkey -in rsa2048.pem -pubout -outform DER -out spki2048.der");
        make("openssl pkey -in ec.pem -pubout -out ec-spki.pem");
        make("openssl pkey -in ec.pem -pubout -outform DER -out ec-spki.der");
        make("openssl req -x509 -key ec.pem -subj /CN=zarn -days 2 -out ec-certificate.pem");
        make("openssl x509 -in ec-certificate.pem -outform DER -out ec-certificate.der");
        make("openssl ecparam -name prime256v1 -out ec-parameters.pem");
        make("openssl pkcs8 -topk8 -v2 aes-256-cbc -in ec.pem -passout pass:right -outform DER -out "
             "ec-encrypted.der");

        make("cat spki-e3.pem rsa.pem > two-keys.pem");
        make("cat ec.pem certificate-e3.pem > ec-then-rsa.pem");
        make("cat ec-certificate.pem ec-spki.pem > only-ec.pem");
        make("cat ec-parameters.pem spki.pem > parameters-then-key.pem");
        make("cat certificate-e3.pem encrypted.pem > certificate-then-encrypted.pem");
        make("cat encrypted.pem certificate-e3.pem > encrypted-then-certificate.pem");
        make("(echo 'Subject: our key'; echo; cat spki.pem; echo 'trailing text') > text-around.pem");
        make("cat certificate.pem ec.pem > certificate-then-ec.pem");
        test::WriteFile(File("expired.pem"), ExpiredCertificate(File("rsa.pem")));
        // Numbers no RSA key may have, in a form the encoder writes as it is given them.
        const TOracleKey rsa = OracleKey(File("rsa.pem"));
        std::string evenModulus = rsa.N;
        evenModulus.back() = static_cast<char>(evenModulus.back() & ~1);
        const std::string f4("\x01\x00\x01", 3);
        const std::pair<const char*, TRsaPublicKey> unusable[] = {
            {"e1.der", {rsa.N, "\x01"}},
            {"e2.der", {rsa.N, "\x02"}},
            {"e-even.der", {rsa.N, std::string("\x01\x00\x02", 3)}},
            {"n-even.der", {evenModulus, f4}},
            {"n-64-bits.der", {"\xC5\x11\x22\x33\x44\x55\x66\x77", f4}},
            {"n-511-bits.der", {std::string("\x7F") + rsa.N.substr(1, 62) + "\x01", f4}},
        };
        for (const auto& [file, key] : unusable)
            test::WriteFile(File(file), EncodeRsaPublicKey(key, TPublicKeyFormat::SpkiDer));
        // A PKCS#1 RSAPublicKey whose modulus INTEGER is negative: 128 bytes, the first 0xC5.
        const std::string negative = std::string("\x30\x81\x88\x02\x81\x80\xC5", 7) + rsa.N.substr(1, 127) +
                                     std::string("\x02\x03\x01\x00\x01", 5);
        test::WriteFile(File("negative.der"), negative);
    }
    static void TearDownTestSuite() {
        delete s_folder;
        s_folder = nullptr;
    }

    static std::string File(const std::string& name) { return s_folder->File(name); }
    static std::string Folder() { return s_folder->Path(); }
    static TRsaPublicKey PublicOf(const TOracleKey& key) { return {key.N, key.E}; }

    static TTemporaryFolder* s_folder;
};

TTemporaryFolder* KeyFormats::s_folder = nullptr;

// ---- Public keys out ----

TEST_F(KeyFormats, PublicKeyEncodingsEqualWhatOpenSslWrites) {
    const std::string folder = Folder();
    for (const std::string name : {"rsa", "rsa-e3", "rsa2040", "rsa2048"}) {
        SCOPED_TRACE(name);
        const std::string pem = name + ".pem";
        const TRsaPublicKey key = PublicOf(OracleKey(File(pem)));
        Shell(folder, "openssl pkey -in " + pem + " -pubout -outform DER -out out.der");
        const std::string spkiDer = ReadFile(File("out.der"));
        EXPECT_EQ(Hex(EncodeRsaPublicKey(key, TPublicKeyFormat::SpkiDer)), Hex(spkiDer));
        EXPECT_EQ(EncodeRsaPublicKey(key, TPublicKeyFormat::SpkiPem),
                  ShellOutput(folder, "openssl pkey -in " + pem + " -pubout"));
        EXPECT_EQ(Hex(EncodeRsaPublicKey(key, TPublicKeyFormat::Pkcs1Der)),
                  Hex(ShellOutput(folder, "openssl rsa -in " + pem + " -RSAPublicKey_out -outform DER")));
        EXPECT_EQ(EncodeRsaPublicKey(key, TPublicKeyFormat::Pkcs1Pem),
                  ShellOutput(folder, "openssl rsa -in " + pem + " -RSAPublicKey_out"));

        // What the manual tells users to compare with.
        const std::string sum =
            ShellOutput(folder, "openssl pkey -pubin -inform DER -in out.der -outform DER | sha256sum");
        EXPECT_EQ(RsaKeyFingerprint(key) + "  -\n", sum);
        const std::string text = ShellOutput(folder, "openssl pkey -in " + pem + " -noout -text");
        EXPECT_NE(text.find("(" + std::to_string(RsaKeyBits(key)) + " bit"), std::string::npos) << text;

        // Leading zero bytes do not change the key.
        const TRsaPublicKey padded{std::string(3, '\0') + key.Modulus, std::string(1, '\0') + key.Exponent};
        EXPECT_EQ(EncodeRsaPublicKey(padded, TPublicKeyFormat::SpkiDer), spkiDer);
        EXPECT_EQ(RsaKeyBits(padded), RsaKeyBits(key));
    }
}

TEST_F(KeyFormats, PublicKeysOfEverySizeSurviveOpenSslAndTheReader) {
    std::mt19937_64 generator = test::SeededGenerator(1501);
    SCOPED_TRACE(test::SeedTrace());
    for (std::size_t length = 1; length <= 255; length += (length < 20 ? 1 : 13)) {
        std::string modulus = test::RandomBytes(generator, length);
        const unsigned top = 0x80u >> (length % 8);
        modulus.front() = static_cast<char>((static_cast<unsigned char>(modulus.front()) & (top - 1)) | top);
        modulus.back() = static_cast<char>(modulus.back() | 1);
        std::string exponent = test::RandomBytes(generator, 1 + length % 5);
        exponent.front() = static_cast<char>(exponent.front() | 1);
        const TRsaPublicKey key{modulus, exponent};
        SCOPED_TRACE("n = " + Hex(modulus) + ", e = " + Hex(exponent));

        const struct {
            TPublicKeyFormat Format;
            const char* InputType;
            const char* Structure;
        } forms[] = {{TPublicKeyFormat::SpkiDer, "DER", "SubjectPublicKeyInfo"},
                     {TPublicKeyFormat::SpkiPem, "PEM", "SubjectPublicKeyInfo"},
                     {TPublicKeyFormat::Pkcs1Der, "DER", "type-specific"},
                     {TPublicKeyFormat::Pkcs1Pem, "PEM", "type-specific"}};
        // What the reader takes: an odd exponent of at least 3 and an odd modulus of 512 bits or more.
        const bool usable = 8 * length - length % 8 >= 512 && (exponent.back() & 1) != 0 &&
                            (exponent.size() > 1 || static_cast<unsigned char>(exponent[0]) >= 3);
        for (const auto& form : forms) {
            const std::string encoded = EncodeRsaPublicKey(key, form.Format);
            const TRsaPublicKey decoded = OracleDecode(encoded, form.InputType, form.Structure);
            EXPECT_EQ(Hex(decoded.Modulus), Hex(modulus)) << form.Structure << " " << form.InputType;
            EXPECT_EQ(Hex(decoded.Exponent), Hex(exponent)) << form.Structure << " " << form.InputType;
            if (!usable) {
                EXPECT_THROW(ReadRsaPublicKey(encoded, "key"), EKeyFormatError);
                continue;
            }
            const TRsaPublicKeySource read = ReadRsaPublicKey(encoded, "key");
            EXPECT_EQ(Hex(read.Key.Modulus), Hex(modulus));
            EXPECT_EQ(Hex(read.Key.Exponent), Hex(exponent));
            EXPECT_EQ(read.Holder, "public key");
            EXPECT_TRUE(read.Notes.empty());
        }
        EXPECT_EQ(RsaKeyBits(key), static_cast<std::int32_t>(8 * length - length % 8));
    }
}

TEST_F(KeyFormats, ZeroNumbersAreNoPublicKey) {
    for (const TRsaPublicKey& key :
         {TRsaPublicKey{"", "\x03"}, TRsaPublicKey{std::string(4, '\0'), "\x03"}, TRsaPublicKey{"\xC5", ""},
          TRsaPublicKey{"\xC5", std::string(1, '\0')}}) {
        EXPECT_THROW(EncodeRsaPublicKey(key, TPublicKeyFormat::SpkiDer), EKeyFormatError);
        EXPECT_THROW(RsaKeyFingerprint(key), EKeyFormatError);
    }
    EXPECT_EQ(RsaKeyBits({std::string(2, '\0'), "\x03"}), 0);
}

// ---- Public keys in ----

TEST_F(KeyFormats, AnExpiredCertificateGivesItsKeyWithANote) {
    const TRsaPublicKeySource read = ReadRsaPublicKey(ReadFile(File("expired.pem")), "expired.pem");
    EXPECT_EQ(Hex(read.Key.Modulus), Hex(OracleKey(File("rsa.pem")).N));
    EXPECT_EQ(read.Holder, "certificate");
    ASSERT_EQ(read.Notes.size(), 1u);
    const std::time_t yesterday = std::time(nullptr) - 86400;
    std::tm end{};
    gmtime_r(&yesterday, &end);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &end);
    EXPECT_NE(read.Notes[0].find(
                  std::string("the certificate in \"expired.pem\" expired: its validity ended on ") + date),
              std::string::npos)
        << read.Notes[0];
    EXPECT_TRUE(ReadRsaPublicKey(ReadFile(File("certificate.pem")), "certificate.pem").Notes.empty());
}

TEST_F(KeyFormats, EveryInputFormGivesItsKeyOrItsError) {
    const TOracleKey rsa = OracleKey(File("rsa.pem"));
    const TOracleKey rsaE3 = OracleKey(File("rsa-e3.pem"));
    const TOracleKey rsa2040 = OracleKey(File("rsa2040.pem"));
    const std::string openSsh = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                                "-----END OPENSSH PRIVATE KEY-----\n";
    WriteFile(File("openssh.pem"), openSsh);
    WriteFile(File("damaged.pem"), "-----BEGIN PUBLIC KEY-----\nMIIB!!!!\n-----END PUBLIC KEY-----\n");
    WriteFile(File("truncated.pem"), ReadFile(File("spki.pem")).substr(0, 100));
    WriteFile(File("truncated.der"), ReadFile(File("spki.der")).substr(0, 100));
    WriteFile(File("trailing.der"), ReadFile(File("certificate.der")) + "xx");
    WriteFile(File("trailing-key.der"), ReadFile(File("pkcs8-private.der")) + "xx");
    WriteFile(File("text.txt"), "hello world\n");
    WriteFile(File("empty"), "");
    std::mt19937_64 generator = test::SeededGenerator(1502);
    WriteFile(File("random.bin"), test::RandomBytes(generator, 300));

    const std::string moduleTooLong = "is 256 bytes long; a key record holds at most 255 bytes";
    const struct {
        const char* File;
        std::optional<std::string> Passphrase;
        const TOracleKey* Expected; // null when an error is expected
        const char* HolderOrError;
        bool Note = false;
    } cases[] = {
        {"spki.pem", {}, &rsa, "public key"},
        {"spki.der", {}, &rsa, "public key"},
        {"pkcs1-public.pem", {}, &rsa, "public key"},
        {"pkcs1-public.der", {}, &rsa, "public key"},
        {"rsa.pem", {}, &rsa, "private key"},
        {"pkcs8-private.der", {}, &rsa, "private key"},
        {"pkcs1-private.pem", {}, &rsa, "private key"},
        {"pkcs1-private.der", {}, &rsa, "private key"},
        {"rsa.pem", "unused", &rsa, "private key"},
        {"encrypted.pem", "right", &rsa, "private key"},
        {"encrypted.der", "right", &rsa, "private key"},
        {"legacy-encrypted.pem", "right", &rsa, "private key"},
        {"certificate.pem", {}, &rsa, "certificate"},
        {"certificate.der", {}, &rsa, "certificate"},
        {"trusted.pem", {}, &rsa, "certificate"},
        {"spki2040.pem", {}, &rsa2040, "public key"},
        {"rsa2040.pem", {}, &rsa2040, "private key"},

        {"text-around.pem", {}, &rsa, "public key"},
        {"parameters-then-key.pem", {}, &rsa, "public key"},
        {"two-keys.pem", {}, &rsaE3, "public key", true},
        {"certificate-then-ec.pem", {}, &rsa, "certificate", true},
        {"certificate-then-encrypted.pem", {}, &rsaE3, "certificate", true},
        {"encrypted-then-certificate.pem", "right", &rsa, "private key", true},

        {"encrypted.pem", {}, nullptr, "holds an encrypted key: a passphrase is needed"},
        {"encrypted.der", {}, nullptr, "holds an encrypted key: a passphrase is needed"},
        {"legacy-encrypted.pem", {}, nullptr, "holds an encrypted key: a passphrase is needed"},
        {"encrypted-then-certificate.pem", {}, nullptr, "holds an encrypted key: a passphrase is needed"},
        {"encrypted.pem", "wrong", nullptr, "Wrong passphrase"},
        {"encrypted.der", "wrong", nullptr, "Wrong passphrase"},
        {"legacy-encrypted.pem", "wrong", nullptr, "Wrong passphrase"},
        {"encrypted.pem", "righ", nullptr, "Wrong passphrase"},
        {"spki2048.pem", {}, nullptr, moduleTooLong.c_str()},
        {"spki2048.der", {}, nullptr, moduleTooLong.c_str()},
        {"rsa2048.pem", {}, nullptr, moduleTooLong.c_str()},
        {"ec.pem", {}, nullptr, "holds a key of type EC: not an RSA key"},
        {"ec-spki.pem", {}, nullptr, "holds a key of type EC: not an RSA key"},
        {"ec-spki.der", {}, nullptr, "holds a key of type EC: not an RSA key"},
        {"ec-encrypted.der", "right", nullptr, "holds a key of type EC: not an RSA key"},
        {"ec-encrypted.der", "wrong", nullptr, "Wrong passphrase"},
        {"ec-certificate.pem", {}, nullptr, "holds a certificate of type EC: not an RSA key"},
        {"ec-certificate.der", {}, nullptr, "holds a certificate of type EC: not an RSA key"},
        {"only-ec.pem", {}, nullptr, "holds a certificate of type EC: not an RSA key"},
        {"ec-parameters.pem", {}, nullptr, "holds no RSA public key, private key or certificate"},
        // The first key or certificate is the one, RSA or not.
        {"ec-then-rsa.pem", {}, nullptr, "holds a key of type EC: not an RSA key"},
        // A key restricted to PSS signatures would lose its restriction in a key record.
        {"rsa-pss.pem", {}, nullptr, "holds a key of type RSA-PSS: a key record cannot carry"},
        {"rsa-pss-restricted.pem", {}, nullptr, "holds a key of type RSA-PSS"},
        {"pss-certificate.pem", {}, nullptr, "holds a certificate of type RSA-PSS"},
        // Numbers that make no usable RSA key.
        {"e1.der",
         {},
         nullptr,
         "is not a usable RSA key: its public exponent is 1; it must be odd and at least 3"},
        {"e2.der", {}, nullptr, "its public exponent is 2; it must be odd"},
        {"e-even.der", {}, nullptr, "its public exponent is 65538; it must be odd"},
        {"n-even.der", {}, nullptr, "is not a usable RSA key: its modulus is even"},
        {"n-64-bits.der", {}, nullptr, "its modulus has 64 bits, fewer than 512"},
        {"n-511-bits.der", {}, nullptr, "its modulus has 511 bits, fewer than 512"},
        {"negative.der", {}, nullptr, "not the positive INTEGERs of the format"},
        {"dh.der", {}, nullptr, "its public exponent is 2"},
        {"openssh.pem", {}, nullptr, "PEM block 1 (OPENSSH PRIVATE KEY)"},
        {"damaged.pem", {}, nullptr, "PEM block 1 (PUBLIC KEY) of \"damaged.pem\" cannot be read"},
        {"truncated.pem", {}, nullptr, "PEM block 1 (PUBLIC KEY) of \"truncated.pem\" cannot be read"},
        {"truncated.der", {}, nullptr, "holds no RSA public key, private key or certificate"},
        {"trailing.der", {}, nullptr, "holds bytes after its certificate"},
        {"trailing-key.der", {}, nullptr, "holds bytes after its key"},
        {"text.txt", {}, nullptr, "holds no RSA public key, private key or certificate"},
        {"random.bin", {}, nullptr, "holds no RSA public key, private key or certificate"},
        {"empty", {}, nullptr, "is empty"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.File) + (row.Passphrase ? " with passphrase " + *row.Passphrase : ""));
        const std::string data = ReadFile(File(row.File));
        if (row.Expected == nullptr) {
            try {
                const TRsaPublicKeySource read = ReadRsaPublicKey(data, row.File, row.Passphrase);
                ADD_FAILURE() << "read a key: " << Hex(read.Key.Modulus);
            } catch (const EKeyFormatError& error) {
                EXPECT_NE(error.Message().find(row.HolderOrError), std::string::npos) << error.Message();
                EXPECT_NE(error.Message().find(std::string("\"") + row.File + "\""), std::string::npos)
                    << error.Message();
            }
            continue;
        }
        const TRsaPublicKeySource read = ReadRsaPublicKey(data, row.File, row.Passphrase);
        EXPECT_EQ(Hex(read.Key.Modulus), Hex(row.Expected->N));
        EXPECT_EQ(Hex(read.Key.Exponent), Hex(row.Expected->E));
        EXPECT_EQ(read.Holder, row.HolderOrError);
        if (row.Note) {
            ASSERT_EQ(read.Notes.size(), 1u);
            EXPECT_NE(read.Notes[0].find("holds 2 keys or certificates; the first is used"),
                      std::string::npos)
                << read.Notes[0];
        } else {
            EXPECT_TRUE(read.Notes.empty()) << read.Notes.front();
        }
    }
}

// An encrypted key without a passphrase must fail at once even where OpenSSL could ask on a
// terminal: the reader runs in a child whose controlling terminal is a pseudo-terminal.
TEST_F(KeyFormats, AnEncryptedKeyWithoutPassphraseNeverPromptsOnTheTerminal) {
    const std::string data = ReadFile(File("legacy-encrypted.pem"));
    const std::string pkcs8 = ReadFile(File("encrypted.pem"));
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        for (const std::string* input : {&data, &pkcs8}) {
            try {
                ReadRsaPublicKey(*input, "key.pem");
                ++failures;
            } catch (const EKeyFormatError& error) {
                failures += error.Message().find("a passphrase is needed") == std::string::npos ? 1 : 0;
            }
        }
        _exit(failures == 0 ? 0 : 1);
    }
    std::string terminal;
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!exited && std::chrono::steady_clock::now() < deadline) {
        pollfd poller{master, POLLIN, 0};
        char buffer[256];
        // Once the child has gone the terminal reports an error at once; the wait below then ends it.
        const ssize_t got = poll(&poller, 1, 100) > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (got > 0)
            terminal.append(buffer, static_cast<std::size_t>(got));
        else
            usleep(10000);
        exited = waitpid(child, &status, WNOHANG) == child;
    }
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(master);
    ASSERT_TRUE(exited) << "the reader waited on the terminal; it showed: " << terminal;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(terminal, "");
}

// ---- Private keys ----

// The primes of the key, as a set.
std::set<std::string> PrimesOf(const TRsaPrivateKey& key) {
    return {Hex(key.Prime1), Hex(key.Prime2)};
}

TEST_F(KeyFormats, PrivateKeysFromOpenSslGiveBackItsPrimesAndPassItsCheck) {
    const std::string folder = Folder();
    for (const std::string name : {"rsa", "rsa-e3", "rsa2040", "rsa2048"}) {
        SCOPED_TRACE(name);
        const TOracleKey oracle = OracleKey(File(name + ".pem"));
        const TRsaPrivateKey key = RsaPrivateKeyFromPrimes(oracle.N, oracle.E, oracle.D, oracle.P, oracle.Q);
        EXPECT_EQ(PrimesOf(key), (std::set<std::string>{Hex(oracle.P), Hex(oracle.Q)}));
        EXPECT_EQ(Hex(key.Modulus), Hex(oracle.N));

        const std::string pem = EncodeRsaPrivateKeyPem(key);
        EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
        WriteFile(File("written.pem"), pem);
        EXPECT_EQ(Shell(folder, "openssl pkey -check -noout -in written.pem"), 0);
        EXPECT_EQ(ShellOutput(folder, "openssl rsa -noout -modulus -in written.pem"),
                  ShellOutput(folder, "openssl rsa -noout -modulus -in " + name + ".pem"));
        // The CRT values are OpenSSL's own.
        EXPECT_EQ(Hex(ShellOutput(folder, "openssl rsa -outform DER -in written.pem")),
                  Hex(ShellOutput(folder, "openssl rsa -outform DER -in " + name + ".pem")));
    }
}

TEST_F(KeyFormats, EncryptedPrivateKeysOpenOnlyWithTheirPassphrase) {
    const std::string folder = Folder();
    const TOracleKey oracle = OracleKey(File("rsa.pem"));
    const TRsaPrivateKey key = RsaPrivateKeyFromPrimes(oracle.N, oracle.E, oracle.D, oracle.P, oracle.Q);
    const std::string passphrase = "correct horse \xE4 battery";
    const std::string pem = EncodeRsaPrivateKeyPem(key, passphrase);
    EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(pem.find(Hex(oracle.D)), std::string::npos);
    WriteFile(File("sealed.pem"), pem);
    WriteFile(File("right.txt"), passphrase + "\n");
    WriteFile(File("wrong.txt"), "correct horse battery\n");
    EXPECT_EQ(Shell(folder, "openssl pkey -check -noout -in sealed.pem -passin file:right.txt"), 0);
    EXPECT_NE(Shell(folder, "openssl pkey -check -noout -in sealed.pem -passin file:wrong.txt"), 0);
    EXPECT_NE(Shell(folder, "openssl pkey -noout -in sealed.pem -passin pass:"), 0);
    EXPECT_EQ(Hex(ShellOutput(folder, "openssl rsa -outform DER -in sealed.pem -passin file:right.txt")),
              Hex(ShellOutput(folder, "openssl rsa -outform DER -in rsa.pem")));

    // AES-256-CBC under PBKDF2 with HMAC-SHA-256 and 600000 (0x927C0) iterations.
    const std::string structure = ShellOutput(folder, "openssl asn1parse -in sealed.pem");
    for (const char* part :
         {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc", "INTEGER           :0927C0"})
        EXPECT_NE(structure.find(part), std::string::npos) << part << " in\n" << structure;

    // The reader opens it again, and two encryptions of one key differ (fresh salt and IV).
    EXPECT_EQ(Hex(ReadRsaPublicKey(pem, "sealed.pem", passphrase).Key.Modulus), Hex(oracle.N));
    EXPECT_THROW(ReadRsaPublicKey(pem, "sealed.pem", std::string("correct horse battery")), EKeyFormatError);
    EXPECT_NE(EncodeRsaPrivateKeyPem(key, passphrase), pem);
    EXPECT_THROW(EncodeRsaPrivateKeyPem(key, std::string()), EKeyFormatError);
}

// Keys from the system's own generation with the primes its result carries, as zarnkey genrsa
// writes them: OpenSSL's check accepts each.
TEST_F(KeyFormats, GeneratedKeysWithTheirPrimesPassOpenSslsCheck) {
    class TSeededSource : public TCandidateSource {
    public:
        std::uint32_t Below(std::uint32_t n) override {
            return static_cast<std::uint32_t>(
                std::uniform_int_distribution<std::uint64_t>(0, n - 1)(Generator));
        }
        std::mt19937_64 Generator = test::SeededGenerator(1504);
    };
    class THost : public TKeyGenHost {
    public:
        void SetStatusText(const std::string&) override {}
        void SetRunsText(const std::string&) override {}
        void RepaintNow() override {}
        void ShowRunResult(const std::string& e, const std::string& n, const std::string& d) override {
            E = e, N = n, D = d;
        }
        void ProcessPendingEvents() override {}
        bool IsStopRequested() override { return false; }
        std::string E, N, D;
    };
    SCOPED_TRACE(test::SeedTrace());
    TSeededSource source;
    for (const std::int32_t length : {8, 16, 32, 64}) {
        THost host;
        const TKeyGenResult result = GenerateRsaKeyPair(length, host, source);
        SCOPED_TRACE("n = " + host.N + ", e = " + host.E + ", d = " + host.D);
        const TRsaPrivateKey key =
            RsaPrivateKeyFromPrimes(HexToBytes(host.N), HexToBytes(host.E), HexToBytes(host.D),
                                    HexToBytes(result.PrimePHex), HexToBytes(result.PrimeQHex));
        WriteFile(File("generated.pem"), EncodeRsaPrivateKeyPem(key));
        // The check covers the CRT values: dP, dQ and qInv must agree with p, q and d.
        EXPECT_EQ(Shell(Folder(), "openssl pkey -check -noout -in generated.pem"), 0);
    }
}

TEST_F(KeyFormats, PrimesThatAreNoKeyPairAreRefused) {
    const TOracleKey oracle = OracleKey(File("rsa.pem"));
    const auto plusTwo = [](std::string bytes) {
        bytes.back() = static_cast<char>(static_cast<unsigned char>(bytes.back()) + 2);
        return bytes;
    };
    const struct {
        std::string N, E, D, P, Q;
        const char* Error;
    } cases[] = {
        {oracle.N, oracle.E, plusTwo(oracle.D), oracle.P, oracle.Q, "does not belong"},
        {oracle.N, std::string("\x01\x00\x03", 3), oracle.D, oracle.P, oracle.Q, "does not belong"},
        {plusTwo(oracle.N), oracle.E, oracle.D, oracle.P, oracle.Q, "do not make its modulus"},
        {oracle.N, oracle.E, oracle.D, plusTwo(oracle.P), oracle.Q, "do not make its modulus"},
        {oracle.N, oracle.E, oracle.D, oracle.N, "\x01", "do not make its modulus"},
        {oracle.N, "", oracle.D, oracle.P, oracle.Q, "is zero"},
        // 61^2 = 3721 with e = 17, d = 17^-1 mod 3660: the same prime twice.
        {std::string("\x0E\x89", 2), "\x11", std::string("\x08\x69", 2), "\x3D", "\x3D",
         "not distinct primes"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE("n = " + Hex(row.N) + ", e = " + Hex(row.E) + ", p = " + Hex(row.P));
        try {
            const TRsaPrivateKey key = RsaPrivateKeyFromPrimes(row.N, row.E, row.D, row.P, row.Q);
            ADD_FAILURE() << "made a key of p = " << Hex(key.Prime1) << ", q = " << Hex(key.Prime2);
        } catch (const EKeyFormatError& error) {
            EXPECT_NE(error.Message().find(row.Error), std::string::npos) << error.Message();
        }
    }
    // The textbook key, its primes in either order.
    const TRsaPrivateKey textbook = RsaPrivateKeyFromPrimes(std::string("\x0C\xA1", 2), "\x11",
                                                            std::string("\x0A\xC1", 2), "\x35", "\x3D");
    EXPECT_EQ(Hex(textbook.Prime1), "3D");
    EXPECT_EQ(Hex(textbook.Exponent1), "35");   // 2753 mod 60
    EXPECT_EQ(Hex(textbook.Coefficient), "26"); // 53^-1 mod 61 = 38
}

} // namespace
} // namespace zarn
