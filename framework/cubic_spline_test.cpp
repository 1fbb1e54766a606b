#include "framework/cubic_spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zest;

namespace {

// The same curve worked out another way: the slopes of a spline with unit parameter steps and zero
// end slopes solve s[i-1] + 4 s[i] + s[i+1] = 3 (v[i+1] - v[i-1]); each segment is then the
// Hermite cubic between its end values and slopes.
std::vector<double> ReferenceSlopes(const std::vector<double>& v)
{
    size_t n = v.size();
    std::vector<double> s(n, 0.0);
    if (n < 3)
        return s;
    size_t m = n - 2;  // interior slopes
    std::vector<double> diag(m, 4.0), rhs(m);
    for (size_t i = 0; i < m; ++i)
        rhs[i] = 3.0 * (v[i + 2] - v[i]);
    for (size_t i = 1; i < m; ++i) {
        double w = 1.0 / diag[i - 1];
        diag[i] -= w;
        rhs[i] -= w * rhs[i - 1];
    }
    s[m] = rhs[m - 1] / diag[m - 1];
    for (size_t i = m - 1; i-- > 0;)
        s[i + 1] = (rhs[i] - s[i + 2]) / diag[i];
    return s;
}

double ReferenceAt(const std::vector<double>& v, const std::vector<double>& s, double t)
{
    size_t c = static_cast<size_t>(t);
    if (c >= v.size() - 1)
        c = v.size() - 2;
    double u = t - c;
    double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u;
    double h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    return h00 * v[c] + h10 * s[c] + h01 * v[c + 1] + h11 * s[c + 1];
}

TEST(CubicSpline, TwoPointsFollowTheSmoothStep)
{
    CubicSpline spline;
    spline.AppendPoint(2.0, 10.0);
    spline.AppendPoint(4.0, 6.0);
    spline.Fit();
    // 3u^2 - 2u^3 between the ends: 0.15625 at u = 0.25.
    EXPECT_NEAR(spline.XAt(0.0), 2.0, 1e-12);
    EXPECT_NEAR(spline.XAt(0.25), 2.0 + 2.0 * 0.15625, 1e-12);
    EXPECT_NEAR(spline.YAt(0.5), 8.0, 1e-12);
    EXPECT_NEAR(spline.YAt(1.0), 6.0, 1e-12);
    // Outside the parameter range the end points hold.
    EXPECT_NEAR(spline.XAt(-3.0), 2.0, 1e-12);
    EXPECT_NEAR(spline.YAt(7.5), 6.0, 1e-12);
}

TEST(CubicSpline, ThreePointsByHand)
{
    // x: 0, 0.5, 1 has the middle slope 3/4; y: 1, 0, 1 has 0. At t = 0.5:
    // x = 0.5 h01 + 0.75 h11 = 0.25 - 0.09375, y = 1 - h01 = 0.5.
    CubicSpline spline;
    spline.AppendPoint(0.0, 1.0);
    spline.AppendPoint(0.5, 0.0);
    spline.AppendPoint(1.0, 1.0);
    spline.Fit();
    EXPECT_NEAR(spline.XAt(0.5), 0.15625, 1e-12);
    EXPECT_NEAR(spline.YAt(0.5), 0.5, 1e-12);
    EXPECT_NEAR(spline.XAt(1.5), 0.84375, 1e-12);
    EXPECT_NEAR(spline.YAt(1.0), 0.0, 1e-12);
}

TEST(CubicSpline, MatchesTheSlopeFormOnIrregularData)
{
    std::vector<double> xs, ys;
    for (int i = 0; i < 12; ++i) {
        xs.push_back(i * 0.09 + ((i * 37) % 11) * 0.004);
        ys.push_back(((i * 53) % 17) / 17.0 - 0.3);
    }
    CubicSpline spline;
    for (size_t i = 0; i < xs.size(); ++i)
        spline.AppendPoint(xs[i], ys[i]);
    spline.Fit();
    std::vector<double> sx = ReferenceSlopes(xs), sy = ReferenceSlopes(ys);
    for (double t = 0.0; t <= 11.0; t += 0.125) {
        EXPECT_NEAR(spline.XAt(t), ReferenceAt(xs, sx, t), 1e-9) << t;
        EXPECT_NEAR(spline.YAt(t), ReferenceAt(ys, sy, t), 1e-9) << t;
    }
}

TEST(CubicSpline, FewerThanTwoPointsAndRefits)
{
    CubicSpline empty;
    empty.Fit();
    EXPECT_EQ(empty.XAt(0.5), 0.0);
    CubicSpline one;
    one.AppendPoint(0.3, 0.7);
    one.Fit();
    EXPECT_EQ(one.XAt(0.0), 0.3);
    EXPECT_EQ(one.YAt(2.0), 0.7);
    // A point appended after a fit counts once the spline is fitted again.
    one.AppendPoint(0.5, 0.1);
    one.Fit();
    EXPECT_NEAR(one.YAt(1.0), 0.1, 1e-12);
}

TEST(CubicSpline, LongCurvesFit)
{
    CubicSpline spline;
    const int n = 50000;
    for (int i = 0; i < n; ++i)
        spline.AppendPoint(i / double(n), (i % 7) / 7.0);
    spline.Fit();  // a dense solve would need 40 GB
    for (int i = 0; i < n; i += 997) {
        EXPECT_NEAR(spline.XAt(i), i / double(n), 1e-9);
        EXPECT_NEAR(spline.YAt(i), (i % 7) / 7.0, 1e-9);
    }
}

}  // namespace
