// The bitmap filters on a 4000 × 3000 RGBA bitmap beside OpenCV on the same
// pixels in the same run, and beside a memcpy of the buffer:
//   scaleWithDivisor (a table over the colour bytes)  vs  cv::LUT (alpha mapped to itself)
//   3 × 3 matrix filters (Gaussian / 16, sharpen)       vs  cv::filter2D
//   edgeDetect                                           vs  Prewitt as two cv::filter2D (16-bit results)
//   medianFilter 3 and 5                                 vs  cv::medianBlur
//   grayScale                                            vs  cv::cvtColor RGBA → grey
// Our filters work in place on one core. OpenCV runs on one thread
// (cv::setNumThreads(1)) for the ratio, and once more on all cores for
// reference. Runs are interleaved and each figure is a median; every run
// starts from the same pixels.
//
// Run as: welmo_bench_bitmap [runs]
#include "bench_support.hpp"

#include "welmo/bitmap/convolution.hpp"
#include "welmo/bitmap/point_filters.hpp"
#include "welmo/bitmap/statistical_filters.hpp"
#include "welmo/bitmap/transformation_tables.hpp"

#include "bitmap/vector_kernels.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace welmo;
using bench::median;
using Clock = std::chrono::steady_clock;

constexpr int kWide = 4000, kHigh = 3000;

// Smooth gradients with noise: neither flat nor pure noise.
void fillPixels(std::uint8_t* data, std::size_t bytesPerRow)
{
    std::mt19937 random(42);
    for (int y = 0; y < kHigh; ++y) {
        std::uint8_t* row = data + std::size_t(y) * bytesPerRow;
        for (int x = 0; x < kWide; ++x) {
            const int noise = int(random() % 32);
            row[4 * x + 0] = std::uint8_t((x * 255 / kWide + noise) & 0xFF);
            row[4 * x + 1] = std::uint8_t((y * 255 / kHigh + noise) & 0xFF);
            row[4 * x + 2] = std::uint8_t(((x + y) / 28 + noise) & 0xFF);
            row[4 * x + 3] = std::uint8_t(255 - noise);
        }
    }
}

struct Timed {
    double ours = 0, peer = 0, peerAllThreads = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, kWide, kHigh, 8, 4, true, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    if (!bitmap) {
        std::fprintf(stderr, "welmo_bench_bitmap: cannot make the bitmap\n");
        return 1;
    }
    const std::size_t bytes = std::size_t(bitmap->bytesPerRow()) * kHigh;
    std::vector<std::uint8_t> pristine(bytes);
    fillPixels(pristine.data(), std::size_t(bitmap->bytesPerRow()));
    cv::Mat source(kHigh, kWide, CV_8UC4), target(kHigh, kWide, CV_8UC4);
    cv::Mat grey(kHigh, kWide, CV_8UC1), gradientX(kHigh, kWide, CV_16SC4), gradientY(kHigh, kWide, CV_16SC4);
    std::vector<std::uint8_t> copyTarget(bytes);

    const auto restore = [&] {
        std::memcpy(bitmap->bitmapData(), pristine.data(), bytes);
        std::memcpy(source.data, pristine.data(), bytes);
    };
    const auto time = [](const std::function<void()>& work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const auto measure = [&](const std::function<void()>& ours, const std::function<void()>& peer) {
        std::vector<double> a, b, c;
        for (int run = 0; run < runs; ++run) {
            restore();
            a.push_back(time(ours));
            restore();
            cv::setNumThreads(1);
            b.push_back(time(peer));
            restore();
            cv::setNumThreads(-1);
            c.push_back(time(peer));
        }
        return Timed { median(a), median(b), median(c) };
    };

    std::vector<double> copies;
    for (int run = 0; run < runs; ++run)
        copies.push_back(time([&] { std::memcpy(copyTarget.data(), pristine.data(), bytes); }));
    const double memcpyTime = median(copies);

    cv::Mat lut(1, 256, CV_8UC4);
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t half = std::uint8_t(std::min(255, int(i / 2.0f + 0.5f)));
        lut.at<cv::Vec4b>(0, i) = cv::Vec4b(half, half, half, std::uint8_t(i));
    }
    const std::int32_t gaussian[3][3] = { { 1, 2, 1 }, { 2, 4, 2 }, { 1, 2, 1 } };
    const std::int32_t sharpen[3][3] = { { 0, -1, 0 }, { -1, 5, -1 }, { 0, -1, 0 } };
    const cv::Mat gaussianKernel = (cv::Mat_<float>(3, 3) << 1, 2, 1, 2, 4, 2, 1, 2, 1) / 16.0f;
    const cv::Mat sharpenKernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
    const cv::Mat prewittX = (cv::Mat_<float>(3, 3) << -1, 0, 1, -1, 0, 1, -1, 0, 1);
    const cv::Mat prewittY = (cv::Mat_<float>(3, 3) << -1, -1, -1, 0, 0, 0, 1, 1, 1);

    struct Row {
        const char* ours;
        const char* peer;
        double goal;
        Timed timed;
    };
    std::vector<Row> rows;
    rows.push_back({ "scaleWithDivisor 2, 0", "cv::LUT", 0.5,
                     measure([&] { scaleWithDivisor(*bitmap, 2.0f, 0.0f); }, [&] { cv::LUT(source, lut, source); }) });
    rows.push_back({ "applyMatrixFilter Gaussian/16", "cv::filter2D", 1.0,
                     measure([&] { applyMatrixFilter(*bitmap, gaussian, 16, 0); },
                             [&] { cv::filter2D(source, target, -1, gaussianKernel); }) });
    rows.push_back({ "applyMatrixFilter sharpen", "cv::filter2D", 1.0,
                     measure([&] { applyMatrixFilter(*bitmap, sharpen, 1, 0); },
                             [&] { cv::filter2D(source, target, -1, sharpenKernel); }) });
    rows.push_back({ "edgeDetect NO", "2 x cv::filter2D", 1.0,
                     measure([&] { edgeDetect(*bitmap, false); },
                             [&] {
                                 cv::filter2D(source, gradientX, CV_16S, prewittX);
                                 cv::filter2D(source, gradientY, CV_16S, prewittY);
                             }) });
    rows.push_back({ "medianFilter 3", "cv::medianBlur 3", 1.0,
                     measure([&] { medianFilter(*bitmap, 3); }, [&] { cv::medianBlur(source, target, 3); }) });
    rows.push_back({ "medianFilter 5", "cv::medianBlur 5", 1.0,
                     measure([&] { medianFilter(*bitmap, 5); }, [&] { cv::medianBlur(source, target, 5); }) });
    rows.push_back({ "grayScale NO", "cv::cvtColor RGBA2GRAY", 1.5,
                     measure([&] { grayScale(*bitmap, false, 0); },
                             [&] { cv::cvtColor(source, grey, cv::COLOR_RGBA2GRAY); }) });

    const detail::VectorKernels* kernels = detail::vectorKernels();
    std::printf("%d x %d RGBA (%.1f MB), median of %d runs, vector loops: %s, OpenCV %s\n", kWide, kHigh,
                double(bytes) / 1e6, runs, kernels ? kernels->name : "none", CV_VERSION);
    std::printf("memcpy of the buffer: %.2f ms\n\n", memcpyTime);
    std::printf("%-31s %9s  %-24s %9s %9s  %6s %5s  %s\n", "ours", "ms", "peer", "1 thread", "all", "ratio", "goal",
                "x memcpy");
    for (const Row& row : rows) {
        const double ratio = row.timed.ours / row.timed.peer;
        std::printf("%-31s %9.2f  %-24s %9.2f %9.2f  %6.2f %5.2f  %.1f %s\n", row.ours, row.timed.ours, row.peer,
                    row.timed.peer, row.timed.peerAllThreads, ratio, row.goal, row.timed.ours / memcpyTime,
                    ratio <= row.goal ? "" : "(goal missed)");
    }
    return 0;
}
