#include "strbuf.h"

void StrBuf::Append(const std::string& text) { text_ += text; }
