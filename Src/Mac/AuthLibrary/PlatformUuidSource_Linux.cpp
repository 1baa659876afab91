/*
 * Provides a per-machine UUID derived from the systemd machine id. platformUuid reads the id file
 * on each call and passes the trimmed text to applicationSpecificUuid, which parses the text and
 * rejects ids that are all zero or all one bits. It then computes an HMAC-SHA256 keyed by the id
 * and formats the first 16 bytes of the result as a version-4 UUID string.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <systemd/sd-id128.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "PlatformUuidSource.h"

namespace {

// A machine id is 32 digits and a line end; anything much longer is not one.
constexpr std::size_t kMaxMachineIdFile = 64;

bool isAll(const sd_id128_t& id, unsigned char byte) {
  for (unsigned char b : id.bytes)
    if (b != byte) return false;
  return true;
}

class MachineIdUuidSource final : public PlatformUuidSource {
 public:
  explicit MachineIdUuidSource(std::string path) : path_(std::move(path)) {}

  // Reads at most 64 bytes. A short read sets failbit, but anything actually read is still used; a
  // missing or empty file yields none.
  std::optional<std::string> platformUuid() const override {
    std::ifstream in(path_, std::ios::binary);
    std::string text(kMaxMachineIdFile, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())) && in.gcount() == 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return applicationSpecificUuid(text);
  }

 private:
  std::string path_;
};

}  // namespace

std::shared_ptr<PlatformUuidSource> PlatformUuidSource::fromMachineId(std::string machineIdPath) {
  return std::make_shared<MachineIdUuidSource>(std::move(machineIdPath));
}

std::optional<std::string> PlatformUuidSource::applicationSpecificUuid(std::string_view machineId) {
  std::string text(machineId);
  sd_id128_t id{};
  sd_id128_t application{};
  // An unset id (all zeros, or all ones from some images) would make every
  // such computer the same device.
  if (sd_id128_from_string(text.c_str(), &id) < 0 || isAll(id, 0x00) || isAll(id, 0xFF)) return std::nullopt;
  if (sd_id128_from_string(kApplicationId, &application) < 0) return std::nullopt;

  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int macLength = 0;
  // The machine id is the key and the application id is the data. A failed HMAC, or fewer than 16
  // output bytes, yields none.
  if (!HMAC(EVP_sha256(), id.bytes, sizeof id.bytes, application.bytes, sizeof application.bytes, mac.data(),
            &macLength) ||
      macLength < 16)
    return std::nullopt;
  sd_id128_t derived{};
  std::copy_n(mac.begin(), sizeof derived.bytes, derived.bytes);
  // Forces version 4 in byte 6 (0xA7 becomes 0x47) and variant bits 10 in byte 8 (0xF2 becomes
  // 0xB2).
  derived.bytes[6] = static_cast<unsigned char>((derived.bytes[6] & 0x0F) | 0x40);
  derived.bytes[8] = static_cast<unsigned char>((derived.bytes[8] & 0x3F) | 0x80);

  // Room for 36 UUID characters and the NUL.
  char uuid[37];
  std::snprintf(uuid, sizeof uuid, SD_ID128_UUID_FORMAT_STR, SD_ID128_FORMAT_VAL(derived));
  return std::string(uuid);
}
