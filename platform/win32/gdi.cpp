// The little GDI the runtime uses: the stock black brush and a rectangle filled with it on a
// device context over surface memory; painting draws nothing.
#include <algorithm>
#include <cstring>

#include "platform/win32/win32.h"

struct BrushRecord {
    uint32_t color;
};

namespace {

BrushRecord blackBrush{0};
DeviceContext paintContext{nullptr, 0, 0, 0, 32, &blackBrush};

}  // namespace

HDC BeginPaint(HWND, PAINTSTRUCT* paint) {
    if (paint != nullptr) {
        std::memset(paint, 0, sizeof(*paint));
        paint->hdc = &paintContext;
    }
    return &paintContext;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) {
    return TRUE;
}

HGDIOBJ GetStockObject(int object) {
    return object == BLACK_BRUSH ? &blackBrush : nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (dc == nullptr || object == nullptr)
        return nullptr;
    HGDIOBJ previous = dc->brush;
    dc->brush = object;
    return previous;
}

// Black is the only brush there is, so the rectangle is all-zero pixels; as in GDI, the right
// and bottom edges are outside it.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    if (dc == nullptr || dc->pixels == nullptr)
        return FALSE;
    const int bytesPerPixel = dc->bitsPerPixel / 8;
    if (dc->bitsPerPixel % 8 != 0 || bytesPerPixel < 1 || bytesPerPixel > 4)
        return FALSE;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    left = std::clamp(left, 0, static_cast<int>(dc->width));
    right = std::clamp(right, 0, static_cast<int>(dc->width));
    top = std::clamp(top, 0, static_cast<int>(dc->height));
    bottom = std::clamp(bottom, 0, static_cast<int>(dc->height));
    const size_t rowBytes = static_cast<size_t>(right - left) * bytesPerPixel;
    if (rowBytes == 0)
        return TRUE;
    for (int y = top; y < bottom; ++y) {
        uint8_t* row = dc->pixels + static_cast<ptrdiff_t>(y) * dc->pitch +
                       static_cast<ptrdiff_t>(left) * bytesPerPixel;
        std::memset(row, 0, rowBytes);
    }
    return TRUE;
}
