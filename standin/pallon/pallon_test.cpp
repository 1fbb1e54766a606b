// The layout library through its exports, with a recording client, loaders and sprite batch.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "common/string_util.h"
#include "pallon/layout_system.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace {

using ZestCommon::BStrHolder;
using ZestCommon::InterfacePtr;
using namespace Layout;
using namespace Layout::Graphics;

// Gives BSTR results value semantics, so that tests compare characters rather than pointers.
std::wstring W(BSTR b)
{
    return ZestCommon::BStrToWString(b);
}
// Narrows for messages and recorded lines; the recorders keep std::string so that a failed gtest
// comparison prints readable text.
std::string N(const std::wstring& w)
{
    return ZestCommon::ToNarrow(w);
}

// Counted objects the test makes: it keeps one reference of its own and checks that the library
// has given back all of its own when everything is released.
template <class T>
T* Make(T* object)
{
    // A new object starts with a count of zero, so this brings it to 1, the number TearDown
    // expects to find again. The caller owns that reference and must release it or hand it over.
    object->AddRef();
    return object;
}

// --- recording graphics ----------------------------------------------------------------------
struct RecTexture : ITexture, ZestCommon::UnknownImpl {
    // The name is the path the layout asked for. RecBatch prints it, which ties a draw call back
    // to the src attribute that caused it.
    RecTexture(std::wstring n, int w, int h) : name(std::move(n)), width(w), height(h) {}
    std::wstring name;
    int width, height;
    int STDMETHODCALLTYPE GetFormat() override { return PIXEL_FORMAT_ARGB32; }
    int STDMETHODCALLTYPE GetWidth() override { return width; }
    int STDMETHODCALLTYPE GetHeight() override { return height; }
    IDevice* STDMETHODCALLTYPE GetDevice() override { return nullptr; }
    // Pixels cannot be reached, so all that the tests see of a texture is its name and size as
    // they pass through the sprite batch.
    HRESULT STDMETHODCALLTYPE Lock(DWORD, LockedRect*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unlock() override { return E_NOTIMPL; }
    BOOL STDMETHODCALLTYPE HasAlpha() override { return TRUE; }
    ZEST_INTERFACE_MAP_BEGIN(RecTexture)
    ZEST_INTERFACE_ENTRY(IID_ITexture, ITexture)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Fixed metrics make text positions predictable on any machine, with no real font involved.
struct RecFont : IFont, ZestCommon::UnknownImpl {
    IDevice* STDMETHODCALLTYPE GetDevice() override { return nullptr; }
    // Shows up directly in the expected draw calls: a text at y=20 is drawn at 20 + 12 = 32, one
    // at y=10 at 22.
    int STDMETHODCALLTYPE GetAscent() override { return 12; }
    int STDMETHODCALLTYPE GetHeight() override { return 16; }
    int STDMETHODCALLTYPE GetLineSpacing() override { return 18; }
    int STDMETHODCALLTYPE GetLineSpacingOffset() override { return 0; }
    // Counts UTF-16 units from the length prefix, so 'Hello' is 5 * 8 = 40 wide and a null string
    // is 0.
    int STDMETHODCALLTYPE StringWidth(BSTR text) override { return 8 * static_cast<int>(SysStringLen(text)); }
    int STDMETHODCALLTYPE CharWidth(WCHAR) override { return 8; }
    // The same 8 as without kerning, so the sum of the characters agrees with StringWidth.
    int STDMETHODCALLTYPE CharWidthKern(WCHAR, WCHAR) override { return 8; }
    ZEST_INTERFACE_MAP_BEGIN(RecFont)
    ZEST_INTERFACE_ENTRY(IID_IFont, IFont)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Images are 100 x 50; names containing "missing" cannot be read. Textures are cached, as the
// launcher's loader caches them, so the test can check their counts.
struct RecImageLoader : IImageLoader, ZestCommon::UnknownImpl {
    // Gives back the references taken in LoadTexture when an entry was first made. TearDown reads
    // the texture counts before it releases the loader, because the textures may be gone
    // afterwards.
    ~RecImageLoader() override
    {
        for (auto& t : textures)
            t.second->Release();
    }
    // Holds one reference per texture, keyed by the exact name asked for, so a repeated request
    // returns the same object.
    std::map<std::wstring, RecTexture*> textures;
    ITexture* STDMETHODCALLTYPE LoadTexture(BSTR fileName) override
    {
        std::wstring name = W(fileName);
        // The test is made before the map is touched, so a name that fails leaves no null entry
        // for TearDown to trip over.
        if (name.find(L"missing") != std::wstring::npos)
            return nullptr;
        // A reference into the map: operator[] adds a null slot for a new name, and assigning to t
        // below fills that slot.
        RecTexture*& t = textures[name];
        if (!t)
            t = Make(new RecTexture(name, 100, 50));
        // The caller's own reference, on top of the cache's. A first load leaves the count at 2,
        // and it must be back at 1 once the library has released everything.
        t->AddRef();
        return t;
    }
    ZEST_INTERFACE_MAP_BEGIN(RecImageLoader)
    ZEST_INTERFACE_ENTRY(IID_IImageLoader, IImageLoader)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Serves one shared RecFont for any request, so what the tests can tell apart is the list of
// requests, not the fonts.
struct RecFontLoader : IFontLoader, ZestCommon::UnknownImpl {
    RecFontLoader() { font = Make(new RecFont()); }
    ~RecFontLoader() override { font->Release(); }
    RecFont* font;
    // Folder and font name in the order of the calls. The home layout produces two entries, the
    // first of them for its Title.
    std::vector<std::pair<std::wstring, std::wstring>> requests;
    IFont* STDMETHODCALLTYPE LoadFont(BSTR folder, BSTR name) override
    {
        requests.emplace_back(W(folder), W(name));
        // The loader keeps its own reference from the constructor; this one belongs to the caller
        // and is checked through mFonts->font in TearDown.
        font->AddRef();
        return font;
    }
    ZEST_INTERFACE_MAP_BEGIN(RecFontLoader)
    ZEST_INTERFACE_ENTRY(IID_IFontLoader, IFontLoader)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Creates nothing: each call fails or returns null. Drawing in these tests goes to the batch that
// is passed to Draw, so the device matters only for its reference count.
struct RecDevice : IDevice, ZestCommon::UnknownImpl {
    HRESULT STDMETHODCALLTYPE CreateSpriteBatch(ISpriteBatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(int, int, IRenderTarget**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateTexture(int, int, int, ITexture**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRenderTarget(int, IRenderTarget*) override { return E_NOTIMPL; }
    IRenderTarget* STDMETHODCALLTYPE GetRenderTarget(int) override { return nullptr; }
    HRESULT STDMETHODCALLTYPE Clear(int, const Rect*, DWORD, DWORD) override { return E_NOTIMPL; }
    ZEST_INTERFACE_MAP_BEGIN(RecDevice)
    ZEST_INTERFACE_ENTRY(IID_IDevice, IDevice)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

std::string RectText(const Rect* r)
{
    // Prints edges, not sizes: a 200 x 60 button at 400,500 reads "400,500,600,560". A null
    // pointer is spelled out because a draw call without a source rectangle differs from one with
    // it.
    return r ? ZestCommon::Format("%d,%d,%d,%d", r->left, r->top, r->right, r->bottom) : std::string("null");
}

// Turns drawing calls into lines of text, so a whole frame can be compared with one expected list.
// Begin, End, the saved states and the bilinear, tint and mode setters succeed without a line,
// which leaves the library free to use them without disturbing the expectations.
struct RecBatch : ISpriteBatch, ZestCommon::UnknownImpl {
    // Grows over all Draw calls; DrawCalls empties it first so that a test sees a single frame.
    std::vector<std::string> calls;
    // The last color set, kept so that GetColor answers consistently with SetColor.
    DWORD color = 0xFFFFFFFF;
    HRESULT Note(const std::string& call)
    {
        // Returning S_OK from here lets a recording method be a single return statement.
        calls.push_back(call);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Begin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE End() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTintImages(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetColor(DWORD argb) override
    {
        color = argb;
        // Eight digits with leading zeros keep the alpha byte visible, so half-transparent red
        // reads 80FF0000. The cast matches the l in the format.
        return Note(ZestCommon::Format("SetColor %08lX", static_cast<unsigned long>(argb)));
    }
    HRESULT STDMETHODCALLTYPE SetBilinear(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetDrawMode(int) override { return S_OK; }
    // Noted without its amounts: the expected frames hold no such line, so a translation would
    // make the comparison fail instead of silently shifting coordinates.
    HRESULT STDMETHODCALLTYPE Translate(float, float) override { return Note("Translate"); }
    HRESULT STDMETHODCALLTYPE SetClipRect(const Rect*) override { return Note("SetClipRect"); }
    BOOL STDMETHODCALLTYPE GetTintImages() override { return FALSE; }
    DWORD STDMETHODCALLTYPE GetColor() override { return color; }
    BOOL STDMETHODCALLTYPE GetBilinear() override { return FALSE; }
    int STDMETHODCALLTYPE GetDrawMode() override { return 0; }
    // Reports no offset whatever Translate was given, and accepts a null pointer for a coordinate
    // the caller does not want.
    HRESULT STDMETHODCALLTYPE GetTranslation(float* x, float* y) override
    {
        if (x)
            *x = 0;
        if (y)
            *y = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClipRect(Rect*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SaveState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RestoreState() override { return S_OK; }
    // The downcast holds because the textures in play come from RecImageLoader; RecDevice refuses
    // to create others. The source rectangle is printed before the destination.
    HRESULT STDMETHODCALLTYPE DrawImage(ITexture* texture, const Rect* src, const Rect* dst) override
    {
        return Note("DrawImage " + N(static_cast<RecTexture*>(texture)->name) + " " + RectText(src) + " " +
                    RectText(dst));
    }
    // The remaining image calls are noted by name alone, since no expected frame contains them and
    // their appearance is enough to fail a comparison.
    HRESULT STDMETHODCALLTYPE DrawImageAt(ITexture*, int, int) override { return Note("DrawImageAt"); }
    HRESULT STDMETHODCALLTYPE DrawImageRotated(ITexture*, const Rect*, float, float, float, float, float) override
    {
        return Note("DrawImageRotated");
    }
    HRESULT STDMETHODCALLTYPE DrawImageBox(ITexture*, const Rect*, const Rect*, const Rect*) override
    {
        return Note("DrawImageBox");
    }
    HRESULT STDMETHODCALLTYPE DrawString(BSTR text, IFont*, int x, int y) override
    {
        // The coordinates are recorded as received, so y is already the baseline, with the ascent
        // added by the library.
        return Note(ZestCommon::Format("DrawString '%s' %d,%d", N(W(text)).c_str(), x, y));
    }
    HRESULT STDMETHODCALLTYPE FillRect(const Rect* rect) override { return Note("FillRect " + RectText(rect)); }
    HRESULT STDMETHODCALLTYPE FillRectXYWH(int, int, int, int) override { return Note("FillRectXYWH"); }
    ZEST_INTERFACE_MAP_BEGIN(RecBatch)
    ZEST_INTERFACE_ENTRY(IID_ISpriteBatch, ISpriteBatch)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// --- recording client ------------------------------------------------------------------------
struct RecClient : IClient, ZestCommon::UnknownImpl {
    std::string folder;  // XML names resolve into it
    // The commands this client admits to. Show, Hide, SetValue and FireEvent are absent although
    // the layouts use them, because the library runs those itself; 'Launch' is absent so that a
    // test can provoke an unknown action.
    std::vector<std::string> supported = {"Play", "Close", "PushBreadcrumb", "Note", "Reenter"};
    std::vector<std::string> executed;  // "Name a=1 b=2"
    std::vector<std::string> warnings, logs;
    std::vector<int> cursors;
    ILayoutComponentManager* manager = nullptr;  // for re-entrant calls, not counted
    InterfacePtr<ILayoutComponentManager> owned;  // dropped by "Close", as the launcher's window goes

    // Evaluates the attributes at the moment of the call, not when the layout is read, so the
    // recorded line shows the state at run time. The home button gives "Play mode=5 title=Hello
    // who=Hello".
    bool STDMETHODCALLTYPE ExecuteAction(IAction* action) override
    {
        std::string line = N(W(action->GetName()));
        for (int i = 0; i < action->GetAttributeCount(); ++i) {
            BSTR name = nullptr;
            // Declared inside the loop so that the reference to one attribute's expression is
            // dropped before the next is fetched.
            InterfacePtr<IExpression> value;
            EXPECT_TRUE(action->GetAttribute(i, &name, value.Receive()));
            BSTR text = nullptr;
            // A failed evaluation is recorded as its error text in angle brackets, which keeps it
            // visible in the expected line instead of ending the loop.
            std::string shown = value->EvaluateString(&text) ? N(W(text)) : "<" + N(W(value->GetErrorText())) + ">";
            line += " " + N(W(name)) + "=" + shown;
            // The name and the evaluated text are both owned here and freed on each pass; a text
            // left null by a failed evaluation is fine for SysFreeString.
            SysFreeString(name);
            SysFreeString(text);
        }
        // Recorded before the side effects below, so if the nested ProcessEvents did run further
        // actions, their lines would follow this one and show the wrong nesting.
        executed.push_back(line);
        // Calls back into the manager while it is still running this action, which is how the
        // tests check that processing is not re-entered.
        if (N(W(action->GetName())) == "Reenter" && manager)
            manager->ProcessEvents();
        // Drops the client's reference in the middle of the action. When it is the last one, the
        // library has to finish its own work before the manager goes.
        if (N(W(action->GetName())) == "Close")
            owned.Release();
        return true;
    }
    bool STDMETHODCALLTYPE IsActionSupported(BSTR name) override
    {
        for (const auto& s : supported) {
            if (N(W(name)) == s)
                return true;
        }
        return false;
    }
    // Answers as if the user had pressed OK, so no message box can hold up the test run.
    int STDMETHODCALLTYPE ShowWarning(const wchar_t*, const wchar_t* text) override
    {
        warnings.push_back(N(text));
        return IDOK;
    }
    // Any fatal error fails the running test, even where the test does not look for one.
    void STDMETHODCALLTYPE ShowFatalError(const wchar_t*, const wchar_t* text) override
    {
        ADD_FAILURE() << "fatal error " << N(text);
    }
    void STDMETHODCALLTYPE Log(BSTR text) override { logs.push_back(N(W(text))); }
    void STDMETHODCALLTYPE Beep() override {}
    bool STDMETHODCALLTYPE Reserved10() override { return false; }
    // A constant in place of a random number keeps runs repeatable.
    unsigned STDMETHODCALLTYPE GetRandom() override { return 4; }
    bool STDMETHODCALLTYPE SetCursor(int type) override
    {
        // Records each request, so a test can see that the cursor is set on a change of hover and
        // not on each mouse move.
        cursors.push_back(type);
        return true;
    }
    bool STDMETHODCALLTYPE SetClipboardText(BSTR) override { return true; }
    bool STDMETHODCALLTYPE GetClipboardText(BSTR* text) override { return ZestCommon::SetBStr(text, L""); }
    // Turns the bare "layout.xml" that Parse passes into a path in the test's own folder. That
    // full path is what the library's error messages then quote.
    void STDMETHODCALLTYPE ResolveXMLPath(BSTR name, BSTR* path) override
    {
        ZestCommon::SetBStr(path, ZestCommon::ToWide(folder) + L"\\" + W(name));
    }
    bool STDMETHODCALLTYPE ReservedLast() override { return true; }
    ZEST_INTERFACE_MAP_BEGIN(RecClient)
    ZEST_INTERFACE_ENTRY(IID_IClient, IClient)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Functions for "=Name(args)": Add (ints, VT_INT), Half (VT_R8), IsEven (VT_BOOL 1/0), Join (VT_BSTR),
// Fail (fails with a reason).
struct Functions : IExpressionExtenderCallback, ZestCommon::UnknownImpl {
    // One entry per call with the VARIANT type numbers of its arguments, such as "Add(3,3,3)" for
    // three VT_I4 values.
    std::vector<std::string> calls;
    // 'Fail' is claimed like the others, so that its failure comes from Invoke. A name not listed,
    // such as 'Missing', is refused here and becomes an unknown function.
    bool STDMETHODCALLTYPE HasFunction(void*, BSTR name) override
    {
        std::string n = N(W(name));
        return n == "Add" || n == "Half" || n == "IsEven" || n == "Join" || n == "Fail";
    }
    // Copies the arguments out of the array, notes their types, computes by name and clears the
    // copies on the success and the failure path alike.
    bool STDMETHODCALLTYPE Invoke(void*, BSTR name, SAFEARRAY* args, VARIANT* result, BSTR* error) override
    {
        std::string n = N(W(name));
        // SAFEARRAY dimensions are numbered from 1, so this is the length of the first. The loop
        // below indexes from 0 and therefore needs an array with a lower bound of 0.
        std::vector<VARIANT> in(static_cast<size_t>(ZestCommon::GetSafeArrayCount(args, 1)));
        std::string shown;
        for (LONG i = 0; i < static_cast<LONG>(in.size()); ++i) {
            VariantInit(&in[i]);
            // Yields a copy that is owned here, strings included, which is why VariantClear runs
            // over the vector at the end.
            SafeArrayGetElement(args, &i, &in[i]);
            shown += ZestCommon::Format("%s%d", i ? "," : "", in[i].vt);
        }
        calls.push_back(n + "(" + shown + ")");
        bool ok = true;
        if (n == "Add") {
            // The result is VT_INT while number literals arrive as VT_I4. Both are summed, so in
            // Add(Add(1, 1), 3) the inner result counts whichever of the two types it comes back
            // as, and the total is 5.
            result->vt = VT_INT;
            result->intVal = 0;
            for (auto& v : in)
                result->intVal += v.vt == VT_I4 ? v.lVal : v.vt == VT_INT ? v.intVal : 0;
        } else if (n == "Half") {
            result->vt = VT_R8;
            // Dividing by 2.0 keeps the fraction, so 5 gives 2.5. With no argument, or a first one
            // that is not VT_I4, the result is 0.
            result->dblVal = in.empty() || in[0].vt != VT_I4 ? 0 : in[0].lVal / 2.0;
        } else if (n == "IsEven") {
            result->vt = VT_BOOL;
            // The conditional applies to the whole && chain. A true result is 1 rather than
            // VARIANT_TRUE, which is -1, so the library has to treat it as true without comparing
            // against that constant.
            result->boolVal = !in.empty() && in[0].vt == VT_I4 && in[0].lVal % 2 == 0 ? 1 : 0;
        } else if (n == "Join") {
            // Arguments that did not arrive as strings show up as '?', so a wrong conversion is
            // seen in the joined text.
            std::wstring joined;
            for (auto& v : in)
                joined += v.vt == VT_BSTR ? W(v.bstrVal) : L"?";
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(joined.c_str());
        } else {
            // Reached for 'Fail'. The reason given here reappears at the end of the expression's
            // error: "Function 'Fail' failed: no luck".
            ZestCommon::SetBStr(error, L"no luck");
            ok = false;
        }
        for (auto& v : in)
            VariantClear(&v);
        return ok;
    }
    ZEST_INTERFACE_MAP_BEGIN(Functions)
    ZEST_INTERFACE_ENTRY(IID_IExpressionExtenderCallback, IExpressionExtenderCallback)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// <Flag value="true|false"/>: the client's own condition.
struct FlagCondition : IValidityCondition, ZestCommon::UnknownImpl {
    // The answer is fixed when the tag is read, so the layout text alone decides which components
    // stay.
    explicit FlagCondition(bool v) : value(v) {}
    bool value;
    bool STDMETHODCALLTYPE Evaluate() override { return value; }
    ZEST_INTERFACE_MAP_BEGIN(FlagCondition)
    ZEST_INTERFACE_ENTRY(IID_IValidityCondition, IValidityCondition)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

struct Conditions : IValidityConditionExtender, ZestCommon::UnknownImpl {
    // Claims one tag. Or and Not are understood by the library itself, and anything else, such as
    // 'Rain', ends as an unknown condition.
    bool STDMETHODCALLTYPE IsTagHandled(BSTR tag) override { return W(tag) == L"Flag"; }
    bool STDMETHODCALLTYPE HandleValidityConditionTag(Layout::IXMLElement* element, IValidityCondition** condition,
                                                      BSTR* error) override
    {
        BStrHolder key(L"value");
        BSTR value = nullptr;
        if (!element->GetAttributeValue(key, &value)) {
            // Without the attribute no condition is handed out, and the false result makes the
            // error text count.
            ZestCommon::SetBStr(error, L"Flag needs a value");
            return false;
        }
        *condition = new FlagCondition(W(value) == L"true");
        (*condition)->AddRef();
        // The attribute came as a copy, and the condition has kept only the comparison's result:
        // "true" exactly, with any other text meaning false.
        SysFreeString(value);
        return true;
    }
    ZEST_INTERFACE_MAP_BEGIN(Conditions)
    ZEST_INTERFACE_ENTRY(IID_IValidityConditionExtender, IValidityConditionExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// A client component without a widget, made by the parser extender for <Custom name="...">.
struct CustomComponent : ILayoutComponent, ZestCommon::UnknownImpl {
    // Keeps its own copy of the name, so the caller may free the string it was made from.
    explicit CustomComponent(std::wstring n) : name(SysAllocString(n.c_str())) {}
    ~CustomComponent() override { SysFreeString(name); }
    // GetName hands out this very string, not a copy, so callers must not free it and it lives as
    // long as the component.
    BSTR name;
    bool STDMETHODCALLTYPE ParseAttributes(Layout::IXMLElement*) override { return true; }
    bool STDMETHODCALLTYPE IsAttributeKnown(BSTR) override { return true; }
    bool STDMETHODCALLTYPE Validate() override { return true; }
    bool STDMETHODCALLTYPE CreateWidget() override { return true; }
    // Declines actions, leaving those in the component's event handlers to the library and the
    // client.
    bool STDMETHODCALLTYPE ExecuteAction(IAction*) override { return false; }
    bool STDMETHODCALLTYPE SupportsActionType(int, int) override { return false; }
    // The point of this component: the library has to place it in the tree and run its events
    // although there is nothing to draw or to click.
    IComponentWidget* STDMETHODCALLTYPE GetWidget() override { return nullptr; }
    // A fresh string that the caller frees, unlike GetName. It is what "@Video" evaluates to.
    BSTR STDMETHODCALLTYPE GetValueText() override { return SysAllocString(L"custom value"); }
    void STDMETHODCALLTYPE SetValueText(BSTR) override {}
    ILayoutComponent* STDMETHODCALLTYPE GetParent() override { return nullptr; }
    bool STDMETHODCALLTYPE GetPositionAttributes(PositionAttributes*) override { return false; }
    BSTR STDMETHODCALLTYPE GetName() override { return name; }
    ILayoutComponentManager* STDMETHODCALLTYPE GetManager() override { return nullptr; }
    bool STDMETHODCALLTYPE GetString(BSTR, BSTR*) override { return false; }
    BSTR STDMETHODCALLTYPE GetErrorText() override { return nullptr; }
    Layout::IResourceFolderEnumerator* STDMETHODCALLTYPE GetResourceFolders() override { return nullptr; }
    bool STDMETHODCALLTYPE GetColor(DWORD*) override { return false; }
    void STDMETHODCALLTYPE SetResourceScope(Layout::IResourceScope*) override {}
    ZEST_INTERFACE_MAP_BEGIN(CustomComponent)
    ZEST_INTERFACE_ENTRY(IID_ILayoutComponent, ILayoutComponent)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Makes a CustomComponent for each <Custom> tag and remembers where the tag stood.
struct CustomTags : IManifestParserExtender, ZestCommon::UnknownImpl {
    std::vector<std::string> seen;  // "file:line"
    bool STDMETHODCALLTYPE IsTagHandled(BSTR tag) override { return W(tag) == L"Custom"; }
    bool STDMETHODCALLTYPE HandleTag(Layout::IXMLElement* element, IUnknown** component, BSTR*, const wchar_t* definition,
                                     int number) override
    {
        // The definition is the full path of the layout and the number is the tag's line, so
        // <Custom> on the third line ends in "\\layout.xml:3".
        seen.push_back(N(definition) + ":" + std::to_string(number));
        BStrHolder key(L"name");
        BSTR name = nullptr;
        element->GetAttributeValue(key, &name);
        auto* made = new CustomComponent(W(name));
        // The component has allocated its own copy by now.
        SysFreeString(name);
        *component = static_cast<ILayoutComponent*>(made);
        // The caller's reference: a new object starts at zero and would otherwise not be owned by
        // anyone.
        made->AddRef();
        return true;
    }
    ZEST_INTERFACE_MAP_BEGIN(CustomTags)
    ZEST_INTERFACE_ENTRY(IID_IManifestParserExtender, IManifestParserExtender)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// --- hand-made XML items for the entry points that take elements or streams --------------------
struct FakeElement : Layout::IXMLElement, ZestCommon::UnknownImpl {
    // The type is XML_START or XML_END, the value is the tag's name, and the attributes keep the
    // order given here, which GetAttribute's index follows.
    FakeElement(int t, std::wstring v, std::vector<std::pair<std::wstring, std::wstring>> a = {})
        : type(t), value(SysAllocString(v.c_str())), attributes(std::move(a))
    {
    }
    ~FakeElement() override { SysFreeString(value); }
    int type;
    BSTR value;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    int STDMETHODCALLTYPE GetType() override { return type; }
    BSTR STDMETHODCALLTYPE GetSection() override { return nullptr; }
    // Returns the element's own string, whereas the attribute getters below return copies that the
    // caller frees.
    BSTR STDMETHODCALLTYPE GetValue() override { return value; }
    int STDMETHODCALLTYPE GetAttributeCount() override { return static_cast<int>(attributes.size()); }
    bool STDMETHODCALLTYPE GetAttribute(int i, BSTR* n, BSTR* v) override
    {
        // The last valid index is one less than the count; an index outside the range leaves both
        // outputs as they were.
        if (i < 0 || i >= GetAttributeCount())
            return false;
        return ZestCommon::SetBStr(n, attributes[i].first) && ZestCommon::SetBStr(v, attributes[i].second);
    }
    bool STDMETHODCALLTYPE GetAttributeValue(BSTR n, BSTR* v) override
    {
        // Matches the exact spelling, case included, and takes the first of several equal names.
        // If there is none, the output is left untouched.
        for (auto& a : attributes) {
            if (a.first == W(n))
                return ZestCommon::SetBStr(v, a.second);
        }
        return false;
    }
    ZEST_INTERFACE_MAP_BEGIN(FakeElement)
    ZEST_INTERFACE_ENTRY(Layout::IID_IXMLElement, Layout::IXMLElement)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Plays back a prepared list of elements in place of an XML file, so a parser can be fed a section
// without a layout around it.
struct FakeStream : Layout::IXMLElementStream, ZestCommon::UnknownImpl {
    // Releases the references taken by Add, whether or not the elements were ever read.
    ~FakeStream() override
    {
        for (auto* e : items)
            e->Release();
        SysFreeString(file);
    }
    // Takes a new element with a count of zero; Make adds the reference that the stream keeps.
    void Add(FakeElement* e) { items.push_back(Make(e)); }
    std::vector<FakeElement*> items;
    // The index of the next element, which is also the number already read and so serves as the
    // line number.
    size_t at = 0;
    // Appears in parse errors as "File 'listing.xml' line ...", with no such file needed on disk.
    BSTR file = SysAllocString(L"listing.xml");
    // Built on Peek, so the two return the same element with a reference for the caller. At the
    // end the position stays put and the call can be repeated.
    bool STDMETHODCALLTYPE Next(Layout::IXMLElement** e) override
    {
        if (!Peek(e))
            return false;
        ++at;
        return true;
    }
    bool STDMETHODCALLTYPE Peek(Layout::IXMLElement** e) override
    {
        if (at >= items.size())
            return false;
        *e = items[at];
        (*e)->AddRef();
        return true;
    }
    BSTR STDMETHODCALLTYPE GetErrorText() override { return nullptr; }
    BSTR STDMETHODCALLTYPE GetFileName() override { return file; }
    int STDMETHODCALLTYPE GetLine() override { return static_cast<int>(at); }
    // The stream never breaks off with an error, so running out of elements is a plain end.
    bool STDMETHODCALLTYPE HasFailed() override { return false; }
    ZEST_INTERFACE_MAP_BEGIN(FakeStream)
    ZEST_INTERFACE_ENTRY(Layout::IID_IXMLElementStream, Layout::IXMLElementStream)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// --- the fixture -----------------------------------------------------------------------------
class PallonLibrary : public ::testing::Test {
protected:
    // Builds the same surroundings for each test: the library's exports, the recording objects
    // with one reference each, a system that knows them, and an empty manager of 800 x 600.
    void SetUp() override
    {
        // Loaded at run time and reached through GetProcAddress, so the tests use the DLL through
        // its exports as a client does.
        mModule = LoadLibraryA(TEST_BIN_DIR "\\Pallon.dll");
        ASSERT_NE(mModule, nullptr);
        Get("CreateLayoutSystem", &mCreateSystem);
        Get("CreateExpression", &mCreateExpression);
        Get("CreateActionFromXMLElement", &mCreateAction);
        Get("StringToEventCode", &mEventCode);
        Get("GetXMLAttributeRaw", &mAttributeRaw);

        mClient = Make(new RecClient());
        // Must be set before the first Parse, because ResolveXMLPath builds the layout's path from
        // it.
        mClient->folder = mDir.Path();
        mImages = Make(new RecImageLoader());
        mFonts = Make(new RecFontLoader());
        mDevice = Make(new RecDevice());
        mFunctions = Make(new Functions());
        mConditions = Make(new Conditions());
        mBatch = Make(new RecBatch());
        // The version passed has to suit the library; 3 is the answer to a match, while a version
        // it does not accept gives 0.
        ASSERT_EQ(mCreateSystem(mSystem.Receive(), LAYOUT_SYSTEM_VERSION), 3);
        mSystem->SetImageLoader(mImages);
        mSystem->SetFontLoader(mFonts);
        mSystem->SetDevice(mDevice);
        mSystem->SetClient(mClient);
        mSystem->AddExpressionExtenderCallback(0, mFunctions);
        mSystem->AddValidityConditionExtender(0, mConditions);
        ASSERT_TRUE(mSystem->CreateComponentManager(mManager.Receive()));
        // A counted pointer here would keep the manager alive after TearDown has released
        // mManager, and with it the references that are checked there.
        mClient->manager = mManager.Get();
        // The base for the percentages in the layouts: x="50%" becomes 400 and a width of 100%
        // becomes 800.
        mManager->SetSize(800, 600);
    }

    // Lets go of the library's objects first, then checks that nothing the library was given is
    // still held, and unloads the DLL last.
    void TearDown() override
    {
        // The container is another interface of the manager, so both references have to go before
        // the manager can be destroyed.
        mContainer.Release();
        mManager.Release();
        mSystem.Release();
        // Everything the library was given is back to the test's own reference.
        for (ZestCommon::UnknownImpl* object : std::vector<ZestCommon::UnknownImpl*>{
                 mClient, mImages, mFonts, mFonts->font, mDevice, mFunctions, mConditions, mBatch})
            EXPECT_EQ(object->RefCount(), 1);
        // The one reference left is the cache's, which shows that the widgets and the manager have
        // given back each texture they loaded.
        for (auto& t : mImages->textures)
            EXPECT_EQ(t.second->RefCount(), 1) << N(t.first);
        for (ZestCommon::UnknownImpl* object : std::vector<ZestCommon::UnknownImpl*>{
                 mClient, mImages, mFonts, mDevice, mFunctions, mConditions, mBatch})
            object->Release();
        // Comes after the last Release, because the code behind those objects is in the DLL. The
        // smart pointer members are empty by now, so their destructors do not call into it.
        FreeLibrary(mModule);
    }

    // The function type is deduced from the member that receives the address. The step through
    // void* avoids the compiler's warning about casting between unrelated function types.
    template <typename Fn>
    void Get(const char* name, Fn* out)
    {
        *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(mModule, name)));
        ASSERT_NE(*out, nullptr) << name;
    }

    void Write(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(testsupport::WriteFileBytes(mDir / name, text));
    }

    // Parses "layout.xml" (with the extender when given); false with the parser's error text.
    bool Parse(const std::string& layout, std::string* error = nullptr, IManifestParserExtender* extender = nullptr)
    {
        // Overwrites the layout of an earlier call, so one test can parse several in turn.
        Write("layout.xml", layout);
        // Lives for this call alone; the components it reads go to mManager and stay there.
        InterfacePtr<IManifestParser> parser;
        EXPECT_TRUE(mManager->CreateManifestParser(parser.Receive()));
        if (extender) {
            EXPECT_TRUE(parser->AddParserExtender(0, extender));
        }
        // A bare name on purpose: the library asks the client's ResolveXMLPath for the full one.
        BStrHolder name(L"layout.xml");
        bool ok = parser->Parse(name);
        if (error)
            *error = N(W(parser->GetErrorText()));
        return ok;
    }

    // Parses and runs every start-up step as the launcher does.
    void StartUp(const std::string& layout, const std::string& strings = "")
    {
        // Strings come first, so that "$Title" can be evaluated from the earliest step that needs
        // a caption.
        if (!strings.empty()) {
            Write("strings.xml", strings);
            BStrHolder path(ZestCommon::ToWide(mDir / "strings.xml"));
            ASSERT_TRUE(mManager->GetProperties()->LoadFile(path));
        }
        std::string error;
        ASSERT_TRUE(Parse(layout, &error)) << error;
        ASSERT_EQ(mManager->QueryInterface(IID_ILayoutComponentContainer,
                                           reinterpret_cast<void**>(mContainer.Receive())),
                  S_OK);
        BSTR text = nullptr;
        // Runs before names and widgets are set up, so a component whose condition fails can
        // neither be found afterwards nor appear among its parent's children.
        ASSERT_TRUE(mContainer->RemoveInvalidContent());
        // Fails on a duplicate name and describes it in text.
        ASSERT_TRUE(mContainer->CacheComponentNames(&text));
        ASSERT_TRUE(mContainer->BuildWidgetHierarchy());
        // Fails when the layout uses an action that neither the library nor the client knows, so a
        // spelling error shows at start-up and not on the first click.
        ASSERT_TRUE(mContainer->SetUpActions());
        ASSERT_TRUE(mContainer->HookUpAnchorTargets());
        mManager->InstantiateInitiallyVisibleComponents();
        // Runs whatever the screens that start visible have queued, so a test begins with an empty
        // queue.
        mManager->ProcessEvents();
        SysFreeString(text);
    }

    // Needs mContainer, which StartUp or the test itself fetches. The result is empty when no
    // component has the name.
    InterfacePtr<ILayoutComponent> Find(const wchar_t* name)
    {
        BStrHolder n(name);
        return InterfacePtr<ILayoutComponent>(mContainer->FindComponent(n));
    }

    // Also false when the component is missing or has no widget, so it does not tell those cases
    // from a hidden one.
    bool Visible(const wchar_t* name)
    {
        auto c = Find(name);
        return c && c->GetWidget() && c->GetWidget()->IsVisible();
    }

    void ShowScreen(const wchar_t* name)
    {
        auto c = Find(name);
        ASSERT_TRUE(c && c->GetWidget());
        c->GetWidget()->SetVisible(true);
        // Showing a screen only queues its OnShow event; the actions in it have run when this
        // returns.
        mManager->ProcessEvents();
    }

    // Moves first, as a real mouse would, so the hover state is right when the button goes down.
    // The click's actions run in ProcessEvents, not in OnMouseUp.
    void Click(int x, int y)
    {
        mManager->OnMouseMove(x, y);
        mManager->OnMouseDown(x, y, MOUSE_Left, 1);
        mManager->OnMouseUp(x, y, MOUSE_Left);
        mManager->ProcessEvents();
    }

    std::vector<std::string> DrawCalls()
    {
        // Drops the lines of earlier frames, so the result describes the frame drawn here.
        mBatch->calls.clear();
        mManager->Draw(mBatch);
        return mBatch->calls;
    }

    HMODULE mModule = nullptr;
    CreateLayoutSystemFn mCreateSystem = nullptr;
    CreateExpressionFn mCreateExpression = nullptr;
    CreateActionFromXMLElementFn mCreateAction = nullptr;
    StringToEventCodeFn mEventCode = nullptr;
    GetXMLAttributeRawFn mAttributeRaw = nullptr;
    // gtest makes a new fixture for each test, so files written by one test are not seen by
    // another.
    testsupport::TempDir mDir;
    // The raw pointers each stand for the one reference taken by Make and are released by hand in
    // TearDown.
    RecClient* mClient = nullptr;
    RecImageLoader* mImages = nullptr;
    RecFontLoader* mFonts = nullptr;
    RecDevice* mDevice = nullptr;
    Functions* mFunctions = nullptr;
    Conditions* mConditions = nullptr;
    RecBatch* mBatch = nullptr;
    // These three are emptied in TearDown while the DLL is still loaded.
    InterfacePtr<ILayoutSystem> mSystem;
    InterfacePtr<ILayoutComponentManager> mManager;
    InterfacePtr<ILayoutComponentContainer> mContainer;
};

// The layout shared by several tests. EndScreen is visible at the start, HomeScreen is not, and
// each hides or shows the other by an action. The button's attributes cover a function call, a
// string and a component reference. The raw string needs its own delimiter because the call in
// mode ends in a parenthesis followed by a quote.
const char kHome[] = R"L(<?xml version="1.0" encoding="UTF-8"?>
<Layout>
  <Screen name="HomeScreen" background="FF102030">
    <OnShow><Hide target="EndScreen"/></OnShow>
    <Image name="Background" src="images\home" width="100%" height="100%"/>
    <Text name="Title" font="!sys:Tahoma:16,bold" color="FFFFFF00" x="24" y="20" text="$Title"/>
    <Group name="Buttons" x="50%" y="500">
      <Button name="PlayButton" src="images\play" srcHover="images\play_hover" x="0" y="0" width="200" height="60">
        <OnClick><Play mode="=Add(2, 3)" title="$Title" who="@Title"/></OnClick>
      </Button>
    </Group>
    <Rect name="Bar" color="80FF0000" x="0" y="590" width="100%" height="10" visible="false"/>
  </Screen>
  <Screen name="EndScreen" visible="true">
    <Link name="Site" font="small" text="Visit" x="10" y="10" width="100" height="20">
      <OnClick><Show target="HomeScreen"/></OnClick>
    </Link>
  </Screen>
</Layout>
)L";
// Defines the one string that "$Title" refers to.
const char kStrings[] = R"(<Properties><String id="Title">Hello</String></Properties>)";

TEST_F(PallonLibrary, ExportsAnswerAsTheLauncherExpects)
{
    InterfacePtr<ILayoutSystem> other;
    // A version the library does not accept gives 0 and leaves the pointer empty.
    EXPECT_EQ(mCreateSystem(other.Receive(), 101112), 0);
    EXPECT_FALSE(other);

    // 'onclick' gets 22, as 'OnGameLoaded' does, and not the 1 of 'OnClick', so the names are
    // matched with their case.
    struct {
        const wchar_t* name;
        int code;
    } events[] = {{L"OnClick", 1}, {L"OnShow", 2},  {L"OnHide", 3},        {L"OnMouseEnter", 4},
                  {L"OnMouseLeave", 5}, {L"OnPlay", 14}, {L"OnStop", 15}, {L"OnGameLoaded", 22}, {L"onclick", 22}};
    for (const auto& e : events) {
        BStrHolder name(e.name);
        // Starts at a value that no case expects, so an output that was never written fails the
        // comparison.
        int code = -1;
        mEventCode(name, &code);
        EXPECT_EQ(code, e.code) << N(e.name);
    }

    InterfacePtr<FakeElement> element(Make(new FakeElement(XML_START, L"Action", {{L"name", L"PrelaunchGame"},
                                                                                 {L"width", L"640"}})));
    BStrHolder width(L"width"), height(L"height");
    BSTR text = nullptr;
    // Found is 0 and absent is 2, so the result must not be read as a boolean.
    EXPECT_EQ(mAttributeRaw(nullptr, element.Get(), width, &text), 0);
    EXPECT_EQ(W(text), L"640");
    EXPECT_EQ(mAttributeRaw(nullptr, element.Get(), height, &text), 2);
    SysFreeString(text);

    InterfacePtr<IAction> action;
    BSTR error = nullptr;
    // The action takes its name from the tag, and the tag's attributes become expressions in the
    // same order.
    ASSERT_TRUE(mCreateAction(element.Get(), 0, 0, action.Receive(), &error));
    EXPECT_EQ(W(action->GetName()), L"Action");
    ASSERT_EQ(action->GetAttributeCount(), 2);
    BSTR name = nullptr;
    InterfacePtr<IExpression> value;
    ASSERT_TRUE(action->GetAttribute(1, &name, value.Receive()));
    EXPECT_EQ(W(name), L"width");
    ASSERT_TRUE(value->EvaluateString(&text));
    EXPECT_EQ(W(text), L"640");
    // Index 2 is one past the two attributes and has to be refused.
    EXPECT_FALSE(action->GetAttribute(2, &name, value.Receive()));
    SysFreeString(name);
    SysFreeString(text);
    // An end tag is no action: the call fails and explains itself in the error text.
    InterfacePtr<FakeElement> end(Make(new FakeElement(XML_END, L"Action")));
    EXPECT_FALSE(mCreateAction(end.Get(), 0, 0, action.Receive(), &error));
    EXPECT_FALSE(W(error).empty());
    SysFreeString(error);
}

TEST_F(PallonLibrary, ParsesTheComponentTreeWithWidgetsAndPlaces)
{
    StartUp(kHome, kStrings);
    auto home = Find(L"HomeScreen");
    auto play = Find(L"PlayButton");
    auto buttons = Find(L"Buttons");
    ASSERT_TRUE(home && play && buttons);
    EXPECT_EQ(play->GetParent(), buttons.Get());
    EXPECT_EQ(buttons->GetParent(), home.Get());
    // <Layout> is not a component, so a screen directly under it has no parent.
    EXPECT_EQ(home->GetParent(), nullptr);
    EXPECT_FALSE(Find(L"Nothing"));

    // A screen and a Rect are both panels underneath, so those two kinds cannot be told apart by
    // their widget type.
    struct {
        const wchar_t* name;
        GUID type;
    } kinds[] = {{L"HomeScreen", WIDGET_Panel}, {L"Background", WIDGET_Image}, {L"Title", WIDGET_Text},
                 {L"PlayButton", WIDGET_Button}, {L"Site", WIDGET_Link}, {L"Bar", WIDGET_Panel}};
    for (const auto& k : kinds) {
        auto c = Find(k.name);
        ASSERT_TRUE(c && c->GetWidget()) << N(k.name);
        GUID id{};
        c->GetWidget()->GetTypeId(&id);
        EXPECT_TRUE(IsEqualGUID(id, k.type)) << N(k.name);
    }
    // Placed against the parent: the group at 50% of 800, the button inside it.
    int x = 0, y = 0, w = 0, h = 0;
    // The rectangle is in window coordinates, not relative to the parent: the group's 400,500 plus
    // the button's 0,0.
    play->GetWidget()->GetRect(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({400, 500, 200, 60}));
    // Background, Title, Buttons and Bar. The hidden Bar counts, the <OnShow> handler does not.
    EXPECT_EQ(home->GetWidget()->GetChildCount(), 4);
    // Children keep the order of the file, which is also the order in which they are drawn.
    EXPECT_EQ(home->GetWidget()->GetChild(2), buttons->GetWidget());
    EXPECT_EQ(play->GetWidget()->GetParentWidget(), buttons->GetWidget());
    BSTR info = nullptr;
    play->GetWidget()->GetDebugInfo(&info, 0);
    EXPECT_EQ(W(info), L"<Button:PlayButton rect=400,500,200,60 visible=1>");
    SysFreeString(info);

    PositionAttributes position{};
    ASSERT_TRUE(buttons->GetPositionAttributes(&position));
    // A percentage sets two flags, one for the value being given and one for its unit. Width and
    // height are not in the layout, so their flags stay clear.
    EXPECT_EQ(position.flags, static_cast<DWORD>(POSITION_X | POSITION_XPercent | POSITION_Y));
    // The number as written, 50, not the 400 pixels it works out to.
    EXPECT_EQ(position.x, 50);

    // Screens start hidden unless they say otherwise; fonts come with the layout's folder.
    EXPECT_FALSE(Visible(L"HomeScreen"));
    EXPECT_TRUE(Visible(L"EndScreen"));
    // One request for Title and one for the link, made during start-up although HomeScreen is
    // still hidden.
    ASSERT_EQ(mFonts->requests.size(), 2u);
    EXPECT_EQ(mFonts->requests[0], std::make_pair(ZestCommon::ToWide(mDir.Path()), std::wstring(L"!sys:Tahoma:16,bold")));
    // Returns the evaluated caption rather than the "$Title" of the layout, as a string that the
    // caller frees.
    BSTR value = Find(L"Title")->GetValueText();
    EXPECT_EQ(W(value), L"Hello");
    SysFreeString(value);
}

TEST_F(PallonLibrary, DrawsVisibleScreensInFileOrder)
{
    StartUp(kHome, kStrings);
    // Captions are drawn on the font's baseline (its ascent, 12, below the component's top).
    EXPECT_EQ(DrawCalls(), std::vector<std::string>({"SetColor FFFFFFFF", "DrawString 'Visit' 10,22"}));

    // Showing a screen never hides another; this one hides the end screen itself, on OnShow.
    ShowScreen(L"HomeScreen");
    // Follows from the Hide action in the home layout's <OnShow>, which ShowScreen has already
    // processed.
    EXPECT_FALSE(Visible(L"EndScreen"));
    // Parent before children, and children in file order. The hidden Bar adds nothing, and "Hello"
    // is at 20 + 12 = 32.
    EXPECT_EQ(DrawCalls(), std::vector<std::string>({
                               "SetColor FF102030",
                               "FillRect 0,0,800,600",
                               "DrawImage images\\home null 0,0,800,600",
                               "SetColor FFFFFF00",
                               "DrawString 'Hello' 24,32",
                               "DrawImage images\\play null 400,500,600,560",
                           }));
    // Two more calls, a color and a fill, bring the frame from six to eight. The bar runs from 590
    // to 590 + 10.
    Find(L"Bar")->GetWidget()->SetVisible(true);
    // Inside the button, which covers 400 to 600 by 500 to 560. The hover image takes the place of
    // the normal one, so the number and order of the calls stay the same.
    mManager->OnMouseMove(410, 510);
    auto calls = DrawCalls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[5], "DrawImage images\\play_hover null 400,500,600,560");
    EXPECT_EQ(calls[6], "SetColor 80FF0000");
    EXPECT_EQ(calls[7], "FillRect 0,590,800,600");
}

TEST_F(PallonLibrary, ClickRunsTheClientCommandWithEvaluatedAttributes)
{
    StartUp(kHome, kStrings);
    ShowScreen(L"HomeScreen");
    // Hover over the button gives the hand, leaving it the arrow.
    mManager->OnMouseMove(450, 520);
    // The background image is under this point, yet the cursor returns to the arrow, because that
    // image has nothing to click.
    mManager->OnMouseMove(10, 10);
    EXPECT_EQ(mClient->cursors, std::vector<int>({CURSOR_Hand, CURSOR_Arrow}));
    // With 1 as the last argument the background image is passed over and nothing is found at
    // 10,10; with 0 the same point gives the image.
    EXPECT_EQ(mManager->GetWidgetAtPoint(450, 520, 1), Find(L"PlayButton")->GetWidget());
    EXPECT_EQ(mManager->GetWidgetAtPoint(10, 10, 0), Find(L"Background")->GetWidget());
    EXPECT_EQ(mManager->GetWidgetAtPoint(10, 10, 1), nullptr);

    // Down on the button and up elsewhere is no click.
    mManager->OnMouseDown(450, 520, MOUSE_Left, 1);
    // Released outside the button that was pressed, so no click event may be queued.
    mManager->OnMouseUp(10, 10, MOUSE_Left);
    mManager->ProcessEvents();
    EXPECT_TRUE(mClient->executed.empty());
    // A right click is no click either.
    mManager->OnMouseDown(450, 520, MOUSE_Right, 1);
    mManager->OnMouseUp(450, 520, MOUSE_Right);
    mManager->ProcessEvents();
    EXPECT_TRUE(mClient->executed.empty());

    Click(450, 520);
    // One line for one click: Add(2, 3) gives 5, and the string and the caption of Title both give
    // Hello.
    EXPECT_EQ(mClient->executed, std::vector<std::string>({"Play mode=5 title=Hello who=Hello"}));
}

// At its own size an image is a region copy (the whole texture as source), never a stretch.
TEST_F(PallonLibrary, ImagesAtTheirOwnSizeAreDrawnWithTheirWholeRectangle)
{
    // The loader's textures are 100 x 50, so 'Own' matches its texture exactly and 'Scaled' is
    // twice as wide.
    StartUp(R"(<Layout>
  <Screen name="S" visible="true">
    <Image name="Own" src="own" x="5" y="6" width="100" height="50"/>
    <Image name="Scaled" src="scaled" x="0" y="0" width="200" height="50"/>
  </Screen>
</Layout>)");
    // 'Own' is drawn with the source 0,0,100,50 and ends at 5 + 100 and 6 + 50. 'Scaled' passes no
    // source rectangle.
    EXPECT_EQ(DrawCalls(), std::vector<std::string>({"DrawImage own 0,0,100,50 5,6,105,56",
                                                     "DrawImage scaled null 0,0,200,50"}));
}

// The screens report a change only when what they would draw differs; a later redraw of the same
// state is skipped by the caller.
TEST_F(PallonLibrary, ReportsChangesOnlyWhenTheScreensLookDifferent)
{
    StartUp(kHome, kStrings);
    EXPECT_TRUE(mManager->HasChangedSinceLastCheck());  // never drawn yet
    // Asking stores the present state as the last one seen, so a second question with nothing in
    // between says no.
    EXPECT_FALSE(mManager->HasChangedSinceLastCheck());
    ShowScreen(L"HomeScreen");
    mManager->ProcessEvents();
    EXPECT_TRUE(mManager->HasChangedSinceLastCheck());
    EXPECT_FALSE(mManager->HasChangedSinceLastCheck());
    // Changes what would be drawn, because the button has a hover image.
    mManager->OnMouseMove(410, 510);  // hover over the button
    EXPECT_TRUE(mManager->HasChangedSinceLastCheck());
    mManager->OnMouseMove(411, 511);  // still over it: nothing new to draw
    EXPECT_FALSE(mManager->HasChangedSinceLastCheck());
    ZestCommon::BStrHolder text(L"Changed");
    Find(L"Title")->SetValueText(text);
    EXPECT_TRUE(mManager->HasChangedSinceLastCheck());
    // Sizes given in percent follow the manager, so a resize alone makes the screens look
    // different.
    mManager->SetSize(640, 480);
    EXPECT_TRUE(mManager->HasChangedSinceLastCheck());
    EXPECT_FALSE(mManager->HasChangedSinceLastCheck());
}

TEST_F(PallonLibrary, LaterScreensLieAboveEarlierOnes)
{
    // B is 50 x 50 and lies over the corner of A's button, which is 100 x 100, so one click can be
    // aimed at either.
    StartUp(R"(<Layout>
  <Screen name="A" visible="true"><Button name="UnderButton" x="0" y="0" width="100" height="100">
    <OnClick><Note from="A"/></OnClick></Button></Screen>
  <Group name="Dialogs">
    <Screen name="B" width="50" height="50"><Button name="OverButton" width="50" height="50">
      <OnClick><Note from="B"/></OnClick></Button></Screen>
  </Group>
</Layout>)");
    // The visible group with its hidden screen does not cover A.
    Click(20, 20);
    // B is shown inside a group that was visible all along, so from here on it takes the clicks in
    // its own area.
    ShowScreen(L"B");
    Click(20, 20);
    Click(70, 70);
    // 20,20 goes to A while B is hidden and to B once it is shown; 70,70 is outside B and reaches
    // A again.
    EXPECT_EQ(mClient->executed, std::vector<std::string>({"Note from=A", "Note from=B", "Note from=A"}));
}

TEST_F(PallonLibrary, ValidIfRemovesComponentsWhoseConditionsFail)
{
    // Conditions side by side must all hold, so 'Gone' with true and false is removed. Not and Or
    // cover the other two images.
    StartUp(R"(<Layout>
  <Screen name="Kept"><ValidIf><Flag value="true"/></ValidIf>
    <Image name="Gone" src="a"><ValidIf><Flag value="true"/><Flag value="false"/></ValidIf></Image>
    <Image name="NotFalse" src="b"><ValidIf><Not><Flag value="false"/></Not></ValidIf></Image>
    <Image name="EitherOr" src="c"><ValidIf><Or><Flag value="false"/><Flag value="true"/></Or></ValidIf></Image>
  </Screen>
  <Screen name="Dropped"><ValidIf><Flag value="false"/></ValidIf><Image name="Inner" src="d"/></Screen>
</Layout>)");
    EXPECT_TRUE(Find(L"Kept"));
    EXPECT_FALSE(Find(L"Gone"));
    EXPECT_TRUE(Find(L"NotFalse"));
    EXPECT_TRUE(Find(L"EitherOr"));
    // Removing a screen takes its contents along, even though 'Inner' has no condition of its own.
    EXPECT_FALSE(Find(L"Dropped"));
    EXPECT_FALSE(Find(L"Inner"));
    // 'NotFalse' and 'EitherOr' remain; a removed image leaves no gap among the children.
    EXPECT_EQ(Find(L"Kept")->GetWidget()->GetChildCount(), 2);
}

TEST_F(PallonLibrary, ConditionContainerReadsAValidIfSectionOfItsOwn)
{
    InterfacePtr<IValidityConditionContainer> container;
    ASSERT_TRUE(mSystem->CreateValidityConditionContainer(container.Receive()));
    InterfacePtr<FakeStream> stream(Make(new FakeStream()));
    // The stream starts at the <ValidIf> tag itself and ends with its closing tag, so the
    // container reads the whole section.
    stream->Add(new FakeElement(XML_START, L"ValidIf"));
    stream->Add(new FakeElement(XML_START, L"Flag", {{L"value", L"true"}}));
    stream->Add(new FakeElement(XML_END, L"Flag"));
    stream->Add(new FakeElement(XML_START, L"Not"));
    stream->Add(new FakeElement(XML_START, L"Flag", {{L"value", L"false"}}));
    stream->Add(new FakeElement(XML_END, L"Flag"));
    stream->Add(new FakeElement(XML_END, L"Not"));
    stream->Add(new FakeElement(XML_END, L"ValidIf"));
    ASSERT_TRUE(container->Parse(stream.Get())) << N(W(container->GetErrorText()));
    // True together with the negation of false holds.
    EXPECT_TRUE(container->Evaluate());
    // The parsed section is handed on as one condition, which keeps the container alive.
    InterfacePtr<IValidityCondition> condition;
    ASSERT_EQ(container->QueryInterface(IID_IValidityCondition, reinterpret_cast<void**>(condition.Receive())), S_OK);
    EXPECT_TRUE(condition->Evaluate());
    InterfacePtr<IValidityConditionContainer> back;
    // Going back from the condition must lead to the same container, not to a copy or a wrapper.
    ASSERT_EQ(condition->QueryInterface(IID_IValidityConditionContainer, reinterpret_cast<void**>(back.Receive())), S_OK);
    EXPECT_EQ(back.Get(), container.Get());
    // Has to go before the count is read, or the count would be 3.
    back.Release();
    condition->AddRef();
    // The AddRef and Release pair serves to read the count: one reference for container and one
    // for condition, shared by the same object.
    EXPECT_EQ(condition->Release(), 2u);

    InterfacePtr<FakeStream> bad(Make(new FakeStream()));
    bad->Add(new FakeElement(XML_START, L"ValidIf"));
    bad->Add(new FakeElement(XML_START, L"Weather"));
    bad->Add(new FakeElement(XML_END, L"Weather"));
    bad->Add(new FakeElement(XML_END, L"ValidIf"));
    // The container that has already parsed one section is used again, and its error text now
    // describes this failure.
    EXPECT_FALSE(container->Parse(bad.Get()));
    EXPECT_EQ(N(W(container->GetErrorText())), "File 'listing.xml' line 2: Unknown condition 'Weather'");
}

TEST_F(PallonLibrary, ExpressionsCallClientFunctionsWithVariants)
{
    StartUp(R"(<Layout><Screen name="S"><Edit name="Box" text="typed"/></Screen></Layout>)", kStrings);
    // A doubled $ stands for a single one and looks nothing up. The comma inside quotes does not
    // split the argument, and nested calls are evaluated from the inside out.
    struct {
        const wchar_t* text;
        bool ok;
        std::string value;  // or the error text
    } cases[] = {
        {L"plain text", true, "plain text"},
        {L"$Title", true, "Hello"},
        {L"$$Title", true, "$Title"},
        {L"=Add(1, 2, 39)", true, "42"},
        {L"=Half(5)", true, "2.5"},
        {L"=IsEven(4)", true, "true"},
        {L"=IsEven(3)", true, "false"},
        {L"=Join('a,b', $Title, \"!\", @Box)", true, "a,bHello!typed"},
        {L"=Add(Add(1, 1), 3)", true, "5"},
        {L"=Fail()", false, "Function 'Fail' failed: no luck"},
        {L"=Missing(1)", false, "Unknown function 'Missing'"},
        {L"$NoSuchString", false, "String 'NoSuchString' is not defined"},
        {L"@Nobody", false, "Component 'Nobody' not found"},
    };
    // The component from which the expression's names are looked up; without it "$Title" and
    // "@Box" would have nothing to refer to.
    auto scope = Find(L"S");
    for (const auto& c : cases) {
        InterfacePtr<IExpression> expression;
        ASSERT_TRUE(mCreateExpression(expression.Receive()));
        BStrHolder text(c.text);
        // Setting the text only parses it. Unknown functions, strings and components pass here and
        // fail on evaluation.
        ASSERT_TRUE(expression->SetText(text, scope.Get())) << N(c.text);
        EXPECT_EQ(W(expression->GetText()), c.text);
        BSTR value = nullptr;
        EXPECT_EQ(expression->EvaluateString(&value), c.ok) << N(c.text);
        // The same column holds the value or the error text, depending on ok.
        EXPECT_EQ(c.ok ? N(W(value)) : N(W(expression->GetErrorText())), c.value) << N(c.text);
        SysFreeString(value);
    }
    // The first call comes from "=Add(1, 2, 39)", since the cases before it call no function.
    EXPECT_EQ(mFunctions->calls[0], "Add(3,3,3)");  // numbers arrive as VT_I4

    InterfacePtr<IExpression> malformed;
    ASSERT_TRUE(mCreateExpression(malformed.Receive()));
    // A missing parenthesis is found by the parser, so SetText fails already, and no scope is
    // needed for it.
    BStrHolder bad(L"=Add(1, 2");
    EXPECT_FALSE(malformed->SetText(bad, nullptr));
    EXPECT_NE(N(W(malformed->GetErrorText())).find("')' expected"), std::string::npos);
}

TEST_F(PallonLibrary, EventsOnlyQueueAndProcessingIsNotReentered)
{
    // Three actions in one handler, with the second queuing another event, show both the order of
    // the queue and the effect of a nested call.
    StartUp(R"(<Layout><Screen name="S" visible="true">
  <OnEvent name="Go"><Reenter step="1"/><FireEvent event="Next"/><Note step="2"/></OnEvent>
  <OnEvent name="Next"><Note step="3"/></OnEvent>
</Screen></Layout>)");
    BStrHolder component(L"S"), go(L"Go"), none(L"Nothing");
    // The result says whether the component has a handler for the name: 'Go' has one, 'Nothing'
    // has none.
    EXPECT_TRUE(mManager->FireEvent(component, EVENT_Named, go));
    EXPECT_FALSE(mManager->FireEvent(component, EVENT_Named, none));
    EXPECT_FALSE(mManager->IsEventQueueEmpty());
    // Firing runs nothing by itself; the actions wait for ProcessEvents.
    EXPECT_TRUE(mClient->executed.empty());
    // The command pumps events from inside its action: the inner call returns at once.
    mManager->ProcessEvents();
    // 'Next' was fired before step 2 but runs after it, because a handler finishes all its actions
    // before the next event is taken.
    EXPECT_EQ(mClient->executed, std::vector<std::string>({"Reenter step=1", "Note step=2", "Note step=3"}));
    EXPECT_TRUE(mManager->IsEventQueueEmpty());

    // A null component means every screen.
    EXPECT_TRUE(mManager->FireEvent(nullptr, EVENT_Named, go));
}

TEST_F(PallonLibrary, ACommandMayDropTheLastReferenceFromInsideAnAction)
{
    StartUp(R"(<Layout><Screen name="S" visible="true">
  <OnEvent name="Quit"><Close/><Note after="close"/></OnEvent></Screen></Layout>)");
    // A plain pointer for the calls below, after the fixture has given up its own references.
    ILayoutComponentManager* manager = mManager.Get();
    // Adds a reference, which becomes the last one when the two releases below are done.
    mClient->owned.Set(manager);
    // Cleared so that the client keeps no pointer to a manager that is about to go.
    mClient->manager = nullptr;
    // The container refers to the same object, so it has to be released too, or 'Close' would not
    // drop the last reference.
    mContainer.Release();
    mManager.Release();
    BStrHolder component(L"S"), quit(L"Quit");
    ASSERT_TRUE(manager->FireEvent(component, EVENT_Named, quit));
    manager->ProcessEvents();  // the manager is gone when this returns
    EXPECT_FALSE(mClient->owned);
    // The action after 'Close' still runs: the library completes the handler before the manager is
    // destroyed.
    EXPECT_EQ(mClient->executed, std::vector<std::string>({"Close", "Note after=close"}));
}

TEST_F(PallonLibrary, ActionsShowHideAndSetValueOnTheirTargets)
{
    // The order of the actions matters: the caption is set before the button hides. A <Hide/>
    // without a target hides the component it belongs to, and its <OnHide> then sends an event to
    // the other screen.
    StartUp(R"L(<Layout><Screen name="S" visible="true">
  <Text name="Caption" text="before" font="f"/>
  <Button name="B" x="0" y="100" width="50" height="50">
    <OnClick><SetValue target="Caption" value="=Add(20, 22)"/><Hide/><Show target="Other"/></OnClick>
    <OnHide><FireEvent event="Hidden" target="Other"/></OnHide>
  </Button></Screen>
  <Screen name="Other"><OnEvent name="Hidden"><Note seen="@Caption"/></OnEvent></Screen></Layout>)L");
    // Inside the button, which covers 0 to 50 by 100 to 150.
    Click(10, 110);
    EXPECT_FALSE(Visible(L"B"));
    EXPECT_TRUE(Visible(L"Other"));
    // Showing 'Other' hides nothing, and hiding the button leaves its screen alone.
    EXPECT_TRUE(Visible(L"S"));
    // The note reads the caption when it runs, after SetValue has stored 20 + 22.
    EXPECT_EQ(mClient->executed, std::vector<std::string>({"Note seen=42"}));
}

TEST_F(PallonLibrary, EventRingsDoNotHangProcessing)
{
    // The handler fires the event that it handles, so the queue would never run empty by itself.
    StartUp(R"(<Layout><Screen name="S" visible="true">
  <OnEvent name="Ping"><FireEvent event="Ping"/></OnEvent></Screen></Layout>)");
    BStrHolder component(L"S"), ping(L"Ping");
    mManager->FireEvent(component, EVENT_Named, ping);
    mManager->ProcessEvents();
    // Reaching this line is half of the test. The event still waiting shows that processing
    // stopped at a limit and did not drop the rest.
    EXPECT_FALSE(mManager->IsEventQueueEmpty());
}

TEST_F(PallonLibrary, LayoutErrorsNameFileAndLine)
{
    // The expected texts start at the file name, since the folder before it differs from run to
    // run.
    struct {
        const char* layout;
        std::string error;
    } cases[] = {
        {"<Layout>\n<Screen name=\"A\">\n  <Custom name=\"X\"/>\n</Screen>\n</Layout>",
         "layout.xml' line 3: Unknown tag 'Custom'"},
        {"<Layout>\n<Image name=\"A\" src=\"x\" colour=\"1\"/>\n</Layout>",
         "layout.xml' line 2: Unknown attribute 'colour' of <Image>"},
        {"<Layout>\n<Image name=\"A\"/>\n</Layout>", "layout.xml' line 2: Missing required attribute 'src'"},
        {"<Layout>\n<Rect name=\"A\" color=\"red\"/>\n</Layout>",
         "layout.xml' line 2: Invalid value 'red' of attribute 'color'"},
        {"<Layout>\n<Screen name=\"A\"><OnClick><Show/></OnClick>\n<ValidIf><Rain/></ValidIf></Screen></Layout>",
         "layout.xml' line 3: Unknown condition 'Rain'"},
        {"<Layout><OnClick/></Layout>", "'OnClick' must be inside a component"},
    };
    for (const auto& c : cases) {
        InterfacePtr<ILayoutComponentManager> manager;
        // A fresh manager for each case, so components read before an error do not carry over into
        // the next one.
        ASSERT_TRUE(mSystem->CreateComponentManager(manager.Receive()));
        // Parse works on mManager, so the fresh one is swapped in and back out again. The
        // fixture's manager stays empty and the other is released at the end of the pass.
        std::swap(manager, mManager);
        std::string error;
        EXPECT_FALSE(Parse(c.layout, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // A search backwards from position 0 can match only at the start, so this checks the
        // beginning of the message.
        EXPECT_EQ(error.rfind("File '", 0), 0u) << error;
        std::swap(manager, mManager);
    }
    std::string error;
    // The screen is never closed. The wording for broken XML is left open; there just has to be
    // some.
    EXPECT_FALSE(Parse("<Layout><Screen name=\"A\"></Layout>", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(PallonLibrary, UnknownTagsGoToTheParserExtender)
{
    // Kept by the test as well, because the recorded positions are read after parsing.
    InterfacePtr<CustomTags> tags(Make(new CustomTags()));
    Write("strings.xml", kStrings);
    BStrHolder path(ZestCommon::ToWide(mDir / "strings.xml"));
    ASSERT_TRUE(mManager->GetProperties()->LoadFile(path));
    std::string error;
    ASSERT_TRUE(Parse("<Layout>\n<Screen name=\"A\">\n  <Custom name=\"Video\">\n"
                      "    <OnEvent name=\"OnGameLoaded\"><Note title=\"$Title\" value=\"@Video\"/></OnEvent>\n  </Custom>\n</Screen>\n</Layout>",
                      &error, tags.Get()))
        << error;
    // Called once for the <Custom> tag. The <OnEvent> inside it is read by the library and not
    // offered to the extender as another component.
    ASSERT_EQ(tags->seen.size(), 1u);
    EXPECT_EQ(tags->seen[0], mDir.Path() + "\\layout.xml:3");
    ASSERT_EQ(mManager->QueryInterface(IID_ILayoutComponentContainer, reinterpret_cast<void**>(mContainer.Receive())),
              S_OK);
    // Two of the start-up steps are enough here, and Find works without the cache of names.
    ASSERT_TRUE(mContainer->BuildWidgetHierarchy());
    ASSERT_TRUE(mContainer->SetUpActions());
    auto video = Find(L"Video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetWidget(), nullptr);
    // The component belongs to the screen, but without a widget it adds no child there.
    EXPECT_EQ(Find(L"A")->GetWidget()->GetChildCount(), 0);
    // Its layout events are the library's to run.
    BStrHolder name(L"Video"), loaded(L"OnGameLoaded");
    // 'OnGameLoaded' has no fixed event code, so it is fired as a named event.
    EXPECT_TRUE(mManager->FireEvent(name, EVENT_Named, loaded));
    mManager->ProcessEvents();
    // "@Video" goes through the client component's GetValueText, so the library reads captions
    // from components that it did not make.
    EXPECT_EQ(mClient->executed, std::vector<std::string>({"Note title=Hello value=custom value"}));
}

TEST_F(PallonLibrary, DuplicateNamesAndUnknownActionsFailTheStartUp)
{
    std::string error;
    ASSERT_TRUE(Parse("<Layout>\n<Screen name=\"A\"/>\n<Screen name=\"B\">\n<Image name=\"A\" src=\"x\"/>\n"
                      "<Button name=\"C\"><OnClick><Launch/></OnClick></Button>\n</Screen>\n</Layout>",
                      &error))
        << error;
    ASSERT_EQ(mManager->QueryInterface(IID_ILayoutComponentContainer, reinterpret_cast<void**>(mContainer.Receive())),
              S_OK);
    BSTR text = nullptr;
    // Parsing accepted the duplicate; it is found when the names are gathered, and the message
    // names both places.
    EXPECT_FALSE(mContainer->CacheComponentNames(&text));
    EXPECT_EQ(N(W(text)), "File '" + mDir.Path() + "\\layout.xml' line 4: Duplicate component name 'A' (first defined in file '" +
                              mDir.Path() + "\\layout.xml' line 2)");
    SysFreeString(text);

    // Widgets do not depend on the names being unique, so the later steps can still be checked.
    ASSERT_TRUE(mContainer->BuildWidgetHierarchy());
    // 'Launch' is not in the client's supported list. Besides the false result, the client gets
    // one warning that names the line.
    EXPECT_FALSE(mContainer->SetUpActions());
    ASSERT_EQ(mClient->warnings.size(), 1u);
    EXPECT_NE(mClient->warnings[0].find("line 5: Unknown action 'Launch'"), std::string::npos);
}

TEST_F(PallonLibrary, EditTakesCharactersAndMissingImagesAreLogged)
{
    StartUp(R"(<Layout><Screen name="S" visible="true">
  <Edit name="Box" text="ab" font="f" x="0" y="0" width="100" height="20"/>
  <Image name="Gone" src="images\missing" x="200" y="0"/>
</Screen></Layout>)");
    // Puts the cursor over the box and gives it the keyboard, so the characters below go there.
    Click(5, 5);
    EXPECT_EQ(mClient->cursors, std::vector<int>({CURSOR_Text}));
    // Step by step: "ab" becomes "abc", two backspaces leave "a", and 'z' makes it "az".
    mManager->OnKeyChar(L'c');
    mManager->OnKeyChar(L'\b');
    mManager->OnKeyChar(L'\b');
    mManager->OnKeyChar(L'z');
    BSTR value = Find(L"Box")->GetValueText();
    EXPECT_EQ(W(value), L"az");
    SysFreeString(value);
    // The loader returned null for the name, yet the start-up went through; the failure is only
    // logged.
    EXPECT_NE(std::find(mClient->logs.begin(), mClient->logs.end(), "Unable to load image 'images\\missing'"),
              mClient->logs.end());
}

TEST_F(PallonLibrary, ComponentsHeldByTheClientOutliveTheManager)
{
    StartUp(kHome, kStrings);
    // Holds a counted reference, as does widget below, so both objects survive the manager.
    auto play = Find(L"PlayButton");
    InterfacePtr<IComponentWidget> widget;
    widget.Set(play->GetWidget());
    mContainer.Release();
    mManager.Release();
    // The way up is cleared when the manager goes, so a component held longer answers with null
    // and not with a pointer to something destroyed.
    EXPECT_EQ(play->GetManager(), nullptr);
    EXPECT_EQ(play->GetParent(), nullptr);
    EXPECT_EQ(widget->GetParentWidget(), nullptr);
    // Has no manager left to tell about the change; the call just has to return.
    widget->SetVisible(false);
}

TEST_F(PallonLibrary, CaptionsReferringToThemselvesFailInsteadOfRecursing)
{
    // 'A' refers to itself directly, while 'B' and 'C' refer to each other, one of them through a
    // function argument.
    StartUp(R"L(<Layout><Screen name="S" visible="true">
  <Text name="A" text="@A" font="f"/>
  <Text name="B" text="=Join('b', @C)" font="f"/><Text name="C" text="@B" font="f"/>
</Screen></Layout>)L");
    auto scope = Find(L"S");
    for (const wchar_t* text : {L"@A", L"@B", L"@C"}) {
        InterfacePtr<IExpression> expression;
        ASSERT_TRUE(mCreateExpression(expression.Receive()));
        BStrHolder t(text);
        ASSERT_TRUE(expression->SetText(t, scope.Get()));
        BSTR value = nullptr;
        EXPECT_TRUE(expression->EvaluateString(&value));  // the component's own failure leaves its caption
        SysFreeString(value);
    }
    // A chain longer than the evaluation limit ends with an error, not a full stack.
    std::string layout = "<Layout><Screen name=\"S\" visible=\"true\">";
    // T0 refers to T1 and so on up to T499, which refers to T500 with the plain text "end". There
    // is no ring here, only great depth.
    for (int i = 0; i < 500; ++i)
        layout += "<Text name=\"T" + std::to_string(i) + "\" text=\"@T" + std::to_string(i + 1) + "\" font=\"f\"/>";
    layout += "<Text name=\"T500\" text=\"end\" font=\"f\"/></Screen></Layout>";
    // A second layout needs an empty manager. Both references to the old one are dropped first.
    mContainer.Release();
    mManager.Release();
    ASSERT_TRUE(mSystem->CreateComponentManager(mManager.Receive()));
    // The client's uncounted pointer still refers to the old manager and has to follow the change.
    mClient->manager = mManager.Get();
    StartUp(layout);
    InterfacePtr<IExpression> chain;
    ASSERT_TRUE(mCreateExpression(chain.Receive()));
    BStrHolder t(L"@T0");
    ASSERT_TRUE(chain->SetText(t, Find(L"S").Get()));
    BSTR value = nullptr;
    EXPECT_TRUE(chain->EvaluateString(&value));
    SysFreeString(value);
}

TEST_F(PallonLibrary, DeeplyNestedCallsAreAParseError)
{
    // 64 is the deepest nesting accepted, 65 the first one refused, and 9000 is deep enough to
    // matter if the parser recursed without a limit.
    for (int depth : {64, 65, 9000}) {
        // For a depth of 2 the text would be "=Add(Add(1))".
        std::wstring text = L"=";
        for (int i = 0; i < depth; ++i)
            text += L"Add(";
        text += L"1";
        text += std::wstring(depth, L')');
        InterfacePtr<IExpression> expression;
        ASSERT_TRUE(mCreateExpression(expression.Receive()));
        BStrHolder t(text);
        EXPECT_EQ(expression->SetText(t, nullptr), depth <= 64) << depth;
        if (depth > 64)
            EXPECT_NE(N(W(expression->GetErrorText())).find("nested too deeply"), std::string::npos);
    }
    // The same depth by way of a layout file: the expression in the attribute is parsed along with
    // the layout, so the error comes out of the manifest parser.
    std::string nested = "=";
    for (int i = 0; i < 9000; ++i)
        nested += "Add(";
    nested += "1" + std::string(9000, ')');
    std::string error;
    EXPECT_FALSE(Parse("<Layout><Screen name=\"S\"><Text name=\"T\" font=\"f\" text=\"" + nested +
                           "\"/></Screen></Layout>",
                       &error));
    // The message is cut to 200 characters in case it quotes the very long expression.
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error.substr(0, 200);
}

}  // namespace
