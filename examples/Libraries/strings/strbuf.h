#pragma once

#include <string>

class StrBuf {
 public:
  void Append(const std::string& text);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};
