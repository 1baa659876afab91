#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace codesign {

// The one kind of code requirement this program judges:
//
//   anchor trusted and cert leaf [subject.O] = "NAME"
//
// that is: the signer's chain ends at a trusted anchor, and the signer's own
// certificate names exactly the organisation NAME. Keywords are
// case-sensitive; blanks may separate the tokens freely. NAME must be quoted
// and not empty; inside the quotes \" and \\ stand for " and \.
struct Requirement {
  std::string organisation;
};

// The requirement the text states, or nothing when it has any other shape.
std::optional<Requirement> parseRequirement(std::string_view text);

}  // namespace codesign
