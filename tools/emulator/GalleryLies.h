#pragma once
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold::emulator {

class EmulatedGallery;
struct PhoneMessage;

// The ways a hostile phone lies about its gallery. The computer's side must come through
// every one of them with a correct result or a clean error.
enum class Lie : std::uint8_t {
    WrongSubtype,   // the reply's sub-type is that of another request, or of none
    WrongSize,      // an object's size is huge, off by some bytes, or 0 for a file
    ShortReply,     // the reply stops before its fields end
    SelfChild,      // a folder lists itself among its children
    MutualFolders,  // a folder lists the folder it is in (or the root): two folders naming each other
    BadName,        // a name without its closing zero, or with '/', "..", control characters, lone surrogates
    BlockLength,    // a GET_FILE block longer or shorter than asked for
    BadDate,        // a date that does not exist
    EndlessReply,   // frames-to-go that never reach 1; on infrared, a length longer than the frame
    HugeFolder,     // a folder lists 100,000 children (as many as one reply carries): made-up
                    // files, some of them endless, and a few huge folders again
    Unsolicited,    // a reply of a kind nobody asked for, just before the true one
    WrongNewId,     // a new folder or file is reported under the code of an object that exists
};

// Every kind, and the names the emulator's command line gives them ("self-child", ...).
const std::vector<Lie>& AllLies();
const char* LieName(Lie lie);
std::optional<Lie> LieOfName(std::string_view name);

// Turns the true replies to one gallery request into lies, one kind at a time, drawn from
// its own seeded generator. Objects that only a lie made up (the children of a huge
// folder) are served for as long as the phone runs.
class GalleryLies {
public:
    // Codes of the children a huge folder makes up; no true object has one.
    static constexpr std::uint32_t kInventedCodeBase = 0x70000000;

    struct Settings {
        std::set<Lie> lies;  // empty: the truth
        double rate = 1;     // share of the replies that a lie of `lies` fits that get one
        std::uint32_t seed = 1;
        // The longest payload the phone's link carries in one message.
        std::size_t longest_message = 65535;
    };

    // The replies to `payload` (a gallery request) as the phone sends them, given the true
    // ones. Nothing happens without lies, apart from serving invented objects.
    std::vector<PhoneMessage> Apply(const Settings& settings, std::string_view payload,
                                    std::vector<PhoneMessage> truth, const EmulatedGallery& gallery);

    // For invented objects, which the gallery does not know: the reply, or nothing.
    std::optional<PhoneMessage> AnswerForInvented(std::string_view payload, std::size_t longest_message);

private:
    void Reseed(std::uint32_t seed);
    // Appends as many new invented codes to a folder's reply as the message has room for.
    void InventChildren(std::string& reply, std::size_t longest_message);
    void Tell(Lie lie, std::string_view request, PhoneMessage& reply, std::vector<PhoneMessage>& before,
              const EmulatedGallery& gallery, std::size_t longest_message);

    std::mt19937 random_{1};
    std::optional<std::uint32_t> seeded_with_;
    std::uint32_t invented_ = 0;  // children invented so far
};

} // namespace vistafold::emulator
