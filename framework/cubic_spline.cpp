#include "framework/cubic_spline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Zest {

namespace {

// The spline's equations touch at most the segment's own and the next segment's coefficients, so
// the matrix is banded: at most kLower entries below and kUpper above the diagonal. Elimination
// with partial pivoting stays inside the band widened by kLower, which keeps a long curve at
// linear cost instead of a dense matrix of (4 x points)^2 entries.
const int kLower = 4;
const int kUpper = 3;
const int kWidth = 2 * kLower + kUpper + 1;

class BandSystem {
public:
    explicit BandSystem(int n) : mN(n), mA(static_cast<size_t>(n) * kWidth, 0.0), mB(n, 0.0) {}

    double& At(int row, int col) { return mA[static_cast<size_t>(row) * kWidth + (col - row + kLower)]; }
    double& Rhs(int row) { return mB[row]; }

    std::vector<double> Solve()
    {
        for (int j = 0; j < mN; ++j) {
            int lastRow = std::min(mN - 1, j + kLower);
            int lastCol = std::min(mN - 1, j + kLower + kUpper);
            int pivot = j;
            for (int i = j + 1; i <= lastRow; ++i)
                if (std::fabs(At(i, j)) > std::fabs(At(pivot, j)))
                    pivot = i;
            if (At(pivot, j) == 0.0)
                continue;
            if (pivot != j) {
                for (int k = j; k <= lastCol; ++k)
                    std::swap(At(j, k), At(pivot, k));
                std::swap(mB[j], mB[pivot]);
            }
            for (int i = j + 1; i <= lastRow; ++i) {
                double factor = At(i, j) / At(j, j);
                if (factor == 0.0)
                    continue;
                for (int k = j; k <= lastCol; ++k)
                    At(i, k) -= factor * At(j, k);
                mB[i] -= factor * mB[j];
            }
        }
        std::vector<double> x(mN, 0.0);
        for (int j = mN - 1; j >= 0; --j) {
            double sum = mB[j];
            int lastCol = std::min(mN - 1, j + kLower + kUpper);
            for (int k = j + 1; k <= lastCol; ++k)
                sum -= At(j, k) * x[k];
            x[j] = At(j, j) != 0.0 ? sum / At(j, j) : 0.0;
        }
        return x;
    }

private:
    int mN;
    std::vector<double> mA;
    std::vector<double> mB;
};

}  // namespace

void CubicSpline::AppendPoint(double x, double y)
{
    mX.push_back(x);
    mY.push_back(y);
    mXCoefficients.clear();
    mYCoefficients.clear();
}

void CubicSpline::Fit()
{
    mXCoefficients.clear();
    mYCoefficients.clear();
    if (mX.size() < 2)
        return;
    mXCoefficients = FitValues(mX);
    mYCoefficients = FitValues(mY);
}

std::vector<double> CubicSpline::FitValues(const std::vector<double>& v)
{
    int m = static_cast<int>(v.size()) - 1;
    BandSystem system(4 * m);
    // Unknowns A, B, C, D of segment s at 4s .. 4s + 3.
    int row = 0;
    system.At(row, 2) = 1.0;  // zero slope at the start
    ++row;
    for (int s = 0; s < m; ++s) {
        int a = 4 * s;
        system.At(row, a + 3) = 1.0;
        system.Rhs(row) = v[s];
        ++row;
        system.At(row, a) = 1.0;
        system.At(row, a + 1) = 1.0;
        system.At(row, a + 2) = 1.0;
        system.Rhs(row) = v[s + 1] - v[s];
        ++row;
        // The slope at the segment's end is the next segment's start slope, 0 at the last point.
        system.At(row, a) = 3.0;
        system.At(row, a + 1) = 2.0;
        system.At(row, a + 2) = 1.0;
        if (s + 1 < m)
            system.At(row, a + 6) = -1.0;
        ++row;
        if (s + 1 < m) {
            system.At(row, a) = 6.0;
            system.At(row, a + 1) = 2.0;
            system.At(row, a + 5) = -2.0;
            ++row;
        }
    }
    return system.Solve();
}

double CubicSpline::Evaluate(const std::vector<double>& coefficients, const std::vector<double>& values, double t)
{
    int segments = static_cast<int>(coefficients.size() / 4);
    if (segments == 0)
        return values.empty() ? 0.0 : values[0];
    int c;
    double u;
    if (!(t > 0.0)) {  // NaN too
        c = 0;
        u = 0.0;
    } else if (t >= segments) {
        c = segments - 1;
        u = 1.0;
    } else {
        c = static_cast<int>(std::floor(t));
        if (c > segments - 1)
            c = segments - 1;
        u = t - c;
    }
    const double* k = &coefficients[4 * c];
    return ((k[0] * u + k[1]) * u + k[2]) * u + k[3];
}

}  // namespace Zest
