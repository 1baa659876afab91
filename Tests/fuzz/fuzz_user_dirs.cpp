// The user-dirs configuration as the standard folders read it from the
// user's configuration folder.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "platform/Environment.h"
#include "platform/StandardFolders.h"

namespace {

const std::string& configDir() {
  static const std::string dir = [] {
    char templ[] = "/tmp/tsl-fuzz-user-dirs.XXXXXX";
    return std::string(::mkdtemp(templ));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (std::FILE* f = std::fopen((configDir() + "/user-dirs.dirs").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  platform::Environment env({{"HOME", "/home/fuzz"}, {"XDG_CONFIG_HOME", configDir()}});
  auto folders = platform::makeStandardFolders(env);
  using Kind = platform::StandardFolders::Kind;
  for (Kind kind : {Kind::Pictures, Kind::Movies, Kind::Music, Kind::Documents, Kind::Desktop}) {
    // Whatever the file says, a folder is an absolute path without a
    // terminator inside and without a final '/' (unless it is "/").
    if (auto place = folders->location(kind)) {
      check(!place->empty() && place->front() == '/');
      check(place->find('\0') == std::string::npos);
      check(place->size() == 1 || place->back() != '/');
    }
  }
  return 0;
}
