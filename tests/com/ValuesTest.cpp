// Strings, values and their conversions, error information and memory streams of the
// COM layer.
#include "platform/Com.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::u16string Text(BSTR text)
{
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

TEST(BstrTest, CarriesItsLengthAndZeroUnitsAndTreatsNullAsEmpty)
{
    const char16_t with_zero[] = u"ab\0cd";
    BSTR text = SysAllocStringLen(with_zero, 5);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(SysStringByteLen(text), 10u);
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const char*>(text) - 4, 4);
    EXPECT_EQ(prefix, 10u) << "the byte count sits in front of the text";
    EXPECT_EQ(text[5], u'\0') << "a zero unit follows the text";
    EXPECT_EQ(Text(text), std::u16string(with_zero, 5));
    SysFreeString(text);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR copy = SysAllocString(u"Gallery");
    EXPECT_EQ(Text(copy), u"Gallery");
    ASSERT_TRUE(SysReAllocString(&copy, u"Photos"));
    EXPECT_EQ(Text(copy), u"Photos");
    SysFreeString(copy);
}

// A value that owns what it holds.
struct Value {
    VARIANT v;
    Value() { VariantInit(&v); }
    ~Value() { VariantClear(&v); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
};

TEST(VariantChangeTypeTest, ConvertsWhatScriptsSend)
{
    struct Case {
        const char* what;
        VARIANT source;
        VARTYPE to;
        HRESULT expected;
        double number;           // the result as a number, when not text
        const char16_t* text;    // the result as text, when VT_BSTR
    };
    SHORT referenced_short = 7;
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_I2;
    inner.iVal = 12;
    auto make = [](VARTYPE type, auto assign) {
        VARIANT v;
        VariantInit(&v);
        v.vt = type;
        assign(v);
        return v;
    };
    const Case cases[] = {
        {"16-bit to 32-bit", make(VT_I2, [](VARIANT& v) { v.iVal = -5; }), VT_I4, S_OK, -5, nullptr},
        {"by reference", make(VT_BYREF | VT_I2, [&](VARIANT& v) { v.piVal = &referenced_short; }), VT_I4, S_OK, 7,
         nullptr},
        {"variant by reference", make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner; }), VT_I4, S_OK,
         12, nullptr},
        {"double rounds half to even", make(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; }), VT_I4, S_OK, 2, nullptr},
        {"too large for 16 bits", make(VT_I4, [](VARIANT& v) { v.lVal = 40000; }), VT_I2, DISP_E_OVERFLOW, 0,
         nullptr},
        {"non-zero is true", make(VT_I2, [](VARIANT& v) { v.iVal = 1; }), VT_BOOL, S_OK, -1, nullptr},
        {"true as a number", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), VT_I4, S_OK, -1, nullptr},
        {"empty is zero", make(VT_EMPTY, [](VARIANT&) {}), VT_I4, S_OK, 0, nullptr},
        {"number to text", make(VT_I4, [](VARIANT& v) { v.lVal = 65538; }), VT_BSTR, S_OK, 0, u"65538"},
        {"fraction to text", make(VT_R8, [](VARIANT& v) { v.dblVal = 0.25; }), VT_BSTR, S_OK, 0, u"0.25"},
        {"null converts to nothing", make(VT_NULL, [](VARIANT&) {}), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"unsupported target", make(VT_I4, [](VARIANT& v) { v.lVal = 1; }), VT_CY, DISP_E_BADVARTYPE, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Value out;
        ASSERT_EQ(VariantChangeType(&out.v, &c.source, 0, c.to), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(out.v.vt, VT_EMPTY) << "a failed conversion leaves the target alone";
            continue;
        }
        EXPECT_EQ(out.v.vt, c.to);
        Value as_number;
        if (c.text) {
            EXPECT_EQ(Text(out.v.bstrVal), c.text);
        } else {
            ASSERT_EQ(VariantChangeType(&as_number.v, &out.v, 0, VT_R8), S_OK);
            EXPECT_EQ(as_number.v.dblVal, c.number);
        }
    }
}

TEST(VariantChangeTypeTest, ParsesTextAndRefusesWhatIsNoNumber)
{
    struct Case {
        const char16_t* text;
        VARTYPE to;
        HRESULT expected;
        double number;
    };
    const Case cases[] = {
        {u" 42 ", VT_I4, S_OK, 42},     {u"-7", VT_I2, S_OK, -7},        {u"1.5e1", VT_R8, S_OK, 15},
        {u"True", VT_BOOL, S_OK, -1},  {u"false", VT_I4, S_OK, 0},      {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"", VT_I4, DISP_E_TYPEMISMATCH, 0}, {u"99999999999", VT_I4, DISP_E_OVERFLOW, 0},
        {u"\u0664\u0662", VT_I4, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        Value source, out;
        source.v.vt = VT_BSTR;
        source.v.bstrVal = SysAllocString(c.text);
        ASSERT_EQ(VariantChangeType(&out.v, &source.v, 0, c.to), c.expected);
        if (SUCCEEDED(c.expected)) {
            Value number;
            ASSERT_EQ(VariantChangeType(&number.v, &out.v, 0, VT_R8), S_OK);
            EXPECT_EQ(number.v.dblVal, c.number);
        }
    }
}

TEST(VariantTest, CopyOwnsItsOwnStringAndInPlaceConversionFreesTheOld)
{
    Value original, copy;
    original.v.vt = VT_BSTR;
    original.v.bstrVal = SysAllocString(u"17");
    ASSERT_EQ(VariantCopy(&copy.v, &original.v), S_OK);
    EXPECT_NE(copy.v.bstrVal, original.v.bstrVal);
    EXPECT_EQ(Text(copy.v.bstrVal), u"17");
    // In place: the string is converted and freed (the sanitizer build sees a leak otherwise).
    ASSERT_EQ(VariantChangeType(&copy.v, &copy.v, 0, VT_I4), S_OK);
    EXPECT_EQ(copy.v.vt, VT_I4);
    EXPECT_EQ(copy.v.lVal, 17);
}

TEST(ErrorInfoTest, IsKeptPerThreadAndTakenByTheFirstReader)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"the phone did not answer"));
    create->SetSource(const_cast<LPOLESTR>(u"Tessel.Vistafold"));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();

    std::thread other([] {
        IErrorInfo* none = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE) << "another thread has its own";
        EXPECT_EQ(none, nullptr);
    });
    other.join();

    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    BSTR description = nullptr;
    ASSERT_EQ(taken->GetDescription(&description), S_OK);
    EXPECT_EQ(Text(description), u"the phone did not answer");
    SysFreeString(description);
    taken->Release();
    IErrorInfo* again = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
}

TEST(MemoryStreamTest, ReadsBackWhatWasWrittenAndReportsShortReads)
{
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    const char data[] = "state";
    ULONG count = 0;
    ASSERT_EQ(stream->Write(data, 5, &count), S_OK);
    EXPECT_EQ(count, 5u);
    LARGE_INTEGER start{};
    ULARGE_INTEGER position{};
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 0u);
    char back[8] = {};
    EXPECT_EQ(stream->Read(back, 8, &count), S_FALSE) << "fewer bytes than asked for";
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(back, count), "state");
    LARGE_INTEGER before_start{};
    before_start.QuadPart = -1;
    EXPECT_EQ(stream->Seek(before_start, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Release(), 0u);
}

TEST(GuidTextTest, RoundTripsAndRejectsMalformedText)
{
    const GUID id = {0x517E0281, 0xFF3C, 0x41FE, {0xB1, 0x5E, 0x6A, 0x59, 0x5D, 0xE7, 0xF6, 0x1E}};
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(id, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{517E0281-FF3C-41FE-B15E-6A595DE7F61E}");
    EXPECT_EQ(StringFromGUID2(id, text, 38), 0) << "too little room";
    CLSID back{};
    ASSERT_EQ(CLSIDFromString(u"{517e0281-ff3c-41fe-b15e-6a595de7f61e}", &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, id));
    for (const char16_t* bad : {u"517E0281-FF3C-41FE-B15E-6A595DE7F61E", u"{517E0281-FF3C-41FE-B15E-6A595DE7F61G}",
                                u"{517E0281+FF3C-41FE-B15E-6A595DE7F61E}", u""})
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
}

} // namespace
