// tsl-publish: the maker's release tool.
//
//   tsl-publish release [options] FOLDER   makes a signed release into the
//                                          published folder FOLDER
//   tsl-publish verify [options] FOLDER    checks every entry of a published
//                                          folder
//
// Exit status: 0 done / all sound, 1 failed / problems found, 2 usage.

#include <clocale>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LauncherConstants.h"
#include "PublishError.h"
#include "PublishedFolderCheck.h"
#include "Release.h"

namespace {

// Exit statuses as listed at the top; 0 is returned directly.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText = "usage: tsl-publish release [options] FOLDER\n"
                                   "       tsl-publish verify [options] FOLDER\n"
                                   "       tsl-publish COMMAND --help\n";

constexpr const char* kReleaseHelp =
    "usage: tsl-publish release [options] FOLDER\n"
    "Makes a signed installer image of the application into the published\n"
    "FOLDER (made when missing) and adds or replaces the entry of the system\n"
    "release in FOLDER/TSLVersion.xpd, keeping every other line as it is.\n"
    "\n"
    "  --app PATH               the application bundle (Tessel Dezerudav.app)\n"
    "  --section NAME|BUNDLE    an installer section, in order, repeated:\n"
    "                           Introduction, Install, Summary or the path of a\n"
    "                           plug-in bundle (default: Introduction Install Summary)\n"
    "  --version V              the version written into the application and plug-ins\n"
    "  --system-release R       the lowest system release the image is for (10.6)\n"
    "  --protocol-version P     C2_ProtocolVersion\n"
    "  --minimum-version M      C2_ProductVersionMin; at most V\n"
    "  --key KEY.pem            the signer's private key\n"
    "  --cert CERT.pem          the signer's certificate\n"
    "  --chain CHAIN.pem        certificates between it and the root (optional)\n"
    "  --base-url URL           the address FOLDER is published under\n"
    "  --image NAME             the image's file name\n"
    "                           (default TSLInstaller-V-macR.dmg)\n";

constexpr const char* kVerifyHelp =
    "usage: tsl-publish verify [options] FOLDER\n"
    "Reads FOLDER/TSLVersion.xpd as the launcher does and checks every entry:\n"
    "its image is in FOLDER, attaches and holds TSLInstaller.pkg, whose\n"
    "whole-package and archive signatures verify, and whose application is\n"
    "at least the entry's C2_ProductVersionMin. One line per problem.\n"
    "\n"
    "  --anchors PEM            the trusted anchors (required)\n"
    "  --organisation NAME      the signer's organisation\n"
    "                           (default \"Orvo Interactive Inc.\")\n"
    "  --base-url URL           every C2_URI must lie directly below it\n"
    "                           (default: its last part names the image)\n";

// Writes the problem and the short usage to stderr and returns the usage status.
int usage(const std::string& problem) {
  std::fprintf(stderr, "tsl-publish: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

// values holds single-use options keyed with their dashes, sections keeps each --section in order,
// and positional holds the other arguments.
struct Arguments {
  std::map<std::string, std::string> values;
  std::vector<std::string> sections;
  std::vector<std::string> positional;
  bool help = false;
};

// "--name value" options from `valued`; only "--section" may repeat.
std::optional<Arguments> parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
                               std::string& problem) {
  // --help does not stop parsing, so a later unknown option or missing value is still reported.
  Arguments a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg.starts_with("--") && valued.contains(arg)) {
      if (i + 1 == args.size()) {
        problem = arg + " needs a value";
        return std::nullopt;
      }
      const std::string& value = args[++i];
      // Repeated --section values are appended in order; any other option given twice is an error.
      if (arg == "--section") {
        a.sections.push_back(value);
      } else if (!a.values.emplace(arg, value).second) {
        problem = arg + " given twice";
        return std::nullopt;
      }
    } else if (arg.starts_with("-")) {
      problem = "unknown option " + arg;
      return std::nullopt;
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

int release(const std::vector<std::string>& args) {
  // Options outside this set are optional; a missing --chain, --image or --section leaves the
  // request's default.
  const std::set<std::string> required = {"--app",  "--version", "--system-release", "--protocol-version",
                                          "--minimum-version", "--key", "--cert", "--base-url"};
  std::set<std::string> valued = required;
  valued.insert({"--chain", "--image", "--section"});
  std::string problem;
  auto a = parse(args, valued, problem);
  if (!a) return usage("release: " + problem);
  // Help is answered before required options are checked, so "release --help" alone works.
  if (a->help) {
    std::fputs(kReleaseHelp, stdout);
    return 0;
  }
  // The set is walked in sorted order, so the missing option reported is the first one by name.
  for (const auto& option : required) {
    if (!a->values.contains(option)) return usage("release: " + option + " is required");
  }
  if (a->positional.size() != 1) return usage("release: exactly one FOLDER expected");
  // A missing option gives an empty string, which ReleaseRequest reads as "none" for chain and
  // "default" for imageName.
  auto value = [&](const char* name) { return a->values.contains(name) ? a->values.at(name) : std::string(); };
  publish::ReleaseRequest request{.application = value("--app"),
                                  .sections = a->sections,
                                  .version = value("--version"),
                                  .systemRelease = value("--system-release"),
                                  .protocolVersion = value("--protocol-version"),
                                  .minimumVersion = value("--minimum-version"),
                                  .key = value("--key"),
                                  .certificate = value("--cert"),
                                  .chain = value("--chain"),
                                  .baseUrl = value("--base-url"),
                                  .imageName = value("--image"),
                                  .folder = a->positional[0]};
  try {
    auto made = publish::makeRelease(request);
    // Prints the image path, then the entry's release and C2_URI as the version file now holds
    // them.
    std::printf("%s\nmac%s: C2_URI=%s\n", made.image.c_str(), request.systemRelease.c_str(), made.uri.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tsl-publish: release: %s\n", e.what());
    return kFailed;
  }
}

int verify(const std::vector<std::string>& args) {
  std::string problem;
  // Verify takes only these three valued options; --section is not accepted here.
  auto a = parse(args, {"--anchors", "--organisation", "--base-url"}, problem);
  if (!a) return usage("verify: " + problem);
  if (a->help) {
    std::fputs(kVerifyHelp, stdout);
    return 0;
  }
  if (!a->values.contains("--anchors")) return usage("verify: --anchors is required");
  if (a->positional.size() != 1) return usage("verify: exactly one FOLDER expected");
  // Without --organisation the launcher's own required organisation is used; an empty base URL
  // means no base check.
  publish::CheckOptions options{a->values.at("--anchors"),
                                a->values.contains("--organisation") ? a->values.at("--organisation")
                                                                     : launcher::kSigningOrganisation,
                                a->values.contains("--base-url") ? a->values.at("--base-url") : ""};
  auto report = publish::checkPublishedFolder(a->positional[0], options);
  // Sound entries go to stdout and each problem to stderr, so the two streams can be told apart.
  for (const auto& line : report.good) std::printf("%s\n", line.c_str());
  for (const auto& line : report.problems) std::fprintf(stderr, "tsl-publish: verify: %s\n", line.c_str());
  return report.ok() ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Only LC_CTYPE is set.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (argc < 2) return usage("no command given");
  std::string command = argv[1];
  // Everything after the command word is passed to the command's parser.
  std::vector<std::string> args(argv + 2, argv + argc);
  // General help prints the short usage and both commands' help in turn.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsageText, stdout);
    std::fputs("\n", stdout);
    std::fputs(kReleaseHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(kVerifyHelp, stdout);
    return 0;
  }
  if (command == "release") return release(args);
  if (command == "verify") return verify(args);
  return usage("unknown command " + command);
}
