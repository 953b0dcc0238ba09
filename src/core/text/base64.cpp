/*
 * Encodes bytes as base64 and decodes them strictly. Both directions pass 24 bits at a time
 * through `group`: three bytes on one side, four sextets on the other. The decoding table is
 * computed from the alphabet at compile time, so the two cannot drift apart.
 */
#include "core/text/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tamrel::text {

namespace {

constexpr std::int8_t notInAlphabet = -1;
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodingTable() {
    // One entry for every byte value, so any character cast to unsigned char is a valid index.
    std::array<std::int8_t, 256> table{};
    table.fill(notInAlphabet);
    for (size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto sextets = decodingTable();

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            // `n` bytes fill n + 1 characters and "=" takes the rest: "Ma" (n = 2) gives "TWE=".
            // The shifts 18, 12, 6 and 0 take the sextets from the top.
            out.push_back(k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=');
        }
    }
    return out;
}

std::optional<std::string> decodeBase64(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size() / 4 * 3);
    std::uint32_t group = 0;
    int filled = 0;   // sextets in the current group of four
    int padding = 0;  // "=" seen; only more "=" may follow
    for (char c : encoded) {
        if (c == '\n' || c == '\r') continue;
        if (c == '=') {
            // Padding closes a group of two or three sextets, and never a first half.
            if (filled + padding < 2) return std::nullopt;
            if (++padding + filled > 4) return std::nullopt;
            continue;
        }
        std::int8_t value = sextets[static_cast<unsigned char>(c)];
        // Once a "=" was seen, even a character of the alphabet is refused.
        if (value == notInAlphabet || padding > 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++filled == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            filled = 0;
        }
    }
    if (padding == 0) {
        // Without padding the text must end on a full group; empty input passes and gives an empty
        // string.
        if (filled != 0) return std::nullopt;
        return out;
    }
    if (filled + padding != 4) return std::nullopt;
    // Moves the sextets to where a full group would have them. "TWE=" holds 18 bits, shifted by 6
    // to 0x4d6100, whose upper two bytes are "Ma"; two sextets are shifted by 12 and give one
    // byte.
    group <<= 6 * padding;
    out.push_back(static_cast<char>(group >> 16));
    if (filled == 3) out.push_back(static_cast<char>(group >> 8));
    return out;
}

}  // namespace tamrel::text
