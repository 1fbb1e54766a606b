#pragma once
// A number animated along a designed curve. The curve string holds the output range, the step per
// update step for curves that advance by themselves, an input range and the points (with optional
// tangents); each distinct point text is turned once into a sampled table and Hermite segments,
// kept for the whole process. No Win32 here.
#include <mutex>
#include <string>
#include <vector>

namespace Zest {

// One cache entry: the points of one point text.
struct CurveData {
    static const int kTableSize = 8192;

    struct Point {
        double mX;
        double mY;
        double mSlope;
    };

    // The curve sampled at x = i / 8191.
    std::vector<float> mTable;
    std::vector<Point> mPoints;
    // k0 .. k3 of the Newton form per segment, prepared on first use.
    std::vector<float> mHermiteCoefficients;
    bool mHermitePrepared = false;
    std::once_flag mHermiteOnce;
    std::string mCurveString;

    double Hermite(double e);
    void PrepareHermite();
};

class CurveValue {
public:
    enum { CURVE_LINEAR = 0, CURVE_LINEAR_ALT = 1, CURVE_STRING = 6 };
    enum {
        FLAG_UNCLAMPED = 1,
        FLAG_TANGENTS = 8,
        FLAG_ADVANCES_WITH_UPDATES = 16,
    };

    CurveValue() = default;
    virtual ~CurveValue() = default;

    void SetCurve(const std::string& curveString);
    // False when x lay outside the input range (the position is then its nearer end).
    bool SetInput(double x);
    double GetInput();
    double GetOutput();
    double Evaluate(double x);

    // The value 0 to 90 of one curve-string digit; characters that are no digit count as 0.
    static int DigitValue(char c);
    // The entries built so far (for tests and diagnostics).
    static size_t GetCacheSize();

    int mCurveType = CURVE_LINEAR;
    double mStepPerUpdate = 0.0;
    double mOutputMin = 0.0;
    double mOutputMax = 1.0;
    int mStartStepCount = 0;
    CurveData* mCurveData = nullptr;
    double mLastOutput = 0.0;
    double mPreviousOutput = 0.0;
    double mInputMin = 0.0;
    double mInputMax = 1.0;
    bool mUnclamped = false;
    bool mTangents = false;
    bool mAdvancesWithUpdates = false;
    double mLastSetInput = 0.0;
    double mInputPosition = 0.0;

private:
    void Parse(const std::string& curveString);
    static CurveData* FindOrBuild(const std::string& pointText, const std::string& curveString, bool tangents,
                                  bool unclamped);
};

// The running application's update-step count; false when there is no application.
bool GetApplicationStepCount(int& count);

}  // namespace Zest
