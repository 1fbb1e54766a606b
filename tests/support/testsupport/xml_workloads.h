#pragma once
// Documents of about a given size for the XML readers' work bounds, and the measure used to
// compare them: this thread's CPU time, which other processes on the machine do not inflate.
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <functional>
#include <string>

namespace testsupport {

inline double ThreadCpuNow()
{
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    auto ticks = [](const FILETIME& t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 1e7;
#else
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
#endif
}

inline double ThreadCpuSeconds(const std::function<void()>& fn)
{
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double start = ThreadCpuNow();
        fn();
        best = std::min(best, ThreadCpuNow() - start);
    }
    return best;
}

// Ordinary elements with a few attributes and text.
inline std::string PlainXML(size_t bytes)
{
    std::string doc = "<root>";
    for (int i = 0; doc.size() < bytes; ++i)
        doc += "<e a=\"" + std::to_string(i) + "\" b=\"x\">t</e>\n";
    return doc + "</root>";
}

// One start tag whose attribute names cycle through `distinct` names.
inline std::string RepeatedAttributeNamesXML(size_t bytes, int distinct)
{
    std::string doc = "<a";
    for (int i = 0; doc.size() < bytes; ++i)
        doc += " n" + std::to_string(i % distinct) + "=\"" + std::to_string(i) + "\"";
    return doc + "></a>";
}

// Half the input in the names of open elements, nested almost to the limit, the rest in
// small elements inside them: every item begins under the long path.
inline std::string DeepLongPathXML(size_t bytes, int depth)
{
    const std::string name(bytes / 2 / static_cast<size_t>(depth), 'n');
    std::string doc;
    for (int i = 0; i < depth; ++i)
        doc += "<" + name + ">";
    while (doc.size() < bytes)
        doc += "<b/>t";
    for (int i = 0; i < depth; ++i)
        doc += "</" + name + ">";
    return doc;
}

}  // namespace testsupport
