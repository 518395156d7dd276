// zarnkey's commands for the standard key formats, run as a user runs them (the built program in a
// child process), with the openssl command line and library as the oracle: genrsa into a private
// key file and a key file, pubkey, export --from-key, and the key facts of show.
#include "cli/GenRsaCommand.h"
#include "cli/ZarnKeyCommandLine.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <pty.h>
#include <set>
#include <sys/stat.h>

namespace zarn {
namespace {

using test::MakeOpenSslKeys;
using test::ReadFile;
using test::RunProgram;
using test::Shell;
using test::ShellOutput;
using test::TRun;
using test::TTemporaryFolder;
using test::WriteFile;

// ---- The openssl library ----

// The modulus, public and private exponent of a private key file, upper-case hexadecimal as
// zarnkey prints them, read by OpenSSL's PEM reader with `passphrase`.
struct TOracleKey {
    std::string N, E, D;
};

std::string HexParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return "<missing>";
    char* hex = BN_bn2hex(value);
    std::string text = hex;
    OPENSSL_free(hex);
    BN_free(value);
    return text;
}

TOracleKey OracleKey(const std::string& fileName, const std::string& passphrase) {
    const std::string pem = ReadFile(fileName);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(passphrase.c_str()));
    BIO_free(bio);
    if (key == nullptr) {
        ADD_FAILURE() << "OpenSSL cannot read " << fileName;
        return {};
    }
    TOracleKey numbers{HexParam(key, OSSL_PKEY_PARAM_RSA_N), HexParam(key, OSSL_PKEY_PARAM_RSA_E),
                       HexParam(key, OSSL_PKEY_PARAM_RSA_D)};
    EVP_PKEY_free(key);
    return numbers;
}

// ---- Files ----

mode_t ModeOf(const std::string& fileName) {
    struct stat info {};
    EXPECT_EQ(lstat(fileName.c_str(), &info), 0) << fileName;
    return info.st_mode & 07777;
}

// The names in `folder` with their sizes, to show that a command wrote nothing.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        struct stat info {};
        lstat((folder + "/" + name).c_str(), &info);
        if (name != "." && name != "..")
            names.insert(name + " " + std::to_string(info.st_size));
    }
    if (dir != nullptr)
        closedir(dir);
    return names;
}

std::vector<std::string> RecordOptions() {
    return {"--owner-id", "1234567890", "--index", "5", "--exp-date", "2612"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// genrsa with `args` at 64 bytes, the shortest key (512 bits) that pubkey converts. genrsa itself
// starts again when a generation runs out of runs (three attempts by default).
TRun GenRsa(const std::vector<std::string>& args) {
    return RunProgram(std::vector<std::string>{"genrsa", "--bytes", "64"} + args);
}

// ---- Keys made once for all tests ----

class KeyFormatCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new TTemporaryFolder;
        const auto make = [](const std::string& command) {
            ASSERT_EQ(Shell(s_folder->Path(), command), 0) << command;
        };
        ASSERT_EQ(MakeOpenSslKeys(s_folder->Path()), "");
        make("cat ec.pem certificate.pem > ec-then-certificate.pem");
        make("cat certificate.pem ec.pem > certificate-then-ec.pem");
        make("echo right > right.pass && echo wrong > wrong.pass && : > empty.pass && chmod 600 *.pass");
        make("echo 'no key here' > text.txt && : > empty.txt");
        s_modulus = ShellOutput(s_folder->Path(), "openssl rsa -in rsa.pem -noout -modulus");
        s_modulus = s_modulus.substr(s_modulus.find('=') + 1);
        s_modulus.erase(s_modulus.find_last_not_of('\n') + 1);
    }
    static void TearDownTestSuite() {
        delete s_folder;
        s_folder = nullptr;
    }
    static std::string Fixture(const std::string& name) { return s_folder->File(name); }
    // A key file at `out` with rsa.pem's public key, exported from spki.pem.
    static TRun ExportSpki(const std::string& out) {
        return RunProgram(
            std::vector<std::string>{"export", "--out", out, "--from-key", Fixture("spki.pem")} +
            RecordOptions());
    }

    static TTemporaryFolder* s_folder;
    static std::string s_modulus; // of rsa.pem, upper-case hexadecimal
};

TTemporaryFolder* KeyFormatCommands::s_folder = nullptr;
std::string KeyFormatCommands::s_modulus;

// ---- genrsa --private-out, --record-out ----

TEST_F(KeyFormatCommands, GenRsaWritesAKeyOpenSslAcceptsAndARecordOfItsPublicKey) {
    struct Variant {
        const char* name;
        bool passphrase;
        bool json;
        bool replace; // the targets exist with mode 0644 and --force is given
    };
    for (const Variant& variant :
         {Variant{"plain", false, false, false}, Variant{"encrypted", true, true, false},
          Variant{"replacing", true, false, true}}) {
        SCOPED_TRACE(variant.name);
        TTemporaryFolder folder;
        const std::string key = folder.File("key.pem");
        const std::string record = folder.File("key.txt");
        std::vector<std::string> args = {"--private-out", key, "--record-out", record};
        args = args + RecordOptions();
        if (variant.passphrase)
            args = args + std::vector<std::string>{"--passphrase-file", Fixture("right.pass")};
        if (variant.json)
            args.push_back("--json");
        if (variant.replace) {
            WriteFile(key, "old");
            WriteFile(record, "old");
            chmod(key.c_str(), 0644);
            args.push_back("--force");
        }
        const TRun run = GenRsa(args);
        ASSERT_EQ(run.Exit, kExitSuccess) << run.Out << run.Err;
        EXPECT_EQ(ModeOf(key), 0600u);

        // OpenSSL checks the key, and opens an encrypted one only with the right passphrase.
        const std::string passIn = variant.passphrase ? " -passin file:" + Fixture("right.pass") : "";
        EXPECT_EQ(Shell(folder.Path(), "openssl pkey -in key.pem -check -noout" + passIn), 0);
        if (variant.passphrase) {
            EXPECT_NE(Shell(folder.Path(), "openssl pkey -in key.pem -noout -passin pass:"), 0);
            EXPECT_NE(
                Shell(folder.Path(), "openssl pkey -in key.pem -noout -passin file:" + Fixture("wrong.pass")),
                0);
            EXPECT_NE(ReadFile(key).find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
        } else {
            EXPECT_EQ(ReadFile(key).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
        }
        const TOracleKey oracle = OracleKey(key, variant.passphrase ? "right" : "");
        ASSERT_EQ(oracle.N.size(), 128u);

        // The public key is printed, the private exponent nowhere.
        if (variant.json) {
            const nlohmann::json object = nlohmann::json::parse(run.Out);
            EXPECT_EQ(object["PublicKeyModulus"], oracle.N);
            EXPECT_EQ(object["PublicKeyExponent"], "010001");
            EXPECT_FALSE(object.contains("PrivateKeyExponent"));
            EXPECT_EQ(object["PrivateKeyFile"], key);
            EXPECT_EQ(object["RecordFile"], record);
        } else {
            EXPECT_NE(run.Out.find("PublicKeyModulus: " + oracle.N + "\n"), std::string::npos) << run.Out;
            EXPECT_NE(run.Out.find("PrivateKeyFile: " + key + "\n"), std::string::npos) << run.Out;
            EXPECT_EQ(run.Out.find("PrivateKeyExponent"), std::string::npos) << run.Out;
        }
        std::string lowerD = oracle.D;
        std::transform(lowerD.begin(), lowerD.end(), lowerD.begin(), [](char c) { return std::tolower(c); });
        for (const std::string* stream : {&run.Out, &run.Err}) {
            EXPECT_EQ(stream->find(oracle.D), std::string::npos);
            EXPECT_EQ(stream->find(lowerD), std::string::npos);
        }

        // The record imports with status 0, and its public key is the private key's, in every form.
        const TRun show = RunProgram({"show", "--json", record});
        ASSERT_EQ(show.Exit, kExitSuccess) << show.Out;
        const nlohmann::json shown = nlohmann::json::parse(show.Out);
        EXPECT_EQ(shown["PublicKeyModulus"], oracle.N);
        EXPECT_EQ(shown["PublicKeyOwnerId"], "1234567890");
        EXPECT_EQ(shown["PublicKeyIndex"], 5);
        EXPECT_EQ(shown["PublicKeyExpDate"], "2612");
        EXPECT_EQ(shown["PublicKeyAlgorithmIndicator"], 1);
        const std::string der =
            ShellOutput(folder.Path(), "openssl pkey -in key.pem -pubout -outform DER" + passIn);
        ASSERT_FALSE(der.empty());
        EXPECT_EQ(RunProgram({"pubkey", "--der", record}).Out, der);
        EXPECT_EQ(RunProgram({"pubkey", record}).Out,
                  ShellOutput(folder.Path(), "openssl pkey -in key.pem -pubout" + passIn));
        EXPECT_EQ(RunProgram({"pubkey", "--pkcs1", record}).Out,
                  ShellOutput(folder.Path(), "openssl rsa -in key.pem -RSAPublicKey_out" + passIn));
        EXPECT_EQ(
            RunProgram({"pubkey", "--pkcs1", "--der", record}).Out,
            ShellOutput(folder.Path(), "openssl rsa -in key.pem -RSAPublicKey_out -outform DER" + passIn));
        EXPECT_EQ(shown["KeySizeBits"], 512);
        EXPECT_EQ(shown["KeyFingerprintSha256"].get<std::string>() + "  -\n",
                  ShellOutput(folder.Path(),
                              "openssl pkey -in key.pem -pubout -outform DER" + passIn + " | sha256sum"));
    }
}

TEST_F(KeyFormatCommands, GenRsaRefusesWhatItCannotWriteBeforeGeneratingAnyKey) {
    TTemporaryFolder folder;
    const std::string f = folder.Path();
    WriteFile(folder.File("exists.pem"), "keep me");
    WriteFile(folder.File("exists.txt"), "keep me too");
    ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.File("folder").c_str(), 0700), 0);
    WriteFile(folder.File("open.pass"), "open\n");
    chmod(folder.File("open.pass").c_str(), 0644);
    const std::vector<std::string> record =
        std::vector<std::string>{"--record-out", folder.File("new.txt")} + RecordOptions();
    struct Row {
        std::vector<std::string> args;
        int exit;
        std::string text;
    };
    const Row rows[] = {
        {{"--private-out", folder.File("exists.pem")},
         kExitStatusNotZero,
         "exists.pem\" exists; add --force"},
        {std::vector<std::string>{"--private-out", folder.File("new.pem"), "--record-out",
                                  folder.File("exists.txt")} +
             RecordOptions(),
         kExitStatusNotZero, "exists.txt\" exists; add --force"},
        {{"--private-out", folder.File("missing/new.pem")}, kExitRaisedError, "No such file or directory"},
        {{"--private-out", folder.File("folder")}, kExitRaisedError, "Is a directory"},
        {{"--private-out", folder.File("fifo"), "--force"}, kExitRaisedError, "not a regular file"},
        {{"--private-out", folder.File("new.pem"), "--passphrase-file", Fixture("empty.pass")},
         kExitStatusNotZero,
         "has an empty first line"},
        {{"--private-out", folder.File("new.pem"), "--passphrase-file", folder.File("missing.pass")},
         kExitRaisedError,
         "cannot open file"},
        {std::vector<std::string>{"--private-out", folder.File("new.txt")} + record, kExitUsage,
         "name the same file"},
        {record, kExitUsage, "--record-out requires --private-out"},
        {{"--private-out", folder.File("new.pem"), "--record-out", folder.File("new.txt"), "--owner-id",
          "12345", "--index", "5", "--exp-date", "2612"},
         kExitUsage,
         "10 decimal digits"},
        {{"--private-out", folder.File("new.pem"), "--record-out", folder.File("new.txt"), "--owner-id",
          "1234567890", "--index", "256", "--exp-date", "2612"},
         kExitUsage,
         "0 to 255"},
        {{"--private-out", folder.File("new.pem"), "--record-out", folder.File("new.txt"), "--owner-id",
          "1234567890", "--index", "5", "--exp-date", "26-12"},
         kExitUsage,
         "4 decimal digits"},
        {{"--private-out", folder.File("new.pem"), "--owner-id", "1234567890"},
         kExitUsage,
         "requires --record-out"},
        {{"--passphrase-file", Fixture("right.pass")}, kExitUsage, "requires --private-out"},
    };
    const std::set<std::string> before = Listing(f);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const TRun run = RunProgram(std::vector<std::string>{"genrsa", "--bytes", "32"} + row.args);
        EXPECT_EQ(run.Exit, row.exit);
        EXPECT_NE(run.Err.find(row.text), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("Runs: 1"), std::string::npos) << "a key was generated";
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(Listing(f), before);
    }

    // A passphrase file that others can read is used, with a warning.
    const TRun open =
        GenRsa({"--private-out", folder.File("open.pem"), "--passphrase-file", folder.File("open.pass")});
    EXPECT_EQ(open.Exit, kExitSuccess) << open.Err;
    EXPECT_NE(open.Err.find("warning: the passphrase file \"" + folder.File("open.pass") + "\" can be read"),
              std::string::npos)
        << open.Err;
    EXPECT_EQ(Shell(f, "openssl pkey -in open.pem -check -noout -passin pass:open"), 0);

    // A folder the user may not write, as a user who is not root.
    ASSERT_EQ(mkdir(folder.File("locked").c_str(), 0555), 0);
    chmod(f.c_str(), 0755);
    const std::string locked = folder.File("locked/new.pem");
    EXPECT_EQ(test::RunUnprivileged([&] {
                  const TRun run = test::RunZarnKeyWith({"genrsa", "--bytes", "32", "--private-out", locked});
                  return run.Exit == kExitRaisedError &&
                                 run.Err.find("Permission denied") != std::string::npos &&
                                 run.Err.find("Runs: 1") == std::string::npos
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_TRUE(Listing(folder.File("locked")).empty());
}

TEST_F(KeyFormatCommands, GenRsaWithoutAValidPairWritesNoFile) {
    // An odd length never gives a valid pair; the command line refuses it, so the command runs here
    // behind its option parsing.
    TTemporaryFolder folder;
    TGenRsaOptions options;
    options.Bytes = 11;
    options.Json = true;
    options.PrivateOut = folder.File("key.pem");
    std::ostringstream out, err;
    EXPECT_EQ(RunGenRsa(options, out, err), kExitStatusNotZero);
    const nlohmann::json object = nlohmann::json::parse(out.str());
    EXPECT_EQ(object["outcome"], "kgMaxRunsReached");
    EXPECT_FALSE(object.contains("PrivateKeyExponent"));
    EXPECT_FALSE(object.contains("PrivateKeyFile"));
    EXPECT_TRUE(Listing(folder.Path()).empty());
}

// ---- export --from-key ----

TEST_F(KeyFormatCommands, ExportFromKeyTakesTheModulusOfEveryKeyForm) {
    struct Row {
        std::string file;
        std::vector<std::string> extra;
    };
    const Row rows[] = {
        {"spki.pem", {}},
        {"spki.der", {}},
        {"pkcs1-public.pem", {}},
        {"pkcs1-public.der", {}},
        {"pkcs1-private.pem", {}},
        {"rsa.pem", {}},
        {"certificate.pem", {}},
        {"certificate.der", {}},
        {"encrypted.pem", {"--passphrase-file", Fixture("right.pass")}},
        {"certificate-then-ec.pem", {}},
    };
    TTemporaryFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string out = folder.File(row.file + ".txt");
        const TRun run =
            RunProgram(std::vector<std::string>{"export", "--out", out, "--from-key", Fixture(row.file)} +
                       RecordOptions() + row.extra);
        EXPECT_EQ(run.Exit, kExitSuccess) << run.Err;
        EXPECT_NE(run.Out.find("Status: 0\n"), std::string::npos) << run.Out;
        const TRun show = RunProgram({"show", "--json", out});
        ASSERT_EQ(show.Exit, kExitSuccess) << show.Out;
        const nlohmann::json shown = nlohmann::json::parse(show.Out);
        EXPECT_EQ(shown["PublicKeyModulus"], s_modulus);
        EXPECT_EQ(shown["PublicKeyExponent"], "010001");
        EXPECT_EQ(shown["PublicKeyModulusLength"], 128);
        EXPECT_EQ(shown["PublicKeyExponentLength"], 3);
        EXPECT_EQ(shown["HashAlgorithmIndicator"], 1);
        EXPECT_EQ(shown["PublicKeyAlgorithmIndicator"], 1);
        EXPECT_EQ(shown["KeySizeBits"], 1024);
        // Several keys in one file: the first one, and a note that says so.
        const bool several = row.file == "certificate-then-ec.pem";
        EXPECT_EQ(run.Err.find("zarnkey: note: \"" + Fixture(row.file) +
                               "\" holds 2 keys or certificates; the first is used: the certificate") !=
                      std::string::npos,
                  several)
            << run.Err;
    }
    // Given indicators still count.
    const TRun given =
        RunProgram(std::vector<std::string>{"export", "--out", folder.File("given.txt"), "--from-key",
                                            Fixture("spki.pem"), "--algorithm-indicator", "7"} +
                   RecordOptions());
    EXPECT_EQ(given.Exit, kExitSuccess) << given.Err;
    EXPECT_EQ(
        nlohmann::json::parse(
            RunProgram({"show", "--json", folder.File("given.txt")}).Out)["PublicKeyAlgorithmIndicator"],
        7);
}

TEST_F(KeyFormatCommands, ExportFromKeyRefusesBadInputAndWritesNothing) {
    TTemporaryFolder folder;
    const std::string out = folder.File("out.txt");
    struct Row {
        std::vector<std::string> args;
        int exit;
        std::string text;
    };
    const Row rows[] = {
        {{"--from-key", Fixture("empty.txt")}, kExitStatusNotZero, "is empty"},
        {{"--from-key", Fixture("text.txt")}, kExitStatusNotZero, "holds no RSA public key"},
        {{"--from-key", Fixture("ec.pem")}, kExitStatusNotZero, "not an RSA key"},
        {{"--from-key", Fixture("ec-then-certificate.pem")},
         kExitStatusNotZero,
         "holds a key of type EC: not an RSA key"},
        {{"--from-key", Fixture("rsa2048.pem")}, kExitStatusNotZero, "256 bytes long"},
        {{"--from-key", Fixture("encrypted.pem")}, kExitStatusNotZero, "a passphrase is needed"},
        {{"--from-key", Fixture("encrypted.pem"), "--passphrase-file", Fixture("wrong.pass")},
         kExitStatusNotZero,
         "wrong passphrase"},
        {{"--from-key", Fixture("encrypted.pem"), "--passphrase-file", Fixture("empty.pass")},
         kExitStatusNotZero,
         "empty first line"},
        {{"--from-key", Fixture("missing.pem")}, kExitRaisedError, "No such file or directory"},
        {{"--from-key", "/dev/zero"}, kExitRaisedError, "not a regular file"},
        {{"--from-key", Fixture("spki.pem"), "--modulus", "ABCD"}, kExitUsage, "excludes"},
        {{"--from-key", Fixture("spki.pem"), "--from-json", Fixture("text.txt")}, kExitUsage, "excludes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const TRun run =
            RunProgram(std::vector<std::string>{"export", "--out", out} + RecordOptions() + row.args);
        EXPECT_EQ(run.Exit, row.exit);
        EXPECT_NE(run.Err.find(row.text), std::string::npos) << run.Err;
        EXPECT_TRUE(Listing(folder.Path()).empty());
    }
    const TRun noIndex = RunProgram({"export", "--out", out, "--from-key", Fixture("spki.pem"), "--owner-id",
                                     "1234567890", "--exp-date", "2612"});
    EXPECT_EQ(noIndex.Exit, kExitUsage);
    EXPECT_NE(noIndex.Err.find("--index is required with --from-key"), std::string::npos) << noIndex.Err;
    EXPECT_EQ(RunProgram({"export", "--out", out, "--passphrase-file", Fixture("right.pass")}).Exit,
              kExitUsage);
    EXPECT_TRUE(Listing(folder.Path()).empty());
}

// ---- pubkey ----

TEST_F(KeyFormatCommands, PubKeyConvertsOnlyARecordThatImportsCleanly) {
    TTemporaryFolder folder;
    const std::string good = folder.File("good.txt");
    ASSERT_EQ(ExportSpki(good).Exit, kExitSuccess);
    // The same record with one modulus digit changed fails its hash; without a hash it is not verified.
    std::string line = ReadFile(good);
    line[30] = line[30] == '0' ? '1' : '0';
    WriteFile(folder.File("damaged.txt"), line);
    ASSERT_EQ(
        RunProgram(std::vector<std::string>{"export", "--out", folder.File("unhashed.txt"), "--from-key",
                                            Fixture("spki.pem"), "--hash-indicator", "2", "--allow-invalid"} +
                   RecordOptions())
            .Exit,
        kExitStatusNotZero);
    struct Row {
        std::string file;
        std::string text;
    };
    const Row rows[] = {
        {"damaged.txt", "status 112: Hash verification failed"},
        {"unhashed.txt", "status 111: Incorrect hash result"},
        {"missing.txt", "status 2: File " + folder.File("missing.txt") + " does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string converted = folder.File(row.file + ".pem");
        const TRun run = RunProgram({"pubkey", folder.File(row.file), "--out", converted});
        EXPECT_EQ(run.Exit, kExitStatusNotZero);
        EXPECT_NE(run.Err.find(row.text), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(access(converted.c_str(), F_OK), 0);
    }

    // --out: a new file as files are normally made; an existing one only with --force.
    const std::string pem = folder.File("key.pem");
    const mode_t mask = umask(022);
    const TRun first = RunProgram({"pubkey", good, "--out", pem});
    umask(mask);
    EXPECT_EQ(first.Exit, kExitSuccess) << first.Err;
    EXPECT_EQ(first.Out, "");
    EXPECT_EQ(ReadFile(pem), ReadFile(Fixture("spki.pem")));
    EXPECT_EQ(ModeOf(pem), 0644u);
    const TRun again = RunProgram({"pubkey", good, "--der", "--out", pem});
    EXPECT_EQ(again.Exit, kExitStatusNotZero);
    EXPECT_NE(again.Err.find("key.pem\" exists; add --force"), std::string::npos) << again.Err;
    EXPECT_EQ(ReadFile(pem), ReadFile(Fixture("spki.pem")));
    EXPECT_EQ(RunProgram({"pubkey", good, "--der", "--out", pem, "--force"}).Exit, kExitSuccess);
    EXPECT_EQ(ReadFile(pem), ReadFile(Fixture("spki.der")));
    EXPECT_EQ(RunProgram({"pubkey", good, "--force"}).Exit, kExitUsage);
}

TEST_F(KeyFormatCommands, PubKeyWritesNoDerToATerminal) {
    TTemporaryFolder folder;
    const std::string good = folder.File("good.txt");
    ASSERT_EQ(ExportSpki(good).Exit, kExitSuccess);
    for (const bool der : {true, false}) {
        int master = -1;
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            const char* derArgs[] = {ZARNKEY_PATH, "pubkey", "--der", good.c_str(), nullptr};
            const char* pemArgs[] = {ZARNKEY_PATH, "pubkey", good.c_str(), nullptr};
            execv(ZARNKEY_PATH, const_cast<char**>(der ? derArgs : pemArgs));
            _exit(127);
        }
        std::string terminal;
        char buffer[4096];
        for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) // EIO once the child has gone
            terminal.append(buffer, static_cast<std::size_t>(got));
        close(master);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (der) {
            EXPECT_EQ(WEXITSTATUS(status), kExitUsage);
            EXPECT_NE(terminal.find("use --out FILE or redirect standard output"), std::string::npos)
                << terminal;
            // The DER would hold the rsaEncryption object identifier.
            EXPECT_EQ(terminal.find("\x2a\x86\x48\x86\xf7\x0d"), std::string::npos) << "no DER bytes";
        } else {
            EXPECT_EQ(WEXITSTATUS(status), kExitSuccess);
            EXPECT_NE(terminal.find("-----BEGIN PUBLIC KEY-----"), std::string::npos) << terminal;
        }
    }
}

} // namespace
} // namespace zarn

namespace zarn {
namespace {

// Where a private key may be written, as root and as an ordinary user (nobody): one table of targets
// and outcomes. Every refusal comes before any key is generated, and leaves the target as it was.
TEST(GenRsaTargets, APrivateKeyIsNeverLostNorAnotherUsersFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the folders and files of other users need root to set up";
    TTemporaryFolder folder;
    const std::string f = folder.Path();
    chmod(f.c_str(), 0755);
    const uid_t nobody = 65534;
    const auto file = [&](const std::string& name, uid_t owner, mode_t mode) {
        WriteFile(folder.File(name), "old " + name);
        EXPECT_EQ(chown(folder.File(name).c_str(), owner, owner), 0);
        chmod(folder.File(name).c_str(), mode);
    };
    // A sticky folder everyone may write to, as /tmp is.
    ASSERT_EQ(mkdir(folder.File("shared").c_str(), 01777), 0);
    chmod(folder.File("shared").c_str(), 01777);
    file("shared/theirs.pem", nobody, 0644);
    file("mine.txt", 0, 0600);
    ASSERT_EQ(symlink(folder.File("mine.txt").c_str(), folder.File("shared/link.pem").c_str()), 0);
    ASSERT_EQ(lchown(folder.File("shared/link.pem").c_str(), nobody, nobody), 0);
    file("theirs.pem", nobody, 0600);
    file("shared/roots.txt", 0, 0644);
    file("pair.pem", 0, 0600);
    ASSERT_EQ(link(folder.File("pair.pem").c_str(), folder.File("pair-too.txt").c_str()), 0);

    const std::vector<std::string> record = {"--owner-id", "1234567890", "--index",
                                             "5",          "--exp-date", "1229"};
    struct TRow {
        const char* Name;
        bool AsNobody;
        std::vector<std::string> Args;
        int Exit;
        const char* Text;      // in standard error
        std::string Unchanged; // a file that must keep its old content ("" for none)
    };
    const TRow rows[] = {
        {"one file under two names", false,
         std::vector<std::string>{"--private-out", folder.File("pair.pem"), "--record-out",
                                  folder.File("pair-too.txt")} +
             record,
         kExitUsage, "--record-out and --private-out name the same file", "pair.pem"},
        {"another user's file in a shared sticky folder",
         false,
         {"--private-out", folder.File("shared/theirs.pem")},
         kExitRaisedError,
         "it belongs to another user",
         "shared/theirs.pem"},
        {"another user's link in a shared sticky folder",
         false,
         {"--private-out", folder.File("shared/link.pem")},
         kExitRaisedError,
         "another user's symbolic link in a sticky folder",
         "mine.txt"},
        {"another user's file elsewhere",
         false,
         {"--private-out", folder.File("theirs.pem")},
         kExitRaisedError,
         "it belongs to another user (uid 65534), and this file would hold a private key",
         "theirs.pem"},
        {"root's file in a shared sticky folder, as nobody", true,
         std::vector<std::string>{"--private-out", folder.File("shared/new.pem"), "--record-out",
                                  folder.File("shared/roots.txt")} +
             record,
         kExitRaisedError, "sticky folder, where only its owner may replace it", "shared/roots.txt"},
        {"root's file, as nobody",
         true,
         {"--private-out", folder.File("shared/roots.txt")},
         kExitRaisedError,
         "it belongs to another user (uid 0)",
         "shared/roots.txt"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::vector<std::string> args =
            std::vector<std::string>{"genrsa", "--bytes", "64", "--force"} + row.Args;
        TRun run;
        if (row.AsNobody) {
            const int exit = test::RunUnprivileged([&] {
                const TRun inner = test::RunZarnKeyWith(args);
                return inner.Exit == row.Exit && inner.Err.find(row.Text) != std::string::npos &&
                               inner.Err.find("Runs: 1") == std::string::npos
                           ? 0
                           : 1;
            });
            EXPECT_EQ(exit, 0);
        } else {
            run = RunProgram(args);
            EXPECT_EQ(run.Exit, row.Exit) << run.Err;
            EXPECT_NE(run.Err.find(row.Text), std::string::npos) << run.Err;
            EXPECT_EQ(run.Err.find("Runs: 1"), std::string::npos) << "refused after generating";
        }
        EXPECT_EQ(ReadFile(folder.File(row.Unchanged)), "old " + row.Unchanged);
    }

    // Root's own file is replaced by a key that stays root's, mode 0600, also from 0644.
    file("own.pem", 0, 0644);
    EXPECT_EQ(
        RunProgram({"genrsa", "--bytes", "64", "--force", "--private-out", folder.File("own.pem")}).Exit,
        kExitSuccess);
    struct stat info {};
    ASSERT_EQ(stat(folder.File("own.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // A key record (no private key) may still replace another user's file, which keeps its owner.
    file("their-record.txt", nobody, 0644);
    WriteFile(folder.File("record.json"), RunProgram({"show", "--json", ZARN_SAMPLE_KEY}).Out);
    EXPECT_EQ(RunProgram({"export", "--force", "--out", folder.File("their-record.txt"), "--from-json",
                          folder.File("record.json")})
                  .Exit,
              kExitSuccess);
    ASSERT_EQ(stat(folder.File("their-record.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);
}

} // namespace
} // namespace zarn
