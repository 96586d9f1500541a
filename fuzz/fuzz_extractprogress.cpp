// The archiver's progress parser on any chunk of its standard output, taken
// the way the extraction reads it: trimmed bytes in the local 8-bit encoding,
// empty chunks skipped.

#include "common.h"
#include "fuzzsupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLocal8Bit(fuzzsupport::bytes(data, size).trimmed());
    if (text.isEmpty())
        return 0;
    constexpr int untouched = -1000;
    int percent = untouched;
    const bool found = qCommon::extractProgress(text, &percent);
    // A percentage is read from at most three characters before a "%".
    if (found ? (percent < -99 || percent > 999) : percent != untouched)
        std::abort();
    // Only a chunk with a "%" in it gives a percentage.
    if (found && !text.contains(QLatin1Char('%')))
        std::abort();
    return 0;
}
