#include "core/txn/prior_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"

namespace tamrel {

Result<PriorFile> capturePriorFile(const std::string& path) {
    PriorFile prior{.path = path};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return prior;
        return std::unexpected(fs::sysError("stat", path, errno));
    }
    auto text = fs::readFile(path);
    if (!text) return std::unexpected(text.error());
    prior.content = std::move(*text);
    prior.mode = st.st_mode & 07777;
    prior.owner = st.st_uid;
    prior.group = st.st_gid;
    return prior;
}

Result<PriorFile> capturePriorFileAt(int fd, std::string path) {
    PriorFile prior{.path = std::move(path)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(fs::sysError("stat", prior.path, errno));
    auto content = fs::readRegularFile(fd, prior.path);
    if (!content) return std::unexpected(content.error());
    prior.content = std::move(*content);
    prior.mode = st.st_mode & 07777;
    prior.owner = st.st_uid;
    prior.group = st.st_gid;
    return prior;
}

Result<void> restorePriorFile(const PriorFile& prior) {
    if (prior.content) {
        return fs::writeFile(prior.path, *prior.content,
                             {.mode = prior.mode, .owner = prior.owner, .group = prior.group});
    }
    if (::unlink(prior.path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fs::sysError("remove", prior.path, errno));
    }
    return {};
}

Json priorFileRecord(const PriorFile& prior) {
    return Json{{"path", prior.path},
                {"content", prior.content ? Json(*prior.content) : Json(nullptr)},
                {"mode", prior.mode}};
}

PriorFile priorFileFromRecord(const Json& record) {
    PriorFile prior{.path = record.value("path", ""), .content = std::nullopt, .mode = 0};
    if (record.contains("content") && record["content"].is_string()) {
        prior.content = record["content"].get<std::string>();
    }
    prior.mode = record.value("mode", mode_t{0});
    return prior;
}

}  // namespace tamrel
