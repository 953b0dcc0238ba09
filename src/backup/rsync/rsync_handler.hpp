#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::backup {

// POST /api/v1/system/rsync: copies a directory tree of another server here with rsync over
// SSH (a key or a password), mirroring it (files the source lacks are deleted), answered when
// the copy is done. The remote's host key is recorded on first contact and a changed one is
// refused. A destination in a tree a customer can write is never written by root by name: the
// copy lands in a private stage first and is mirrored into place with the owner's rights.
struct RsyncHandler {
    void Rsync(http::Context& ctx) const;
};

}  // namespace tamrel::backup
