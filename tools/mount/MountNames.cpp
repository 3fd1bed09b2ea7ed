#include "tools/mount/MountNames.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <vector>

namespace vistafold::mount {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

bool HexDigitsAt(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!IsHexDigit(text[i]))
            return false;
    return true;
}

// Whether a '%' with `rest` after it would be read as the start of a form.
bool BeginsForm(std::string_view rest)
{
    return HexDigitsAt(rest, 0, 2) || (!rest.empty() && rest[0] == '~') ||
           (!rest.empty() && rest[0] == 'u' && HexDigitsAt(rest, 1, 4));
}

bool IsSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

void AppendHex(std::string& out, unsigned value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kHexDigits[(value >> shift) & 0xF];
}

// One character of a name (or a surrogate pair) as it is written, before a '%' of the
// name itself is looked at.
struct Piece {
    std::string text;
    bool percent = false;
};

std::vector<Piece> Pieces(std::u16string_view name)
{
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        Piece piece;
        if (c == u'%') {
            piece.text = "%";
            piece.percent = true;
        } else if (c == u'/') {
            piece.text = "%2F";
        } else if (c == u'\0') {
            piece.text = "%00";
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
                   name[i + 1] <= 0xDFFF) {
            piece.text = Utf16ToUtf8(name.substr(i, 2));
            ++i;
        } else if (IsSurrogate(c)) {
            piece.text = "%u";
            AppendHex(piece.text, c, 4);
        } else {
            piece.text = Utf16ToUtf8(name.substr(i, 1));
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace

std::string HostName(std::u16string_view phone_name)
{
    if (phone_name.empty())
        return "%";
    if (phone_name == u".")
        return "%2E";
    if (phone_name == u"..")
        return "%2E%2E";
    if (phone_name == u"%")
        return "%25";
    const std::vector<Piece> pieces = Pieces(phone_name);
    // What follows a '%' of the name decides whether it must be written as a form, so the
    // name is written from its end.
    std::string reversed;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        std::string text = piece->text;
        if (piece->percent) {
            const std::string following(reversed.rbegin(), reversed.rbegin() + std::min<std::size_t>(reversed.size(), 5));
            if (BeginsForm(following))
                text = "%25";
        }
        reversed.append(text.rbegin(), text.rend());
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string HostNameOfRepeat(std::u16string_view phone_name, std::uint32_t code)
{
    std::string name = HostName(phone_name);
    const std::string tag = "%~" + std::to_string(code);
    // Before the extension, so that programs still know the kind of file; a name that
    // only begins with a dot has none.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + tag;
    return name.insert(dot, tag);
}

std::optional<std::u16string> PhoneName(std::string_view host_name)
{
    if (host_name == "%")
        return std::u16string();
    std::u16string name;
    std::size_t plain_from = 0;
    const auto take_plain = [&](std::size_t up_to) {
        name += Utf8ToUtf16(host_name.substr(plain_from, up_to - plain_from));
    };
    for (std::size_t i = 0; i < host_name.size(); ++i) {
        if (host_name[i] != '%')
            continue;
        const std::string_view rest = host_name.substr(i + 1);
        if (!BeginsForm(rest))
            continue;  // a plain '%'
        if (rest[0] == '~')
            return std::nullopt;  // the name of a repeat is not one to give a new object
        take_plain(i);
        if (rest[0] == 'u') {
            unsigned unit = 0;
            for (int k = 1; k <= 4; ++k)
                unit = unit * 16 + static_cast<unsigned>(HexValue(rest[static_cast<std::size_t>(k)]));
            name += static_cast<char16_t>(unit);
            i += 5;
        } else {
            name += static_cast<char16_t>(HexValue(rest[0]) * 16 + HexValue(rest[1]));
            i += 2;
        }
        plain_from = i + 1;
    }
    take_plain(host_name.size());
    // Only the forms that HostName writes, where it writes them, name a gallery object.
    if (HostName(name) != host_name)
        return std::nullopt;
    return name;
}

} // namespace vistafold::mount
