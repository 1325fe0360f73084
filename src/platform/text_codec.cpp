#include "platform/text_codec.h"

#include <cstdint>

namespace {

// Units that stand for a byte of a name that is not part of well-formed
// UTF-8. Only bytes from 0x80 up can be stray, so the range is 0xDC80 to
// 0xDCFF: lone low surrogates, which decoded UTF-8 never yields.
constexpr char16_t kStrayBase = 0xDC00;

bool IsStray(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0.
// The second byte's range excludes overlong forms, encoded surrogates and
// everything above U+10FFFF.
size_t WellFormedLength(std::string_view bytes) {
  const auto at = [&](size_t k) {
    return static_cast<unsigned char>(bytes[k]);
  };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (!IsContinuation(at(k))) return 0;
  }
  return length;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Every unit of text or'ed together, no unit above it: below 0x80, the
// text is ASCII, whose bytes are its units; below 0xD800, it holds no
// surrogate and so no stray unit. The loop compiles to a few vector
// instructions a block, where the unit-by-unit forms below take a branch
// and a check of the string's room for each unit.
char16_t UnitsOr(std::u16string_view text) {
  char16_t all = 0;
  for (char16_t unit : text) all |= unit;
  return all;
}

// Appends the units of an ASCII text as its bytes.
void AppendAscii(std::string& bytes, std::u16string_view text) {
  const size_t start = bytes.size();
  bytes.resize(start + text.size());
  char* out = bytes.data() + start;
  for (size_t k = 0; k < text.size(); ++k) out[k] = static_cast<char>(text[k]);
}

}  // namespace

std::string LineBytes(std::u16string_view text) {
  std::string bytes;
  AppendLineBytes(bytes, text);
  return bytes;
}

void AppendLineBytes(std::string& bytes, std::u16string_view text) {
  if (UnitsOr(text) < 0x80) {
    AppendAscii(bytes, text);
  } else {
    // Unit by unit, never pairing surrogates: each half gets its own group.
    for (char16_t unit : text) AppendUtf8(bytes, unit);
  }
  bytes += "\r\n";
}

std::u16string TextOfNameBytes(std::string_view bytes) {
  std::u16string text;
  AssignTextOfNameBytes(text, bytes);
  return text;
}

void AssignTextOfNameBytes(std::u16string& text, std::string_view bytes) {
  text.clear();
  unsigned char all = 0;  // as UnitsOr: below 0x80, the name is ASCII
  for (char byte : bytes) all |= static_cast<unsigned char>(byte);
  if (all < 0x80) {
    text.resize(bytes.size());
    char16_t* out = text.data();
    for (size_t k = 0; k < bytes.size(); ++k) {
      out[k] = static_cast<unsigned char>(bytes[k]);
    }
    return;
  }
  text.reserve(bytes.size());
  size_t k = 0;
  while (k < bytes.size()) {
    const size_t length = WellFormedLength(bytes.substr(k));
    const auto at = [&](size_t j) {
      return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k + j]));
    };
    uint32_t code;
    switch (length) {
      case 0:
        text += static_cast<char16_t>(kStrayBase + at(0));
        k += 1;
        continue;
      case 1:
        code = at(0);
        break;
      case 2:
        code = ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
        break;
      case 3:
        code = ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
        break;
      default:
        code = ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) |
               ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
        break;
    }
    if (code >= 0x10000) {
      text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      text += static_cast<char16_t>(code);
    }
    k += length;
  }
}

std::string NameBytesOfText(std::u16string_view text) {
  std::string bytes;
  AppendNameBytes(bytes, text);
  return bytes;
}

void AppendNameBytes(std::string& bytes, std::u16string_view text) {
  if (UnitsOr(text) < 0x80) {
    AppendAscii(bytes, text);
    return;
  }
  for (size_t k = 0; k < text.size(); ++k) {
    const char16_t unit = text[k];
    if (IsStray(unit)) {
      bytes += static_cast<char>(unit - kStrayBase);
    } else if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < text.size() &&
               text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
      // Decoding only ever yields a high surrogate together with its low
      // half, so the next unit belongs to it even when it looks stray.
      const uint32_t code =
          0x10000 + ((unit - 0xD800) << 10) + (text[k + 1] - 0xDC00);
      AppendUtf8(bytes, code);
      ++k;
    } else {
      AppendUtf8(bytes, unit);
    }
  }
}

std::u16string ShownText(std::u16string_view text) {
  std::u16string shown(text);
  ShowStrayUnits(shown);
  return shown;
}

bool MayHoldStrayUnits(std::u16string_view text) {
  return UnitsOr(text) >= 0xD800;
}

void ShowStrayUnits(std::u16string& shown) {
  if (!MayHoldStrayUnits(shown)) return;
  for (size_t k = 0; k < shown.size(); ++k) {
    const char16_t unit = shown[k];
    if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < shown.size() &&
        shown[k + 1] >= 0xDC00 && shown[k + 1] <= 0xDFFF) {
      ++k;  // the low half of a pair is never a stray byte
    } else if (IsStray(unit)) {
      shown[k] = static_cast<char16_t>(unit - kStrayBase);
    }
  }
}
