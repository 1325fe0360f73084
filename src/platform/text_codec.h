// Conversions between 16-bit texts and bytes, shared by every system.
#ifndef LINECOUNT_PLATFORM_TEXT_CODEC_H_
#define LINECOUNT_PLATFORM_TEXT_CODEC_H_

#include <string>
#include <string_view>

// The bytes of one report line: each unit by itself as one, two or three
// bytes (a surrogate pair gives two three-byte groups), then CR LF.
std::string LineBytes(std::u16string_view text);

// Appends LineBytes(text) to bytes.
void AppendLineBytes(std::string& bytes, std::u16string_view text);

// The text of a file name given as bytes. Well-formed UTF-8 is decoded, a
// character above U+FFFF into a surrogate pair; every other byte b becomes
// the single unit 0xDC00 + b, which stands for the character b (see
// ShownText) and turns back into the byte b in NameBytesOfText.
std::u16string TextOfNameBytes(std::string_view bytes);

// Makes text TextOfNameBytes(bytes), in the room text has.
void AssignTextOfNameBytes(std::u16string& text, std::string_view bytes);

// The bytes of a text built from TextOfNameBytes pieces: exactly the bytes
// each piece came from.
std::string NameBytesOfText(std::u16string_view text);

// Appends NameBytesOfText(text) to bytes.
void AppendNameBytes(std::string& bytes, std::u16string_view text);

// text with each unit that stands for a stray name byte b replaced by the
// character b, as a name is shown and measured.
std::u16string ShownText(std::u16string_view text);

// Turns text into ShownText(text) in place.
void ShowStrayUnits(std::u16string& text);

// Whether text holds a unit from 0xD800 up: only such a text may hold a
// stray unit, so ShownText of any other is the text itself.
bool MayHoldStrayUnits(std::u16string_view text);

#endif  // LINECOUNT_PLATFORM_TEXT_CODEC_H_
