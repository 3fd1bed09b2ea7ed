// The picture readers take files from anywhere. The first byte picks the reader, the
// rest is the file. Beyond not crashing, whatever a reader accepts must survive being
// written by the matching writer and read again.
#include "pictures/NokiaGraphic.h"
#include "pictures/PngImage.h"
#include "platform/BmpFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using vistafold::NokiaPictureFormat;
using vistafold::platform::Bitmap;
using vistafold::platform::InvalidGraphic;

// Aborting rather than returning makes the fuzzer record the input as a crash, so a failed
// round-trip check is kept as a finding.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Whatever the Nokia decoder returns must encode again in the same format and then decode back to
// the same pixels.
void NokiaRoundTrip(std::string_view file, NokiaPictureFormat format)
{
    const Bitmap picture = vistafold::DecodeNokiaPicture(file, format);
    const auto written = vistafold::EncodeNokiaPicture(picture, format);
    Require(written.has_value());
    Require(vistafold::DecodeNokiaPicture(*written, format).SamePixels(picture));
}

using Decoder = Bitmap (*)(std::string_view);
using Encoder = std::string (*)(const Bitmap&);

// Inputs that the decoder rejects with InvalidGraphic end the run. Any other exception still
// reaches the fuzzer.
void CodecRoundTrip(std::string_view file, Decoder decode, Encoder encode, bool holds_empty_pictures)
{
    Bitmap picture;
    try {
        picture = decode(file);
    } catch (const InvalidGraphic&) {
        return;
    }
    // For a codec that cannot hold empty pictures (PNG below), a decoded empty picture has no
    // round trip to check.
    if (picture.Empty() && !holds_empty_pictures)
        return;
    Require(decode(encode(picture)).SamePixels(picture));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte only selects the reader. Size is at least 1 here, so size - 1 cannot wrap.
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Every selector byte maps to a case: for example, 7 % 6 = 1 picks Ngg.
    switch (data[0] % 6) {
    case 0: NokiaRoundTrip(file, NokiaPictureFormat::Nol); break;
    case 1: NokiaRoundTrip(file, NokiaPictureFormat::Ngg); break;
    case 2: NokiaRoundTrip(file, NokiaPictureFormat::Nlm); break;
    case 3: NokiaRoundTrip(file, NokiaPictureFormat::Ota); break;
    case 4: CodecRoundTrip(file, &vistafold::platform::DecodeBmp, &vistafold::platform::EncodeBmp, true); break;
    case 5: CodecRoundTrip(file, &vistafold::DecodePng, &vistafold::EncodePng, false); break;
    }
    return 0;
}
