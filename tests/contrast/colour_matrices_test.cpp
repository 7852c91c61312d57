// The two colour matrices hold exactly the floats nearest to their decimals.
// The algorithm's own tests take the matrices as given, so a mistyped entry
// would show nowhere else.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "KestruneFilter.h"

namespace {

struct MatrixCase {
    const char* name;
    const float (*actual)[4];
    float expected[3][4];
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.name;
}

class ColourMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(ColourMatrix, HoldsTheFloatsOfItsDecimals) {
    const MatrixCase& c = GetParam();
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(c.actual[row][column], c.expected[row][column]) << "row " << row << ", column " << column;
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, ColourMatrix,
    ::testing::Values(MatrixCase{"RGBtoYUV",
                                 RGBtoYUV,
                                 {{0.299f, 0.587f, 0.114f, 0.0f},
                                  {-0.169f, -0.331f, 0.5f, 0.0f},
                                  {0.5f, -0.419f, -0.081f, 0.0f}}},
                      MatrixCase{"YUVtoRGB",
                                 YUVtoRGB,
                                 {{1.0f, -0.0009f, 1.4017f, 0.0f},
                                  {1.0f, -0.3437f, -0.7142f, 0.0f},
                                  {1.0f, 1.7722f, 0.001f, 0.0f}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
