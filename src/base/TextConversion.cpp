/*
 * Converts between wide text and UTF-8 by hand, never failing: Narrow turns values with no UTF-8
 * form into '?', and Widen passes each byte that starts no valid sequence through as the character
 * of the same value.
 */
#include "base/TextConversion.h"

#include <cstdint>

namespace launcher {

std::string Narrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wide : text) {
        auto c = static_cast<std::uint32_t>(wide);
        // Values past U+10FFFF and lone surrogates have no UTF-8 form; 0xD800, for one, becomes
        // '?'.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = '?';
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes for 0x10000 to 0x10FFFF: U+1F600 gives F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring Widen(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t c = 0;
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes 80 to BF, start no
        // sequence; C0 and C1 could only begin overlong two-byte forms.
        if (lead >= 0xC2 && lead <= 0xDF) { length = 2; c = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; c = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; c = lead & 0x07; }
        // A sequence cut off by the end of the text fails here instead of reading past it.
        bool decoded = length > 0 && i + length <= size;
        for (std::size_t k = 1; decoded && k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) decoded = false;
            else c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        // Reject overlong forms, surrogates and values past the Unicode range.
        if (decoded && ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                        (c >= 0xD800 && c <= 0xDFFF)))
            decoded = false;
        if (decoded) {
            out += static_cast<wchar_t>(c);
            i += length;
        } else {
            // Only the lead byte is consumed, so the bytes after it are tried again as starts: E2
            // 41 yields U+00E2, then 'A'.
            out += static_cast<wchar_t>(lead);
            ++i;
        }
    }
    return out;
}

}  // namespace launcher
