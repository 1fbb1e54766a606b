/*
 * Turns a curve string into numbers and points, then maps an input position to an output value.
 * SetCurve parses the string and takes its points from a process-wide cache that objects share
 * through raw pointers; SetInput, GetInput and GetOutput then move along the curve, and Evaluate
 * does the mapping. Curves without tangents interpolate in a table sampled from a spline, while
 * those with tangents evaluate a cubic per segment, prepared on first use. Cache lookups and
 * builds run under one lock; later reads of an entry take none, so a finished entry must not
 * change.
 */
#include "framework/curve_value.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "framework/cubic_spline.h"
#include "framework/framework_util.h"

namespace Zest {

namespace {

const int kLastIndex = CurveData::kTableSize - 1;

// Nearest table index of a position given in table units; far-off values are kept in int range.
int TableIndex(double v)
{
    // Written as a negated comparison so that NaN also lands here; converting NaN or an oversized
    // double to int is undefined.
    if (!(v > -1e9))
        v = -1e9;
    if (v > 1e9)
        v = 1e9;
    return static_cast<int>(v + 0.5);
}

double Limit(double v, double low, double high)
{
    return v < low ? low : (v > high ? high : v);
}

struct Cache {
    // Guards the map, not the entries handed out of it.
    std::mutex mLock;
    // Keyed by the point text, and by whether it carries tangents: the same text read with and
    // without tangent digits gives different points.
    std::map<std::pair<std::string, bool>, std::unique_ptr<CurveData>> mEntries;
};

Cache& TheCache()
{
    // Never destroyed: curve values held by static objects may still point into it at exit.
    static Cache* cache = new Cache();
    return *cache;
}

// Points come out in ascending x, equal values included, because x only grows and stops at 1. The
// gap to the next point is 0.1 per space plus one digit / 900: two spaces and '#' advance 0.2, no
// space and '~' advance 0.1.
std::vector<CurveData::Point> ReadPoints(const std::string& text, bool tangents)
{
    std::vector<CurveData::Point> points;
    double x = 0.0;
    size_t i = 0;
    while (i < text.size()) {
        // Spaces where a y digit belongs only move x on, so a text of spaces records no point.
        if (text[i] == ' ') {
            x = std::min(x + 0.1, 1.0);
            ++i;
            continue;
        }
        double y = CurveValue::DigitValue(text[i++]) / 90.0;
        double angle = 0.0;
        if (tangents) {
            // Three base-90 digits span a full turn: one unit of the first is 8100 x 360 / 729000
            // = 4 degrees. Digits cut off by the end of the text count as 0.
            int d[3] = {0, 0, 0};
            for (int k = 0; k < 3 && i < text.size(); ++k)
                d[k] = CurveValue::DigitValue(text[i++]);
            angle = (d[0] * 8100 + d[1] * 90 + d[2]) * 360.0 / 729000.0;
        }
        points.push_back({x, y, std::tan(angle * 3.1415927 / 180.0)});
        while (i < text.size() && text[i] == ' ') {
            // May pass 1 for a moment; the limit is applied with the digit that follows, and
            // without one no further point is recorded.
            x += 0.1;
            ++i;
        }
        if (i < text.size()) {
            x += CurveValue::DigitValue(text[i++]) / 900.0;
            x = std::min(x, 1.0);
        }
    }
    return points;
}

// Samples the spline by parameter, not by x, so each sample must be sorted into the table slot its
// x falls in. A single point skips the sampling loop and fills the whole table with its y.
std::vector<float> BuildTable(const std::vector<CurveData::Point>& points, bool unclamped)
{
    std::vector<float> table(CurveData::kTableSize, 0.0f);
    if (points.empty())
        return table;
    CubicSpline spline;
    for (const CurveData::Point& p : points)
        spline.AppendPoint(p.mX, p.mY);
    spline.Fit();

    auto limited = [unclamped](double v) { return static_cast<float>(unclamped ? v : Limit(v, 0.0, 1.0)); };
    int last = 0;
    bool sampled = false;
    double previousY = 0.0;
    for (size_t j = 1; j < points.size(); ++j) {
        int e = TableIndex(points[j - 1].mX * kLastIndex);
        int f = TableIndex(points[j].mX * kLastIndex);
        // Both points share a slot, so there is nothing to sample, and f - e would be a zero
        // divisor below.
        if (f <= e)
            continue;
        for (int i = 0; i <= f - e; ++i) {
            double t = static_cast<double>(i) / (f - e) + static_cast<double>(j - 1);
            double sx = spline.XAt(t);
            double sy = spline.YAt(t);
            int k = TableIndex(sx * kLastIndex);
            // The parametric curve may turn back in x: such samples are passed over.
            if (k < last || k > f)
                continue;
            if (sampled) {
                if (k <= last + 1) {
                    table[k] = limited(sy);
                } else {
                    // Samples can skip slots where x moves fast, so the gap is filled linearly:
                    // from slot 100 at 0.2 to slot 103 at 0.5, slots 101 and 102 get 0.3 and 0.4.
                    for (int n = last; n <= k; ++n)
                        table[n] = limited(previousY + (sy - previousY) * (n - last) / (k - last));
                }
            }
            previousY = sy;
            last = k;
            sampled = true;
        }
    }
    // Puts the exact y values over the rounded samples; of several points in one slot, the last
    // wins. The fills below copy from these slots, so this has to come first.
    for (const CurveData::Point& p : points)
        table[TableIndex(p.mX * kLastIndex)] = static_cast<float>(p.mY);

    // Before the first point and after the last the curve holds its end values.
    int first = TableIndex(points.front().mX * kLastIndex);
    int end = TableIndex(points.back().mX * kLastIndex);
    std::fill(table.begin(), table.begin() + first, table[first]);
    std::fill(table.begin() + end + 1, table.end(), table[end]);
    return table;
}

}  // namespace

void CurveData::PrepareHermite()
{
    // Entries are shared, so concurrent first callers wait here until one of them has built the
    // coefficients.
    std::call_once(mHermiteOnce, [this] {
        std::vector<float> k;
        for (size_t c = 0; c + 1 < mPoints.size(); ++c) {
            const Point& p = mPoints[c];
            const Point& q = mPoints[c + 1];
            double w = q.mX - p.mX;
            if (w <= 0.0) {
                // Two points at one x: the segment holds the first one's value.
                k.insert(k.end(), {static_cast<float>(p.mY), 0.0f, 0.0f, 0.0f});
                continue;
            }
            // Divided differences, with m the mean slope. For (0, 0) to (1, 1) with flat ends, m =
            // 1, k2 = 1 and k3 = -2; at e = 0.5 Hermite then adds 0.25 and 0.25 to give 0.5.
            double m = (q.mY - p.mY) / w;
            double k2 = (m - p.mSlope) / w;
            double k3 = ((q.mSlope - m) / w - k2) / w;
            k.insert(k.end(), {static_cast<float>(p.mY), static_cast<float>(p.mSlope), static_cast<float>(k2),
                               static_cast<float>(k3)});
        }
        mHermiteCoefficients.swap(k);
        mHermitePrepared = true;
    });
}

double CurveData::Hermite(double e)
{
    if (mPoints.size() < 2)
        return 0.0;
    PrepareHermite();
    // Starting at the second point keeps c at 0 or above. Where points share an x, the segment
    // after the last of them is chosen, and from the final point's x onward its y is returned
    // directly.
    auto next = std::upper_bound(mPoints.begin() + 1, mPoints.end(), e,
                                 [](double v, const Point& p) { return v < p.mX; });
    if (next == mPoints.end())
        return mPoints.back().mY;
    size_t c = static_cast<size_t>(next - mPoints.begin()) - 1;
    double a = mPoints[c].mX;
    double b = mPoints[c + 1].mX;
    const float* k = &mHermiteCoefficients[4 * c];
    double d = e - a;
    return k[0] + k[1] * d + k[2] * d * d + k[3] * d * d * (e - b);
}

int CurveValue::DigitValue(char c)
{
    int code = static_cast<unsigned char>(c);
    // The backslash, code 92, is left out, so '[' is 56 and ']' is 57 with no gap in the values.
    if (code >= 35 && code <= 91)
        return code - 35;
    if (code >= 93 && code <= 126)
        return code - 36;
    return 0;
}

size_t CurveValue::GetCacheSize()
{
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mLock);
    return cache.mEntries.size();
}

// The lock is held while building, so two threads asking for one text get the same entry. Clamping
// is not part of the key: the first curve to use a text decides it for the table.
CurveData* CurveValue::FindOrBuild(const std::string& pointText, const std::string& curveString, bool tangents,
                                   bool unclamped)
{
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mLock);
    std::unique_ptr<CurveData>& entry = cache.mEntries[std::make_pair(pointText, tangents)];
    if (!entry) {
        std::unique_ptr<CurveData> built(new CurveData());
        built->mPoints = ReadPoints(pointText, tangents);
        built->mTable = BuildTable(built->mPoints, unclamped);
        built->mCurveString = curveString;
        // Stored only when complete; a build that throws leaves a null entry, which the next call
        // fills.
        entry = std::move(built);
    }
    return entry.get();
}

void CurveValue::Parse(const std::string& s)
{
    size_t pos = 0;
    bool kindB = false;
    int flags = 0;
    if (!s.empty()) {
        // Any kind other than 'b' reads as 'a'.
        kindB = s[0] == 'b';
        pos = 1;
        if (kindB && pos < s.size())
            flags = DigitValue(s[pos++]);
    }
    mStepPerUpdate = 0.0;
    mOutputMin = 0.0;
    mOutputMax = 1.0;
    mUnclamped = (flags & FLAG_UNCLAMPED) != 0;
    mTangents = (flags & FLAG_TANGENTS) != 0;
    mAdvancesWithUpdates = (flags & FLAG_ADVANCES_WITH_UPDATES) != 0;

    if (s.find(',', pos) == std::string::npos) {
        mTangents = true;
        return;
    }
    double* numbers[] = {&mOutputMin, &mOutputMax, &mStepPerUpdate, &mInputMax};
    // Kind 'a' has no fourth number and leaves mInputMax as it was.
    int count = kindB ? 4 : 3;
    for (int n = 0; n < count; ++n) {
        size_t comma = s.find(',', pos);
        if (comma == std::string::npos)
            return;
        *numbers[n] = ParseDouble(s.substr(pos, comma - pos));
        pos = comma + 1;
    }
    // Only the leading commas separate numbers; any later one is a digit of the point text.
    mCurveData = FindOrBuild(s.substr(pos), s, mTangents, mUnclamped);
}

void CurveValue::SetCurve(const std::string& curveString)
{
    int steps = 0;
    if (GetApplicationStepCount(steps))
        mStartStepCount = steps;
    mCurveType = CURVE_STRING;
    Parse(curveString);
    mInputPosition = mInputMin;
}

bool CurveValue::SetInput(double x)
{
    // Must run before the position changes, so that it records the output at the old input.
    mPreviousOutput = GetOutput();
    mLastSetInput = x;
    mInputPosition = x;
    if (x < mInputMin) {
        mInputPosition = mInputMin;
        return false;
    }
    if (x > mInputMax) {
        mInputPosition = mInputMax;
        return false;
    }
    return true;
}

double CurveValue::GetInput()
{
    if (!mAdvancesWithUpdates)
        return mInputPosition;
    double input = mInputPosition;
    int steps = 0;
    // Converted to double before subtracting, which avoids int overflow. With 50 steps since
    // SetCurve at 0.01 each, the input is mInputMin + 0.5.
    if (GetApplicationStepCount(steps))
        input = (static_cast<double>(steps) - mStartStepCount) * mStepPerUpdate + mInputMin;
    return input > mInputMax ? mInputMax : input;
}

double CurveValue::GetOutput()
{
    mLastOutput = Evaluate(GetInput());
    return mLastOutput;
}

double CurveValue::Evaluate(double x)
{
    if (mCurveType == CURVE_LINEAR || mCurveType == CURVE_LINEAR_ALT) {
        if (mInputMax == mInputMin)
            return mOutputMin;
        // Not limited to the range: outputs 10 to 20 over inputs 0 to 2 give 25 at x = 3.
        return mOutputMin + (x - mInputMin) / (mInputMax - mInputMin) * (mOutputMax - mOutputMin);
    }
    if (mCurveType != CURVE_STRING || mCurveData == nullptr || mInputMax == mInputMin)
        return 0.0;
    double e = (x - mInputMin) / (mInputMax - mInputMin);
    e = e >= 0.0 ? std::min(e, 1.0) : 0.0;  // NaN reads as the start
    if (mTangents) {
        double out = mOutputMin + mCurveData->Hermite(e) * (mOutputMax - mOutputMin);
        // The output range may run downwards, such as 5 to -5, so its ends are ordered before
        // limiting. Table values were already limited when built, if at all.
        if (!mUnclamped)
            out = Limit(out, std::min(mOutputMin, mOutputMax), std::max(mOutputMin, mOutputMax));
        return out;
    }
    const std::vector<float>& table = mCurveData->mTable;
    float f = static_cast<float>(e * kLastIndex);
    int i = static_cast<int>(f);
    double value;
    // Catches e = 1, and values just below it that round up to 8191 as float; table[i + 1] would
    // otherwise lie past the end.
    if (i >= kLastIndex) {
        value = table[kLastIndex];
    } else {
        float frac = f - static_cast<float>(i);
        value = (1.0f - frac) * table[i] + frac * table[i + 1];
    }
    return mOutputMin + value * (mOutputMax - mOutputMin);
}

}  // namespace Zest
