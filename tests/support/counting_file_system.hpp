#pragma once
// The real file system, counting the folder passes for dead writers' temporaries and the
// folder syncs it was asked for, per folder, so tests can tell how often a writer pays for
// each. Any thread may use it.

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/file_system.hpp"

namespace quillmont::test {

class CountingFileSystem final : public platform::FileSystem {
public:
    void remove_orphaned_temporaries_in(const std::filesystem::path& folder) const override {
        {
            std::scoped_lock lock(mutex_);
            ++passes_[folder.lexically_normal()];
        }
        FileSystem::remove_orphaned_temporaries_in(folder);
    }
    void sync_folder(const std::filesystem::path& folder) const override {
        {
            std::scoped_lock lock(mutex_);
            ++syncs_[folder.lexically_normal()];
        }
        FileSystem::sync_folder(folder);
    }

    int passes(const std::filesystem::path& folder) const {
        std::scoped_lock lock(mutex_);
        const auto it = passes_.find(folder.lexically_normal());
        return it == passes_.end() ? 0 : it->second;
    }
    int syncs(const std::filesystem::path& folder) const {
        std::scoped_lock lock(mutex_);
        const auto it = syncs_.find(folder.lexically_normal());
        return it == syncs_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::filesystem::path, int> passes_;  // guarded by mutex_
    mutable std::map<std::filesystem::path, int> syncs_;   // guarded by mutex_
};

}  // namespace quillmont::test
