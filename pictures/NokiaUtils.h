#pragma once
#include "platform/NameValueList.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vistafold {

// Product code = model name, one line per product, in the phones' own order.
const platform::NameValueList& ProductTable();

// True when `s` is not empty and does not start with a digit.
bool IsProductCode(std::string_view s);
// The model name of a product code (letter case ignored); empty when unknown.
void ModelFromProductCode(std::string_view code, std::string& model);
std::string ModelFromProductCode(std::string_view code);
// The numeric model of a product code or a model name ("3510i" gives 3510); 0 when none.
int ModelNumberOf(std::string_view s);
// 0 no model, 1 ordinary, 3 the 62xx/71xx, 4 the 35xx/63xx/65xx/83xx and 8910,
// 5 the 5100, 6100, 6610, 6800 and 7210.
int PhoneClass(int model);
int PhoneClassOfCode(std::string_view code);

// The four bytes of v, most significant first.
std::string IntToBytes(std::uint32_t v);
// The bytes read as a big-endian number; bytes beyond the last four shift the first out.
std::uint32_t BytesToInt(std::string_view bytes);

} // namespace vistafold
