#include "ui/window_fit.hpp"

#include <algorithm>

namespace {

struct Span {
    int start;
    int length;
};

// One axis: the inside's span within the area's span, with `before` and `after` of frame on
// either side of it.
Span fit_span(Span inside, int before, int after, Span area) {
    inside.length = std::clamp(inside.length, 1, std::max(1, area.length - before - after));
    int lowest = area.start + before;
    int highest = area.start + area.length - after - inside.length;
    // When not even one row fits, the top-left edge wins: the title bar stays in reach.
    inside.start = std::max(std::min(inside.start, highest), lowest);
    return inside;
}

bool reaches_past_end(Span inside, int after, Span area) {
    return inside.start + inside.length + after > area.start + area.length;
}

} // namespace

ScreenRect fit_into_work_area(ScreenRect inside, FrameMargins frame, ScreenRect work_area) {
    const Span across{inside.x, inside.width};
    const Span down{inside.y, inside.height};
    const Span area_across{work_area.x, work_area.width};
    const Span area_down{work_area.y, work_area.height};
    Span fitted_across = fit_span(across, frame.left, frame.right, area_across);
    Span fitted_down = fit_span(down, frame.top, frame.bottom, area_down);
    bool shrunk = fitted_across.length != across.length || fitted_down.length != down.length;
    if (!shrunk && !reaches_past_end(across, frame.right, area_across) &&
        !reaches_past_end(down, frame.bottom, area_down))
        return inside;
    return {fitted_across.start, fitted_down.start, fitted_across.length, fitted_down.length};
}
