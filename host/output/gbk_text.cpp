#include "host/output/gbk_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace host {

#ifdef _WIN32

std::string GbkToUtf8(std::string_view gbk) {
    if (gbk.empty()) return {};
    const int size = static_cast<int>(gbk.size());
    const int wideCount = MultiByteToWideChar(936, 0, gbk.data(), size, nullptr, 0);
    if (wideCount <= 0) return std::string(gbk);
    std::wstring wide(static_cast<std::size_t>(wideCount), L'\0');
    MultiByteToWideChar(936, 0, gbk.data(), size, wide.data(), wideCount);
    const int utf8Count =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideCount, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(utf8Count > 0 ? utf8Count : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideCount, utf8.data(), utf8Count, nullptr,
                        nullptr);
    return utf8;
}

#else

namespace {
class Converter {
public:
    Converter() : cd_(iconv_open("UTF-8", "GBK")) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};
}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    const Converter converter;
    if (!converter.ok()) return std::string(gbk);
    const iconv_t cd = converter.get();
    std::string out;
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof(buffer);
        const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no GBK character
            ++in;
            --inLeft;
        }
    }
    return out;
}

#endif

}  // namespace host
