// libFuzzer target for the RTF reader: any bytes must parse without a crash, a leak, undefined
// behaviour or runaway memory, and the result must hold together. Built and run by
// bench/fuzz-rtf.sh; not part of the normal build.
#include "info/RtfParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const tallicor::rtf::Document doc = tallicor::rtf::parse(input);

    // Every character shown came from at least one input byte, and no run is empty.
    qsizetype chars = 0;
    for (const auto& p : doc.paragraphs) {
        for (const auto& r : p.runs) {
            if (r.text.isEmpty())
                std::abort();
            if (r.format.halfPoints < 1 || r.format.halfPoints > 1000)
                std::abort();
            for (qsizetype i = 0; i < r.text.size(); ++i) {
                const QChar c = r.text.at(i);
                // No unpaired surrogate survives.
                if (c.isHighSurrogate() && !(i + 1 < r.text.size() && r.text.at(i + 1).isLowSurrogate()))
                    std::abort();
                if (c.isLowSurrogate() && !(i > 0 && r.text.at(i - 1).isHighSurrogate()))
                    std::abort();
            }
            chars += r.text.size();
        }
    }
    if (chars > qsizetype(size) || doc.paragraphs.size() > qsizetype(size))
        std::abort();
    return 0;
}
