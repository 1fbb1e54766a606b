/*
 * Checks that an empty pool tolerates Update and ReleaseAll and refuses null.
 */
#include <gtest/gtest.h>

#include "wrapper/web_downloader.h"

TEST(WebDownloaderPool, EmptyPoolPumpsAndReleases)
{
    WebDownloaderPool pool;
    pool.Update();
    pool.ReleaseAll();
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_FALSE(pool.Add(nullptr));
}
