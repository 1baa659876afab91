/*
 * Runs the codesign and tsl-certs tools from the library-exec folder as child processes and checks
 * their exit status, their stderr and the files they leave. One set of certificates is made per
 * suite; each test then writes payload files in its own temp folder, signs them with sign(), may
 * tamper with file or signature, and judges them with verify(), both going through run(), which
 * passes the trust anchors in TSL_CODESIGN_ANCHORS. Status 0 means valid, 1 an invalid signature
 * or failed signing, 2 a usage error. A derived fixture adds a signed package folder for manifest,
 * permission, pipe and link checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SigningKit.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCodesign = std::string(TSL_LIBEXEC_DIR) + "/codesign";
const std::string kCertMaker = std::string(TSL_LIBEXEC_DIR) + "/tsl-certs";
// Organisation that the valid signer's leaf certificate carries exactly, final dot included, and
// the default requirement names.
constexpr const char* kOrvo = "Orvo Interactive Inc.";

// Bytes that a text-mode signer would alter (CR, LF, NUL), and more than one
// read buffer's worth.
std::string payload(char salt) {
  std::string bytes;
  // Because 31 is odd, i*31+salt modulo 256 runs through every byte value in each 256 steps, so
  // NUL, CR and LF recur throughout; another salt gives another file.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 31 + salt) & 0xff);
  // The explicit length 9 keeps the embedded NUL; built from a plain C string it would stop there
  // and lose "tail".
  bytes += std::string("\r\n\n\r\0tail", 9);
  return bytes;
}

// Base64 in lines of 64, as PEM has it.
std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes becomes four characters and a short final group is padded with '=';
  // for example a last single byte 0x4d gives n = 0x4d0000, characters T and Q, then "==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Going through uint8_t first keeps a char with its high bit set from sign-extending into the
    // upper bits of n.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  std::string lines;
  // Every line, the last included, ends in a newline, so the PEM footer that follows starts on its
  // own line.
  for (size_t i = 0; i < out.size(); i += 64) lines += out.substr(i, 64) + "\n";
  return lines;
}

// What one child run produced; status keeps -1 when run gives up on a process that did not end.
struct Outcome {
  int status = -1;
  std::string errors;
};

// One set of certificates (tsl-certs) for the whole suite; every test works
// in its own folder.
class CodesignTest : public ::testing::Test {
 protected:
  // Runs tsl-certs once into certs under a suite-wide folder; failures, including exceptions from
  // starting the child, are kept in certsError_ rather than asserted, and SetUp reports them in
  // each test.
  static void SetUpTestSuite() {
    certsDir_ = std::make_unique<TempDir>();
    // Cleared first because the static string outlives one run of the suite, as with repeated
    // runs.
    certsError_.clear();
    try {
      ChildProcess maker(kCertMaker, {"--out", certsDir_->path() + "/certs"}, {}, certsDir_->path());
      // A timeout gives no status, which also compares unequal to 0 and so counts as failure.
      auto status = maker.wait(60s);
      if (status != 0) certsError_ = "tsl-certs did not succeed: " + maker.errors();
    } catch (const std::exception& e) {
      certsError_ = e.what();
    }
  }
  static void TearDownTestSuite() { certsDir_.reset(); }

  void SetUp() override {
    // A fatal assertion here stops every test at once when the certificates could not be made.
    ASSERT_TRUE(certsError_.empty()) << certsError_;
    logs_ = work_.makeDir("logs");
  }

  // Path of one file tsl-certs wrote, e.g. cert("anchor.pem") gives <suite
  // folder>/certs/anchor.pem.
  static std::string cert(const std::string& name) { return certsDir_->path() + "/certs/" + name; }

  // Starts codesign with TSL_CODESIGN_ANCHORS set to anchors and waits up to a minute; a process
  // that does not end is a test failure and yields status -1.
  Outcome run(const std::vector<std::string>& args, const std::string& anchors) {
    ChildProcess child(kCodesign, args, {{"TSL_CODESIGN_ANCHORS", anchors}}, logs_);
    auto status = child.wait(60s);
    if (!status) {
      ADD_FAILURE() << "codesign did not end";
      return {};
    }
    return {*status, child.errors()};
  }

  // By default the requirement is the accepted form built by requirementFor from the expected
  // organisation, and the anchors are the suite's trusted root.
  Outcome verify(const std::string& file, const std::string& requirement = requirementFor(kOrvo),
             const std::string& anchors = cert("anchor.pem")) {
    return run({"--verify", requirement, file}, anchors);
  }

  // Signs with the identity's .key and .pem and, unless chain is empty, passes --chain so those
  // certificates travel in the signature; the tests then find the signature at file + ".p7s".
  Outcome sign(const std::string& file, const std::string& identity, const std::string& chain = "chain.pem") {
    std::vector<std::string> args{"--sign", cert(identity + ".key"), "--cert", cert(identity + ".pem")};
    if (!chain.empty()) args.insert(args.end(), {"--chain", cert(chain)});
    args.push_back(file);
    return run(args, cert("anchor.pem"));
  }

  TempDir work_;
  std::string logs_;
  static inline std::unique_ptr<TempDir> certsDir_;
  static inline std::string certsError_;
};

// Builds the argument vector by hand, the requirement joined to -R= in one entry with the quoted
// organisation, and demands success with empty stderr.
TEST_F(CodesignTest, AcceptsTheLaunchersArgumentVector) {
  std::string file = work_.writeFile("Update/TSLInstaller.pkg/Contents/Archive.pax.gz", payload('a'));
  Outcome signing = sign(file, "orvo");
  ASSERT_EQ(signing.status, 0) << signing.errors;

  ChildProcess child(kCodesign,
                     {"--verify", "-R=anchor trusted and cert leaf [subject.O] = \"Orvo Interactive Inc.\"", file},
                     {{"TSL_CODESIGN_ANCHORS", cert("anchor.pem")}}, logs_);
  EXPECT_EQ(child.wait(60s), 0) << child.errors();
  EXPECT_EQ(child.errors(), "");
}

// Tampering applied between signing and verifying; kPemSignature is the one change that must still
// verify.
enum class Change {
  kNone,
  kAppendToFile,
  kAlterOneByte,
  kRemoveFile,
  kRemoveSignature,
  kSignatureOfAnotherFile,
  kGarbageSignature,
  kTruncatedSignature,
  kPemSignature,
};

// Each row signs a fresh payload, applies its change, verifies against its own requirement and
// anchors, and expects either silent success or status 1 with one stderr line naming the reason.
TEST_F(CodesignTest, JudgesSignatures) {
  struct {
    const char* label;
    const char* signer;  // identity whose key and certificate sign
    const char* chain;   // certificates carried in the signature; "" none
    Change change;       // made after signing
    std::string organisation;  // the requirement's
    const char* anchors;       // in the certificates' folder
    int expected;
    const char* reason;  // part of the one stderr line when invalid
  } cases[] = {
      {"valid", "orvo", "chain.pem", Change::kNone, kOrvo, "anchor.pem", 0, ""},
      {"valid, PEM signature", "orvo", "chain.pem", Change::kPemSignature, kOrvo, "anchor.pem", 0, ""},
      {"no signature", "orvo", "chain.pem", Change::kRemoveSignature, kOrvo, "anchor.pem", 1, "does not exist"},
      {"file missing", "orvo", "chain.pem", Change::kRemoveFile, kOrvo, "anchor.pem", 1, "does not exist"},
      {"file grown after signing", "orvo", "chain.pem", Change::kAppendToFile, kOrvo, "anchor.pem", 1,
       "does not match"},
      {"one byte changed after signing", "orvo", "chain.pem", Change::kAlterOneByte, kOrvo, "anchor.pem", 1,
       "does not match"},
      {"signature of another file", "orvo", "chain.pem", Change::kSignatureOfAnotherFile, kOrvo, "anchor.pem", 1,
       "does not match"},
      {"malformed signature", "orvo", "chain.pem", Change::kGarbageSignature, kOrvo, "anchor.pem", 1, "malformed"},
      {"truncated signature", "orvo", "chain.pem", Change::kTruncatedSignature, kOrvo, "anchor.pem", 1,
       "malformed"},
      {"other organisation", "other", "chain.pem", Change::kNone, kOrvo, "anchor.pem", 1, "Other Software Ltd."},
      {"expired", "expired", "chain.pem", Change::kNone, kOrvo, "anchor.pem", 1, "expired"},
      {"untrusted root", "untrusted", "", Change::kNone, kOrvo, "anchor.pem", 1, "not trusted"},
      {"untrusted root carried in the signature", "untrusted", "untrusted-anchor.pem", Change::kNone, kOrvo,
       "anchor.pem", 1, "not trusted"},
      {"intermediate not carried", "orvo", "", Change::kNone, kOrvo, "anchor.pem", 1, "not trusted"},
      {"anchors are another root", "orvo", "chain.pem", Change::kNone, kOrvo, "untrusted-anchor.pem", 1,
       "not trusted"},
      {"anchors file missing", "orvo", "chain.pem", Change::kNone, kOrvo, "missing.pem", 1, "anchors"},
      {"anchors file without certificates", "orvo", "chain.pem", Change::kNone, kOrvo, "orvo.key", 1, "anchors"},
      {"signed by a CA certificate", "intermediate", "", Change::kNone, kOrvo, "anchor.pem", 1,
       "digital signatures"},
      {"requirement without the final dot", "orvo", "chain.pem", Change::kNone, "Orvo Interactive Inc",
       "anchor.pem", 1, "not \"Orvo Interactive Inc\""},
      {"requirement in other case", "orvo", "chain.pem", Change::kNone, "orvo interactive inc.", "anchor.pem", 1,
       "not \"orvo interactive inc.\""},
      {"requirement a prefix", "orvo", "chain.pem", Change::kNone, "Orvo", "anchor.pem", 1, "not \"Orvo\""},
      {"requirement longer", "orvo", "chain.pem", Change::kNone, "Orvo Interactive Inc. Japan", "anchor.pem", 1,
       "not \"Orvo Interactive Inc. Japan\""},
  };
  // n numbers the folders case1, case2 and so on, so no case sees another's file or signature.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = "case" + std::to_string(++n);
    std::string file = work_.writeFile(dir + "/Archive.pax.gz", payload('b'));
    Outcome signing = sign(file, c.signer, c.chain);
    // Every row signs, even with expired or untrusted identities: signing does not judge trust,
    // only verifying does.
    ASSERT_EQ(signing.status, 0) << signing.errors;
    std::string signature = file + ".p7s";
    // The DER bytes are kept for the truncated and PEM cases below.
    std::string der = readWholeFile(signature);
    ASSERT_FALSE(der.empty());

    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kAppendToFile:
        work_.writeFile(dir + "/Archive.pax.gz", payload('b') + "x");
        break;
      case Change::kAlterOneByte: {
        std::string altered = payload('b');
        // Flips the lowest bit of the middle byte, so the size stays the same and only content
        // differs: of 200009 bytes, index 100004.
        altered[altered.size() / 2] ^= 0x01;
        work_.writeFile(dir + "/Archive.pax.gz", altered);
        break;
      }
      case Change::kRemoveFile:
        fs::remove(file);
        break;
      case Change::kRemoveSignature:
        fs::remove(signature);
        break;
      case Change::kSignatureOfAnotherFile: {
        // Same signer and chain, so the copied signature is well-formed and trusted and only its
        // content digest disagrees.
        std::string other = work_.writeFile(dir + "/Other.pax.gz", payload('c'));
        Outcome otherSigning = sign(other, c.signer, c.chain);
        ASSERT_EQ(otherSigning.status, 0) << otherSigning.errors;
        fs::copy_file(other + ".p7s", signature, fs::copy_options::overwrite_existing);
        break;
      }
      case Change::kGarbageSignature:
        work_.writeFile(dir + "/Archive.pax.gz.p7s", "not a signature\n");
        break;
      case Change::kTruncatedSignature:
        // Dropping the last 10 bytes must be reported as malformed, not as a mismatch.
        work_.writeFile(dir + "/Archive.pax.gz.p7s", der.substr(0, der.size() - 10));
        break;
      case Change::kPemSignature:
        // The same signature armoured as PEM with a CMS header; the tool must accept both
        // encodings.
        work_.writeFile(dir + "/Archive.pax.gz.p7s",
                        "-----BEGIN CMS-----\n" + base64(der) + "-----END CMS-----\n");
        break;
    }

    Outcome result = verify(file, requirementFor(c.organisation), cert(c.anchors));
    EXPECT_EQ(result.status, c.expected) << result.errors;
    if (c.expected == 0) {
      EXPECT_EQ(result.errors, "");
    } else {
      EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
      // Every rejection is exactly one line on stderr.
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    }
  }
}

// Only whitespace around tokens may vary; any change of wording, case, quoting, escapes,
// attribute, certificate, operator or an extra clause is a usage error, status 2, not a failed
// check.
TEST_F(CodesignTest, RequirementsOfTheOneFormOnly) {
  std::string file = work_.writeFile("Archive.pax.gz", payload('d'));
  Outcome signing = sign(file, "orvo");
  ASSERT_EQ(signing.status, 0) << signing.errors;
  const std::string q = "\"Orvo Interactive Inc.\"";
  struct {
    std::string requirement;  // after "-R="
    int expected;
  } cases[] = {
      {"anchor trusted and cert leaf [subject.O] = " + q, 0},
      {"\tanchor  trusted and cert leaf [subject.O]=" + q + " ", 0},
      {"", 2},
      {"anchor trusted", 2},
      {"anchor trusted and cert leaf [subject.O] = Orvo Interactive Inc.", 2},
      {"anchor trusted and cert leaf [subject.O] = \"Orvo Interactive Inc.", 2},
      {"anchor trusted and cert leaf [subject.O] = \"\"", 2},
      {"anchor trusted and cert leaf [subject.O] = \"Orvo Interactive Inc\\.\"", 2},
      {"anchor trusted and cert leaf [subject.CN] = " + q, 2},
      {"anchor trusted and cert leaf [subject.o] = " + q, 2},
      {"Anchor trusted and cert leaf [subject.O] = " + q, 2},
      {"cert leaf [subject.O] = " + q, 2},
      {"anchor trusted and cert 1 [subject.O] = " + q, 2},
      {"anchor trusted and cert leaf [subject.O] ~ " + q, 2},
      {"anchor trusted or cert leaf [subject.O] = " + q, 2},
      {"anchor trusted and cert leaf [subject.O] = " + q + " or anchor trusted", 2},
      {"anchor trusted and cert leaf [subject.O] = " + q + " and cert leaf [subject.O] = \"Other\"", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requirement);
    Outcome result = verify(file, "-R=" + c.requirement);
    EXPECT_EQ(result.status, c.expected) << result.errors;
  }
}

// Wrong argument shapes give status 2: none, a missing requirement or file, an extra file, an
// unknown option, a second requirement, --sign without --cert or its value, and --verify mixed
// with --sign.
TEST_F(CodesignTest, UsageErrors) {
  std::string file = work_.writeFile("Archive.pax.gz", payload('e'));
  Outcome signing = sign(file, "orvo");
  ASSERT_EQ(signing.status, 0) << signing.errors;
  std::string r = requirementFor(kOrvo);
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--verify", file},
      {"--verify", r},
      {r, file},
      {"--verify", r, file, file},
      {"--verify", "--deep", r, file},
      {"--verify", r, "-R=" + r, file},
      {"--sign", cert("orvo.key"), file},
      {"--sign", cert("orvo.key"), "--cert"},
      {"--verify", r, "--sign", cert("orvo.key"), "--cert", cert("orvo.pem"), file},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(run(args, cert("anchor.pem")).status, 2);
  }
}

TEST_F(CodesignTest, SigningWritesADetachedDerSignatureInPlace) {
  std::string file = work_.writeFile("pkg/Archive.pax.gz", payload('f'));
  // Signing first as another identity makes verification fail with status 1, so the later success
  // shows the second signing replaced that signature.
  ASSERT_EQ(sign(file, "other").status, 0);
  ASSERT_EQ(verify(file).status, 1);
  // Signing again replaces the signature; nothing else is left in the folder.
  Outcome signing = sign(file, "orvo");
  ASSERT_EQ(signing.status, 0) << signing.errors;
  std::string der = readWholeFile(file + ".p7s");
  ASSERT_FALSE(der.empty());
  EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);  // a DER SEQUENCE
  EXPECT_LT(der.size(), 10000u);                        // the content is not inside
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_ / "pkg")) names.push_back(entry.path().filename());
  // Sorted because directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Archive.pax.gz", "Archive.pax.gz.p7s"}));
  Outcome result = verify(file);
  EXPECT_EQ(result.status, 0) << result.errors;
}

// Each failure must be status 1 with one stderr line and leave no .p7s beside the target.
TEST_F(CodesignTest, SigningFailuresLeaveNoSignature) {
  std::string file = work_.writeFile("Archive.pax.gz", payload('g'));
  struct {
    const char* label;
    std::vector<std::string> args;
  } cases[] = {
      {"key of another certificate", {"--sign", cert("other.key"), "--cert", cert("orvo.pem"), file}},
      {"missing key", {"--sign", cert("missing.key"), "--cert", cert("orvo.pem"), file}},
      {"certificate file without a certificate", {"--sign", cert("orvo.key"), "--cert", cert("orvo.key"), file}},
      {"missing file", {"--sign", cert("orvo.key"), "--cert", cert("orvo.pem"), work_ / "missing"}},
      {"a folder", {"--sign", cert("orvo.key"), "--cert", cert("orvo.pem"), work_.path()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome result = run(c.args, cert("anchor.pem"));
    EXPECT_EQ(result.status, 1) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    // The target is the last argument, so this checks for example work_/missing.p7s, or a .p7s
    // beside the folder itself.
    EXPECT_FALSE(fs::exists(c.args.back() + ".p7s"));
  }
}

// Private keys must be mode 0600, each certificate file must hold PEM certificates, and a second
// run must make new material.
TEST_F(CodesignTest, CertificateMakerWritesFreshKeysOnlyTheOwnerReads) {
  const char* keys[] = {"intermediate.key", "orvo.key", "other.key", "expired.key", "untrusted.key"};
  const char* certificates[] = {"anchor.pem",    "intermediate.pem",     "chain.pem",    "orvo.pem", "other.pem",
                                "expired.pem",   "untrusted-anchor.pem", "untrusted.pem"};
  for (const char* name : keys) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat(cert(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  for (const char* name : certificates) {
    SCOPED_TRACE(name);
    EXPECT_NE(readWholeFile(cert(name)).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  }
  // chain.pem is exactly the intermediate, so a signature carrying it holds the one certificate
  // between leaf and root.
  EXPECT_EQ(readWholeFile(cert("chain.pem")), readWholeFile(cert("intermediate.pem")));

  // A second run into a new folder must give a new key and a new root.
  ChildProcess again(kCertMaker, {"--out", work_ / "again"}, {}, logs_);
  ASSERT_EQ(again.wait(60s), 0) << again.errors();
  EXPECT_NE(readWholeFile(work_ / "again/orvo.key"), readWholeFile(cert("orvo.key")));
  EXPECT_NE(readWholeFile(work_ / "again/anchor.pem"), readWholeFile(cert("anchor.pem")));
  // The new set is not trusted under the old anchor.
  std::string file = work_.writeFile("Archive.pax.gz", payload('h'));
  ChildProcess signing(kCodesign,
                       {"--sign", work_ / "again/orvo.key", "--cert", work_ / "again/orvo.pem", "--chain",
                        work_ / "again/chain.pem", file},
                       {}, logs_);
  ASSERT_EQ(signing.wait(60s), 0) << signing.errors();
  // Against the suite's anchor, verify's default, the new chain fails; against the new anchor it
  // passes.
  EXPECT_EQ(verify(file).status, 1);
  EXPECT_EQ(verify(file, requirementFor(kOrvo), work_ / "again/anchor.pem").status, 0);

  ChildProcess usage(kCertMaker, {}, {}, logs_);
  // No arguments is a usage error.
  EXPECT_EQ(usage.wait(60s), 2);
}

// A package folder is signed as a whole and judged item by item.
class CodesignPackageTest : public CodesignTest {
 protected:
  // Builds Update.pkg with an archive, a plugin plist and a relative link Current pointing to
  // A.bundle inside the package, then signs the folder as a whole; every test starts from this
  // signed package.
  void SetUp() override {
    CodesignTest::SetUp();
    pkg = work_ / "Update.pkg";
    work_.writeFile("Update.pkg/Contents/Archive.pax.gz", payload('p'));
    work_.writeFile("Update.pkg/Contents/Plugins/A.bundle/Contents/Info.plist", "<plist/>");
    fs::create_symlink("A.bundle", pkg + "/Contents/Plugins/Current");
    Outcome signing = sign(pkg, "orvo");
    ASSERT_EQ(signing.status, 0) << signing.errors;
  }
  std::string pkg;
};

TEST_F(CodesignPackageTest, CopiesThatNarrowPermissionsStillVerifyWiderOnesDoNot) {
  EXPECT_EQ(verify(pkg).status, 0);
  // What a restrictive umask and a read-only image make of a copy.
  ChildProcess copy("/bin/sh", {"-c", "umask 077 && cp -R \"$1\" \"$2\" && chmod -R a-w \"$2\"", "sh", pkg, work_ / "Copy.pkg"},
                    {}, logs_);
  ASSERT_EQ(copy.wait(60s), 0) << copy.errors();
  Outcome narrowed = verify(work_ / "Copy.pkg");
  EXPECT_EQ(narrowed.status, 0) << narrowed.errors;
  fs::permissions(work_ / "Copy.pkg/Contents/Plugins", fs::perms::owner_write, fs::perm_options::add);

  const struct {
    const char* label;
    const char* path;
    fs::perms add;
  } wider[] = {
      {"a file others may write", "Contents/Archive.pax.gz", fs::perms::others_write},
      {"a file made executable", "Contents/Plugins/A.bundle/Contents/Info.plist", fs::perms::owner_exec},
      {"a set-id folder", "Contents/Plugins", fs::perms::set_gid},
  };
  // Each widening is added to the original package, verified, then taken away again, so cases do
  // not add up.
  for (const auto& c : wider) {
    SCOPED_TRACE(c.label);
    fs::permissions(pkg + "/" + c.path, c.add, fs::perm_options::add);
    Outcome result = verify(pkg);
    EXPECT_EQ(result.status, 1);
    // The reason may speak of wider permissions or of set-id.
    EXPECT_THAT(result.errors, ::testing::AnyOf(::testing::HasSubstr("wider permissions"),
                                                ::testing::HasSubstr("set-id")));
    fs::permissions(pkg + "/" + c.path, c.add, fs::perm_options::remove);
  }
  EXPECT_EQ(verify(pkg).status, 0);
}

// A pipe where a file belongs must be refused at once, not waited on for a
// writer that never comes: the tool would hang the launcher.
TEST_F(CodesignPackageTest, PipesAreRefusedWithoutWaiting) {
  // ASSERT in a lambda returns from the lambda only, but still records the failure.
  auto fifo = [](const std::string& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  };
  const std::string manifest = pkg + "/Contents/_PackageSignature/manifest";
  // Kept to show that a failed re-signing leaves the old manifest byte for byte.
  const std::string manifestBytes = readWholeFile(manifest);

  fifo(pkg + "/Contents/Archive.pax.gz");
  Outcome inPackage = verify(pkg);
  EXPECT_EQ(inPackage.status, 1);
  EXPECT_THAT(inPackage.errors, ::testing::HasSubstr("special file"));
  Outcome signing = sign(pkg, "orvo");
  EXPECT_EQ(signing.status, 1);
  EXPECT_THAT(signing.errors, ::testing::HasSubstr("special file"));
  EXPECT_EQ(readWholeFile(manifest), manifestBytes) << "a failed signing left the old signature as it was";

  // The manifest itself as a pipe gets its own reason, not a regular file.
  fifo(manifest);
  Outcome asManifest = verify(pkg);
  EXPECT_EQ(asManifest.status, 1);
  EXPECT_THAT(asManifest.errors, ::testing::HasSubstr("not a regular file"));

  // The detached signature of a file, and the file itself.
  std::string file = work_.writeFile("Archive.pax.gz", payload('q'));
  ASSERT_EQ(sign(file, "orvo").status, 0);
  // Signature and then file become pipes; if the tool waited on either, run's one-minute wait
  // would end in status -1, not 1.
  fifo(file + ".p7s");
  EXPECT_EQ(verify(file).status, 1);
  fifo(file);
  EXPECT_EQ(verify(file).status, 1);
}

// Each case breaks the package one way, expects signing to fail with that reason, then restores
// the package and checks the earlier signature still verifies.
TEST_F(CodesignPackageTest, SigningRefusesWhatAManifestCannotList) {
  const struct {
    const char* label;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"no Contents folder", [&] { fs::rename(pkg + "/Contents", pkg + "/Other"); }, "no Contents folder"},
      {"a link leading out", [&] { fs::create_symlink("../../..", pkg + "/Contents/out"); }, "out of the package"},
      {"an absolute link", [&] { fs::create_symlink("/etc", pkg + "/Contents/etc"); }, "absolute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.make();
    Outcome signing = sign(pkg, "orvo");
    EXPECT_EQ(signing.status, 1);
    EXPECT_THAT(signing.errors, ::testing::HasSubstr(c.reason));
    // Put it back for the next case.
    if (fs::exists(pkg + "/Other")) fs::rename(pkg + "/Other", pkg + "/Contents");
    // fs::remove of a path that does not exist returns false without throwing, so both removals
    // can run after every case.
    fs::remove(pkg + "/Contents/out");
    fs::remove(pkg + "/Contents/etc");
    // A failed signing must not have touched the existing signature.
    EXPECT_EQ(verify(pkg).status, 0);
  }
}

}  // namespace
