// Info.plist as bundles are read, and a preference file as the preferences
// read it from their folder.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "FuzzSupport.h"
#include "platform/Environment.h"
#include "platform/Preferences.h"
#include "platform/PropertyList.h"
#include "platform/Services.h"

namespace {

const std::string& preferencesDir() {
  static const std::string dir = [] {
    char templ[] = "/tmp/tsl-fuzz-prefs.XXXXXX";
    return std::string(::mkdtemp(templ));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::parsePlistStrings(bytes);

  std::string file = preferencesDir() + "/jp.co.orvo.fuzz.plist";
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  platform::Environment env({{platform::env::kPreferencesDir, preferencesDir()}});
  auto preferences = platform::makePreferences(env);
  for (const char* key : {"ConsoleInfo/info_27", "Settings/PhotoHomePath", "a"}) preferences->copyValue(key, "jp.co.orvo.fuzz");
  // A change written over whatever the file held must read back.
  preferences->setValue("Settings/PhotoHomePath", platform::Preferences::Value(std::string("/p")), "jp.co.orvo.fuzz");
  if (preferences->synchronize("jp.co.orvo.fuzz")) {
    auto again = platform::makePreferences(env)->copyValue("Settings/PhotoHomePath", "jp.co.orvo.fuzz");
    check(again && std::get<std::string>(*again) == "/p");
  }
  return 0;
}
