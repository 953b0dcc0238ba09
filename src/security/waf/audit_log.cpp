#include "security/waf/audit_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>

#include "core/fs/sys_error.hpp"
#include "core/host/line_reader.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "security/waf/waf_paths.hpp"

namespace tamrel::security::waf {

namespace {

// The longest audit-log line read; a longer one ends the reading.
constexpr size_t maxAuditLine = size_t{256} << 10;

const RE2& auditBoundaryPattern() {
    static const patterns::FixedPattern re(R"(^-+([a-zA-Z0-9]+)-+([A-Z])-+$)");
    return re;
}
const RE2& ruleIdPattern() {
    static const patterns::FixedPattern re(R"re(\[id "(\d+)"\])re");
    return re;
}
const RE2& ruleMsgPattern() {
    static const patterns::FixedPattern re(R"re(\[msg "([^"]+)"\])re");
    return re;
}
const RE2& severityPattern() {
    static const patterns::FixedPattern re(R"re(\[severity "([^"]+)"\])re");
    return re;
}
const RE2& matchedDataPattern() {
    static const patterns::FixedPattern re(R"re(\[data "([^"]+)"\])re");
    return re;
}

// The n-th word (from 0) of `text`, words split at white space; empty when there is none.
std::string_view auditWordAt(std::string_view text, size_t n) {
    constexpr std::string_view space = " \t\n\r\v\f";
    size_t at = 0;
    for (size_t i = 0;; ++i) {
        at = text.find_first_not_of(space, at);
        if (at == std::string_view::npos) return {};
        size_t end = std::min(text.find_first_of(space, at), text.size());
        if (i == n) return text.substr(at, end - at);
        at = end;
    }
}

// One transaction's entry, built from the lines of its parts A, B and H as they are read, so
// that a transaction holds no more than its entry, however many lines it has.
class AuditEntryBuilder {
  public:
    void partA(std::string_view line) {
        if (seenA_) return;
        seenA_ = true;
        size_t open = line.find('[');
        if (open == std::string_view::npos) return;
        size_t close = line.find(']', open);
        if (close == std::string_view::npos) return;
        entry_.Timestamp = line.substr(open + 1, close - open - 1);
        entry_.ClientIP = auditWordAt(line.substr(close + 1), 1);
    }

    void partB(std::string_view line) {
        if (!seenB_) {
            seenB_ = true;
            entry_.Method = auditWordAt(line, 0);
            entry_.URI = auditWordAt(line, 1);
            return;
        }
        if (hostFound_ || !text::startsWithIgnoreCase(line, "host:")) return;
        hostFound_ = true;
        entry_.Host = text::trimSpace(line.substr(5));
    }

    void partH(std::string_view line) {
        // The first message that carries a rule id decides the entry's rule fields.
        if (entry_.RuleID == 0 &&
            (line.starts_with("Message:") || line.find("[id \"") != std::string_view::npos)) {
            std::string id;
            if (RE2::PartialMatch(line, ruleIdPattern(), &id)) {
                std::int64_t n = 0;
                auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
                if (ec == std::errc() && end == id.data() + id.size()) entry_.RuleID = n;
            }
            RE2::PartialMatch(line, ruleMsgPattern(), &entry_.RuleMsg);
            RE2::PartialMatch(line, severityPattern(), &entry_.Severity);
            RE2::PartialMatch(line, matchedDataPattern(), &entry_.MatchedData);
        }
        if (line.starts_with("Action:")) entry_.Action = text::trimSpace(line.substr(7));
    }

    WAFLogEntry take() {
        WAFLogEntry done = std::move(entry_);
        *this = AuditEntryBuilder();
        return done;
    }

  private:
    WAFLogEntry entry_;
    bool seenA_ = false;
    bool seenB_ = false;
    bool hostFound_ = false;
};

// -1, 0 or 1 as `a` sorts before, with or after `b` by the sort key.
int compareBySortKey(const WAFLogEntry& a, const WAFLogEntry& b, std::string_view key) {
    if (key == "rule_id") return a.RuleID < b.RuleID ? -1 : (a.RuleID > b.RuleID ? 1 : 0);
    const std::string WAFLogEntry::*member = key == "client_ip"  ? &WAFLogEntry::ClientIP
                                             : key == "uri"      ? &WAFLogEntry::URI
                                             : key == "host"     ? &WAFLogEntry::Host
                                             : key == "severity" ? &WAFLogEntry::Severity
                                                                 : &WAFLogEntry::Action;
    int c = (a.*member).compare(b.*member);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool isAuditSortKey(std::string_view key) {
    return key == "client_ip" || key == "uri" || key == "host" || key == "rule_id" ||
           key == "severity" || key == "action";
}

// An entry with its place in the file.
struct NumberedEntry {
    WAFLogEntry entry;
    size_t seq = 0;
};

// Keeps the first offset+limit matching entries in the answer's order while the log streams by:
// time order (newest first, or oldest first with "asc"), or a stable sort by a key whose equal
// entries stay newest first.
class PageCollector {
  public:
    explicit PageCollector(const AuditLogQuery& query)
        : query_(query),
          keyed_(isAuditSortKey(query.sortKey)),
          keep_(query.offset > std::numeric_limits<size_t>::max() - query.limit
                    ? std::numeric_limits<size_t>::max()
                    : query.offset + query.limit) {}

    void add(WAFLogEntry entry) {
        if (entry.RuleID <= 0) return;
        if (!query_.domain.empty() && !text::equalsIgnoreCase(entry.Host, query_.domain)) return;
        if (!matchesLogText(entry, query_.text)) return;
        ++total_;
        if (keep_ == 0) return;
        // A heap whose top is the kept entry that comes last, dropped once one too many is kept.
        kept_.push_back({std::move(entry), total_});
        std::ranges::push_heap(kept_, before());
        if (kept_.size() > keep_) {
            std::ranges::pop_heap(kept_, before());
            kept_.pop_back();
        }
    }

    AuditLogPage page() && {
        std::ranges::sort(kept_, before());
        AuditLogPage page{.total = total_};
        for (size_t i = query_.offset; i < kept_.size(); ++i) {
            page.entries.push_back(std::move(kept_[i].entry));
        }
        return page;
    }

  private:
    // Whether `a` comes before `b` in the answer.
    bool comesBefore(const NumberedEntry& a, const NumberedEntry& b) const {
        if (keyed_) {
            int c = compareBySortKey(a.entry, b.entry, query_.sortKey);
            if (query_.order == "desc") c = -c;
            if (c != 0) return c < 0;
            return a.seq > b.seq;
        }
        return query_.order == "asc" ? a.seq < b.seq : a.seq > b.seq;
    }

    struct Before {
        const PageCollector* self;
        bool operator()(const NumberedEntry& a, const NumberedEntry& b) const {
            return self->comesBefore(a, b);
        }
    };
    Before before() const { return {this}; }

    const AuditLogQuery& query_;
    bool keyed_;
    size_t keep_;
    size_t total_ = 0;
    std::vector<NumberedEntry> kept_;
};

}  // namespace

bool matchesLogText(const WAFLogEntry& entry, std::string_view text) {
    if (text.empty()) return true;
    std::string lower = text::toLowerAscii(text);
    auto holds = [&](std::string_view field) {
        return text::toLowerAscii(field).find(lower) != std::string::npos;
    };
    return holds(entry.RuleMsg) || holds(entry.URI) || holds(entry.ClientIP) || holds(entry.Host) ||
           std::to_string(entry.RuleID).find(lower) != std::string::npos;
}

AuditLogPage parseModsecAuditLogFromReader(int fd, const AuditLogQuery& query) {
    PageCollector collector(query);
    AuditEntryBuilder builder;
    std::string current;  // the transaction being read; empty before the first boundary
    char part = 0;        // the current part's letter; 0 after a Z boundary
    auto finish = [&] {
        if (current.empty()) return;
        collector.add(builder.take());
        current.clear();
    };

    host::LineReader reader(fd, maxAuditLine);
    while (auto line = reader.next()) {
        std::string id, letter;
        if (line->starts_with('-') && RE2::FullMatch(*line, auditBoundaryPattern(), &id, &letter)) {
            part = letter[0];
            if (part == 'Z') {
                finish();
                part = 0;
            } else if (id != current) {
                finish();
                current = std::move(id);
            }
            continue;
        }
        switch (part) {
            case 'A':
                builder.partA(*line);
                break;
            case 'B':
                builder.partB(*line);
                break;
            case 'H':
                builder.partH(*line);
                break;
            default:
                break;
        }
    }
    finish();
    return std::move(collector).page();
}

Result<AuditLogPage> parseModsecAuditLog(const AuditLogQuery& query) {
    int fd = ::open(modsecAuditLog(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fs::sysError("open", modsecAuditLog(), errno));
    AuditLogPage page = parseModsecAuditLogFromReader(fd, query);
    ::close(fd);
    return page;
}

}  // namespace tamrel::security::waf
