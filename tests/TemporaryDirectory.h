/*
 * Creates a randomly named folder, retrying when the name is taken, and on destruction restores
 * owner permissions before removing the tree; Names lists the direct entries.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vistafold::testing {

class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& prefix = "vistafold-test-")
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            // create_directory returns false for an existing name, so another's folder is never
            // taken; each attempt draws a new number.
            auto candidate = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                path_ = std::move(candidate);
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TemporaryDirectory()
    {
        std::error_code ec;
        // Owner permissions come back first so remove_all can enter the top folder if a test
        // locked it; errors are ignored, not thrown.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

} // namespace vistafold::testing
