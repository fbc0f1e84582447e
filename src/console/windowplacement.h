#pragma once

namespace korvale::console {

// Where a window sits and how large it is, as kept in its section of Korvale.ini.
struct WindowPlacement {
    int width = 760;
    int height = 346;
    int top = 0;
    int left = 0;
    bool operator==(const WindowPlacement&) const = default;
};

}  // namespace korvale::console
