#include "CXpdReader.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CXpdReader reader;
  bool found = reader.Parse(reinterpret_cast<const char*>(data), size);
  check(found || reader.Entries().empty());
  CXpdReader::EntryPtr entry;
  for (const char* release : {"10.4", "10.6", "99.99"}) {
    int result = reader.Evaluate(release, "1", CXpdReader::Version{1, 2, 0, 0}, entry);
    check(result == CXpdReader::kUpdateOffered || result == CXpdReader::kNoSuitableEntry ||
          result == CXpdReader::kNoUpdate);
    // Only exercises the value lookup on whichever entry Evaluate chose.
    if (entry) CXpdReader::GetValue(*entry, "C2_URI");
  }
  CXpdReader::ParseVersion(textOf(data, size));
  return 0;
}
