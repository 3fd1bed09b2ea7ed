/*
 * Keeps name=value lines in a vector and finds names by a linear scan that compares the text
 * before each line's first '=' with ASCII-only case folding. Value and SetValue both go through
 * IndexOfName, so only the first matching line is read, replaced or erased, and later duplicates
 * stay as they are. Lines without '=' never match a name, but Add keeps them.
 */
#include "platform/NameValueList.h"

namespace vistafold::platform {
namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded; every other byte is compared as it is.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

int NameValueList::IndexOfName(std::string_view name) const
{
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto separator = lines_[i].find('=');
        if (separator != std::string::npos && SameNameIgnoringCase(std::string_view(lines_[i]).substr(0, separator), name))
            return static_cast<int>(i);
    }
    return -1;
}

std::string NameValueList::Value(std::string_view name) const
{
    const int index = IndexOfName(name);
    if (index < 0)
        return {};
    const auto& line = lines_[static_cast<std::size_t>(index)];
    // find cannot return npos here, because IndexOfName matches only lines that contain '='.
    return line.substr(line.find('=') + 1);
}

void NameValueList::SetValue(std::string_view name, std::string_view value)
{
    const int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0)
            lines_.erase(lines_.begin() + index);
        return;
    }
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    // The name is written as given, so setting "KEY" over "key=1" also changes the case of the
    // stored name.
    line.append(name).append(1, '=').append(value);
    if (index >= 0)
        lines_[static_cast<std::size_t>(index)] = std::move(line);
    else
        lines_.push_back(std::move(line));
}

void NameValueList::Add(std::string line)
{
    lines_.push_back(std::move(line));
}

} // namespace vistafold::platform
