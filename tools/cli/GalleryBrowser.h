#pragma once
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold {
class TTesselVistafold;
}

namespace vistafold::cli {

// How the tool names an object: a gallery path ("/" is the root, "/Graphics/logo.bmp";
// names are compared exactly as the phone spells them) or a numeric object code
// (decimal or 0x-hexadecimal). A relative path starts at the root.
struct ObjectRef {
    std::optional<std::uint32_t> code;
    std::vector<std::u16string> components;  // of a path
    std::string text;                        // as the user wrote it
};
ObjectRef ParseObjectRef(std::string_view text);

struct GalleryObject {
    std::uint32_t code = 0;
    std::u16string name;
    std::uint32_t size = 0;
    platform::DateTime date = 0;
    bool is_dir = false;
    std::vector<std::uint32_t> children;
    std::string left_out;  // what the phone listed that `children` leaves out, and why
};

struct GalleryTree {
    GalleryObject object;
    std::vector<GalleryTree> children;
    std::string error;  // why this entry or part of it could not be read
};

// Reads the gallery through the control, one object per request.
class GalleryBrowser {
public:
    explicit GalleryBrowser(TTesselVistafold& control) : control_(control) {}

    std::optional<GalleryObject> Read(std::uint32_t code, std::string& error);
    // The object a reference names; reads the objects on the way (and the siblings
    // before each match).
    std::optional<GalleryObject> Resolve(const ObjectRef& ref, std::string& error);
    // Everything below `top`, each object read once. Entries that could not be read
    // carry their error; the result is false if any did. `progress` gets the objects
    // read and the objects known so far.
    bool ReadTree(const GalleryObject& top, GalleryTree& tree,
                  const std::function<void(std::uint64_t read, std::uint64_t known)>& progress);

private:
    bool ReadChildren(GalleryTree& node, int depth, std::set<std::uint32_t>& seen,
                      const std::function<void(std::uint64_t, std::uint64_t)>& progress);

    TTesselVistafold& control_;
    std::uint64_t objects_read_ = 0;
    std::uint64_t objects_known_ = 0;
};

} // namespace vistafold::cli
