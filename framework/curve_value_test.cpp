#include "framework/curve_value.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/zest_app.h"

using namespace Zest;

namespace {

// Points (0, 0) and (0.1, 1): '#' is y 0, '~' advances x by 90 / 900, '~' is y 90 / 90.
const char kSteep[] = "#~~";
// y = x through eleven points 0.1 apart (y digits 0, 9, 18, ... 90).
const char kLine[] = "#~,~5~>~G~P~Y~c~l~u~~";
// (0, 1), (0.5, 0), (1, 1): four spaces and '~' advance 0.5; five spaces and '~' reach 1.1, kept at 1.
const char kVee[] = "~    ~#     ~~";
// With tangents: (0, 0) and (1, 1), both flat ("###" is 0 degrees).
const char kFlatEnds[] = "####          ~~###";
// With tangents: ".9P" is (11 x 8100 + 22 x 90 + 45) x 360 / 729000 = 45 degrees.
const char kDiagonal[] = "#.9P          ~~.9P";
// With tangents: (0, 1) rising at 45 degrees, (1, 1) flat: 1 + e - 2e^2 + e^3, 1.125 at e = 0.5.
const char kBulge[] = "~.9P          ~~###";

double Output(const std::string& curve, double input)
{
    CurveValue value;
    value.SetCurve(curve);
    value.SetInput(input);
    return value.GetOutput();
}

TEST(CurveValue, DigitsSkipTheBackslash)
{
    EXPECT_EQ(CurveValue::DigitValue('#'), 0);
    EXPECT_EQ(CurveValue::DigitValue('['), 56);
    EXPECT_EQ(CurveValue::DigitValue(']'), 57);
    EXPECT_EQ(CurveValue::DigitValue('~'), 90);
    EXPECT_EQ(CurveValue::DigitValue('3'), 16);
    for (char c : {'\\', ' ', '"', '\x7f', '\x01', '\xff'})
        EXPECT_EQ(CurveValue::DigitValue(c), 0) << int(c);
}

TEST(CurveValue, OutputsAtChosenInputs)
{
    const std::string steep = kSteep, line = kLine, vee = kVee;
    struct Case {
        std::string curve;
        double input;
        double expected;
        double tolerance;
    } cases[] = {
        // Both coordinates of a two-point spline follow one smooth step: the curve is y = 10x. A
        // sample sits at the nearest of the 8192 table positions: off by up to 10 x 0.5 / 8191.
        {"a0,1,0," + steep, 0.0, 0.0, 1e-6},
        {"a0,1,0," + steep, 0.025, 0.25, 7e-4},
        {"a0,1,0," + steep, 0.05, 0.5, 7e-4},
        {"a0,1,0," + steep, 0.1, 1.0, 1e-6},
        {"a0,1,0," + steep, 0.7, 1.0, 1e-6},  // past the last point its value holds
        {"a10,20,0," + steep, 0.05, 15.0, 7e-3},
        {"a10,20,0," + steep, 1.0, 20.0, 0.0},
        {"a5,-5,0," + steep, 0.025, 2.5, 7e-3},
        {"a0,1,0," + line, 0.37, 0.37, 1e-4},
        {"a0,1,0," + line, 0.5, 0.5, 1e-4},
        {"a0,1,0," + line, 0.93, 0.93, 1e-4},
        // The middle point's slope is 3/4 in x and 0 in y: the curve meets (0.15625, 0.5).
        {"a0,1,0," + vee, 0.0, 1.0, 0.0},
        {"a0,1,0," + vee, 0.15625, 0.5, 1e-3},
        {"a0,1,0," + vee, 0.5, 0.0, 1e-6},
        {"a0,1,0," + vee, 0.84375, 0.5, 1e-3},
        // The last point lies at x = 1: its value exactly, at the end of the input range and beyond.
        {"a-2,6,0," + vee, 1.0, 6.0, 0.0},
        {"a-2,6,0," + vee, 3.0, 6.0, 0.0},
        // Input range 0-2: input 1 is the middle of the curve.
        {"b#0,1,0,2," + vee, 1.0, 0.0, 1e-6},
        {"b#0,1,0,2," + vee, 0.3125, 0.5, 1e-3},
        {"b#0,1,0,2," + vee, 2.0, 1.0, 0.0},
        // Spaces before the first point move it on; before it the curve holds its first value.
        {"a0,1,0,  #~~", 0.1, 0.0, 1e-6},
        {"a0,1,0,  #~~", 0.25, 0.5, 7e-4},
        {"a0,1,0,  #~~", 0.9, 1.0, 1e-6},
        // Hermite segments: flat ends give 3e^2 - 2e^3.
        {"b+0,1,0,1," + std::string(kFlatEnds), 0.25, 0.15625, 1e-6},
        {"b+0,1,0,1," + std::string(kFlatEnds), 0.5, 0.5, 1e-6},
        {"b+0,1,0,1," + std::string(kFlatEnds), 0.75, 0.84375, 1e-6},
        {"b+0,4,0,2," + std::string(kFlatEnds), 0.5, 0.625, 1e-5},
        {"b+0,1,0,1," + std::string(kDiagonal), 0.3, 0.3, 1e-6},
        {"b+0,1,0,1," + std::string(kDiagonal), 1.0, 1.0, 1e-6},
        // An overshoot is held to the output range unless the curve is unclamped (',' is 8 + 1).
        {"b+0,1,0,1," + std::string(kBulge), 0.5, 1.0, 0.0},
        {"b,0,1,0,1," + std::string(kBulge), 0.5, 1.125, 1e-6},
        {"b,0,2,0,1," + std::string(kBulge), 0.5, 2.25, 1e-5},
        {"b+-1,1,0,1," + std::string(kBulge), 0.5, 1.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Output(c.curve, c.input), c.expected, c.tolerance) << c.curve << " at " << c.input;
}

TEST(CurveValue, ParsesTheNumbersAndFlags)
{
    CurveValue value;
    value.SetCurve("b30.5,2.5,0.01,4," + std::string(kSteep));
    EXPECT_EQ(value.mCurveType, CurveValue::CURVE_STRING);
    EXPECT_DOUBLE_EQ(value.mOutputMin, 0.5);
    EXPECT_DOUBLE_EQ(value.mOutputMax, 2.5);
    EXPECT_DOUBLE_EQ(value.mStepPerUpdate, 0.01);
    EXPECT_DOUBLE_EQ(value.mInputMax, 4.0);
    EXPECT_TRUE(value.mAdvancesWithUpdates);
    EXPECT_FALSE(value.mTangents);
    EXPECT_FALSE(value.mUnclamped);
    ASSERT_NE(value.mCurveData, nullptr);
    EXPECT_EQ(value.mCurveData->mCurveString, "b30.5,2.5,0.01,4," + std::string(kSteep));
    ASSERT_EQ(value.mCurveData->mPoints.size(), 2u);
    EXPECT_DOUBLE_EQ(value.mCurveData->mPoints[1].mX, 0.1);
    EXPECT_DOUBLE_EQ(value.mCurveData->mPoints[1].mY, 1.0);

    // Kind 'a' has no flag character and keeps its input range; another kind letter reads as 'a'.
    CurveValue other;
    other.SetCurve("z1,3,0,#~~");
    EXPECT_EQ(other.mOutputMin, 1.0);
    EXPECT_EQ(other.mOutputMax, 3.0);
    EXPECT_EQ(other.mInputMax, 1.0);
    EXPECT_FALSE(other.mTangents);
    EXPECT_NEAR(other.Evaluate(0.05), 2.0, 1e-3);
}

TEST(CurveValue, LinearUntilACurveIsSet)
{
    CurveValue value;
    EXPECT_EQ(value.mCurveType, CurveValue::CURVE_LINEAR);
    EXPECT_EQ(value.Evaluate(0.25), 0.25);
    value.mOutputMin = 10;
    value.mOutputMax = 20;
    value.mInputMax = 2;
    EXPECT_EQ(value.Evaluate(1.5), 17.5);
    value.mInputMax = 0;
    EXPECT_EQ(value.Evaluate(1.5), 10.0);
}

TEST(CurveValue, SetInputKeepsThePositionInRange)
{
    CurveValue value;
    value.SetCurve("a0,1,0," + std::string(kLine));
    EXPECT_TRUE(value.SetInput(0.5));
    EXPECT_NEAR(value.GetOutput(), 0.5, 1e-4);
    EXPECT_FALSE(value.SetInput(1.5));
    EXPECT_EQ(value.mLastSetInput, 1.5);
    EXPECT_EQ(value.GetInput(), 1.0);
    EXPECT_NEAR(value.mPreviousOutput, 0.5, 1e-4);
    EXPECT_NEAR(value.GetOutput(), 1.0, 1e-6);
    EXPECT_EQ(value.mLastOutput, value.GetOutput());
    EXPECT_FALSE(value.SetInput(-3));
    EXPECT_EQ(value.GetInput(), 0.0);
    EXPECT_TRUE(value.SetInput(1.0));
    // SetCurve starts again at the beginning of the input range.
    value.SetCurve("a0,1,0," + std::string(kLine));
    EXPECT_EQ(value.GetInput(), 0.0);
}

TEST(CurveValue, PointTextsAreCachedByText)
{
    // Differing only in their numbers: one entry, whose table the first curve's clamping decided.
    // The points 0, 1, 1, 0 (0.3 apart) bulge to 1.25 at x = 0.45.
    const std::string bulge = "#  ~~  ~~  ~#";
    size_t before = CurveValue::GetCacheSize();
    CurveValue unclamped, scaled;
    unclamped.SetCurve("b$0,1,0,1," + bulge);
    scaled.SetCurve("a0,2,0," + bulge);
    EXPECT_EQ(unclamped.mCurveData, scaled.mCurveData);
    EXPECT_EQ(CurveValue::GetCacheSize(), before + 1);
    EXPECT_NEAR(unclamped.Evaluate(0.45), 1.25, 1e-3);
    EXPECT_NEAR(scaled.Evaluate(0.45), 2.5, 2e-3);
    EXPECT_EQ(scaled.mCurveData->mCurveString, "b$0,1,0,1," + bulge);

    // A trailing space makes another text with the same points; clamped first, so it stays clamped.
    CurveValue clamped, late;
    clamped.SetCurve("a0,1,0," + bulge + " ");
    late.SetCurve("b$0,1,0,1," + bulge + " ");
    EXPECT_NE(clamped.mCurveData, unclamped.mCurveData);
    EXPECT_EQ(clamped.mCurveData, late.mCurveData);
    EXPECT_NEAR(clamped.Evaluate(0.45), 1.0, 1e-6);
    EXPECT_NEAR(late.Evaluate(0.45), 1.0, 1e-6);
}

TEST(CurveValue, TangentDigitsAreReadOnlyByCurvesWithTangents)
{
    // Without tangents every other character is a point: five of them.
    const std::string text = "#.9P~~.9P";
    CurveValue plain, smooth;
    plain.SetCurve("a0,1,0," + text);
    smooth.SetCurve("b+0,1,0,1," + text);
    EXPECT_NE(plain.mCurveData, smooth.mCurveData);
    EXPECT_EQ(plain.mCurveData->mPoints.size(), 5u);
    ASSERT_EQ(smooth.mCurveData->mPoints.size(), 2u);
    // (0, 0) and (0.1, 1) both at 45 degrees: symmetric about their middle.
    EXPECT_NEAR(smooth.Evaluate(0.05), 0.5, 1e-5);
    EXPECT_NEAR(smooth.Evaluate(0.5), 1.0, 1e-6);
}

TEST(CurveValue, MalformedCurvesGiveNoPoints)
{
    struct Case {
        std::string curve;
        double expected;  // at every input
    } cases[] = {
        {"", 0.0},
        {"a", 0.0},
        {"b", 0.0},
        {"b#", 0.0},
        {"b#0.5,2", 0.0},          // a later comma missing: no points
        {"a0,1", 0.0},
        {"a0,1,0,", 0.0},          // no point text
        {"a0,1,0,     ", 0.0},     // spaces only
        {"ax,y,z,#~~", 0.0},       // numbers that do not parse are 0: an empty output range
        {"b#0,1,0,0,#~~", 0.0},    // an empty input range
        {"b+0,1,0,1,#.", 0.0},     // one point, its tangent cut short
    };
    for (const Case& c : cases) {
        for (double input : {-1.0, 0.0, 0.05, 0.5, 1.0, 9.0}) {
            CurveValue value;
            value.SetCurve(c.curve);
            EXPECT_EQ(value.Evaluate(input), c.expected) << "'" << c.curve << "' at " << input;
        }
    }
    CurveValue none;
    none.SetCurve("a0,1");
    EXPECT_EQ(none.mCurveData, nullptr);
    EXPECT_FALSE(none.mTangents);
    CurveValue bare;
    bare.SetCurve("b#");
    EXPECT_TRUE(bare.mTangents);  // no comma after the header at all
}

TEST(CurveValue, HostileTextsStayInRange)
{
    std::string junk = "a0,1,0,";
    for (int i = 0; i < 256; ++i)
        junk += static_cast<char>(i);
    std::string many = "a0,1,0,";
    for (int i = 0; i < 40000; ++i)
        many += (i % 2) ? '$' : static_cast<char>('#' + i % 90);
    for (const std::string& curve : {junk, many}) {
        CurveValue value;
        value.SetCurve(curve);
        for (double input : {0.0, 0.3, 0.999, 1.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
            double out = value.Evaluate(input);
            EXPECT_GE(out, 0.0) << input;
            EXPECT_LE(out, 1.0) << input;
        }
    }
}

TEST(CurveValue, AdvancingCurveWithoutAnApplicationStays)
{
    ASSERT_EQ(gZestAppBase, nullptr);
    CurveValue value;
    value.SetCurve("b30,1,0.01,1," + std::string(kLine));
    EXPECT_TRUE(value.mAdvancesWithUpdates);
    EXPECT_EQ(value.GetInput(), 0.0);
    value.SetInput(0.5);
    EXPECT_EQ(value.GetInput(), 0.5);
}

LRESULT CALLBACK CurveTestWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (gZestAppBase != nullptr && gZestAppBase->mHWnd == hwnd &&
        gZestAppBase->FilterWindowMessage(wParam, &result, msg, lParam))
        return result;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class SteppedApp : public ZestApp {
public:
    SteppedApp() { mClock = [this] { return mNow; }; }
    DWORD mNow = 100000;
};

TEST(CurveValue, AdvancesWithTheApplicationsUpdateSteps)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = CurveTestWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "CurveValueTestWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowA("CurveValueTestWindow", "curve", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr) << "no display";
    SteppedApp* app = new SteppedApp();
    ASSERT_TRUE(app->Init(window, "."));
    auto step = [app](int steps) {
        for (int i = 0; i < steps; ++i) {
            app->mNow += 10;
            app->PumpFrame();
        }
    };
    step(3);
    int start = app->mStepCount;

    CurveValue value;
    value.SetCurve("b30,1,0.01,1," + std::string(kLine));
    EXPECT_EQ(value.mStartStepCount, start);
    EXPECT_EQ(value.GetInput(), 0.0);
    step(25);
    ASSERT_EQ(app->mStepCount, start + 25);
    EXPECT_NEAR(value.GetInput(), 0.25, 1e-9);
    EXPECT_NEAR(value.GetOutput(), 0.25, 1e-4);
    // SetInput does not move a curve that follows the update steps.
    value.SetInput(0.9);
    EXPECT_NEAR(value.GetInput(), 0.25, 1e-9);
    step(100);
    EXPECT_EQ(value.GetInput(), 1.0);  // stops at the end of its input range
    EXPECT_NEAR(value.GetOutput(), 1.0, 1e-6);

    // Input range 0-2 at 0.04 a step: halfway after 25 steps.
    CurveValue wide;
    wide.SetCurve("b30,10,0.04,2," + std::string(kLine));
    step(25);
    EXPECT_NEAR(wide.GetInput(), 1.0, 1e-9);
    EXPECT_NEAR(wide.GetOutput(), 5.0, 1e-3);

    delete app;
    DestroyWindow(window);
}

}  // namespace
