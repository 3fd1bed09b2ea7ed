#pragma once
// A private infrared neighbourhood for one test: a fresh directory that this process
// sees as the devices in range, gone again afterwards.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdlib.h>
#include <string>

namespace vistafold {

class IrdaTestNeighbourhood {
public:
    IrdaTestNeighbourhood()
    {
        if (const char* old = std::getenv("VISTAFOLD_IRDA_DIR"))
            previous_ = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "vf-irda-XXXXXX").string();
        directory_ = ::mkdtemp(pattern.data());
        ::setenv("VISTAFOLD_IRDA_DIR", directory_.c_str(), 1);
    }
    ~IrdaTestNeighbourhood()
    {
        if (previous_)
            ::setenv("VISTAFOLD_IRDA_DIR", previous_->c_str(), 1);
        else
            ::unsetenv("VISTAFOLD_IRDA_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    IrdaTestNeighbourhood(const IrdaTestNeighbourhood&) = delete;
    IrdaTestNeighbourhood& operator=(const IrdaTestNeighbourhood&) = delete;

    const std::string& Directory() const { return directory_; }

private:
    std::string directory_;
    std::optional<std::string> previous_;
};

} // namespace vistafold
