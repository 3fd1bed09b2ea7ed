// What the layer's own objects answer through IUnknown: each interface they implement, one
// identity through all of them, nothing else, and a count that frees them with the last
// reference (the sanitizer pass sees a use after that, or a leak).
#include "platform/Com.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

IUnknown* NewMemoryStream()
{
    IStream* stream = nullptr;
    return CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK ? stream : nullptr;
}

IUnknown* NewErrorInfo()
{
    ICreateErrorInfo* info = nullptr;
    return CreateErrorInfo(&info) == S_OK ? info : nullptr;
}

// A reference handed out through a void*: every interface begins with IUnknown's slots.
IUnknown* AsUnknown(void* reference)
{
    return static_cast<IUnknown*>(reference);
}

TEST(ComObjectTest, AnswersItsInterfacesWithOneIdentityAndNothingElse)
{
    const struct {
        const char* object;
        std::function<IUnknown*()> make;  // with one reference
        std::vector<const IID*> answers;
        const IID* refused;
    } cases[] = {
        {"memory stream", NewMemoryStream, {&IID_IStream, &IID_ISequentialStream}, &IID_IErrorInfo},
        {"error information", NewErrorInfo, {&IID_IErrorInfo, &IID_ICreateErrorInfo}, &IID_IStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        IUnknown* object = c.make();
        ASSERT_NE(object, nullptr);
        void* identity = nullptr;
        ASSERT_EQ(object->QueryInterface(IID_IUnknown, &identity), S_OK);
        for (const IID* iid : c.answers) {
            void* answer = nullptr;
            ASSERT_EQ(object->QueryInterface(*iid, &answer), S_OK);
            void* again = nullptr;
            ASSERT_EQ(AsUnknown(answer)->QueryInterface(IID_IUnknown, &again), S_OK);
            EXPECT_EQ(again, identity) << "another identity through this interface";
            AsUnknown(again)->Release();
            AsUnknown(answer)->Release();
        }
        void* none = &identity;  // not null, so that its clearing shows
        EXPECT_EQ(object->QueryInterface(*c.refused, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        AsUnknown(identity)->Release();

        EXPECT_EQ(object->AddRef(), 2u);
        EXPECT_EQ(object->Release(), 1u);
        EXPECT_EQ(object->Release(), 0u);
    }
}

} // namespace
