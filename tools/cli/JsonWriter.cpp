/*
 * Streams JSON without buffering. Each value first calls BeforeValue, which writes the comma
 * between members by keeping one flag per open object or array on a stack, and skips it right
 * after a key. Callers must pair Begin and End calls and give a key before each object member;
 * nothing is checked.
 */
#include "tools/cli/JsonWriter.h"

#include <cstdio>

namespace vistafold::cli {

void JsonWriter::BeforeValue()
{
    // A value after Key belongs to that key and takes no comma.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At top level the stack is empty and no comma is written; in [1,2] only the 2 gets a comma
    // before it.
    if (!first_in_level_.empty()) {
        if (!first_in_level_.back())
            out_ << ',';
        first_in_level_.back() = false;
    }
}

void JsonWriter::BeginObject()
{
    BeforeValue();
    out_ << '{';
    first_in_level_.push_back(true);
}

void JsonWriter::EndObject()
{
    first_in_level_.pop_back();
    out_ << '}';
}

void JsonWriter::BeginArray()
{
    BeforeValue();
    out_ << '[';
    first_in_level_.push_back(true);
}

void JsonWriter::EndArray()
{
    first_in_level_.pop_back();
    out_ << ']';
}

void JsonWriter::Key(std::string_view name)
{
    BeforeValue();
    WriteString(name);
    out_ << ':';
    after_key_ = true;
}

void JsonWriter::String(std::string_view text)
{
    BeforeValue();
    WriteString(text);
}

void JsonWriter::Number(std::uint64_t value)
{
    BeforeValue();
    out_ << value;
}

void JsonWriter::Bool(bool value)
{
    BeforeValue();
    out_ << (value ? "true" : "false");
}

void JsonWriter::Null()
{
    BeforeValue();
    out_ << "null";
}

void JsonWriter::WriteString(std::string_view text)
{
    out_ << '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out_ << "\\\"";
            break;
        case '\\':
            out_ << "\\\\";
            break;
        case '\n':
            out_ << "\\n";
            break;
        case '\r':
            out_ << "\\r";
            break;
        case '\t':
            out_ << "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out_ << escape;
            } else {
                out_ << c;
            }
        }
    }
    out_ << '"';
}

} // namespace vistafold::cli
