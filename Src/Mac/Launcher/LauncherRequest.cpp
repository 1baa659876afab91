/*
 * Builds the launcher's GET request from a URL and an idle time-out, with the cache ignored and
 * the user agent as the only header.
 */
#include "LauncherRequest.h"

#include "LauncherConstants.h"

platform::UrlRequest launcherRequest(const std::string& url, std::chrono::milliseconds timeout) {
  platform::UrlRequest request;
  request.url = url;
  request.timeout = timeout;
  request.ignoreCache = true;
  request.headers.emplace_back("User-Agent", launcher::kUserAgent);
  return request;
}
