// libFuzzer target: typed values, initialisers, push words and expect lines
// from any text. The first byte picks the element type, the rest is the
// text. What is accepted must behave: integers print and read back to the
// same bits, f16 and f32 too (%.9g tells them apart), an initialiser fills
// a buffer of any length without writing past it, and an expectation holds
// against its own values.
#include "config/expect.h"
#include "config/typed_data.h"
#include "config/typed_init.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Elem t = static_cast<Elem>(data[0] % 11);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    uint64_t bits = 0;
    if (parse_value(t, text, bits).empty() && t != Elem::f64) {
        uint64_t again = 0;
        if (!parse_value(t, format_elem(t, bits), again).empty())
            __builtin_trap();
        const bool both_nan =
            elem_float(t) && std::isnan(float_value(t, bits)) && std::isnan(float_value(t, again));
        if (again != bits && !both_nan)
            __builtin_trap();
    }

    TypedInit ti;
    if (is_typed_init(text) && parse_typed_init(text, ti).empty()) {
        // A guard byte after the buffer must stay as it was.
        const size_t n = data[0] % 40;
        std::vector<uint8_t> buf(n + 1, 0xa5);
        write_typed_init(ti, buf.data(), n);
        if (buf[n] != 0xa5)
            __builtin_trap();
    }

    std::vector<uint32_t> words;
    if (text.find(':') != std::string::npos && parse_push_value(text, words).empty() &&
        words.size() != 1 && words.size() != 2)
        __builtin_trap();

    std::vector<std::string> tok = {"expect", "b", elem_name(t)};
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            tok.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    Expect e;
    if (parse_expect(tok, text, e).empty() && e.source == Expect::Source::values) {
        const uint64_t n = e.want.size() / elem_size(t);
        const ExpectResult r = check_expect(e, e.want.data(), e.want.data(), n);
        if (!r.ok)
            __builtin_trap();
    }
    return 0;
}
