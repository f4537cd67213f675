// Runs an option parser over a list of words as a command line would hand
// them over: what it returned, what it printed, and the words it left for
// other parsers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "las/core/option_text.hpp"

template <typename Result>
struct ParsedWords {
  Result ok{};
  std::string messages;
  std::vector<std::string> left;  // arguments not consumed
};

// parse is called as parse(argc, argv).
template <typename Parse>
auto parse_words(const std::vector<std::string>& words, Parse parse)
    -> ParsedWords<decltype(parse(0, static_cast<char**>(nullptr)))> {
  OwnedArgs args(words);
  ParsedWords<decltype(parse(0, static_cast<char**>(nullptr)))> p;
  testing::internal::CaptureStderr();
  p.ok = parse(args.argc(), args.argv());
  p.messages = testing::internal::GetCapturedStderr();
  for (int i = 1; i < args.argc(); i++) {
    if (args.argv()[i][0]) p.left.push_back(args.argv()[i]);
  }
  return p;
}
