/*
 * Draws into an in-memory picture of palette indexes and, while an X window is open, copies the
 * changed region to it. Setting a graphics mode resets the picture and the pen state and raises
 * in_graphics; the calls that paint do nothing while that flag is down. A line, rectangle or text
 * is first recorded in the picture's lists, then painted pixel by pixel, and its bounding box is
 * sent to the window. Colour, line style and positions are state shared by the whole file, so they
 * must be set before the drawing call they are meant for. The signal path keeps to sig_atomic_t
 * variables and plain system calls.
 */
#include "graphics.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifdef HAVE_XLIB
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

constexpr int16_t SCREEN_WIDTH = 640;
constexpr int16_t SCREEN_HEIGHT = 480;
constexpr int16_t TEXT_COLUMNS = 80;
constexpr int16_t GRAPHICS_ROWS = 30;  // 480 / CELL_HEIGHT
constexpr int16_t START_ROWS = 25;
constexpr int16_t COLOURS = 16;
constexpr int16_t MODE_GRAPHICS = 18;
constexpr int16_t MODE_TEXT = 3;
constexpr int16_t ADAPTER_VGA = 8;
constexpr int16_t VIDEO_MEMORY = 256;
constexpr int CELL_WIDTH = 8;
constexpr int CELL_HEIGHT = 16;

constexpr std::array<uint32_t, 16> DEFAULT_PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The pixel vector is empty until enter_graphics sizes it, and set_pixel does not check for that,
// so painting has to stay behind the in_graphics test.
Picture picture;
GraphicsScreen screen = GraphicsScreen::window;
int16_t monitor = MONITOR_COLOUR;
int16_t colour = COLOURS - 1;
uint16_t line_style = LINE_SOLID;
int16_t position_x = 0;
int16_t position_y = 0;
int16_t text_row = 1;
int16_t text_column = 1;
// The last value given to gfx_set_background_colour, in that call's own byte order; the converted
// colour lives in palette[0].
int32_t background = 0;

// Read by the signal path.
volatile std::sig_atomic_t in_graphics = 0;
volatile std::sig_atomic_t trace_fd = -1;

// Also runs inside a signal handler, where stdio may not be used, hence the bare write. A partial
// write is continued from where it stopped; an error drops the rest of the text.
void trace(const char* text)
{
    int fd = trace_fd;
    if (fd < 0)
        return;
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// Converts at the moment a palette entry is stored, so a later change of monitor leaves the
// existing entries as they are. On a monochrome monitor the levels are weighted 30, 59 and 11 per
// cent: 0xAA0000 gives 170 * 30 / 100 = 51, shown as 0x333333.
uint32_t shown_colour(uint32_t rgb)
{
    if (monitor != MONITOR_MONOCHROME)
        return rgb;
    uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    uint32_t grey = (r * 30 + g * 59 + b * 11) / 100;
    return grey << 16 | grey << 8 | grey;
}

// Rows of 5 pixels, bit 4 leftmost. Lower case is shown as upper case.
struct Glyph {
    char c;
    uint8_t rows[7];
};

constexpr Glyph FONT[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'D', {0b11110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11110}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    {'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    {'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    {'Y', {0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'.', {0, 0, 0, 0, 0, 0b01100, 0b01100}},
    {',', {0, 0, 0, 0, 0b01100, 0b00100, 0b01000}},
    {':', {0, 0b01100, 0b01100, 0, 0b01100, 0b01100, 0}},
    {';', {0, 0b01100, 0b01100, 0, 0b01100, 0b00100, 0b01000}},
    {'-', {0, 0, 0, 0b11111, 0, 0, 0}},
    {'+', {0, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0}},
    {'=', {0, 0, 0b11111, 0, 0b11111, 0, 0}},
    {'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    {')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
    {'[', {0b01110, 0b01000, 0b01000, 0b01000, 0b01000, 0b01000, 0b01110}},
    {']', {0b01110, 0b00010, 0b00010, 0b00010, 0b00010, 0b00010, 0b01110}},
    {'<', {0b00010, 0b00100, 0b01000, 0b10000, 0b01000, 0b00100, 0b00010}},
    {'>', {0b01000, 0b00100, 0b00010, 0b00001, 0b00010, 0b00100, 0b01000}},
    {'/', {0, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0}},
    {'\'', {0b01100, 0b00100, 0b01000, 0, 0, 0, 0}},
    {'"', {0b01010, 0b01010, 0b01010, 0, 0, 0, 0}},
    {'!', {0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0, 0b00100}},
    {'?', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0, 0b00100}},
    {'%', {0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011}},
    {'_', {0, 0, 0, 0, 0, 0, 0b11111}},
    {'*', {0, 0b00100, 0b10101, 0b01110, 0b10101, 0b00100, 0}},
    {'#', {0b01010, 0b01010, 0b11111, 0b01010, 0b11111, 0b01010, 0b01010}},
};

// A hollow box for characters that FONT lacks, so that they stay visible and still take up their
// cell.
constexpr Glyph UNKNOWN_GLYPH = {'\0', {0b11111, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11111}};

const Glyph& glyph_for(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : FONT)
        if (g.c == c)
            return g;
    return UNKNOWN_GLYPH;
}

#ifdef HAVE_XLIB

// Doubles as the flag that the window is open: x_open sets it only once the window and the image
// exist, and the other X functions return at once while it is null.
Display* x_display = nullptr;
Window x_window = 0;
GC x_gc = nullptr;
XImage* x_image = nullptr;
// The connection's descriptor, copied here for the signal path, which may not ask Xlib for it; -1
// when there is nothing to close.
volatile std::sig_atomic_t x_fd = -1;

// Places each 8-bit level in the bits its mask gives it. With a red mask of 0xF800 the shift is 11
// and the mask comes down to 31, so level 170 becomes 170 * 31 / 255 = 20, stored as 0xA000.
unsigned long to_x_pixel(uint32_t rgb, const Visual* visual)
{
    auto place = [](uint32_t level, unsigned long mask) {
        // A zero mask has no set bit to find, so the loop below would never end.
        if (mask == 0)
            return 0UL;
        int shift = 0;
        while (!(mask & 1UL)) {
            mask >>= 1;
            ++shift;
        }
        unsigned long value = static_cast<unsigned long>(level) * mask / 255UL;
        return value << shift;
    };
    return place((rgb >> 16) & 0xFF, visual->red_mask) |
           place((rgb >> 8) & 0xFF, visual->green_mask) |
           place(rgb & 0xFF, visual->blue_mask);
}

// Both corners belong to the region. The palette is applied here and not when a pixel is drawn, so
// after a palette change the whole picture has to be sent again.
void x_put_region(int x0, int y0, int x1, int y1)
{
    if (!x_display)
        return;
    // Callers pass boxes that may hang over the edge, and XPutPixel past the image would write
    // outside its buffer. A right edge of 700 becomes 639; a box wholly outside ends up with its
    // corners crossed and is dropped.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, SCREEN_WIDTH - 1);
    y1 = std::min(y1, SCREEN_HEIGHT - 1);
    if (x0 > x1 || y0 > y1)
        return;
    const Visual* visual = DefaultVisual(x_display, DefaultScreen(x_display));
    std::array<unsigned long, 16> values;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = to_x_pixel(picture.palette[i], visual);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            XPutPixel(x_image, x, y, values[picture.pixels[static_cast<size_t>(y) * SCREEN_WIDTH + x] & 15]);
    XPutImage(x_display, x_window, x_gc, x_image, x0, y0, x0, y0,
              static_cast<unsigned>(x1 - x0 + 1), static_cast<unsigned>(y1 - y0 + 1));
    XFlush(x_display);
}

void x_show_all()
{
    x_put_region(0, 0, SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1);
}

// A window covered and uncovered while no drawing happens stays damaged
// until the next drawing call; the server's backing store usually hides it.
void x_handle_events()
{
    if (!x_display)
        return;
    // The queue is emptied first and the picture sent once, however many Expose events were
    // waiting.
    bool exposed = false;
    while (XPending(x_display)) {
        XEvent event;
        XNextEvent(x_display, &event);
        if (event.type == Expose)
            exposed = true;
    }
    if (exposed)
        x_show_all();
}

void x_close()
{
    if (!x_display)
        return;
    // XDestroyImage also frees the pixel buffer that x_open allocated, so it must not be freed
    // separately.
    if (x_image)
        XDestroyImage(x_image);
    XFreeGC(x_display, x_gc);
    XDestroyWindow(x_display, x_window);
    // Cleared before the connection closes, so that a signal arriving afterwards cannot close a
    // descriptor number that may already belong to something else.
    x_fd = -1;
    XCloseDisplay(x_display);
    x_display = nullptr;
    x_image = nullptr;
    x_gc = nullptr;
}

// An open window is kept and reused. Each failure releases what was created so far and leaves the
// file's X variables untouched, so x_display stays null.
bool x_open()
{
    if (x_display)
        return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int screen_number = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen_number);
    int depth = DefaultDepth(display, screen_number);
    // to_x_pixel builds pixel values from the colour masks, which works for TrueColor; other
    // visual classes would need a colormap.
    if (visual->c_class != TrueColor || depth < 15) {
        XCloseDisplay(display);
        return false;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen_number);
    attributes.backing_store = Always;
    attributes.event_mask = ExposureMask;
    Window window = XCreateWindow(display, RootWindow(display, screen_number), 0, 0,
                                  SCREEN_WIDTH, SCREEN_HEIGHT, 0, depth, InputOutput, visual,
                                  CWBackPixel | CWBackingStore | CWEventMask, &attributes);
    // Equal minimum and maximum sizes ask the window manager to keep the size fixed, since the
    // picture is not scaled.
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = SCREEN_WIDTH;
    hints.min_height = hints.max_height = SCREEN_HEIGHT;
    XSetWMNormalHints(display, window, &hints);
    XStoreName(display, window, "Morvel");
    // With no data and 0 bytes per line, Xlib works out the row length itself; the allocation
    // below depends on it.
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 nullptr, SCREEN_WIDTH, SCREEN_HEIGHT, 32, 0);
    if (!image) {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return false;
    }
    // Must come from the malloc family, because XDestroyImage releases it with free.
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line),
                                                 SCREEN_HEIGHT));
    if (!image->data) {
        XDestroyImage(image);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return false;
    }
    x_display = display;
    x_window = window;
    x_image = image;
    x_gc = XCreateGC(display, window, 0, nullptr);
    XMapWindow(display, window);
    // Drawing before the window is mapped would be lost.
    XEvent event;
    // Blocks until the first Expose event arrives; XWindowEvent sends the pending map request
    // before it waits.
    XWindowEvent(display, window, ExposureMask, &event);
    x_fd = ConnectionNumber(display);
    return true;
}

#else

// Without Xlib these versions do nothing and x_open fails, so a graphics mode can be set only
// after GraphicsScreen::memory has been selected.
void x_put_region(int, int, int, int)
{
}

void x_show_all()
{
}

void x_handle_events()
{
}

void x_close()
{
}

bool x_open()
{
    return false;
}

#endif

// Clips each pixel by itself, so lines and text may run off the screen without any check by their
// callers.
void set_pixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= SCREEN_WIDTH || y >= SCREEN_HEIGHT)
        return;
    picture.pixels[static_cast<size_t>(y) * SCREEN_WIDTH + x] = static_cast<uint8_t>(colour);
}

// Bresenham; the style pattern starts afresh with every line.
void draw_line(int x0, int y0, int x1, int y1)
{
    // dy is kept negative so that one error term serves both axes. From (0,0) to (3,1), dx is 3,
    // dy is -1 and error starts at 2; the pixels are (0,0), (1,0), (2,1) and (3,1).
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (unsigned step = 0;; ++step) {
        // Bit 15 belongs to the first pixel and the pattern repeats every 16 steps: 0xFF00 draws
        // eight pixels and skips eight. Steps outside the screen count too, so clipping does not
        // shift the pattern.
        if (line_style & (0x8000u >> (step % 16)))
            set_pixel(x0, y0);
        // Tested after drawing, so the end point is included and a line of no length still gives
        // one pixel if bit 15 is set.
        if (x0 == x1 && y0 == y1)
            break;
        int e2 = 2 * error;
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

// Runs for every switch to graphics, also from graphics to graphics, and wipes the picture, the
// recorded lists and the pen state. Colours and positions set before the switch are therefore
// lost.
void enter_graphics()
{
    picture.width = SCREEN_WIDTH;
    picture.height = SCREEN_HEIGHT;
    picture.pixels.assign(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, 0);
    for (size_t i = 0; i < picture.palette.size(); ++i)
        picture.palette[i] = shown_colour(DEFAULT_PALETTE[i]);
    picture.lines.clear();
    picture.rectangles.clear();
    picture.texts.clear();
    picture.graphics_mode = true;
    colour = COLOURS - 1;
    line_style = LINE_SOLID;
    position_x = position_y = 0;
    text_row = text_column = 1;
    background = 0;
    // Raised last, when the picture has its full size and can be drawn on.
    in_graphics = 1;
}

} // namespace

// A mode other than the two handled here changes nothing and returns 0. Returning to the start-up
// mode is accepted at any time and reports itself to the trace even if text mode was already on.
int16_t gfx_set_video_mode(int16_t mode)
{
    if (mode == VIDEO_BEST_GRAPHICS) {
        if (screen == GraphicsScreen::none)
            return 0;
        // The window is opened before anything is reset, so a failure leaves the earlier picture
        // and mode intact.
        if (screen == GraphicsScreen::window && !x_open())
            return 0;
        enter_graphics();
        trace("graphics\n");
        x_show_all();
        return GRAPHICS_ROWS;
    }
    if (mode == VIDEO_START_MODE) {
        // in_graphics stays raised until the window is gone, so a signal during the closing still
        // takes the restoring path.
        x_close();
        in_graphics = 0;
        picture.graphics_mode = false;
        trace("text\n");
        return START_ROWS;
    }
    return 0;
}

// The initialisers follow the field order of VideoConfig; a field added or moved there has to be
// matched in both lists. In text mode the pixel counts are 0.
void gfx_get_video_config(VideoConfig& config)
{
    if (in_graphics)
        config = {SCREEN_WIDTH, SCREEN_HEIGHT, TEXT_COLUMNS, GRAPHICS_ROWS, COLOURS, 4, 1,
                  MODE_GRAPHICS, ADAPTER_VGA, monitor, VIDEO_MEMORY};
    else
        config = {0, 0, TEXT_COLUMNS, START_ROWS, 16, 0, 8,
                  MODE_TEXT, ADAPTER_VGA, monitor, VIDEO_MEMORY};
}

// Changes palette[0] and not the pixels, so everything drawn with value 0 changes colour at once
// and the whole picture is sent. In text mode the value is only remembered, until the next
// graphics mode resets it to 0.
int32_t gfx_set_background_colour(int32_t value)
{
    int32_t previous = background;
    background = value;
    if (!in_graphics)
        return previous;
    // Six bits a level; 63 becomes 255.
    auto level = [](int32_t v) { return static_cast<uint32_t>(v & 0x3F) * 255u / 63u; };
    // Red sits in the lowest byte of value but in the highest of the palette entry: 0x00002A gives
    // 42 * 255 / 63 = 170, stored as 0xAA0000.
    uint32_t rgb = level(value) << 16 | level(value >> 8) << 8 | level(value >> 16);
    picture.palette[0] = shown_colour(rgb);
    x_handle_events();
    x_show_all();
    return previous;
}

int16_t gfx_set_colour(int16_t pixel)
{
    int16_t previous = colour;
    // The mask works as a remainder because COLOURS is a power of two: 17 becomes 1 and -1 becomes
    // 15.
    colour = static_cast<int16_t>(pixel & (COLOURS - 1));
    return previous;
}

// The area is ignored and the whole screen is set to value 0. The recorded lines, rectangles and
// texts are kept, so the lists still hold what has been wiped from the pixels.
void gfx_clear_screen(int16_t)
{
    if (!in_graphics)
        return;
    std::fill(picture.pixels.begin(), picture.pixels.end(), 0);
    x_handle_events();
    x_show_all();
}

void gfx_set_line_style(uint16_t pattern)
{
    line_style = pattern;
}

void gfx_rectangle(int16_t control, int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    if (!in_graphics)
        return;
    // Recorded before the control is tested, so a rectangle that is not an outline appears in the
    // list but paints nothing.
    picture.rectangles.push_back({control, x1, y1, x2, y2, line_style, colour});
    if (control != RECTANGLE_OUTLINE)
        return;
    // The sides run round the rectangle, and the line style starts afresh at each corner.
    draw_line(x1, y1, x2, y1);
    draw_line(x2, y1, x2, y2);
    draw_line(x2, y2, x1, y2);
    draw_line(x1, y2, x1, y1);
    x_handle_events();
    // The corners may come in any order, while x_put_region drops a box whose first corner is not
    // the upper left one.
    x_put_region(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

void gfx_move_to(int16_t x, int16_t y)
{
    position_x = x;
    position_y = y;
}

void gfx_line_to(int16_t x, int16_t y)
{
    if (!in_graphics)
        return;
    picture.lines.push_back({position_x, position_y, x, y, line_style, colour});
    draw_line(position_x, position_y, x, y);
    x_handle_events();
    x_put_region(std::min(position_x, x), std::min(position_y, y),
                 std::max(position_x, x), std::max(position_y, y));
    // Moved last, because the recorded line and the region sent both need the old position. The
    // next line then starts where this one ended.
    position_x = x;
    position_y = y;
}

void gfx_set_text_position(int16_t row, int16_t column)
{
    text_row = row;
    text_column = column;
}

void gfx_output_text(const char* text)
{
    if (!in_graphics)
        return;
    picture.texts.push_back({text_row, text_column, colour, text});
    // Cells count from 1, so row 2, column 3 starts at pixel (16, 16).
    int top = (text_row - 1) * CELL_HEIGHT;
    int left = (text_column - 1) * CELL_WIDTH;
    int x = left;
    // There is no wrapping: a line feed is drawn as an unknown character, and text past the right
    // edge is clipped.
    for (const char* p = text; *p; ++p, x += CELL_WIDTH) {
        const Glyph& g = glyph_for(*p);
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (g.rows[r] & (0x10 >> c)) {
                    // Double height fills the 16-pixel cell.
                    set_pixel(x + 1 + c, top + 1 + 2 * r);
                    set_pixel(x + 1 + c, top + 2 + 2 * r);
                }
    }
    // Advances by the number of characters, so that a further call continues on the same row.
    text_column = static_cast<int16_t>(text_column + (x - left) / CELL_WIDTH);
    x_handle_events();
    // For an empty text x still equals left, so the right edge lies before the left one and
    // nothing is sent.
    x_put_region(left, top, x - 1, top + CELL_HEIGHT - 1);
}

void gfx_restore_mode_from_signal()
{
    if (!in_graphics)
        return;
    // Lowered first, so that a second signal during the restoring finds nothing left to do.
    in_graphics = 0;
#ifdef HAVE_XLIB
    // Closing the connection makes the server destroy the window; Xlib
    // itself is not safe to call here.
    int fd = x_fd;
    if (fd >= 0) {
        x_fd = -1;
        close(fd);
    }
#endif
    trace("text\n");
}

// Takes effect at the next switch to graphics; a window already open stays as it is.
void gfx_select_screen(GraphicsScreen choice)
{
    screen = choice;
}

void gfx_set_monitor(int16_t value)
{
    monitor = value;
}

void gfx_trace_modes(int fd)
{
    trace_fd = fd;
}

// Refers to the live picture, which changes with further drawing.
const Picture& gfx_picture()
{
    return picture;
}

// Checked against the picture's own size, which is 0 x 0 before the first graphics mode, so an
// early call returns 0 and does not index the empty vector.
uint8_t gfx_pixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return 0;
    return picture.pixels[static_cast<size_t>(y) * picture.width + x];
}

// Works after the return to text mode as well, since the pixels are kept; it fails if no graphics
// mode was ever set.
bool gfx_save_picture(const char* path)
{
    if (picture.pixels.empty())
        return false;
    FILE* out = std::fopen(path, "wb");
    if (!out)
        return false;
    std::fprintf(out, "P6\n%d %d\n255\n", picture.width, picture.height);
    for (uint8_t value : picture.pixels) {
        uint32_t rgb = picture.palette[value & 15];
        unsigned char bytes[3] = {static_cast<unsigned char>(rgb >> 16),
                                  static_cast<unsigned char>(rgb >> 8),
                                  static_cast<unsigned char>(rgb)};
        std::fwrite(bytes, 1, 3, out);
    }
    return std::fclose(out) == 0;
}
