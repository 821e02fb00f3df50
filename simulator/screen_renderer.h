// Draws the analyzer's screen (graticule, a spectrum trace, annotations) and encodes it as
// a Windows bitmap file, the image "HCOP:SDUM:DATA? BMP" returns.
#pragma once

#include <cstdint>
#include <string>

#include "simulator/analyzer_settings.h"

namespace norvanesa::sim {

struct ScreenContent {
    std::string model;
    AnalyzerSettings settings;
};

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;

/// A 24-bit uncompressed BMP file (BITMAPFILEHEADER + BITMAPINFOHEADER, bottom-up rows
/// padded to four bytes) of kScreenWidth x kScreenHeight pixels.
std::string RenderScreenBitmap(const ScreenContent& content);

}  // namespace norvanesa::sim
