#include "ui/window_fit.hpp"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const ScreenRect& rect, std::ostream* out) {
    *out << rect.width << "x" << rect.height << " at " << rect.x << "," << rect.y;
}

namespace {

// Frames as Windows draws them at 150 % (borders 8, title bar and border 31) or none at all, as
// on X11 without a window manager.
constexpr FrameMargins kFramed{8, 31, 8, 8};
constexpr FrameMargins kBare{};

TEST(FitIntoWorkArea, ShrinksAndMovesOnlyWhatLiesOutside) {
    struct Case {
        const char* what;
        ScreenRect inside;
        FrameMargins frame;
        ScreenRect work_area;
        ScreenRect fitted;
    } const cases[] = {
        {"fits: size and place kept", {100, 100, 760, 560}, kFramed, {0, 0, 1920, 1040}, {100, 100, 760, 560}},
        {"fits exactly, frame touching every edge", {8, 31, 1904, 1001}, kFramed, {0, 0, 1920, 1040},
         {8, 31, 1904, 1001}},
        {"150 % on 1280x800 above a task bar: as tall as the work area", {26, 33, 1140, 840}, kFramed,
         {0, 0, 1280, 760}, {26, 31, 1140, 721}},
        {"150 % on 1280x720 without a window manager", {0, 0, 1140, 840}, kBare, {0, 0, 1280, 720},
         {0, 0, 1140, 720}},
        {"not yet placed at the origin, frame outside: left to the window manager", {0, 0, 1140, 840}, kFramed,
         {0, 40, 1600, 1160}, {0, 0, 1140, 840}},
        {"not yet placed and too tall: moved below the panel", {0, 0, 1140, 840}, {1, 26, 1, 5}, {0, 40, 1280, 680},
         {1, 66, 1140, 649}},
        {"past the right and bottom edges: moved back, not shrunk", {1000, 600, 760, 560}, kFramed,
         {0, 0, 1366, 728}, {598, 160, 760, 560}},
        {"monitor left of the primary one, at negative coordinates", {-1300, 200, 1140, 840}, kFramed,
         {-1280, 0, 1280, 1024}, {-1272, 176, 1140, 840}},
        {"wider and taller than the work area", {0, 0, 2000, 1500}, kFramed, {0, 0, 1366, 728},
         {8, 31, 1350, 689}},
        {"work area smaller than the frame: the title bar stays at its top", {50, 50, 760, 560}, kFramed,
         {0, 0, 30, 20}, {8, 31, 14, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fit_into_work_area(c.inside, c.frame, c.work_area), c.fitted);
    }
}

} // namespace
