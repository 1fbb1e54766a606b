/*
 * Keeps each added downloader alive with one reference, which is given back when Update sees its
 * request ended, or by ReleaseAll or the destructor.
 */
#include <algorithm>

#include "wrapper/web_downloader.h"

using DynamicContent::IWebDownloader;

WebDownloaderPool::~WebDownloaderPool()
{
    ReleaseAll();
}

bool WebDownloaderPool::Add(IWebDownloader* downloader)
{
    if (!downloader)
        return false;
    for (IWebDownloader* d : mDownloaders)
        if (ZestCommon::IsSameComObject(d, downloader))
            return false;
    downloader->AddRef();
    mDownloaders.push_back(downloader);
    return true;
}

void WebDownloaderPool::Update()
{
    // A snapshot: an update or a last release may add to the pool.
    std::vector<IWebDownloader*> pass = mDownloaders;
    for (IWebDownloader* d : pass) {
        d->Update();
        DynamicContent::Status s = d->GetStatus();
        // NotStarted keeps its place too, so a downloader may be added before its Start.
        if (s == DynamicContent::STATUS_NotStarted || s == DynamicContent::STATUS_Pending)
            continue;
        auto it = std::find(mDownloaders.begin(), mDownloaders.end(), d);
        if (it != mDownloaders.end())
            mDownloaders.erase(it);
        d->Release();
    }
}

void WebDownloaderPool::ReleaseAll()
{
    std::vector<IWebDownloader*> all;
    // Emptied before the releases, so a last release that calls back into the pool finds no stale
    // pointers.
    all.swap(mDownloaders);
    for (IWebDownloader* d : all)
        d->Release();
}
