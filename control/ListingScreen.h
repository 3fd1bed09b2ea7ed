#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vistafold {

// Screens the folder listings of one connection's phone, so that a host that walks the
// gallery by the object lists it gets comes to an end whatever the phone answers. Every
// object is taken to be in the folder that listed it first. A listing keeps none of:
// the folder itself, the root, or a folder it is inside (a loop); an object that another
// folder listed first (a second way to it, which can make a walk grow without end); an
// object twice; an object beyond the first kMostObjects known at once.
class ListingScreen {
public:
    // Far more than the gallery of any phone the control supports can hold.
    static constexpr std::size_t kMostObjects = 10'000;

    explicit ListingScreen(std::uint32_t root_code) : root_(root_code) {}

    // Forgets everything: a new connection, or a new phone.
    void Clear();
    // Screens the listing of `folder` in place. Returns what was left out and why, in one
    // line, or an empty string.
    std::string Screen(std::uint32_t folder, std::vector<std::uint32_t>& children);
    // The object and everything known inside it are gone.
    void Removed(std::uint32_t code);
    // A new object that the phone made in `folder`.
    void Created(std::uint32_t folder, std::uint32_t code);

    std::size_t KnownObjects() const { return folder_of_.size(); }

private:
    // True when `code` is `folder` or a folder that `folder` is inside.
    bool IsOnPathTo(std::uint32_t folder, std::uint32_t code) const;
    void ForgetBranch(std::uint32_t code);
    void Know(std::uint32_t code, std::optional<std::uint32_t> folder);

    std::uint32_t root_;
    // The folder each known object is in; nothing for the root and for objects read by
    // their codes before any folder listed them.
    std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> folder_of_;
    // The screened listing of each folder read so far.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> listing_of_;
};

} // namespace vistafold
