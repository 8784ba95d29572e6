// The Windows code page 1252 codec and its fixed case table.
//
// Engine text is CP1252 bytes, one byte per character; application text is UTF-8. Every byte
// round-trips: the five bytes CP1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// code points of the same value. A character that CP1252 cannot hold becomes "?", and so does
// each byte of malformed UTF-8 and each unpaired UTF-16 surrogate. The case table is fixed and
// never depends on the process locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Cp1252ToUtf8(std::string_view bytes);
std::string Utf8ToCp1252(std::string_view utf8);

std::u16string Cp1252ToUtf16(std::string_view bytes);
std::string Utf16ToCp1252(std::u16string_view utf16);

// The code point of one CP1252 byte, and the CP1252 byte of a code point ('?' when it has none).
char32_t Cp1252ToCodePoint(unsigned char byte) noexcept;
unsigned char CodePointToCp1252(char32_t codePoint) noexcept;

// The fixed case table: a-z / A-Z; 0xE0-0xFE except 0xF7 / 0xC0-0xDE except 0xD7;
// 0x9A/0x8A, 0x9C/0x8C, 0x9E/0x8E, 0xFF/0x9F. Every other byte is its own case.
unsigned char Cp1252UpperCase(unsigned char byte) noexcept;
unsigned char Cp1252LowerCase(unsigned char byte) noexcept;
std::string Cp1252UpperCase(std::string_view bytes);
std::string Cp1252LowerCase(std::string_view bytes);

}  // namespace platform
