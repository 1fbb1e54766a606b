#pragma once
// A parametric cubic spline through 2-D points: point j sits at parameter j, the curve leaves the
// first point and reaches the last with zero slope, and x and y are fitted separately. No Win32 here.
#include <vector>

namespace Zest {

class CubicSpline {
public:
    void AppendPoint(double x, double y);
    // Nothing is fitted with fewer than two points.
    void Fit();
    // t from 0 to GetPointCount() - 1; outside that, the nearer end point. Before Fit (or with a
    // single point) the first point's value, 0 without points.
    double XAt(double t) const { return Evaluate(mXCoefficients, mX, t); }
    double YAt(double t) const { return Evaluate(mYCoefficients, mY, t); }
    int GetPointCount() const { return static_cast<int>(mX.size()); }

private:
    // A, B, C, D of A u^3 + B u^2 + C u + D per segment.
    static std::vector<double> FitValues(const std::vector<double>& values);
    static double Evaluate(const std::vector<double>& coefficients, const std::vector<double>& values, double t);

    std::vector<double> mX;
    std::vector<double> mY;
    std::vector<double> mXCoefficients;
    std::vector<double> mYCoefficients;
};

}  // namespace Zest
