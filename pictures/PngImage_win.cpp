// PNG files through the system's imaging component.
#include "pictures/PngImage.h"

#include <windows.h>
#include <wincodec.h>

#include <cstring>
#include <vector>

namespace vistafold {
namespace {

using platform::Bitmap;
using platform::InvalidGraphic;

// Releases an interface on every way out.
template <typename Interface>
class Ref {
public:
    // Holds at most one interface pointer and releases it on destruction; copying is deleted, so
    // no two Refs release the same pointer.
    Ref() = default;
    ~Ref()
    {
        if (pointer_)
            pointer_->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Hands the creating call the address of the empty slot, which that call fills.
    Interface** Out() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface* Get() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

// The imaging component needs COM on the calling thread: joins what the thread has, or
// opens it for the call.
class ComForThisCall {
public:
    // A thread already in a single-threaded apartment gets S_FALSE, which counts as success; a
    // thread in another apartment kind gets a failure code, and then nothing is uninitialised.
    ComForThisCall() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComForThisCall()
    {
        // Runs only when initialisation succeeded, so each successful CoInitializeEx is matched by
        // one CoUninitialize.
        if (SUCCEEDED(result_))
            ::CoUninitialize();
    }
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;

private:
    HRESULT result_;
};

void Check(HRESULT result, const char* what)
{
    if (FAILED(result))
        throw InvalidGraphic(std::string("Invalid PNG file: ") + what);
}

void CheckEncoding(HRESULT result)
{
    if (FAILED(result))
        throw InvalidGraphic("Invalid PNG file: cannot encode the picture (system error " +
                             std::to_string(static_cast<unsigned long>(result)) + ")");
}

void CreateFactory(Ref<IWICImagingFactory>& factory)
{
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.Out()))))
        throw InvalidGraphic("PNG files cannot be handled: the system's imaging component is missing");
}

std::uint32_t BigEndian(std::string_view bytes, std::size_t at)
{
    // Reads four bytes at `at` as a big-endian 32-bit value; callers make sure all four bytes lie
    // inside `bytes`.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) << 24 |
                                      static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                      static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                      static_cast<unsigned char>(bytes[at + 3]));
}

std::uint32_t Crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Walks the chunks before the decoder sees them: a damaged checksum is refused (not
// every decoder refuses it), and the picture's size is checked before any decoder
// sets memory aside for it.
void CheckChunks(std::string_view bytes)
{
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.starts_with(kSignature))
        throw InvalidGraphic("Invalid PNG file: not a PNG file");
    std::size_t at = kSignature.size();
    bool header_seen = false;
    // Each chunk needs 12 bytes around its data: length, type and checksum; a tail shorter than
    // that is not read.
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = BigEndian(bytes, at);
        // Compared by subtraction, which cannot underflow because the loop condition holds at + 12
        // <= size. Example: at 8 in a 40-byte file, the data may be at most 20 bytes long.
        if (length > bytes.size() - at - 12)
            throw InvalidGraphic("Invalid PNG file: a chunk is cut short");
        // The checksum covers the type and the data but not the length.
        const std::string_view type_and_data = bytes.substr(at + 4, 4 + length);
        if (Crc32(type_and_data) != BigEndian(bytes, at + 8 + length))
            throw InvalidGraphic("Invalid PNG file: a chunk's checksum does not match");
        if (!header_seen) {
            if (!type_and_data.starts_with("IHDR") || length < 8)
                throw InvalidGraphic("Invalid PNG file: the header chunk is missing");
            // The width and height are the first eight data bytes, after the four length bytes and
            // four type bytes; the length check above makes sure they are there.
            const std::uint32_t width = BigEndian(bytes, at + 8), height = BigEndian(bytes, at + 12);
            // Multiplied in 64 bits, so two large sides cannot wrap round to a small product.
            if (static_cast<unsigned long long>(width) * height > kPngMaxPixels)
                throw InvalidGraphic("The PNG picture is too large (" + std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels)");
            header_seen = true;
        }
        at += 12 + length;
    }
}

// A colour with straight alpha laid on white, rounded as exact 8-bit arithmetic gives it.
std::uint8_t OnWhite(unsigned value, unsigned alpha)
{
    // Example: value 0 at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127; alpha 255 keeps the
    // value and alpha 0 gives 255.
    return static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

} // namespace

Bitmap DecodePng(std::string_view bytes)
{
    // Runs before any COM work, so damaged input is refused without creating the factory.
    CheckChunks(bytes);
    // Declared before every Ref, so it is destroyed after them: all interfaces are released before
    // COM is uninitialised.
    ComForThisCall com;
    Ref<IWICImagingFactory> factory;
    CreateFactory(factory);

    // The decoder reads from a copy of the bytes held in a stream.
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    if (!memory)
        throw InvalidGraphic("Invalid PNG file: out of memory");
    if (void* target = ::GlobalLock(memory)) {
        if (!bytes.empty())
            std::memcpy(target, bytes.data(), bytes.size());
        ::GlobalUnlock(memory);
    }
    Ref<IStream> stream;
    // With TRUE the stream frees the block when released; until it exists, freeing the block is
    // this code's job.
    if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, stream.Out()))) {
        ::GlobalFree(memory);
        throw InvalidGraphic("Invalid PNG file: out of memory");
    }
    ULARGE_INTEGER size{};
    size.QuadPart = bytes.size();
    // The stream's size starts at the block's allocated size, which can exceed the input length;
    // it is cut back to the exact byte count.
    stream->SetSize(size);

    Ref<IWICBitmapDecoder> decoder;
    Check(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.Out()), "not a PNG file");
    Check(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), "not a PNG file");
    Ref<IWICBitmapFrameDecode> frame;
    Check(decoder->GetFrame(0, frame.Out()), "not a PNG file");
    UINT width = 0, height = 0;
    Check(frame->GetSize(&width, &height), "not a PNG file");
    // The decoder's own size is checked again before the pixel buffer is allocated.
    if (static_cast<unsigned long long>(width) * height > kPngMaxPixels)
        throw InvalidGraphic("The PNG picture is too large (" + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels)");
    Ref<IWICBitmapSource> converted;
    // Converts to BGRA with straight alpha, which OnWhite expects.
    Check(::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), converted.Out()), "damaged pixel data");
    const UINT stride = width * 4;
    std::vector<BYTE> bgra(static_cast<std::size_t>(stride) * height);
    // Rows are copied top-down and packed with no gap, four bytes a pixel.
    Check(converted->CopyPixels(nullptr, stride, static_cast<UINT>(bgra.size()), bgra.data()), "damaged pixel data");

    Bitmap picture(static_cast<int>(width), static_cast<int>(height));
    const BYTE* p = bgra.data();
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x, p += 4)
            picture.SetPixel(x, y, {OnWhite(p[2], p[3]), OnWhite(p[1], p[3]), OnWhite(p[0], p[3])});
    return picture;
}

std::string EncodePng(const Bitmap& picture)
{
    // Refused before COM is set up.
    if (picture.Empty())
        throw InvalidGraphic("An empty picture cannot be saved as PNG");
    ComForThisCall com;
    Ref<IWICImagingFactory> factory;
    CreateFactory(factory);

    const UINT width = static_cast<UINT>(picture.Width());
    const UINT height = static_cast<UINT>(picture.Height());
    const UINT stride = width * 3;
    std::vector<BYTE> bgr;
    bgr.reserve(static_cast<std::size_t>(stride) * height);
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const platform::Color c = picture.Pixel(x, y);
            // Pixels are packed as blue, green, red with no row padding, which matches the stride
            // of width * 3.
            bgr.insert(bgr.end(), {c.blue, c.green, c.red});
        }

    Ref<IStream> stream;
    // With a null block the stream allocates its own memory and frees it on release.
    CheckEncoding(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()));
    Ref<IWICBitmapEncoder> encoder;
    CheckEncoding(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out()));
    CheckEncoding(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache));
    Ref<IWICBitmapFrameEncode> frame;
    CheckEncoding(encoder->CreateNewFrame(frame.Out(), nullptr));
    CheckEncoding(frame->Initialize(nullptr));
    CheckEncoding(frame->SetSize(width, height));
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The encoder may change `format` to the nearest format it supports.
    CheckEncoding(frame->SetPixelFormat(&format));
    if (format != GUID_WICPixelFormat24bppBGR)
        CheckEncoding(E_FAIL);  // the encoder would change the colours
    CheckEncoding(frame->WritePixels(height, stride, static_cast<UINT>(bgr.size()), bgr.data()));
    CheckEncoding(frame->Commit());
    CheckEncoding(encoder->Commit());

    HGLOBAL memory = nullptr;
    // The stream's block can be larger than the data written, so the length comes from Stat below.
    CheckEncoding(::GetHGlobalFromStream(stream.Get(), &memory));
    STATSTG status{};
    CheckEncoding(stream->Stat(&status, STATFLAG_NONAME));
    std::string out(static_cast<std::size_t>(status.cbSize.QuadPart), '\0');
    // If the lock fails, `out` stays filled with zero bytes of the right length.
    if (const void* source = ::GlobalLock(memory)) {
        std::memcpy(out.data(), source, out.size());
        ::GlobalUnlock(memory);
    }
    return out;
}

} // namespace vistafold
