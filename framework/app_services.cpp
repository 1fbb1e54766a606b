/*
 * Implements the services an application object offers to the rest of the program: shared images,
 * cursors, the clipboard, volume, host settings and dialogs. Images live in a table keyed by
 * upper-cased name and variant, and handles count references to its entries. Dropping the last
 * reference only raises a flag; FlushUnusedSharedImages later deletes what is still unreferenced.
 * Cursor and volume setters store the wanted state first and then apply it, so an override or a
 * mute can hide it and later give it back. Dialogs are held by id and in order of opening, and
 * adding one first removes any other under the same id.
 */
#include "framework/app_services.h"

#include <cstdio>
#include <cstring>

#include "framework/dd_image.h"
#include "framework/image_manager.h"
#include "framework/sound_manager.h"
#include "framework/widget_manager.h"
#include "framework/zest_app.h"

namespace Zest {

// --- shared-image handles ----------------------------------------------------

SharedImageHandle::SharedImageHandle(const SharedImageHandle& other)
    : mEntry(other.mEntry), mUnsharedImage(other.mUnsharedImage), mOwnsUnsharedImage(false)
{
    // The copy counts as one more user of the entry. An unshared image is only borrowed, since the
    // ownership flag starts out false, so it is deleted once, by the handle that owns it.
    if (mEntry != nullptr)
        ++mEntry->mRefCount;
}

SharedImageHandle& SharedImageHandle::operator=(const SharedImageHandle& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

SharedImageHandle::~SharedImageHandle() { Release(); }

// Both pointers and the flag are cleared, so a second call, or the destructor after a call, does
// nothing.
void SharedImageHandle::Release()
{
    if (mOwnsUnsharedImage)
        delete mUnsharedImage;
    mUnsharedImage = nullptr;
    mOwnsUnsharedImage = false;
    if (mEntry != nullptr) {
        // Reaching zero does not free the image; it tells the next flush that a scan is
        // worthwhile. The null check covers handles that are destroyed when there is no
        // application object.
        if (--mEntry->mRefCount == 0 && gZestAppBase != nullptr)
            gZestAppBase->mSharedImagesReleased = true;
        mEntry = nullptr;
    }
}

void SharedImageHandle::Assign(const SharedImageHandle& other)
{
    SharedImageEntry* entry = other.mEntry;
    // Taking the reference first keeps a self-assignment from dropping the entry.
    if (entry != nullptr)
        ++entry->mRefCount;
    Release();
    mEntry = entry;
}

// Taking the new reference before the release matters when the handle already holds this entry:
// the count goes from 1 to 2 and back to 1, and never touches zero.
void SharedImageHandle::Assign(SharedImageEntry* entry)
{
    if (entry != nullptr)
        ++entry->mRefCount;
    Release();
    mEntry = entry;
}

// The caller keeps ownership of the image, because Release has just cleared the ownership flag and
// nothing here sets it again.
void SharedImageHandle::SetImage(MemoryImage* image)
{
    Release();
    mUnsharedImage = image;
}

// An unshared image wins over the table entry. The result can be null even with an entry, when its
// image could not be loaded.
MemoryImage* SharedImageHandle::GetMemoryImage() const
{
    if (mUnsharedImage != nullptr)
        return mUnsharedImage;
    if (mEntry != nullptr)
        return mEntry->mImage;
    return nullptr;
}

// Gives null when the image is of another MemoryImage type.
DDImage* SharedImageHandle::GetImage() const { return dynamic_cast<DDImage*>(GetMemoryImage()); }

// --- the shared-image table --------------------------------------------------

namespace {

// Only ASCII letters change, whatever the locale; other bytes, such as those of UTF-8 sequences,
// pass through untouched.
std::string UpperBytes(const std::string& s)
{
    std::string out = s;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

SharedImageHandle ZestAppBase::GetSharedImage(const std::string& fileName, const std::string& variant, bool* created)
{
    SharedImageHandle handle;
    bool isNew = false;
    EnterCriticalSection(&mLock);
    // An existing entry is left as it is and isNew is false. Upper-casing makes "a.png" and
    // "A.PNG" one entry.
    auto result = mSharedImages.emplace(std::make_pair(UpperBytes(fileName), UpperBytes(variant)), SharedImageEntry());
    SharedImageEntry* entry = &result.first->second;
    isNew = result.second;
    // The reference is taken before the lock is released; with a count of zero, a flush could
    // erase the entry while the pointer to it is still in use.
    handle.Assign(entry);
    LeaveCriticalSection(&mLock);
    if (created != nullptr)
        *created = isNew;
    // Only the call that created the entry loads it. A failed load leaves a null image in the
    // table, and later calls return that entry without trying again until it has been flushed.
    // Names starting with '!' get an empty image and read no file.
    if (isNew) {
        // Published first with no image; the file is read outside the lock.
        if (!fileName.empty() && fileName[0] == '!')
            entry->mImage = new DDImage(this);
        else
            entry->mImage = LoadImage(fileName);
    }
    return handle;
}

void ZestAppBase::FlushUnusedSharedImages()
{
    EnterCriticalSection(&mLock);
    // The flag saves a scan of the table when no count has dropped to zero since the last flush.
    // Until then an unused entry keeps its image, so asking for it again costs no reload.
    if (mSharedImagesReleased) {
        for (auto it = mSharedImages.begin(); it != mSharedImages.end();) {
            if (it->second.mRefCount == 0) {
                delete it->second.mImage;
                // Erasing invalidates the iterator, so the loop goes on from the one that erase
                // returns.
                it = mSharedImages.erase(it);
            } else {
                ++it;
            }
        }
        mSharedImagesReleased = false;
    }
    LeaveCriticalSection(&mLock);
}

DDImage* ZestAppBase::LoadImage(const std::string& fileName)
{
    if (mImageManager == nullptr)
        return nullptr;
    // The decoded image belongs to this function and is deleted once its bits have been passed to
    // SetBits.
    ImageLib::Image* decoded = mImageManager->GetImage(fileName, true);
    if (decoded == nullptr)
        return nullptr;
    DDImage* image = new DDImage(this);
    image->SetBits(decoded->mBits, decoded->mWidth, decoded->mHeight, true);
    delete decoded;
    return image;
}

DDImage* ZestAppBase::CopyImageRegion(const Rect& rect, MemoryImage* image)
{
    // The caller owns the result. With a null source it still gets an image of the requested size,
    // with nothing drawn on it.
    DDImage* copy = new DDImage(this);
    copy->Create(rect.mWidth, rect.mHeight);
    if (image != nullptr) {
        Graphics g(copy);
        // The negative offset moves the region's corner to the origin: for a region at (10, 20),
        // source pixel (10, 20) lands on (0, 0).
        g.DrawImage(image, -rect.mX, -rect.mY);
        copy->CopyAttributes(image);
    }
    return copy;
}

DDImage* ZestAppBase::CopyImageToDDImage(MemoryImage* image)
{
    if (image == nullptr)
        return nullptr;
    return CopyImageRegion(Rect(0, 0, image->GetWidth(), image->GetHeight()), image);
}

// --- cursor --------------------------------------------------------------------

namespace {

struct Box {
    int x0, y0, x1, y1;  // inclusive
};

// Pointing hand, index finger up; the fingertip's outline is at (11, 4).
const Box kPointingHand[] = {
    {10, 5, 12, 16}, {13, 11, 15, 17}, {16, 12, 18, 17}, {19, 13, 20, 18},
    {8, 16, 20, 25},  {6, 16, 9, 21},   {10, 25, 19, 28},
};

// Open hand, fingers spread.
const Box kOpenHand[] = {
    {8, 8, 9, 18},   {11, 5, 12, 18}, {14, 4, 15, 18},  {17, 6, 18, 18},
    {19, 14, 21, 18}, {22, 12, 23, 16}, {8, 16, 19, 25}, {10, 25, 18, 28},
};

bool InBoxes(const Box* boxes, int count, int x, int y)
{
    // The outline search asks about neighbours at -1 and 32, so points off the 32 by 32 grid count
    // as outside.
    if (x < 0 || y < 0 || x >= 32 || y >= 32)
        return false;
    for (int i = 0; i < count; ++i) {
        if (x >= boxes[i].x0 && x <= boxes[i].x1 && y >= boxes[i].y0 && y <= boxes[i].y1)
            return true;
    }
    return false;
}

}  // namespace

// A white hand with a black outline on a transparent background.
HCURSOR CreateBuiltInCursor(int kind)
{
    // Every kind other than 1 gets the open hand.
    const Box* boxes = kind == 1 ? kPointingHand : kOpenHand;
    int count = kind == 1 ? static_cast<int>(sizeof(kPointingHand) / sizeof(Box))
                          : static_cast<int>(sizeof(kOpenHand) / sizeof(Box));
    // One bit per pixel makes 32 pixels 4 bytes, and 32 rows 128 bytes.
    BYTE andMask[128];
    BYTE xorMask[128];
    // An AND bit of 1 with an XOR bit of 0 leaves the screen as it is, so the cursor starts fully
    // transparent. Clearing the AND bit gives black, and setting the XOR bit as well gives white.
    std::memset(andMask, 0xFF, sizeof(andMask));
    std::memset(xorMask, 0, sizeof(xorMask));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            bool inside = InBoxes(boxes, count, x, y);
            bool outline = false;
            if (!inside) {
                // A pixel outside the hand belongs to the outline if one of its eight neighbours,
                // diagonals included, is inside.
                for (int dy = -1; dy <= 1 && !outline; ++dy)
                    for (int dx = -1; dx <= 1 && !outline; ++dx)
                        outline = InBoxes(boxes, count, x + dx, y + dy);
            }
            if (!inside && !outline)
                continue;
            // The leftmost pixel is the highest bit. Pixel (11, 4) is bit 0x80 >> 3 = 0x10 of byte
            // 4 * 4 + 11 / 8 = 17.
            BYTE bit = static_cast<BYTE>(0x80 >> (x & 7));
            andMask[y * 4 + x / 8] &= static_cast<BYTE>(~bit);
            if (inside)
                xorMask[y * 4 + x / 8] |= bit;
        }
    }
    // The hot spot is the fingertip for the pointing hand and a point on a middle finger, (15,
    // 10), for the open one.
    int hotX = kind == 1 ? 11 : 15;
    int hotY = kind == 1 ? 4 : 10;
    return CreateCursor(GetModuleHandleA(nullptr), hotX, hotY, 32, 32, andMask, xorMask);
}

void ZestAppBase::SetCursorKind(int kind)
{
    mCursorKind = kind;
    ApplyCursor();
}

void ZestAppBase::SetOverrideCursor(HCURSOR cursor)
{
    // A null cursor ends the override, and ApplyCursor then goes back to the stored kind,
    // including one set while the override was active.
    mOverrideCursor = cursor;
    ApplyCursor();
}

void ZestAppBase::ApplyCursor()
{
    if (mWidgetManager == nullptr)
        return;
    if (mOverrideCursor != nullptr) {
        SetCursor(mOverrideCursor);
        return;
    }
    switch (mCursorKind) {
    case 1:
        SetCursor(mHandCursor);
        break;
    case 2:
        SetCursor(mGrabCursor);
        break;
    case 3:
        SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_IBEAM)));
        break;
    case 4:
        SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_NO)));
        break;
    // A null cursor hides the pointer.
    case 5:
        SetCursor(nullptr);
        break;
    default:
        SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
        break;
    }
}

// --- clipboard -------------------------------------------------------------------

namespace {

// The clipboard has to be open already. Once SetClipboardData succeeds the system owns the block
// and it must not be freed here; on each failure path the block is still ours and is released.
bool PutClipboardBlock(UINT format, const void* data, size_t size)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
    if (block == nullptr)
        return false;
    void* p = GlobalLock(block);
    if (p == nullptr) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(p, data, size);
    GlobalUnlock(block);
    if (SetClipboardData(format, block) == nullptr) {
        GlobalFree(block);
        return false;
    }
    return true;
}

}  // namespace

void ZestAppBase::CopyToClipboard(const std::wstring& text)
{
    if (!OpenClipboard(mHWnd))
        return;
    // Emptying makes this window the owner, so no stale format of the previous owner stays
    // beside the new text.
    EmptyClipboard();
    std::string narrow;
    narrow.reserve(text.size() + 1);
    // Just the low byte of each character is kept, so the narrow formats carry U+0000 to U+00FF;
    // U+041A would become 1A. The full text goes out as CF_UNICODETEXT below.
    for (wchar_t c : text)
        narrow.push_back(static_cast<char>(c & 0xFF));
    PutClipboardBlock(CF_TEXT, narrow.c_str(), narrow.size() + 1);
    PutClipboardBlock(CF_OEMTEXT, narrow.c_str(), narrow.size() + 1);
    // The locale format holds a locale identifier, not text.
    LCID locale = GetUserDefaultLCID();
    PutClipboardBlock(CF_LOCALE, &locale, sizeof(locale));
    // Sizes are in bytes and include the terminator: "ab" takes (2 + 1) * 2 = 6.
    PutClipboardBlock(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    CloseClipboard();
}

std::wstring ZestAppBase::GetClipboardText()
{
    std::wstring result;
    if (!OpenClipboard(mHWnd))
        return result;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            // The scan stops at the block's size as well as at a terminator, since another program
            // may have supplied text without one. The handle stays the clipboard's property and is
            // only unlocked.
            size_t max = GlobalSize(h) / sizeof(wchar_t);
            size_t n = 0;
            while (n < max && p[n] != 0)
                ++n;
            result.assign(p, n);
            GlobalUnlock(h);
        }
    } else if (HANDLE h = GetClipboardData(CF_TEXT)) {
        // Unsigned bytes keep E9 as U+00E9; a signed char would widen it to FFE9.
        if (const unsigned char* p = static_cast<const unsigned char*>(GlobalLock(h))) {
            size_t max = GlobalSize(h);
            for (size_t n = 0; n < max && p[n] != 0; ++n)
                result.push_back(static_cast<wchar_t>(p[n]));
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return result;
}

// --- volume --------------------------------------------------------------------

void ZestAppBase::SetMasterVolume(double volume)
{
    // The requested volume is remembered even while muted, so the last Unmute can restore it.
    mVolume = volume;
    if (mSoundManager != nullptr)
        mSoundManager->SetMasterVolume(mMuteCount > 0 ? 0.0 : volume);
}

void ZestAppBase::Mute(bool)
{
    // Mutes nest: after two calls, one Unmute still leaves the sound off.
    ++mMuteCount;
    SetMasterVolume(mVolume);
}

void ZestAppBase::Unmute(bool)
{
    // An Unmute without a matching Mute must not take the count below zero, or the next Mute would
    // have no effect.
    if (mMuteCount > 0)
        --mMuteCount;
    SetMasterVolume(mVolume);
}

// --- host hooks (no host is attached in this program) ---------------------------

void ZestAppBase::NotifyHost(const std::string&, const std::string&) {}

bool ZestAppBase::SetHostProperty(const std::string& name, const std::string& value)
{
    // Any value but "1" or "0" is refused and leaves the pause state alone.
    if (name == "pc_pause") {
        if (value == "1") {
            SetPaused(true);
            return true;
        }
        if (value == "0") {
            SetPaused(false);
            return true;
        }
        return false;
    }
    if (name == "pc_sendgamebreaks") {
        mSendGameBreaks = value == "1";
        return mSendGameBreaks;
    }
    return false;
}

std::string ZestAppBase::GetHostString(const std::string&, const std::string& defaultValue) { return defaultValue; }

bool ZestAppBase::GetHostBool(const std::string& name, bool defaultValue)
{
    // Asking with an empty default lets an empty answer stand for "not set". A set value outside
    // the four accepted words is false, not the default.
    std::string value = GetHostString(name, "");
    if (value.empty())
        return defaultValue;
    std::string upper = UpperBytes(value);
    return upper == "TRUE" || upper == "YES" || upper == "ON" || upper == "1";
}

int ZestAppBase::GetHostInt(const std::string& name, int defaultValue)
{
    std::string value = GetHostString(name, "");
    if (value.empty())
        return defaultValue;
    int result = 0;
    // Leading digits are enough, so "12abc" gives 12, while text with no number gives 0 instead of
    // the default.
    if (std::sscanf(value.c_str(), "%d", &result) != 1)
        return 0;
    return result;
}

// --- dialogs ---------------------------------------------------------------------

Dialog* ZestAppBase::CreateDialog(int, bool, const std::wstring&, const std::wstring&, const std::wstring&, int)
{
    return nullptr;
}

Dialog* ZestAppBase::ShowDialog(int id, bool isModal, const std::wstring& header, const std::wstring& lines,
                                const std::wstring& footer, int buttonMode)
{
    // The old dialog under this id goes away even if CreateDialog then returns null.
    RemoveDialog(id);
    Dialog* dialog = CreateDialog(id, isModal, header, lines, footer, buttonMode);
    if (dialog != nullptr)
        AddDialog(id, dialog);
    return dialog;
}

Dialog* ZestAppBase::FindDialog(int id)
{
    auto it = mDialogsById.find(id);
    return it != mDialogsById.end() ? it->second : nullptr;
}

void ZestAppBase::AddDialog(Dialog* dialog)
{
    if (dialog != nullptr)
        AddDialog(dialog->mId, dialog);
}

void ZestAppBase::AddDialog(int id, Dialog* dialog)
{
    if (dialog == nullptr)
        return;
    // The id becomes the key, while RemoveDialog(Dialog*) looks up mId, so the two have to agree
    // for removal by pointer to work.
    RemoveDialog(id);
    // A width of 0 means the dialog has not been laid out. In an 800 by 600 window it gets width
    // 400, x = 200 and y = 120; a dialog with its own size is left alone.
    if (dialog->mWidth == 0) {
        int width = mWidth / 2;
        dialog->Resize((mWidth - width) / 2, mHeight / 5, width, dialog->GetPreferredHeight(width));
    }
    mDialogsById[id] = dialog;
    mDialogOrder.push_back(dialog);
    if (mWidgetManager != nullptr) {
        mWidgetManager->AddWidget(dialog);
        if (dialog->mIsModal) {
            mWidgetManager->AddBaseModal(dialog);
            OnModalOpened();
        }
    }
}

bool ZestAppBase::RemoveDialog(int id)
{
    auto it = mDialogsById.find(id);
    if (it == mDialogsById.end())
        return false;
    Dialog* dialog = it->second;
    // A result still at -1 becomes 0 on removal; a result already set is kept.
    if (dialog->mResult == -1)
        dialog->mResult = 0;
    // The dialog leaves both containers before the widget manager and OnModalClosed are called, so
    // a lookup by id made from there no longer finds it.
    mDialogOrder.remove(dialog);
    mDialogsById.erase(it);
    if (mWidgetManager != nullptr) {
        mWidgetManager->RemoveWidget(dialog);
        if (dialog->mIsModal) {
            OnModalClosed();
            mWidgetManager->RemoveBaseModal(dialog);
        }
    }
    // The object is handed over for later deletion, not destroyed here, so dialog remains a valid
    // pointer through all the calls above.
    DeferWidgetDelete(dialog);
    return true;
}

bool ZestAppBase::RemoveDialog(Dialog* dialog)
{
    if (dialog == nullptr)
        return false;
    return RemoveDialog(dialog->mId);
}

int ZestAppBase::GetDialogCount() { return static_cast<int>(mDialogsById.size()); }

}  // namespace Zest
