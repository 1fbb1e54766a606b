#pragma once
// Services the application offers besides the frame loop: shared images with counted
// handles and the dialog widgets it keeps.
#include <string>

#include "framework/widget.h"

namespace Zest {

class DDImage;
class MemoryImage;

struct SharedImageEntry {
    DDImage* mImage = nullptr;
    int mRefCount = 0;
};

class SharedImageHandle {
public:
    SharedImageHandle() = default;
    SharedImageHandle(const SharedImageHandle& other);
    SharedImageHandle& operator=(const SharedImageHandle& other);
    ~SharedImageHandle();

    void Release();
    void Assign(const SharedImageHandle& other);
    void Assign(SharedImageEntry* entry);
    void SetImage(MemoryImage* image);
    MemoryImage* GetMemoryImage() const;
    DDImage* GetImage() const;

    SharedImageEntry* mEntry = nullptr;
    MemoryImage* mUnsharedImage = nullptr;
    bool mOwnsUnsharedImage = false;
};

// A widget the application places and tracks by id; its result starts at -1.
class Dialog : public Widget {
public:
    Dialog(int id, bool isModal) : mId(id), mIsModal(isModal) {}
    virtual int GetPreferredHeight(int width)
    {
        (void)width;
        return mHeight;
    }

    int mId;
    bool mIsModal;
    int mResult = -1;
};

}  // namespace Zest
