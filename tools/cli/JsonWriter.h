#pragma once
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace vistafold::cli {

// Writes one JSON value to a stream as it is built, commas and escapes included.
// Strings must be UTF-8.
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of an object.
    void Key(std::string_view name);
    void String(std::string_view text);
    void Number(std::uint64_t value);
    void Bool(bool value);
    void Null();

private:
    void BeforeValue();
    void WriteString(std::string_view text);

    std::ostream& out_;
    std::vector<bool> first_in_level_;
    bool after_key_ = false;
};

} // namespace vistafold::cli
