#pragma once
// Where the window goes on its monitor: its first size and place made to fit the monitor's work
// area (the screen less the task bar and panels), frame included. Plain arithmetic, in the
// window system's screen coordinates.

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The window frame's thickness on each side of the inside (title bar, borders).
struct FrameMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The inside of a new window, shrunk where the window with its frame is wider or taller than the
// work area, and then moved as little as it takes to bring the whole window into it. A window
// whose size fits and that reaches past neither the right nor the bottom edge keeps its place:
// one whose frame only sticks out above or left has not been placed yet (a window manager on X11
// places it when it is shown).
ScreenRect fit_into_work_area(ScreenRect inside, FrameMargins frame, ScreenRect work_area);
