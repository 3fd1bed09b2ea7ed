#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold::platform {

// An ordered list of "name=value" lines. The first "=" of a line separates name and
// value, so a value may hold any byte, "=" and zero included. Names are compared
// without regard to ASCII letter case; the first line of a name wins.
class NameValueList {
public:
    // The value of the first line named `name`; empty when there is none.
    std::string Value(std::string_view name) const;
    // Replaces the value of the first line named `name`, or appends a line for it;
    // an empty value deletes that line instead.
    void SetValue(std::string_view name, std::string_view value);
    // Appends a whole line as it is.
    void Add(std::string line);

    // Index of the first line named `name`, or -1.
    int IndexOfName(std::string_view name) const;
    std::size_t Count() const { return lines_.size(); }
    const std::string& Line(std::size_t index) const { return lines_[index]; }
    void Clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
};

} // namespace vistafold::platform
