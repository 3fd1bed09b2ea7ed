/*
 * Turns references the user writes into gallery objects and reads the gallery through the control.
 * ParseObjectRef turns text into either a numeric code or UTF-16 path components. Resolve then
 * walks from the root, reading children one by one through Read. Read issues a single
 * GetObjectParameters request and copies the control's current-object fields. ReadTree recursively
 * reads everything below a resolved object and keeps read and known counts in the browser for
 * progress. It records an error on each entry that fails instead of stopping.
 */
#include "tools/cli/GalleryBrowser.h"

#include "control/VistafoldComp.h"
#include "gallery/NokiaAppLoader.h"
#include "platform/TextEncoding.h"
#include "tools/cli/LocalNames.h"

#include <algorithm>
#include <charconv>

namespace vistafold::cli {
namespace {

// Deeper than any phone's gallery; guards against a phone that reports endless nesting.
constexpr int kMaxDepth = 64;

// Hexadecimal needs "0x" and at least one digit after it: "0x" alone is only two characters, so it
// is parsed as decimal and fails at the 'x'. from_chars rejects values past the uint32 range, and
// the end check rejects trailing text, so "12a" gives nullopt.
std::optional<std::uint32_t> ParseCode(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return std::nullopt;
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code, base);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return code;
}

// Text that starts with a digit and has no '/' is tried as a code first; "2024.bmp" fails
// ParseCode and so becomes a one-component path.
bool LooksNumeric(std::string_view text)
{
    return !text.empty() && text[0] >= '0' && text[0] <= '9' && text.find('/') == std::string_view::npos;
}

} // namespace

ObjectRef ParseObjectRef(std::string_view text)
{
    ObjectRef ref;
    ref.text = std::string(text);
    if (LooksNumeric(text)) {
        if (auto code = ParseCode(text)) {
            ref.code = code;
            return ref;
        }
    }
    // Splits on '/' and skips empty pieces, so "", "/" and "//" give no components (the root) and
    // "a//b/" gives "a" and "b". The bound is clamped to size so the last piece is kept, and the
    // loop ends once start passes size.
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = std::min(text.find('/', start), text.size());
        if (slash > start)
            ref.components.push_back(Utf8ToUtf16(text.substr(start, slash - start)));
        start = slash + 1;
    }
    return ref;
}

std::optional<GalleryObject> GalleryBrowser::Read(std::uint32_t code, std::string& error)
{
    // The control holds one current object, and the accessors below report the object this call
    // asked for. objects_read_ counts the attempt even when it fails.
    control_.GetObjectParameters(code);
    ++objects_read_;
    if (!control_.LastError().empty()) {
        error = control_.LastError();
        return std::nullopt;
    }
    GalleryObject object;
    object.code = code;
    object.name = control_.ObjectName();
    object.size = control_.ObjectSize();
    object.date = control_.ObjectDate();
    object.is_dir = control_.IsDir();
    object.children = control_.ObjectList();
    object.left_out = control_.ObjectListNote();
    return object;
}

std::optional<GalleryObject> GalleryBrowser::Resolve(const ObjectRef& ref, std::string& error)
{
    // A code is read directly, with no check that the object lies below the root.
    if (ref.code) {
        auto object = Read(*ref.code, error);
        if (!object)
            error = "no object " + std::to_string(*ref.code) + " in the gallery (" + error + ")";
        return object;
    }
    // Each component is matched by reading the current folder's children in listed order until a
    // name equals it exactly (UTF-16, no case folding). Among duplicate names the first one wins.
    auto object = Read(RootFolderCode, error);
    if (!object)
        return std::nullopt;
    std::string walked;
    for (const std::u16string& component : ref.components) {
        if (!object->is_dir) {
            // walked already names the last object matched, so "/a.bmp/x" reports "/a.bmp is not a
            // folder"; a root that is not a folder is reported as "/".
            error = (walked.empty() ? std::string("/") : walked) + " is not a folder";
            return std::nullopt;
        }
        walked += "/" + DisplayName(component);
        std::optional<GalleryObject> match;
        for (std::uint32_t child : object->children) {
            auto candidate = Read(child, error);
            if (!candidate) {
                error = "could not look up " + walked + ": " + error;
                return std::nullopt;
            }
            if (candidate->name == component) {
                match = std::move(candidate);
                break;
            }
        }
        if (!match) {
            error = "no such object in the gallery: " + walked;
            return std::nullopt;
        }
        object = std::move(match);
    }
    return object;
}

bool GalleryBrowser::ReadTree(const GalleryObject& top, GalleryTree& tree,
                              const std::function<void(std::uint64_t, std::uint64_t)>& progress)
{
    // The counters are reset for each tree. top counts as read, and known starts as top plus its
    // direct children. Each child read adds its own children to known, so the total grows during
    // the walk. Example: top has 3 children and the first is a folder with 2. That first read
    // reports read 2, known 6.
    tree = GalleryTree{top, {}, top.left_out};
    objects_read_ = 1;
    objects_known_ = 1 + top.children.size();
    // top is already marked seen, so a child that lists top again is not read a second time.
    std::set<std::uint32_t> seen{top.code};
    const bool children_complete = ReadChildren(tree, 1, seen, progress);
    // Also false when the phone left part of top's own listing out.
    return children_complete && top.left_out.empty();
}

bool GalleryBrowser::ReadChildren(GalleryTree& node, int depth, std::set<std::uint32_t>& seen,
                                  const std::function<void(std::uint64_t, std::uint64_t)>& progress)
{
    bool complete = true;
    for (std::uint32_t code : node.object.children) {
        GalleryTree child;
        child.object.code = code;
        // seen spans the whole tree, not just this branch. A code met a second time is kept as an
        // error entry holding only its code and is not read again, which stops cycles.
        if (!seen.insert(code).second) {
            child.error = "object " + std::to_string(code) + " appears more than once in the tree";
            complete = false;
            node.children.push_back(std::move(child));
            continue;
        }
        std::string error;
        if (auto object = Read(code, error)) {
            child.object = std::move(*object);
            objects_known_ += child.object.children.size();
            // A child whose own listing was cut short carries that note as its error, but the
            // children it did list are still read.
            if (!child.object.left_out.empty()) {
                child.error = child.object.left_out;
                complete = false;
            }
        } else {
            child.error = error;
            complete = false;
        }
        if (progress)
            progress(objects_read_, objects_known_);
        // A failed read leaves no children, so nothing is read below it. Children of an entry at
        // depth kMaxDepth are not read, and the depth message replaces any left_out note.
        if (!child.object.children.empty()) {
            if (depth >= kMaxDepth) {
                child.error = "folders nested deeper than " + std::to_string(kMaxDepth) + " levels";
                complete = false;
            } else if (!ReadChildren(child, depth + 1, seen, progress)) {
                complete = false;
            }
        }
        node.children.push_back(std::move(child));
    }
    return complete;
}

} // namespace vistafold::cli
