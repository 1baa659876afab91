#pragma once

#include <stdexcept>

namespace publish {

// Why a release could not be made; one line, for the maker.
class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace publish
