// The control as containers embed it: verbs and the sites they reach, the window's place
// and clip, drawing without a window, ambient properties, size, closing, property bags
// and the class's description.
#include "EmbeddingFixture.h"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessel::testing {
namespace {

// The control is only drawn through the site, never activated, into a canvas larger than every
// target, so the check also covers the pixels outside the bounds.
TEST_F(EmbeddingTest, AContainerThatOnlyDrawsGetsThePictureAtAnySizeAndNoWindow)
{
    Place();
    // Each bounds is 32 pixels times its scale on a side: {5,7,37,39} is 32 wide, {0,0,64,64} is
    // 64 and {10,3,106,99} is 96, so the picture must stretch by whole factors.
    const struct {
        RECT bounds;
        int scale;
    } cases[] = {{{5, 7, 37, 39}, 1}, {{0, 0, 64, 64}, 2}, {{10, 3, 106, 99}, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale);
        // A fresh canvas for each case, so every case starts from nothing but the backdrop colour.
        MemoryCanvas canvas(110, 110, kBackdrop);
        ASSERT_EQ(site_->Draw(canvas.Dc(), c.bounds), S_OK);
        // The scale tells PictureDifferences how many canvas pixels stand for one picture pixel;
        // every canvas pixel outside the bounds must still be kBackdrop.
        const auto differences = PictureDifferences(canvas, {c.bounds.left, c.bounds.top}, c.scale, kBackdrop);
        EXPECT_TRUE(differences.empty()) << differences.size() << " pixels differ, first:\n" << FirstOf(differences);
    }
    // Drawing alone must leave the control with no window and not in-place active.
    EXPECT_EQ(FirstChild(), nullptr) << "drawing makes no window";
    EXPECT_EQ(site_->ControlWindow(), nullptr);
    EXPECT_FALSE(site_->InPlaceActive());

    // What Draw refuses, leaving the device context as it was.
    ComRef<IViewObject2> view = Control<IViewObject2>(IID_IViewObject2);
    MemoryCanvas canvas(32, 32, kBackdrop);
    const RECTL bounds{0, 0, 32, 32};
    const struct {
        DWORD aspect;
        LONG index;
        HDC dc;
        const RECTL* bounds;
        HRESULT result;
    } refusals[] = {
        {DVASPECT_ICON, -1, canvas.Dc(), &bounds, DV_E_DVASPECT},
        {DVASPECT_CONTENT, 0, canvas.Dc(), &bounds, DV_E_LINDEX},
        {DVASPECT_CONTENT, -1, nullptr, &bounds, E_INVALIDARG},
        {DVASPECT_CONTENT, -1, canvas.Dc(), nullptr, E_INVALIDARG},
    };
    // Each row differs from a valid call in one argument: the icon aspect, a lindex other than -1,
    // a null device context or null bounds, and each must give its own error.
    for (const auto& r : refusals) {
        EXPECT_EQ(view->Draw(r.aspect, r.index, nullptr, nullptr, nullptr, r.dc, r.bounds, nullptr, nullptr, 0),
                  r.result);
    }
    // A pixel inside the bounds still has the backdrop colour, so none of the refused calls drew
    // anything.
    EXPECT_EQ(canvas.Pixel(10, 10), kBackdrop);

    // A container that asks to hear of the view at once is told at once; one that asked
    // to hear once is then forgotten.
    ComRef<IOleObject> object = Control<IOleObject>(IID_IOleObject);
    ComRef<IOleClientSite> client;
    ASSERT_EQ(object->GetClientSite(client.Put()), S_OK);
    ComRef<IAdviseSink> sink;
    // The client site the control was given must also answer as an advise sink, and that sink is
    // what SetAdvise receives below.
    ASSERT_EQ(client->QueryInterface(IID_IAdviseSink, sink.Out()), S_OK);
    // The count is read first, so only the notice caused by SetAdvise is measured.
    const int heard = site_->ViewChanges();
    // ADVF_PRIMEFIRST makes the control notify during the call itself, so the count rises by
    // exactly one; ADVF_ONLYONCE then makes that first notice the last.
    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, ADVF_PRIMEFIRST | ADVF_ONLYONCE, sink.Get()), S_OK);
    EXPECT_EQ(site_->ViewChanges(), heard + 1);
    ComRef<IAdviseSink> kept;
    // With null aspect and flags, GetAdvise returns only the sink; an empty one shows the one-time
    // advise was dropped after its notice.
    ASSERT_EQ(view->GetAdvise(nullptr, nullptr, kept.Put()), S_OK);
    EXPECT_FALSE(kept);
}

// The steps run in order on one control, each starting from the state the step before left.
TEST_F(EmbeddingTest, VerbsActivateShowHideAndUIActivateTheControlAtItsSite)
{
    Place();
    ComRef<IUnknown> identity = Control<IUnknown>(IID_IUnknown);
    ComRef<IVistafold> vistafold = Control<IVistafold>(IID_IVistafold);
    // The row holds what must be true after the verb; window also stands for in-place activity,
    // since the loop checks the two as equal.
    const struct {
        LONG verb;
        HRESULT result;
        bool window, visible, ui_active;
    } steps[] = {
        {OLEIVERB_HIDE, S_OK, false, false, false},
        {OLEIVERB_INPLACEACTIVATE, S_OK, true, true, false},
        {OLEIVERB_HIDE, S_OK, true, false, false},
        {OLEIVERB_SHOW, S_OK, true, true, false},
        {OLEIVERB_UIACTIVATE, S_OK, true, true, true},
        {OLEIVERB_PRIMARY, S_OK, true, true, true},
        {OLEIVERB_OPEN, E_NOTIMPL, true, true, true},
        {OLEIVERB_PROPERTIES, E_NOTIMPL, true, true, true},
        {OLEIVERB_DISCARDUNDOSTATE, S_OK, true, true, true},
        {7, OLEOBJ_S_INVALIDVERB, true, true, true},  // a verb of its own it does not have: the primary one
        {OLEIVERB_HIDE, S_OK, true, false, false},
        {OLEIVERB_UIACTIVATE, S_OK, true, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "verb " << step.verb);
        EXPECT_EQ(site_->DoVerb(step.verb), step.result);
        HWND window = site_->ControlWindow();
        // ASSERT, so a step that expects a window stops here instead of using a null window
        // further down.
        ASSERT_EQ(window != nullptr, step.window);
        EXPECT_EQ(site_->InPlaceActive(), step.window);
        VARIANT_BOOL visible = 0;
        ASSERT_EQ(vistafold->get_Visible(&visible), S_OK);
        EXPECT_EQ(visible != 0, step.visible) << "the Visible property";
        // OLEIVERB_HIDE after activation keeps the window but hides it, so the window's visibility
        // is checked only while a window exists.
        if (window) {
            EXPECT_EQ(::IsWindowVisible(window) != FALSE, step.visible) << "the window";
            EXPECT_EQ(FirstChild(), window) << "the host window's only child";
        }
        EXPECT_EQ(site_->UIActive(), step.ui_active);
        // The frame's active object must be the control's IUnknown identity while it is UI-active
        // and cleared otherwise, for example after the HIDE that follows verb 7.
        EXPECT_EQ(site_->ActiveObjectIs(step.ui_active ? identity.Get() : nullptr), true)
            << "the frame's active object";
        // UI activation must also put the keyboard focus on the control's window and let the site
        // know of it.
        if (step.ui_active) {
            EXPECT_EQ(::GetFocus(), window);
            EXPECT_TRUE(site_->Focused()) << "the control site hears of the focus";
        }
    }

    // Deactivation starts from the UI-active state the last step left.
    ASSERT_EQ(site_->Deactivate(), S_OK);
    EXPECT_EQ(FirstChild(), nullptr) << "deactivation destroys the window";
    EXPECT_FALSE(site_->InPlaceActive());
    EXPECT_FALSE(site_->UIActive());
    EXPECT_TRUE(site_->ActiveObjectIs(nullptr));
    EXPECT_EQ(site_->Deactivate(), S_OK) << "once more does nothing";
}

TEST_F(EmbeddingTest, DoVerbBeforeAClientSiteFailsUnlessTheVerbNamesASite)
{
    // No site at all: nothing to activate at.
    ComRef<IOleObject> bare;
    // A control made directly by CoCreateInstance, outside the fixture's site, has never had a
    // client site.
    ASSERT_EQ(CoCreateInstance(CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, bare.Out()), S_OK);
    for (LONG verb : {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE}) {
        // With neither a client site nor an active site, every activating verb gets E_UNEXPECTED,
        // and none of them creates a window in the host.
        EXPECT_EQ(bare->DoVerb(verb, nullptr, nullptr, 0, Host(), &kPosition), E_UNEXPECTED) << "verb " << verb;
    }
    EXPECT_EQ(FirstChild(), nullptr);
    ComRef<IOleInPlaceObject> in_place;
    ASSERT_EQ(bare->QueryInterface(IID_IOleInPlaceObject, in_place.Out()), S_OK);
    // The output starts out non-null so the test can tell that GetWindow wrote null rather than
    // leaving it untouched.
    HWND window = reinterpret_cast<HWND>(1);
    EXPECT_EQ(in_place->GetWindow(&window), E_FAIL);
    EXPECT_EQ(window, nullptr);
    // Close succeeds even on a control that never had a site; in_place is released before bare, so
    // both references are gone before Place.
    EXPECT_EQ(bare->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
    in_place.Reset();
    bare.Reset();

    // The site taken back, but named by the verb: the control activates there.
    Place();
    ComRef<IOleObject> object = Control<IOleObject>(IID_IOleObject);
    // The client site is held here before SetClientSite(nullptr) takes it from the control, so it
    // can be handed back through DoVerb.
    ComRef<IOleClientSite> site;
    ASSERT_EQ(object->GetClientSite(site.Put()), S_OK);
    ASSERT_EQ(object->SetClientSite(nullptr), S_OK);
    EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, Host(), &kPosition), E_UNEXPECTED);
    // The third argument, the active site, is enough for the control to activate, and its window
    // lands at kPosition in the host.
    EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.Get(), 0, Host(), &kPosition), S_OK);
    EXPECT_TRUE(site_->InPlaceActive());
    ASSERT_NE(FirstChild(), nullptr);
    EXPECT_EQ(RectInParent(FirstChild()), kPosition);
}

TEST_F(EmbeddingTest, SetObjectRectsPlacesTheWindowAndAClipSmallerThanItHidesTheRest)
{
    Place();
    // Activated first so the window exists for every Move below; the cases run in order on that
    // one window.
    ASSERT_EQ(site_->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = site_->ControlWindow();
    ASSERT_NE(window, nullptr);
    constexpr RECT kNone{};
    const struct {
        RECT position;
        std::optional<RECT> clip;  // none: the host's whole client area
        RECT placed;
        int region;                // ERROR: the window has no region, it shows whole
        RECT shown;                // the region's box, in the window's coordinates
    } cases[] = {
        {kPosition, std::nullopt, kPosition, ERROR, kNone},
        {kPosition, RECT{50, 40, 200, 200}, kPosition, SIMPLEREGION, {10, 10, 32, 32}},
        {kPosition, RECT{0, 0, 56, 46}, kPosition, SIMPLEREGION, {0, 0, 16, 16}},
        {kPosition, RECT{100, 100, 200, 200}, kPosition, NULLREGION, kNone},
        {{100, 80, 164, 144}, std::nullopt, {100, 80, 132, 112}, ERROR, kNone},  // it keeps its size
        {{-10, -5, 22, 27}, RECT{0, 0, 320, 240}, {-10, -5, 22, 27}, SIMPLEREGION, {10, 5, 32, 32}},
    };
    // Worked cases: at {40,30,72,62} with clip {50,40,200,200}, the visible part is {50,40,72,62},
    // which is {10,10,32,32} from the window's corner; clip {0,0,56,46} leaves {40,30,56,46}, that
    // is {0,0,16,16}; clip {100,100,200,200} misses the window, so the region is empty; at
    // {-10,-5,22,27} the client area cuts off 10 and 5 pixels, giving {10,5,32,32}.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << c.position.left << "," << c.position.top);
        // After the empty-region case, a null clip must take the region away again, as the ERROR
        // that is expected next shows.
        ASSERT_EQ(site_->Move(c.position, c.clip ? &*c.clip : nullptr), S_OK);
        // The window keeps 32 by 32 even when the position asks for 64 by 64: {100,80,164,144} is
        // placed at {100,80,132,112}.
        EXPECT_EQ(RectInParent(window), c.placed);
        // GetWindowRgn copies into an existing region, so an empty one is made for each case and
        // deleted after it.
        HRGN region = ::CreateRectRgn(0, 0, 0, 0);
        const int type = ::GetWindowRgn(window, region);
        EXPECT_EQ(type, c.region);
        if (type == SIMPLEREGION) {
            RECT box{};
            ::GetRgnBox(region, &box);
            EXPECT_EQ(box, c.shown);
        }
        ::DeleteObject(region);
    }
}

TEST_F(EmbeddingTest, TheWindowFollowsVisibleEnabledAndTheContainersUIDead)
{
    Place();
    ASSERT_EQ(site_->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = site_->ControlWindow();
    ASSERT_NE(window, nullptr);
    ComRef<IDispatch> dispatch = Control<IDispatch>(IID_IDispatch);
    enum class Change { Visible, Enabled, UIDead };
    // input is whether the window takes input: it is false whenever Enabled is false or the
    // ambient UIDead is true, so turning UIDead off while Enabled is still false leaves the window
    // disabled.
    const struct {
        Change change;
        bool value;
        bool visible, input;
    } steps[] = {
        {Change::Visible, false, false, true},  {Change::Visible, true, true, true},
        {Change::Enabled, false, true, false},  {Change::Enabled, true, true, true},
        {Change::UIDead, true, true, false},    {Change::Enabled, false, true, false},
        {Change::UIDead, false, true, false},   {Change::Enabled, true, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "change " << static_cast<int>(step.change) << " to " << step.value);
        // Visible and Enabled go through IDispatch property puts, as a container would send them;
        // UIDead is an ambient property that the site changes and the control must pick up.
        if (step.change == Change::Visible)
            ASSERT_EQ(PutProperty(*dispatch, dispid::Visible, Flag(step.value)), S_OK);
        else if (step.change == Change::Enabled)
            ASSERT_EQ(PutProperty(*dispatch, dispid::Enabled, Flag(step.value)), S_OK);
        else
            ASSERT_EQ(site_->SetAmbient(DISPID_AMBIENT_UIDEAD, Flag(step.value)), S_OK);
        EXPECT_EQ(::IsWindowVisible(window) != FALSE, step.visible);
        EXPECT_EQ(::IsWindowEnabled(window) != FALSE, step.input);
    }

    // Loading stored settings hides the control again, as after a form is read.
    ComRef<IPersistStreamInit> persist = Control<IPersistStreamInit>(IID_IPersistStreamInit);
    ComRef<IStream> stream;
    // TRUE makes the stream free its memory when it is released.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
    const LARGE_INTEGER start{};
    // Save leaves the seek pointer at the end, so it goes back to the start before Load reads the
    // same bytes.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(persist->Load(stream.Get()), S_OK);
    // The window was visible just before the load, so the hiding is the load's own effect.
    EXPECT_FALSE(::IsWindowVisible(window));
}

TEST_F(EmbeddingTest, TheControlKeepsItsSizeOfThirtyTwoPixels)
{
    Place();
    HDC screen = ::GetDC(nullptr);
    // OLE extents are in hundredths of a millimetre, 2540 to the inch; at 96 pixels per inch
    // MulDiv(32, 2540, 96) rounds 846.67 to 847.
    const SIZEL own{::MulDiv(32, 2540, ::GetDeviceCaps(screen, LOGPIXELSX)),
                    ::MulDiv(32, 2540, ::GetDeviceCaps(screen, LOGPIXELSY))};
    ::ReleaseDC(nullptr, screen);
    ComRef<IOleObject> object = Control<IOleObject>(IID_IOleObject);
    ComRef<IViewObject2> view = Control<IViewObject2>(IID_IViewObject2);
    // Each call checks that IOleObject and IViewObject2 report the same extent and returns it.
    auto extent = [&] {
        SIZEL size{};
        EXPECT_EQ(object->GetExtent(DVASPECT_CONTENT, &size), S_OK);
        SIZEL drawn{};
        EXPECT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &drawn), S_OK);
        EXPECT_EQ(drawn.cx, size.cx);
        EXPECT_EQ(drawn.cy, size.cy);
        return size;
    };
    EXPECT_EQ(extent().cx, own.cx);
    EXPECT_EQ(extent().cy, own.cy);
    SIZEL larger{own.cx * 2, own.cy};
    // Doubling the width is refused, and the check after it shows the extent unchanged.
    EXPECT_EQ(object->SetExtent(DVASPECT_CONTENT, &larger), E_FAIL);
    EXPECT_EQ(extent().cx, own.cx);
    SIZEL same = own;
    EXPECT_EQ(object->SetExtent(DVASPECT_CONTENT, &same), S_OK);
    SIZEL icon{};
    // Only the content aspect has an extent.
    EXPECT_EQ(object->GetExtent(DVASPECT_ICON, &icon), DV_E_DVASPECT);
}

TEST_F(EmbeddingTest, CloseSavesWhatChangedAndTellsTheSinksOnceHoweverOftenItIsCalled)
{
    Place();
    // UI-active first, so Close has to undo full activation.
    ASSERT_EQ(site_->DoVerb(OLEIVERB_UIACTIVATE), S_OK);
    ComRef<IVistafold> vistafold = Control<IVistafold>(IID_IVistafold);
    // Changing ComNumber makes the control dirty, which is what OLECLOSE_SAVEIFDIRTY saves.
    ASSERT_EQ(vistafold->put_ComNumber(3), S_OK);
    // The second pass calls Close again with nothing changed and no activation; the save count and
    // the close-notice count must both stay at one.
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(::testing::Message() << "Close number " << call);
        EXPECT_EQ(site_->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
        EXPECT_EQ(site_->Saves(), 1);
        EXPECT_EQ(site_->CloseNotices(), 1);
        EXPECT_EQ(FirstChild(), nullptr);
        EXPECT_FALSE(site_->InPlaceActive());
        EXPECT_TRUE(site_->ActiveObjectIs(nullptr));
    }
    // A container that closes without saving gets no save; activated again, it can close again.
    ASSERT_EQ(vistafold->put_ComNumber(4), S_OK);
    ASSERT_EQ(site_->DoVerb(OLEIVERB_INPLACEACTIVATE), S_OK);
    // With NOSAVE the 4 is not saved and Saves stays 1, yet a second close notice arrives because
    // the control was active again.
    EXPECT_EQ(site_->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(site_->Saves(), 1);
    EXPECT_EQ(site_->CloseNotices(), 2);

    // What the site saved is the control's state: a control placed from it has it.
    ComRef<IStream> saved;
    ASSERT_NE(site_->SavedState(), nullptr);
    // The clone refers to the same bytes as the site's saved stream, so they outlive LetGo, which
    // destroys the site.
    ASSERT_EQ(site_->SavedState()->Clone(saved.Put()), S_OK);
    // The test's reference to the old control is dropped before its site is let go; vistafold
    // later gets the new control's interface.
    vistafold.Reset();
    LetGo();
    Place(kPosition, saved.Get());
    vistafold = Control<IVistafold>(IID_IVistafold);
    LONG com_number = 0;
    ASSERT_EQ(vistafold->get_ComNumber(&com_number), S_OK);
    // The restored value is 3, the one that SAVEIFDIRTY saved, not the unsaved 4.
    EXPECT_EQ(com_number, 3);
}

// A container's property bag: named values, read as the control asks for them.
class PropertyBag final : public IPropertyBag, public IErrorLog {
public:
    PropertyBag() = default;
    PropertyBag(const PropertyBag&) = delete;
    PropertyBag& operator=(const PropertyBag&) = delete;
    // Frees the BSTRs held by values, whether stored by Write or placed by the test through
    // AsVariant.
    ~PropertyBag()
    {
        for (auto& [name, value] : values)
            VariantClear(&value);
    }
    // One object serves both interfaces, so the same bag can be passed to Load as its own error
    // log.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IPropertyBag)
            *object = static_cast<IPropertyBag*>(this);
        else if (riid == IID_IErrorLog)
            *object = static_cast<IErrorLog*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // An unknown name gives E_INVALIDARG, which the control must take as a property not given: the
    // "only the port" case keeps the mode.
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override
    {
        const auto found = values.find(name);
        if (found == values.end())
            return E_INVALIDARG;
        // The caller's vt names the type it wants; it is kept before VariantCopy overwrites value.
        const VARTYPE wanted = value->vt;
        HRESULT hr = VariantCopy(value, &found->second);
        // The copy is converted in place: text L"5" asked for as VT_I4 becomes 5, while L"five"
        // fails with DISP_E_TYPEMISMATCH, which Read passes on; VT_EMPTY asks for the stored type
        // unchanged.
        if (SUCCEEDED(hr) && wanted != VT_EMPTY)
            hr = VariantChangeType(value, value, 0, wanted);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override
    {
        // operator[] inserts a value-initialized VARIANT whose zero vt is VT_EMPTY, so VariantCopy
        // has a valid target; an existing entry is cleared by VariantCopy before it is replaced.
        return VariantCopy(&values[name], value);
    }
    HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR name, EXCEPINFO*) override
    {
        // Only the names are kept; the tests count them.
        errors.emplace_back(name);
        return S_OK;
    }

    // Keyed by property name; the bag owns every VARIANT here and clears each one when destroyed.
    std::map<std::wstring, VARIANT> values;
    std::vector<std::wstring> errors;
};

// A bag's value: a number, or text as a page's parameters give it.
using BagValue = std::variant<LONG, const wchar_t*>;

// A BSTR allocated here becomes owned by the bag the result is stored in, which frees it with
// VariantClear.
VARIANT AsVariant(const BagValue& value)
{
    VARIANT variant;
    VariantInit(&variant);
    if (const LONG* number = std::get_if<LONG>(&value)) {
        variant.vt = VT_I4;
        variant.lVal = *number;
    } else {
        variant.vt = VT_BSTR;
        variant.bstrVal = SysAllocString(std::get<const wchar_t*>(value));
    }
    return variant;
}

TEST_F(EmbeddingTest, APropertyBagCarriesComNumberAndConnectionModeAllOrNothing)
{
    Place();
    ComRef<IPersistPropertyBag> persist = Control<IPersistPropertyBag>(IID_IPersistPropertyBag);
    ComRef<IVistafold> vistafold = Control<IVistafold>(IID_IVistafold);
    // Values other than the ones the load cases use, so the saved bag shows the control's current
    // state.
    ASSERT_EQ(vistafold->put_ComNumber(6), S_OK);
    ASSERT_EQ(vistafold->put_ConnectionMode(2), S_OK);
    PropertyBag saved;
    // Both clearing the dirty flag and saving all properties are asked for; exactly the two
    // properties must be written.
    ASSERT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
    ASSERT_EQ(saved.values.size(), 2u);
    EXPECT_EQ(saved.values[L"ComNumber"].vt, VT_I4);
    EXPECT_EQ(saved.values[L"ComNumber"].lVal, 6);
    EXPECT_EQ(saved.values[L"ConnectionMode"].lVal, 2);

    // The cases run in order on the same control, so a failing case must leave the values the case
    // before set: after the text case sets 5 and 1, the out-of-range mode 7 must not apply
    // ComNumber 2 either.
    const struct {
        const char* what;
        std::map<std::wstring, BagValue> bag;
        HRESULT result;
        LONG com_number, mode;  // what the control holds afterwards
        std::size_t errors;
    } cases[] = {
        {"both", {{L"ComNumber", 4}, {L"ConnectionMode", 0}}, S_OK, 4, 0, 0},
        {"only the port: the mode stays", {{L"ComNumber", 9}}, S_OK, 9, 0, 0},
        {"numbers as text, as a page's parameters are", {{L"ComNumber", L"5"}, {L"ConnectionMode", L"1"}}, S_OK, 5,
         1, 0},
        {"a mode out of range", {{L"ComNumber", 2}, {L"ConnectionMode", 7}}, E_FAIL, 5, 1, 1},
        {"a negative port", {{L"ComNumber", -1}}, E_FAIL, 5, 1, 1},
        {"a port that is no number", {{L"ComNumber", L"five"}, {L"ConnectionMode", 2}}, DISP_E_TYPEMISMATCH, 5, 1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PropertyBag bag;
        for (const auto& [name, value] : c.bag)
            bag.values[name] = AsVariant(value);
        EXPECT_EQ(persist->Load(&bag, &bag), c.result);
        // Started at -2 so that a getter which wrote nothing would be noticed.
        LONG com_number = -2, mode = -2;
        ASSERT_EQ(vistafold->get_ComNumber(&com_number), S_OK);
        ASSERT_EQ(vistafold->get_ConnectionMode(&mode), S_OK);
        EXPECT_EQ(com_number, c.com_number);
        EXPECT_EQ(mode, c.mode);
        // A lower bound: the cases that expect zero set no limit, only the refused values must log
        // at least one error.
        EXPECT_GE(bag.errors.size(), c.errors) << "the container's error log hears why";
    }
}

TEST_F(EmbeddingTest, TheClassDescribesItselfAndEveryInterfaceIsOneIdentity)
{
    Place();
    ComRef<IProvideClassInfo2> class_info = Control<IProvideClassInfo2>(IID_IProvideClassInfo2);
    ComRef<ITypeInfo> info;
    ASSERT_EQ(class_info->GetClassInfo(info.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    // GetTypeAttr allocates the attributes, which go back through ReleaseTypeAttr before info is
    // released.
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, CLSID_Vistafold));
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCONTROL);
    info->ReleaseTypeAttr(attributes);
    GUID events{};
    ASSERT_EQ(class_info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_TRUE(IsEqualGUID(events, DIID_IVistafoldEvents));
    // A GUIDKIND value the interface does not define is refused.
    EXPECT_EQ(class_info->GetGUID(42, &events), E_INVALIDARG);

    ComRef<IUnknown> identity = Control<IUnknown>(IID_IUnknown);
    const IID* embedding[] = {&IID_IOleObject,       &IID_IOleInPlaceObject, &IID_IOleWindow,
                              &IID_IOleInPlaceActiveObject, &IID_IOleControl, &IID_IViewObject,
                              &IID_IViewObject2,     &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                              &IID_IPersistPropertyBag, &IID_IPersistStreamInit, &IID_IVistafold};
    // COM identity: asking any of these interfaces for IUnknown must give back the very pointer
    // the control first answered with.
    for (const IID* iid : embedding) {
        ComRef<IUnknown> answer;
        ASSERT_EQ(identity->QueryInterface(*iid, answer.Out()), S_OK);
        ComRef<IUnknown> back;
        ASSERT_EQ(answer->QueryInterface(IID_IUnknown, back.Out()), S_OK);
        EXPECT_EQ(back.Get(), identity.Get());
    }

    ComRef<IOleControl> control = Control<IOleControl>(IID_IOleControl);
    CONTROLINFO control_info{};
    // The size field has to be set before the call.
    control_info.cb = sizeof control_info;
    ASSERT_EQ(control->GetControlInfo(&control_info), S_OK);
    // The control declares no keyboard accelerators.
    EXPECT_EQ(control_info.cAccel, 0);
    EXPECT_EQ(control->FreezeEvents(TRUE), S_OK);
    EXPECT_EQ(control->FreezeEvents(FALSE), S_OK);
}

} // namespace
} // namespace tessel::testing
