/*
 * Parses the one requirement shape: tokenize splits text into words of letters, bracketed keys,
 * '=' and quoted strings, and parseRequirement matches the tokens against a fixed sequence, taking
 * the final quoted string as the organisation.
 */
#include "Requirement.h"

#include <vector>

namespace codesign {

namespace {

struct Token {
  enum Kind { kWord, kKey, kEquals, kString } kind;
  std::string text;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns nothing on any character outside these token kinds, an unclosed key or string, or a bad
// escape.
std::optional<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (isBlank(c)) {
      ++i;
    } else if (isLetter(c)) {
      size_t start = i;
      while (i < text.size() && isLetter(text[i])) ++i;
      tokens.push_back({Token::kWord, std::string(text.substr(start, i - start))});
    } else if (c == '[') {
      // A key runs to the first ']' and is kept verbatim, blanks included, so [subject.O] gives
      // subject.O but [ subject.O ] fails the match later.
      size_t end = text.find(']', i);
      if (end == std::string_view::npos) return std::nullopt;
      tokens.push_back({Token::kKey, std::string(text.substr(i + 1, end - i - 1))});
      i = end + 1;
    } else if (c == '=') {
      tokens.push_back({Token::kEquals, "="});
      ++i;
    } else if (c == '"') {
      std::string value;
      bool closed = false;
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        if (text[i] == '\\') {
          if (++i == text.size() || (text[i] != '"' && text[i] != '\\')) return std::nullopt;
        }
        value += text[i];
      }
      if (!closed) return std::nullopt;
      tokens.push_back({Token::kString, std::move(value)});
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

}  // namespace

std::optional<Requirement> parseRequirement(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  static const Token kExpected[] = {
      {Token::kWord, "anchor"}, {Token::kWord, "trusted"}, {Token::kWord, "and"},
      {Token::kWord, "cert"},   {Token::kWord, "leaf"},    {Token::kKey, "subject.O"},
      {Token::kEquals, "="},
  };
  constexpr size_t kCount = sizeof kExpected / sizeof kExpected[0];
  // Exactly the seven fixed tokens plus one string; any extra token before, after or between makes
  // the text fail.
  if (tokens->size() != kCount + 1) return std::nullopt;
  for (size_t i = 0; i < kCount; ++i) {
    if ((*tokens)[i].kind != kExpected[i].kind || (*tokens)[i].text != kExpected[i].text) return std::nullopt;
  }
  const Token& name = tokens->back();
  if (name.kind != Token::kString || name.text.empty()) return std::nullopt;
  return Requirement{name.text};
}

}  // namespace codesign
