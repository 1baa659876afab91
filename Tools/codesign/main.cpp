// codesign: signs files and checks their signatures.
//
//   codesign --verify -R=REQUIREMENT FILE|PACKAGE
//   codesign --sign KEY.pem --cert CERT.pem [--chain CHAIN.pem] FILE|PACKAGE
//
// A file's signature is the detached CMS signature "FILE.p7s". A package
// folder is signed as a whole: a manifest of everything in it, with such a
// signature, inside its "Contents/_PackageSignature" (PackageManifest.h,
// PackageVerifier.h). Verifying trusts the anchors of the PEM file named by
// TSL_CODESIGN_ANCHORS (default: anchors.pem in the configuration folder);
// REQUIREMENT has the form
//   anchor trusted and cert leaf [subject.O] = "NAME"
// Exit status: 0 valid / signed, 1 invalid / not signed, 2 usage. The reason
// for a failure is one line on stderr.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "OpenSsl.h"
#include "platform/CommandLine.h"
#include "platform/Environment.h"
#include "PackageVerifier.h"
#include "Requirement.h"
#include "SignatureVerifier.h"
#include "Signer.h"

namespace {

constexpr int kValid = 0;
constexpr int kInvalid = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: codesign --verify -R=REQUIREMENT FILE|PACKAGE\n"
    "       codesign --sign KEY.pem --cert CERT.pem [--chain CHAIN.pem] FILE|PACKAGE\n";

int usage(std::string_view problem) {
  std::fprintf(stderr, "codesign: %s\n%s", ossl::printable(problem).c_str(), kUsageText);
  return kUsage;
}

int fail(std::string_view reason) {
  std::fprintf(stderr, "codesign: %s\n", ossl::printable(reason).c_str());
  return kInvalid;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Arguments {
  bool verify = false;
  std::optional<std::string> requirement, key, cert, chain, file;
};

// Options may come in any order; "--" ends them.
std::optional<Arguments> parse(int argc, char** argv, std::string& problem) {
  Arguments a;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::optional<std::string>& slot) {
      if (slot) problem = std::string(arg) + " given twice";
      else if (i + 1 >= argc) problem = std::string(arg) + " needs a value";
      else slot = argv[++i];
      return problem.empty();
    };
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--verify") {
      a.verify = true;
    } else if (options && arg.starts_with("-R=")) {
      if (a.requirement) problem = "-R given twice";
      a.requirement = std::string(arg.substr(3));
    } else if (options && arg == "--sign") {
      value(a.key);
    } else if (options && arg == "--cert") {
      value(a.cert);
    } else if (options && arg == "--chain") {
      value(a.chain);
    } else if (options && arg.starts_with("-")) {
      problem = "unknown option " + std::string(arg);
    } else if (a.file) {
      problem = "one FILE only";
    } else {
      a.file = std::string(arg);
    }
    if (!problem.empty()) return std::nullopt;
  }
  if (!a.file) problem = "no FILE";
  else if (a.file->empty()) problem = "empty FILE";
  else if (a.verify && (a.key || a.cert || a.chain)) problem = "--verify cannot be combined with --sign";
  else if (a.verify && !a.requirement) problem = "--verify needs -R=REQUIREMENT";
  else if (!a.verify && a.requirement) problem = "-R is for --verify";
  else if (!a.verify && !(a.key && a.cert)) problem = "--verify, or --sign with --cert, is needed";
  if (!problem.empty()) return std::nullopt;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) {
    std::fputs(kUsageText, stdout);
    return kValid;
  }
  std::string problem;
  auto args = parse(argc, argv, problem);
  if (!args) return usage(problem);
  try {
    if (args->verify) {
      auto requirement = codesign::parseRequirement(*args->requirement);
      if (!requirement) return usage("unsupported requirement: " + *args->requirement);
      std::string anchorsPath = platform::Environment::fromProcess().codesignAnchors();
      codesign::Verdict verdict = isFolder(*args->file)
                                      ? codesign::PackageVerifier(anchorsPath).verify(*args->file, *requirement)
                                      : codesign::SignatureVerifier(anchorsPath).verify(*args->file, *requirement);
      if (!verdict.valid) return fail(*args->file + ": " + verdict.reason);
      return kValid;
    }
    if (isFolder(*args->file)) {
      codesign::signPackage(*args->file, *args->key, *args->cert, args->chain.value_or(""));
    } else {
      codesign::signFile(*args->file, *args->key, *args->cert, args->chain.value_or(""));
    }
    return kValid;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
