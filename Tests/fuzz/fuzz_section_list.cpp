// The installer's section list (Contents/Plugins/InstallerSections.plist)
// as a package brings it; and, on the same bytes, the property-list caps:
// whatever they let through parses into a tree within them.
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "Package.h"
#include "platform/PropertyList.h"

namespace {

// Depth (in containers) and number of values of a parsed tree, walked with
// a stack of its own; the walk stops once either is past its cap.
std::pair<std::size_t, std::size_t> measure(plist_t root) {
  std::vector<std::pair<plist_t, std::size_t>> stack{{root, 1}};
  std::size_t deepest = 0, values = 0;
  while (!stack.empty() && deepest <= platform::kMaxPlistDepth && values <= platform::kMaxPlistNodes) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    ++values;
    switch (plist_get_node_type(node)) {
      case PLIST_ARRAY:
        deepest = std::max(deepest, depth);
        for (uint32_t n = plist_array_get_size(node), k = 0; k < n; ++k) {
          stack.emplace_back(plist_array_get_item(node, k), depth + 1);
        }
        break;
      case PLIST_DICT: {
        deepest = std::max(deepest, depth);
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (uint32_t n = plist_dict_get_size(node), k = 0; k < n && iter != nullptr; ++k) {
          char* key = nullptr;
          plist_t value = nullptr;
          plist_dict_next_item(node, iter, &key, &value);
          std::free(key);
          if (value == nullptr) break;
          ++values;  // the key
          stack.emplace_back(value, depth + 1);
        }
        std::free(iter);
        break;
      }
      default:
        break;
    }
  }
  return {deepest, values};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto root = platform::parsePlistCapped(bytes);
  if (root) {
    check(root->get() != nullptr);
    check(!platform::checkPlistCaps(bytes).has_value());
    auto [depth, values] = measure(root->get());
    check(depth <= platform::kMaxPlistDepth);
    check(values <= platform::kMaxPlistNodes);
  }

  try {
    auto names = installer::parseSectionOrder(bytes, "fuzz");
    check(root.has_value());
    check(names.size() <= installer::kMaxSections);
    for (const auto& name : names) {
      check(name.size() <= installer::kMaxSectionNameBytes);
      check(name.find('\0') == std::string::npos);
    }
  } catch (const installer::PackageError&) {
  }
  return 0;
}
