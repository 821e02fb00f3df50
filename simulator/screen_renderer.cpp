/*
 * Renders a synthetic instrument screenshot into an in-memory RGB canvas and returns it encoded as
 * an uncompressed 24-bit BMP. RenderScreenBitmap draws a banner with the model and mode, then
 * either a display-off notice or an optional title, a graticule, a deterministic spectrum trace
 * and axis labels. Canvas keeps its pixels row-major from the top; EncodeBmp turns them into the
 * bottom-up, BGR, 4-byte-padded rows the BMP format requires. Every drawing call clips to the
 * canvas, so coordinates off the screen are ignored and never fault.
 */
#include "simulator/screen_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace norvanesa::sim {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kBackground{12, 16, 28};
constexpr Rgb kGraticule{60, 70, 90};
constexpr Rgb kTrace{250, 220, 40};
constexpr Rgb kText{220, 225, 235};
constexpr Rgb kBanner{30, 60, 110};

// 5x7 glyphs, one byte per row, bit 4 = leftmost column.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {28, 18, 17, 17, 17, 18, 28}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {',', {0, 0, 0, 0, 12, 4, 8}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'-', {0, 0, 0, 31, 0, 0, 0}},
    {'+', {0, 4, 4, 31, 4, 4, 0}},       {'/', {0, 1, 2, 4, 8, 16, 0}},
    {'(', {2, 4, 8, 8, 8, 4, 2}},        {')', {8, 4, 2, 2, 2, 4, 8}},
    {'"', {10, 10, 0, 0, 0, 0, 0}},      {'\'', {4, 4, 0, 0, 0, 0, 0}},
    {'?', {14, 17, 1, 2, 4, 0, 4}},      {'#', {10, 10, 31, 10, 31, 10, 10}},
};

class Canvas {
public:
    // Pixels are stored row-major, starting from the top row.
    Canvas(int width, int height) : width_(width), height_(height), pixels_(width * height) {}

    // Fills the half-open rectangle [x0,x1) by [y0,y1). Clamping to the canvas means an off-canvas
    // or inverted rectangle draws nothing.
    void Fill(int x0, int y0, int x1, int y1, Rgb color) {
        x0 = std::clamp(x0, 0, width_);
        x1 = std::clamp(x1, 0, width_);
        y0 = std::clamp(y0, 0, height_);
        y1 = std::clamp(y1, 0, height_);
        for (int y = y0; y < y1; ++y)
            std::fill(pixels_.begin() + y * width_ + x0, pixels_.begin() + y * width_ + x1, color);
    }
    void Set(int x, int y, Rgb color) {
        if (x >= 0 && x < width_ && y >= 0 && y < height_)
            pixels_[y * width_ + x] = color;
    }
    // Integer Bresenham stepping that works for every direction and plots both end points. Each
    // point goes through Set, so the parts of a line outside the canvas are dropped.
    void Line(int x0, int y0, int x1, int y1, Rgb color) {
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int error = dx + dy;
        for (;;) {
            Set(x0, y0, color);
            if (x0 == x1 && y0 == y1)
                break;
            const int e2 = 2 * error;
            if (e2 >= dy) {
                error += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    }
    /// Draws text at scale 2 (10x14 glyph cells, 12 pixels apart); unknown characters blank.
    void Text(int x, int y, std::string_view text, Rgb color) {
        for (char raw : text) {
            // Lower-case letters are drawn with the upper-case glyphs.
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
            for (const auto& glyph : kFont) {
                if (glyph.c != c)
                    continue;
                // Each set bit becomes a 2x2 block; the mask 16 >> col reads bit 4 as column 0.
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (glyph.rows[row] & (16 >> col))
                            Fill(x + col * 2, y + row * 2, x + col * 2 + 2, y + row * 2 + 2, color);
                break;
            }
            // The pen advances 12 pixels even for a character without a glyph, so unknown
            // characters leave a gap.
            x += 12;
        }
    }

    std::string EncodeBmp() const {
        // Each BMP row is padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, rounded up
        // to 16.
        const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width_) * 3 + 3) & ~3u;
        const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(height_);
        // 14-byte file header followed by a 40-byte info header; the pixel data starts right after
        // them.
        const std::uint32_t offset = 14 + 40;
        std::string out(offset + imageBytes, '\0');
        // All header fields are written little-endian, as BMP requires.
        auto put16 = [&](std::size_t at, std::uint16_t v) {
            out[at] = static_cast<char>(v & 0xFF);
            out[at + 1] = static_cast<char>(v >> 8);
        };
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        out[0] = 'B';
        out[1] = 'M';
        put32(2, offset + imageBytes);
        put32(10, offset);
        put32(14, 40);
        put32(18, static_cast<std::uint32_t>(width_));
        put32(22, static_cast<std::uint32_t>(height_));  // positive: bottom-up rows
        put16(26, 1);
        put16(28, 24);
        put32(30, 0);  // BI_RGB
        put32(34, imageBytes);
        put32(38, 2835);  // 72 dpi
        put32(42, 2835);
        for (int y = 0; y < height_; ++y) {
            // Canvas row y is written to file row height-1-y because a positive height means the
            // file stores the bottom row first.
            char* row = out.data() + offset + static_cast<std::size_t>(height_ - 1 - y) * rowBytes;
            for (int x = 0; x < width_; ++x) {
                const Rgb& p = pixels_[y * width_ + x];
                // BMP stores each pixel in blue, green, red order.
                row[x * 3] = static_cast<char>(p.b);
                row[x * 3 + 1] = static_cast<char>(p.g);
                row[x * 3 + 2] = static_cast<char>(p.r);
            }
        }
        return out;
    }

private:
    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

}  // namespace

std::string RenderScreenBitmap(const ScreenContent& content) {
    Canvas canvas(kScreenWidth, kScreenHeight);
    canvas.Fill(0, 0, kScreenWidth, kScreenHeight, kBackground);
    canvas.Fill(0, 0, kScreenWidth, 24, kBanner);
    canvas.Text(8, 5, content.model + "  " + content.settings.mode, kText);
    // With the display off only the banner and the notice are drawn.
    if (!content.settings.displayEnabled) {
        canvas.Text(200, 230, "DISPLAY OFF", kText);
        return canvas.EncodeBmp();
    }
    if (!content.settings.title.empty())
        canvas.Text(8, 30, content.settings.title.substr(0, 50), kText);
    // Graticule: 10 x 8 divisions.
    const int left = 40, top = 56, right = 600, bottom = 440;
    for (int i = 0; i <= 10; ++i) {
        const int x = left + (right - left) * i / 10;
        canvas.Line(x, top, x, bottom, kGraticule);
    }
    for (int i = 0; i <= 8; ++i) {
        const int y = top + (bottom - top) * i / 8;
        canvas.Line(left, y, right, y, kGraticule);
    }
    // A spectrum: a noise floor with a carrier in the middle, deterministic.
    std::uint32_t seed = 12345;
    int previousY = bottom - 40;
    for (int x = left; x <= right; ++x) {
        seed = seed * 1103515245u + 12345u;
        // Five bits of the seed give 0..31, divided by 4 for 0..7.75 pixels of noise.
        const double noise = static_cast<double>((seed >> 16) & 0x1F) / 4.0;
        const double offset = (x - (left + right) / 2) / 6.0;
        // offset is the pixel distance from x = 320 divided by 6, so the peak is 300 pixels high
        // at the centre and below one pixel once the distance passes about 15 pixels; at the
        // centre y is about 400 - 300 = 100.
        const double peak = 300.0 * std::exp(-offset * offset);
        // Clamping keeps the trace inside the graticule even where noise plus peak would
        // overshoot.
        const int y = std::clamp(bottom - 40 - static_cast<int>(noise + peak), top, bottom);
        // Joining each column to the previous y keeps steep flanks continuous; the first segment
        // starts from the baseline, 40 pixels above the bottom.
        canvas.Line(x - 1, previousY, x, y, kTrace);
        previousY = y;
    }
    canvas.Text(left, bottom + 12, "CENTER 1.000 GHZ", kText);
    // The span label starts 16 glyph cells (192 pixels) left of the right edge, so its 14
    // characters end at x = 576, inside the graticule.
    canvas.Text(right - 16 * 12, bottom + 12, "SPAN 10.00 MHZ", kText);
    return canvas.EncodeBmp();
}

}  // namespace norvanesa::sim
