#include "GbkCodec.h"

#include <cerrno>
#include <iconv.h>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One conversion descriptor per call: iconv keeps shift state in it, so a
// shared one would need a lock, and opening one costs microseconds.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter()
    {
        if (IsOpen())
            ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool IsOpen() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of in as it can, appending to out; in is advanced past
    // what was converted. The errno of the stop, or 0 when all of in went.
    int Convert(std::string_view& in, std::string& out)
    {
        char* source = const_cast<char*>(in.data());  // iconv does not write through it
        std::size_t sourceLeft = in.size();
        while (sourceLeft > 0) {
            char buffer[256];
            char* target = buffer;
            std::size_t targetLeft = sizeof buffer;
            const std::size_t result = ::iconv(cd_, &source, &sourceLeft, &target, &targetLeft);
            out.append(buffer, static_cast<std::size_t>(target - buffer));
            if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
                const int error = errno;
                in.remove_prefix(in.size() - sourceLeft);
                return error;
            }
        }
        in.remove_prefix(in.size());
        return 0;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> GbkCodec::Encode(std::string_view utf8)
{
    Converter converter("GBK", "UTF-8");
    std::string out;
    std::string_view rest = utf8;
    if (!converter.IsOpen() || converter.Convert(rest, out) != 0)
        return std::nullopt;
    // glibc's iconv drops Unicode tag characters (U+E0000 to U+E007F) without
    // an error, so a text is taken only when its GBK form decodes back to it.
    if (Decode(out) != utf8)
        return std::nullopt;
    return out;
}

std::string GbkCodec::Decode(std::string_view gbk)
{
    Converter converter("UTF-8", "GBK");
    std::string out;
    if (!converter.IsOpen()) {
        out.reserve(gbk.size() * kReplacement.size());
        for (std::size_t i = 0; i < gbk.size(); ++i)
            out += kReplacement;
        return out;
    }
    while (converter.Convert(gbk, out) != 0) {
        // An invalid or cut-off sequence: one replacement for its first byte.
        out += kReplacement;
        gbk.remove_prefix(1);
    }
    return out;
}
