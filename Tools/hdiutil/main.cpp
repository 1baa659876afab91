// hdiutil: attach, detach and create disk images without root (see
// DiskImage.h). Exit status: 0 success, 1 the operation failed, 2 usage.

#include <strings.h>
#include <sys/resource.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DiskImage.h"
#include "platform/CommandLine.h"
#include "platform/Environment.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
// How much the files of an image may take: "FACTOR[+BYTES]" (DiskImage.h).
constexpr const char* kExpansionVariable = platform::env::kHdiutilMaxExpansion;

constexpr const char* kUsageText =
    "usage: hdiutil attach IMAGE [-quiet] [-nobrowse] [-readonly] -mountpoint DIR\n"
    "       hdiutil detach [-quiet] DIR\n"
    "       hdiutil create -srcfolder SRC [-format ISO] [-volname NAME] [-ov] [-quiet] IMAGE\n";

// Result of parse: the bare flags seen, each valued option with its value, and the remaining words
// in order.
struct Arguments {
  std::set<std::string> flags;
  std::map<std::string, std::string> values;
  std::vector<std::string> positional;
  bool has(const std::string& flag) const { return flags.contains(flag); }
};

// Prints the reason and the full usage text to stderr and returns status 2, so callers can return
// its result directly.
int usage(const std::string& message) {
  std::fprintf(stderr, "hdiutil: %s\n%s", message.c_str(), kUsageText);
  return kUsage;
}

// Options may come before or after the positional arguments.
std::optional<Arguments> parse(const std::vector<std::string>& args, const std::set<std::string>& flags,
                               const std::set<std::string>& valued, std::string& error) {
  Arguments parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", an empty word and any word not starting with '-' are positional.
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
    } else if (flags.contains(arg)) {
      // Repeating a flag is harmless, while repeating a valued option is refused below.
      parsed.flags.insert(arg);
    } else if (valued.contains(arg)) {
      if (i + 1 == args.size()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      // emplace keeps an existing value and reports false, which is how a duplicate is detected.
      // ++i consumes the next word as the value even if it starts with '-'.
      if (!parsed.values.emplace(arg, args[++i]).second) {
        error = arg + " given twice";
        return std::nullopt;
      }
    } else {
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  return parsed;
}

// Common ending of each verb: a failure prints one line to stderr and returns 1; a success prints
// `done` unless quiet and returns 0.
int finish(const char* verb, const hdiutil::Outcome& outcome, bool quiet, const std::string& done) {
  if (!outcome.ok) {
    std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb, outcome.error.c_str());
    return kFailed;
  }
  if (!quiet) std::printf("%s\n", done.c_str());
  return 0;
}

int attach(const std::vector<std::string>& args) {
  std::string error;
  // -nobrowse and -readonly are accepted so callers may pass them, but nothing here reads them.
  auto a = parse(args, {"-quiet", "-nobrowse", "-readonly"}, {"-mountpoint"}, error);
  if (!a) return usage("attach: " + error);
  if (a->positional.size() != 1) return usage("attach: exactly one image expected");
  if (!a->values.contains("-mountpoint")) return usage("attach: -mountpoint DIR is required");
  const std::string& mountPoint = a->values.at("-mountpoint");
  hdiutil::AttachLimits limits;
  // An unset or empty variable keeps the AttachLimits defaults. A value that setExpansion refuses
  // fails the attach with status 1 before the image is touched, and it is printed even under
  // -quiet.
  if (auto expansion = platform::Environment::fromProcess().get(kExpansionVariable);
      expansion && !expansion->empty() && !limits.setExpansion(*expansion)) {
    return finish("attach",
                  hdiutil::Outcome::failure(std::string(kExpansionVariable) + "=" + *expansion +
                                            ": expected FACTOR or FACTOR+BYTES (BYTES may end in K, M or G)"),
                  true, "");
  }
  return finish("attach", hdiutil::DiskImage::attach(a->positional[0], mountPoint, limits), a->has("-quiet"),
                mountPoint);
}

int detach(const std::vector<std::string>& args) {
  std::string error;
  auto a = parse(args, {"-quiet"}, {}, error);
  if (!a) return usage("detach: " + error);
  if (a->positional.size() != 1) return usage("detach: exactly one mount point expected");
  const std::string& mountPoint = a->positional[0];
  auto root = platform::Environment::fromProcess().mountRoot();
  return finish("detach", hdiutil::DiskImage::detach(mountPoint, root), a->has("-quiet"),
                "\"" + mountPoint + "\" detached.");
}

int create(const std::vector<std::string>& args) {
  std::string error;
  auto a = parse(args, {"-quiet", "-ov"}, {"-srcfolder", "-format", "-volname"}, error);
  if (!a) return usage("create: " + error);
  if (a->positional.size() != 1) return usage("create: exactly one image expected");
  if (!a->values.contains("-srcfolder")) return usage("create: -srcfolder SRC is required");
  // -format is optional; its only accepted value is ISO, in any letter case.
  if (auto format = a->values.find("-format");
      format != a->values.end() && ::strcasecmp(format->second.c_str(), "ISO") != 0) {
    return usage("create: unsupported format " + format->second + " (only ISO)");
  }
  // Without -volname an empty name is passed on.
  auto volume = a->values.contains("-volname") ? a->values.at("-volname") : std::string();
  const std::string& image = a->positional[0];
  return finish("create", hdiutil::DiskImage::create(a->values.at("-srcfolder"), image, volume, a->has("-ov")),
                a->has("-quiet"), "created: " + image);
}

// Deep trees hold one descriptor per level while they are walked.
void raiseDescriptorLimit() {
  struct rlimit limit{};
  // Raises the soft limit to the hard limit. A failure to read or set it is ignored, and the tool
  // keeps the limit it had.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // File names are UTF-8 whatever the caller's locale says.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // Done before any verb runs, so every tree walk gets the higher limit.
  raiseDescriptorLimit();
  // Help is checked before the verb is dispatched; it exits 0 with the usage text on stdout.
  if (platform::asksForHelp(argc, argv)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (argc < 2) return usage("no verb given");
  std::string verb = argv[1];
  // Everything after the verb, so each verb parses its own options.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (verb == "attach") return attach(args);
  if (verb == "detach") return detach(args);
  if (verb == "create") return create(args);
  return usage("unknown verb " + verb);
}
