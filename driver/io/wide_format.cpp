/*
 * Formats wide text with printf rules under a fixed C-rules locale, whatever locale the calling
 * thread had. FormatWideText switches the thread's locale through a LocaleScope for the whole
 * call, then retries vswprintf into a growing buffer. The locale object is made once and kept for
 * the life of the process.
 */
#include "driver/io/wide_format.h"

#include <locale.h>

#include <cerrno>
#include <cwchar>
#include <new>

namespace norvanesa::driver {

namespace {

// The C rules for numbers, with UTF-8 for narrow text arguments.
locale_t FormattingLocale() noexcept {
    // Made once on first use. When "C.UTF-8" cannot be created, the plain C locale is used; when
    // neither can be, null is kept and LocaleScope leaves the thread as it is.
    static const locale_t locale = [] {
        locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return utf8 != static_cast<locale_t>(nullptr)
                   ? utf8
                   : ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

// Switches the calling thread to the formatting locale for a scope.
class LocaleScope {
public:
    LocaleScope() noexcept {
        const locale_t locale = FormattingLocale();
        if (locale != static_cast<locale_t>(nullptr))
            previous_ = ::uselocale(locale);
    }
    ~LocaleScope() {
        if (previous_ != static_cast<locale_t>(nullptr))
            ::uselocale(previous_);
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

HRESULT FormatWideText(const wchar_t* format, va_list args, std::size_t maxCapacity,
                       std::wstring* out) noexcept {
    if (format == nullptr || out == nullptr)
        return E_POINTER;
    LocaleScope locale;
    try {
        std::size_t capacity = 1024;
        for (;;) {
            out->assign(capacity, L'\0');
            va_list attempt;
            va_copy(attempt, args);
            errno = 0;
            const int written = std::vswprintf(out->data(), capacity, format, attempt);
            va_end(attempt);
            if (written >= 0) {
                out->resize(static_cast<std::size_t>(written));
                return S_OK;
            }
            // A text that does not fit leaves errno alone; a conversion error sets it.
            if (errno != 0 || capacity >= maxCapacity) {
                out->clear();
                return E_INVALIDARG;
            }
            // With maxCapacity 5000 the room goes 1024, 2048, 4096, 8192, so the last try may
            // exceed the limit, and only that try's failure gives E_INVALIDARG.
            capacity *= 2;
        }
    } catch (const std::bad_alloc&) {
        out->clear();
        return E_OUTOFMEMORY;
    }
}

}  // namespace norvanesa::driver
