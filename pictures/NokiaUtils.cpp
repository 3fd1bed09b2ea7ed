/*
 * Maps phone product codes to model names through a fixed table, pulls the numeric model out of a
 * code or a name, and sorts models into the classes PhoneClass returns. It also converts 32-bit
 * numbers to and from four big-endian bytes. A product code goes through ModelFromProductCode to
 * ModelNumberOf and then to PhoneClass.
 */
#include "pictures/NokiaUtils.h"

#include <charconv>

namespace vistafold {

const platform::NameValueList& ProductTable()
{
    // Built once, on the first call, from the name=value lines.
    static const platform::NameValueList table = [] {
        platform::NameValueList lines;
        for (const char* line :
             {"NSE-8=3210",  "NSE-9=3210", "NHM-5=3310",  "NHM-6=3330",   "NPB-1=3390", "NHM-9=3350",  "NPW-1=3360",
              "NHM-2=3410",  "NHM-8=3510", "RH-9=3510i",  "NPM-8=3590",   "NAM-1=3610", "NHL-8=3650",  "NPM-6=5100",
              "NSE-1=5110",  "NSK-1=5130", "NSB-1=5190",  "NSM-5=5210",   "NPM-5=5510", "NPL-2=6100",  "NSE-3=6110",
              "NSK-1=6130",  "NSM-1=6150", "NSB-3=6190",  "NPE-3=6210",   "NHM-3=6250", "NPE-4=6310",  "NPL-1=6310i",
              "NPM-2=6340",  "NPW-2=6360", "NHP-2=6370",  "NHP-2A=6385",  "NPM-9=6510", "NSM-9=6590",  "NHL-4U=6610",
              "NHL-6=6800",  "NSE-5=7110", "NSW-5=7160",  "NSB-5=7190",   "NHL-4=7210", "NSM-3=8210",  "NSM-3D=8250",
              "NSB-7=8290",  "NHM-7=8310", "NSB-8=8390",  "NSE-6=8810",   "NSM-2=8850", "NSM-4=8855",  "NSB-6=8890",
              "NHM-4=8910"})
            lines.Add(line);
        return lines;
    }();
    return table;
}

bool IsProductCode(std::string_view s)
{
    // Only the first character decides: "NHM-5" and "abc" count as codes, "3310" does not.
    return !s.empty() && !(s[0] >= '0' && s[0] <= '9');
}

void ModelFromProductCode(std::string_view code, std::string& model)
{
    model = ProductTable().Value(code);
}

std::string ModelFromProductCode(std::string_view code)
{
    return ProductTable().Value(code);
}

int ModelNumberOf(std::string_view s)
{
    if (s.empty())
        return 0;
    std::string model(s);
    if (IsProductCode(s))
        model = ModelFromProductCode(s);
    // Only the leading digits count: "3510i" has 4 of them and gives 3510. A model with no leading
    // digits, or with more digits than an int can hold, gives 0.
    std::size_t digits = 0;
    while (digits < model.size() && model[digits] >= '0' && model[digits] <= '9')
        ++digits;
    int number = 0;
    const auto [end, error] = std::from_chars(model.data(), model.data() + digits, number);
    (void)end;
    return (digits == 0 || error != std::errc{}) ? 0 : number;
}

int PhoneClass(int m)
{
    const int h = m / 100;
    // Each later check overrides the earlier ones: 6310 gives 4, 7110 gives 3, 6610 gives 5, and
    // 3310 stays 1.
    int cls = 1;
    if (h == 83 || m == 8910 || h == 65 || h == 63 || h == 35)
        cls = 4;
    if (m == 7210 || m == 6610 || m == 6100 || m == 6800 || m == 5100)
        cls = 5;
    if (h == 71 || h == 62)
        cls = 3;
    if (m == 0)
        cls = 0;
    return cls;
}

int PhoneClassOfCode(std::string_view code)
{
    return PhoneClass(ModelNumberOf(code));
}

std::string IntToBytes(std::uint32_t v)
{
    // Each cast keeps the low eight bits of its shift, so 0x01020304 becomes the bytes 01 02 03
    // 04.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::uint32_t BytesToInt(std::string_view bytes)
{
    std::uint32_t v = 0;
    // Each byte shifts the total left by eight bits: 01 02 gives 258, and an empty string gives 0.
    for (unsigned char b : bytes)
        v = (v << 8) + b;
    return v;
}

} // namespace vistafold
