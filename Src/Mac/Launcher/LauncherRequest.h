#pragma once

#include <chrono>
#include <string>

#include "platform/UrlLoader.h"

// The one kind of request the launcher makes: a GET that ignores cached
// data, with the launcher's own user agent and no other header.
platform::UrlRequest launcherRequest(const std::string& url, std::chrono::milliseconds timeout);
