/*
 * Builds every platform service once, in dependency order, and bundles references to them into one
 * Services value. Members initialize in declaration order, so loop_ must come before the loader,
 * UI and application, and processes_ before the workspace, since these take them by reference.
 */
#include "platform/SystemServices.h"

namespace platform {

SystemServices::SystemServices(Environment env)
    : env_(std::move(env)),
      loop_(makeRunLoop()),
      urlLoader_(makeUrlLoader(*loop_, env_)),
      ui_(makeUi(env_, *loop_)),
      processes_(makeProcesses(env_)),
      apps_(makeAppLookup(env_)),
      system_(makeSystemInfo(env_)),
      app_(makeApplication(*loop_)),
      preferences_(makePreferences(env_)),
      workspace_(makeWorkspace(env_, *processes_)),
      folders_(makeStandardFolders(env_)),
      loginItems_(makeLoginItems(env_)),
      services_(std::make_unique<Services>(Services{env_, *loop_, notifications_, *urlLoader_, *ui_, *processes_,
                                                    *apps_, *system_, *app_, *preferences_, *workspace_, *folders_,
                                                    *loginItems_})) {}

SystemServices::~SystemServices() = default;

}  // namespace platform
