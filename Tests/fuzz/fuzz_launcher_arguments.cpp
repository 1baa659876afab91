/*
 * Hands the zero-separated fuzz bytes to one reused launcher harness as arguments; whatever they
 * are, the run mode picked stays within its enum range.
 */
#include "FuzzSupport.h"
#include "LauncherTestKit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LauncherHarness harness;
  auto args = zeroSeparated(data, size);
  if (args.size() > 64) return 0;
  auto& launcher = harness.make(args);
  launcher.processArgument();
  int mode = static_cast<int>(launcher.runMode());
  check(mode >= RelaunchFromTemp && mode <= RequiredUpdate);
  return 0;
}
