// Strings, values and their conversions, error information and memory streams of the
// COM layer.
#include "platform/Com.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

namespace {

// Builds the string from the length stored with the BSTR, not from its terminator, so embedded
// zero units survive. Null gives an empty string, matching SysStringLen(nullptr) == 0.
std::u16string Text(BSTR text)
{
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

TEST(BstrTest, CarriesItsLengthAndZeroUnitsAndTreatsNullAsEmpty)
{
    // The array holds 6 units, five plus the literal's terminator, but only 5 are passed.
    const char16_t with_zero[] = u"ab\0cd";
    BSTR text = SysAllocStringLen(with_zero, 5);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    // 5 units at 2 bytes each give 10.
    EXPECT_EQ(SysStringByteLen(text), 10u);
    std::uint32_t prefix = 0;
    // Reads the 4-byte length stored just before the first unit. memcpy avoids reading the prefix
    // through a pointer of another type.
    std::memcpy(&prefix, reinterpret_cast<const char*>(text) - 4, 4);
    EXPECT_EQ(prefix, 10u) << "the byte count sits in front of the text";
    EXPECT_EQ(text[5], u'\0') << "a zero unit follows the text";
    EXPECT_EQ(Text(text), std::u16string(with_zero, 5));
    SysFreeString(text);

    // A null source gives a null BSTR. The call to SysFreeString with null below shows it is
    // accepted.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR copy = SysAllocString(u"Gallery");
    EXPECT_EQ(Text(copy), u"Gallery");
    // Replaces the string copy points to and reports success as a true value.
    ASSERT_TRUE(SysReAllocString(&copy, u"Photos"));
    EXPECT_EQ(Text(copy), u"Photos");
    SysFreeString(copy);
}

// A value that owns what it holds.
struct Value {
    VARIANT v;
    // VariantInit sets VT_EMPTY, so the destructor's VariantClear is valid even if nothing was
    // assigned.
    Value() { VariantInit(&v); }
    // VariantClear releases what the value holds, such as a BSTR, so the tests leak nothing.
    ~Value() { VariantClear(&v); }
    // Copying is deleted: two copies would both clear the same string.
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
    // The by-reference cases point at referenced_short and inner, so both must outlive the loop
    // over cases.
    SHORT referenced_short = 7;
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_I2;
    inner.iVal = 12;
    // Makes an initialised VARIANT of the given type and lets assign fill its member. The result
    // is returned by value into the case table.
    auto make = [](VARTYPE type, auto assign) {
        VARIANT v;
        VariantInit(&v);
        v.vt = type;
        assign(v);
        return v;
    };
    // Booleans appear as -1 because VARIANT_TRUE is -1. 2.5 lies halfway between 2 and 3 and
    // becomes the even one, 2. 40000 exceeds 32767, the VT_I2 maximum. VT_NULL has no number, and
    // VT_CY is a target the layer refuses.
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
        // Flags 0: no VARIANT_ALPHABOOL here.
        ASSERT_EQ(VariantChangeType(&out.v, &c.source, 0, c.to), c.expected);
        if (FAILED(c.expected)) {
            // out starts as VT_EMPTY, so this checks that the failed call wrote nothing into it.
            EXPECT_EQ(out.v.vt, VT_EMPTY) << "a failed conversion leaves the target alone";
            continue;
        }
        EXPECT_EQ(out.v.vt, c.to);
        Value as_number;
        if (c.text) {
            EXPECT_EQ(Text(out.v.bstrVal), c.text);
        } else {
            // Non-text results of every target type are compared through a second conversion to
            // VT_R8, so the single number column serves integers and booleans alike.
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
    // Spaces around digits are accepted, and "True"/"false" match without regard to case. Trailing
    // letters and empty text are refused. 99999999999 exceeds 2147483647 and overflows. Characters
    // outside ASCII are refused.
    const Case cases[] = {
        {u" 42 ", VT_I4, S_OK, 42},     {u"-7", VT_I2, S_OK, -7},        {u"1.5e1", VT_R8, S_OK, 15},
        {u"True", VT_BOOL, S_OK, -1},  {u"false", VT_I4, S_OK, 0},      {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"", VT_I4, DISP_E_TYPEMISMATCH, 0}, {u"99999999999", VT_I4, DISP_E_OVERFLOW, 0},
        {u"\u0664\u0662", VT_I4, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        // Narrowing to char truncates non-ASCII units. This only affects the trace message.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        Value source, out;
        // source owns the new BSTR, and its destructor frees it.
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

// A value of the given type, filled in by `assign`.
template <class Assign>
VARIANT Make(VARTYPE type, Assign assign)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    assign(v);
    return v;
}

// The converted value as text: its digits are exact for every whole number.
std::u16string AsText(const VARIANT& value)
{
    // VARIANT_ALPHABOOL makes booleans print as "True"/"False" rather than as numbers. A failed
    // conversion is reported by the EXPECT and yields an empty string.
    Value text;
    EXPECT_EQ(VariantChangeType(&text.v, &value, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    return Text(text.v.bstrVal);
}

TEST(VariantChangeTypeTest, KeepsWholeNumbersExactAndRefusesWhatNoValueOfTheTargetStandsFor)
{
    // 2^63 is exactly representable as a double and is one above the greatest LONGLONG.
    const double two_to_63 = 9223372036854775808.0;
    const double nan = std::nan("");
    LONGLONG beyond_doubles = (LONGLONG{1} << 53) + 1;  // the first whole number a double cannot hold
    VARIANT_BOOL referenced_true = VARIANT_TRUE;
    // If a double were used on the way to text, 2^53+1 would become 9007199254740992. The exact
    // digits in the result show the conversion stays in integers, even through two references.
    VARIANT inner_long = Make(VT_BYREF | VT_I8, [&](VARIANT& v) { v.pllVal = &beyond_doubles; });
    VARIANT inner_bool = Make(VT_BYREF | VT_BOOL, [&](VARIANT& v) { v.pboolVal = &referenced_true; });
    // The text helper allocates a BSTR that the case table does not own, so the loop frees it
    // after each case.
    auto real = [](double d) { return Make(VT_R8, [d](VARIANT& v) { v.dblVal = d; }); };
    auto text = [](const char16_t* t) { return Make(VT_BSTR, [t](VARIANT& v) { v.bstrVal = SysAllocString(t); }); };
    struct Case {
        const char* what;
        VARIANT source;
        VARTYPE to;
        HRESULT expected;
        const char16_t* result;  // the result as text, on success
    };
    // 2147483647.4 rounds down to the 32-bit maximum. 2147483647.5 rounds half to even, to
    // 2147483648, and overflows. 2958465.5 is noon of the last representable day. 1e400 is beyond
    // the largest double.
    const Case cases[] = {
        {"2^63 is beyond a 64-bit integer", real(two_to_63), VT_I8, DISP_E_OVERFLOW, nullptr},
        {"-2^63 is its least value", real(-two_to_63), VT_I8, S_OK, u"-9223372036854775808"},
        {"2^64 is beyond an unsigned one", real(2 * two_to_63), VT_UI8, DISP_E_OVERFLOW, nullptr},
        {"the greatest 32-bit value", real(2147483647.4), VT_I4, S_OK, u"2147483647"},
        {"one past it", real(2147483647.5), VT_I4, DISP_E_OVERFLOW, nullptr},
        {"NaN is no date", real(nan), VT_DATE, DISP_E_OVERFLOW, nullptr},
        {"1e300 is no date", real(1e300), VT_DATE, DISP_E_OVERFLOW, nullptr},
        {"the day before 1 January 100", real(-657435), VT_DATE, DISP_E_OVERFLOW, nullptr},
        {"31 December 9999", real(2958465.5), VT_DATE, S_OK, u"2958465.5"},
        {"NaN is not true", real(nan), VT_BOOL, DISP_E_OVERFLOW, nullptr},
        {"NaN is no integer", real(nan), VT_I4, DISP_E_OVERFLOW, nullptr},
        {"2^53+1 prints exactly", Make(VT_I8, [&](VARIANT& v) { v.llVal = beyond_doubles; }), VT_BSTR, S_OK,
         u"9007199254740993"},
        {"and by a reference inside a variant by reference",
         Make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner_long; }), VT_BSTR, S_OK,
         u"9007199254740993"},
        {"a boolean by a reference inside a variant by reference",
         Make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner_bool; }), VT_BSTR, S_OK, u"True"},
        {"text reads whole numbers exactly", text(u"9007199254740993"), VT_I8, S_OK, u"9007199254740993"},
        {"the greatest unsigned 64-bit value", Make(VT_UI8, [](VARIANT& v) { v.ullVal = ~ULONGLONG{0}; }), VT_BSTR,
         S_OK, u"18446744073709551615"},
        {"the same from text", text(u"18446744073709551615"), VT_UI8, S_OK, u"18446744073709551615"},
        {"an unsigned 64-bit value to a signed one",
         Make(VT_UI8, [](VARIANT& v) { v.ullVal = ~ULONGLONG{0}; }), VT_I8, DISP_E_OVERFLOW, nullptr},
        {"-1 is no unsigned value", Make(VT_I4, [](VARIANT& v) { v.lVal = -1; }), VT_UI8, DISP_E_OVERFLOW, nullptr},
        {"an unsigned 64-bit value to 16 bits", Make(VT_UI8, [](VARIANT& v) { v.ullVal = 7; }), VT_I2, S_OK, u"7"},
        {"text beyond every number", text(u"1e400"), VT_R8, DISP_E_OVERFLOW, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Value out;
        const HRESULT hr = VariantChangeType(&out.v, &c.source, VARIANT_ALPHABOOL, c.to);
        EXPECT_EQ(hr, c.expected);
        // The result is read only when the call returned the expected success, so a wrong status
        // is not followed by reading a value of another type.
        if (SUCCEEDED(c.expected) && hr == c.expected) {
            EXPECT_EQ(out.v.vt, c.to);
            EXPECT_EQ(AsText(out.v), c.result);
        } else if (FAILED(c.expected)) {
            EXPECT_EQ(out.v.vt, VT_EMPTY) << "a failed conversion leaves the target alone";
        }
        // Case sources are raw VARIANTs, so their strings are freed here. By-reference sources
        // point at locals and own nothing.
        if (c.source.vt == VT_BSTR)
            SysFreeString(c.source.bstrVal);
    }
}

// Numbers written as a German user's locale writes them (a decimal comma), as a Qt host
// under LANG=de_DE.UTF-8 sets the process's locale: a locale of only that, compiled for
// the test.
class CommaLocale {
public:
    // Writes a numeric-only locale source to a temporary directory, compiles it with localedef,
    // points LOCPATH there and switches LC_NUMERIC. Any failed step leaves active_ false, and the
    // test skips.
    CommaLocale()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vistafold-locale-XXXXXX").string();
        // On failure, directory_ stays empty, so the destructor removes nothing.
        if (!::mkdtemp(pattern.data()))
            return;
        directory_ = pattern;
        // Defines a comma as the decimal point, a period as the thousands separator, and groups of
        // three digits.
        std::ofstream(directory_ + "/comma.src") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                                                   "grouping 3;3\nEND LC_NUMERIC\n";
        // localedef's -c writes the locale despite warnings, and its output is discarded.
        const std::string command =
            "localedef -c -i '" + directory_ + "/comma.src' '" + directory_ + "/comma' >/dev/null 2>&1";
        // system returns -1 only when no command can be run. A failed localedef is detected by the
        // setlocale check below instead.
        if (std::system(command.c_str()) == -1)
            return;
        setenv("LOCPATH", directory_.c_str(), 1);
        // The locale counts as active only if it loads and really reports "," as its decimal
        // point.
        active_ = std::setlocale(LC_NUMERIC, "comma") && std::string(std::localeconv()->decimal_point) == ",";
    }
    ~CommaLocale()
    {
        // Restores the C numeric locale and clears LOCPATH before the compiled locale's files are
        // removed.
        std::setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        if (!directory_.empty())
            std::filesystem::remove_all(directory_);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool Active() const { return active_; }

private:
    std::string directory_;
    bool active_ = false;
};

TEST(VariantChangeTypeTest, TextAndNumbersMeanTheSameWhateverTheLocale)
{
    const CommaLocale locale;
    if (!locale.Active())
        GTEST_SKIP() << "no locale with a decimal comma can be made here (localedef)";
    char printed[16];
    // Confirms that the process's own formatting follows the locale, so the cases below show that
    // the layer's conversions do not.
    std::snprintf(printed, sizeof printed, "%g", 1.5);
    ASSERT_STREQ(printed, "1,5") << "the process's own number formatting follows the locale";

    struct Case {
        VARIANT source;
        VARTYPE to;
        HRESULT expected;
        const char16_t* text;  // the result as text, on success
    };
    auto real = [](double d) { return Make(VT_R8, [d](VARIANT& v) { v.dblVal = d; }); };
    auto text = [](const char16_t* t) { return Make(VT_BSTR, [t](VARIANT& v) { v.bstrVal = SysAllocString(t); }); };
    // "1,5" is refused, while "1.000" reads as one, because the period is the decimal point in any
    // locale. Large and small magnitudes switch to an exponent with a sign and at least two
    // digits. A float prints at float precision, as 0.1.
    const Case cases[] = {
        {real(1.5), VT_BSTR, S_OK, u"1.5"},
        {text(u"1.5"), VT_R8, S_OK, u"1.5"},
        {text(u" -2.5e3 "), VT_R8, S_OK, u"-2500"},
        {text(u"1,5"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},  // a group separator here, a decimal comma there
        {text(u"1.000"), VT_I4, S_OK, u"1"},
        {real(1e15), VT_BSTR, S_OK, u"1E+15"},
        {real(0.0001), VT_BSTR, S_OK, u"0.0001"},
        {real(-2.5e-7), VT_BSTR, S_OK, u"-2.5E-07"},
        {Make(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }), VT_BSTR, S_OK, u"0.1"},
    };
    for (const auto& c : cases) {
        // The trace text comes from the same locale-independent conversion under test.
        const std::u16string source = AsText(c.source);
        SCOPED_TRACE(std::string(source.begin(), source.end()));
        Value out;
        const HRESULT hr = VariantChangeType(&out.v, &c.source, 0, c.to);
        EXPECT_EQ(hr, c.expected);
        if (SUCCEEDED(c.expected) && hr == c.expected) {
            EXPECT_EQ(AsText(out.v), c.text);
        }
        if (c.source.vt == VT_BSTR)
            SysFreeString(c.source.bstrVal);
    }

    // Any number written as text reads back as the same number.
    for (const double number : {0.1 + 0.2, 1.0 / 3, -123456.789, 9007199254740993.0, 1e-300, 1.7976931348623157e308,
                                5e-324}) {
        SCOPED_TRACE(number);
        // The source holds no string, so it needs no freeing.
        const VARIANT source = real(number);
        Value as_text, back;
        // For each value, the text must carry enough digits to identify the exact double. This
        // holds from the smallest subnormal, 5e-324, to the largest finite value. The literal
        // 9007199254740993.0 is already rounded to 2^53 as a double.
        ASSERT_EQ(VariantChangeType(&as_text.v, &source, 0, VT_BSTR), S_OK);
        ASSERT_EQ(VariantChangeType(&back.v, &as_text.v, 0, VT_R8), S_OK);
        EXPECT_EQ(back.v.dblVal, number);
    }
}

TEST(VariantTest, CopyOwnsItsOwnStringAndInPlaceConversionFreesTheOld)
{
    Value original, copy;
    original.v.vt = VT_BSTR;
    original.v.bstrVal = SysAllocString(u"17");
    ASSERT_EQ(VariantCopy(&copy.v, &original.v), S_OK);
    // The copy points to its own allocation, not the original's.
    EXPECT_NE(copy.v.bstrVal, original.v.bstrVal);
    EXPECT_EQ(Text(copy.v.bstrVal), u"17");
    // In place: the string is converted and freed (the sanitizer build sees a leak otherwise).
    ASSERT_EQ(VariantChangeType(&copy.v, &copy.v, 0, VT_I4), S_OK);
    EXPECT_EQ(copy.v.vt, VT_I4);
    EXPECT_EQ(copy.v.lVal, 17);

    // A string of bytes may hold an odd number of them; a copy holds every one.
    Value bytes, bytes_copy;
    bytes.v.vt = VT_BSTR;
    // A byte-length BSTR may hold an odd count. Three bytes must survive the copy, not be rounded
    // to whole units.
    bytes.v.bstrVal = SysAllocStringByteLen("abc", 3);
    ASSERT_EQ(VariantCopy(&bytes_copy.v, &bytes.v), S_OK);
    ASSERT_EQ(SysStringByteLen(bytes_copy.v.bstrVal), 3u);
    EXPECT_EQ(std::memcmp(bytes_copy.v.bstrVal, "abc", 3), 0);
}

TEST(ErrorInfoTest, IsKeptPerThreadAndTakenByTheFirstReader)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    // The setters take a non-const LPOLESTR, hence the const_cast on the literal.
    create->SetDescription(const_cast<LPOLESTR>(u"the phone did not answer"));
    create->SetSource(const_cast<LPOLESTR>(u"Tessel.Vistafold"));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    // info holds its own reference from QueryInterface, so create can be released.
    create->Release();
    // SetErrorInfo keeps the object for this thread. Otherwise the GetErrorInfo below could not
    // return it after the local reference is dropped.
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();

    std::thread other([] {
        IErrorInfo* none = nullptr;
        // The error information set above belongs to the main thread only, so this thread sees
        // S_FALSE and a null output.
        EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE) << "another thread has its own";
        EXPECT_EQ(none, nullptr);
    });
    other.join();

    IErrorInfo* taken = nullptr;
    // The first read on the owning thread hands over the stored reference, which is released
    // below.
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    BSTR description = nullptr;
    ASSERT_EQ(taken->GetDescription(&description), S_OK);
    EXPECT_EQ(Text(description), u"the phone did not answer");
    SysFreeString(description);
    taken->Release();
    IErrorInfo* again = nullptr;
    // The earlier read cleared the thread's slot, so a second read finds nothing.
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
    // Writing left the position at 5, so it must be moved back to 0 before reading.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 0u);
    char back[8] = {};
    // A short read returns S_FALSE and still reports the 5 bytes it delivered.
    EXPECT_EQ(stream->Read(back, 8, &count), S_FALSE) << "fewer bytes than asked for";
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(back, count), "state");
    LARGE_INTEGER before_start{};
    before_start.QuadPart = -1;
    // A negative absolute position is refused.
    EXPECT_EQ(stream->Seek(before_start, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    // Release returns 0 on the last reference, after which the stream is gone.
    EXPECT_EQ(stream->Release(), 0u);
}

TEST(MemoryStreamTest, PositionsStayWithinTheLargestStreamAndNoCallThrows)
{
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(stream->Write("state", 5, nullptr), S_OK);
    // Where a seek to the greatest position was let through, the write after it asked for
    // more than a vector can hold, which threw out of the call.
    LARGE_INTEGER greatest{};
    greatest.QuadPart = std::numeric_limits<LONGLONG>::max();
    // Seeking to the greatest LONGLONG position is refused.
    EXPECT_EQ(stream->Seek(greatest, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    ULONG written = 0;
    EXPECT_EQ(stream->Write("!", 1, &written), S_OK);
    EXPECT_EQ(written, 1u) << "the refused seek left the position at the end";

    constexpr LONGLONG kLargest = 0xFFFFFFFF;  // a stream's size is a 32-bit count
    constexpr LONGLONG kMost = std::numeric_limits<LONGLONG>::max(), kLeast = std::numeric_limits<LONGLONG>::min();
    struct Case {
        const char* what;
        LONGLONG move;
        DWORD origin;
        HRESULT expected;
        ULONGLONG position;  // where the stream is afterwards
    };
    // After "state" and "!" the size is 6. From the end, -6 reaches 0 and -7 would be -1. Moving 7
    // from position 0 goes past the end, which is allowed. Adding kMost to 7 overflows a LONGLONG
    // and is refused. A refused seek keeps the previous position.
    const Case cases[] = {
        {"to the start", 0, STREAM_SEEK_SET, S_OK, 0},
        {"before the start", -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0},
        {"back to the start from the end", -6, STREAM_SEEK_END, S_OK, 0},
        {"one further", -7, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 0},
        {"past the end", 7, STREAM_SEEK_CUR, S_OK, 7},
        {"the greatest move from here", kMost, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 7},
        {"the least move from here", kLeast, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 7},
        {"the last position a stream has", kLargest, STREAM_SEEK_SET, S_OK, kLargest},
        {"one beyond it", 1, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, kLargest},
        {"no such origin", 0, 3, STG_E_INVALIDFUNCTION, kLargest},
    };
    ULONGLONG position = 0;
    LARGE_INTEGER here{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LARGE_INTEGER move{};
        move.QuadPart = c.move;
        ULARGE_INTEGER moved{};
        // 12345 is preset so that an overwrite is visible. It is compared only on success.
        moved.QuadPart = 12345;
        EXPECT_EQ(stream->Seek(move, c.origin, &moved), c.expected);
        ULARGE_INTEGER now{};
        // A zero move from the current position reads the position without changing it.
        ASSERT_EQ(stream->Seek(here, STREAM_SEEK_CUR, &now), S_OK);
        EXPECT_EQ(now.QuadPart, c.position);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(moved.QuadPart, c.position);
        }
        position = now.QuadPart;
    }
    ASSERT_EQ(position, static_cast<ULONGLONG>(kLargest));
    ULONG count = 7;
    // At 0xFFFFFFFF, two bytes would end at 0x100000001, beyond a 32-bit size. The write is
    // refused, and count is set to 0.
    EXPECT_EQ(stream->Write("xy", 2, &count), STG_E_MEDIUMFULL) << "no room left before the greatest size";
    EXPECT_EQ(count, 0u);
    // An empty write at the same position needs no room and succeeds.
    EXPECT_EQ(stream->Write("", 0, &count), S_OK);
    char back[2];
    // Reading at a position past the end gives S_FALSE with 0 bytes.
    EXPECT_EQ(stream->Read(back, 2, &count), S_FALSE);
    EXPECT_EQ(count, 0u);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 6u) << "refused and empty writes leave the size";
    ULARGE_INTEGER size{};
    // 0xFFFFFFFF + 1 = 2^32 is one beyond the largest size, so SetSize refuses it.
    size.QuadPart = kLargest + 1;
    EXPECT_EQ(stream->SetSize(size), STG_E_MEDIUMFULL);
    EXPECT_EQ(stream->Release(), 0u);
}

TEST(GuidTextTest, RoundTripsAndRejectsMalformedText)
{
    const GUID id = {0x517E0281, 0xFF3C, 0x41FE, {0xB1, 0x5E, 0x6A, 0x59, 0x5D, 0xE7, 0xF6, 0x1E}};
    OLECHAR text[39];
    // Returns the units written: 38 characters plus the terminator makes 39.
    ASSERT_EQ(StringFromGUID2(id, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{517E0281-FF3C-41FE-B15E-6A595DE7F61E}");
    // 38 units is one short of the terminator, and the result is 0.
    EXPECT_EQ(StringFromGUID2(id, text, 38), 0) << "too little room";
    CLSID back{};
    // Lower-case hexadecimal digits are accepted.
    ASSERT_EQ(CLSIDFromString(u"{517e0281-ff3c-41fe-b15e-6a595de7f61e}", &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, id));
    // The refused forms: no braces, a non-hexadecimal G, '+' in place of '-', and empty text.
    for (const char16_t* bad : {u"517E0281-FF3C-41FE-B15E-6A595DE7F61E", u"{517E0281-FF3C-41FE-B15E-6A595DE7F61G}",
                                u"{517E0281+FF3C-41FE-B15E-6A595DE7F61E}", u""})
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
}

} // namespace
