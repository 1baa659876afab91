#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "PlatformUuidSource.h"
#include "QNLib.h"

namespace platform {
class Environment;
}

// The exported functions' behaviour with everything they depend on passed
// in, so that tests can give them a server, a device and an allocator.
namespace QNLibExports {

constexpr int kFail = static_cast<int>(0x80000008u);
constexpr int kOutOfMemory = static_cast<int>(0x8007000Eu);

struct Dependencies {
  QNLib::Config config;
  std::shared_ptr<PlatformUuidSource> uuidSource;
  // Returns a zero-filled block or null; the block is given back with free().
  std::function<void*(std::size_t)> allocateZeroed;
};

// The computer's own sources, with what the environment overrides (see the
// TSL_QN_* variables).
Dependencies fromEnvironment(const platform::Environment& env);

int getConsoleIdText(const Dependencies& deps, char* buffer, int size);
int getConsoleIdBinary(const Dependencies& deps, void* buffer);
int getConsoleID(const Dependencies& deps, char* buffer, int size);
int getTicket(const Dependencies& deps, const std::string& environmentWord, const char* loginId,
              const char* password, const char* acceptLanguage, void** ticket, int* ticketLength, char** status,
              unsigned int* statusCode);

}  // namespace QNLibExports
