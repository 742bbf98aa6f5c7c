// wsprintfA and wvsprintfA: the small formatter of the window system, with its 1024-byte
// output limit. Integers are 32 bits with or without "l", since long is 32 bits there.
#include <cstring>
#include <string>

#include "platform/win32/win32.h"

namespace {

// Formats in one pass over the format string: each conversion is parsed into flags, width,
// precision and size, its argument becomes a prefix and a body, and these are padded and written
// out. All output goes through one bounded writer, so overlong text is cut silently while parsing
// goes on. The variadic entry point only wraps the va_list one.
constexpr size_t kOutputLimit = 1024;  // including the terminator

// Fills the buffer from its end, since the lowest digit comes first. The do loop runs once even
// for zero, which gives "0".
std::string Digits(uint32_t value, unsigned base, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[32];
    char* start = digits + sizeof(digits);
    do {
        *--start = symbols[value % base];
        value /= base;
    } while (value != 0);
    return std::string(start, digits + sizeof(digits));
}

}  // namespace

int wvsprintfA(char* output, const char* format, va_list arguments) {
    if (output == nullptr)
        return 0;
    size_t length = 0;
    auto put = [&](char c) {
        // Stops at 1023 characters, which leaves room for the terminator. The returned length
        // counts what was stored, not what the full text would have needed.
        if (length < kOutputLimit - 1)
            output[length++] = c;
    };
    auto putText = [&](const std::string& text) {
        for (char c : text)
            put(c);
    };
    while (format != nullptr && *format != '\0') {
        if (*format != '%') {
            put(*format++);
            continue;
        }
        ++format;
        bool leftAlign = false;
        bool alternate = false;
        bool zeroPad = false;
        // Flags may come in any order and repeat. Zeros are taken here before the width is read,
        // so "%08d" means zero padding and width 8, while the 0 in "%10d" belongs to the width.
        for (;; ++format) {
            if (*format == '-') {
                leftAlign = true;
            } else if (*format == '#') {
                alternate = true;
            } else if (*format == '0') {
                zeroPad = true;
            } else {
                break;
            }
        }
        size_t width = 0;
        while (*format >= '0' && *format <= '9')
            width = width * 10 + (*format++ - '0');
        int precision = -1;
        if (*format == '.') {
            ++format;
            precision = 0;
            while (*format >= '0' && *format <= '9')
                precision = precision * 10 + (*format++ - '0');
        }
        bool shortValue = false;
        if (*format == 'l') {
            ++format;
        } else if (*format == 'h') {
            shortValue = true;
            ++format;
        }
        const char type = *format;
        // A format that ends inside a conversion stops here, before the pointer could step past
        // the terminator.
        if (type == '\0')
            break;
        ++format;

        const char* prefix = "";  // sign or 0x, kept in front of zero padding
        std::string body;
        bool numeric = true;
        switch (type) {
            case 'd':
            case 'i': {
                int32_t value = va_arg(arguments, int);
                if (shortValue)
                    value = static_cast<int16_t>(value);
                // Negating as unsigned keeps the lowest value defined: -2147483648 becomes
                // 2147483648, which int32_t cannot hold.
                uint32_t magnitude = static_cast<uint32_t>(value);
                if (value < 0) {
                    prefix = "-";
                    magnitude = 0u - magnitude;
                }
                body = Digits(magnitude, 10, false);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                uint32_t value = static_cast<uint32_t>(va_arg(arguments, int));
                if (shortValue)
                    value = static_cast<uint16_t>(value);
                body = Digits(value, type == 'u' ? 10 : 16, type == 'X');
                if (alternate && type != 'u' && value != 0)
                    prefix = type == 'X' ? "0X" : "0x";
                break;
            }
            case 'c':
            case 'C':
                numeric = false;
                body.assign(1, static_cast<char>(va_arg(arguments, int)));
                break;
            case 's':
            case 'S': {
                numeric = false;
                const char* text = va_arg(arguments, const char*);
                if (text == nullptr)
                    text = "(null)";
                // The whole string is copied before the precision cuts it, so the text must be
                // terminated even with "%.3s".
                body = text;
                if (precision >= 0 && body.size() > static_cast<size_t>(precision)) {
                    body.resize(static_cast<size_t>(precision));
                }
                break;
            }
            default:  // not a conversion: the character stands for itself
                // No argument is consumed and flags and width are dropped, so "%%" and "%5%" both
                // give "%". The continue goes on with the outer while loop.
                put(type);
                continue;
        }
        // Precision sets the least number of digits, without the sign: "%.3d" of -5 gives "-005".
        if (numeric && precision >= 0 && body.size() < static_cast<size_t>(precision)) {
            body.insert(0, static_cast<size_t>(precision) - body.size(), '0');
        }
        // The prefix counts towards the width: "%#06x" of 255 has 4 characters used and 2 of
        // padding, giving "0x00ff".
        const size_t used = std::strlen(prefix) + body.size();
        const size_t padding = width > used ? width - used : 0;
        // Left alignment is tested first, so it wins over zero padding.
        if (leftAlign) {
            putText(prefix);
            putText(body);
            putText(std::string(padding, ' '));
        } else if (zeroPad && numeric) {
            putText(prefix);
            putText(std::string(padding, '0'));
            putText(body);
        } else {
            putText(std::string(padding, ' '));
            putText(prefix);
            putText(body);
        }
    }
    output[length] = '\0';
    return static_cast<int>(length);
}

int wsprintfA(char* output, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = wvsprintfA(output, format, arguments);
    va_end(arguments);
    return length;
}
