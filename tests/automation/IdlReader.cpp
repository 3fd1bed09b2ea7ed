/*
 * Reads the type library's IDL source line by line with regular expressions. A uuid(...) line is
 * held until the next library, interface, dispinterface or coclass header, which stores it under
 * that header's name. Member lines are collected only inside the IVistafold and IVistafold2
 * interfaces. Each member line yields its name, its attributes (propget, propput, hidden, id) and
 * its parameter types, with the retval parameter kept as the result. Split and Trim cut those
 * lists at commas that lie outside brackets.
 */
#include "IdlReader.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace tessel::testing {
namespace {

std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    const auto end = text.find_last_not_of(" \t");
    // Only spaces and tabs are trimmed, and an all-blank string becomes empty.
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    // Bracket depth keeps a comma inside attributes from splitting. For example, "[in] long Code,
    // [out, retval] VARIANT_BOOL* Result" gives two parts.
    int depth = 0;
    for (char c : text) {
        if (c == '[')
            ++depth;
        if (c == ']')
            --depth;
        if (c == separator && depth == 0) {
            parts.push_back(Trim(part));
            part.clear();
        } else {
            part += c;
        }
    }
    // A trailing blank part is dropped, so an empty list gives no parts; blank parts between
    // separators are kept.
    if (!Trim(part).empty())
        parts.push_back(Trim(part));
    return parts;
}

} // namespace

IdlFile ReadIdl(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    IdlFile file;
    // A member must sit on one line: bracketed attributes, HRESULT, the name, then everything
    // inside the parentheses up to ");".
    const std::regex member_line(R"(^\s*\[([^\]]*)\]\s*HRESULT\s+(\w+)\((.*)\);\s*$)");
    const std::regex uuid_line(R"(uuid\(([0-9A-Fa-f-]+)\))");
    const std::regex owner_line(R"(^\s*(library|interface|dispinterface|coclass)\s+(\w+)\s*(:.*)?$)");
    const std::regex parameter(R"(^\[([^\]]*)\]\s*(\w+)\s*(\*?)\s*(\w+)$)");
    std::string pending_uuid;
    std::vector<IdlMember>* members = nullptr;  // of the interface being read, when it is one of ours
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        // A line holding a uuid is used only for that uuid and then skipped.
        if (std::regex_search(line, match, uuid_line)) {
            pending_uuid = match[1];
            continue;
        }
        if (std::regex_match(line, match, owner_line)) {
            if (!pending_uuid.empty())
                file.uuids[match[2]] = pending_uuid;
            pending_uuid.clear();
            // Only IVistafold and IVistafold2 interface headers open a member list; any other
            // header stops collection.
            members = match[1] != "interface"      ? nullptr
                      : match[2] == "IVistafold"  ? &file.members
                      : match[2] == "IVistafold2" ? &file.members2
                                                  : nullptr;
            continue;
        }
        // Any line containing "};" ends the list before the member match is tried.
        if (line.find("};") != std::string::npos)
            members = nullptr;
        if (!members || !std::regex_match(line, match, member_line))
            continue;
        IdlMember member;
        member.name = match[2];
        for (const auto& attribute : Split(match[1], ',')) {
            if (attribute == "propget")
                member.kind = IdlMember::Kind::PropertyGet;
            else if (attribute == "propput")
                member.kind = IdlMember::Kind::PropertyPut;
            else if (attribute == "hidden")
                member.hidden = true;
            else if (attribute.rfind("id(", 0) == 0)
                member.dispid = std::stol(attribute.substr(3));
            else
                throw std::runtime_error("unknown attribute " + attribute + " of " + member.name);
        }
        // An empty parameter list splits into nothing. Every other part must look like
        // "[attributes] type [*] name", or reading throws.
        for (const auto& text : Split(match[3], ',')) {
            std::smatch part;
            if (!std::regex_match(text, part, parameter))
                throw std::runtime_error("cannot read parameter '" + text + "' of " + member.name);
            const std::string attributes = part[1];
            // Only the type is kept, without its pointer star. A retval parameter becomes the
            // result, and the others keep their declared order.
            if (attributes.find("retval") != std::string::npos)
                member.result = part[2];
            else
                member.parameters.push_back(part[2]);
        }
        members->push_back(member);
    }
    return file;
}

} // namespace tessel::testing
