#pragma once

#include <span>
#include <string_view>

namespace tamrel::firewall {

// One crawler the panel can exempt by key: its published range documents, tried in order, and
// the fixed networks used when none of them yields anything.
struct botSource {
    std::string_view key;
    std::span<const std::string_view> jsonURLs;
    std::span<const std::string_view> staticV4;
    std::span<const std::string_view> staticV6;
};

// The eleven known bots in the order the panel lists them: googlebot, bingbot, applebot,
// duckduckbot, ahrefs, semrush, yandexbot, baiduspider, meta, petalbot, sogou.
std::span<const botSource> knownBotSources();

// The entry with the key, or nullptr.
const botSource* findKnownBot(std::string_view key);

}  // namespace tamrel::firewall
