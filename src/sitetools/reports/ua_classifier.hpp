#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tamrel::sitetools {

// What a line's user agent and path say about its visitor.
struct BotClassification {
    bool isBot = false;
    std::string_view name;  // the bot's name in the statistics; static text
};

// The bot a user-agent text names: "Empty User-Agent" for an empty text or "-", else the first
// row of the bot table whose key occurs in the lower-cased text; no bot otherwise.
BotClassification classifyUA(std::string_view userAgent);

// A request path that probes for secrets or injections (".env", ".git/", "union select", …)
// makes its line a bot line named "Vulnerability scan".
BotClassification isScanPath(std::string_view path);

// classifyUA with the verdict of each distinct text kept for one request: a busy log repeats a
// few thousand user agents millions of times. The cache stops growing at a fixed size, so a log
// of ever-new user agents costs time, not memory.
class UAClassifier {
  public:
    BotClassification classify(std::string_view userAgent);

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, BotClassification, Hash, std::equal_to<>> cache_;
};

}  // namespace tamrel::sitetools
