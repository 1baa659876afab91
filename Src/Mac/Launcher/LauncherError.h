#pragma once

// Result codes shared by the launcher controller, the version checker and
// the downloader.
enum LauncherError : int {
  kLauncherSuccess = 0,
  kLauncherMountFailed = 1,           // also the checker's value until it has ended
  kLauncherVersionRequestFailed = 2,
  kLauncherServerUnreachable = 3,     // or timed out, or a status other than 200
  kLauncherDownloadFailed = 4,
  kLauncherDownloadServerUnreachable = 5,
  kLauncherVersionFileUnusable = 6,
  kLauncherCancelled = 9,
  kLauncherSignatureInvalid = 10,
  kLauncherNoEntryForSystem = 11,
};
